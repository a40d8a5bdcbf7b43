// Termination by signal: "terminate_app" reaches the handler, the acknowledgement ends the
// process, and a missing acknowledgement still ends it after the bound.
#include "support/private_bus.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <unistd.h>

namespace tst_termination {

class TestTermination : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void signalEndsAfterAcknowledgement_data();
    void signalEndsAfterAcknowledgement();
    void hostProgramEndsOnSigterm();
};

namespace {
bool waitForLine(QProcess &process, const QByteArray &line, QByteArray &seen, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!seen.split('\n').contains(line)) {
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(50);
        seen += process.readAllStandardOutput();
    }
    return true;
}
} // namespace

void TestTermination::signalEndsAfterAcknowledgement_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("boundPassed");
    QTest::newRow("SIGTERM, acknowledged") << QStringLiteral("ack") << SIGTERM << false;
    QTest::newRow("SIGINT, acknowledged") << QStringLiteral("ack") << SIGINT << false;
    QTest::newRow("SIGTERM, never acknowledged") << QStringLiteral("no-ack") << SIGTERM << true;
}

void TestTermination::signalEndsAfterAcknowledgement()
{
    QFETCH(QString, mode);
    QFETCH(int, signal);
    QFETCH(bool, boundPassed);
    QProcess child;
    child.start(QStringLiteral(VV_TERMINATION_CHILD), {mode, QStringLiteral("300")});
    QVERIFY(child.waitForStarted(5000));
    QByteArray out;
    QVERIFY(waitForLine(child, "ready", out));

    QCOMPARE(::kill(pid_t(child.processId()), signal), 0);
    QVERIFY(child.waitForFinished(10000));
    out += child.readAllStandardOutput();
    const QByteArray err = child.readAllStandardError();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    const QList<QByteArray> lines = out.split('\n');
    QCOMPARE(lines.count("event terminate_app"), 1);
    QVERIFY(lines.indexOf("event terminate_app") < lines.indexOf("ending"));
    QCOMPARE(err.contains("[Velvane] Termination was not acknowledged in time"), boundPassed);
}

void TestTermination::hostProgramEndsOnSigterm()
{
    // The real host program, on a private bus so it never reaches this machine's login manager,
    // and in a network namespace of its own (loopback only): it starts its server and announces.
    if (::geteuid() != 0)
        QSKIP("needs root for a private network namespace");
    vv::test::PrivateSystemBus bus;
    const QString why = bus.start();
    if (!why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("No private bus: ") + why));
    QTemporaryDir home;
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus.address());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    env.remove(QStringLiteral("DISPLAY"));
    host.setProcessEnvironment(env);
    // unshare and sh exec in turn: the pid signalled below is the host program's.
    host.start(QStringLiteral("unshare"),
               {QStringLiteral("--net"), QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                QStringLiteral("ip link set lo up && exec \"$0\" -startup"), QStringLiteral(VV_VELVANE_BINARY)});
    QVERIFY(host.waitForStarted(5000));
    QByteArray out;
    // Up once its first log line is out.
    QDeadlineTimer deadline(10000);
    while (!out.contains("starting") && !deadline.hasExpired() && host.state() == QProcess::Running) {
        host.waitForReadyRead(50);
        out += host.readAllStandardOutput();
    }
    QVERIFY2(out.contains("starting"), out.constData());
    QCOMPARE(::kill(pid_t(host.processId()), SIGTERM), 0);
    QVERIFY(host.waitForFinished(10000));
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestTermination)
} // namespace tst_termination

#include "tst_termination.moc"
