/*
 * Drives MdnsService through fakes for the DNS-SD backend, the nearby-device list, the clock and
 * the timers. A found service is resolved, the resolved one is filtered and searched, and a search
 * probes candidate addresses until one is accepted as an endpoint; the tests feed events in at one
 * end of that path and read probes, endpoints, seen marks and log lines at the other. Fixture
 * wires these parts together and is built anew in each test. Probe deadlines pass when a test
 * advances the fake timers, so a test decides whether an address is late, failing or silent. The
 * later tests hold the service to its bounds under a flood of services.
 */
#include "core/network_log.h"
#include "net/mdns/mdns_record.h"
#include "net/mdns/mdns_service.h"
#include "support/fake_dnssd.h"
#include "support/fake_time.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QTest>

namespace tst_mdns_service {

using namespace vv;
using vv::test::runTask;
using vv::test::waitUntil;

namespace {

// Both fingerprints are 40 lower-case hex digits with letters among them, so toUpper() gives a
// different text and the tests of letter case have something to tell apart.
const QString ownFp = QStringLiteral("0a1b2c3d4e5f60718293a4b5c6d7e8f901234567");
const QString peerFp = QStringLiteral("ffeeddccbbaa99887766554433221100ffeeddcc");

Device device(const QString &ip, qint64 port, const QString &fp)
{
    return Device{.ip = ip, .port = port, .fingerprint = fp, .alias = QStringLiteral("Peer")};
}

// The nearby-device list as the DNS-SD service sees it. Probes answer from `answers`, or wait for
// the gate while `gated` is set or their address is `held`; at a `silent` address they never end.
class FakeNearbyList final : public MdnsNearbyList {
public:
    QList<Device> listed;
    QHash<QString, Device> answers; // by ip
    bool gated = false;
    QSet<QString> held;
    QSet<QString> silent;
    // The two channels are shared pointers because a waiting probe takes its own reference: a test
    // can put a new gate in place while older probes still wait at the previous one.
    std::shared_ptr<OneShot<bool>> never = std::make_shared<OneShot<bool>>();
    std::shared_ptr<OneShot<bool>> gate = std::make_shared<OneShot<bool>>();
    QStringList probes; // "ip:port fp"
    QStringList seen;
    QStringList lost;

    // An absent or empty fingerprint matches no device, and letter case is ignored, so a test may
    // list a device in upper case and have the service look it up in lower case.
    std::optional<Device> deviceByFingerprint(const std::optional<QString> &fp) const override
    {
        if (!fp || fp->isEmpty())
            return std::nullopt;
        for (const auto &d : listed)
            if (d.fingerprint.compare(*fp, Qt::CaseInsensitive) == 0)
                return d;
        return std::nullopt;
    }
    QList<Device> listedDevices() const override { return listed; }
    // The parameters are taken by value, so they live in the coroutine's frame and are still valid
    // when the probe resumes after a wait.
    QCoro::Task<std::optional<Device>> probeEndpoint(QString ip, qint64 port, std::optional<QString> fp) override
    {
        // A probe is recorded before it can wait, so the list shows the probes started, in the
        // order they started, whether or not they have ended. A missing fingerprint is written as
        // "-".
        probes << QStringLiteral("%1:%2 %3").arg(ip, QString::number(port), fp.value_or(QStringLiteral("-")));
        if (silent.contains(ip)) {
            const auto n = never;
            co_await n->receive();
            co_return std::nullopt;
        }
        if (gated || held.contains(ip)) {
            // The probe keeps the gate it arrived at. Tests that go turn by turn exchange the gate
            // and then open the old one, which frees the probes already waiting and leaves those
            // started afterwards for the next turn.
            const auto g = gate;
            co_await g->receive();
        }
        // The answer is looked up after the wait, so a test can still decide what an address
        // answers while its probe is held.
        co_return answers.contains(ip) ? std::optional<Device>(answers.value(ip)) : std::nullopt;
    }
    void markSeenByMdns(const QString &fp) override { seen << fp; }
    void markEndpointLost(const QString &fp, const QString &ip, qint64 port) override
    {
        lost << QStringLiteral("%1 %2:%3").arg(fp, ip, QString::number(port));
    }
};

// By default a service arrives on interface 2, which is eth0 in the fixture, and comes from the
// host peer.local. Both matter: the interface decides which ip4 entries count, and services of one
// host share that host's limit on searches, so tests that need separate responders set hostName
// themselves.
DnssdService peerService(const QString &name, int port, DnssdTxt txt, QStringList addresses = {})
{
    DnssdService s;
    s.name = name;
    s.type = mdns::serviceType();
    s.domain = QStringLiteral("local");
    s.interfaceIndex = 2;
    s.hostName = QStringLiteral("peer.local");
    s.port = port;
    s.txt = std::move(txt);
    s.addresses = std::move(addresses);
    return s;
}

// An argument of nullopt leaves the key out, while an empty text adds the key with an empty value;
// the filter tests need both cases.
DnssdTxt txt(std::optional<QString> fp, std::optional<QString> v = QStringLiteral("Q10"),
             std::optional<QString> ip4 = {})
{
    DnssdTxt out;
    if (v)
        out.append({QStringLiteral("v"), *v});
    if (fp)
        out.append({QStringLiteral("fp"), *fp});
    if (ip4)
        out.append({QStringLiteral("ip4"), *ip4});
    return out;
}

// The order of the fields matters: service comes last because it is built with references to the
// fakes above it, and so it is also the first to be destroyed. In the same way timers needs clock
// before it. The environment's lambdas read the fields when they are called, so a test can change
// the device name, the addresses or the favourites after construction.
struct Fixture {
    test::FakeDnssdBackend backend;
    FakeNearbyList nearby;
    NetworkLogNotifier networkLog;
    QString deviceName = QStringLiteral("Office");
    QStringList localIps{QStringLiteral("192.168.1.10"), QStringLiteral("10.0.0.2")};
    // The services arrive on eth0.
    QList<NetworkInterfaceInfo> interfaces{
        {QStringLiteral("eth0"), 2, {QStringLiteral("192.168.1.10"), QStringLiteral("10.0.0.2")}, {24, 8}},
        {QStringLiteral("eth1"), 3, {QStringLiteral("172.20.0.9")}, {16}}};
    QList<FavoriteDevice> favorites;
    test::FakeClock clock;
    test::FakeTimers timers{clock};
    MdnsService service{MdnsEnvironment{[this] { return deviceName; }, [] { return ownFp; },
                                        [this] { return localIps; }, [this] { return interfaces; },
                                        [this] { return favorites; }},
                        nearby,
                        backend,
                        networkLog,
                        clock,
                        timers};

    // The probes still waiting end, and the searches that await them.
    ~Fixture()
    {
        // Browsing stops first, so that whatever the released probes return belongs to a browse
        // that is over. The short wait at the end lets the resumed coroutines finish while the
        // fields they refer to still exist.
        runTask(service.stopBrowsing());
        nearby.never->close();
        nearby.gate->close();
        QTest::qWait(5);
    }

    QStringList logLines() const
    {
        QStringList out;
        for (const auto &e : networkLog.state())
            out << e.log;
        return out;
    }
    test::FakeDnssdBrowse *browse()
    {
        // The start is run to its end before the handle is read, since the backend has no browse
        // to return until then.
        runTask(service.startBrowsing());
        return backend.lastBrowse();
    }
    // A resolved event, then the event loop until the verification has settled.
    void resolve(test::FakeDnssdBrowse *b, const DnssdService &s)
    {
        b->resolved(s);
        QCoreApplication::processEvents();
        // Real time passes here but the fake clock stands still, so a probe that is held or silent
        // is still within its deadline afterwards.
        QTest::qWait(5);
    }
};

} // namespace

class TestMdnsService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void advertisePublishesRecordOnce();
    void advertiseFailureLeavesItOff();
    void advertiseConflictIsLogged();
    void concurrentStartsAreJoined();
    void browseFailureLeavesItOff();
    void foundServiceIsResolvedOnce();
    void resolveFailureIsLogged();
    void resolvedServiceFilter_data();
    void resolvedServiceFilter();
    void probesInRankOrder_data();
    void probesInRankOrder();
    void knownEndpointShortcut();
    void listedMeanwhileAfterFailedProbe();
    void probesSideBySideTakeTheBestRanked_data();
    void probesSideBySideTakeTheBestRanked();
    void oneSearchProbesAFewAtATime();
    void silentAddressIsNotProbedAgain();
    void copyOfAFingerprintDoesNotStandInForItsDevice();
    void searchesOfOneAddressWaitForItsProbe();
    void nothingVerified();
    void portMismatchAndFingerprintFromDevice();
    void stopDuringSearchAcceptsNothing();
    void secondResolveForSameFingerprintWaits();
    void lostService();
    void endpointsBounded();
    void resolvesAreBoundedAndQueued();
    void searchesAreBoundedInTotalAndPerResponder();
    void genuineServiceVerifiedDuringFlood();
    void genuineServiceTakesItsTurnInAFlood_data();
    void genuineServiceTakesItsTurnInAFlood();
    void copiesOfAClaimShareOnePlace_data();
    void copiesOfAClaimShareOnePlace();
    void ip4OnlyOnTheReceivingLink_data();
    void ip4OnlyOnTheReceivingLink();
};

void TestMdnsService::advertisePublishesRecordOnce()
{
    Fixture f;
    // A blank device name takes the same fallback as in the record, and the log line has to show
    // the name published, not the one configured.
    f.deviceName = QStringLiteral("   ");
    runTask(f.service.startAdvertising(41285));
    QCOMPARE(f.backend.advertisements.size(), 1);
    const auto *ad = f.backend.advertisements.first();
    QVERIFY(ad->published);
    QCOMPARE(ad->record.name, QStringLiteral("Velvane"));
    QCOMPARE(ad->record.port, 41285);
    QCOMPARE(txtValue(ad->record.txt, QStringLiteral("fp")), std::optional<QString>(ownFp));
    QCOMPARE(txtValue(ad->record.txt, QStringLiteral("ip4")),
             std::optional<QString>(QStringLiteral("192.168.1.10,10.0.0.2")));
    QCOMPARE(f.logLines(),
             QStringList{QStringLiteral("[mDNS] Advertising \"Velvane\" on _ostrel-velvane._tcp port 41285")});

    // Running: a new port needs a stop first.
    runTask(f.service.startAdvertising(5000));
    QCOMPARE(f.backend.advertisements.size(), 1);
    runTask(f.service.stopAdvertising());
    QVERIFY(f.backend.advertisements.isEmpty());
    QCOMPARE(f.logLines().last(), QStringLiteral("[mDNS] Stopped advertising \"Velvane\""));
    // A second stop finds nothing running and logs nothing: the two lines are the one for the
    // start and the one for the first stop.
    runTask(f.service.stopAdvertising());
    QCOMPARE(f.logLines().size(), 2);
}

// A refusal by the backend does not come out of startAdvertising() as an exception: it goes to the
// "Mdns" log and, with its reason, to the network log. The service stays off and keeps no
// half-made advertisement, so the same call succeeds once the error is cleared.
void TestMdnsService::advertiseFailureLeavesItOff()
{
    Fixture f;
    test::LogCapture capture;
    f.backend.advertiseError = -65537;
    runTask(f.service.startAdvertising(1));
    QVERIFY(!f.service.advertising());
    QVERIFY(f.backend.advertisements.isEmpty());
    QCOMPARE(capture.lines(QStringLiteral("Mdns")), QStringList{QStringLiteral("Failed to advertise mDNS service")});
    QVERIFY(f.logLines().value(0).startsWith(QStringLiteral("[mDNS] Advertise failed: ")));
    f.backend.advertiseError.reset();
    runTask(f.service.startAdvertising(1));
    QVERIFY(f.service.advertising());
}

// When the name is taken, the service logs the name it wanted and publishes under the next
// alternative. The final line names "Office (2)", which is what others on the network will see.
void TestMdnsService::advertiseConflictIsLogged()
{
    Fixture f;
    f.backend.takenNames = {QStringLiteral("Office")};
    runTask(f.service.startAdvertising(7));
    QCOMPARE(f.logLines(),
             (QStringList{QStringLiteral("[mDNS] Advertise name already exists: Office"),
                          QStringLiteral("[mDNS] Advertising \"Office (2)\" on _ostrel-velvane._tcp port 7")}));
}

void TestMdnsService::concurrentStartsAreJoined()
{
    Fixture f;
    int done = 0;
    // The lambda captures nothing and gets its pointers as arguments, because arguments are copied
    // into the coroutine's frame while captures stay in the lambda object.
    auto both = [](MdnsService *s, int *n) -> QCoro::Task<void> {
        co_await s->startBrowsing();
        ++*n;
    };
    both(&f.service, &done);
    both(&f.service, &done);
    QVERIFY(waitUntil([&] { return done == 2; }));
    QCOMPARE(f.backend.browses.size(), 1);
    // Two starts that were joined move the generation once, to 1, and the stop moves it again, to
    // 2. A search begun under an earlier number can thus be told from the current browse.
    QCOMPARE(f.service.generation(), 1);
    runTask(f.service.stopBrowsing());
    QCOMPARE(f.service.generation(), 2);
    QVERIFY(f.backend.browses.isEmpty());
    QCOMPARE(f.logLines(), (QStringList{QStringLiteral("[mDNS] Browsing _ostrel-velvane._tcp"),
                                        QStringLiteral("[mDNS] Stopped browsing _ostrel-velvane._tcp")}));
}

// As with advertising, a failed start is logged in both places and leaves browsing() false with no
// browse behind, so a later start is not mistaken for a second one and goes through.
void TestMdnsService::browseFailureLeavesItOff()
{
    Fixture f;
    test::LogCapture capture;
    f.backend.browseError = -65537;
    runTask(f.service.startBrowsing());
    QVERIFY(!f.service.browsing());
    QVERIFY(f.backend.browses.isEmpty());
    QCOMPARE(capture.lines(QStringLiteral("Mdns")), QStringList{QStringLiteral("Failed to start mDNS browse")});
    QVERIFY(f.logLines().value(0).startsWith(QStringLiteral("[mDNS] Browse failed: ")));
    f.backend.browseError.reset();
    runTask(f.service.startBrowsing());
    QVERIFY(f.service.browsing());
}

// A found service without addresses has to be resolved. The one that already brings an address
// causes no request, which is why a single request is counted for two finds.
void TestMdnsService::foundServiceIsResolvedOnce()
{
    Fixture f;
    auto *b = f.browse();
    b->found(peerService(QStringLiteral("Peer"), 41285, {}));
    b->found(peerService(QStringLiteral("Already"), 41285, {}, {QStringLiteral("10.0.0.5")}));
    QCOMPARE(b->resolveRequests.size(), 1);
    QCOMPARE(b->resolveRequests.first().name, QStringLiteral("Peer"));
    // The fake has no answer for it: the failure event is logged.
    QVERIFY(waitUntil([&] { return f.logLines().contains(QStringLiteral("[mDNS] Resolve failed for Peer")); }));
}

void TestMdnsService::resolveFailureIsLogged()
{
    Fixture f;
    test::LogCapture capture;
    auto *b = f.browse();
    // Here the request itself is refused, not answered with a failure event. The error is handled
    // before found() returns, so nothing is waited for, and the log line carries a reason after
    // the name.
    f.backend.resolveError = -65537;
    b->found(peerService(QStringLiteral("Peer"), 41285, {}));
    QCOMPARE(capture.lines(QStringLiteral("Mdns")), QStringList{QStringLiteral("Failed to resolve mDNS service Peer")});
    QVERIFY(f.logLines().last().startsWith(QStringLiteral("[mDNS] Resolve failed for Peer: ")));
}

// The service names a single address, so the number of probes tells whether it passed the filter:
// 0 when turned away, 1 when searched. A missing fingerprint does not keep a service out; it is
// then probed without one.
void TestMdnsService::resolvedServiceFilter_data()
{
    QTest::addColumn<DnssdTxt>("entries");
    QTest::addColumn<int>("probes");
    QTest::newRow("own fingerprint") << txt(ownFp) << 0;
    QTest::newRow("own fingerprint in another case") << txt(ownFp.toUpper()) << 0;
    QTest::newRow("foreign version") << txt(peerFp, QStringLiteral("R7")) << 0;
    QTest::newRow("no version") << txt(peerFp, std::nullopt) << 1;
    QTest::newRow("empty version") << txt(peerFp, QString()) << 1;
    QTest::newRow("later version of the same line") << txt(peerFp, QStringLiteral("Q11")) << 1;
    QTest::newRow("no fingerprint") << txt(std::nullopt) << 1;
}

void TestMdnsService::resolvedServiceFilter()
{
    QFETCH(DnssdTxt, entries);
    QFETCH(int, probes);
    Fixture f;
    auto *b = f.browse();
    f.resolve(b, peerService(QStringLiteral("Peer"), 41285, entries, {QStringLiteral("10.0.0.7")}));
    QCOMPARE(f.nearby.probes.size(), probes);
}

void TestMdnsService::probesInRankOrder_data()
{
    QTest::addColumn<bool>("knownAt7");
    QTest::addColumn<QStringList>("order");
    const QStringList ranked{QStringLiteral("192.168.1.30"), QStringLiteral("10.0.0.7"),
                             QStringLiteral("192.168.5.5"),  QStringLiteral("172.20.0.1"),
                             QStringLiteral("169.254.3.3"),  QStringLiteral("8.8.8.8")};
    QTest::newRow("by network") << false << ranked;
    QTest::newRow("known ip first") << true
                                    << QStringList{QStringLiteral("10.0.0.7"),    QStringLiteral("192.168.1.30"),
                                                   QStringLiteral("192.168.5.5"), QStringLiteral("172.20.0.1"),
                                                   QStringLiteral("169.254.3.3"), QStringLiteral("8.8.8.8")};
}

void TestMdnsService::probesInRankOrder()
{
    QFETCH(bool, knownAt7);
    QFETCH(QStringList, order);
    Fixture f;
    if (knownAt7) // listed under another port, so the shortcut does not apply
        f.nearby.listed = {device(QStringLiteral("10.0.0.7"), 9999, peerFp.toUpper())};
    auto *b = f.browse();
    f.resolve(b, peerService(QStringLiteral("Peer"), 41285,
                             txt(peerFp, QStringLiteral("Q10"), QStringLiteral("10.0.0.7, 192.168.1.30,bogus")),
                             {QStringLiteral("192.168.5.5"), QStringLiteral("10.0.0.7"), QStringLiteral("172.20.0.1"),
                              QStringLiteral("169.254.3.3"), QStringLiteral("8.8.8.8")}));
    QStringList probed;
    for (const auto &p : f.nearby.probes) {
        QCOMPARE(p.section(QLatin1Char(' '), 1), peerFp);
        probed << p.section(QLatin1Char(':'), 0, 0);
    }
    QCOMPARE(probed, order);
    QCOMPARE(f.logLines().last(),
             QStringLiteral("[mDNS] Could not verify any endpoint for Peer in ") + order.join(QLatin1Char(',')));
    QVERIFY(f.nearby.seen.isEmpty());
}

void TestMdnsService::knownEndpointShortcut()
{
    Fixture f;
    f.nearby.listed = {device(QStringLiteral("10.0.0.7"), 41285, peerFp.toUpper())};
    auto *b = f.browse();
    f.resolve(b, peerService(QStringLiteral("Peer"), 41285, txt(peerFp),
                             {QStringLiteral("192.168.1.30"), QStringLiteral("10.0.0.7")}));
    QVERIFY(f.nearby.probes.isEmpty());
    QCOMPARE(f.logLines().last(), QStringLiteral("[mDNS] Using known endpoint Peer at 10.0.0.7:41285"));
    QCOMPARE(f.service.endpoints().value(QStringLiteral("Peer")),
             (MdnsEndpoint{QStringLiteral("10.0.0.7"), 41285, peerFp}));
    QCOMPARE(f.nearby.seen, QStringList{peerFp});
}

void TestMdnsService::listedMeanwhileAfterFailedProbe()
{
    Fixture f;
    f.nearby.gated = true;
    auto *b = f.browse();
    // The second address shares no /16 with a local address: it waits for the first.
    b->resolved(peerService(QStringLiteral("Peer"), 41285, txt(peerFp),
                            {QStringLiteral("192.168.1.30"), QStringLiteral("172.20.0.1")}));
    // The first probe has started by the time resolved() returns, so it can be counted without
    // turning the event loop.
    QCOMPARE(f.nearby.probes.size(), 1);
    // While the first probe runs, the device turns up at the second address by another path.
    f.nearby.listed = {device(QStringLiteral("172.20.0.1"), 41285, peerFp)};
    // Opening the gate ends the first probe without an answer. Before it goes on to the second
    // address, the search has to look at the device list again: it finds the device there and the
    // count of probes stays at 1.
    f.nearby.gate->send(true);
    QVERIFY(waitUntil([&] { return !f.nearby.seen.isEmpty(); }));
    QCOMPARE(f.nearby.probes.size(), 1);
    QCOMPARE(f.logLines().last(), QStringLiteral("[mDNS] Using known endpoint Peer at 172.20.0.1:41285"));
}

// The two candidates score 900 and 899 and are probed together. The rows vary what the better one
// does while the other answers at once: a late answer still wins, a failure gives way immediately,
// and silence gives way when the deadline has passed.
void TestMdnsService::probesSideBySideTakeTheBestRanked_data()
{
    QTest::addColumn<QString>("best"); // how the best-ranked candidate behaves
    QTest::addColumn<QString>("taken");
    QTest::newRow("answers after the next") << QStringLiteral("late") << QStringLiteral("192.168.1.30");
    QTest::newRow("fails") << QStringLiteral("fails") << QStringLiteral("10.0.0.7");
    QTest::newRow("silent past the deadline") << QStringLiteral("silent") << QStringLiteral("10.0.0.7");
}

void TestMdnsService::probesSideBySideTakeTheBestRanked()
{
    QFETCH(QString, best);
    QFETCH(QString, taken);
    Fixture f;
    const QString first = QStringLiteral("192.168.1.30");
    f.nearby.answers.insert(QStringLiteral("10.0.0.7"), device(QStringLiteral("10.0.0.7"), 41285, peerFp));
    if (best == QLatin1String("late")) {
        f.nearby.answers.insert(first, device(first, 41285, peerFp));
        f.nearby.held.insert(first);
    } else if (best == QLatin1String("silent")) {
        f.nearby.silent.insert(first);
    }
    auto *b = f.browse();
    // The addresses are handed over in the reverse of their rank, so the order of the probes below
    // comes from the ranking and not from the event.
    f.resolve(b, peerService(QStringLiteral("Peer"), 41285, txt(peerFp), {QStringLiteral("10.0.0.7"), first}));
    // Both at once, the best ranked first; the next one's answer waits for it.
    QCOMPARE(f.nearby.probes,
             (QStringList{first + QStringLiteral(":41285 ") + peerFp, QStringLiteral("10.0.0.7:41285 ") + peerFp}));
    if (best == QLatin1String("late")) {
        QVERIFY(f.nearby.seen.isEmpty());
        f.nearby.gate->send(true);
    } else if (best == QLatin1String("silent")) {
        // One millisecond before the deadline the answer of the second address is still held back;
        // the last millisecond releases it. This pins the deadline exactly.
        f.timers.advance(MdnsService::probeDeadline - Millis(1));
        QVERIFY(f.nearby.seen.isEmpty());
        f.timers.advance(Millis(1));
    }
    QVERIFY(waitUntil([&] { return !f.nearby.seen.isEmpty(); }));
    QCOMPARE(f.service.endpoints().value(QStringLiteral("Peer")).ip, taken);
    QCOMPARE(f.logLines().last(), QStringLiteral("[mDNS] Verified Peer at %1:41285").arg(taken));
    // Only the row in which the deadline ran out leaves a silent entry. An address that failed or
    // answered late, but in time, is not marked.
    QCOMPARE(f.service.silentAddress(first), best == QLatin1String("silent"));
}

// The publisher chooses how many candidates a service names: a search holds only a few probes (and
// their connections) at once, the best ranked first, and still takes the one that answers.
void TestMdnsService::oneSearchProbesAFewAtATime()
{
    Fixture f;
    // All eleven addresses share three parts with the same local address and so have equal scores,
    // which keeps them in the order given. Ten are silent and the one that answers is the last,
    // the worst place for it.
    QStringList addresses;
    for (int i = 30; i < 41; ++i)
        addresses << QStringLiteral("192.168.1.%1").arg(i);
    for (qsizetype i = 0; i + 1 < addresses.size(); ++i)
        f.nearby.silent.insert(addresses.at(i));
    f.nearby.answers.insert(addresses.last(), device(addresses.last(), 41285, peerFp));
    auto *b = f.browse();
    f.resolve(b, peerService(QStringLiteral("Peer"), 41285, txt(peerFp), addresses));
    const int few = MdnsService::maxProbesPerSearch;
    QCOMPARE(f.nearby.probes.size(), few);
    QVERIFY(f.nearby.probes.first().startsWith(addresses.first() + QLatin1Char(':')));
    // Each deadline ends the whole group in flight and lets the next one start. With four probes
    // at a time the count goes 4, 8, 11, the last group being the three that are left.
    f.timers.advance(MdnsService::probeDeadline);
    QTest::qWait(5);
    QCOMPARE(f.nearby.probes.size(), 2 * few);
    f.timers.advance(MdnsService::probeDeadline);
    QTest::qWait(5);
    QCOMPARE(f.nearby.probes.size(), addresses.size());
    // The last one answered at once, but waits for the two silent ones ranked above it.
    QVERIFY(f.nearby.seen.isEmpty());
    f.timers.advance(MdnsService::probeDeadline);
    QVERIFY(waitUntil([&] { return !f.nearby.seen.isEmpty(); }));
    QCOMPARE(f.service.endpoints().value(QStringLiteral("Peer")).ip, addresses.last());
}

// An address silent past the deadline costs one probe for all the services that name it, until its
// entry expires or a HELLO there succeeds. A quick failure is no silence: something answered there.
void TestMdnsService::silentAddressIsNotProbedAgain()
{
    Fixture f;
    const QString held = QStringLiteral("192.168.1.30");
    f.nearby.held.insert(held);
    auto *b = f.browse();
    int services = 0;
    const auto probesOf = [&](const QString &ip) {
        return int(std::count_if(f.nearby.probes.cbegin(), f.nearby.probes.cend(),
                                 [&](const QString &p) { return p.startsWith(ip + QLatin1Char(':')); }));
    };
    // Each call publishes a new service with its own name, host, port and fingerprint, so neither
    // the limit per responder nor joining on a fingerprint can explain a probe that does not
    // happen. The clock then moves past the deadline, so the search is over on return.
    const auto search = [&](const QStringList &addresses) {
        ++services;
        auto s = peerService(QStringLiteral("S%1").arg(services), 40000 + services,
                             txt(QString(40, QLatin1Char('a' + services))), addresses);
        s.hostName = QStringLiteral("s%1.local").arg(services);
        f.resolve(b, s);
        f.timers.advance(MdnsService::probeDeadline);
        QTest::qWait(5);
    };
    search({held});
    QVERIFY(f.service.silentAddress(held));
    QCOMPARE(f.logLines().last(), QStringLiteral("[mDNS] Could not verify any endpoint for S1 in ") + held);
    // The silent address is passed over although this is another service, and its probe count
    // stays at 1. The log line still names it beside the address that was tried.
    search({QStringLiteral("192.168.1.31"), held});
    QCOMPARE(probesOf(held), 1);
    QCOMPARE(probesOf(QStringLiteral("192.168.1.31")), 1);
    QVERIFY(!f.service.silentAddress(QStringLiteral("192.168.1.31")));
    QCOMPARE(f.logLines().last(),
             QStringLiteral("[mDNS] Could not verify any endpoint for S2 in 192.168.1.31,") + held);

    // Expired, it is probed again; an answer there, however late, clears it.
    f.timers.advance(Millis(MdnsService::silentAddressMs));
    QVERIFY(!f.service.silentAddress(held));
    search({held});
    QCOMPARE(probesOf(held), 2);
    QVERIFY(f.service.silentAddress(held));
    // The device matches the third search: 40000 + 3 is its port and 'a' + 3 its fingerprint
    // letter. That search has already given up, but its probe is still at the gate, and the answer
    // it now returns clears the silent entry.
    f.nearby.answers.insert(held, device(held, 40003, QString(40, QLatin1Char('d'))));
    f.nearby.held.clear();
    f.nearby.gate->send(true);
    QVERIFY(waitUntil([&] { return !f.service.silentAddress(held); }));
    search({held});
    QCOMPARE(probesOf(held), 3);
}

// A service claiming a favourite's fingerprint at other addresses is searched beside the
// favourite's own, not in its stead.
void TestMdnsService::copyOfAFingerprintDoesNotStandInForItsDevice()
{
    Fixture f;
    f.favorites << FavoriteDevice{
        .fingerprint = peerFp, .ip = QStringLiteral("10.0.0.99"), .alias = QStringLiteral("Peer")};
    f.nearby.silent.insert(QStringLiteral("192.168.1.50"));
    f.nearby.answers.insert(QStringLiteral("10.0.0.7"), device(QStringLiteral("10.0.0.7"), 41285, peerFp));
    auto *b = f.browse();
    // The copy has its own host and a silent address. The clock is not advanced in this test, so
    // its search is still waiting when the device itself is verified; had the second service been
    // joined to the first by its fingerprint, nothing would be seen.
    auto copy = peerService(QStringLiteral("Peer (2)"), 41285, txt(peerFp), {QStringLiteral("192.168.1.50")});
    copy.hostName = QStringLiteral("copy.local");
    f.resolve(b, copy);
    f.resolve(b, peerService(QStringLiteral("Peer"), 41285, txt(peerFp), {QStringLiteral("10.0.0.7")}));
    QVERIFY(waitUntil([&] { return !f.nearby.seen.isEmpty(); }));
    QCOMPARE(f.service.endpoints().keys(), QStringList{QStringLiteral("Peer")});
}

// While one search probes an address the others that name it wait for that probe, but for the
// favourite known at that address, whose probe they then wait for instead.
void TestMdnsService::searchesOfOneAddressWaitForItsProbe()
{
    Fixture f;
    f.nearby.gated = true;
    const QString ip = QStringLiteral("10.0.0.7");
    f.favorites << FavoriteDevice{.fingerprint = peerFp, .ip = ip, .port = 41285, .alias = QStringLiteral("Peer")};
    f.nearby.answers.insert(ip, device(ip, 41285, peerFp));
    auto *b = f.browse();
    const auto other = [&](int n) {
        auto s = peerService(QStringLiteral("Other %1").arg(n), 40000 + n,
                             txt(QString(40, QLatin1Char('a' + n)), QStringLiteral("Q10"), ip));
        s.hostName = QStringLiteral("other%1.local").arg(n);
        f.resolve(b, s);
    };
    other(1);
    other(2);
    // The first service holds the address, so the second has started no probe of its own: 'a' + 1
    // is the letter b.
    QCOMPARE(f.nearby.probes, QStringList{ip + QStringLiteral(":40001 ") + QString(40, QLatin1Char('b'))});
    f.resolve(b, peerService(QStringLiteral("Peer"), 41285, txt(peerFp), {ip}));
    // The favourite is known at this very address and does not queue behind strangers who name it:
    // its probe starts while the first is still in flight.
    QCOMPARE(f.nearby.probes.size(), 2);
    // The flag is cleared before the gate opens, so the probe of the service that was waiting runs
    // straight through when its turn comes.
    f.nearby.gated = false;
    f.nearby.gate->send(true);
    QVERIFY(waitUntil([&] { return f.nearby.probes.size() == 3; }));
    QCOMPARE(f.nearby.probes.last(), ip + QStringLiteral(":40002 ") + QString(40, QLatin1Char('c')));
    QCOMPARE(f.service.endpoints().value(QStringLiteral("Peer")).ip, ip);
}

void TestMdnsService::nothingVerified()
{
    Fixture f;
    auto *b = f.browse();
    // No IPv4 candidate at all: nothing is tried and nothing logged.
    f.resolve(
        b, peerService(QStringLiteral("Peer"), 41285, txt(peerFp, QStringLiteral("Q10"), QStringLiteral("fe80::1"))));
    QVERIFY(f.nearby.probes.isEmpty());
    QCOMPARE(f.logLines(), QStringList{QStringLiteral("[mDNS] Browsing _ostrel-velvane._tcp")});
}

// A service without a fingerprint is probed with none, and what the device reports fills the gaps:
// the endpoint gets the fingerprint from the answer and the port 5000 in place of the advertised
// 41285. The difference in ports is logged before the success.
void TestMdnsService::portMismatchAndFingerprintFromDevice()
{
    Fixture f;
    f.nearby.answers.insert(QStringLiteral("10.0.0.7"), device(QStringLiteral("10.0.0.7"), 5000, peerFp));
    auto *b = f.browse();
    f.resolve(b, peerService(QStringLiteral("Peer"), 41285, txt(std::nullopt), {QStringLiteral("10.0.0.7")}));
    QCOMPARE(f.nearby.probes, QStringList{QStringLiteral("10.0.0.7:41285 -")});
    const QStringList lines = f.logLines();
    QCOMPARE(lines.mid(lines.size() - 2),
             (QStringList{QStringLiteral("[mDNS] Peer advertised port 41285, but reported 5000"),
                          QStringLiteral("[mDNS] Verified Peer at 10.0.0.7:5000")}));
    QCOMPARE(f.service.endpoints().value(QStringLiteral("Peer")),
             (MdnsEndpoint{QStringLiteral("10.0.0.7"), 5000, peerFp}));
    QCOMPARE(f.nearby.seen, QStringList{peerFp});
}

void TestMdnsService::stopDuringSearchAcceptsNothing()
{
    Fixture f;
    f.nearby.gated = true;
    f.nearby.answers.insert(QStringLiteral("172.20.0.1"), device(QStringLiteral("172.20.0.1"), 41285, peerFp));
    auto *b = f.browse();
    b->resolved(peerService(QStringLiteral("Peer"), 41285, txt(peerFp),
                            {QStringLiteral("192.168.1.30"), QStringLiteral("172.20.0.1")}));
    QCOMPARE(f.nearby.probes.size(), 1);
    const int linesBefore = int(f.logLines().size());
    runTask(f.service.stopBrowsing());
    runTask(f.service.startBrowsing()); // a new browse does not revive the old search
    // The answer is set after the restart, so the old probe returns a real device and the search
    // would have something to accept. It must drop the device, and must not go on to the second
    // address either, because its browse has ended.
    f.nearby.answers.insert(QStringLiteral("192.168.1.30"), device(QStringLiteral("192.168.1.30"), 41285, peerFp));
    f.nearby.gate->send(true);
    QTest::qWait(20);
    QCOMPARE(f.nearby.probes.size(), 1);
    QVERIFY(f.service.endpoints().isEmpty());
    QVERIFY(f.nearby.seen.isEmpty());
    // The old search also ends without a line of its own: neither a success nor a failed
    // verification is logged.
    QCOMPARE(f.logLines().mid(linesBefore), (QStringList{QStringLiteral("[mDNS] Stopped browsing _ostrel-velvane._tcp"),
                                                         QStringLiteral("[mDNS] Browsing _ostrel-velvane._tcp")}));
}

void TestMdnsService::secondResolveForSameFingerprintWaits()
{
    Fixture f;
    f.nearby.gated = true;
    f.nearby.answers.insert(QStringLiteral("10.0.0.7"), device(QStringLiteral("10.0.0.7"), 41285, peerFp));
    auto *b = f.browse();
    const auto service = peerService(QStringLiteral("Peer"), 41285, txt(peerFp), {QStringLiteral("10.0.0.7")});
    b->resolved(service);
    // The same device by another instance name and in other letter case: joined on the fingerprint.
    b->resolved(peerService(QStringLiteral("Peer (2)"), 41285, txt(peerFp.toUpper()), {QStringLiteral("10.0.0.7")}));
    QCOMPARE(f.nearby.probes.size(), 1);
    f.nearby.gate->send(true);
    QVERIFY(waitUntil([&] { return !f.nearby.seen.isEmpty(); }));
    // The extra wait gives the joined service time to start a probe if it were going to. None
    // starts, and the second instance name gets no endpoint of its own.
    QTest::qWait(10);
    QCOMPARE(f.nearby.probes.size(), 1);
    QCOMPARE(f.service.endpoints().keys(), QStringList{QStringLiteral("Peer")});
}

void TestMdnsService::lostService()
{
    Fixture f;
    f.nearby.answers.insert(QStringLiteral("10.0.0.7"), device(QStringLiteral("10.0.0.7"), 41285, peerFp));
    auto *b = f.browse();
    const auto service = peerService(QStringLiteral("Peer"), 41285, txt(peerFp), {QStringLiteral("10.0.0.7")});
    // Never verified: nothing happens.
    b->lost(service);
    QVERIFY(f.nearby.lost.isEmpty());
    const int lines = int(f.logLines().size());
    QCOMPARE(lines, 1);

    f.resolve(b, service);
    QCOMPARE(f.service.endpoints().size(), 1);
    b->lost(service);
    QCOMPARE(f.nearby.lost, QStringList{peerFp + QStringLiteral(" 10.0.0.7:41285")});
    QCOMPARE(f.logLines().last(), QStringLiteral("[mDNS] Lost Peer at 10.0.0.7"));
    QVERIFY(f.service.endpoints().isEmpty());
    // The first loss removed the endpoint, so the same event again finds nothing and the device
    // list is told once.
    b->lost(service);
    QCOMPARE(f.nearby.lost.size(), 1);
}

// Names cost a publisher nothing: a device keeps a few, and the table keeps those of listed
// devices before the ones whose device has gone.
void TestMdnsService::endpointsBounded()
{
    Fixture f;
    // Index i becomes a fingerprint of 40 digits padded with zeros, and an address with 200 hosts
    // to a block: 205 gives 10.0.1.6. Both are unique for each device.
    const auto fp = [](int i) { return QStringLiteral("%1").arg(i, 40, 10, QLatin1Char('0')); };
    const auto ip = [](int i) { return QStringLiteral("10.0.%1.%2").arg(i / 200).arg(i % 200 + 1); };
    // Ten devices more than the table has room for when each holds its full number of names, so
    // the limit is exceeded whatever the two constants are.
    const int devices = MdnsService::maxEndpoints / MdnsService::maxNamesPerFingerprint + 10;
    // Each device is listed at the address and port it will publish, so its services are accepted
    // as known endpoints and no probe slows the test.
    for (int i = 0; i < devices; ++i)
        f.nearby.listed << device(ip(i), 41285, fp(i));
    auto *b = f.browse();
    const auto publish = [&](int i, const QString &name) {
        b->resolved(peerService(name, 41285, txt(fp(i)), {ip(i)}));
    };
    // One device under ever new names keeps its latest few.
    for (int n = 0; n < 10; ++n)
        publish(0, QStringLiteral("Peer 0 #%1").arg(n));
    QVERIFY(waitUntil([&] { return f.nearby.seen.size() == 10; }));
    QCOMPARE(f.service.endpoints().size(), MdnsService::maxNamesPerFingerprint);
    QVERIFY(f.service.endpoints().contains(QStringLiteral("Peer 0 #9")));

    // Every device with its few names fills the table; a name beyond is not kept...
    for (int i = 1; i < devices; ++i)
        for (int n = 0; n < MdnsService::maxNamesPerFingerprint; ++n)
            publish(i, QStringLiteral("Peer %1 #%2").arg(i).arg(n));
    // The count of seen marks includes names that find no place in the table: the device is still
    // marked, only the name is not kept. Waiting for that count means all the events have been
    // handled before the size is checked.
    QVERIFY(
        waitUntil([&] { return f.nearby.seen.size() == 10 + (devices - 1) * MdnsService::maxNamesPerFingerprint; }));
    QCOMPARE(f.service.endpoints().size(), MdnsService::maxEndpoints);
    // ...until devices leave the list: their names make room.
    f.nearby.listed.remove(0, 20);
    publish(devices - 1, QStringLiteral("Last"));
    QVERIFY(waitUntil([&] { return f.service.endpoints().contains(QStringLiteral("Last")); }));
    QVERIFY(f.service.endpoints().size() <= MdnsService::maxEndpoints);
    QVERIFY(!f.service.endpoints().contains(QStringLiteral("Peer 0 #9")));
}

void TestMdnsService::resolvesAreBoundedAndQueued()
{
    Fixture f;
    auto *b = f.browse();
    auto named = [](int i) { return QStringLiteral("S%1").arg(i); };
    // 36 services more than can be in flight and queued together, so the test also covers those
    // that found no place in the queue.
    const int flood = MdnsService::maxResolves + MdnsService::maxQueuedResolves + 36;
    for (int i = 0; i < flood; ++i)
        b->found(peerService(named(i), 41285, {}));
    QCOMPARE(b->resolvesInFlight(), MdnsService::maxResolves);
    // A lost service leaves the queue, or ends its resolve in flight for the next one.
    b->lost(peerService(named(0), 41285, {}));
    b->lost(peerService(named(100), 41285, {}));
    QCOMPARE(b->resolvesInFlight(), MdnsService::maxResolves);
    QVERIFY(waitUntil([&] { return b->resolvesInFlight() == 0; }));
    QCOMPARE(b->mostResolvesInFlight, MdnsService::maxResolves);
    // All were resolved once, those beyond the queue as places freed.
    QStringList expected;
    for (int i = 0; i < flood; ++i)
        if (i != 100)
            expected << named(i);
    QStringList requested;
    for (const auto &r : b->resolveRequests)
        requested << r.name;
    // Both lists are sorted because the test fixes which services were requested and that each was
    // requested once, not the order in which places were given out.
    requested.sort();
    expected.sort();
    QCOMPARE(requested, expected);

    // Once the flood is through, a peer that turns up is resolved and verified.
    f.nearby.answers.insert(QStringLiteral("10.0.0.7"), device(QStringLiteral("10.0.0.7"), 41285, peerFp));
    // The found event carries no address or TXT entries; the backend's answer to the resolve
    // supplies them. The service thus takes the whole path from found to verified, which shows
    // that the flood left no place occupied.
    f.backend.resolutions[QStringLiteral("Peer")] =
        peerService(QStringLiteral("Peer"), 41285, txt(peerFp), {QStringLiteral("10.0.0.7")});
    b->found(peerService(QStringLiteral("Peer"), 41285, {}));
    QVERIFY(waitUntil([&] { return f.nearby.seen == QStringList{peerFp}; }));
}

void TestMdnsService::searchesAreBoundedInTotalAndPerResponder()
{
    Fixture f;
    f.nearby.gated = true;
    auto *b = f.browse();
    auto fingerprint = [](char c, int i) {
        // 38 equal letters and two digits make a fingerprint of 40 characters that is unique for
        // indexes up to 99, enough for the hundred hosts.
        return QString(38, QLatin1Char(c)) + QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
    };
    // One host announces one fingerprint after another, with no device behind any...
    QSet<QString> floodFps;
    for (int i = 0; i < 10; ++i) {
        auto s =
            peerService(QStringLiteral("Flood %1").arg(i), 40000 + i,
                        txt(fingerprint('a', i), QStringLiteral("Q10"), QStringLiteral("192.168.1.%1").arg(200 + i)));
        // One shared host name makes these ten services a single responder for the limit, although
        // their names, ports, addresses and fingerprints all differ.
        s.hostName = QStringLiteral("flood.local");
        floodFps.insert(fingerprint('a', i));
        b->resolved(s);
    }
    // ...and many hosts one each, each with a device behind it.
    const int hosts = 100;
    for (int i = 0; i < hosts; ++i) {
        const QString ip = QStringLiteral("10.0.%1.%2").arg(i / 100).arg(i % 100 + 1);
        f.nearby.answers.insert(ip, device(ip, 41285, fingerprint('b', i)));
        auto s =
            peerService(QStringLiteral("Peer %1").arg(i), 41285, txt(fingerprint('b', i), QStringLiteral("Q10"), ip));
        s.hostName = QStringLiteral("peer%1.local").arg(i);
        b->resolved(s);
    }
    auto floodProbes = [&] {
        return int(std::count_if(f.nearby.probes.cbegin(), f.nearby.probes.cend(),
                                 [&](const QString &p) { return floodFps.contains(p.section(QLatin1Char(' '), 1)); }));
    };
    // Every search is in its first probe, held at the gate.
    QCOMPARE(f.nearby.probes.size(), MdnsService::maxSearches);
    QCOMPARE(floodProbes(), MdnsService::maxSearchesPerResponder);

    // What did not fit in the queues goes ahead as places free: every host is verified, and the
    // flood's host has all its services searched, two at a time.
    f.nearby.gate->send(true);
    QVERIFY(waitUntil([&] { return f.nearby.seen.size() == hosts; }));
    QVERIFY(waitUntil([&] { return floodProbes() == int(floodFps.size()); }));
    QTest::qWait(20);
    // One probe for each service: 10 of the flood and 100 of the hosts. No search was lost when
    // the queues were full and none ran twice.
    QCOMPARE(f.nearby.probes.size(), int(floodFps.size()) + hosts);
    QCOMPARE(f.service.endpoints().size(), hosts);
    QCOMPARE(f.service.endpoints().value(QStringLiteral("Peer 99")).ip, QStringLiteral("10.0.0.100"));
}

// A flood of services from one responder whose searches never end does not hold up another's:
// the genuine service, found last, is resolved and verified while the flood still waits.
void TestMdnsService::genuineServiceVerifiedDuringFlood()
{
    Fixture f;
    auto *b = f.browse();
    const int flood = 2000;
    for (int i = 0; i < flood; ++i) {
        const QString name = QStringLiteral("Flood %1").arg(i);
        const QString ip = QStringLiteral("10.200.%1.%2").arg(i / 250).arg(i % 250 + 1); // on eth0's 10/8
        auto s = peerService(name, 40000,
                             txt(QStringLiteral("%1").arg(i, 40, 10, QLatin1Char('0')), QStringLiteral("Q10"), ip));
        s.hostName = QStringLiteral("flood.local");
        f.backend.resolutions[name] = s;
        // The flood's addresses are held and the gate is not opened before the fixture ends, and
        // the clock does not move, so its searches keep their places throughout.
        f.nearby.held.insert(ip);
        b->found(peerService(name, 40000, {}));
    }
    f.nearby.answers.insert(QStringLiteral("10.0.0.7"), device(QStringLiteral("10.0.0.7"), 41285, peerFp));
    f.backend.resolutions[QStringLiteral("Peer")] =
        peerService(QStringLiteral("Peer"), 41285, txt(peerFp), {QStringLiteral("10.0.0.7")});
    b->found(peerService(QStringLiteral("Peer"), 41285, {}));
    QVERIFY(waitUntil([&] { return f.nearby.seen == QStringList{peerFp}; }, 20000));
    QCOMPARE(b->mostResolvesInFlight, MdnsService::maxResolves);
    // The flood's responder has its two searches in flight; the rest wait.
    QCOMPARE(f.nearby.probes.size(), MdnsService::maxSearchesPerResponder + 1);
}

// Resolves and probes end only when the test takes a turn: the flood's probes never answer, or in
// the silent layouts never end, each turn moving the clock past the probe deadline. The genuine
// service, found last or found midway and named like a device the user knows, is verified within
// a few turns however the flood names its hosts and addresses, and whatever of a known device's
// name and fingerprint it copies. Late: after so many turns of the flood, which goes on being found.
void TestMdnsService::genuineServiceTakesItsTurnInAFlood_data()
{
    QTest::addColumn<bool>("hostEach");
    QTest::addColumn<int>("addresses");  // the flood's distinct addresses; 0: a silent one each
    QTest::addColumn<QString>("known");  // "", "listed", "favourite" elsewhere or "favourite here"
    QTest::addColumn<QString>("copies"); // "", "name", "fingerprint" or "both": what the flood copies
    QTest::addColumn<int>("foundAfter");
    QTest::addColumn<int>("late");
    QTest::addColumn<int>("most"); // turns, from its find
    const QString none, favourite = QStringLiteral("favourite here");
    // With foundAfter equal to the size of the flood and late at 0, the genuine service is found
    // right after the last hostile one and has to be verified within three turns.
    QTest::newRow("last, behind one host") << false << 1 << none << none << 2000 << 0 << 3;
    QTest::newRow("last, behind a host each") << true << 1 << none << none << 2000 << 0 << 3;
    QTest::newRow("last, behind a host each at many addresses") << true << 200 << none << none << 2000 << 0 << 3;
    // A value of 1000 has the genuine service found just before hostile service 1000, so half the
    // flood is ahead of it and the other half arrives behind it.
    QTest::newRow("listed, midway behind one host") << false << 1 << QStringLiteral("listed") << none << 1000 << 0 << 3;
    QTest::newRow("favourite, midway behind a host each at many addresses")
        << true << 200 << QStringLiteral("favourite") << none << 1000 << 0 << 3;
    // Each hostile service at a silent address of its own, all naming the same silent ones.
    QTest::newRow("late, behind silent addresses") << true << 0 << none << none << 2000 << 3 << 3;
    QTest::newRow("favourite late, behind silent addresses") << true << 0 << favourite << none << 2000 << 3 << 3;
    QTest::newRow("late, behind copies of a favourite's name")
        << true << 0 << none << QStringLiteral("name") << 2000 << 3 << 3;
    QTest::newRow("favourite late, behind copies of its name")
        << true << 0 << favourite << QStringLiteral("name") << 2000 << 3 << 3;
    QTest::newRow("late, behind copies of a favourite's fingerprint")
        << true << 0 << none << QStringLiteral("fingerprint") << 2000 << 3 << 3;
    QTest::newRow("favourite late, behind copies of its fingerprint")
        << true << 0 << favourite << QStringLiteral("fingerprint") << 2000 << 3 << 3;
    QTest::newRow("late, behind copies of a favourite's name and fingerprint")
        << true << 0 << none << QStringLiteral("both") << 2000 << 3 << 3;
    QTest::newRow("favourite late, behind copies of its name and fingerprint")
        << true << 0 << favourite << QStringLiteral("both") << 2000 << 3 << 3;
}

void TestMdnsService::genuineServiceTakesItsTurnInAFlood()
{
    QFETCH(bool, hostEach);
    QFETCH(int, addresses);
    QFETCH(QString, known);
    QFETCH(QString, copies);
    QFETCH(int, foundAfter);
    QFETCH(int, late);
    QFETCH(int, most);
    Fixture f;
    f.nearby.gated = true;
    if (known == QLatin1String("listed"))
        f.nearby.listed << device(QStringLiteral("10.0.0.99"), 41285, peerFp);
    else if (!known.isEmpty())
        f.favorites << FavoriteDevice{.fingerprint = peerFp,
                                      .ip = known == QLatin1String("favourite here") ? QStringLiteral("10.0.0.7")
                                                                                     : QStringLiteral("10.0.0.99"),
                                      .port = 41285,
                                      .alias = QStringLiteral("Peer")};
    // What the flood copies: the genuine's own name and fingerprint, or another favourite's.
    QString copiedName = QStringLiteral("Peer"), copiedFp = peerFp;
    // The genuine service is a stranger in these rows, while the flood poses as a favourite called
    // "Desk". The claim must not let the flood crowd out a service that has no claim to make.
    if (known.isEmpty() && !copies.isEmpty()) {
        copiedName = QStringLiteral("Desk");
        copiedFp = QString(40, QLatin1Char('d'));
        f.favorites << FavoriteDevice{
            .fingerprint = copiedFp, .ip = QStringLiteral("10.0.0.50"), .port = 41285, .alias = copiedName};
    }
    QStringList silent;
    // Nineteen addresses that every hostile service of the silent layout names beside its own.
    // They lie in eth0's subnet, so they are not filtered out and a search has to deal with them.
    for (int i = 1; i < 20; ++i)
        silent << QStringLiteral("10.201.0.%1").arg(i); // on eth0's 10/8
    f.nearby.silent = QSet<QString>(silent.cbegin(), silent.cend());
    auto *b = f.browse();
    // Resolves now end when answerHeld() is called, which lets a turn decide how many stages a
    // service can pass.
    b->holdResolves = true;
    f.nearby.answers.insert(QStringLiteral("10.0.0.7"), device(QStringLiteral("10.0.0.7"), 41285, peerFp));
    f.backend.resolutions[QStringLiteral("Peer")] =
        peerService(QStringLiteral("Peer"), 41285, txt(peerFp), {QStringLiteral("10.0.0.7")});
    const int flood = 2000;
    int found = 0;
    const auto findHostile = [&] {
        const int i = found++;
        const bool named = copies == QLatin1String("name") || copies == QLatin1String("both");
        const bool claimed = copies == QLatin1String("fingerprint") || copies == QLatin1String("both");
        // The copies are numbered from 2 in the form "Peer (2)", the same form a device takes when
        // its own name is already in use.
        const QString name =
            named ? QStringLiteral("%1 (%2)").arg(copiedName).arg(i + 2) : QStringLiteral("Flood %1").arg(i);
        const QString fp = claimed ? copiedFp : QStringLiteral("%1").arg(i, 40, 10, QLatin1Char('0'));
        DnssdService s;
        if (addresses > 0) {
            s = peerService(name, 40000 + i, txt(fp), {QStringLiteral("10.200.0.%1").arg(i % addresses + 1)});
        } else {
            const QString own = QStringLiteral("10.200.%1.%2").arg(i / 250).arg(i % 250 + 1);
            f.nearby.silent.insert(own);
            s = peerService(name, 40000 + i, txt(fp, QStringLiteral("Q10"), silent.join(QLatin1Char(','))), {own});
        }
        s.hostName = hostEach ? QStringLiteral("flood%1.local").arg(i) : QStringLiteral("flood.local");
        f.backend.resolutions[name] = s;
        b->found(peerService(name, 40000 + i, {}));
    };
    bool peerFound = false;
    const auto findPeer = [&] {
        b->found(peerService(QStringLiteral("Peer"), 41285, {}));
        peerFound = true;
    };
    for (int i = 0; i < flood; ++i) {
        if (i == foundAfter)
            findPeer();
        findHostile();
    }
    if (foundAfter >= flood && late == 0)
        findPeer();
    // A turn: the flood goes on being found, the resolves in flight answer, then the probes in
    // flight, and the clock moves past the probe deadline.
    int turns = 0;
    for (int turn = 1; f.nearby.seen.isEmpty() && turns < 20; ++turn) {
        // In the late rows sixteen more hostile services arrive each turn, ahead of the genuine
        // one in the turn in which it is found, so the queues never get a chance to drain.
        if (late > 0)
            for (int i = 0; i < 16; ++i)
                findHostile();
        if (turn == late)
            findPeer();
        // Turns count from the moment the genuine service has been found, its own turn included,
        // so the bound does not depend on how long the flood ran before it.
        if (peerFound)
            ++turns;
        b->answerHeld();
        // A new gate is in place before the old one opens. The probes already waiting are
        // released, and those they make room for stop at the new gate until the next turn;
        // otherwise a single turn could carry a search through all its stages.
        std::exchange(f.nearby.gate, std::make_shared<OneShot<bool>>())->send(true);
        f.timers.advance(MdnsService::probeDeadline);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    // If the service is never verified the loop gives up after 19 rounds, and the count of turns
    // then exceeds the bound, so the test fails here with that number.
    QVERIFY2(turns <= most, qPrintable(QStringLiteral("verified after %1 turns").arg(turns)));
    QCOMPARE(f.nearby.seen, QStringList{peerFp});
    QCOMPARE(f.service.endpoints().value(QStringLiteral("Peer")).ip, QStringLiteral("10.0.0.7"));
    QCOMPARE(b->mostResolvesInFlight, MdnsService::maxResolves);
    if (addresses == 0) {
        // The silent addresses all of them name cost one probe each.
        QCOMPARE(std::count_if(f.nearby.probes.cbegin(), f.nearby.probes.cend(),
                               [](const QString &p) { return p.startsWith(QLatin1String("10.201.0.")); }),
                 silent.size());
    }
    // The flood's searches end with the browse.
    runTask(f.service.stopBrowsing());
    // The flag is cleared first, so that a probe starting during the clean-up does not wait at a
    // gate that will not be opened again.
    f.nearby.gated = false;
    f.nearby.gate->send(true);
    QTest::qWait(5);
}

// Services claiming a favourite's fingerprint, resolved faster than they can be searched, share one
// preferred place: a stranger resolved after them, or the favourite at the address it is known at
// amid later ones, is searched next.
void TestMdnsService::copiesOfAClaimShareOnePlace_data()
{
    QTest::addColumn<bool>("favourite"); // the genuine service is the favourite they copy
    QTest::addColumn<int>("copiesAfter");
    QTest::newRow("a stranger after them") << false << 0;
    QTest::newRow("the favourite at its address, amid them") << true << 300;
}

void TestMdnsService::copiesOfAClaimShareOnePlace()
{
    QFETCH(bool, favourite);
    QFETCH(int, copiesAfter);
    Fixture f;
    f.nearby.gated = true;
    // In the first row the copies claim the fingerprint of some other favourite and the genuine
    // service is a stranger; in the second they claim the genuine service's own.
    const QString claimed = favourite ? peerFp : QString(40, QLatin1Char('d'));
    f.favorites << FavoriteDevice{.fingerprint = claimed,
                                  .ip = favourite ? QStringLiteral("10.0.0.7") : QStringLiteral("10.0.0.50"),
                                  .port = 41285,
                                  .alias = QStringLiteral("Desk")};
    f.nearby.answers.insert(QStringLiteral("10.0.0.7"), device(QStringLiteral("10.0.0.7"), 41285, peerFp));
    auto *b = f.browse();
    int copies = 0;
    const auto resolveCopies = [&](int n) {
        // The counter goes on across calls, so no name, host or address repeats: copy 300, the
        // first of the second batch, is "Desk (302)" at 10.200.1.51. Being distinct, the copies
        // share nothing but the fingerprint they claim.
        for (int i = 0; i < n; ++i, ++copies) {
            const QString own = QStringLiteral("10.200.%1.%2").arg(copies / 250).arg(copies % 250 + 1);
            f.nearby.silent.insert(own);
            auto s = peerService(QStringLiteral("Desk (%1)").arg(copies + 2), 41285, txt(claimed), {own});
            s.hostName = QStringLiteral("copy%1.local").arg(copies);
            // The copies are resolved directly, without the resolve queue, so they reach the
            // searches faster than these can finish, and it is the order of waiting searches that
            // is tested.
            b->resolved(s);
        }
    };
    resolveCopies(300);
    b->resolved(peerService(QStringLiteral("Peer"), 41285, txt(peerFp), {QStringLiteral("10.0.0.7")}));
    resolveCopies(copiesAfter);
    int turns = 0;
    while (f.nearby.seen.isEmpty() && turns < 20) {
        ++turns;
        std::exchange(f.nearby.gate, std::make_shared<OneShot<bool>>())->send(true);
        f.timers.advance(MdnsService::probeDeadline);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    // Two turns leave room for the searches already running and then the genuine one. Had each of
    // the 300 copies a preferred place of its own, the wait would grow with their number.
    QVERIFY2(turns <= 2, qPrintable(QStringLiteral("verified after %1 turns").arg(turns)));
    QCOMPARE(f.service.endpoints().value(QStringLiteral("Peer")).ip, QStringLiteral("10.0.0.7"));
}

void TestMdnsService::ip4OnlyOnTheReceivingLink_data()
{
    QTest::addColumn<QString>("ip4");
    QTest::addColumn<quint32>("interfaceIndex");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QStringList>("probed");
    QTest::newRow("inside the subnet") << QStringLiteral("192.168.1.30") << 2u << QStringList{}
                                       << QStringList{QStringLiteral("192.168.1.30")};
    QTest::newRow("inside a wider one of the interface")
        << QStringLiteral("10.200.0.7") << 2u << QStringList{} << QStringList{QStringLiteral("10.200.0.7")};
    QTest::newRow("outside, next door") << QStringLiteral("192.168.2.30") << 2u << QStringList{} << QStringList{};
    QTest::newRow("public") << QStringLiteral("8.8.8.8") << 2u << QStringList{} << QStringList{};
    QTest::newRow("another interface's subnet") << QStringLiteral("172.20.0.1") << 2u << QStringList{} << QStringList{};
    QTest::newRow("that interface's own")
        << QStringLiteral("172.20.0.1") << 3u << QStringList{} << QStringList{QStringLiteral("172.20.0.1")};
    QTest::newRow("not IPv4") << QStringLiteral("fe80::1,::ffff:192.168.1.30") << 2u << QStringList{} << QStringList{};
    QTest::newRow("garbage") << QStringLiteral(
        "192.168.1,192.168.1.300,192.168.01.30,0xc0.168.1.30,192.168.1.30/24, ,peer.local,3232235806")
                             << 2u << QStringList{} << QStringList{};
    QTest::newRow("mixed keeps the inside ones")
        << QStringLiteral("8.8.8.8, 10.0.0.9 ,192.168.9.9,192.168.1.40") << 2u << QStringList{}
        << QStringList{QStringLiteral("192.168.1.40"), QStringLiteral("10.0.0.9")};
    // No interface has the index 9, so there is no subnet an ip4 entry could lie in and the text
    // is ignored as a whole. The resolved address is not subject to that check and is probed.
    QTest::newRow("unknown interface: resolved addresses only")
        << QStringLiteral("192.168.1.30") << 9u << QStringList{QStringLiteral("192.168.1.31")}
        << QStringList{QStringLiteral("192.168.1.31")};
}

void TestMdnsService::ip4OnlyOnTheReceivingLink()
{
    QFETCH(QString, ip4);
    QFETCH(quint32, interfaceIndex);
    QFETCH(QStringList, addresses);
    QFETCH(QStringList, probed);
    Fixture f;
    auto *b = f.browse();
    auto s = peerService(QStringLiteral("Peer"), 41285, txt(peerFp, QStringLiteral("Q10"), ip4), addresses);
    s.interfaceIndex = interfaceIndex;
    f.resolve(b, s);
    QStringList ips;
    for (const auto &p : f.nearby.probes)
        ips << p.section(QLatin1Char(':'), 0, 0);
    QCOMPARE(ips, probed);
}

QTEST_GUILESS_MAIN(TestMdnsService)
} // namespace tst_mdns_service

#include "tst_mdns_service.moc"
