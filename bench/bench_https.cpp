// HTTPS transport on loopback: one fresh pinned connection (handshake + request + reply), and
// requests per second against an info-style route served by a second process.
//   bench_https [requests=200] [seconds=3] [concurrency=16]
#include "core/tls/security_context.h"
#include "net/http/https_client.h"
#include "net/http/https_server.h"
#include "support/run_task.h"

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
        const HttpResult r = test::runTask(client.send(request));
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
    std::printf("info route from a second process: %.0f requests/s (%d ok, %d failed, %d in flight, %.1f s; one connection per request)\n",
                done / elapsed, done, failed, concurrency, elapsed);

    child.closeWriteChannel();
    child.waitForFinished(5000);
    return 0;
}
