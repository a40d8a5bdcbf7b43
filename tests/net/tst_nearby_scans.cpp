/*
 * Runs NearbyScans against an in-memory device list and a fake clock, then compares what the scans
 * asked and changed with exact expected lists. The list logs requests, checks and changes as
 * strings in call order, and answers at once or holds its answers behind a gate. Tests that need
 * no pause run a scan through runTask; the others start a detached coroutine, look at the state
 * while answers are held, then open the gate and wait for a done flag. Settings and the server
 * flag are read through callbacks, so a test may change them after the scans are built.
 */
#include "net/scan/ip_range.h"
#include "net/scan/nearby_scans.h"
#include "support/fake_time.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QSet>
#include <QTest>

using namespace vv;
using vv::test::runTask;
using vv::test::waitUntil;

namespace tst_nearby_scans {

namespace {

Device device(const QString &ip, const QString &fp, qint64 port = 41285)
{
    return Device{.ip = ip, .port = port, .fingerprint = fp, .alias = fp};
}

// The nearby-device list as the scans see it. Requests answer from `answers` at once, or wait
// for release() while `gated` is set.
class FakeScanList final : public ScanTargetList {
public:
    // Discoverable from the start, because quick checks, range sweeps and subnet sweeps ask
    // nothing otherwise.
    NearbyDevicesState state{.discoverable = true};
    // An ip with no entry here counts as silent: its request or check ends with nullopt.
    QHash<QString, Device> answers; // by ip
    // Read when a request starts. Clearing it later does not free requests that already wait; only
    // release does.
    bool gated = false;
    // Filled before any waiting, so its size counts requests started, not requests answered.
    QStringList requests; // "ip:port fp"
    QStringList checks;   // ips
    // Changes and multicast calls in the order they came. Requests, checks and setScanningNow()
    // leave no entry here.
    QStringList events;
    int inFlight = 0;
    // Highest number of requests and checks unanswered at the same moment; it only grows, so it
    // shows the parallelism a scan reached.
    int maxInFlight = 0;
    bool heartbeat = false;
    std::shared_ptr<OneShot<bool>> heartbeatDone = std::make_shared<OneShot<bool>>();
    // One gate for all waiting requests. Once sent it stays open, so later requests pass too even
    // with `gated` set, unless a test puts a new gate in its place.
    std::shared_ptr<OneShot<bool>> release = std::make_shared<OneShot<bool>>();

    const NearbyDevicesState &nearbyState() const override { return state; }
    void upsertDevice(const Device &d) override
    {
        events << QStringLiteral("upsert ") + d.ip;
        auto devices = state.devices;
        devices.insert(d.ip, d);
        // The state is replaced as a whole with a changed copy of the map. Devices are keyed by
        // ip, so a second upsert of the same ip replaces the first.
        state = state.copyWith({.devices = devices});
    }
    bool removeDevice(const QString &ip, const std::optional<QString> &fp) override
    {
        // Logged even when nothing is removed. The fingerprint only shows in the log; the removal
        // below goes by ip alone.
        events << QStringLiteral("remove ") + ip + (fp ? QStringLiteral(" ") + *fp : QString());
        auto devices = state.devices;
        const bool removed = devices.remove(ip);
        state = state.copyWith({.devices = devices});
        return removed;
    }
    QCoro::Task<std::optional<Device>> requestDeviceInfo(QString ip, qint64 port, std::optional<QString> fp) override
    {
        requests << QStringLiteral("%1:%2 %3").arg(ip, QString::number(port), fp.value_or(QStringLiteral("-")));
        // Not a coroutine itself: the request is logged during the call, and the QCoro task from
        // answer() starts running at once, so inFlight rises before the caller gets the task.
        return answer(ip);
    }
    QCoro::Task<std::optional<Device>> checkDevice(Device d) override
    {
        checks << d.ip;
        return answer(d.ip);
    }
    void purgeStaleDevices() override { events << QStringLiteral("purge"); }
    bool heartbeatInProgress() const override { return heartbeat; }
    QCoro::Task<void> waitForHeartbeat() override
    {
        // The local copy keeps this signal alive while the coroutine is suspended, even if the
        // member is given another one.
        const auto done = heartbeatDone;
        co_await done->receive();
    }
    void setRunningIps(OrderedSet<QString> ips) override
    {
        // An empty set gives "running " with its trailing space, which is how a test sees that the
        // last base was taken out.
        events << QStringLiteral("running ") + ips.values().join(QLatin1Char(','));
        state = state.copyWith({.runningIps = ips});
    }
    void setScanningNow(bool scanning) override { state = state.copyWith({.scanningNow = scanning}); }
    QCoro::Task<void> helloAllKnownDevices() override
    {
        events << QStringLiteral("hello all");
        co_return;
    }
    void invalidateMulticastInterfaces() override { events << QStringLiteral("drop interfaces"); }
    QCoro::Task<void> restartMulticastListener() override
    {
        events << QStringLiteral("listener restart");
        co_return;
    }
    QCoro::Task<void> stopMulticastListener() override
    {
        events << QStringLiteral("listener stop");
        co_return;
    }
    QCoro::Task<void> announce(AnnounceFlags flags) override
    {
        events << QStringLiteral("announce force=%1").arg(flags.force);
        co_return;
    }

private:
    // Shared by requests and checks. The ip is taken by value because the coroutine can outlive
    // the caller's string while it waits at the gate.
    QCoro::Task<std::optional<Device>> answer(QString ip)
    {
        ++inFlight;
        maxInFlight = std::max(maxInFlight, inFlight);
        if (gated) {
            // Holds on to the gate this request began with. A test can then swap `release` for a
            // new gate and still let the old requests go.
            const auto gate = release;
            co_await gate->receive();
        }
        // Lowered before the result is handed back, so a follow-up request started by the resumed
        // scan is not counted together with this one.
        --inFlight;
        // Looked up after the wait, so a test can still add or change an answer while the request
        // is held.
        co_return answers.contains(ip) ? std::optional<Device>(answers.value(ip)) : std::nullopt;
    }
};

// The callbacks given to the scans hold the address of this object, so it must stay where it was
// built. `scans` is declared last and is therefore destroyed first, while the list and clock it
// was given still exist.
struct Fixture {
    test::FakeClock clock;
    FakeScanList list;
    SettingsState settings{.multicastScan = true};
    bool serverRunning = true;
    bool desktop = true;
    std::unique_ptr<NearbyScans> scans;
    Fixture()
    {
        // Settings and the server flag are read anew at each callback, but `desktop` is passed by
        // value: changing it after construction has no effect on these scans.
        scans = std::make_unique<NearbyScans>(
            ScanEnvironment{[this] { return settings; }, [this] { return serverRunning; }, desktop}, list, clock);
    }
    void list3()
    {
        for (const auto &ip : {QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.3"), QStringLiteral("10.0.0.4")})
            list.upsertDevice(device(ip, QStringLiteral("fp-") + ip.back()));
        list.events.clear();
    }
};

} // namespace

// Qt Test runs the private slots in order and calls a slot once per row when a slot of the same
// name with "_data" fills a table. Each test body builds its own Fixture, so no state passes
// between tests or rows.
class TestNearbyScans : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void quickCheckRemovesSilentAndUpsertsAnswers();
    void quickCheckSpacingAndForce();
    void quickCheckWaitsForHeartbeatAndJoins();
    void quickCheckWhenNotDiscoverable();
    void rangeSkipsNetworkAndBroadcastAndKnown();
    void rangeInvalidOrEmptyGivesFalse();
    void rangeOfWholeSpaceStaysLazy();
    void rangeSweepCancelled();
    void rangeSweptToItsEnd_data();
    void rangeSweptToItsEnd();
    void subnetAsksTheOthersOfItsNetwork();
    void subnetEverythingKnownAsksBase();
    void subnetParallelismAndRunningBase();
    void subnetSkipsAddressListedMeanwhile();
    void favoritesFirstPerIp();
    void restartMulticast_data();
    void restartMulticast();
};

void TestNearbyScans::quickCheckRemovesSilentAndUpsertsAnswers()
{
    Fixture f;
    f.list3();
    // Only .3 answers. The other two end with nullopt and must leave the list.
    f.list.answers.insert(QStringLiteral("10.0.0.3"), device(QStringLiteral("10.0.0.3"), QStringLiteral("fp-3")));
    runTask(f.scans->quickCheck());
    QCOMPARE(f.list.checks,
             (QStringList{QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.3"), QStringLiteral("10.0.0.4")}));
    // One miss is enough here, unlike the heartbeat.
    QCOMPARE(f.list.events, (QStringList{QStringLiteral("purge"), QStringLiteral("remove 10.0.0.2"),
                                         QStringLiteral("upsert 10.0.0.3"), QStringLiteral("remove 10.0.0.4")}));
}

void TestNearbyScans::quickCheckSpacingAndForce()
{
    // Nobody answers in this test, so a check that runs empties the list.
    Fixture f;
    f.list3();
    runTask(f.scans->quickCheck());
    QCOMPARE(f.list.checks.size(), 3);
    // Filled again, since otherwise the next check would have no one to ask and an unchanged count
    // would prove nothing.
    f.list3();
    f.clock.advance(Millis(10'000));
    runTask(f.scans->quickCheck());
    QCOMPARE(f.list.checks.size(), 3);
    // The skipped check left the three devices in place, so the forced one asks them: 3 + 3 = 6,
    // only 10 seconds after the first.
    runTask(f.scans->quickCheck(true));
    QCOMPARE(f.list.checks.size(), 6);
    f.list3();
    // Now 20 seconds after the forced check and 30 after the first, an unforced check runs again:
    // 6 + 3 = 9.
    f.clock.advance(Millis(20'000));
    runTask(f.scans->quickCheck());
    QCOMPARE(f.list.checks.size(), 9);
}

void TestNearbyScans::quickCheckWaitsForHeartbeatAndJoins()
{
    Fixture f;
    f.list3();
    f.list.heartbeat = true;
    f.list.gated = true;
    bool firstDone = false, secondDone = false;
    // Pointers are passed as parameters, not captured: the lambda object is gone after this
    // statement, while the coroutine frame keeps its own copies of parameters. The returned task
    // is dropped and the coroutine runs on by itself.
    [](NearbyScans *s, bool *done) -> QCoro::Task<void> {
        co_await s->quickCheck();
        *done = true;
    }(f.scans.get(), &firstDone);
    // Gives the event loop time, so that a check which ignored the heartbeat would show up.
    QTest::qWait(20);
    QVERIFY(f.list.checks.isEmpty());
    // Waiting for the heartbeat does not yet count as a check in progress.
    QVERIFY(!f.scans->quickCheckInProgress());

    // Cleared before the signal, so a scan that reads the flag again on waking finds the heartbeat
    // over.
    f.list.heartbeat = false;
    f.list.heartbeatDone->send(true);
    // With the gate closed none can have answered, so three checks here means they run side by
    // side.
    QVERIFY(waitUntil([&] { return f.list.checks.size() == 3; }));
    QVERIFY(f.scans->quickCheckInProgress());
    // A second caller, even forced, waits for the running one instead of asking again.
    [](NearbyScans *s, bool *done) -> QCoro::Task<void> {
        co_await s->quickCheck(true);
        *done = true;
    }(f.scans.get(), &secondDone);
    f.list.release->send(true);
    QVERIFY(waitUntil([&] { return firstDone && secondDone; }));
    // Still three: the forced second call ended with the first and added no checks of its own.
    QCOMPARE(f.list.checks.size(), 3);
    QVERIFY(!f.scans->quickCheckInProgress());
}

void TestNearbyScans::quickCheckWhenNotDiscoverable()
{
    Fixture f;
    f.list3();
    // The three devices stay listed, so the empty results below come from the flag and not from an
    // empty list. Force does not override it, and even the purge is left out.
    f.list.state = f.list.state.copyWith({.discoverable = false});
    runTask(f.scans->quickCheck(true));
    QVERIFY(f.list.checks.isEmpty());
    QVERIFY(f.list.events.isEmpty());
    QVERIFY(!runTask(f.scans->scanCustomRange({}, 1, QStringLiteral("10.0.0.1-5"))));
    runTask(f.scans->scanSubnet({}, QStringLiteral("10.0.0.1"), 1));
    QVERIFY(f.list.requests.isEmpty());
}

void TestNearbyScans::rangeSkipsNetworkAndBroadcastAndKnown()
{
    Fixture f;
    f.list.upsertDevice(device(QStringLiteral("10.0.1.7"), QStringLiteral("listed")));
    f.list.answers.insert(QStringLiteral("10.0.0.9"), device(QStringLiteral("10.0.0.9"), QStringLiteral("found")));
    const bool swept =
        runTask(f.scans->scanCustomRange({QStringLiteral("10.0.0.5")}, 41285, QStringLiteral("10.0.0.0-10.0.1.255")));
    QVERIFY(swept);
    // 512 addresses less .0 and .255 of both networks, less one known and one listed.
    QCOMPARE(f.list.requests.size(), 508 - 2);
    // A set, so its size of 506 also shows that no address was asked twice.
    QSet<QString> asked;
    for (const auto &r : f.list.requests) {
        QVERIFY2(r.endsWith(QStringLiteral(":41285 -")), qPrintable(r));
        asked.insert(r.section(QLatin1Char(':'), 0, 0));
    }
    QCOMPARE(asked.size(), 506);
    for (const auto &skipped : {"10.0.0.0", "10.0.0.255", "10.0.1.0", "10.0.1.255", "10.0.0.5", "10.0.1.7"})
        QVERIFY2(!asked.contains(QString::fromLatin1(skipped)), skipped);
    QVERIFY(f.list.events.contains(QStringLiteral("upsert 10.0.0.9")));
}

void TestNearbyScans::rangeInvalidOrEmptyGivesFalse()
{
    Fixture f;
    // The short form gives only the last number of the end address, and 300 does not fit there.
    QVERIFY(!runTask(f.scans->scanCustomRange({}, 1, QStringLiteral("10.0.0.1-300"))));
    // Nothing left after the filters: .255 alone, and one address that is known.
    QVERIFY(!runTask(f.scans->scanCustomRange({}, 1, QStringLiteral("10.0.0.255-255"))));
    QVERIFY(!runTask(f.scans->scanCustomRange({QStringLiteral("10.0.0.4")}, 1, QStringLiteral("10.0.0.4-4"))));
    QVERIFY(f.list.requests.isEmpty());
}

// Sweeps the whole address space; `swept` is its result, `done` set once it returned.
QCoro::Task<void> sweepWholeSpace(NearbyScans *scans, bool *swept, bool *done)
{
    *swept = co_await scans->scanCustomRange({}, 1, QStringLiteral("0.0.0.0-255.255.255.255"));
    *done = true;
}

void TestNearbyScans::rangeOfWholeSpaceStaysLazy()
{
    Fixture f;
    f.list.gated = true;
    bool done = false;
    bool swept = false;
    sweepWholeSpace(f.scans.get(), &swept, &done);
    QVERIFY(waitUntil([&] { return f.list.requests.size() == NearbyScans::desktopParallelism; }));
    QCOMPARE(f.list.requests.first(), QStringLiteral("0.0.0.1:1 -"));
    QCOMPARE(f.list.maxInFlight, NearbyScans::desktopParallelism);
    // Leaving the list ends the sweep at the next answer, far from the end of the range.
    f.list.state = f.list.state.copyWith({.discoverable = false});
    // The gate stays open from here on, so only the changed flag can stop the sweep.
    f.list.release->send(true);
    QVERIFY(waitUntil([&] { return done; }));
    // True although the sweep was cut short: the result does not tell whether the end of the range
    // was reached.
    QVERIFY(swept);
    QVERIFY(f.list.requests.size() < 2 * NearbyScans::desktopParallelism);
}

// Cancelled, the sweep asks nothing more and ends once the requests in flight stop; the next sweep
// runs whole.
void TestNearbyScans::rangeSweepCancelled()
{
    Fixture f;
    f.scans->cancelRangeSweep(); // none running: nothing
    f.list.gated = true;
    bool done = false;
    bool swept = false;
    sweepWholeSpace(f.scans.get(), &swept, &done);
    QVERIFY(waitUntil([&] { return f.list.requests.size() == NearbyScans::desktopParallelism; }));
    f.list.answers.insert(QStringLiteral("0.0.0.1"), device(QStringLiteral("0.0.0.1"), QStringLiteral("late")));
    f.scans->cancelRangeSweep();
    QTest::qWait(20);
    // Cancelling does not end the sweep by itself: it still waits for the held requests.
    QVERIFY(!done);
    // The requests in flight answer; any asked after them would wait.
    std::exchange(f.list.release, std::make_shared<OneShot<bool>>())->send(true);
    QVERIFY(waitUntil([&] { return done; }));
    QVERIFY(swept);
    QCOMPARE(f.list.requests.size(), NearbyScans::desktopParallelism);
    // What they answered is dropped with them.
    QVERIFY(f.list.events.isEmpty());

    // Opens the way for the second sweep, and the cleared log counts it alone. An earlier cancel
    // must not carry over: all 200 addresses are asked.
    f.list.gated = false;
    f.list.requests.clear();
    QVERIFY(runTask(f.scans->scanCustomRange({}, 1, QStringLiteral("10.0.0.1-200"))));
    QCOMPARE(f.list.requests.size(), 200);
}

// A range of any size is swept to its last address, with nothing cut and nothing to warn of.
void TestNearbyScans::rangeSweptToItsEnd_data()
{
    QTest::addColumn<QString>("range");
    QTest::addColumn<int>("asked");
    QTest::addColumn<QString>("last");
    // The .0 and .255 of each /24 are left out.
    QTest::newRow("a /16") << QStringLiteral("10.7.0.0-10.7.255.255") << 65536 - 512 << QStringLiteral("10.7.255.254");
    QTest::newRow("one past a /16") << QStringLiteral("10.7.0.0-10.8.0.1") << 65536 - 512 + 1
                                    << QStringLiteral("10.8.0.1");
    // The leading blank is deliberate input: the range must parse all the same.
    QTest::newRow("a /15") << QStringLiteral(" 10.6.0.0-10.7.255.255") << 2 * (65536 - 512)
                           << QStringLiteral("10.7.255.254");
}

void TestNearbyScans::rangeSweptToItsEnd()
{
    QFETCH(QString, range);
    QFETCH(int, asked);
    QFETCH(QString, last);
    Fixture f;
    // Created before the sweep so that it catches whatever the sweep logs.
    test::LogCapture log;
    QVERIFY(runTask(f.scans->scanCustomRange({}, 1, range)));
    QCOMPARE(f.list.requests.size(), asked);
    // Requests start in ascending order, so the last one logged must be the highest address left
    // in the range.
    QCOMPARE(f.list.requests.last(), last + QStringLiteral(":1 -"));
    QCOMPARE(log.lines(QStringLiteral("NearbyDevices")), QStringList());
}

void TestNearbyScans::subnetAsksTheOthersOfItsNetwork()
{
    Fixture f;
    f.list.upsertDevice(device(QStringLiteral("192.168.4.20"), QStringLiteral("listed")));
    f.list.events.clear();
    f.list.answers.insert(QStringLiteral("192.168.4.77"),
                          device(QStringLiteral("192.168.4.77"), QStringLiteral("new")));
    runTask(f.scans->scanSubnet({QStringLiteral("192.168.4.9")}, QStringLiteral("192.168.4.10"), 5000));
    // 1..254 without the base, one known and one listed address.
    QCOMPARE(f.list.requests.size(), 251);
    QCOMPARE(f.list.requests.first(), QStringLiteral("192.168.4.1:5000 -"));
    QCOMPARE(f.list.requests.last(), QStringLiteral("192.168.4.254:5000 -"));
    for (const auto &r : f.list.requests)
        QVERIFY(!r.startsWith(QStringLiteral("192.168.4.10:")) && !r.startsWith(QStringLiteral("192.168.4.9:"))
                && !r.startsWith(QStringLiteral("192.168.4.20:")));
    // The base is marked as running before the first device is upserted and taken out again at the
    // end, leaving the empty set.
    QCOMPARE(f.list.events, (QStringList{QStringLiteral("running 192.168.4.10"), QStringLiteral("upsert 192.168.4.77"),
                                         QStringLiteral("running ")}));
}

void TestNearbyScans::subnetEverythingKnownAsksBase()
{
    Fixture f;
    QStringList known;
    for (int i = 1; i <= 254; ++i)
        known << QStringLiteral("10.1.2.%1").arg(i);
    // All 254 addresses are known, the base .3 among them. With nobody else left to ask, the sweep
    // falls back to the base alone, which it otherwise leaves out.
    runTask(f.scans->scanSubnet(known, QStringLiteral("10.1.2.3"), 7));
    QCOMPARE(f.list.requests, QStringList{QStringLiteral("10.1.2.3:7 -")});
}

void TestNearbyScans::subnetParallelismAndRunningBase()
{
    Fixture f;
    f.list.gated = true;
    bool done = false;
    [](NearbyScans *s, bool *finished) -> QCoro::Task<void> {
        // The last argument limits the requests in flight to 20, in place of the default.
        co_await s->scanSubnet({}, QStringLiteral("10.9.9.1"), 1, 20);
        *finished = true;
    }(f.scans.get(), &done);
    QVERIFY(waitUntil([&] { return f.list.requests.size() == 20; }));
    QVERIFY(f.list.state.runningIps.contains(QStringLiteral("10.9.9.1")));
    // A second sweep of a base still running does nothing.
    runTask(f.scans->scanSubnet({}, QStringLiteral("10.9.9.1"), 1));
    // The second call returned while the gate was still closed, so it can't have been waiting on
    // requests of its own.
    QCOMPARE(f.list.requests.size(), 20);
    f.list.release->send(true);
    QVERIFY(waitUntil([&] { return done; }));
    QCOMPARE(f.list.maxInFlight, 20);
    // 254 host addresses less the base. The 233 after the first 20 pass through the gate, which
    // stays open.
    QCOMPARE(f.list.requests.size(), 253);
    QVERIFY(f.list.state.runningIps.isEmpty());
}

void TestNearbyScans::subnetSkipsAddressListedMeanwhile()
{
    Fixture f;
    f.list.gated = true;
    bool done = false;
    [](NearbyScans *s, bool *finished) -> QCoro::Task<void> {
        co_await s->scanSubnet({}, QStringLiteral("10.9.9.1"), 1, 1);
        *finished = true;
    }(f.scans.get(), &done);
    // No wait is needed: the coroutine runs inside the call above until it is held at its first
    // request.
    QCOMPARE(f.list.requests.size(), 1);
    // Listed by another path while the sweep runs: not asked when its turn comes.
    f.list.upsertDevice(device(QStringLiteral("10.9.9.3"), QStringLiteral("other")));
    f.list.release->send(true);
    QVERIFY(waitUntil([&] { return done; }));
    // 253 addresses without the base, less the one listed meanwhile. The list has to be looked at
    // when an address comes up, not just when the sweep starts.
    QCOMPARE(f.list.requests.size(), 252);
    QVERIFY(!f.list.requests.contains(QStringLiteral("10.9.9.3:1 -")));
}

void TestNearbyScans::favoritesFirstPerIp()
{
    Fixture f;
    f.list.upsertDevice(device(QStringLiteral("10.0.0.9"), QStringLiteral("listed")));
    auto fav = [](const char *ip, const char *fp, qint64 port) {
        return FavoriteDevice{.fingerprint = QString::fromLatin1(fp), .ip = QString::fromLatin1(ip), .port = port};
    };
    f.list.answers.insert(QStringLiteral("10.0.0.2"), device(QStringLiteral("10.0.0.2"), QStringLiteral("a")));
    runTask(f.scans->probeFavorites({fav("10.0.0.2", "a", 1), fav("10.0.0.2", "a", 2), fav("10.0.0.2", "b", 3),
                                     fav("10.0.0.9", "listed", 4), fav("10.0.0.3", "c", 5)}));
    QCOMPARE(f.list.requests, (QStringList{QStringLiteral("10.0.0.2:1 a"), QStringLiteral("10.0.0.2:2 a"),
                                           QStringLiteral("10.0.0.3:5 c")}));
    QCOMPARE(f.list.events.count(QStringLiteral("upsert 10.0.0.2")), 2);
}

void TestNearbyScans::restartMulticast_data()
{
    QTest::addColumn<bool>("multicast");
    QTest::addColumn<bool>("discoverable");
    QTest::addColumn<bool>("server");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("events");
    const QString drop = QStringLiteral("drop interfaces");
    // The purge belongs to the quick check, which runs only with the server up. Without a server
    // the listener still restarts and the result is still true, but nothing is checked or
    // announced.
    QTest::newRow("on, server running") << true << true << true << true
                                        << QStringList{drop, QStringLiteral("listener restart"),
                                                       QStringLiteral("purge"), QStringLiteral("announce force=1")};
    QTest::newRow("on, no server") << true << true << false << true
                                   << QStringList{drop, QStringLiteral("listener restart")};
    // With multicast off or the device not discoverable, the listener is stopped and the result is
    // false. The interfaces are dropped first in every row.
    QTest::newRow("off") << false << true << true << false << QStringList{drop, QStringLiteral("listener stop")};
    QTest::newRow("not discoverable") << true << false << true << false
                                      << QStringList{drop, QStringLiteral("listener stop")};
}

void TestNearbyScans::restartMulticast()
{
    QFETCH(bool, multicast);
    QFETCH(bool, discoverable);
    QFETCH(bool, server);
    QFETCH(bool, result);
    QFETCH(QStringList, events);
    Fixture f;
    f.list.upsertDevice(device(QStringLiteral("10.0.0.2"), QStringLiteral("a")));
    // The device answers, so the quick check keeps it and adds no remove event to the expected
    // list.
    f.list.answers.insert(QStringLiteral("10.0.0.2"), device(QStringLiteral("10.0.0.2"), QStringLiteral("a")));
    f.list.events.clear();
    f.settings.multicastScan = multicast;
    f.serverRunning = server;
    f.list.state = f.list.state.copyWith({.discoverable = discoverable});
    QCOMPARE(runTask(f.scans->restartMulticast()), result);
    QStringList seen = f.list.events;
    // The upsert from the quick check is taken out, so the comparison does not depend on where it
    // falls among the multicast steps.
    seen.removeAll(QStringLiteral("upsert 10.0.0.2"));
    QCOMPARE(seen, events);
    if (result && server)
        QCOMPARE(f.list.checks, QStringList{QStringLiteral("10.0.0.2")});
}

QTEST_GUILESS_MAIN(TestNearbyScans)
} // namespace tst_nearby_scans

#include "tst_nearby_scans.moc"
