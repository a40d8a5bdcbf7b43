// The real program with a preferences store it cannot use: it ends with an error code and the
// reason on standard error within a few seconds, and leaves the broken file as it found it.
#include "support/processes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

namespace tst_startup_failure {

class TestStartupFailure : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void brokenStoreEndsTheProgram_data();
    void brokenStoreEndsTheProgram();
};

namespace {

// The program in a network namespace of its own (loopback only), on no system bus, offscreen.
void startProgram(QProcess &program, const QString &configHome, const QString &runtime)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/velvane-test-bus"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.remove(QStringLiteral("DISPLAY"));
    program.setProcessEnvironment(env);
    vv::test::dieWithParent(program);
    program.start(QStringLiteral("unshare"),
                  {QStringLiteral("--net"), QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                   QStringLiteral("ip link set lo up && exec \"$0\" -startup"), QStringLiteral(VV_VELVANE_BINARY)});
}

} // namespace

void TestStartupFailure::brokenStoreEndsTheProgram_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("configHomeIsAFile");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<int>("homeMode"); // of the configuration home; 0: as made
    QTest::newRow("empty file") << QByteArray("") << false << QByteArray("preferences.json") << 0;
    QTest::newRow("not JSON") << QByteArray("{\"alias\": \"Desk") << false << QByteArray("preferences.json") << 0;
    QTest::newRow("JSON but not an object") << QByteArray("[1, 2]") << false << QByteArray("preferences.json") << 0;
    // The folder cannot be made: the instance lock, taken before the store is opened, fails first.
    QTest::newRow("config folder cannot be created")
        << QByteArray() << true << QByteArray("Cannot create the folder") << 0;
    // Another account could plant a favourite below it: a valid store is not read from there.
    QTest::newRow("config home writable by others")
        << QByteArray(R"({"format":1,"values":{}})") << false << QByteArray("is not safe to use: ") << 0777;
}

void TestStartupFailure::brokenStoreEndsTheProgram()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, configHomeIsAFile);
    QFETCH(QByteArray, reason);
    QFETCH(int, homeMode);
    if (::geteuid() != 0)
        QSKIP("needs root for a private network namespace");
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(runtime));
    const QString configHome = home.filePath(QStringLiteral("config"));
    QString watched;
    if (configHomeIsAFile) {
        watched = configHome;
        contents = "a file where the config folder belongs";
    } else {
        const QString folder = configHome + QStringLiteral("/Velvane/Velvane");
        QVERIFY(QDir().mkpath(folder));
        if (homeMode)
            QVERIFY(::chmod(QFile::encodeName(configHome).constData(), mode_t(homeMode)) == 0);
        watched = folder + QStringLiteral("/preferences.json");
    }
    {
        QFile f(watched);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(contents), contents.size());
    }
    const QDateTime modified = QFileInfo(watched).lastModified();

    QProcess program;
    QElapsedTimer clock;
    clock.start();
    startProgram(program, configHome, runtime);
    QVERIFY(program.waitForStarted(5000));
    const bool ended = program.waitForFinished(10000);
    const qint64 tookMs = clock.elapsed();
    const QByteArray err = program.readAllStandardError();
    const QByteArray out = program.readAllStandardOutput();
    if (!ended)
        vv::test::stopProcess(program);
    QVERIFY2(ended, out.constData());
    QVERIFY2(tookMs < 10000, qPrintable(QString::number(tookMs)));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    QVERIFY2(err.contains("Velvane could not start: ") && err.contains(reason), err.constData());
    QVERIFY2(out.contains("Start-up failed"), out.constData());

    QFile after(watched);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), contents);
    QCOMPARE(QFileInfo(watched).lastModified(), modified);
    QVERIFY(!QFile::exists(watched + QStringLiteral(".tmp")));
}

QTEST_GUILESS_MAIN(TestStartupFailure)
} // namespace tst_startup_failure

#include "tst_startup_failure.moc"
