/*
 * Drives NearbyDevicesNotifier through its public calls against fake peers, fake UDP sockets and a
 * fake clock, and compares requests, log lines and list contents exactly. A Rig builds the
 * notifier on callbacks that read the Rig's own fields, so a test changes the surroundings by
 * changing a field. FakePeers notes a request before it answers, and can hold answers back to show
 * how many run at once. Time stands still until a test advances it: Rig::seconds() runs the
 * timers, while clock.advance() moves the time without running them. Where a result arrives
 * through the event loop, waitUntil() or runTask() has to come before the check.
 */
#include "core/network_log.h"
#include "net/discovery/nearby_devices.h"
#include "net/discovery/this_device.h"
#include "support/fake_network.h"
#include "support/fake_time.h"
#include "support/run_task.h"

#include <QRegularExpression>
#include <QTest>
#include <memory>

using namespace vv;
using namespace vv::test;
using namespace std::chrono_literals;

namespace tst_nearby_devices {

namespace {

// A peer side that answers from a table, pinned like the real client: an expected fingerprint
// that differs from the peer's gives no answer. While held, requests wait for release().
class FakePeers final : public PeerInfoRequests {
public:
    explicit FakePeers(Clock &c) : clock(c) {}
    Clock &clock;
    QHash<QString, Device> online; // ip -> the device that answers there
    QStringList calls;             // "info 10.0.0.1 fp1" / "hello 10.0.0.1 -"
    // record() appends here and to calls together, so equal indexes mean the same request until a
    // test clears one of the two alone.
    QList<qint64> callTimes;       // monotonic ms
    // Read when an answer begins. Clearing it by hand lets later requests through but leaves the
    // waiting ones asleep; release() does both.
    bool holding = false;
    int inFlight = 0;
    // High-water mark that is not reset, so it still shows the greatest overlap after the requests
    // have finished.
    int maxInFlight = 0;
    // Set: an address with no device answers nothing only after this long, as a real connect
    // attempt times out.
    Timers *timers = nullptr;
    // Used only while timers is set, and measured in fake time: such a request ends when the test
    // advances far enough.
    Millis silentAfter{0};

    // A QCoro task runs at once up to its first suspension, so the request is in calls as soon as
    // the caller has made it, even while answers are held. The port is ignored: a device answers
    // at its address on whatever port is asked, and the port that ends up in the list is the one
    // in its Device.
    QCoro::Task<std::optional<Device>> fetchInfo(bool, QString ip, qint64, std::optional<QString> fp) override
    {
        record(QStringLiteral("info"), ip, fp);
        co_return co_await answer(ip, fp);
    }
    // Answers from the same table as fetchInfo(); only the recorded word differs, which is how
    // tests tell the two kinds of request apart. Note that the fingerprint comes before the
    // address here.
    QCoro::Task<std::optional<Device>> sendHello(std::optional<QString> fp, QString ip, qint64) override
    {
        record(QStringLiteral("hello"), ip, fp);
        co_return co_await answer(ip, fp);
    }
    void release()
    {
        // Cleared before the waiters wake, so a request that a resumed coroutine starts at once is
        // not held in its turn.
        holding = false;
        // A fresh gate goes in before the old one is opened, so a later hold has a gate that has
        // not been sent to yet. The exchanged pointer keeps the old gate alive during send().
        std::exchange(gate_, std::make_shared<OneShot<bool>>())->send(true);
    }

private:
    void record(const QString &kind, const QString &ip, const std::optional<QString> &fp)
    {
        calls << kind + QLatin1Char(' ') + ip + QLatin1Char(' ') + fp.value_or(QStringLiteral("-"));
        callTimes << clock.monotonicMs();
    }
    // The address and fingerprint are taken by value because they are needed after the
    // suspensions, when the caller's arguments may be gone.
    QCoro::Task<std::optional<Device>> answer(QString ip, std::optional<QString> fp)
    {
        ++inFlight;
        maxInFlight = std::max(maxInFlight, inFlight);
        if (holding) {
            // The local copy keeps this gate alive: release() replaces the member while this
            // coroutine is still waiting on the old one.
            auto gate = gate_;
            co_await *gate;
        }
        if (timers && !online.contains(ip))
            co_await timers->sleep(silentAfter);
        --inFlight;
        // Looked up only after the waits, so a device added or removed while the request was held
        // counts as it is at the moment of the answer, and no iterator is kept across a
        // suspension.
        const auto it = online.constFind(ip);
        // Without an expected fingerprint whoever is at the address answers. With one, letter case
        // does not matter: "FP1" accepts a device with fp1.
        if (it == online.cend() || (fp && it->fingerprint.compare(*fp, Qt::CaseInsensitive) != 0))
            co_return std::nullopt;
        co_return *it;
    }
    std::shared_ptr<OneShot<bool>> gate_ = std::make_shared<OneShot<bool>>();
};

Device dev(int n, qint64 port = 41285)
{
    return Device{.ip = QStringLiteral("10.0.0.%1").arg(n),
                  .port = port,
                  .fingerprint = QStringLiteral("fp%1").arg(n),
                  .alias = QStringLiteral("Dev %1").arg(n),
                  .deviceType = DeviceType::windows};
}

// One of many devices that fill the list, on 10.1.0.0/16.
Device many(int n)
{
    return Device{.ip = QStringLiteral("10.1.%1.%2").arg(n / 256).arg(n % 256),
                  .port = 41285,
                  .fingerprint = QStringLiteral("many%1").arg(n),
                  .alias = QStringLiteral("Many %1").arg(n),
                  .deviceType = DeviceType::windows};
}

// Everything one test needs, made anew in each test so that no list, log or time carries over. The
// callbacks given to the notifier capture this, so a Rig has to stay where it was constructed.
struct Rig : FakeUdpRig {
    FakePeers peers{clock};
    ServerState server{.alias = QStringLiteral("Me"), .port = 41285};
    // Read each time the notifier asks for the server; false makes it see a null server, so a test
    // can stop and restart the server at any moment.
    bool serverUp = true;
    QList<Device> favoriteUpdates;
    QSet<QString> favorites; // fingerprints
    // Counts emissions of changed(), to show that an update without any difference publishes
    // nothing.
    int publishes = 0;
    // Declared last and so destroyed first, while the peers, server and favourites its callbacks
    // refer to still exist.
    std::unique_ptr<NearbyDevicesNotifier> list;

    explicit Rig(bool desktop = true)
    {
        platform.interfaces = {{QStringLiteral("eth0"), 2, {QStringLiteral("10.0.0.200")}, {24}}};
        NearbyEnvironment env{
            .multicastSettings = [] { return MulticastSettings{}; },
            .server = [this]() -> const ServerState * { return serverUp ? &server : nullptr; },
            .ownFingerprint = [] { return QStringLiteral("ownfp"); },
            .updateFavorite = [this](Device d) -> QCoro::Task<void> {
                // The coroutine ends without suspending, so the update is noted by the time the
                // call returns.
                favoriteUpdates << d;
                co_return;
            },
            .isFavorite = [this](const QString &fp) { return favorites.contains(fp); },
            .isDesktop = desktop,
        };
        list = std::make_unique<NearbyDevicesNotifier>(
            env, NearbyServices{peers, factory, platform, networkLog, clock, timers});
        // Connected after construction, so only what happens from here on is counted.
        QObject::connect(list.get(), &Notifier::changed, list.get(), [this] { ++publishes; });
    }

    QStringList ips() const { return list->state().devices.keys(); }
    QStringList logLines() const
    {
        QStringList out;
        for (const auto &e : networkLog.state())
            out << e.log;
        return out;
    }
    // Makes the device answer without listing it; listOnline() also lists it, without any request
    // going out.
    void goOnline(const Device &d) { peers.online.insert(d.ip, d); }
    void listOnline(const Device &d)
    {
        goOnline(d);
        list->upsertDevice(d);
    }
    // Runs the timers that fall due on the way and moves the clock with them, which is why
    // recorded call times line up with the seconds a test has advanced.
    void seconds(int s) { timers.advance(Millis(qint64(s) * 1000)); }
};

} // namespace

// Qt Test runs each private slot as a test, and a slot named with _data at its end supplies the
// rows for the slot of the same name without it. A renamed test needs its data slot renamed too.
class TestNearbyDevices : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void upsertKeepsInsertionOrder();
    void listIsBounded();
    void refusalsLoggedPerBurst_data();
    void refusalsLoggedPerBurst();
    void fullListMakesRoomForFavourites_data();
    void fullListMakesRoomForFavourites();
    void upsertFromNewAddress();
    void removal_data();
    void removal();
    void deviceByFingerprint();
    void clearForgetsLiveness();
    void heartbeatMissRules_data();
    void heartbeatMissRules();
    void heartbeatLimit_data();
    void heartbeatLimit();
    void heartbeatOnlyWhenServerRuns();
    void heartbeatRunsDuringLongSweep();
    void expectOfflineSleep();
    void expectOfflineActions_data();
    void expectOfflineActions();
    void probesJoinedAndRateLimited();
    void probeFingerprintMismatch();
    void probeTimesBounded();
    void incomingContact_data();
    void incomingContact();
    void recheck();
    void endpointLostClearsOnlyDnsSd();
    void helloAllKnownDevices();
    void thisDevice();
    void multicastFacade();
    void announcementAndExitThroughListener();
    void announcementProbesPerSender_data();
    void announcementProbesPerSender();
    void announcementProbesInTotal();
    void providers();
};

void TestNearbyDevices::upsertKeepsInsertionOrder()
{
    Rig r;
    QVERIFY(r.list->state().discoverable);
    r.list->upsertDevice(dev(3));
    r.list->upsertDevice(dev(1));
    r.list->upsertDevice(dev(2));
    r.list->upsertDevice(dev(1).copyWith({.alias = QStringLiteral("Renamed")}));
    QCOMPARE(r.ips(),
             (QStringList{QStringLiteral("10.0.0.3"), QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2")}));
    QCOMPARE(r.list->state().devices.value(QStringLiteral("10.0.0.1")).alias, QStringLiteral("Renamed"));
    QCOMPARE(r.logLines(), (QStringList{QStringLiteral("[TCP] Discovered Dev 3, 10.0.0.3"),
                                        QStringLiteral("[TCP] Discovered Dev 1, 10.0.0.1"),
                                        QStringLiteral("[TCP] Discovered Dev 2, 10.0.0.2"),
                                        QStringLiteral("[TCP] Updated Renamed, 10.0.0.1")}));
    // Three discoveries and one rename; each was passed on, although none of these devices is a
    // favourite here.
    QCOMPARE(r.favoriteUpdates.size(), 4);

    // The same device again: no new state, no line, no favourite update.
    const int publishes = r.publishes;
    r.list->upsertDevice(dev(2));
    QCOMPARE(r.publishes, publishes);
    QCOMPARE(r.logLines().size(), 4);
    QCOMPARE(r.favoriteUpdates.size(), 4);

    // Another device answering at a listed address takes its place.
    Device other = dev(9).copyWith({.ip = QStringLiteral("10.0.0.3")});
    // The address decides the place in the list: fp9 takes over the first position from fp3
    // instead of being added at the end.
    r.list->upsertDevice(other);
    QCOMPARE(r.ips().first(), QStringLiteral("10.0.0.3"));
    QCOMPARE(r.list->state().devices.value(QStringLiteral("10.0.0.3")).fingerprint, QStringLiteral("fp9"));
}

// However many devices answer (a swept /16, a flood of announcers with certificates of their own),
// the list stops growing at its bound; what it lists still updates and moves.
void TestNearbyDevices::listIsBounded()
{
    Rig r;
    // Ten more than fit, so the last ten are refused.
    for (int n = 0; n < NearbyDevicesNotifier::maxDevices + 10; ++n)
        r.list->upsertDevice(many(n));
    QCOMPARE(r.list->state().devices.size(), NearbyDevicesNotifier::maxDevices);
    // Numbering starts at 0, so this is the first device that no longer fitted.
    QVERIFY(!r.list->state().devices.contains(many(NearbyDevicesNotifier::maxDevices).ip));

    r.list->upsertDevice(many(7).copyWith({.alias = QStringLiteral("Renamed")}));
    QCOMPARE(r.list->state().devices.value(many(7).ip).alias, QStringLiteral("Renamed"));
    // The address is new but the fingerprint is listed, so this is a move: the old entry goes as
    // the new one comes, and the full list neither grows nor refuses it.
    const Device moved = many(8).copyWith({.ip = QStringLiteral("10.2.0.1")});
    r.list->upsertDevice(moved);
    QCOMPARE(r.list->state().devices.value(moved.ip).fingerprint, moved.fingerprint);
    QCOMPARE(r.list->state().devices.size(), NearbyDevicesNotifier::maxDevices);
}

// A flood of devices refused by the full list writes a line as it begins and one with its count
// as it ends (at least every minute while it lasts), so what the user would read stays in the log.
void TestNearbyDevices::refusalsLoggedPerBurst_data()
{
    // 600 refusals follow at this distance. At 10 ms they take 6 s, one burst; at 150 ms they take
    // 90 s, so the minute limit splits them in two. No gap reaches the quiet second that would end
    // a burst early.
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<int>("bursts");
    QTest::newRow("all at once") << 0 << 1;
    QTest::newRow("a short flood") << 10 << 1;
    QTest::newRow("a flood over a minute and a half") << 150 << 2;
}

void TestNearbyDevices::refusalsLoggedPerBurst()
{
    QFETCH(int, gapMs);
    QFETCH(int, bursts);
    Rig r;
    // These devices do not answer in FakePeers, so checks during the 90 s row would remove them
    // and make room for the newcomers.
    r.serverUp = false; // no heartbeat meanwhile
    for (int n = 0; n < NearbyDevicesNotifier::maxDevices; ++n)
        r.list->upsertDevice(many(n));
    // Stands for a line the user wants to read. It is the last one before the flood and must
    // survive it.
    r.networkLog.addLog(QStringLiteral("[POWER] Shut down by Desk"));
    const QStringList before = r.logLines();
    const int refused = 600;
    for (int n = 0; n < refused; ++n) {
        r.list->upsertDevice(many(NearbyDevicesNotifier::maxDevices + n));
        r.timers.advance(Millis(gapMs));
    }
    // Longer than the quiet second that ends a burst, so the count line still outstanding is
    // written.
    r.seconds(2);
    const QStringList lines = r.logLines();
    // Found by the text of the marker line instead of by an index, since old lines drop off the
    // front of the log and positions shift.
    const QStringList added = lines.mid(lines.indexOf(before.last()) + 1);
    QCOMPARE(added.size(), 2 * bursts);
    // The log is already full at this point, so each added line pushes out exactly one from the
    // front: what is left of the old log is before without its first added.size() lines.
    QCOMPARE(lines.mid(0, lines.size() - added.size()), before.mid(added.size()));
    QCOMPARE(added.first(), QStringLiteral("[TCP] Refused Many 512, 10.1.2.0: the nearby list is full"));
    // The number is how many were refused after the one the opening line names, so that one is not
    // in it.
    static const QRegularExpression countLine(
        QStringLiteral("^\\[TCP\\] \u2026 (\\d+) more devices refused: the nearby list is full$"));
    int counted = 0;
    // Lines come in pairs, an opening line and its count.
    for (int i = 0; i < added.size(); i += 2) {
        QVERIFY2(added[i].startsWith(QStringLiteral("[TCP] Refused Many ")), qPrintable(added[i]));
        const auto match = countLine.match(added[i + 1]);
        QVERIFY2(match.hasMatch(), qPrintable(added[i + 1]));
        // One for the device named in the opening line plus the counted rest: a single burst gives
        // 1 + 599 = 600. Over two bursts the sum must be 600 as well, so no refusal is lost or
        // counted twice where they meet.
        counted += 1 + match.captured(1).toInt();
    }
    QCOMPARE(counted, refused);

    // After a quiet second the next refusal is a burst of its own, a line alone.
    r.list->upsertDevice(many(2000));
    // Time enough for a count line to appear if there were one; a burst of a single refusal has
    // nothing more to count.
    r.seconds(2);
    QCOMPARE(r.logLines().last(), QStringLiteral("[TCP] Refused Many 2000, 10.1.7.208: the nearby list is full"));
    // The line before it is still the last count of the flood, so the lone refusal added exactly
    // one line.
    QCOMPARE(r.logLines().mid(r.logLines().size() - 2, 1), added.mid(added.size() - 1));
}

// Anyone can fill the list with devices of their own. A favourite that then comes back is
// listed in place of the device heard from longest ago that is no favourite; any other newcomer
// is refused, and whoever asked learns so.
void TestNearbyDevices::fullListMakesRoomForFavourites_data()
{
    // The three ways a newcomer gets in: recheckDevice(), probeEndpoint() and
    // handleIncomingContact(). The rule for a full list must hold for each of them.
    QTest::addColumn<QString>("via");
    QTest::addColumn<bool>("favourite");
    for (const char *via : {"recheck", "hello", "info"}) {
        QTest::addRow("favourite by %s", via) << QString::fromLatin1(via) << true;
        QTest::addRow("stranger by %s", via) << QString::fromLatin1(via) << false;
    }
}

void TestNearbyDevices::fullListMakesRoomForFavourites()
{
    QFETCH(QString, via);
    QFETCH(bool, favourite);
    Rig r;
    // The first listed is a favourite too, and the second was heard from again since.
    r.favorites.insert(many(0).fingerprint);
    // One second between devices gives each its own time of last contact, so which one was heard
    // from longest ago is unambiguous.
    for (int n = 0; n < NearbyDevicesNotifier::maxDevices; ++n) {
        r.list->upsertDevice(many(n));
        r.clock.advance(Millis(1000)); // the clock alone: no heartbeat runs meanwhile
    }
    // Nothing about the device differs, but it counts as heard from now. With many(0) a favourite
    // and many(1) fresh, many(2) is the one to give way.
    r.list->upsertDevice(many(1));
    const Device comer = dev(1).copyWith({.ip = QStringLiteral("10.9.0.1")});
    if (favourite)
        r.favorites.insert(comer.fingerprint);
    // The newcomer does answer, so a refusal below can come only from the full list.
    r.goOnline(comer);

    bool listed = false;
    if (via == QLatin1String("recheck")) {
        listed = runTask(r.list->recheckDevice(comer));
    } else if (via == QLatin1String("hello")) {
        // The probe gives back nothing for a refused device even though the peer answered; a
        // caller must not take the answer for a listing.
        listed = runTask(r.list->probeEndpoint(comer.ip, comer.port, comer.fingerprint)).has_value();
    } else {
        // This call returns no result, so the list itself is asked.
        runTask(r.list->handleIncomingContact(comer.ip, comer.port, comer.fingerprint));
        listed = r.list->state().devices.contains(comer.ip);
    }
    QCOMPARE(listed, favourite);
    const auto &devices = r.list->state().devices;
    QCOMPARE(devices.size(), NearbyDevicesNotifier::maxDevices);
    QCOMPARE(devices.contains(comer.ip), favourite);
    QVERIFY(devices.contains(many(0).ip));
    QVERIFY(devices.contains(many(1).ip));
    // Exactly one device gives way, and only to a favourite.
    QCOMPARE(devices.contains(many(2).ip), !favourite);
    // The discovery is logged after the removal that made room for it, so it is the last line.
    QCOMPARE(r.logLines().last(), favourite ? QStringLiteral("[TCP] Discovered Dev 1, 10.9.0.1")
                                            : QStringLiteral("[TCP] Refused Dev 1, 10.9.0.1: the nearby list is full"));
    if (favourite)
        QVERIFY(
            r.logLines().contains(QStringLiteral("[TCP] Removed Many 2, 10.1.0.2 to make room for Dev 1, 10.9.0.1")));
}

void TestNearbyDevices::upsertFromNewAddress()
{
    Rig r;
    r.list->upsertDevice(dev(1));
    r.list->upsertDevice(dev(2));
    const Device moved = dev(1).copyWith({.ip = QStringLiteral("10.0.0.50")});
    r.list->upsertDevice(moved);
    // A device that moves goes to the end, unlike one updated at its own address, and its old
    // address disappears from the list.
    QCOMPARE(r.ips(), (QStringList{QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.50")}));
    QCOMPARE(r.logLines().last(), QStringLiteral("[TCP] Updated Dev 1, 10.0.0.1 => 10.0.0.50"));
    // The favourite is told the new address, not the one it was listed under.
    QCOMPARE(r.favoriteUpdates.last(), moved);
}

void TestNearbyDevices::removal_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("fingerprint"); // "-": none given
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QString>("line");
    QTest::newRow("by address") << "10.0.0.1"
                                << "-" << true << "";
    QTest::newRow("matching fingerprint, other case") << "10.0.0.1"
                                                      << "FP1" << true << "";
    // An exit that names a listed address but another device's fingerprint must not remove the
    // device there. This is the one row that leaves a log line.
    QTest::newRow("mismatched fingerprint")
        << "10.0.0.1"
        << "fp2" << false << "[UDP] Ignored exit announcement from 10.0.0.1 with mismatched fingerprint";
    QTest::newRow("unknown address") << "10.0.0.7"
                                     << "fp1" << false << "";
}

void TestNearbyDevices::removal()
{
    QFETCH(QString, ip);
    QFETCH(QString, fingerprint);
    QFETCH(bool, removed);
    QFETCH(QString, line);
    Rig r;
    r.list->upsertDevice(dev(1));
    // Gives the device a presence record before the removal, so that its absence afterwards shows
    // that the removal dropped it.
    r.list->markSeenByUdp(QStringLiteral("fp1"));
    const int lines = r.logLines().size();
    // The column holds plain strings, so "-" stands for an absent fingerprint; an empty one would
    // be a different input.
    const auto fp = fingerprint == QLatin1String("-") ? std::nullopt : std::optional<QString>(fingerprint);
    QCOMPARE(r.list->removeDevice(ip, fp), removed);
    QCOMPARE(r.list->state().devices.isEmpty(), removed);
    // The presence record goes and stays together with the list entry.
    QCOMPARE(r.list->liveness(QStringLiteral("fp1")).has_value(), !removed);
    const QStringList added = r.logLines().mid(lines);
    QCOMPARE(added, line.isEmpty() ? QStringList() : QStringList{line});
}

void TestNearbyDevices::deviceByFingerprint()
{
    Rig r;
    r.list->upsertDevice(dev(1));
    r.list->upsertDevice(dev(2));
    // Letter case is ignored in this lookup as well.
    QCOMPARE(r.list->deviceByFingerprint(QStringLiteral("FP2")), std::optional<Device>(dev(2)));
    // An empty or absent fingerprint matches no device, so callers need not check for it first.
    QCOMPARE(r.list->deviceByFingerprint(QString()), std::nullopt);
    QCOMPARE(r.list->deviceByFingerprint(std::nullopt), std::nullopt);
    QCOMPARE(r.list->deviceByFingerprint(QStringLiteral("fp3")), std::nullopt);
}

void TestNearbyDevices::clearForgetsLiveness()
{
    Rig r;
    r.list->upsertDevice(dev(1));
    // Schedules a fast re-check about 2 s ahead, the timer that clearing has to cancel.
    r.list->expectOffline(dev(1), PowerAction::sleep);
    r.list->clearDevices();
    QVERIFY(r.list->state().devices.isEmpty());
    QVERIFY(!r.list->liveness(QStringLiteral("fp1")));
    r.seconds(3); // the fast re-check was cancelled with the rest
    QVERIFY(r.peers.calls.isEmpty());
}

// A device answered at 0 s and is silent from then on.
void TestNearbyDevices::heartbeatMissRules_data()
{
    QTest::addColumn<QList<int>>("udpAt");    // seconds at which a UDP announcement is heard
    QTest::addColumn<int>("blockedUntil");    // heartbeats find the server stopped until then
    QTest::addColumn<QList<int>>("checksAt"); // seconds of the info requests
    QTest::addColumn<int>("removedAt");
    QTest::addColumn<QString>("line");
    // The heartbeat ticks every 15 s. At 15 s the answer from 0 s is still fresh enough, at 30 s
    // the device is due, and without any announcement a single miss is enough to remove it.
    QTest::newRow("no presence: first miss")
        << QList<int>{} << 0 << QList<int>{30} << 30 << "[TCP] Removed Dev 1, 10.0.0.1 after 1 failed heartbeat checks";
    // At 180 s the last announcement is 100 s old: the device survives its first miss.
    QTest::newRow("udp 100 s ago: second miss") << QList<int>{0, 80} << 0 << QList<int>{180, 360} << 360
                                                << "[TCP] Removed Dev 1, 10.0.0.1 after 2 failed heartbeat checks";
    // Ticks before 605 s find no server and do nothing. The first one after that is at 615 s = 41
    // * 15, where the device has been unheard for so long that it goes without a request and
    // without a log line.
    QTest::newRow("unheard 601 s: purged silently") << QList<int>{} << 605 << QList<int>{} << 615 << "";
}

// Advances one second at a time to find the exact second of the removal. Announcements slow the
// checks down: with one heard at 80 s the device is asked at 180 s and 360 s instead of at 30 s,
// and by the second miss its last announcement is 280 s old.
void TestNearbyDevices::heartbeatMissRules()
{
    QFETCH(QList<int>, udpAt);
    QFETCH(int, blockedUntil);
    QFETCH(QList<int>, checksAt);
    QFETCH(int, removedAt);
    QFETCH(QString, line);
    Rig r;
    const qint64 t0 = r.clock.monotonicMs();
    r.list->upsertDevice(dev(1)); // answered, then went silent
    r.serverUp = blockedUntil == 0;
    const int lines = r.logLines().size();
    int gone = -1;
    // Goes well past the latest expected removal at 615 s, so one that never happens leaves gone
    // at -1 and fails the comparison.
    for (int s = 1; s <= 700 && gone < 0; ++s) {
        // Before the advance the clock stands at s - 1, so an announcement listed for 80 s is
        // given in round 81, at exactly 80 s.
        if (udpAt.contains(s - 1))
            r.list->markSeenByUdp(QStringLiteral("fp1"));
        if (s - 1 == blockedUntil && blockedUntil > 0)
            r.serverUp = true;
        r.seconds(1);
        // Taken after the advance, so s is the time that has really passed.
        if (r.list->state().devices.isEmpty())
            gone = s;
    }
    QCOMPARE(gone, removedAt);
    QList<int> checks;
    for (qint64 t : r.peers.callTimes)
        checks << int((t - t0) / 1000);
    QCOMPARE(checks, checksAt);
    const QStringList added = r.logLines().mid(lines);
    QCOMPARE(added, line.isEmpty() ? QStringList() : QStringList{line});
    // The record goes in the silent purge too, not only after failed checks.
    QVERIFY(!r.list->liveness(QStringLiteral("fp1")));
}

void TestNearbyDevices::heartbeatLimit_data()
{
    QTest::addColumn<bool>("desktop");
    // How many of ten due devices are asked in the first round and in the next. A desktop takes 8
    // and then the 2 left; a phone takes 4 and 4, leaving 2 for a later tick.
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::newRow("desktop") << true << 8 << 2;
    QTest::newRow("phone") << false << 4 << 4;
}

void TestNearbyDevices::heartbeatLimit()
{
    QFETCH(bool, desktop);
    QFETCH(int, first);
    QFETCH(int, second);
    Rig r(desktop);
    for (int i = 1; i <= 10; ++i)
        r.listOnline(dev(i));
    // Held answers keep the whole first round in flight, so the limit can be read off directly.
    r.peers.holding = true;
    r.seconds(30); // all ten are due now
    QCOMPARE(r.peers.calls.size(), first);
    QCOMPARE(r.peers.inFlight, first);
    QVERIFY(r.list->heartbeatRunning());
    QCOMPARE(r.peers.calls.first(), QStringLiteral("info 10.0.0.1 fp1")); // list order
    r.peers.release();
    QVERIFY(waitUntil([&] { return !r.list->heartbeatRunning(); }));
    QCOMPARE(r.list->state().devices.size(), 10);

    // Devices that answered at 30 s are not due again at 45 s, so the round goes to those that had
    // to wait.
    r.seconds(15); // the next tick takes the rest, in list order
    QCOMPARE(r.peers.calls.size(), first + second);
    // Index first is the first request of the second round: on a desktop calls[8], which is for
    // 10.0.0.9.
    QCOMPARE(r.peers.calls[first], QStringLiteral("info 10.0.0.%1 fp%1").arg(first + 1));
    QCOMPARE(r.peers.maxInFlight, first);
}

// A stopped server means no checks and also no removals: the device does not answer, yet after 60
// s it is still listed.
void TestNearbyDevices::heartbeatOnlyWhenServerRuns()
{
    Rig r;
    r.list->upsertDevice(dev(1));
    r.serverUp = false;
    r.seconds(60);
    QVERIFY(r.peers.calls.isEmpty());
    QCOMPARE(r.list->state().devices.size(), 1);
}

// A sweep of a large range keeps a smart scan running for many minutes; a device that left
// meanwhile is still found out by the heartbeat on its usual pacing.
void TestNearbyDevices::heartbeatRunsDuringLongSweep()
{
    Rig r;
    // Makes silent addresses take their time in fake seconds. Otherwise they would answer nothing
    // at once and the sweep would be over before the heartbeat's turn.
    r.peers.timers = &r.timers;
    r.peers.silentAfter = 2s;
    r.listOnline(dev(1));
    NearbyScans scans(ScanEnvironment{[] { return SettingsState{}; }, [] { return true; }, true}, *r.list, r.clock);
    r.list->setScanningNow(true); // as the smart scan around its sweep
    bool swept = false;
    // 4,096 silent addresses, 85 at a time, 2 s each: about 96 s.
    [](NearbyScans *s, bool *done) -> QCoro::Task<void> {
        // The scan and the flag come in as parameters because a coroutine keeps copies of those,
        // whereas captures would vanish with the temporary lambda. Nobody awaits the task; it goes
        // on as the timers advance.
        co_await s->scanCustomRange({}, 41285, QStringLiteral("10.9.0.0-10.9.15.255"));
        *done = true;
    }(&scans, &swept);
    r.peers.online.remove(dev(1).ip); // it leaves
    // The device is asked at the 30 s tick and its silence takes another 2 s, so it is gone by 32
    // s, while the sweep is not yet half done.
    r.seconds(40);
    QVERIFY(!swept);
    QVERIFY(r.list->state().devices.isEmpty());
    QVERIFY(r.logLines().contains(QStringLiteral("[TCP] Removed Dev 1, 10.0.0.1 after 1 failed heartbeat checks")));
    // Brings the total to 100 s. 4,096 addresses make 48 full rounds of 85 and one of 16, that is
    // 98 s at 2 s each.
    r.seconds(60);
    QVERIFY(swept);
}

void TestNearbyDevices::expectOfflineSleep()
{
    Rig r;
    const qint64 t0 = r.clock.monotonicMs();
    r.listOnline(dev(1));
    r.list->expectOffline(dev(1), PowerAction::sleep);
    QCOMPARE(r.logLines().last(), QStringLiteral("[POWER] Expecting Dev 1, 10.0.0.1 to go offline after sleep"));

    // Still answering: checked again about every 2 s.
    r.seconds(9);
    QList<qint64> checks;
    for (qint64 t : r.peers.callTimes)
        checks << (t - t0);
    // Far more often than the ordinary first check at 30 s, and an answer does not end the fast
    // checks.
    QCOMPARE(checks, (QList<qint64>{2000, 4000, 6000, 8000}));
    QCOMPARE(r.list->state().devices.size(), 1);

    // Gone: the first miss removes it, long before 45 s.
    r.peers.online.clear();
    // Takes the time from 9 s to 11 s, past the re-check at 10 s, which is the first one to go
    // unanswered.
    r.seconds(2);
    QVERIFY(r.list->state().devices.isEmpty());
    // The removal has a line of its own, naming the action instead of a number of failed checks.
    QCOMPARE(r.logLines().last(), QStringLiteral("[TCP] Removed Dev 1, 10.0.0.1 after expected sleep heartbeat miss"));
}

void TestNearbyDevices::expectOfflineActions_data()
{
    QTest::addColumn<PowerAction>("action");
    // Whether the action makes the device drop off the network. Locking, turning the display off
    // or keeping awake leave it reachable, so its silence must not be expected.
    QTest::addColumn<bool>("expected");
    QTest::newRow("sleep") << PowerAction::sleep << true;
    QTest::newRow("restart") << PowerAction::restart << true;
    QTest::newRow("shutdown") << PowerAction::shutdown << true;
    QTest::newRow("logout") << PowerAction::logout << true;
    QTest::newRow("lock") << PowerAction::lock << false;
    QTest::newRow("displayOff") << PowerAction::displayOff << false;
    QTest::newRow("keepAwake") << PowerAction::keepAwake << false;
}

void TestNearbyDevices::expectOfflineActions()
{
    QFETCH(PowerAction, action);
    QFETCH(bool, expected);
    Rig r;
    r.listOnline(dev(1));
    // Kept to show that an action of no consequence leaves the time of the last check as it was.
    const auto before = r.list->liveness(QStringLiteral("fp1"));
    const int lines = r.logLines().size();
    r.list->expectOffline(dev(1), action);
    QCOMPARE(r.logLines().size(), lines + (expected ? 1 : 0));
    r.seconds(10);
    // Re-checks at 2, 4, 6, 8 and 10 s make five; without an expectation the first ordinary check
    // comes later than this.
    QCOMPARE(r.peers.calls.size(), expected ? 5 : 0);
    if (!expected)
        QCOMPARE(r.list->liveness(QStringLiteral("fp1"))->lastCheckAt, before->lastCheckAt);

    // After the 45 s window the ordinary rules apply again: no more fast re-checks.
    r.seconds(40);
    // Taken 50 s after the action, when the 45 s window is over.
    const int calls = r.peers.calls.size();
    r.seconds(20);
    // Fast re-checks would make about ten requests in 20 s; the ordinary pacing makes one at most.
    QVERIFY(r.peers.calls.size() - calls <= 1);
    QVERIFY(!r.list->liveness(QStringLiteral("fp1"))->expectOfflineAction);
}

void TestNearbyDevices::probesJoinedAndRateLimited()
{
    Rig r;
    r.goOnline(dev(1));
    // The first probe has to be still under way when the second one starts, or there would be
    // nothing to join.
    r.peers.holding = true;
    auto a = r.list->probeEndpoint(QStringLiteral("10.0.0.1"), 41285, QStringLiteral("fp1"));
    // Joined by address and port alone: the missing fingerprint neither starts a request of its
    // own nor changes the one under way.
    auto b = r.list->probeEndpoint(QStringLiteral("10.0.0.1"), 41285, std::nullopt);
    QCOMPARE(r.peers.calls, QStringList{QStringLiteral("hello 10.0.0.1 fp1")});
    QVERIFY(r.list->state().devices.isEmpty()); // nothing listed before the peer answered
    r.peers.release();
    QCOMPARE(runTask(std::move(a)), std::optional<Device>(dev(1)));
    QCOMPARE(runTask(std::move(b)), std::optional<Device>(dev(1)));
    QCOMPARE(r.ips(), QStringList{QStringLiteral("10.0.0.1")});
    QVERIFY(r.favoriteUpdates.contains(dev(1)));

    // 3 s after the first probe is within the 5 s window, so the listed device is the answer and
    // no request goes out.
    r.clock.advance(Millis(3000));
    QCOMPARE(runTask(r.list->probeEndpoint(QStringLiteral("10.0.0.1"), 41285, QStringLiteral("fp1"))),
             std::optional<Device>(dev(1)));
    QCOMPARE(r.peers.calls.size(), 1);
    // The last argument forces a request in spite of the window, and starts the window anew.
    QCOMPARE(runTask(r.list->probeEndpoint(QStringLiteral("10.0.0.1"), 41285, QStringLiteral("fp1"), true)),
             std::optional<Device>(dev(1)));
    QCOMPARE(r.peers.calls.size(), 2);
    // Another port is another endpoint.
    runTask(r.list->probeEndpoint(QStringLiteral("10.0.0.1"), 41300, QStringLiteral("fp1")));
    QCOMPARE(r.peers.calls.size(), 3);
    // The last request to this endpoint was the forced one, exactly 5,000 ms ago, and that already
    // counts as outside the window.
    r.clock.advance(Millis(5000));
    runTask(r.list->probeEndpoint(QStringLiteral("10.0.0.1"), 41285, QStringLiteral("fp1")));
    QCOMPARE(r.peers.calls.size(), 4);
}

void TestNearbyDevices::probeFingerprintMismatch()
{
    Rig r;
    r.listOnline(dev(1));
    // Starts the window for this endpoint; without it the next probe would go out to the peer
    // instead of being answered from the list.
    runTask(r.list->probeEndpoint(QStringLiteral("10.0.0.1"), 41285, QStringLiteral("fp1")));
    // Within 5 s the listed device answers for the endpoint, but only for its own fingerprint.
    QCOMPARE(runTask(r.list->probeEndpoint(QStringLiteral("10.0.0.1"), 41285, QStringLiteral("fpX"))), std::nullopt);
    // The refusal is logged with both fingerprints, since no request was made that would show it.
    QCOMPARE(r.logLines().last(),
             QStringLiteral("[TCP] Ignored cached device fingerprint mismatch from 10.0.0.1: expected fpX, got fp1"));
    // A hello that the peer's certificate does not pass lists nothing.
    r.goOnline(dev(2));
    // The peer there has fp2, so the expected fp7 gives no answer, and a probe without an answer
    // lists nothing.
    QCOMPARE(runTask(r.list->probeEndpoint(QStringLiteral("10.0.0.2"), 41285, QStringLiteral("fp7"))), std::nullopt);
    QVERIFY(!r.list->state().devices.contains(QStringLiteral("10.0.0.2")));
}

// Announced and advertised endpoints are anyone's to name: probes of ever new ones within the
// reuse window remember their start for so many endpoints only, and the old ones age out.
void TestNearbyDevices::probeTimesBounded()
{
    Rig r;
    const int flood = NearbyDevicesNotifier::maxAnnouncers * 3;
    for (int i = 0; i < flood; ++i)
        runTask(r.list->probeEndpoint(QStringLiteral("10.1.%1.%2").arg(i / 250).arg(i % 250 + 1), 41285, std::nullopt));
    // The bound is on what is remembered, not on what is sent: each endpoint is still probed.
    QCOMPARE(r.peers.calls.size(), flood);
    QCOMPARE(r.list->probeTimeCount(), NearbyDevicesNotifier::maxAnnouncers);
    // All remembered starts are now exactly as old as the window is long. The next probe drops
    // them, so only its own is left.
    r.clock.advance(Millis(NearbyDevicesNotifier::probeReuseMs));
    runTask(r.list->probeEndpoint(QStringLiteral("10.2.0.1"), 41285, std::nullopt));
    QCOMPARE(r.list->probeTimeCount(), 1);
}

void TestNearbyDevices::incomingContact_data()
{
    QTest::addColumn<bool>("listed");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("fingerprint"); // "-": none given
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<bool>("listedAfter");
    // A contact from an endpoint already listed needs no request, even when the fingerprint comes
    // in another case.
    QTest::newRow("known endpoint") << true << 41285 << "FP1" << QStringList{} << true;
    QTest::newRow("known endpoint, no fingerprint") << true << 41285 << "-" << QStringList{} << true;
    // A listed address on another port is asked again, and the list then takes over the new port.
    QTest::newRow("known address, new port")
        << true << 41300 << "fp1" << QStringList{QStringLiteral("info 10.0.0.1 fp1")} << true;
    QTest::newRow("unknown, pinned") << false << 41285 << "fp1" << QStringList{QStringLiteral("info 10.0.0.1 fp1")}
                                     << true;
    // The device there has fp1, so asking for fp9 gives no answer and the claim lists nothing.
    QTest::newRow("unknown, claims another certificate")
        << false << 41285 << "fp9" << QStringList{QStringLiteral("info 10.0.0.1 fp9")} << false;
}

void TestNearbyDevices::incomingContact()
{
    QFETCH(bool, listed);
    QFETCH(int, port);
    QFETCH(QString, fingerprint);
    QFETCH(QStringList, requests);
    QFETCH(bool, listedAfter);
    Rig r;
    // The device answers with the port of the row, since FakePeers takes the port from its table
    // and not from the request.
    r.goOnline(dev(1, port));
    if (listed)
        r.list->upsertDevice(dev(1));
    const auto fp = fingerprint == QLatin1String("-") ? std::nullopt : std::optional<QString>(fingerprint);
    runTask(r.list->handleIncomingContact(QStringLiteral("10.0.0.1"), port, fp));
    QCOMPARE(r.peers.calls, requests);
    QCOMPARE(r.list->state().devices.contains(QStringLiteral("10.0.0.1")), listedAfter);
    // Without a request the entry keeps the port it was listed with, so only rows that asked are
    // compared.
    if (listedAfter && !requests.isEmpty())
        QCOMPARE(r.list->state().devices.value(QStringLiteral("10.0.0.1")).port, qint64(port));
}

void TestNearbyDevices::recheck()
{
    Rig r;
    r.listOnline(dev(1));
    r.list->upsertDevice(dev(2)); // not answering
    QVERIFY(runTask(r.list->recheckDevice(dev(1))));
    // One unanswered re-check removes the device at once; the heartbeat's allowance for announced
    // devices plays no part here.
    QVERIFY(!runTask(r.list->recheckDevice(dev(2))));
    QCOMPARE(r.ips(), QStringList{QStringLiteral("10.0.0.1")});
    QCOMPARE(r.peers.calls, (QStringList{QStringLiteral("info 10.0.0.1 fp1"), QStringLiteral("info 10.0.0.2 fp2")}));
}

void TestNearbyDevices::endpointLostClearsOnlyDnsSd()
{
    Rig r;
    r.listOnline(dev(1));
    r.list->markSeenByMdns(QStringLiteral("fp1"));
    r.list->markSeenByUdp(QStringLiteral("fp1"));
    r.list->markSeenByMdns(QString()); // no fingerprint: nothing
    // The service is known by address and port only: the listed device's record is used.
    r.list->markEndpointLost(QString(), QStringLiteral("10.0.0.1"), 41285);
    const auto record = r.list->liveness(QStringLiteral("fp1"));
    QVERIFY(record);
    QVERIFY(!record->mdnsSeenAt);
    // Losing the service says nothing about the UDP announcements, so that mark stays.
    QVERIFY(record->udpSeenAt);
    // Its device is checked at once, and stays while it answers.
    QVERIFY(waitUntil([&] { return !r.list->heartbeatRunning(); }));
    // No time was advanced, so this request comes from the lost service and not from a tick.
    QCOMPARE(r.peers.calls, QStringList{QStringLiteral("info 10.0.0.1 fp1")});
    QCOMPARE(r.list->state().devices.size(), 1);

    // A lost service of a device that is not listed only loses its mark.
    r.list->markSeenByMdns(QStringLiteral("fp5"));
    r.list->markEndpointLost(QStringLiteral("fp5"), QStringLiteral("10.0.0.5"), 41285);
    // A record exists although the device was never listed: being seen is enough to create one,
    // and losing the service clears the mark but keeps the record.
    QVERIFY(!r.list->liveness(QStringLiteral("fp5"))->mdnsSeenAt);
    // There is no listed device to check, so no request is added.
    QCOMPARE(r.peers.calls.size(), 1);
    QVERIFY(!r.list->heartbeatRunning());
}

void TestNearbyDevices::helloAllKnownDevices()
{
    Rig r;
    for (int i = 1; i <= 3; ++i)
        r.listOnline(dev(i));
    // Probed a moment ago: the forced hello still goes out to each.
    runTask(r.list->probeEndpoint(QStringLiteral("10.0.0.1"), 41285, QStringLiteral("fp1")));
    r.peers.calls.clear();
    // With answers held, hellos sent one after another would stop at the first; three in flight
    // show that none waits for another.
    r.peers.holding = true;
    auto all = r.list->helloAllKnownDevices();
    QCOMPARE(r.peers.inFlight, 3); // all at once
    r.peers.release();
    runTask(std::move(all));
    QCOMPARE(r.peers.calls.size(), 3);
}

void TestNearbyDevices::thisDevice()
{
    ServerState server{.alias = QStringLiteral("Desk"), .port = 41300};
    // The first local address is the one shown. Port and alias are those of the running server,
    // and the type follows from the model name.
    const Device running = buildThisDevice(
        NetworkState{.localIps = {QStringLiteral("192.168.1.5"), QStringLiteral("10.0.0.1")}, .initialized = true},
        &server, QStringLiteral("ownfp"), QStringLiteral("macOS"));
    QCOMPARE(running, (Device{.ip = QStringLiteral("192.168.1.5"),
                              .port = 41300,
                              .fingerprint = QStringLiteral("ownfp"),
                              .alias = QStringLiteral("Desk"),
                              .deviceModel = QStringLiteral("macOS"),
                              .deviceType = DeviceType::mac}));
    // Without a server or an address the fields hold placeholders, "-" and -1, so readers have to
    // expect a port of -1.
    const Device stopped = buildThisDevice(NetworkState{}, nullptr, QStringLiteral("ownfp"), QStringLiteral("macOS"));
    QCOMPARE(stopped.ip, QStringLiteral("-"));
    QCOMPARE(stopped.port, qint64(-1));
    QCOMPARE(stopped.alias, QStringLiteral("-"));

    // Plays the part of whatever the notifier depends on: its changed() signal makes the notifier
    // build the device again.
    Notifier source;
    bool up = false;
    ThisDeviceNotifier notifier({.network = [] { return NetworkState{}; },
                                 .server = [&]() -> const ServerState * { return up ? &server : nullptr; },
                                 .fingerprint = [] { return QStringLiteral("ownfp"); },
                                 .deviceModel = QStringLiteral("macOS")},
                                {&source});
    int changes = 0;
    connect(&notifier, &Notifier::changed, this, [&] { ++changes; });
    QCOMPARE(notifier.state().port, qint64(-1));
    Q_EMIT source.changed(); // nothing changed: nothing published
    QCOMPARE(changes, 0);
    // Changes what the callback returns but not yet the notifier, which looks again only when its
    // source signals.
    up = true;
    Q_EMIT source.changed();
    QCOMPARE(changes, 1);
    QCOMPARE(notifier.state().port, qint64(41300));
}

void TestNearbyDevices::multicastFacade()
{
    Rig r;
    r.list->announce(); // a burst by default
    r.seconds(1);
    // One call sends three datagrams by default, all within the second.
    QCOMPARE(r.net.sent.size(), 3);
    QCOMPARE(r.net.sent.first().data, QByteArray("Q10|ownfp|41285"));
    r.list->announce(true, false);
    r.seconds(1);
    // With false as the second argument it is a single datagram.
    QCOMPARE(r.net.sent.size(), 4);

    runTask(r.list->sendExitAnnouncement());
    QCOMPARE(r.net.sent.last().data, QByteArray("Q10|ownfp|exit"));
    runTask(r.list->stopMulticastForBackground());
    QCOMPARE(r.net.sent.last().data, QByteArray("Q10|ownfp|exit"));
    // Three from the burst, one single announcement, and two exits from the two calls above.
    QCOMPARE(r.net.sent.size(), 6);

    runTask(r.list->restartMulticastListener());
    // Listening comes back after stopMulticastForBackground(), so that stop is not final.
    QVERIFY(r.list->multicast().listening());
    QCOMPARE(r.logLines().last(), QStringLiteral("[UDP] Starting multicast listener on 41285 via eth0"));
}

void TestNearbyDevices::announcementAndExitThroughListener()
{
    Rig r;
    runTask(r.list->restartMulticastListener());
    // The socket the restart has just opened. Datagrams given to an older one would not show that
    // the new listener works.
    FakeUdpSocket *socket = r.net.sockets.last().data();
    r.goOnline(dev(1, 41290));
    socket->deliver(QByteArray("Q10|fp1|41290"), QStringLiteral("10.0.0.1"));
    QVERIFY(waitUntil([&] { return r.list->state().devices.size() == 1; }));
    // The datagram alone lists nobody. It leads to a hello pinned to the announced fingerprint,
    // and the answer to that is what gets listed.
    QCOMPARE(r.peers.calls, QStringList{QStringLiteral("hello 10.0.0.1 fp1")});
    QVERIFY(r.list->liveness(QStringLiteral("fp1"))->udpSeenAt);

    // An exit with another fingerprint leaves it; its own removes it.
    socket->deliver(QByteArray("Q10|fp2|exit"), QStringLiteral("10.0.0.1"));
    // Waits for the log line because the list does not change here; checking the size straight
    // away could pass before the datagram was handled.
    QVERIFY(waitUntil([&] { return r.logLines().last().contains(QLatin1String("mismatched")); }));
    QCOMPARE(r.list->state().devices.size(), 1);
    socket->deliver(QByteArray("Q10|fp1|exit"), QStringLiteral("10.0.0.1"));
    QVERIFY(waitUntil([&] { return r.list->state().devices.isEmpty(); }));
    QCOMPARE(r.logLines().last(), QStringLiteral("[UDP] Exit announcement from 10.0.0.1"));
}

// Probes started by announcements: one per 5 s per sender, at most three new ports a minute,
// and a sender held back is probed once, for the latest port it announced.
void TestNearbyDevices::announcementProbesPerSender_data()
{
    QTest::addColumn<QStringList>("datagrams"); // "<ms after the one before> <sender> <port>"
    QTest::addColumn<QStringList>("probes");    // "<sender> <port>" in order
    // Three datagrams at 0, 120 and 240 ms. The repeats name a port already probed, so nothing is
    // held back for later.
    QStringList burst{QStringLiteral("0 1 5001"), QStringLiteral("120 1 5001"), QStringLiteral("120 1 5001")};
    QTest::newRow("burst of one port") << burst << QStringList{QStringLiteral("1 5001")};
    // 240 + 4760 = 5000 ms after the first datagram, just enough for a second probe of the same
    // port.
    QTest::newRow("same port after the gap") << (QStringList(burst) << QStringLiteral("4760 1 5001"))
                                             << QStringList{QStringLiteral("1 5001"), QStringLiteral("1 5001")};
    // 300 ports, 3 ms apart, are over within a second. The first is probed at once and the others
    // replace one another as the one held back, so only 6299 is left when the 5 s are up.
    QStringList flood;
    for (int i = 0; i < 300; ++i)
        flood << QStringLiteral("3 1 %1").arg(6000 + i);
    QTest::newRow("new port in every datagram")
        << flood << QStringList{QStringLiteral("1 6000"), QStringLiteral("1 6299")};
    // 7001, 7002 and 7003 at 0, 6 and 12 s use up the three new ports of the minute. 7004 at 18 s
    // is held back and replaced by 7005 at 24 s, which is probed once the minute allows it.
    QTest::newRow("a few new ports a minute")
        << QStringList{QStringLiteral("0 1 7001"), QStringLiteral("6000 1 7002"), QStringLiteral("6000 1 7003"),
                       QStringLiteral("6000 1 7004"), QStringLiteral("6000 1 7005")}
        << QStringList{QStringLiteral("1 7001"), QStringLiteral("1 7002"), QStringLiteral("1 7003"),
                       QStringLiteral("1 7005")};
    // Each sender has limits of its own: sender 2 is probed at once although sender 1 just was.
    // Its repeat adds nothing, while the new port of sender 1 waits for its gap.
    QTest::newRow("senders apart") << QStringList{QStringLiteral("0 1 5001"), QStringLiteral("0 2 5001"),
                                                  QStringLiteral("10 1 5002"), QStringLiteral("10 2 5001")}
                                   << QStringList{QStringLiteral("1 5001"), QStringLiteral("2 5001"),
                                                  QStringLiteral("1 5002")};
}

void TestNearbyDevices::announcementProbesPerSender()
{
    QFETCH(QStringList, datagrams);
    QFETCH(QStringList, probes);
    Rig r;
    // Keeps the tasks, since a handler may still be waiting for its turn when the next datagram
    // arrives.
    std::vector<QCoro::Task<void>> handlers;
    for (const QString &d : datagrams) {
        const QStringList f = d.split(QLatin1Char(' '));
        r.timers.advance(Millis(f[0].toInt()));
        handlers.push_back(r.list->udpAnnouncementReceived(QStringLiteral("10.0.0.") + f[1], f[2].toInt(),
                                                           QStringLiteral("fp") + f[2]));
    }
    // Longer than both the 5 s gap and the minute for new ports, so a probe too many would show up
    // as well.
    r.seconds(120); // whatever was held back has had its turn
    QStringList expected;
    for (const QString &p : probes) {
        const QStringList f = p.split(QLatin1Char(' '));
        expected << QStringLiteral("hello 10.0.0.%1 fp%2").arg(f[0], f[1]);
    }
    QCOMPARE(r.peers.calls, expected);
}

// However many senders announce at once, only so many probes run; the others are dropped (the
// senders announce again) and a presence record is kept for so many fingerprints.
void TestNearbyDevices::announcementProbesInTotal()
{
    Rig r;
    // Unanswered probes keep their places taken, so the remaining announcements meet the limit.
    r.peers.holding = true;
    std::vector<QCoro::Task<void>> handlers;
    for (int i = 0; i < 3000; ++i)
        handlers.push_back(r.list->udpAnnouncementReceived(QStringLiteral("10.1.%1.%2").arg(i / 250).arg(i % 250 + 1),
                                                           41285, QStringLiteral("fake%1").arg(i)));
    // Checked before the release: the number started and the number running at once are both
    // exactly the limit.
    QCOMPARE(r.peers.calls.size(), NearbyDevicesNotifier::maxAnnouncementProbes);
    QCOMPARE(r.peers.maxInFlight, NearbyDevicesNotifier::maxAnnouncementProbes);
    r.peers.release();
    QVERIFY(waitUntil([&] { return r.peers.inFlight == 0; }));
    QVERIFY(r.list->liveness(QStringLiteral("fake0")));
    // The earliest fingerprints keep their records and later ones get none, so a flood does not
    // push out what is already known.
    QVERIFY(!r.list->liveness(QStringLiteral("fake2999")));
    // Room again: a sender now is probed.
    runTask(r.list->udpAnnouncementReceived(QStringLiteral("10.2.0.1"), 41285, QStringLiteral("late")));
    QCOMPARE(r.peers.calls.last(), QStringLiteral("hello 10.2.0.1 late"));
}

// Wraps an object without owning it: the shared_ptr shares an empty owner, so nothing is counted
// or deleted. The object has to outlive each copy, which is why the Rig in providers() is declared
// before the container.
template <typename T> std::shared_ptr<T> borrowed(T &value)
{
    return std::shared_ptr<T>(std::shared_ptr<void>(), &value);
}

void TestNearbyDevices::providers()
{
    Rig r;
    {
        ProviderContainer c;
        // Without the overrides below there is nothing to build the list from, and reading it has
        // to fail instead of giving a half-made one.
        QVERIFY_THROWS_EXCEPTION(ProviderError, c.read(nearbyDevicesProvider));
    }
    ProviderContainer c;
    // The template argument is spelled out so that the pointer is to the interface the provider
    // expects, not to FakePeers.
    c.override(peerInfoRequestsProvider, borrowed<PeerInfoRequests>(r.peers));
    c.override(nearbyEnvironmentProvider, std::make_shared<NearbyEnvironment>());
    c.override(udpSocketFactoryProvider, borrowed<UdpSocketFactory>(r.factory));
    c.override(networkPlatformProvider, borrowed<NetworkPlatform>(r.platform));
    MulticastService &service = c.read(multicastServiceProvider);
    NearbyDevicesNotifier &list = c.read(nearbyDevicesProvider);
    // Both providers lead to one multicast service. With two of them, listening and announcing
    // would be split between separate objects.
    QCOMPARE(&service, &list.multicast());
    QVERIFY(list.state().discoverable);
    // The log was not overridden, so the container makes its own and the Rig's log is not
    // involved.
    QVERIFY(&c.read(networkLogProvider) != &r.networkLog);
}

QTEST_GUILESS_MAIN(TestNearbyDevices)
} // namespace tst_nearby_devices

#include "tst_nearby_devices.moc"
