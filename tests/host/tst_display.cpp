// Display power through xset, by argument vector; no DPMS and no display are no success.
#include "host/macos/host_log.h"
#include "host/macos/linux_system_services.h"
#include "support/run_task.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <vector>

using namespace vv;

namespace tst_display {

namespace {
// A stand-in for xset that records its arguments and display, then prints a canned state
// after `seconds`.
QString writeFakeXset(const QTemporaryDir &dir, const QByteArray &output, int exitCode, const QByteArray &seconds = "0")
{
    const QString path = dir.filePath(QStringLiteral("xset"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    // The log lies beside the script under the name calls() reads back.
    const QByteArray log = dir.filePath(QStringLiteral("calls")).toUtf8();
    // Each run appends one line such as ":5|dpms force off" before it sleeps, so a run is counted
    // even while it is still waiting. The state is printed for "q" only. Output and log path sit
    // inside single quotes in the shell text, so neither may contain one.
    file.write("#!/bin/sh\n"
               "echo \"$DISPLAY|$*\" >> '"
               + log
               + "'\n"
                 "sleep "
               + seconds
               + "\n"
                 "if [ \"$1\" = q ]; then printf '%s\\n' '"
               + output
               + "'; fi\n"
                 "exit "
               + QByteArray::number(exitCode) + "\n");
    // The script must be complete on disk before anything starts it.
    file.close();
    // Without the execute bit it could not be started as a program.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

QStringList calls(const QTemporaryDir &dir)
{
    QFile file(dir.filePath(QStringLiteral("calls")));
    // No log file means the script never ran, and noDisplay relies on that giving an empty list.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Each logged line ends in a newline. Skipping empty parts drops the tail after the last one,
    // so the list's size is the number of runs.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Drops host log lines for its lifetime. Restoring the sink in the destructor matters because a
// failing QCOMPARE returns from the test early.
struct Quiet {
    Quiet() : previous(host::setHostLogSink([](const QString &) {})) {}
    ~Quiet() { host::setHostLogSink(previous); }
    host::HostLogSink previous;
};
} // namespace

class TestDisplay : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fakeXset_data();
    void fakeXset();
    void noDisplay();
    void parallelQueriesShareOneRun();
    void serverWithoutDpms();
};

void TestDisplay::fakeXset_data()
{
    // The first two columns shape the fake and "on" is the state asked for. "switched" is what
    // setDisplayOn must return, and "reportedOn" what isDisplayOn must answer afterwards.
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("on");
    QTest::addColumn<bool>("switched");
    QTest::addColumn<bool>("reportedOn");
    QTest::addColumn<QStringList>("expectedCalls");
    // Three runs for two calls: setDisplayOn queries and then forces the state, and isDisplayOn
    // queries again.
    const QStringList offCalls{QStringLiteral(":5|q"), QStringLiteral(":5|dpms force off"), QStringLiteral(":5|q")};
    const QStringList onCalls{QStringLiteral(":5|q"), QStringLiteral(":5|dpms force on"), QStringLiteral(":5|q")};
    // When the first query gives no usable DPMS state, nothing may be forced. The second "q"
    // belongs to isDisplayOn.
    const QStringList queryOnly{QStringLiteral(":5|q"), QStringLiteral(":5|q")};
    QTest::newRow("off, monitor off") << QByteArray("  DPMS is Enabled\n  Monitor is Off") << 0 << false << true
                                      << false << offCalls;
    QTest::newRow("on, monitor on") << QByteArray("  DPMS is Enabled\n  Monitor is On") << 0 << true << true << true
                                    << onCalls;
    // Standby counts as not on, just like Off.
    QTest::newRow("monitor in standby") << QByteArray("  DPMS is Enabled\n  Monitor is Standby") << 0 << false << true
                                        << false << offCalls;
    // The script exits 0 here, so the refusal has to come from the printed text. A display that
    // cannot be switched is reported as on.
    QTest::newRow("no DPMS: not switched")
        << QByteArray("  Server does not have the DPMS Extension") << 0 << false << false << true << queryOnly;
    // The text says Off, but exit code 1 makes it worthless: nothing is switched and the display
    // is reported as on.
    QTest::newRow("xset fails") << QByteArray("  DPMS is Enabled\n  Monitor is Off") << 1 << false << false << true
                                << queryOnly;
}

void TestDisplay::fakeXset()
{
    QFETCH(QByteArray, state);
    QFETCH(int, exitCode);
    QFETCH(bool, on);
    QFETCH(bool, switched);
    QFETCH(bool, reportedOn);
    QFETCH(QStringList, expectedCalls);
    Quiet quiet;
    QTemporaryDir dir;
    host::LinuxSystemServices::Options options;
    options.xsetProgram = writeFakeXset(dir, state, exitCode);
    options.display = QStringLiteral(":5");
    // No connection was opened under this name, so it is not connected. The services need a client
    // to be built, but the display calls work without a bus.
    host::LogindClient logind(QDBusConnection(QStringLiteral("unused")));
    host::LinuxSystemServices services(logind, host::AutostartEntry(dir.path(), QStringLiteral("/x/Velvane")), options);
    // The switch has to come before the query, because expectedCalls fixes the order of the runs.
    QCOMPARE(test::runTask(services.setDisplayOn(on)), switched);
    QCOMPARE(test::runTask(services.isDisplayOn()), std::optional<bool>(reportedOn));
    QCOMPARE(calls(dir), expectedCalls);
}

void TestDisplay::noDisplay()
{
    QTemporaryDir dir;
    host::LinuxSystemServices::Options options;
    // Options.display stays unset. The script would report On, so an empty answer below shows that
    // its text was not used.
    options.xsetProgram = writeFakeXset(dir, "  DPMS is Enabled\n  Monitor is On", 0);
    host::LogindClient logind(QDBusConnection(QStringLiteral("unused")));
    host::LinuxSystemServices services(logind, host::AutostartEntry(dir.path(), QStringLiteral("/x/Velvane")), options);
    QCOMPARE(test::runTask(services.setDisplayOn(false)), false);
    // An empty optional means unknown, which is different from false for a display that is off.
    QCOMPARE(test::runTask(services.isDisplayOn()), std::optional<bool>());
    QVERIFY(calls(dir).isEmpty());
}

// A peer may ask as often as it likes: while one query runs, every other caller shares its answer;
// the next query after it runs afresh.
void TestDisplay::parallelQueriesShareOneRun()
{
    QTemporaryDir dir;
    host::LinuxSystemServices::Options options;
    // The 0.3 second sleep keeps the first query running while the loop below starts the other
    // callers.
    options.xsetProgram = writeFakeXset(dir, "  DPMS is Enabled\n  Monitor is Off", 0, "0.3");
    options.display = QStringLiteral(":5");
    host::LogindClient logind(QDBusConnection(QStringLiteral("unused")));
    host::LinuxSystemServices services(logind, host::AutostartEntry(dir.path(), QStringLiteral("/x/Velvane")), options);
    QList<std::optional<bool>> answers;
    QList<bool> switched;
    std::vector<QCoro::Task<void>> running;
    // Services and list come in as parameters, not captures: the lambda object is gone after its
    // statement while the coroutine may still be suspended, and captures would dangle with it.
    for (int i = 0; i < 100; ++i)
        running.push_back([](host::LinuxSystemServices &s, QList<std::optional<bool>> &out) -> QCoro::Task<void> {
            out.append(co_await s.isDisplayOn());
        }(services, answers));
    // Switching asks the same question first: it joins the query too.
    running.push_back([](host::LinuxSystemServices &s, QList<bool> &out) -> QCoro::Task<void> {
        out.append(co_await s.setDisplayOn(true));
    }(services, switched));
    // The macro runs the event loop until the answers are in. A hundred queries run one after
    // another would need about 30 seconds and miss the 10 second limit.
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 100, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(switched.size(), 1, 10000);
    QCOMPARE(answers.count(std::optional<bool>(false)), 100);
    // 101 callers cost two runs: one shared query, then the one switch.
    QCOMPARE(calls(dir), (QStringList{QStringLiteral(":5|q"), QStringLiteral(":5|dpms force on")}));

    // A third logged run shows that the shared answer is not kept once its query has ended. It is
    // still false because the script's text never changes.
    QCOMPARE(test::runTask(services.isDisplayOn()), std::optional<bool>(false));
    QCOMPARE(calls(dir).size(), 3);
}

void TestDisplay::serverWithoutDpms()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString xset = QStandardPaths::findExecutable(QStringLiteral("xset"));
    if (xvfb.isEmpty() || xset.isEmpty())
        QSKIP("Xvfb or xset is not installed");
    QProcess server;
    // With -displayfd 1 Xvfb picks a free display itself and writes its number to standard output,
    // so the test cannot collide with a display already in use.
    server.start(xvfb,
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                  QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("320x240x24")});
    QVERIFY(server.waitForStarted(5000));
    QByteArray number;
    QDeadlineTimer deadline(10000);
    // The number may arrive in pieces, so only the newline proves it complete. The loop also ends
    // when the server quits or ten seconds have passed.
    while (!number.contains('\n') && !deadline.hasExpired() && server.state() == QProcess::Running) {
        server.waitForReadyRead(50);
        number += server.readAllStandardOutput();
    }
    QVERIFY2(number.contains('\n'), "Xvfb printed no display number");

    Quiet quiet;
    QTemporaryDir dir;
    host::LinuxSystemServices::Options options;
    options.xsetProgram = xset;
    // Output such as "99" and a newline becomes ":99".
    options.display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    host::LogindClient logind(QDBusConnection(QStringLiteral("unused")));
    host::LinuxSystemServices services(logind, host::AutostartEntry(dir.path(), QStringLiteral("/x/Velvane")), options);
    // This server has no DPMS: xset would exit 0 without switching anything.
    const bool switched = test::runTask(services.setDisplayOn(false));
    const std::optional<bool> on = test::runTask(services.isDisplayOn());
    // The server is stopped before the comparisons, since a failing one would leave the function
    // at once.
    server.terminate();
    server.waitForFinished(5000);
    QCOMPARE(switched, false);
    QCOMPARE(on, std::optional<bool>(true));
}

QTEST_GUILESS_MAIN(TestDisplay)
} // namespace tst_display

#include "tst_display.moc"
