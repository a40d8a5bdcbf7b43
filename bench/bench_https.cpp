// HTTPS transport on loopback: one fresh pinned connection (handshake + request + reply), and
// requests per second against an info-style route served by a second process; then a power
// sheet's status queries and a lock request against the real power routes, each on fresh
// connections and on kept ones.
//   bench_https [requests=200] [seconds=3] [concurrency=16]
#include "core/tls/security_context.h"
#include "net/api/api_clients.h"
#include "net/api/peer_client.h"
#include "net/http/https_client.h"
#include "net/http/https_server.h"
#include "support/fake_peer_services.h"
#include "support/power_routes_host.h"
#include "support/run_task.h"
#include "support/tls_peers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSocketNotifier>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace vv;

namespace {

int serve()
{
    const auto identity = loadSecurityContext(generateSecurityContext());
    HttpRouter router;
    router.add("GET", QStringLiteral("/ostrel/remote/info"), [](HttpRequest r) -> QCoro::Task<HttpResponse> {
        QJsonObject dto{{QStringLiteral("alias"), QStringLiteral("Bench")},
                        {QStringLiteral("deviceModel"), QStringLiteral("Linux")},
                        {QStringLiteral("deviceType"), QStringLiteral("mac")},
                        {QStringLiteral("fingerprint"), r.clientFingerprint.value_or(QString())},
                        {QStringLiteral("port"), 41285},
                        {QStringLiteral("version"), QStringLiteral("Q10")},
                        {QStringLiteral("allowWakeOnLan"), false},
                        {QStringLiteral("allowedPowerActions"), 1022}};
        co_return HttpResponse::json(200, dto);
    });
    HttpsServerLimits limits;
    limits.maxConnectionsPerAddress = 1024;
    limits.maxConnections = 1024;
    HttpsServer server(*identity, router.handler(), qtTimers(), limits);
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 1;
    std::printf("%u %s\n", server.serverPort(), qPrintable(identity->fingerprint));
    std::fflush(stdout);
    // Ends when the parent closes our standard input.
    QSocketNotifier stdinGone(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&stdinGone, &QSocketNotifier::activated, qApp, [] {
        char b;
        if (::read(STDIN_FILENO, &b, 1) <= 0)
            QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}

QCoro::Task<void> worker(const HttpsClient *client, HttpClientRequest request, qint64 deadline, const QElapsedTimer *clock,
                         int *done, int *failed, int *running)
{
    while (clock->elapsed() < deadline) {
        const HttpResult r = co_await client->send(request);
        if (std::holds_alternative<HttpReply>(r) && std::get<HttpReply>(r).status == 200)
            ++*done;
        else
            ++*failed;
    }
    --*running;
}

// ---- a power sheet and a lock request, against the real routes ----

// Nothing is expected to go offline here: a lock leaves the peer where it is.
class StayingPresence final : public PowerPresence {
public:
    void expectOffline(const Device &, PowerAction) override {}
    QCoro::Task<bool> recheckDevice(Device) override { co_return true; }
};

// What the sheet asks when it opens: both statuses at once.
QCoro::Task<bool> sheetStatus(PeerClient *client, Device device)
{
    auto keepAwake = client->fetchKeepAwakeStatus(device);
    auto display = client->fetchDisplayStatus(device);
    const auto k = co_await std::move(keepAwake);
    const auto d = co_await std::move(display);
    co_return k.reachable &&d.reachable &&k.value &&d.value;
}

QCoro::Task<bool> lock(PeerClient *client, Device device)
{
    const PeerResult<Done> r = co_await client->sendPowerAction(PowerAction::lock, std::move(device));
    co_return std::holds_alternative<Done>(r);
}

QList<double> sorted(QList<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return ms;
}

// Medians of `rounds` sheets and lock requests, on fresh connections (a new client set for every
// round, as before connections were kept) and on kept ones.
int powerSheetFigures(int rounds)
{
    // The target's key for us, and ours for it.
    const QString targetKey = QStringLiteral("0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a");
    const QString ownKey = QStringLiteral("1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b");
    test::PowerRoutesHost target;
    target.favorites.favorites = {FavoriteDevice{.id = targetKey,
                                                 .fingerprint = test::storedIdentity(1).certificateHash,
                                                 .ip = QStringLiteral("127.0.0.1"),
                                                 .port = 41285,
                                                 .alias = QStringLiteral("Desk"),
                                                 .pairId = ownKey}};
    test::TestInstance self(1);
    self.container.override(powerPresenceProvider, std::shared_ptr<PowerPresence>(std::make_shared<StayingPresence>()));
    const Device device{.ip = QStringLiteral("127.0.0.1"),
                        .port = target.port(),
                        .fingerprint = test::storedIdentity(0).certificateHash,
                        .alias = QStringLiteral("Office"),
                        .deviceType = DeviceType::windows};
    self.favorites->list = {FavoriteDevice{.id = ownKey,
                                           .fingerprint = device.fingerprint,
                                           .ip = device.ip,
                                           .port = device.port,
                                           .alias = device.alias,
                                           .deviceType = device.deviceType,
                                           .pairId = targetKey}};
    PeerClient client(self.container);
    int failed = 0;
    auto measure = [&](bool kept, const std::function<QCoro::Task<bool>()> &what) {
        QList<double> ms;
        QElapsedTimer t;
        for (int i = 0; i < rounds + 1; ++i) {
            if (!kept)
                self.container.override(apiHttpClientsProvider,
                                        std::make_shared<ApiHttpClientsService>(self.container));
            target.clock.advance(std::chrono::milliseconds(PowerController::minActionGapMs)); // one action a second
            t.start();
            const bool ok = test::runTask(what());
            if (i > 0) // the first opens the kept connections
                ms << double(t.nsecsElapsed()) / 1e6;
            failed += !ok;
        }
        return sorted(ms);
    };
    const auto sheet = [&] { return sheetStatus(&client, device); };
    const auto lockIt = [&] { return lock(&client, device); };
    const QList<double> sheetFresh = measure(false, sheet), lockFresh = measure(false, lockIt);
    self.container.override(apiHttpClientsProvider, std::make_shared<ApiHttpClientsService>(self.container));
    const QList<double> sheetKept = measure(true, sheet), lockKept = measure(true, lockIt);
    const auto line = [](const char *what, const QList<double> &fresh, const QList<double> &kept) {
        const double f = fresh[fresh.size() / 2], k = kept[kept.size() / 2];
        std::printf("%-40s median %6.2f ms fresh, %6.2f ms kept (%.2f of fresh); p90 %6.2f / %6.2f ms\n", what, f, k,
                    k / f, fresh[fresh.size() * 9 / 10], kept[kept.size() * 9 / 10]);
    };
    line("power sheet status (keep-awake + display)", sheetFresh, sheetKept);
    line("lock request", lockFresh, lockKept);
    std::printf("(%d rounds each, server in this process; %d failed)\n", rounds, failed);
    return failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("serve"))
        return serve();
    const int requests = args.value(1, QStringLiteral("200")).toInt();
    const int seconds = args.value(2, QStringLiteral("3")).toInt();
    const int concurrency = args.value(3, QStringLiteral("16")).toInt();

    QProcess child;
    child.start(app.applicationFilePath(), {QStringLiteral("serve")});
    if (!child.waitForStarted() || !child.waitForReadyRead(30000)) {
        std::fprintf(stderr, "server process did not start\n");
        return 1;
    }
    const QList<QByteArray> line = child.readLine().trimmed().split(' ');
    const quint16 port = quint16(line.value(0).toUInt());
    const QString fingerprint = QString::fromLatin1(line.value(1));

    const auto identity = loadSecurityContext(generateSecurityContext());
    HttpsClient client(*identity, nullptr, HttpsClientOptions{Millis(5000), Millis(5000), Millis(5000)});
    HttpClientRequest request = HttpClientRequest::get(
        QUrl(QStringLiteral("https://127.0.0.1:%1/ostrel/remote/info?deviceId=x").arg(port)));
    request.expectedFingerprint = fingerprint;

    for (int i = 0; i < 10; ++i) // warm-up
        test::runTask(client.send(request));
    QList<double> ms;
    QElapsedTimer t;
    for (int i = 0; i < requests; ++i) {
        t.start();
        const HttpsClient fresh(*identity, nullptr, client.options()); // keeps nothing from the last one
        const HttpResult r = test::runTask(fresh.send(request));
        ms << double(t.nsecsElapsed()) / 1e6;
        if (!std::holds_alternative<HttpReply>(r)) {
            std::fprintf(stderr, "request failed: %s\n", qPrintable(std::get<HttpFailure>(r).message));
            return 1;
        }
    }
    std::sort(ms.begin(), ms.end());
    std::printf("fresh pinned connection, handshake+request+reply: median %.2f ms, p90 %.2f ms, min %.2f ms (%d requests)\n",
                ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.first(), requests);

    int done = 0, failed = 0, running = concurrency;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < concurrency; ++i)
        worker(&client, request, qint64(seconds) * 1000, &clock, &done, &failed, &running);
    while (running > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    const double elapsed = double(clock.elapsed()) / 1000.0;
    std::printf("info route from a second process: %.0f requests/s (%d ok, %d failed, %d in flight, %.1f s; "
                "kept connections, at most %d)\n",
                done / elapsed, done, failed, concurrency, elapsed, client.options().maxConnectionsPerHost);

    child.closeWriteChannel();
    child.waitForFinished(5000);
    return powerSheetFigures(std::min(requests, 100));
}
