// Two starts of the real program in the same moment, on one installation whose stored identity
// does not hold together: only one of them may open the store for migration (and so replace the
// identity, once); the other asks it to show itself and ends.
#include "core/prefs/json_file_store.h"
#include "core/settings/persistence_service.h"
#include "core/tls/security_context.h"
#include "support/private_bus.h"
#include "support/processes.h"
#include "support/run_task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <unistd.h>

namespace tst_simultaneous_start {

class TestSimultaneousStart : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void onlyOneStartWritesTheStore();
};

namespace {

// Running, or ended and waiting to be reaped by the shell that started it.
bool running(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.size() > close + 2 && line.at(close + 2) != 'Z';
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

void TestSimultaneousStart::onlyOneStartWritesTheStore()
{
    if (::geteuid() != 0)
        QSKIP("needs root for a private network namespace");
    vv::test::PrivateSystemBus bus;
    const QString why = bus.start();
    if (!why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("No private bus: ") + why));
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString configHome = home.filePath(QStringLiteral("config"));
    const QString folder = configHome + QStringLiteral("/Velvane/Velvane");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("runtime"))));
    // An identity whose fingerprint is not its certificate's: a start that opens the store
    // replaces it once, keeping a backup and saying so.
    const QString path = folder + QStringLiteral("/preferences.json");
    const vv::StoredSecurityContext identity = vv::generateSecurityContext();
    {
        auto store = vv::JsonFilePreferencesStore::open(path);
        vv::test::runTask(store->setInt(vv::prefkey::version, vv::currentSchemaVersion));
        vv::test::runTask(store->setBool(vv::prefkey::welcomeCompleted, true));
        vv::test::runTask(store->setString(vv::prefkey::alias, QStringLiteral("Desk")));
        vv::test::runTask(store->setString(vv::prefkey::key, identity.privateKey));
        vv::test::runTask(store->setString(vv::prefkey::cert, identity.certificate));
        vv::test::runTask(store->setString(vv::prefkey::fingerprint, QString(40, QLatin1Char('0'))));
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus.address());
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    env.remove(QStringLiteral("DISPLAY"));
    QProcess pair;
    pair.setProcessEnvironment(env);
    vv::test::dieWithParent(pair);
    // Both in one network namespace (loopback only), started by one shell in the same moment.
    const QString script = QStringLiteral("ip link set lo up || exit 1\n"
                                          "\"$0\" -startup >\"$1/a.log\" 2>&1 & a=$!\n"
                                          "\"$0\" -startup >\"$1/b.log\" 2>&1 & b=$!\n"
                                          "echo \"pids $a $b\"\n"
                                          "wait $a; echo \"exit $a $?\"\n"
                                          "wait $b; echo \"exit $b $?\"\n");
    pair.start(QStringLiteral("unshare"),
               {QStringLiteral("--net"), QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                QStringLiteral(VV_VELVANE_BINARY), home.path()});
    QVERIFY(pair.waitForStarted(5000));
    QByteArray out;
    QVERIFY2(vv::test::waitForOutput(pair, out, "pids ", false, 5000)
                 && vv::test::waitForOutput(pair, out, "\n", false, 5000),
             out.constData());
    const QList<QByteArray> words = out.trimmed().split(' ');
    QCOMPARE(words.size(), 3);
    const qint64 pids[2] = {words.at(1).toLongLong(), words.at(2).toLongLong()};
    const auto stopBoth = [&] {
        for (const qint64 pid : pids)
            if (running(pid))
                ::kill(pid_t(pid), SIGTERM);
        if (!pair.waitForFinished(10000))
            vv::test::stopProcess(pair);
    };

    // One ends after handing over; the other runs on.
    QElapsedTimer clock;
    clock.start();
    while (running(pids[0]) && running(pids[1]) && clock.elapsed() < 40000)
        QTest::qWait(100);
    const int ended = running(pids[0]) ? 1 : 0;
    const bool oneEnded = !running(pids[ended]);
    QTest::qWait(1000);
    const bool otherRuns = running(pids[1 - ended]);
    stopBoth();
    out += pair.readAllStandardOutput();
    const QByteArray logs[2] = {readAll(home.filePath(QStringLiteral("a.log"))),
                                readAll(home.filePath(QStringLiteral("b.log")))};
    QVERIFY2(oneEnded, (logs[0] + "\n----\n" + logs[1]).constData());
    QVERIFY2(otherRuns, logs[1 - ended].constData());
    QVERIFY2(logs[ended].contains("it was asked to show its window"), logs[ended].constData());
    QVERIFY2(!logs[ended].contains("Start-up failed"), logs[ended].constData());
    // Both ended well once asked to.
    QVERIFY2(out.contains(QByteArray("exit ") + QByteArray::number(pids[0]) + " 0"), out.constData());
    QVERIFY2(out.contains(QByteArray("exit ") + QByteArray::number(pids[1]) + " 0"), out.constData());

    // The identity was replaced once, by the start that held the lock, and kept once.
    const QByteArray replaced = "The stored TLS identity is unusable, creating a new one";
    QCOMPARE(logs[0].count(replaced) + logs[1].count(replaced), 1);
    QCOMPARE(logs[ended].count(replaced), 0);
    const QStringList backups = QDir(folder).entryList({QStringLiteral("identity-backup-*.json")}, QDir::Files);
    QCOMPARE(backups.size(), 1);
    const QJsonObject kept = QJsonDocument::fromJson(readAll(folder + QLatin1Char('/') + backups.first())).object();
    QCOMPARE(kept.value(QStringLiteral("cert")).toString(), identity.certificate);
    auto after = vv::JsonFilePreferencesStore::open(path);
    const auto fingerprint = after->getString(vv::prefkey::fingerprint);
    QVERIFY(fingerprint && *fingerprint != QString(40, QLatin1Char('0')));
    QCOMPARE(vv::certificateFingerprint(vv::certificateToPem(*after->getString(vv::prefkey::cert))), *fingerprint);
}

QTEST_GUILESS_MAIN(TestSimultaneousStart)
} // namespace tst_simultaneous_start

#include "tst_simultaneous_start.moc"
