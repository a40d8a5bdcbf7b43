/*
 * Runs the scan service against fakes of the nearby layer and of DNS-SD that write each call as a
 * line into one shared list, so a test can compare the exact order of steps across both. The
 * service reads settings, server port and device lists through callbacks into the fixture, which
 * lets a test change them between or during scans. Fake timers replace the scan pause, and passing
 * one adds a "pause" line to the same list. Gates hold a sweep or a DNS-SD stop open, so that a
 * second request, a settings change or the end of the service can fall in the middle of a run.
 */
#include "core/network_log.h"
#include "net/mdns/mdns_service.h"
#include "net/scan/scan_service.h"
#include "support/fake_time.h"
#include "support/run_task.h"

#include <QTest>

using namespace vv;
using vv::test::waitUntil;

namespace tst_scan_service {

namespace {

QString flag(bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); }

// Records every call as one line in `calls`, shared with the DNS-SD fake for one order.
class FakeNearby final : public ScanNearby {
public:
    explicit FakeNearby(QStringList &calls) : calls_(calls) {}
    bool discoverableNow = true;
    // Tests may set this directly to play a scan already under way; only `setScanningNow` adds to
    // the recorded changes.
    bool scanning = false;
    QList<bool> scanningChanges;
    bool rangeResult = true;
    // When set, `quickCheck` throws with this text after recording its call.
    std::optional<QString> failQuickCheck;
    int failRestartMulticast = 0; // times left to fail
    bool multicastOn = true;
    // Holds each subnet sweep after it has been counted, so a test can see how many run side by
    // side.
    bool gateSubnets = false;
    // One gate serves all sweeps: a single send lets the waiting ones go, and a sweep that starts
    // later passes at once.
    std::shared_ptr<OneShot<bool>> subnetGate = std::make_shared<OneShot<bool>>();
    // A gated range sweep runs until the gate opens, as a pool's stream does until it ends.
    bool gateRange = false;
    std::shared_ptr<OneShot<bool>> rangeGate = std::make_shared<OneShot<bool>>();
    int rangesRunning = 0;
    int subnetsRunning = 0;
    // High-water mark of `subnetsRunning`. It catches an overlap that is already over when the
    // test looks.
    int maxSubnetsRunning = 0;

    bool discoverable() const override { return discoverableNow; }
    bool scanningNow() const override { return scanning; }
    void setScanningNow(bool s) override
    {
        scanning = s;
        scanningChanges << s;
    }
    QCoro::Task<void> quickCheck(bool force) override
    {
        calls_ << QStringLiteral("quickCheck force=") + flag(force);
        if (failQuickCheck)
            throw std::runtime_error(failQuickCheck->toStdString());
        // Keeps the function a coroutine, so the throw above ends up in the returned task and not
        // in the caller of `quickCheck`.
        co_return;
    }
    QCoro::Task<void> announce(AnnounceFlags flags) override
    {
        calls_ << QStringLiteral("announce force=%1 burst=%2").arg(flag(flags.force), flag(flags.burst));
        co_return;
    }
    QCoro::Task<void> probeFavorites(QList<FavoriteDevice> favorites) override
    {
        calls_ << QStringLiteral("favorites %1").arg(favorites.size());
        co_return;
    }
    QCoro::Task<bool> scanCustomRange(QStringList known, qint64 port, QString range) override
    {
        calls_ << QStringLiteral("range %1 port=%2 known=%3")
                      .arg(range, QString::number(port), known.join(QLatin1Char(',')));
        ++rangesRunning;
        if (gateRange) {
            // The local copy keeps the one-shot alive for the whole wait, even if the member is
            // replaced meanwhile.
            const auto gate = rangeGate;
            co_await gate->receive();
        }
        --rangesRunning;
        co_return rangeResult;
    }
    // Only records the request. A gated sweep keeps running until the test opens the gate, as
    // requests in flight outlast a cancel.
    void cancelRangeSweep() override { calls_ << QStringLiteral("cancel range"); }
    QCoro::Task<void> scanSubnet(QStringList, QString base, qint64 port, std::optional<int> parallelism) override
    {
        // `par=-` means the caller gave no parallelism, which differs from any number.
        calls_ << QStringLiteral("subnet %1 port=%2 par=%3")
                      .arg(base, QString::number(port),
                           parallelism ? QString::number(*parallelism) : QStringLiteral("-"));
        ++subnetsRunning;
        // Updated before the wait, so sweeps held at the gate count as running at the same time.
        maxSubnetsRunning = std::max(maxSubnetsRunning, subnetsRunning);
        if (gateSubnets) {
            const auto gate = subnetGate;
            co_await gate->receive();
        }
        --subnetsRunning;
    }
    QCoro::Task<bool> restartMulticast() override
    {
        calls_ << QStringLiteral("restartMulticast");
        if (failRestartMulticast > 0) {
            // Counted down before the throw: with 1 the first call fails and the second returns
            // `multicastOn`.
            --failRestartMulticast;
            throw std::runtime_error("listener failed");
        }
        co_return multicastOn;
    }
    QCoro::Task<void> helloAllKnownDevices() override
    {
        calls_ << QStringLiteral("helloAll");
        co_return;
    }

private:
    QStringList &calls_;
};

class FakeMdns final : public MdnsControl {
public:
    explicit FakeMdns(QStringList &calls) : calls_(calls) {}
    // Holds `stopAdvertising` after its line is written, so a test can see that a restart or
    // refresh has got that far and is waiting there. Once the gate has been opened, later stops
    // pass without waiting.
    bool gateStop = false;
    std::shared_ptr<OneShot<bool>> stopGate = std::make_shared<OneShot<bool>>();

    QCoro::Task<void> startAdvertising(int port) override
    {
        calls_ << QStringLiteral("advertise %1").arg(port);
        co_return;
    }
    QCoro::Task<void> stopAdvertising() override
    {
        calls_ << QStringLiteral("stop advertising");
        if (gateStop) {
            const auto gate = stopGate;
            co_await gate->receive();
        }
    }
    QCoro::Task<void> startBrowsing() override
    {
        calls_ << QStringLiteral("browse");
        co_return;
    }
    QCoro::Task<void> stopBrowsing() override
    {
        calls_ << QStringLiteral("stop browsing");
        co_return;
    }

private:
    QStringList &calls_;
};

// The order of the members matters. The fakes hold a reference to `calls` and the timers use
// `clock`, so those come first; the service is given references to the fakes, the log and the
// timers, so it comes last and is destroyed first. The callbacks capture `this`, so a fixture must
// stay where it was made.
struct Fixture {
    QStringList calls;
    test::FakeClock clock;
    test::FakeTimers timers{clock};
    FakeNearby nearby{calls};
    FakeMdns mdns{calls};
    NetworkLogNotifier networkLog;
    SettingsState settings{.port = 41285};
    // Empty means the server is stopped. The service asks for it through a callback, so changing
    // it after `create` takes effect.
    std::optional<int> serverPort = 41285;
    QStringList legacy{QStringLiteral("192.168.1.5"), QStringLiteral("192.168.1.9"), QStringLiteral("10.0.0.2")};
    QList<FavoriteDevice> favorites{
        FavoriteDevice{.fingerprint = QStringLiteral("f1"), .ip = QStringLiteral("10.0.0.7")}};
    bool desktop = true;
    std::unique_ptr<ScanService> service;

    // Call it after choosing `desktop`, which is handed over as it stands; settings, port,
    // favourites and addresses are read anew through their callbacks.
    void create()
    {
        service = std::make_unique<ScanService>(
            ScanServiceEnvironment{[this] { return settings; }, [this] { return serverPort; },
                                   [this] { return favorites; }, [this] { return legacy; }, desktop},
            nearby, mdns, networkLog, timers);
    }
    // Runs the task; each pending timer stands for the scan pause and is let go at once.
    template <typename T> void run(QCoro::Task<T> task)
    {
        bool done = false;
        // The lambda captures nothing and takes its data as parameters, which are kept in the
        // coroutine frame. Captures would die with the temporary lambda while the coroutine is
        // still suspended.
        [](QCoro::Task<T> t, bool *d) -> QCoro::Task<void> {
            co_await std::move(t);
            *d = true;
        }(std::move(task), &done);
        // A timeout here returns from this helper only: the failure is recorded, but the calling
        // test goes on to its next line.
        QVERIFY(waitUntil([&] {
            if (timers.pending() > 0) {
                // Written before the clock moves, so the line stands ahead of whatever the service
                // does after its pause.
                calls << QStringLiteral("pause");
                timers.advance(ScanService::scanPause);
            }
            return done;
        }));
    }
    // Waits for `pred`, letting each pending scan pause go at once.
    template <typename Pred> bool waitPassingPauses(Pred pred)
    {
        // Unlike `run`, it reports a timeout through its result, so callers wrap it in QVERIFY.
        return waitUntil([&] {
            if (timers.pending() > 0) {
                calls << QStringLiteral("pause");
                timers.advance(ScanService::scanPause);
            }
            return pred();
        });
    }
    QStringList logLines() const
    {
        QStringList out;
        for (const auto &e : networkLog.state())
            out << e.log;
        return out;
    }
};

} // namespace

class TestScanService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void smartScanFlags_data();
    void smartScanFlags();
    void smartScanNeedsServerAndNoOtherScan();
    void smartScanFailureIsLoggedAndResets();
    void settingsChangeOvertakesTheScan_data();
    void settingsChangeOvertakesTheScan();
    void subnetParallelism_data();
    void subnetParallelism();
    void desktopSweepsAllBasesAtOnce();
    void phoneSweepsOneAfterAnother();
    void quickScan();
    void restartsCoalesce();
    void restartSteps_data();
    void restartSteps();
    void restartFailureOnlyWhenNoNewerRequest();
    void refreshAnnouncements();
    void refreshOutlivedByItsService();
};

// The lines come in one order: quick check, browse, announce, pause, favourites, range, subnets.
// Each row leaves out the steps its flags switch off. `rangeSwept` is what the fake answers for a
// range sweep and doesn't say whether one takes place.
void TestScanService::smartScanFlags_data()
{
    QTest::addColumn<bool>("initial");
    QTest::addColumn<bool>("force");
    QTest::addColumn<bool>("mdns");
    QTest::addColumn<bool>("multicast");
    QTest::addColumn<bool>("fullNet");
    QTest::addColumn<QString>("range");
    QTest::addColumn<bool>("rangeSwept");
    QTest::addColumn<QStringList>("expected");
    const QString fav = QStringLiteral("favorites 1");
    const QString range = QStringLiteral("range 10.0.0.1-9 port=41285 known=10.0.0.7");
    // Two networks are swept side by side here, and each gets the top share of 85.
    const QString sub1 = QStringLiteral("subnet 192.168.1.5 port=41285 par=85");
    const QString sub2 = QStringLiteral("subnet 10.0.0.2 port=41285 par=85");

    // With neither discovery method on there are no answers to wait for, so the pause is left out
    // as well.
    QTest::newRow("plain, all off") << false << false << false << false << false << QString() << false
                                    << QStringList{QStringLiteral("quickCheck force=0"), fav};
    QTest::newRow("plain, both on") << false << false << true << true << false << QString() << false
                                    << QStringList{QStringLiteral("quickCheck force=0"), QStringLiteral("browse"),
                                                   QStringLiteral("announce force=0 burst=1"), QStringLiteral("pause"),
                                                   fav};
    QTest::newRow("forced, multicast only")
        << false << true << false << true << false << QString() << false
        << QStringList{QStringLiteral("quickCheck force=1"), QStringLiteral("announce force=1 burst=1"),
                       QStringLiteral("pause"), fav};
    QTest::newRow("mdns only pauses too")
        << false << false << true << false << false << QString() << false
        << QStringList{QStringLiteral("quickCheck force=0"), QStringLiteral("browse"), QStringLiteral("pause"), fav};
    // `force` is false in this row, yet the announcement is forced: an initial scan does that by
    // itself.
    QTest::newRow("initial: no quick check, forced burst")
        << true << false << true << true << false << QString() << false
        << QStringList{QStringLiteral("browse"), QStringLiteral("announce force=1 burst=1"), QStringLiteral("pause"),
                       fav};
    // The range sweep reports false, which in a later scan leads to the subnets; an initial scan
    // stops there.
    QTest::newRow("initial full net: range swept, no subnets")
        << true << false << false << false << true << QStringLiteral("10.0.0.1-9") << false << QStringList{fav, range};
    QTest::newRow("initial full net without range")
        << true << false << false << false << true << QString() << false << QStringList{fav};
    QTest::newRow("full net, range swept: no subnets")
        << false << false << false << false << true << QStringLiteral("10.0.0.1-9") << true
        << QStringList{QStringLiteral("quickCheck force=0"), fav, range};
    // Differs from the row before only in the sweep's result: false makes the scan fall back to
    // the subnets.
    QTest::newRow("full net, range gave nothing: subnets")
        << false << false << false << false << true << QStringLiteral("10.0.0.1-9") << false
        << QStringList{QStringLiteral("quickCheck force=0"), fav, range, sub1, sub2};
    // A range of blanks counts as no range, so no range sweep is tried.
    QTest::newRow("full net, blank range: subnets only")
        << false << false << false << false << true << QStringLiteral("  ") << false
        << QStringList{QStringLiteral("quickCheck force=0"), fav, sub1, sub2};
    QTest::newRow("range without full net is not swept")
        << false << false << false << false << false << QStringLiteral("10.0.0.1-9") << true
        << QStringList{QStringLiteral("quickCheck force=0"), fav};
}

void TestScanService::smartScanFlags()
{
    QFETCH(bool, initial);
    QFETCH(bool, force);
    QFETCH(bool, mdns);
    QFETCH(bool, multicast);
    QFETCH(bool, fullNet);
    QFETCH(QString, range);
    QFETCH(bool, rangeSwept);
    QFETCH(QStringList, expected);
    Fixture f;
    f.settings.mdnsScan = mdns;
    f.settings.multicastScan = multicast;
    f.settings.fullNetScan = fullNet;
    // A null string leaves the setting unset, while the row with blanks does set it; the two cases
    // stay apart.
    if (!range.isNull())
        f.settings.scanIpRange = range;
    f.nearby.rangeResult = rangeSwept;
    f.create();
    f.run(f.service->smartScan(initial, force));
    QCOMPARE(f.calls, expected);
    // The flag goes up once and down once, whichever steps the scan took.
    QCOMPARE(f.nearby.scanningChanges, (QList<bool>{true, false}));
}

// First there is no server port, then another scan holds the flag. Even a forced scan must not get
// past that flag, nor change it: a reset here would clear the flag of the scan that owns it.
void TestScanService::smartScanNeedsServerAndNoOtherScan()
{
    Fixture f;
    f.serverPort.reset();
    f.create();
    f.run(f.service->smartScan());
    f.serverPort = 41285;
    f.nearby.scanning = true;
    f.run(f.service->smartScan(false, true));
    QVERIFY(f.calls.isEmpty());
    QVERIFY(f.nearby.scanningChanges.isEmpty());
}

// The exception ends the scan early, so the favourites are never asked. It must not reach the
// caller, and the scanning flag has to go down, since a flag left up would block later scans.
void TestScanService::smartScanFailureIsLoggedAndResets()
{
    Fixture f;
    f.nearby.failQuickCheck = QStringLiteral("boom");
    f.create();
    f.run(f.service->smartScan());
    QCOMPARE(f.logLines(), QStringList{QStringLiteral("[Scan] Smart scan failed: boom")});
    QCOMPARE(f.nearby.scanningChanges, (QList<bool>{true, false}));
    QCOMPARE(f.calls, QStringList{QStringLiteral("quickCheck force=0")});
}

void TestScanService::settingsChangeOvertakesTheScan_data()
{
    QTest::addColumn<bool>("fullNet");
    // No value stands for a cleared range.
    QTest::addColumn<std::optional<QString>>("range");
    QTest::addColumn<bool>("atPause");      // the change comes in the pause before the sweep
    QTest::addColumn<QStringList>("after"); // the calls from the change on
    // What the manual scan does up to its sweep. It forces both the quick check and the burst,
    // which tells its lines from those of the first scan, started without force.
    const QStringList next{QStringLiteral("quickCheck force=1"), QStringLiteral("announce force=1 burst=1"),
                           QStringLiteral("pause"), QStringLiteral("favorites 1")};
    // The same range the test starts with, so a row that uses it leaves the range unchanged.
    const QString wide = QStringLiteral("10.0.0.0-10.255.255.255");
    const QStringList subnets{QStringLiteral("subnet 192.168.1.5 port=41285 par=85"),
                              QStringLiteral("subnet 10.0.0.2 port=41285 par=85")};
    const QString cancel = QStringLiteral("cancel range");
    QTest::newRow("range changed") << true << std::optional<QString>(QStringLiteral("10.0.0.1-9")) << false
                                   << QStringList{cancel} + next
                                          + QStringList{QStringLiteral("range 10.0.0.1-9 port=41285 known=10.0.0.7")};
    QTest::newRow("range cleared") << true << std::optional<QString>() << false << QStringList{cancel} + next + subnets;
    // The range stays the same and only the switch goes off: the running sweep is still cancelled,
    // and the next scan ends after the favourites.
    QTest::newRow("network scan off") << false << std::optional<QString>(wide) << false << QStringList{cancel} + next;
    // Only those two settings count: the sweep goes on, and a scan asked for meanwhile does nothing.
    QTest::newRow("other settings") << true << std::optional<QString>(wide) << false << QStringList{};
    // Overtaken before its sweep: the scan sweeps neither the old range nor any subnet.
    QTest::newRow("range cleared before the sweep")
        << true << std::optional<QString>() << true
        << QStringList{QStringLiteral("pause"), QStringLiteral("favorites 1")} + next + subnets;
}

// A new range or network-scan switch ends the sweep under way (its pool is cancelled) and the scan
// running it; a scan asked for before that scan has ended waits for it, then scans by the new
// settings.
void TestScanService::settingsChangeOvertakesTheScan()
{
    QFETCH(bool, fullNet);
    QFETCH(std::optional<QString>, range);
    QFETCH(bool, atPause);
    QFETCH(QStringList, after);
    Fixture f;
    f.settings.multicastScan = true;
    f.settings.fullNetScan = true;
    f.settings.scanIpRange = QStringLiteral("10.0.0.0-10.255.255.255");
    f.nearby.gateRange = true;
    f.create();
    // Takes over a task that is already running and only notes its end, so the test can go on
    // while the scan hangs at its gate or pause.
    auto start = [](QCoro::Task<void> t, bool *d) -> QCoro::Task<void> {
        co_await std::move(t);
        *d = true;
    };
    bool firstDone = false;
    start(f.service->smartScan(), &firstDone);
    // A plain wait leaves the timer pending and so keeps the scan in its pause. The other branch
    // passes the pauses until the range sweep stands at its gate.
    if (atPause)
        QVERIFY(waitUntil([&] { return f.timers.pending() > 0; }));
    else
        QVERIFY(f.waitPassingPauses([&] { return f.nearby.rangesRunning == 1; }));
    // Lines before this index belong to the first scan's undisturbed part and are not compared.
    const qsizetype changedAt = f.calls.size();
    f.settings.fullNetScan = fullNet;
    f.settings.scanIpRange = range;
    f.settings.mdnsScan = true; // not one of the two: never overtakes by itself
    f.service->settingsChanged();
    // Put back before the next scan reads the settings, otherwise a "browse" line would appear in
    // its calls.
    f.settings.mdnsScan = false;

    bool nextDone = false;
    start(f.service->runManualScan(), &nextDone);
    // Gives a manual scan that wrongly doesn't wait the time to show it.
    QTest::qWait(20);
    // In the pause no sweep runs yet, so no cancel is recorded and the row itself has to say that
    // the scan was overtaken.
    const bool overtaken = f.calls.mid(changedAt).contains(QStringLiteral("cancel range")) || atPause;
    // Waiting, or done at once beside the scan under way.
    QCOMPARE(nextDone, !overtaken);
    QVERIFY(!firstDone);
    // The overtaken scan keeps the flag until it has really ended; the next scan may start only
    // after that.
    QVERIFY(f.nearby.scanning);

    // The cancelled pool's stream ends once a request in flight stops.
    f.nearby.rangeGate->send(true);
    QVERIFY(f.waitPassingPauses([&] { return firstDone && nextDone; }));
    QCOMPARE(f.calls.mid(changedAt), after);
    // Two full scans one after the other when overtaken. Otherwise there is just the first,
    // because the manual scan found the flag up and left it alone.
    QCOMPARE(f.nearby.scanningChanges,
             overtaken ? (QList<bool>{true, false, true, false}) : (QList<bool>{true, false}));
    QVERIFY(f.logLines().isEmpty());
}

// The rows fit 256 shared out evenly, rounded down and kept between 1 and 85: 256 / 4 = 64 and 256
// / 5 = 51, one base is held to 85, and 300 bases would round to 0 but get 1.
void TestScanService::subnetParallelism_data()
{
    QTest::addColumn<int>("bases");
    QTest::addColumn<int>("each");
    QTest::newRow("one") << 1 << 85;
    QTest::newRow("three") << 3 << 85;
    QTest::newRow("four") << 4 << 64;
    QTest::newRow("five") << 5 << 51;
    QTest::newRow("three hundred") << 300 << 1;
}

void TestScanService::subnetParallelism()
{
    QFETCH(int, bases);
    QFETCH(int, each);
    QCOMPARE(parallelismPerSubnet(bases), each);
}

void TestScanService::desktopSweepsAllBasesAtOnce()
{
    Fixture f;
    f.settings.fullNetScan = true;
    f.legacy = {QStringLiteral("10.0.1.4"), QStringLiteral("10.0.2.4"), QStringLiteral("10.0.1.99"),
                QStringLiteral("10.0.3.4"), QStringLiteral("fe80::1"),  QStringLiteral("10.0.4.4")};
    f.nearby.gateSubnets = true;
    f.create();
    bool done = false;
    [](ScanService *s, bool *d) -> QCoro::Task<void> {
        co_await s->smartScan();
        *d = true;
    }(f.service.get(), &done);
    // Only reachable if all four sweeps start before one of them ends, since each is held at the
    // gate.
    QVERIFY(waitUntil([&] { return f.nearby.subnetsRunning == 4; }));
    QVERIFY(!done);
    f.nearby.subnetGate->send(true);
    QVERIFY(waitUntil([&] { return done; }));
    // One base per /24, first seen first; four at once get 64 each.
    QCOMPARE(f.calls.filter(QStringLiteral("subnet")),
             (QStringList{QStringLiteral("subnet 10.0.1.4 port=41285 par=64"),
                          QStringLiteral("subnet 10.0.2.4 port=41285 par=64"),
                          QStringLiteral("subnet 10.0.3.4 port=41285 par=64"),
                          QStringLiteral("subnet 10.0.4.4 port=41285 par=64")}));
}

// Off the desktop the sweeps follow each other and no parallelism is passed on.
void TestScanService::phoneSweepsOneAfterAnother()
{
    Fixture f;
    f.settings.fullNetScan = true;
    f.desktop = false;
    f.nearby.gateSubnets = true;
    f.create();
    bool done = false;
    [](ScanService *s, bool *d) -> QCoro::Task<void> {
        co_await s->smartScan();
        *d = true;
    }(f.service.get(), &done);
    QVERIFY(waitUntil([&] { return f.nearby.subnetsRunning == 1; }));
    // Frees the first sweep; the second finds the gate open and runs straight through, so the
    // highest count is what shows that they did not overlap.
    f.nearby.subnetGate->send(true);
    QVERIFY(waitUntil([&] { return done; }));
    QCOMPARE(f.nearby.maxSubnetsRunning, 1);
    QCOMPARE(f.calls.filter(QStringLiteral("subnet")),
             (QStringList{QStringLiteral("subnet 192.168.1.5 port=41285 par=-"),
                          QStringLiteral("subnet 10.0.0.2 port=41285 par=-")}));
}

// A quick scan sends a single unforced announcement, with no pause and no favourites after it.
// Like the smart scan it does nothing while another scan runs or the server is stopped, and it
// logs a failure without passing it on.
void TestScanService::quickScan()
{
    Fixture f;
    f.settings.multicastScan = true;
    f.create();
    f.run(f.service->quickScan());
    QCOMPARE(f.calls, (QStringList{QStringLiteral("quickCheck force=0"), QStringLiteral("announce force=0 burst=0")}));
    f.calls.clear();
    f.nearby.scanning = true;
    f.run(f.service->quickScan());
    f.nearby.scanning = false;
    f.serverPort.reset();
    f.run(f.service->quickScan());
    QVERIFY(f.calls.isEmpty());

    // Any port will do: the quick check fails before one is used.
    f.serverPort = 1;
    f.nearby.failQuickCheck = QStringLiteral("nope");
    f.run(f.service->quickScan());
    QCOMPARE(f.logLines(), QStringList{QStringLiteral("[Scan] Quick scan failed: nope")});
}

// Requests that arrive during a restart must not each cause one, yet each caller has to wait for a
// restart that began after its request.
void TestScanService::restartsCoalesce()
{
    Fixture f;
    f.settings.mdnsScan = true;
    f.mdns.gateStop = true;
    f.create();
    int finished = 0;
    auto call = [](ScanService *s, int *n) -> QCoro::Task<void> {
        co_await s->restartDiscovery();
        ++*n;
    };
    call(f.service.get(), &finished);
    // Checked without waiting, as the first restart runs up to the closed gate within the call.
    QCOMPARE(f.calls.count(QStringLiteral("stop advertising")), 1);
    // Three more requests while the first restart waits: served by one further restart.
    for (int i = 0; i < 3; ++i)
        call(f.service.get(), &finished);
    QCOMPARE(f.calls.count(QStringLiteral("stop advertising")), 1);
    f.mdns.stopGate->send(true);
    QVERIFY(waitUntil([&] { return finished == 4; }));
    // Four requests led to two restarts: the first on its own, the other three together.
    QCOMPARE(f.calls.count(QStringLiteral("stop advertising")), 2);
    // The first restart was not cut short by the newer requests; it went on to advertise as well.
    QCOMPARE(f.calls.count(QStringLiteral("advertise 41285")), 2);
    // Counts the requests made, not the restarts carried out.
    QCOMPARE(f.service->restartRequests(), 4);

    // The run is over: the next request starts a new one.
    f.run(f.service->restartDiscovery());
    QCOMPARE(f.calls.count(QStringLiteral("stop advertising")), 3);
}

void TestScanService::restartSteps_data()
{
    QTest::addColumn<bool>("multicastOn");
    QTest::addColumn<bool>("mdns");
    QTest::addColumn<bool>("server");
    QTest::addColumn<bool>("discoverable");
    QTest::addColumn<QStringList>("expected");
    // These three come first in each row, whatever the settings: old advertising and browsing are
    // stopped even when DNS-SD will not be started again.
    const QStringList stops{QStringLiteral("stop advertising"), QStringLiteral("stop browsing"),
                            QStringLiteral("restartMulticast")};
    QTest::newRow("multicast and mdns") << true << true << true << true
                                        << stops
                                               + QStringList{QStringLiteral("advertise 41285"),
                                                             QStringLiteral("browse")};
    // `restartMulticast` returning false makes the restart ask by quick check in place of
    // multicast.
    QTest::newRow("no multicast: quick check")
        << false << true << true << true
        << stops
               + QStringList{QStringLiteral("quickCheck force=0"), QStringLiteral("advertise 41285"),
                             QStringLiteral("browse")};
    QTest::newRow("mdns off") << true << false << true << true << stops;
    // Browsing stays off along with advertising, although only advertising needs the port.
    QTest::newRow("server stopped") << true << true << false << true << stops;
    QTest::newRow("not discoverable") << true << true << true << false << stops;
}

void TestScanService::restartSteps()
{
    QFETCH(bool, multicastOn);
    QFETCH(bool, mdns);
    QFETCH(bool, server);
    QFETCH(bool, discoverable);
    QFETCH(QStringList, expected);
    Fixture f;
    f.nearby.multicastOn = multicastOn;
    f.nearby.discoverableNow = discoverable;
    f.settings.mdnsScan = mdns;
    if (!server)
        f.serverPort.reset();
    f.create();
    f.run(f.service->restartDiscovery());
    QCOMPARE(f.calls, expected);
}

// A failure reaches the caller only if no later restart makes up for it.
void TestScanService::restartFailureOnlyWhenNoNewerRequest()
{
    Fixture f;
    f.nearby.failRestartMulticast = 1;
    f.create();
    auto outcome = test::runTaskOutcome(f.service->restartDiscovery());
    // Index 1 of the outcome holds the exception and index 0 a normal end.
    QCOMPARE(outcome.index(), size_t(1));
    QCOMPARE(log::describe(std::get<1>(outcome)), QStringLiteral("listener failed"));

    // A failing restart with a request waiting is dropped; the next restart's result counts.
    f.calls.clear();
    f.nearby.failRestartMulticast = 1;
    f.mdns.gateStop = true;
    std::optional<Outcome<Done>> first, second;
    auto call = [](ScanService *s, std::optional<Outcome<Done>> *out) -> QCoro::Task<void> {
        *out = co_await captured(s->restartDiscovery());
    };
    call(f.service.get(), &first);
    // Arrives while the first restart waits at the stop gate, so a further restart is due when
    // that one fails.
    call(f.service.get(), &second);
    f.mdns.stopGate->send(true);
    QVERIFY(waitUntil([&] { return first && second; }));
    QCOMPARE(first->index(), size_t(0));
    // Both callers share the good result of the second restart, although the first one's own run
    // threw.
    QCOMPARE(second->index(), size_t(0));
    // One call that failed and one that worked.
    QCOMPARE(f.calls.count(QStringLiteral("restartMulticast")), 2);
}

void TestScanService::refreshAnnouncements()
{
    Fixture f;
    f.settings.multicastScan = true;
    f.settings.mdnsScan = true;
    // Differs from the port in the settings, 41285, so the advertise line shows which of the two
    // was used.
    f.serverPort = 5000;
    f.create();
    f.run(f.service->refreshAnnouncements());
    // Advertising is stopped before it starts again, and browsing is left alone.
    QCOMPARE(f.calls, (QStringList{QStringLiteral("helloAll"), QStringLiteral("announce force=1 burst=1"),
                                   QStringLiteral("stop advertising"), QStringLiteral("advertise 5000")}));
    f.calls.clear();
    f.serverPort.reset();
    f.run(f.service->refreshAnnouncements());
    // With no server there is no port to tell others about, so not even the hellos go out.
    QVERIFY(f.calls.isEmpty());
}

// The service goes while DNS-SD advertising stops: the refresh ends there, without reading the
// service's port through its gone environment (the sanitizer build aborts on such a read).
void TestScanService::refreshOutlivedByItsService()
{
    Fixture f;
    f.settings.mdnsScan = true;
    f.mdns.gateStop = true;
    f.create();
    bool done = false;
    // Keeps the task outside the service, so its end can still be seen once the service is gone.
    [](QCoro::Task<void> t, bool *d) -> QCoro::Task<void> {
        co_await std::move(t);
        *d = true;
    }(f.service->refreshAnnouncements(), &done);
    QVERIFY(waitUntil([&] { return f.calls.contains(QStringLiteral("stop advertising")); }));
    // Destroys the service while its coroutine is suspended in the fake's stop; the fake itself
    // lives on in the fixture.
    f.service.reset();
    f.mdns.stopGate->send(true);
    // The refresh has to finish, not hang: whoever awaits it would otherwise wait for ever.
    QVERIFY(waitUntil([&] { return done; }));
    QVERIFY(!f.calls.contains(QStringLiteral("advertise 41285")));
}

QTEST_GUILESS_MAIN(TestScanService)
} // namespace tst_scan_service

#include "tst_scan_service.moc"
