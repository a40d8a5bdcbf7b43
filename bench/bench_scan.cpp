// Address sweeps inside two network namespaces this program creates (root only): against silent
// addresses, the /24 sweep's time against the bound that the request time-out and the parallelism
// set, the resident memory of a /8 range sweep over its first seconds, and how long a listed
// device that leaves stays listed while a smart scan sweeps a stored 10.0.0.1-10.255.255.254
// (routed into the silent namespace, which has no other link); against addresses that refuse at
// once (local to the far namespace, which listens on none of them), the resident memory of the
// nearby list's range sweep at 200,000 addresses and every 200,000 after, up to a count.
// Every request goes through the real peer info client, as the nearby-device list sends it.
//   bench_scan [--only KIND[,KIND]] [seconds of the /8 sweep=4] [seconds to wait for the departure=120]
//              [addresses of the refusing sweep=1200000]
// KIND: subnet, range, departure, memory. BENCH_NETNS_PREFIX (at most 6 characters) starts the
// namespaces' names.
#include "core/coro.h"
#include "core/log.h"
#include "net/discovery/peer_info_client.h"
#include "net/discovery/nearby_devices.h"
#include "net/server/server_notifier.h"
#include "net/scan/ip_range.h"
#include "net/scan/nearby_scans.h"
#include "support/fake_network.h"
#include "support/fake_peer_services.h"
#include "support/run_task.h"
#include "support/netns.h"
#include "support/processes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <functional>
#include <unistd.h>

using namespace vv;
using test::NetnsPair;

namespace {

// Silent: routed to namespace B, which drops them without an answer.
const QString subnetBase = QStringLiteral("198.18.100.1");
const QString silentSubnet = QStringLiteral("198.18.100.0/24");
// The loopback range, made silent inside namespace A the same way.
const QString wideRange = QStringLiteral("127.0.0.0-127.255.255.255");
// The stored range of the departure run, made silent the same way.
const QString storedRange = QStringLiteral("10.0.0.1-10.255.255.254");
const QString storedNet = QStringLiteral("10.0.0.0/8");
// Local to namespace B, which listens on none of them: every connection is refused at once.
const QString refusingRange = QStringLiteral("100.64.0.1-100.127.255.254");
const QString refusingNet = QStringLiteral("100.64.0.0/10");
constexpr int memoryStep = 200'000;
constexpr qint64 port = 41285;
constexpr double requestTimeoutS = 2.0; // the discovery client's connect limit

// The list as the sweeps see it, asking each address through the real client.
class SweepList final : public ScanTargetList {
public:
    explicit SweepList(ProviderContainer &c) : container_(c) { state_.discoverable = true; }

    int asked = 0;
    int answered = 0;
    int inFlight = 0;
    int peakInFlight = 0;

    void stop() { state_.discoverable = false; }

    const NearbyDevicesState &nearbyState() const override { return state_; }
    void upsertDevice(const Device &) override {}
    bool removeDevice(const QString &, const std::optional<QString> &) override { return false; }
    QCoro::Task<std::optional<Device>> requestDeviceInfo(QString ip, qint64 peerPort,
                                                         std::optional<QString> fp) override
    {
        ++asked;
        peakInFlight = std::max(peakInFlight, ++inFlight);
        auto device = co_await container_.read(peerInfoClientProvider).fetchInfo(false, ip, peerPort, fp);
        --inFlight;
        if (device)
            ++answered;
        co_return device;
    }
    QCoro::Task<std::optional<Device>> checkDevice(Device) override { co_return std::nullopt; }
    void purgeStaleDevices() override {}
    bool heartbeatInProgress() const override { return false; }
    QCoro::Task<void> waitForHeartbeat() override { co_return; }
    void setRunningIps(OrderedSet<QString> ips) override { state_.runningIps = std::move(ips); }
    void setScanningNow(bool scanning) override { state_.scanningNow = scanning; }
    QCoro::Task<void> helloAllKnownDevices() override { co_return; }
    void invalidateMulticastInterfaces() override {}
    QCoro::Task<void> restartMulticastListener() override { co_return; }
    QCoro::Task<void> stopMulticastListener() override { co_return; }
    QCoro::Task<void> announce(AnnounceFlags) override { co_return; }

private:
    ProviderContainer &container_;
    NearbyDevicesState state_;
};

QCoro::Task<void> sweepSubnet(NearbyScans *scans, bool *done)
{
    co_await scans->scanSubnet({}, subnetBase, port);
    *done = true;
}

QCoro::Task<void> sweepRange(NearbyScans *scans, bool *done)
{
    co_await scans->scanCustomRange({}, port, wideRange);
    *done = true;
}

void waitFor(const bool &done)
{
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// Inside namespace A: one sweep, its figures on standard output.
int sweep(const QString &kind, double seconds)
{
    log::setListener([](const LogRecord &) {});
    test::TestInstance instance(0);
    SweepList list(instance.container);
    NearbyScans scans(ScanEnvironment{.settings = [] { return SettingsState{}; }, .serverRunning = [] { return true; }},
                      list, systemClock());
    // The client set and its identity are loaded before the measurement starts.
    instance.container.read(peerInfoClientProvider);
    const qint64 before = test::ownStatusKb("VmHWM:");
    QElapsedTimer t;
    t.start();
    bool done = false;
    if (kind == QStringLiteral("subnet")) {
        startDetached(sweepSubnet(&scans, &done), loggers::nearbyDevices(), QStringLiteral("sweep"));
        waitFor(done);
        const double elapsed = t.elapsed() / 1000.0;
        const int addresses = list.asked;
        const double bound = std::ceil(double(addresses) / scans.defaultParallelism()) * requestTimeoutS;
        std::printf("/24 sweep of %s: %d silent addresses, %d answered, %d in flight at most\n",
                    qPrintable(silentSubnet), addresses, list.answered, list.peakInFlight);
        std::printf("  time %.2f s; bound ceil(%d / %d) x %.1f s = %.1f s (%.0f%% of it)\n", elapsed, addresses,
                    scans.defaultParallelism(), requestTimeoutS, bound, 100.0 * elapsed / bound);
    } else {
        startDetached(sweepRange(&scans, &done), loggers::nearbyDevices(), QStringLiteral("sweep"));
        qint64 cancelledAt = 0;
        int askedAtCancel = 0;
        // Resident memory as the sweep goes: it forms each address as it asks it.
        QList<std::pair<qint64, qint64>> resident;
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, &sampler, [&] {
            resident.append({t.elapsed(), test::ownStatusKb("VmRSS:")});
        });
        sampler.start(std::max(1000, int(seconds * 100)));
        QTimer::singleShot(int(seconds * 1000), [&] {
            sampler.stop();
            cancelledAt = t.elapsed();
            askedAtCancel = list.asked;
            list.stop();
        });
        waitFor(done);
        const qint64 ended = t.elapsed();
        // The requests still running go on to their time-out; their results are dropped.
        while (list.inFlight > 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
        std::printf("/8 range sweep of %s (16777216 addresses) stopped after %.1f s: %d asked (%d in flight at most), "
                    "ended %.2f s after the stop\n",
                    qPrintable(wideRange), cancelledAt / 1000.0, askedAtCancel, list.peakInFlight,
                    (ended - cancelledAt) / 1000.0);
        std::printf("  VmHWM %lld kB before the sweep, %lld kB after it (+%lld kB); VmRSS now %lld kB\n", before,
                    test::ownStatusKb("VmHWM:"), test::ownStatusKb("VmHWM:") - before, test::ownStatusKb("VmRSS:"));
        std::printf("  VmRSS during the sweep:");
        for (const auto &[at, kb] : resident)
            std::printf(" %.0f s %lld kB;", at / 1000.0, kb);
        std::printf("\n");
    }
    std::fflush(stdout);
    return 0;
}

QCoro::Task<void> sweepStored(NearbyScans *scans, bool *done)
{
    co_await scans->scanCustomRange({}, port, storedRange);
    *done = true;
}

void runFor(qint64 ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, int(ms - t.elapsed()));
}

// The real nearby list of a running server on `port`, asking through `peers`, and its sweeps.
struct RealList {
    RealList(test::TestInstance &self, PeerInfoRequests &peers)
        : env{
            .multicastSettings = [] { return MulticastSettings{}; },
            .server = [this]() -> const ServerState * { return &running; },
            .ownFingerprint = [&self] { return self.fingerprint; },
            .updateFavorite = [](Device) -> QCoro::Task<void> { co_return; },
        },
          list(std::make_unique<NearbyDevicesNotifier>(
              env, NearbyServices{peers, udp, noInterfaces, networkLog, systemClock(), qtTimers()})),
          scans(ScanEnvironment{.settings = [] { return SettingsState{}; }, .serverRunning = [] { return true; }},
                *list, systemClock())
    {}
    const ServerState running{.alias = QStringLiteral("Me"), .port = port};
    QtUdpSocketFactory udp;
    test::FakeNetworkPlatform noInterfaces;
    NetworkLogNotifier networkLog;
    NearbyEnvironment env;
    std::unique_ptr<NearbyDevicesNotifier> list;
    NearbyScans scans;
};

// Inside namespace A: the real list with its heartbeat, a peer on 127.0.0.1 that it lists, a
// smart scan's range sweep, and the peer's server stopped 5 s into the sweep.
int departure(double limitSeconds)
{
    log::setListener([](const LogRecord &) {});
    test::TestInstance self(0);
    test::TestInstance peer(1);
    const auto peerPort = peer.freePort();
    if (!test::runTask(peer.server->startServer(QStringLiteral("Peer"), peerPort)))
        return 1;
    RealList real(self, self.container.read(peerInfoClientProvider));
    NearbyDevicesNotifier *list = real.list.get();
    NearbyScans &scans = real.scans;
    NetworkLogNotifier &networkLog = real.networkLog;
    const auto device = test::runTask(list->requestDeviceInfo(QStringLiteral("127.0.0.1"), peerPort, peer.fingerprint));
    if (!device)
        return 1;
    list->upsertDevice(*device);
    list->setScanningNow(true); // as the smart scan does around its sweep
    bool swept = false;
    startDetached(sweepStored(&scans, &swept), loggers::nearbyDevices(), QStringLiteral("sweep"));
    runFor(5000);
    test::runTask(peer.server->stopServer());
    QElapsedTimer gone;
    gone.start();
    while (!list->state().devices.isEmpty() && gone.elapsed() < qint64(limitSeconds * 1000))
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
    const bool listed = !list->state().devices.isEmpty();
    std::printf("departure during a sweep of %s: the peer's server stopped 5 s into the sweep; %s %.1f s after it "
                "stopped (sweep %s)\n",
                qPrintable(storedRange), listed ? "still listed" : "removed", gone.elapsed() / 1000.0,
                swept ? "ended" : "still running");
    for (const auto &e : networkLog.state())
        if (e.log.startsWith(QStringLiteral("[TCP] Removed")))
            std::printf("  %s\n", qPrintable(e.log));
    std::fflush(stdout);
    // The sweep would run on for hours: leave without unwinding it.
    ::_exit(0);
}

// The real client's requests, counted, with the resident memory at every step of addresses.
class CountingPeers final : public PeerInfoRequests {
public:
    CountingPeers(PeerInfoRequests &real, int step) : real_(real), step_(step) {}

    qint64 asked = 0;
    qint64 answered = 0;
    QList<std::pair<qint64, qint64>> resident; // addresses asked, VmRSS kB
    std::function<void()> stepReached;

    QCoro::Task<std::optional<Device>> fetchInfo(bool announce, QString ip, qint64 peerPort,
                                                 std::optional<QString> fp) override
    {
        if (++asked % step_ == 0) {
            resident.append({asked, test::ownStatusKb("VmRSS:")});
            if (stepReached)
                stepReached();
        }
        auto device = co_await real_.fetchInfo(announce, std::move(ip), peerPort, std::move(fp));
        if (device)
            ++answered;
        co_return device;
    }
    QCoro::Task<std::optional<Device>> sendHello(std::optional<QString> fp, QString ip, qint64 peerPort) override
    {
        return real_.sendHello(std::move(fp), std::move(ip), peerPort);
    }

private:
    PeerInfoRequests &real_;
    const int step_;
};

// Connections this network namespace opened so far (its TCP ActiveOpens counter).
qint64 connectionsOpened()
{
    QFile f(QStringLiteral("/proc/net/snmp"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    QList<QByteArrayList> tcp;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("Tcp:"))
            tcp.append(line.simplified().split(' '));
    const qsizetype at = tcp.size() == 2 ? tcp[0].indexOf("ActiveOpens") : -1;
    return at < 0 ? -1 : tcp[1].value(at).toLongLong();
}

QCoro::Task<void> sweepRefusing(NearbyScans *scans) { co_await scans->scanCustomRange({}, port, refusingRange); }

// Inside namespace A: the real list's range sweep over addresses that refuse at once, until
// `addresses` were asked or `limitSeconds` passed.
int memory(qint64 addresses, double limitSeconds)
{
    log::setListener([](const LogRecord &) {});
    test::TestInstance self(0);
    CountingPeers peers(self.container.read(peerInfoClientProvider), memoryStep);
    RealList real(self, peers);
    NearbyScans &scans = real.scans;
    const qint64 before = test::ownStatusKb("VmRSS:");
    const qint64 opened = connectionsOpened();
    QElapsedTimer t;
    t.start();
    QList<qint64> stepAt; // ms since the start, per step
    bool enough = false;
    peers.stepReached = [&] {
        stepAt.append(t.elapsed());
        enough = peers.asked >= addresses;
    };
    startDetached(sweepRefusing(&scans), loggers::nearbyDevices(), QStringLiteral("sweep"));
    while (!enough && t.elapsed() < qint64(limitSeconds * 1000))
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
    const double seconds = t.elapsed() / 1000.0;
    std::printf("refusing range sweep of %s (local to the far namespace): %lld asked in %.1f s (%.0f a second), "
                "%lld answered, %lld connections opened\n",
                qPrintable(refusingRange), peers.asked, seconds, peers.asked / seconds, peers.answered,
                connectionsOpened() - opened);
    std::printf("  VmRSS %lld kB before the sweep;", before);
    for (qsizetype i = 0; i < peers.resident.size(); ++i)
        std::printf(" %lld addresses (%.1f s) %lld kB;", peers.resident[i].first, stepAt.value(i) / 1000.0,
                    peers.resident[i].second);
    std::printf("\n");
    const auto at = [&](qint64 n) -> std::optional<qint64> {
        for (const auto &[count, kb] : peers.resident)
            if (count == n)
                return kb;
        return std::nullopt;
    };
    if (peers.resident.size() >= 2) {
        const auto [firstCount, firstKb] = peers.resident.first();
        const auto [lastCount, lastKb] = peers.resident.last();
        const double mbPerMillion = (lastKb - firstKb) / 1024.0 / (double(lastCount - firstCount) / 1e6);
        std::printf("  VmRSS at %lld addresses %.1f MB, at %lld addresses %.1f MB: %.1f MB per million addresses after "
                    "the first %lld (MB = 2^20 bytes)%s\n",
                    firstCount, firstKb / 1024.0, lastCount, lastKb / 1024.0, mbPerMillion, firstCount,
                    at(addresses) ? "" : "; the count was not reached in time");
    }
    std::fflush(stdout);
    // The sweep would run on for hours: leave without unwinding it.
    ::_exit(0);
}

bool prepare(NetnsPair &lab, QString *error)
{
    const QString via = lab.address(NetnsPair::B);
    const QString ifA = lab.interfaceName(NetnsPair::A);
    // B forwards nothing on: a blackhole route drops what A sends without any answer.
    return lab.exec(NetnsPair::B,
                    {QStringLiteral("sysctl"), QStringLiteral("-qw"), QStringLiteral("net.ipv4.ip_forward=1")}, error)
           && lab.ip(NetnsPair::B,
                     {QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("blackhole"), silentSubnet}, error)
           && lab.ip(NetnsPair::A,
                     {QStringLiteral("route"), QStringLiteral("add"), silentSubnet, QStringLiteral("via"), via}, error)
           && lab.ip(NetnsPair::B,
                     {QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("blackhole"), storedNet}, error)
           && lab.ip(NetnsPair::A,
                     {QStringLiteral("route"), QStringLiteral("add"), storedNet, QStringLiteral("via"), via}, error)
           // B holds the refusing range as its own and listens on none of it: a refusal comes at once.
           && lab.ip(NetnsPair::B,
                     {QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("local"), refusingNet,
                      QStringLiteral("dev"), QStringLiteral("lo")},
                     error)
           && lab.ip(NetnsPair::A,
                     {QStringLiteral("route"), QStringLiteral("add"), refusingNet, QStringLiteral("via"), via}, error)
           // Loopback beyond 127.0.0.1 (whose own local route stays) leaves A for B, which drops it as martian.
           && lab.exec(NetnsPair::A,
                       {QStringLiteral("sysctl"), QStringLiteral("-qw"),
                        QStringLiteral("net.ipv4.conf.all.route_localnet=1"),
                        QStringLiteral("net.ipv4.conf.%1.route_localnet=1").arg(ifA)},
                       error)
           && lab.ip(NetnsPair::A,
                     {QStringLiteral("route"), QStringLiteral("del"), QStringLiteral("local"),
                      QStringLiteral("127.0.0.0/8"), QStringLiteral("table"), QStringLiteral("local")},
                     error)
           && lab.ip(NetnsPair::A,
                     {QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("127.0.0.0/8"),
                      QStringLiteral("via"), via},
                     error);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QStringLiteral("--sweep") && args.value(2) == QStringLiteral("departure"))
        return departure(args.value(3).toDouble());
    if (args.value(1) == QStringLiteral("--sweep") && args.value(2) == QStringLiteral("memory"))
        return memory(args.value(4).toLongLong(), args.value(3).toDouble());
    if (args.value(1) == QStringLiteral("--sweep"))
        return sweep(args.value(2), args.value(3).toDouble());
    QStringList kinds{QStringLiteral("subnet"), QStringLiteral("range"), QStringLiteral("departure"),
                      QStringLiteral("memory")};
    QStringList rest = args.mid(1);
    if (rest.value(0) == QStringLiteral("--only")) {
        kinds = rest.value(1).split(QLatin1Char(','), Qt::SkipEmptyParts);
        rest = rest.mid(2);
    }
    const double seconds = rest.size() > 0 ? rest.value(0).toDouble() : 4.0;
    const double departureLimit = rest.size() > 1 ? rest.value(1).toDouble() : 120.0;
    const qint64 memoryAddresses = rest.size() > 2 ? rest.value(2).toLongLong() : 1'200'000;
    // Refusals come at once: even a slow machine asks a few thousand addresses a second.
    const double memoryLimit = 900.0;
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_scan creates network namespaces and needs root\n");
        return 2;
    }
    log::setListener([](const LogRecord &) {});
    const QString prefix = qEnvironmentVariable("BENCH_NETNS_PREFIX", QStringLiteral("vvbs")).left(6);
    NetnsPair lab(prefix, 31);
    QString error = lab.setUp();
    if (error.isEmpty())
        prepare(lab, &error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "namespace set-up failed: %s\n", qPrintable(error));
        return 1;
    }
    // Where A's traffic can go: its veth to B and nothing else; B has no other link.
    QProcess routes;
    routes.start(QStringLiteral("ip"), {QStringLiteral("-n"), lab.name(NetnsPair::A), QStringLiteral("route")});
    routes.waitForFinished(5000);
    std::printf("routes of the sweeping namespace:\n%s", routes.readAllStandardOutput().constData());
    for (const QString &kind : std::as_const(kinds)) {
        const double limit = kind == QStringLiteral("departure") ? departureLimit
                             : kind == QStringLiteral("memory")  ? memoryLimit
                                                                 : seconds;
        QProcess *p = lab.start(NetnsPair::A, {QCoreApplication::applicationFilePath(), QStringLiteral("--sweep"), kind,
                                               QString::number(limit), QString::number(memoryAddresses)});
        const bool finished = p->waitForFinished(int(std::max(120.0, limit + 60) * 1000));
        std::fputs(p->readAllStandardOutput().constData(), stdout);
        std::fputs(p->readAllStandardError().constData(), stderr);
        if (!finished || p->exitCode() != 0) {
            std::fprintf(stderr, "%s sweep failed\n", qPrintable(kind));
            return 1;
        }
        lab.stop(p);
    }
    return 0;
}
