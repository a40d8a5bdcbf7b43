// HTTPS transport on loopback: one fresh pinned connection (handshake + request + reply) to an
// info-style route served by a second process, beside the same request to `openssl s_server -www`
// with an RSA-2048 certificate (both TLS 1.3, both sides presenting a certificate), and requests
// per second on kept connections; then a power sheet's status queries and a lock request against
// the real power routes, each on fresh connections and on kept ones.
//   bench_https [requests=200] [seconds=3] [concurrency=16]
// Everything binds and connects to 127.0.0.1 only.
#include "core/tls/security_context.h"
#include "net/api/api_clients.h"
#include "net/api/peer_client.h"
#include "net/http/https_client.h"
#include "net/http/https_server.h"
#include "support/fake_peer_services.h"
#include "support/power_routes_host.h"
#include "support/processes.h"
#include "support/run_task.h"
#include "support/tls_peers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace vv;

namespace {

// Server half of the benchmark, run in the child process that main() starts from this same
// executable. It writes one line, the port and the certificate fingerprint separated by a space,
// and main() splits that line to know where to connect and what to pin.
int serve()
{
    const auto identity = loadSecurityContext(generateSecurityContext());
    HttpRouter router;
    // The reply carries back the client's fingerprint, or an empty string when the request has
    // none, so the handler reads something from the TLS layer on each request.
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
    // Port 0 lets the system pick a free port, which is why the real one has to be printed
    // afterwards.
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 1;
    std::printf("%u %s\n", server.serverPort(), qPrintable(identity->fingerprint));
    // Standard output is a pipe here and therefore buffered; without the flush the parent would
    // wait out its 30 seconds and give up.
    std::fflush(stdout);
    // Ends when the parent closes our standard input.
    QSocketNotifier stdinGone(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&stdinGone, &QSocketNotifier::activated, qApp, [] {
        char b;
        // A read of 0 means end of file and a negative one an error; both end the process. A byte
        // that does arrive is dropped and serving goes on.
        if (::read(STDIN_FILENO, &b, 1) <= 0)
            QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}

// One of the concurrent request loops. The request is taken by value so that it lives in the
// coroutine's frame, while the pointers refer to main()'s locals, which must stay alive until
// running reaches zero. The counters are plain ints without a lock, so all workers have to resume
// on one thread.
QCoro::Task<void> worker(const HttpsClient *client, HttpClientRequest request, qint64 deadline,
                         const QElapsedTimer *clock, int *done, int *failed, int *running)
{
    // The deadline is checked only before a send. A request already under way is finished and
    // counted, so a worker can end slightly after the deadline.
    while (clock->elapsed() < deadline) {
        const HttpResult r = co_await client->send(request);
        if (std::holds_alternative<HttpReply>(r) && std::get<HttpReply>(r).status == 200)
            ++*done;
        else
            ++*failed;
    }
    // This comes after the last result is counted, because main() stops pumping events and reads
    // the totals once the count is zero.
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
    // QCoro tasks start when they are called, so both requests are under way before the first
    // co_await. Awaiting each call directly would run them one after the other and measure
    // something else.
    auto keepAwake = client->fetchKeepAwakeStatus(device);
    auto display = client->fetchDisplayStatus(device);
    const auto k = co_await std::move(keepAwake);
    const auto d = co_await std::move(display);
    // A round succeeds only if both peers' answers arrived and both hold a value.
    co_return k.reachable &&d.reachable &&k.value &&d.value;
}

// Reduces the result to success or failure for measure(): any alternative other than Done counts
// as a failed round.
QCoro::Task<bool> lock(PeerClient *client, Device device)
{
    const PeerResult<Done> r = co_await client->sendPowerAction(PowerAction::lock, std::move(device));
    co_return std::holds_alternative<Done>(r);
}

// Works on its own copy, so the caller's list keeps its order.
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
    // This entry and the one in self.favorites mirror each other: the id on one side is the pairId
    // on the other, and each holds the other side's certificate hash, identity 1 for us and
    // identity 0 for the target. Change them together.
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
    // Runs the action rounds + 1 times and returns the sorted times of all but the first; 100
    // rounds make 101 runs and 100 samples. A failure in the unrecorded first run still adds to
    // failed, and failed rounds are timed like the others.
    auto measure = [&](bool kept, const std::function<QCoro::Task<bool>()> &what) {
        QList<double> ms;
        QElapsedTimer t;
        for (int i = 0; i < rounds + 1; ++i) {
            // The new client set is built before the timer starts, so a fresh sample holds the
            // connection set-up but not the construction of the clients.
            if (!kept)
                self.container.override(apiHttpClientsProvider,
                                        std::make_shared<ApiHttpClientsService>(self.container));
            // The target runs on a clock the test can move, so the gap between actions costs no
            // real waiting, and the step stays outside the timed part.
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
    // Drops the client set left by the last fresh round, so that the kept series starts from a set
    // of its own and opens its connections in its unrecorded first run.
    self.container.override(apiHttpClientsProvider, std::make_shared<ApiHttpClientsService>(self.container));
    const QList<double> sheetKept = measure(true, sheet), lockKept = measure(true, lockIt);
    const auto line = [](const char *what, const QList<double> &fresh, const QList<double> &kept) {
        // Both lists are already sorted and must not be empty. With 100 samples the median is
        // index 50, the upper of the two middle values, and the p90 is index 90.
        const double f = fresh[fresh.size() / 2], k = kept[kept.size() / 2];
        // The figure in brackets is kept divided by fresh: 2 ms kept against 8 ms fresh prints
        // 0.25, so a lower value means that keeping connections saves more.
        std::printf("%-40s median %6.2f ms fresh, %6.2f ms kept (%.2f of fresh); p90 %6.2f / %6.2f ms\n", what, f, k,
                    k / f, fresh[fresh.size() * 9 / 10], kept[kept.size() * 9 / 10]);
    };
    line("power sheet status (keep-awake + display)", sheetFresh, sheetKept);
    line("lock request", lockFresh, lockKept);
    std::printf("(%d rounds each, server in this process; %d failed)\n", rounds, failed);
    return failed == 0 ? 0 : 1;
}

// `openssl s_server -www` on loopback with an RSA-2048 identity of its own, asking for the
// client's certificate as our server does. It answers every GET with its status page and closes.
class OpensslReference {
public:
    // Brings the reference server up and learns its port. A false result is not fatal to the
    // benchmark: main() leaves out the reference measurements and prints why() in the table
    // instead.
    bool start()
    {
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        if (openssl.isEmpty() || !dir_.isValid()) {
            why_ = QStringLiteral("openssl not found");
            return false;
        }
        const StoredSecurityContext stored = generateSecurityContext(systemClock(), QStringLiteral("reference"));
        // Kept so that main() can pin this certificate just as it pins our own server's, which
        // puts the same check on both sides of the comparison.
        fingerprint_ = stored.certificateHash;
        const QString cert = dir_.filePath(QStringLiteral("cert.pem")), key = dir_.filePath(QStringLiteral("key.pem"));
        if (!write(cert, certificateToPem(stored.certificate)) || !write(key, privateKeyToPem(stored.privateKey))) {
            why_ = QStringLiteral("cannot write its certificate");
            return false;
        }
        test::dieWithParent(process_);
        // Merging the channels lets the waits below find the ACCEPT line whichever stream it is
        // written to, and leaves one stream to drain later.
        process_.setProcessChannelMode(QProcess::MergedChannels);
        // Port 0 again leaves the choice to the system. The lower-case -verify asks for a client
        // certificate without insisting on one, and -tls1_3 holds the reference to that protocol
        // version.
        process_.start(openssl, {QStringLiteral("s_server"), QStringLiteral("-accept"), QStringLiteral("127.0.0.1:0"),
                                 QStringLiteral("-cert"), cert, QStringLiteral("-key"), key, QStringLiteral("-www"),
                                 QStringLiteral("-verify"), QStringLiteral("1"), QStringLiteral("-tls1_3")});
        QByteArray seen;
        // Output may arrive in pieces, so seeing the marker does not yet mean the port digits are
        // there; the second wait is for a line end.
        if (!test::waitForOutput(process_, seen, "ACCEPT 127.0.0.1:", false, 10000)
            || !test::waitForOutput(process_, seen, "\n", false, 1000)) {
            why_ = QStringLiteral("s_server did not start: ") + QString::fromLocal8Bit(seen).trimmed();
            return false;
        }
        const QByteArray line = seen.mid(seen.indexOf("ACCEPT 127.0.0.1:"));
        port_ = quint16(line.mid(17, line.indexOf('\n') - 17).trimmed().toUInt());
        // It reports every client's self-signed certificate; nobody reads that.
        QObject::connect(&process_, &QProcess::readyRead, &process_, [this] { process_.readAll(); });
        return port_ != 0;
    }
    // The body runs before the members are destroyed, so the process is stopped before dir_
    // removes the certificate and key files.
    ~OpensslReference() { test::stopProcess(process_); }

    quint16 port() const { return port_; }
    const QString &fingerprint() const { return fingerprint_; }
    const QString &why() const { return why_; }

private:
    QTemporaryDir dir_; // owner-only
    QProcess process_;
    QString fingerprint_, why_;
    quint16 port_ = 0;

    static bool write(const QString &path, const QString &text)
    {
        QFile f(path);
        // The permissions are given at creation, not set afterwards, so the key file is not open
        // to other users even briefly. Writing zero bytes counts as failure, and the file is
        // closed on return, before s_server is started.
        return f.open(QIODevice::WriteOnly, QFile::ReadOwner | QFile::WriteOwner) && f.write(text.toUtf8()) > 0;
    }
};

// Runs the task on the event loop until it ends, waiting without spinning, so that the waiting
// client takes no core from the server it measures.
template <typename T> T runToEnd(QCoro::Task<T> task)
{
    std::optional<T> result;
    QEventLoop loop;
    // The task and the pointers are passed as parameters, not captured: parameters live in the
    // coroutine's frame, while the lambda object itself is gone at the end of this statement.
    [](QCoro::Task<T> t, std::optional<T> *out, QEventLoop *l) -> QCoro::Task<void> {
        *out = co_await std::move(t);
        l->quit();
    }(std::move(task), &result, &loop);
    // A task that finished without suspending has already called quit() on a loop that was not
    // running, which has no effect; entering exec() then would wait for ever.
    if (!result)
        loop.exec();
    return std::move(*result);
}

// Milliseconds of one request on a connection of its own: a new client, which keeps nothing
// from the last one, for every request.
std::optional<double> freshRequest(const TlsIdentity &identity, const HttpsClientOptions &options,
                                   const HttpClientRequest &request, QString *why)
{
    // The clock starts before the client is built and is read before it is destroyed, so set-up,
    // handshake, request and reply are counted and teardown is not.
    QElapsedTimer t;
    t.start();
    const HttpsClient fresh(identity, nullptr, options);
    const HttpResult r = runToEnd(fresh.send(request));
    const double ms = double(t.nsecsElapsed()) / 1e6;
    // Only status 200 yields a time. Any other outcome returns nullopt and fills why with the
    // failure's message or the status, so a quick error reply can't pass for a fast request.
    if (const auto *reply = std::get_if<HttpReply>(&r); reply && reply->status == 200)
        return ms;
    *why = std::holds_alternative<HttpFailure>(r) ? std::get<HttpFailure>(r).message
                                                  : QStringLiteral("status %1").arg(std::get<HttpReply>(r).status);
    return std::nullopt;
}

// Expects an ascending list with at least one value. For an even count it takes the upper middle
// one, index 100 of 200.
double median(const QList<double> &sortedMs) { return sortedMs[sortedMs.size() / 2]; }

// Looks on the PATH first and then in the libexec directories, where background programs are often
// installed outside the PATH. The first match wins, and an empty string means it was not found.
QString installedProgram(const QString &name)
{
    const QString onPath = QStandardPaths::findExecutable(name);
    if (!onPath.isEmpty())
        return onPath;
    for (const QString &dir : {QStringLiteral("/usr/lib/x86_64-linux-gnu/libexec"), QStringLiteral("/usr/libexec"),
                               QStringLiteral("/usr/lib/libexec")})
        if (QFileInfo(dir + QLatin1Char('/') + name).isExecutable())
            return dir + QLatin1Char('/') + name;
    return {};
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
    // The server gets a process of its own so that it does not share the client's event loop;
    // starting this same executable means there is no second binary to find.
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
    HttpClientRequest request =
        HttpClientRequest::get(QUrl(QStringLiteral("https://127.0.0.1:%1/ostrel/remote/info?deviceId=x").arg(port)));
    // The server makes a new certificate at each start, so the fingerprint it printed is the only
    // thing the client can check it against.
    request.expectedFingerprint = fingerprint;

    OpensslReference reference;
    const bool haveReference = reference.start();
    HttpClientRequest referenceRequest = request;
    // The copy keeps the path and everything else the same. If the reference did not start, this
    // port means nothing, and the request is then never sent.
    referenceRequest.url.setPort(reference.port());
    referenceRequest.expectedFingerprint = reference.fingerprint();

    QString why;
    for (int i = 0; i < 10; ++i) { // warm-up
        test::runTask(client.send(request));
        if (haveReference && !freshRequest(*identity, client.options(), referenceRequest, &why)) {
            std::fprintf(stderr, "request to s_server failed: %s\n", qPrintable(why));
            return 1;
        }
    }
    // Taken in turns, so that a load elsewhere on the machine weighs on both alike.
    QList<double> ms, referenceMs;
    for (int i = 0; i < requests; ++i) {
        const auto own = freshRequest(*identity, client.options(), request, &why);
        if (!own) {
            std::fprintf(stderr, "request failed: %s\n", qPrintable(why));
            return 1;
        }
        ms << *own;
        if (!haveReference)
            continue;
        const auto other = freshRequest(*identity, client.options(), referenceRequest, &why);
        if (!other) {
            std::fprintf(stderr, "request to s_server failed: %s\n", qPrintable(why));
            return 1;
        }
        referenceMs << *other;
    }
    // The median, p90 and minimum are all read by position, so both lists must be sorted first.
    std::sort(ms.begin(), ms.end());
    std::sort(referenceMs.begin(), referenceMs.end());
    std::printf(
        "fresh pinned connection, handshake+request+reply: median %.2f ms, p90 %.2f ms, min %.2f ms (%d requests)\n",
        median(ms), ms[ms.size() * 9 / 10], ms.first(), requests);
    std::printf("| fresh request (TLS 1.3, both certificates) | ours, median | reference, median | ratio |\n");
    std::printf("|---|---|---|---|\n");
    // Without a reference its list is empty and has no median to take, so the row gives the reason
    // instead. A ratio above 1 means our server was slower.
    if (haveReference)
        std::printf("| openssl s_server -www (RSA-2048) | %.2f ms | %.2f ms | %.2fx |\n", median(ms),
                    median(referenceMs), median(ms) / median(referenceMs));
    else
        std::printf("| openssl s_server -www (RSA-2048) | %.2f ms | %s | |\n", median(ms), qPrintable(reference.why()));
    // It speaks its own protocol, not HTTP: where it is installed, it is measured by hand.
    const QString kdeconnectd = installedProgram(QStringLiteral("kdeconnectd"));
    if (kdeconnectd.isEmpty())
        std::printf("| kdeconnectd | %.2f ms | not installed | |\n", median(ms));
    else
        std::printf("| kdeconnectd | %.2f ms | installed (%s), not measured here | |\n", median(ms),
                    qPrintable(kdeconnectd));

    // Set to the full number before any worker starts; each worker takes off one when it ends.
    int done = 0, failed = 0, running = concurrency;
    QElapsedTimer clock;
    clock.start();
    // Each call runs up to its first suspension and returns, so all loops are under way before
    // events are pumped. The returned tasks are dropped, and the shared counter is what tells when
    // they are done.
    for (int i = 0; i < concurrency; ++i)
        worker(&client, request, qint64(seconds) * 1000, &clock, &done, &failed, &running);
    // Sleeps until there is an event to handle, leaving the processor to the server. It must not
    // be left early, as the workers still point at these locals.
    while (running > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // Read after the last worker ends, so requests that finished past the deadline are matched by
    // the time they took: 30000 replies in 3.02 s give 9934 requests/s. Failures are not part of
    // the rate.
    const double elapsed = double(clock.elapsed()) / 1000.0;
    std::printf("info route from a second process: %.0f requests/s (%d ok, %d failed, %d in flight, %.1f s; "
                "kept connections, at most %d)\n",
                done / elapsed, done, failed, concurrency, elapsed, client.options().maxConnectionsPerHost);

    // Closing the pipe gives the child end of file on its standard input, which makes serve()
    // quit. Waiting for it keeps its shutdown from overlapping the next measurements.
    child.closeWriteChannel();
    child.waitForFinished(5000);
    // At most 100 rounds per series: the default 200 requests give 100, while 50 give 50. The
    // result, 0 only if no round failed, becomes the exit code.
    return powerSheetFigures(std::min(requests, 100));
}
