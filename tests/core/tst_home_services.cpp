/*
 * Runs HomeServices against a fake clock, fake timers and fake system events, and judges it by
 * what its hooks write to a journal. A test starts initHomeServices() or delivers an event, calls
 * settle() to let the coroutines run, then compares the journal with the expected order. Time
 * moves when a test advances the timers, so the delayed autostart sync is checked to the
 * millisecond without waiting. Flags in the fixture choose failures and branches, and a gate can
 * hold the first scan open while other things happen.
 */
#include "core/oneshot.h"
#include "core/startup/home_services.h"
#include "support/fake_system_events.h"
#include "support/fake_time.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QTest>
#include <stdexcept>

using namespace vv;
using namespace vv::test;

namespace tst_home_services {

namespace {
// Every hook appends its name to one journal, so order is checked across all of them.
struct Fixture {
    FakeClock clock;
    FakeTimers timers{clock};
    FakeSystemEvents events;
    QStringList journal;
    bool serverFails = false;
    bool portMigrated = false;
    bool mounted = true;
    bool autostart = true;
    OneShot<bool> scanGate; // the initial scan waits on it while holdScan is set
    bool holdScan = false;
    // Declared last so that it is destroyed first, while the clock, timers, events and journal it
    // works with still exist.
    std::unique_ptr<HomeServices> services;

    // The name is taken by value: the coroutine frame then owns it, however long the caller's
    // string lives.
    QCoro::Task<void> step(QString name)
    {
        // A step after the acknowledgement would run while the process may already be ending.
        journal << (events.acknowledgements ? name + QStringLiteral(" after ack") : name);
        co_return;
    }
    // The returned lambda is no coroutine itself; it calls step(), which has its own copy of the
    // name. It captures this, so the fixture must stay where it was built.
    std::function<QCoro::Task<void>()> hook(const char *name)
    {
        return [this, n = QString::fromLatin1(name)] { return step(n); };
    }

    Fixture()
    {
        HomeServiceHooks h;
        h.selectPowerTab = [this] { journal << QStringLiteral("powerTab"); };
        h.applyThemeBrightness = hook("brightness");
        h.refreshNetworkState = hook("refreshNetwork");
        h.mounted = [this] { return mounted; };
        h.startServerFromSettings = [this]() -> QCoro::Task<void> {
            // Written before the throw, so the failing row still shows that the start was tried.
            journal << QStringLiteral("startServer");
            if (serverFails)
                throw std::runtime_error("Address already in use");
            co_return;
        };
        h.portMigrated = [this] { return portMigrated; };
        h.portChangedText = [] { return QStringLiteral("port changed"); };
        h.showErrorSnackBar = [this](const QString &t) { journal << QStringLiteral("error:") + t; };
        h.showInfoSnackBar = [this](const QString &t) { journal << QStringLiteral("info:") + t; };
        h.smartScanInitial = [this]() -> QCoro::Task<void> {
            journal << QStringLiteral("smartScan");
            // With holdScan set, the journal stops at "smartScan" until the gate is sent;
            // "smartScanDone" marks the end of the scan.
            if (holdScan)
                co_await scanGate;
            journal << QStringLiteral("smartScanDone");
        };
        h.autostartSetting = [this] { return autostart; };
        h.syncAutoStart = [this](bool enable) -> QCoro::Task<bool> {
            journal << QStringLiteral("syncAutoStart:%1").arg(enable);
            co_return true;
        };
        h.markServerStartDone = [this] { journal << QStringLiteral("serverStartDone"); };
        h.sendExitAnnouncement = hook("exitAnnouncement");
        h.restartDiscovery = hook("restartDiscovery");
        h.quickScan = hook("quickScan");
        h.stopKeepAwakeWhileExiting = hook("stopKeepAwake");
        services = std::make_unique<HomeServices>(h, events, timers);
    }
};
} // namespace

// A slot ending in _data supplies the rows for the slot of the same stem, which builds a new
// Fixture for each row, so no journal carries over.
class TestHomeServices : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startOrder_data()
    {
        QTest::addColumn<bool>("serverFails");
        QTest::addColumn<bool>("portMigrated");
        QTest::addColumn<QStringList>("expected");
        const QStringList head{QStringLiteral("powerTab"), QStringLiteral("brightness"),
                               QStringLiteral("refreshNetwork"), QStringLiteral("startServer")};
        const QStringList tail{QStringLiteral("smartScan"), QStringLiteral("smartScanDone"),
                               QStringLiteral("serverStartDone")};
        // With neither flag set the journal is head then tail, 4 + 3 = 7 entries. The other two
        // rows put one notice between them, which makes 8.
        QTest::newRow("plain") << false << false << head + tail;
        QTest::newRow("server fails: notice, scan all the same")
            << true << false << head + QStringList{QStringLiteral("error:Address already in use")} + tail;
        QTest::newRow("port migrated: notice before the scan")
            << false << true << head + QStringList{QStringLiteral("info:port changed")} + tail;
    }
    // The autostart sync is missing from the expected lists because this test does not advance the
    // clock, and the sync waits on a timer.
    void startOrder()
    {
        QFETCH(bool, serverFails);
        QFETCH(bool, portMigrated);
        QFETCH(QStringList, expected);
        Fixture f;
        f.serverFails = serverFails;
        f.portMigrated = portMigrated;
        auto task = f.services->initHomeServices();
        settle();
        QVERIFY(task.isReady());
        QCOMPARE(f.journal, expected);
    }

    // The mounted hook is asked after the network refresh, so the first three steps still run.
    // After a false answer there is no server start, no scan and no sync left on a timer.
    void unmountedAfterRefreshStopsTheStart()
    {
        Fixture f;
        f.mounted = false;
        auto task = f.services->initHomeServices();
        settle();
        QCOMPARE(f.journal, (QStringList{QStringLiteral("powerTab"), QStringLiteral("brightness"),
                                         QStringLiteral("refreshNetwork")}));
        QVERIFY(!f.services->autoStartSyncScheduled());
    }

    void autostartSyncRunsTwoSecondsAfterTheScan()
    {
        Fixture f;
        // Set before the start, since the scan hook reads the flag at the moment it is called.
        f.holdScan = true;
        auto task = f.services->initHomeServices();
        settle();
        // A scan that takes 5 s: nothing is scheduled while it runs.
        f.timers.advance(Millis(5'000));
        // The setting is still true here, so a sync that came too early would have been journaled
        // with 1.
        QVERIFY(!f.journal.contains(QStringLiteral("syncAutoStart:1")));
        f.scanGate.send(true);
        settle();
        QVERIFY(task.isReady());
        f.autostart = false; // read when the sync runs, not when it was scheduled
        // The delay counts from the end of the scan: at 1,999 ms nothing may have run, and one
        // more millisecond makes the full 2,000. The filter below matches both ":0" and ":1".
        f.timers.advance(Millis(1'999));
        settle();
        QVERIFY(!f.journal.filter(QStringLiteral("syncAutoStart")).size());
        f.timers.advance(Millis(1));
        settle();
        QCOMPARE(f.journal.last(), QStringLiteral("syncAutoStart:0"));
    }

    void terminationDuringFirstScanIsAcknowledged()
    {
        Fixture f;
        f.holdScan = true;
        auto start = f.services->initHomeServices();
        settle();
        QVERIFY(!start.isReady());
        // The event handler has to be registered before the scan ends, or a termination during a
        // long first scan would reach nobody.
        QVERIFY(f.events.handler);
        auto terminate = f.events.deliver(SystemEvents::terminateEvent());
        settle();
        QVERIFY(terminate.isReady());
        QCOMPARE(f.events.acknowledgements, 1);
        // Opens the gate so that the suspended start can run on before the fixture it uses is
        // destroyed.
        f.scanGate.send(true);
        settle();
    }

    void events_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("acknowledgements");
        QTest::newRow("sleep") << QStringLiteral("sleep") << QStringList{QStringLiteral("exitAnnouncement")} << 0;
        QTest::newRow("woke_up") << QStringLiteral("woke_up")
                                 << QStringList{QStringLiteral("refreshNetwork"), QStringLiteral("restartDiscovery"),
                                                QStringLiteral("quickScan")}
                                 << 0;
        QTest::newRow("terminate_app") << QStringLiteral("terminate_app")
                                       << QStringList{QStringLiteral("stopKeepAwake"),
                                                      QStringLiteral("exitAnnouncement"), QStringLiteral("ack")}
                                       << 1;
        // Event names are matched by case: "Sleep" is not "sleep". An unknown or empty name runs
        // no hook and is not acknowledged.
        QTest::newRow("unknown") << QStringLiteral("Sleep") << QStringList{} << 0;
        QTest::newRow("empty") << QString() << QStringList{} << 0;
    }
    void events()
    {
        QFETCH(QString, event);
        QFETCH(QStringList, expected);
        QFETCH(int, acknowledgements);
        Fixture f;
        auto start = f.services->initHomeServices();
        settle();
        // Drops the start-up entries, so that only the event's own steps are compared.
        f.journal.clear();
        auto run = f.events.deliver(event);
        settle();
        QVERIFY(run.isReady());
        // The test adds "ack" itself once the handler has finished. A step that ran after the real
        // acknowledgement is still caught, because step() would have journaled it as
        // "exitAnnouncement after ack", for example.
        if (f.events.acknowledgements)
            f.journal << QStringLiteral("ack");
        QCOMPARE(f.journal, expected);
        QCOMPARE(f.events.acknowledgements, acknowledgements);
    }

    // Calls the handler directly, without a start, and sets one hook only. The failure must end up
    // in the log, and the acknowledgement must still be sent exactly once.
    void terminationAcknowledgedEvenWhenAStepFails()
    {
        FakeClock clock;
        FakeTimers timers(clock);
        FakeSystemEvents events;
        HomeServiceHooks h;
        h.sendExitAnnouncement = []() -> QCoro::Task<void> {
            throw std::runtime_error("socket gone");
            // Not reached, but its presence makes the lambda a coroutine: the exception is then
            // stored in the task and appears where the task is awaited, not at the call.
            co_return;
        };
        HomeServices services(h, events, timers);
        LogCapture logs;
        auto run = services.onSystemSleepEvent(SystemEvents::terminateEvent());
        settle();
        QVERIFY(run.isReady());
        QCOMPARE(events.acknowledgements, 1);
        QVERIFY(logs.lines(QStringLiteral("Init")).contains(QStringLiteral("Exit announcement failed")));
    }
};

QTEST_GUILESS_MAIN(TestHomeServices)
} // namespace tst_home_services

#include "tst_home_services.moc"
