// The server with its real routes under hostile load on loopback. Three processes: the server
// (fakes for the stores the routes write), a flooder that runs one kind of load for a bounded
// time and stops by itself, and this controller, which is the normal client: a paired peer
// saying hello every 50 ms meanwhile, timed.
//   bench_flood [seconds-per-phase=12] [--fresh] [--first-time] [--known-holders] [--netns] [phase...]
// --fresh: the normal client opens a new connection for every request instead of keeping one.
// --first-time: the normal client asks each time from an address that never asked before
// (127.0.1.1 onwards, loopback only), on a connection of its own and with no certificate.
// --known-holders: the normal client's and the flood's addresses are favourites' addresses, so
// the server counts them as known peers without their asking anything.
// --newcomers: during each phase, eight clients from addresses that never asked before (a set of
// its own for each phase) also ask GET info on a connection of their own every 2.2 s, within
// their handshake budget, and two paired devices (favourites' addresses) poll GET info every 2.5 s,
// one on a new connection each time, one on three at once; their answered shares and latencies
// are reported beside the normal client's.
// --netns (root): the server runs in a network namespace of its own and the flooder and the normal
// client in a second one, joined by a veth pair (198.18.77.1 and .2); the flooder's addresses are
// 198.18.77.10 to .159 on that veth instead of 127.0.0.x.
// Phases: one connection that pipelines requests and never reads the replies; stalled
// handshakes and headers from one address, then from three; an info request flood from one
// address and from five; slow and oversized uploads; a burst of pairing requests, unidentified and
// identified; every slot taken from eight addresses; idle connections from 150 addresses that come
// back as soon as they are closed; the same with a finished TLS handshake before the silence and
// 50 ms before each return; announcements naming a new port in each datagram. Not in the default
// run: idle keep-alive connections from 150 addresses after one answered request each, coming
// back when closed (known-idle); 200 connections from 150 addresses that always have a request
// under way, its header lines one a second for 7 s, back when closed (slow-requests); the same
// with requests that keep the head's rules, about 2 KiB at once then a 1.2 KiB line a second,
// complete after 3 s, the next sent before the reply is read (drip-heads), from 17 addresses, eight
// connections each (drip-heads-17), or a head declaring 3 body bytes sent one a second
// (drip-bodies); 200 clients that connect, ask and close in a loop (connect-loop);
// one address's handshakes before and after one request for a path that does not exist
// (after-404); a spent address's handshakes after 4,096 other addresses tried one each
// (table-flood), or after the same pause alone (table-control). Only 127.0.0.x (or
// the namespaces' own addresses) is used; the announcement listener joins no group and probes
// only 127.0.0.x.
#include "core/models/register_dto.h"
#include "core/tls/peer_fingerprint_cache.h"
#include "net/discovery/nearby_devices.h"
#include "net/discovery/udp_socket.h"
#include "net/http/https_client.h"
#include "net/pairing/pairing_route.h"
#include "net/wire/rest_common.h"
#include "support/fake_network.h"
#include "support/fake_pairing.h"
#include "support/fake_peer_services.h"
#include "support/netns.h"
#include "support/processes.h"
#include "support/run_task.h"
#include "support/tls_peers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QElapsedTimer>
#include <QProcess>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <cstdio>
#include <map>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <unistd.h>

using namespace vv;

namespace {

// Where the server listens and where the flood comes from: loopback, or the namespaces' veth.
QString serverHost = QStringLiteral("127.0.0.1");
QString sourceNet = QStringLiteral("127.0.0.");
int sourceOffset = 0; // added to a flood address's number (not to the normal client's)
constexpr int netnsSubnet = 77;

// The paired devices that poll beside the first-time clients: favourites' addresses.
const QStringList loopbackPairedAddresses{QStringLiteral("127.0.4.1"), QStringLiteral("127.0.4.2")};
const QStringList netnsPairedAddresses{QStringLiteral("198.18.77.250"), QStringLiteral("198.18.77.251")};

QHostAddress loopback(int n) { return QHostAddress(sourceNet + QString::number(n + sourceOffset)); }
QHostAddress serverAddress() { return QHostAddress(serverHost); }

// ---- the server ----

// The pairing route as the running program has it, with a page that stays open: nobody answers.
class HeldPairRoute final : public PairRouteHandler {
public:
    HeldPairRoute() : route_(services, prompt) { prompt.script = test::ScriptedPairingPrompt::Script::holdOpen; }
    QCoro::Task<HttpResponse> handlePair(HttpRequest request, PairRouteContext env) override
    {
        PairRequestContext context{
            .tryAcquire = [limiter = env.pairLimiter](const QString &remote) { return limiter->tryAcquire(remote); },
            .state = [c = env.context]() -> std::optional<ServerState> {
                if (!c->running())
                    return std::nullopt;
                return c->state();
            },
            .update = [c = env.context](const std::function<ServerState(const ServerState &)> &fn) { c->update(fn); },
            .start = PairingServerStart{env.start.alias, env.start.fingerprint, env.start.port},
        };
        co_return co_await route_.handlePair(std::move(request), std::move(context));
    }
    QCoro::Task<void> answerPairingRequest(bool approved) override { co_await route_.answerPairingRequest(approved); }

    test::FakePairingServices services;
    test::ScriptedPairingPrompt prompt;

private:
    PairingRoute route_;
};

// What the routes wrote, by who sent it: the normal client is the only identified peer.
QByteArray storeWrites(const test::TestInstance &self, const HeldPairRoute &pairing, const QString &normal)
{
    int updatesOthers = 0, upsertsOthers = 0;
    for (const auto &u : self.favorites->updates)
        updatesOthers += u.fingerprint.compare(normal, Qt::CaseInsensitive) != 0;
    for (const auto &d : self.nearby->devices().values())
        upsertsOthers += d.fingerprint.compare(normal, Qt::CaseInsensitive) != 0;
    QMap<QString, int> contacts;
    for (const auto &c : self.nearby->contacts())
        ++contacts[c.ip];
    QByteArray perIp;
    for (auto it = contacts.cbegin(); it != contacts.cend(); ++it)
        perIp += it.key().toLatin1() + '=' + QByteArray::number(it.value()) + ',';
    return "favourite_updates=" + QByteArray::number(self.favorites->updates.size()) + "(others "
           + QByteArray::number(updatesOthers) + ") nearby_upserts=" + QByteArray::number(self.nearby->devices().size())
           + "(others " + QByteArray::number(upsertsOthers) + ") contacts=[" + perIp.chopped(perIp.isEmpty() ? 0 : 1)
           + "] history=" + QByteArray::number(self.history->entries.size())
           + " pair_pages=" + QByteArray::number(pairing.prompt.shown.size())
           + " pair_saves=" + QByteArray::number(pairing.services.saves);
}

// The announcement side's probes as the program makes them: pin the announced fingerprint, then
// say hello over TLS to the announced address and port.
class ProbingPeers final : public PeerInfoRequests {
public:
    explicit ProbingPeers(PeerFingerprintCache &cache)
        : cache_(cache),
          client_(test::tlsIdentity(0), &cache, HttpsClientOptions{Millis(2000), Millis(2000), Millis(2000)})
    {}
    QCoro::Task<std::optional<Device>> fetchInfo(bool, QString, qint64, std::optional<QString>) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<Device>> sendHello(std::optional<QString> fingerprint, QString ip, qint64 port) override
    {
        ++started;
        if (fingerprint)
            cache_.expectFingerprint(*fingerprint, ip, int(port));
        HttpClientRequest request;
        request.method = "POST";
        request.url = QUrl(QStringLiteral("https://%1:%2/ostrel/remote/hello").arg(ip).arg(port));
        request.body = "{}";
        co_await client_.send(request);
        co_return std::nullopt;
    }
    qint64 started = 0;

private:
    PeerFingerprintCache &cache_;
    HttpsClient client_;
};

// `normal`: the fingerprint of the normal client (identities are made per process). `known`: the
// normal client's and the flood's addresses are favourites'.
int serve(const QString &normal, bool known)
{
    ::alarm(900); // never outlives a forgotten run
    test::TestInstance self(0);
    self.host = serverHost;
    for (const QString &ip : loopbackPairedAddresses + netnsPairedAddresses)
        self.favorites->list << FavoriteDevice{
            .id = QStringLiteral("paired-") + ip, .fingerprint = QStringLiteral("paired-") + ip, .ip = ip};
    if (known) {
        QStringList ips{QStringLiteral("127.0.0.1"), QStringLiteral("198.18.%1.2").arg(netnsSubnet)};
        for (int n = 2; n < 152; ++n)
            ips << QStringLiteral("127.0.0.%1").arg(n) << QStringLiteral("198.18.%1.%2").arg(netnsSubnet).arg(n + 8);
        for (const QString &ip : ips)
            self.favorites->list << FavoriteDevice{
                .id = QStringLiteral("bench-") + ip, .fingerprint = QStringLiteral("bench-") + ip, .ip = ip};
    }
    auto pairing = std::make_shared<HeldPairRoute>();
    self.container.override(pairRouteHandlerProvider, std::shared_ptr<PairRouteHandler>(pairing));
    self.rebuildServer({});
    std::optional<std::optional<ServerState>> started;
    [](ServerNotifier *n, qint64 port, std::optional<std::optional<ServerState>> *out) -> QCoro::Task<void> {
        *out = co_await n->startServer(QStringLiteral("Bench"), port);
    }(self.server.get(), self.freePort(), &started);
    while (!started)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (!*started)
        return 1;
    HttpsServer &server = *(*started)->httpServer;
    // The announcement listener on the server's port, on no interface: unicast datagrams to
    // 127.0.0.1 reach it, nothing is sent.
    const ServerState running = **started;
    PeerFingerprintCache pins;
    ProbingPeers probes(pins);
    QtUdpSocketFactory udp;
    test::FakeNetworkPlatform noInterfaces;
    NearbyEnvironment env{
        .multicastSettings =
            [port = int(server.serverPort())] { return MulticastSettings{.multicastPort = port, .port = port}; },
        .server = [&running]() -> const ServerState * { return &running; },
        .ownFingerprint = [&self] { return self.fingerprint; },
        .updateFavorite = [](Device) -> QCoro::Task<void> { co_return; },
    };
    NearbyDevicesNotifier nearby(
        env, NearbyServices{probes, udp, noInterfaces, *self.networkLog, systemClock(), qtTimers()});
    test::runTask(nearby.restartMulticastListener());
    qint64 refused = 0;
    int peak = 0;
    QObject::connect(&server, &HttpsServer::connectionRefused, &server,
                     [&refused](const QHostAddress &) { ++refused; });
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, &server, [&] { peak = std::max(peak, server.connectionCount()); });
    sample.start(20);
    // Our lines start with "@ ": the server's own log goes to the same output.
    std::printf("@ %u %s\n", server.serverPort(), qPrintable(self.fingerprint));
    std::fflush(stdout);
    // One command per line on standard input; its end stops the server.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray line;
    QObject::connect(&input, &QSocketNotifier::activated, qApp, [&] {
        char b;
        if (::read(STDIN_FILENO, &b, 1) <= 0) {
            QCoreApplication::quit();
            return;
        }
        if (b != '\n') {
            line += b;
            return;
        }
        if (line == "stats") {
            std::printf("@ open=%d peak=%d refused=%lld rss_kb=%lld hwm_kb=%lld fds=%lld probes=%lld pins=%d\n",
                        server.connectionCount(), peak, refused, test::ownStatusKb("VmRSS:"),
                        test::ownStatusKb("VmHWM:"),
                        qint64(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size()),
                        probes.started, pins.pinCount());
            peak = server.connectionCount();
        } else if (line == "writes") {
            std::printf("@ %s\n", storeWrites(self, *pairing, normal).constData());
        }
        std::fflush(stdout);
        line.clear();
    });
    return QCoreApplication::exec();
}

// ---- the flooder ----

struct FloodStats {
    int opened = 0;
    int open = 0;
    int peakOpen = 0;
    int closedFast = 0;   // closed by the server within 500 ms without a reply: a cap refusal
    int handshakes = 0;   // finished TLS handshakes of the holders
    QList<qint64> heldMs; // how long the server kept each stalled connection
    std::map<int, int> statuses;
    QList<qint64> statusMs; // from the first byte sent to the reply's status
    qint64 answered = 0;
    qint64 datagrams = 0;
};

class Flood : public QObject {
public:
    Flood(quint16 port, int seconds) : port_(port), seconds_(seconds)
    {
        clock_.start();
        connect(&sampler_, &QTimer::timeout, this,
                [this] { stats_.peakOpen = std::max(stats_.peakOpen, stats_.open); });
        sampler_.start(20);
    }

    bool running() const { return clock_.elapsed() < qint64(seconds_) * 1000; }
    const FloodStats &stats() const { return stats_; }

    // A TCP connection that never starts TLS.
    void stalledHandshake(const QHostAddress &from)
    {
        auto *s = new QTcpSocket(this);
        track(s, from);
        s->connectToHost(serverAddress(), port_);
    }

    // TLS done, then a request line and one header, never the blank line.
    void stalledHeaders(const QHostAddress &from)
    {
        QSslSocket *s = tls(from);
        connect(s, &QSslSocket::encrypted, s, [s] { s->write("GET /ostrel/remote/info HTTP/1.1\r\nhost: x\r\n"); });
        watchReply(s);
        s->connectToHostEncrypted(serverHost, port_);
    }

    // Keep-alive connection sending `request` again as soon as the reply arrived.
    void requester(const QHostAddress &from, const QByteArray &request)
    {
        QSslSocket *s = tls(from);
        auto send = [s, request] { s->write(request); };
        connect(s, &QSslSocket::encrypted, s, send);
        onEachReply(s, send);
        s->connectToHostEncrypted(serverHost, port_);
    }

    // Counts each reply and asks `again` while the phase runs; a reply that does not parse aborts.
    void onEachReply(QSslSocket *s, std::function<void()> again)
    {
        auto parser =
            std::make_shared<HttpMessageParser>(HttpMessageParser::Kind::Response, HttpMessageParser::Limits{});
        connect(s, &QIODevice::readyRead, s, [this, s, parser, again = std::move(again)] {
            QByteArray data = s->readAll();
            while (!data.isEmpty()) {
                data.remove(0, parser->feed(data));
                if (parser->state() != HttpMessageParser::State::Complete) {
                    if (parser->state() != HttpMessageParser::State::Reading)
                        s->abort();
                    return;
                }
                ++stats_.statuses[parser->message().status];
                ++stats_.answered;
                parser->next();
                if (running())
                    again();
                else
                    s->disconnectFromHost();
            }
        });
    }

    // One request on its own connection, optionally with a client certificate; its reply recorded.
    void once(const QHostAddress &from, const QByteArray &request, std::optional<int> identity = std::nullopt)
    {
        QSslSocket *s = tls(from, identity);
        connect(s, &QSslSocket::encrypted, s, [s, request] { s->write(request); });
        watchReply(s);
        s->connectToHostEncrypted(serverHost, port_);
    }

    // Pipelines `request` as fast as the connection takes it and never reads a reply.
    void noReader(const QHostAddress &from, const QByteArray &request)
    {
        QSslSocket *s = tls(from);
        s->setReadBufferSize(16 * 1024);
        const QByteArray batch = request.repeated(64);
        auto more = [this, s, batch] {
            while (running() && s->state() == QAbstractSocket::ConnectedState
                   && s->bytesToWrite() + s->encryptedBytesToWrite() < 256 * 1024) {
                s->write(batch);
            }
        };
        connect(s, &QSslSocket::encrypted, s, more);
        connect(s, &QSslSocket::encryptedBytesWritten, s, more);
        s->connectToHostEncrypted(serverHost, port_);
    }

    // A TCP connection that never starts TLS and comes back as soon as the server closes it.
    void returningStall(const QHostAddress &from)
    {
        auto *s = new QTcpSocket(this);
        track(s, from);
        connect(s, &QAbstractSocket::disconnected, this, [this, from] {
            if (running())
                returningStall(from);
        });
        s->connectToHost(serverAddress(), port_);
    }

    // 50 ms after the server closes `s` (or refuses it), `again` opens the next one from `from`.
    void comeBackWhenClosed(QSslSocket *s, const QHostAddress &from, void (Flood::*again)(const QHostAddress &))
    {
        connect(s, &QAbstractSocket::stateChanged, this, [this, s, from, again](QAbstractSocket::SocketState state) {
            if (state != QAbstractSocket::UnconnectedState || s->property("returned").toBool())
                return;
            s->setProperty("returned", true);
            s->deleteLater();
            if (running())
                QTimer::singleShot(50, this, [this, from, again] {
                    if (running())
                        (this->*again)(from);
                });
        });
    }

    // Finishes the TLS handshake, then sends nothing; 50 ms after the server closes it (or refuses
    // it) it comes back.
    void returningHolder(const QHostAddress &from)
    {
        QSslSocket *s = tls(from);
        connect(s, &QSslSocket::encrypted, this, [this] { ++stats_.handshakes; });
        comeBackWhenClosed(s, from, &Flood::returningHolder);
        s->connectToHostEncrypted(serverHost, port_);
    }

    // Always a request under way: its header lines one a second for 7 s, then the blank line, the
    // next request as soon as the reply is read; back 50 ms after the server closes it.
    void slowRequester(const QHostAddress &from)
    {
        QSslSocket *s = tls(from);
        auto lines = std::make_shared<int>(0);
        auto *drip = new QTimer(s);
        auto begin = [s, lines, drip] {
            s->write("GET /ostrel/remote/info HTTP/1.1\r\n");
            *lines = 0;
            drip->start(1000);
        };
        connect(drip, &QTimer::timeout, s, [s, lines, drip] {
            if (++*lines < 7) {
                s->write("x-line-" + QByteArray::number(*lines) + ": slow\r\n");
                return;
            }
            s->write("host: x\r\n\r\n");
            drip->stop();
        });
        connect(s, &QSslSocket::encrypted, s, begin);
        onEachReply(s, begin);
        comeBackWhenClosed(s, from, &Flood::slowRequester);
        s->connectToHostEncrypted(serverHost, port_);
    }

    // Always a request under way that keeps the head's rules: about 2 KiB of head at once, then a
    // 1.2 KiB header line a second, complete after 3 s (`slowBody`: the head at once, declaring 3
    // bytes of body, then one body byte a second). The next request goes out as soon as one is
    // complete, before its reply is read; back 50 ms after the server closes it.
    void drippingRequester(const QHostAddress &from, bool slowBody)
    {
        QSslSocket *s = tls(from);
        auto step = std::make_shared<int>(0);
        auto *drip = new QTimer(s);
        auto begin = [s, step, drip, slowBody] {
            *step = 0;
            if (slowBody)
                s->write("POST /ostrel/remote/hello HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\n"
                         "content-length: 3\r\n\r\n");
            else
                s->write("GET /ostrel/remote/info HTTP/1.1\r\nhost: x\r\nx-pad-0: " + QByteArray(2000, 'p') + "\r\n");
            drip->start(1000);
        };
        connect(drip, &QTimer::timeout, s, [s, step, slowBody, begin] {
            if (s->state() != QAbstractSocket::ConnectedState)
                return;
            const bool last = ++*step == 3;
            if (slowBody)
                s->write(QByteArray(1, "{} "[*step - 1]));
            else
                s->write("x-pad-" + QByteArray::number(*step) + ": " + QByteArray(1200, 'p')
                         + (last ? "\r\n\r\n" : "\r\n"));
            if (last)
                begin();
        });
        connect(s, &QSslSocket::encrypted, s, begin);
        onEachReply(s, [] {});
        comeBackWhenClosed(s, from, slowBody ? &Flood::drippingBodies : &Flood::drippingHeads);
        s->connectToHostEncrypted(serverHost, port_);
    }
    void drippingHeads(const QHostAddress &from) { drippingRequester(from, false); }
    void drippingBodies(const QHostAddress &from) { drippingRequester(from, true); }

    // Announcements of the right form, each naming a new port, `perSecond` a second.
    void announcementFlood(const QHostAddress &from, int perSecond)
    {
        auto *u = new QUdpSocket(this);
        u->bind(from, 0);
        auto *tick = new QTimer(u);
        auto next = std::make_shared<int>(20000);
        const int perTick = std::max(1, perSecond / 100);
        connect(tick, &QTimer::timeout, u, [this, u, next, perTick, tick] {
            if (!running()) {
                tick->stop();
                return;
            }
            for (int i = 0; i < perTick; ++i) {
                const int p = (*next)++;
                const QByteArray datagram = "Q10|" + QByteArray::number(p, 16).rightJustified(40, 'a') + '|'
                                            + QByteArray::number(20000 + p % 40000);
                u->writeDatagram(datagram, serverAddress(), port_);
                ++stats_.datagrams;
            }
        });
        tick->start(10);
    }

    // A POST declaring `declared` bytes that sends `step` bytes every `everyMs`.
    void upload(const QHostAddress &from, qint64 declared, int step, int everyMs)
    {
        QSslSocket *s = tls(from);
        auto sent = std::make_shared<qint64>(0);
        auto drip = new QTimer(s);
        connect(drip, &QTimer::timeout, s, [s, sent, declared, step, drip] {
            const qint64 n = std::min<qint64>(step, declared - *sent);
            if (n <= 0 || s->state() != QAbstractSocket::ConnectedState) {
                drip->stop();
                return;
            }
            s->write(QByteArray(qsizetype(n), 'x'));
            *sent += n;
        });
        connect(s, &QSslSocket::encrypted, s, [s, declared, drip, everyMs] {
            s->write("POST /ostrel/remote/hello HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\n"
                     "content-length: "
                     + QByteArray::number(declared) + "\r\n\r\n");
            drip->start(everyMs);
        });
        watchReply(s);
        s->connectToHostEncrypted(serverHost, port_);
    }

    // One request, then silence (the server may keep the connection alive or close it, as the
    // request asks); back `backMs` after the connection ended.
    void returningAsker(const QHostAddress &from, const QByteArray &request, int backMs)
    {
        QSslSocket *s = tls(from);
        connect(s, &QSslSocket::encrypted, s, [s, request] { s->write(request); });
        watchReply(s);
        connect(s, &QAbstractSocket::stateChanged, this,
                [this, s, from, request, backMs](QAbstractSocket::SocketState state) {
                    if (state != QAbstractSocket::UnconnectedState || s->property("returned").toBool())
                        return;
                    s->setProperty("returned", true);
                    s->deleteLater();
                    if (running())
                        QTimer::singleShot(backMs, this, [this, from, request, backMs] {
                            if (running())
                                returningAsker(from, request, backMs);
                        });
                });
        s->connectToHostEncrypted(serverHost, port_);
    }

    // `count` handshakes from one address at once: how many were let in (finished TLS).
    int handshakesAdmitted(const QHostAddress &from, int count)
    {
        std::vector<std::unique_ptr<QSslSocket>> all;
        for (int i = 0; i < count; ++i) {
            all.push_back(std::make_unique<QSslSocket>());
            QSslConfiguration c = QSslConfiguration::defaultConfiguration();
            c.setPeerVerifyMode(QSslSocket::VerifyNone);
            all.back()->setSslConfiguration(c);
            all.back()->bind(from, 0);
            all.back()->connectToHostEncrypted(serverHost, port_);
        }
        QElapsedTimer t;
        t.start();
        auto settled = [&] {
            return std::all_of(all.begin(), all.end(), [](const auto &s) {
                return s->isEncrypted() || s->state() == QAbstractSocket::UnconnectedState;
            });
        };
        while (!settled() && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        return int(std::count_if(all.begin(), all.end(), [](const auto &s) { return s->isEncrypted(); }));
    }

    // One request on its own connection, waited for: the reply's status, 0 for none.
    int askOnce(const QHostAddress &from, const QByteArray &request)
    {
        QSslSocket s;
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        c.setPeerVerifyMode(QSslSocket::VerifyNone);
        s.setSslConfiguration(c);
        s.bind(from, 0);
        s.connectToHostEncrypted(serverHost, port_);
        if (!s.waitForEncrypted(3000))
            return 0;
        s.write(request);
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (got.size() < 12 && t.elapsed() < 3000 && s.waitForReadyRead(500))
            got += s.readAll();
        return got.startsWith("HTTP/1.1 ") ? got.mid(9, 3).toInt() : 0;
    }

    // A TCP connection from each of `count` addresses of 127.1.0.0/16, closed once connected.
    void addressFlood(int count)
    {
        auto done = std::make_shared<int>(0);
        for (int n = 0; n < count; ++n) {
            auto *s = new QTcpSocket(this);
            s->bind(QHostAddress(QStringLiteral("127.1.%1.%2").arg(n / 250).arg(n % 250 + 1)), 0);
            connect(s, &QAbstractSocket::connected, s, [s] { s->disconnectFromHost(); });
            connect(s, &QAbstractSocket::stateChanged, s, [s, done](QAbstractSocket::SocketState state) {
                if (state == QAbstractSocket::UnconnectedState) {
                    ++*done;
                    s->deleteLater();
                }
            });
            s->connectToHost(serverAddress(), port_);
            if (n % 64 == 63) // a few at a time, so the kernel's queues keep them all
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        QElapsedTimer t;
        t.start();
        while (*done < count && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }

private:
    quint16 port_;
    int seconds_;
    QElapsedTimer clock_;
    QTimer sampler_;
    FloodStats stats_;

    QSslSocket *tls(const QHostAddress &from, std::optional<int> identity = std::nullopt)
    {
        auto *s = new QSslSocket(this);
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        c.setPeerVerifyMode(QSslSocket::VerifyNone);
        if (identity) {
            const TlsIdentity id = test::tlsIdentity(*identity);
            c.setLocalCertificate(id.certificate);
            c.setPrivateKey(id.privateKey);
        }
        s->setSslConfiguration(c);
        track(s, from);
        return s;
    }

    void track(QAbstractSocket *s, const QHostAddress &from)
    {
        s->bind(from, 0);
        auto since = std::make_shared<qint64>(-1);
        s->setProperty("replied", false);
        connect(s, &QAbstractSocket::connected, s, [this, since] {
            *since = clock_.elapsed();
            ++stats_.opened;
            ++stats_.open;
        });
        connect(s, &QAbstractSocket::disconnected, this, [this, s, since] {
            if (*since < 0)
                return;
            const qint64 held = clock_.elapsed() - *since;
            --stats_.open;
            if (held < 500 && !s->property("replied").toBool())
                ++stats_.closedFast;
            else
                stats_.heldMs << held;
            s->deleteLater();
        });
    }

    // Records the status of the one reply a refused request gets.
    void watchReply(QSslSocket *s)
    {
        auto started = std::make_shared<qint64>(-1);
        auto buffer = std::make_shared<QByteArray>();
        connect(s, &QSslSocket::encrypted, s, [this, started] { *started = clock_.elapsed(); });
        connect(s, &QIODevice::readyRead, s, [this, s, started, buffer] {
            if (s->property("replied").toBool()) {
                s->readAll();
                return;
            }
            *buffer += s->readAll();
            if (!buffer->startsWith("HTTP/1.1 ") || buffer->size() < 12)
                return;
            s->setProperty("replied", true);
            ++stats_.statuses[buffer->mid(9, 3).toInt()];
            stats_.statusMs << clock_.elapsed() - *started;
        });
    }
};

// An announcing info request: every accepted one asks the registry to look the sender up.
const QByteArray infoRequest = "GET /ostrel/remote/info?deviceId=x&announce=true&port=4000 HTTP/1.1\r\nhost: x\r\n\r\n";

RegisterDto describe(int identity)
{
    return RegisterDto{.alias = QStringLiteral("Peer %1").arg(identity),
                       .deviceModel = QStringLiteral("Model"),
                       .deviceType = DeviceType::linux,
                       .fingerprint = test::storedIdentity(identity).certificateHash,
                       .port = 41300,
                       .version = protocolVersion,
                       .macAddresses = QStringList{QStringLiteral("02:00:00:00:00:0%1").arg(identity)},
                       .allowedPowerActions = defaultAllowedPowerActions,
                       .allowWakeOnLan = true};
}

QByteArray post(const char *path, const QByteArray &body)
{
    return QByteArray("POST ") + path + " HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\ncontent-length: "
           + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray pairRequest(int identity)
{
    PairDto dto{.info = describe(identity), .pairId = randomPairingKey()};
    return post("/ostrel/remote/pair", dto.toJson().toUtf8());
}

int flood(quint16 port, const QString &phase, int seconds)
{
    ::alarm(unsigned(seconds) + 30); // stops by itself whatever happens
    Flood f(port, seconds);
    auto repeat = [&](int times, auto &&what) {
        for (int i = 0; i < times; ++i)
            what(i);
    };
    if (phase == QLatin1String("stall-one")) {
        repeat(64, [&](int) { f.stalledHandshake(loopback(2)); });
        repeat(64, [&](int) { f.stalledHeaders(loopback(2)); });
    } else if (phase == QLatin1String("stall-three")) {
        repeat(120, [&](int i) {
            if (i % 2)
                f.stalledHandshake(loopback(2 + i % 3));
            else
                f.stalledHeaders(loopback(2 + i % 3));
        });
    } else if (phase == QLatin1String("requests-one")) {
        repeat(16, [&](int) { f.requester(loopback(2), infoRequest); });
    } else if (phase == QLatin1String("requests-five")) {
        repeat(40, [&](int i) { f.requester(loopback(2 + i % 5), infoRequest); });
    } else if (phase == QLatin1String("pairing")) {
        // Unidentified: no certificate behind the claimed fingerprint. Identified: one may wait
        // for the user, the rest are turned away.
        repeat(30, [&](int) { f.once(loopback(8), pairRequest(1)); });
        repeat(12, [&](int) { f.once(loopback(9), pairRequest(2), 2); });
    } else if (phase == QLatin1String("uploads")) {
        repeat(20, [&](int) { f.upload(loopback(7), 60'000, 1, 250); });        // slow body: deadline
        repeat(10, [&](int) { f.upload(loopback(7), 10'000'000, 16'384, 5); }); // declared too large
        repeat(2, [&](int) { f.upload(loopback(7), 30'000, 30'000, 10); });     // normal upload
    } else if (phase == QLatin1String("saturate")) {
        repeat(256, [&](int i) { f.stalledHandshake(loopback(2 + i % 8)); });
    } else if (phase == QLatin1String("no-read")) {
        f.noReader(loopback(2), infoRequest);
    } else if (phase == QLatin1String("many-addresses")) {
        repeat(200, [&](int i) { f.returningStall(loopback(2 + i % 150)); });
    } else if (phase == QLatin1String("tls-holders")) {
        repeat(200, [&](int i) { f.returningHolder(loopback(2 + i % 150)); });
    } else if (phase == QLatin1String("announce-flood")) {
        f.announcementFlood(loopback(2), 300);
    } else if (phase == QLatin1String("known-idle")) {
        repeat(200, [&](int i) { f.returningAsker(loopback(2 + i % 150), infoRequest, 50); });
    } else if (phase == QLatin1String("slow-requests")) {
        repeat(200, [&](int i) { f.slowRequester(loopback(2 + i % 150)); });
    } else if (phase == QLatin1String("drip-heads")) {
        repeat(200, [&](int i) { f.drippingHeads(loopback(2 + i % 150)); });
    } else if (phase == QLatin1String("drip-bodies")) {
        repeat(200, [&](int i) { f.drippingBodies(loopback(2 + i % 150)); });
    } else if (phase == QLatin1String("drip-heads-17")) {
        repeat(136, [&](int i) { f.drippingHeads(loopback(2 + i % 17)); });
    } else if (phase == QLatin1String("connect-loop")) {
        const QByteArray closing =
            "GET /ostrel/remote/info?deviceId=x HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n";
        repeat(200, [&](int i) { f.returningAsker(loopback(2 + i % 150), closing, 0); });
    } else if (phase == QLatin1String("after-404")) {
        const int before = f.handshakesAdmitted(loopback(2), 30);
        QElapsedTimer refill; // one handshake back in its budget, for the request
        refill.start();
        while (refill.elapsed() < 2500)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        const int status = f.askOnce(loopback(2), "GET /ostrel/remote/nothing HTTP/1.1\r\nhost: x\r\n\r\n");
        QElapsedTimer t;
        t.start();
        const int after = f.handshakesAdmitted(loopback(2), 200);
        std::printf("before=%d/30 request_status=%d after=%d/200 in %lld ms\n", before, status, after, t.elapsed());
        return 0;
    } else if (phase == QLatin1String("table-flood") || phase == QLatin1String("table-control")) {
        const int spent = f.handshakesAdmitted(loopback(3), 12);
        QElapsedTimer t;
        t.start();
        if (phase == QLatin1String("table-flood"))
            f.addressFlood(4096);
        const qint64 floodMs = t.elapsed();
        while (t.elapsed() < 8000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        const int after = f.handshakesAdmitted(loopback(3), 12);
        std::printf("first=%d/12 flood_ms=%lld then=%d/12 after %lld ms\n", spent, floodMs, after, t.elapsed());
        return 0;
    } else {
        return 2;
    }
    QTimer::singleShot(std::chrono::seconds(seconds), qApp, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    const FloodStats &s = f.stats();
    QList<qint64> held = s.heldMs;
    std::sort(held.begin(), held.end());
    QList<qint64> statusMs = s.statusMs;
    std::sort(statusMs.begin(), statusMs.end());
    QByteArray statuses;
    for (const auto &[code, n] : s.statuses)
        statuses += QByteArray::number(code) + 'x' + QByteArray::number(n) + ' ';
    std::printf("opened=%d peak_open=%d refused_at_once=%d still_open=%d held_ms[min/max]=%lld/%lld replies=%lld "
                "statuses=[%s] status_ms[min/max]=%lld/%lld datagrams=%lld handshakes=%d\n",
                s.opened, s.peakOpen, s.closedFast, s.open, held.isEmpty() ? 0 : held.first(),
                held.isEmpty() ? 0 : held.last(), s.answered, statuses.trimmed().constData(),
                statusMs.isEmpty() ? 0 : statusMs.first(), statusMs.isEmpty() ? 0 : statusMs.last(), s.datagrams,
                s.handshakes);
    return 0;
}

// ---- first-time clients and paired devices ----

// Answers and failures of one kind of asker.
struct Tally {
    QList<double> ms;
    std::map<QByteArray, int> failures;

    QByteArray line() const
    {
        QList<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        int failed = 0;
        QByteArray why;
        for (const auto &[what, n] : failures) {
            failed += n;
            why += ' ' + what + '=' + QByteArray::number(n);
        }
        const qsizetype total = sorted.size() + failed;
        auto at = [&](double q) {
            return sorted.isEmpty()
                       ? 0.0
                       : sorted[std::min<qsizetype>(sorted.size() - 1, qsizetype(q * double(sorted.size())))];
        };
        char out[512];
        std::snprintf(out, sizeof out, "answered %lld/%lld (%.1f %%), p50 %.1f ms, p99 %.1f ms; failed:%s",
                      qint64(sorted.size()), qint64(total),
                      100.0 * double(sorted.size()) / double(std::max<qsizetype>(1, total)), at(0.5), at(0.99),
                      why.isEmpty() ? " none" : why.constData());
        return out;
    }
};

// `count` clients from `net` + first, first + 1, ...: each asks GET info on a connection of its own
// every 2.2 s for `seconds`, with the client's time limits (2 s to connect with TLS, 2 s for the
// reply). Beside them two paired devices (favourites' addresses `pairedOne` and `pairedThree`) poll
// every 2.5 s, the second on three connections at once. Prints each kind's answered share, the
// latency of the answered and why the others failed.
int newcomers(quint16 port, int seconds, const QString &net, int first, int count, const QHostAddress &pairedOne,
              const QHostAddress &pairedThree)
{
    ::alarm(unsigned(seconds) + 30);
    Tally fresh, paired, pairedAtOnce;
    int pending = 0;
    QElapsedTimer clock;
    clock.start();
    const QByteArray request = "GET /ostrel/remote/info HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n";
    auto ask = [&](const QHostAddress &from, Tally &tally) {
        auto *s = new QSslSocket(qApp);
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        c.setPeerVerifyMode(QSslSocket::VerifyNone);
        s->setSslConfiguration(c);
        s->bind(from, 0);
        auto since = std::make_shared<QElapsedTimer>();
        since->start();
        auto buffer = std::make_shared<QByteArray>();
        auto over = std::make_shared<bool>(false);
        ++pending;
        auto finish = [&pending, &tally, s, since, over](const QByteArray &why) {
            if (*over)
                return;
            *over = true;
            --pending;
            if (why.isEmpty())
                tally.ms << double(since->nsecsElapsed()) / 1e6;
            else
                ++tally.failures[why];
            s->abort();
            s->deleteLater();
        };
        QTimer::singleShot(2000, s, [s, finish] {
            if (!s->isEncrypted())
                finish("no TLS in 2 s");
        });
        QObject::connect(s, &QSslSocket::encrypted, s, [s, request, finish] {
            s->write(request);
            QTimer::singleShot(2000, s, [finish] { finish("no reply in 2 s"); });
        });
        QObject::connect(s, &QIODevice::readyRead, s, [s, buffer, finish] {
            *buffer += s->readAll();
            if (buffer->size() >= 12)
                finish(buffer->startsWith("HTTP/1.1 200 ") ? QByteArray() : "status " + buffer->mid(9, 3));
        });
        QObject::connect(s, &QAbstractSocket::disconnected, s,
                         [s, finish] { finish(s->isEncrypted() ? "closed without a reply" : "closed before TLS"); });
        s->connectToHostEncrypted(serverHost, port);
    };
    // Every `everyMs`, `atOnce` connections from `from`, the first after `firstMs`.
    auto poll = [&](const QHostAddress &from, int everyMs, int firstMs, int atOnce, Tally &tally) {
        auto *tick = new QTimer(qApp);
        QObject::connect(tick, &QTimer::timeout, qApp, [&, tick, from, everyMs, atOnce] {
            if (clock.elapsed() >= qint64(seconds) * 1000) {
                tick->stop();
                return;
            }
            tick->setInterval(everyMs);
            for (int i = 0; i < atOnce; ++i)
                ask(from, tally);
        });
        tick->start(firstMs);
    };
    for (int k = 0; k < count; ++k) // spread over the period
        poll(QHostAddress(net + QString::number(first + k)), 2200, k * 2200 / count, 1, fresh);
    poll(pairedOne, 2500, 100, 1, paired);
    poll(pairedThree, 2500, 1300, 3, pairedAtOnce);
    while (clock.elapsed() < qint64(seconds) * 1000 + 500
           || (pending > 0 && clock.elapsed() < qint64(seconds) * 1000 + 6000))
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    std::printf("%s\n%-14s paired device: %s\n%-14s paired, 3 at once: %s\n", fresh.line().constData(), "",
                paired.line().constData(), "", pairedAtOnce.line().constData());
    return 0;
}

// ---- the controller: the normal client ----

QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0) : QByteArray("?");
}

void pause(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, ms - int(t.elapsed()));
}

// The server's next line of ours, skipping its log.
QByteArray reply(QProcess &server)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000) {
        if (!server.canReadLine() && !server.waitForReadyRead(5000))
            continue;
        const QByteArray line = server.readLine().trimmed();
        if (line.startsWith("@ "))
            return line.mid(2);
    }
    return {};
}

QByteArray command(QProcess &server, const QByteArray &what)
{
    server.write(what + '\n');
    server.waitForBytesWritten(1000);
    return reply(server);
}

struct Probe {
    QList<double> ms;
    int failed = 0;
    std::map<QString, int> why; // of the failures
    QByteArray reasons() const
    {
        QByteArray out;
        for (const auto &[what, n] : why)
            out += (out.isEmpty() ? "" : ", ") + what.toUtf8() + '=' + QByteArray::number(n);
        return out.isEmpty() ? QByteArray("none") : out;
    }
};

// The request on a connection of its own from an address that never asked before, with no
// certificate, within the client's own time limits (2 s to connect with TLS, 2 s for the reply).
bool askFirstTime(const HttpClientRequest &request)
{
    static int next = 0;
    const int n = next++;
    QSslSocket s;
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setPeerVerifyMode(QSslSocket::VerifyNone);
    s.setSslConfiguration(c);
    s.bind(QHostAddress(QStringLiteral("127.0.%1.%2").arg(1 + n / 250).arg(n % 250 + 1)), 0);
    s.connectToHostEncrypted(request.url.host(), quint16(request.url.port()));
    if (!s.waitForEncrypted(2000))
        return false;
    s.write(post(qPrintable(request.url.path()), request.body));
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (got.size() < 12 && t.elapsed() < 2000 && s.waitForReadyRead(int(std::max<qint64>(1, 2000 - t.elapsed()))))
        got += s.readAll();
    return got.startsWith("HTTP/1.1 200 ");
}

// `fresh`: each request on a client of its own, so on a connection of its own; `firstTime`: each
// from a new address as well.
Probe probeWhile(const HttpsClient &client, const HttpClientRequest &request, const std::function<bool()> &busy,
                 bool fresh, bool firstTime = false)
{
    Probe p;
    QElapsedTimer t;
    while (busy()) {
        t.start();
        if (firstTime) {
            if (askFirstTime(request))
                p.ms << double(t.nsecsElapsed()) / 1e6;
            else
                ++p.failed;
            pause(50);
            continue;
        }
        std::optional<HttpsClient> own;
        if (fresh)
            own.emplace(test::tlsIdentity(1), nullptr, client.options());
        const HttpResult r = test::runTask((own ? *own : client).send(request));
        if (std::holds_alternative<HttpReply>(r) && std::get<HttpReply>(r).status == 200) {
            p.ms << double(t.nsecsElapsed()) / 1e6;
        } else {
            ++p.failed;
            ++p.why[std::holds_alternative<HttpReply>(r)
                        ? QStringLiteral("status %1").arg(std::get<HttpReply>(r).status)
                        : httpFailureKindName(std::get<HttpFailure>(r).kind) + QStringLiteral(": ")
                              + std::get<HttpFailure>(r).message];
        }
        pause(50);
    }
    std::sort(p.ms.begin(), p.ms.end());
    return p;
}

double percentile(const QList<double> &sorted, double q)
{
    return sorted.isEmpty() ? 0.0
                            : sorted[std::min<qsizetype>(sorted.size() - 1, qsizetype(q * double(sorted.size())))];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("serve")) {
        serverHost = args.value(3, serverHost);
        return serve(args.value(2), args.value(4) == QLatin1String("known"));
    }
    if (args.value(1) == QLatin1String("flood")) {
        serverHost = args.value(5, serverHost);
        sourceNet = args.value(6, sourceNet);
        sourceOffset = args.value(7, QStringLiteral("0")).toInt();
        return flood(quint16(args.value(2).toUInt()), args.value(3), args.value(4).toInt());
    }
    if (args.value(1) == QLatin1String("newcomers")) {
        serverHost = args.value(4, serverHost);
        return newcomers(quint16(args.value(2).toUInt()), args.value(3).toInt(), args.value(5), args.value(6).toInt(),
                         8, QHostAddress(args.value(7)), QHostAddress(args.value(8)));
    }
    ::alarm(900);
    const int seconds = args.value(1, QStringLiteral("12")).toInt();
    QStringList chosen = args.mid(2);
    const bool fresh = chosen.removeAll(QStringLiteral("--fresh")) > 0;
    const bool netns = chosen.removeAll(QStringLiteral("--netns")) > 0;
    const bool firstTime = chosen.removeAll(QStringLiteral("--first-time")) > 0;
    const bool knownHolders = chosen.removeAll(QStringLiteral("--known-holders")) > 0;
    const bool withNewcomers = chosen.removeAll(QStringLiteral("--newcomers")) > 0;
    // The newcomers' addresses: eight a phase, none used before in this run.
    QString newcomerNet = QStringLiteral("127.0.3.");
    int newcomerFirst = 1;
    QStringList pairedAddresses = loopbackPairedAddresses;

    // With --netns this process moves into the flood's namespace: the normal client's requests
    // and the flooder it starts leave from there, over the veth.
    std::unique_ptr<test::NetnsPair> lab;
    QStringList serverCommand{app.applicationFilePath()};
    if (netns) {
        lab = std::make_unique<test::NetnsPair>(QStringLiteral("vvs-"), netnsSubnet);
        if (const QString error = lab->setUp(); !error.isEmpty()) {
            std::fprintf(stderr, "namespaces: %s\n", qPrintable(error));
            return 1;
        }
        for (int n = 2; n < 152; ++n)
            lab->ip(test::NetnsPair::B, {QStringLiteral("addr"), QStringLiteral("add"),
                                         QStringLiteral("198.18.%1.%2/24").arg(netnsSubnet).arg(n + 8),
                                         QStringLiteral("dev"), lab->interfaceName(test::NetnsPair::B)});
        for (int n = 200; n < 240; ++n)
            lab->ip(test::NetnsPair::B, {QStringLiteral("addr"), QStringLiteral("add"),
                                         QStringLiteral("198.18.%1.%2/24").arg(netnsSubnet).arg(n),
                                         QStringLiteral("dev"), lab->interfaceName(test::NetnsPair::B)});
        for (const QString &ip : netnsPairedAddresses)
            lab->ip(test::NetnsPair::B, {QStringLiteral("addr"), QStringLiteral("add"), ip + QStringLiteral("/24"),
                                         QStringLiteral("dev"), lab->interfaceName(test::NetnsPair::B)});
        newcomerNet = QStringLiteral("198.18.%1.").arg(netnsSubnet);
        newcomerFirst = 200;
        pairedAddresses = netnsPairedAddresses;
        serverHost = lab->address(test::NetnsPair::A);
        sourceNet = QStringLiteral("198.18.%1.").arg(netnsSubnet);
        sourceOffset = 8;
        const int fd = ::open(qPrintable(QStringLiteral("/var/run/netns/") + lab->name(test::NetnsPair::B)), O_RDONLY);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
            std::fprintf(stderr, "could not enter %s\n", qPrintable(lab->name(test::NetnsPair::B)));
            return 1;
        }
        ::close(fd);
        serverCommand = lab->execCommand(test::NetnsPair::A, serverCommand);
    }

    QProcess server;
    test::dieWithParent(server);
    server.start(serverCommand.first(),
                 serverCommand.mid(1)
                     + QStringList{QStringLiteral("serve"), test::storedIdentity(1).certificateHash, serverHost,
                                   knownHolders ? QStringLiteral("known") : QString()});
    if (!server.waitForStarted()) {
        std::fprintf(stderr, "server process did not start\n");
        return 1;
    }
    const QList<QByteArray> line = reply(server).split(' ');
    const quint16 port = quint16(line.value(0).toUInt());
    const QString fingerprint = QString::fromLatin1(line.value(1));

    std::printf("normal client: %s%s%s\n",
                firstTime ? "a new address and connection for every request"
                          : (fresh ? "a new connection for every request" : "keeps its connection"),
                netns ? ", from another network namespace" : "", knownHolders ? "; favourites' addresses flood" : "");
    HttpsClient client(test::tlsIdentity(1), nullptr, HttpsClientOptions{Millis(2000), Millis(2000), Millis(2000)});
    HttpClientRequest request;
    request.method = "POST";
    request.url = QUrl(QStringLiteral("https://%1:%2/ostrel/remote/hello").arg(serverHost).arg(port));
    request.headers.set("content-type", "application/json");
    request.body = describe(1).toJson().toUtf8();
    request.expectedFingerprint = fingerprint;

    QElapsedTimer quiet;
    quiet.start();
    const Probe idle = probeWhile(
        client, request, [&] { return quiet.elapsed() < 3000; }, fresh, firstTime);
    std::printf("%-14s normal client: %3lld ok, %2d failed, p50 %6.2f ms, p99 %6.2f ms | server %s\n", "idle",
                qint64(idle.ms.size()), idle.failed, percentile(idle.ms, 0.5), percentile(idle.ms, 0.99),
                command(server, "stats").constData());

    // The no-read phase runs first: the high-water mark of the server's memory is its figure.
    QStringList phases{
        QStringLiteral("no-read"),      QStringLiteral("stall-one"),     QStringLiteral("stall-three"),
        QStringLiteral("requests-one"), QStringLiteral("requests-five"), QStringLiteral("uploads"),
        QStringLiteral("pairing"),      QStringLiteral("saturate"),      QStringLiteral("many-addresses"),
        QStringLiteral("tls-holders"),  QStringLiteral("announce-flood")};
    if (!chosen.isEmpty()) // only those
        phases = chosen;
    for (const QString &phase : phases) {
        const QByteArray before = command(server, "stats") + " load=" + loadAverage();
        QProcess flooder;
        test::dieWithParent(flooder);
        // With newcomers the flood outlasts their last request.
        flooder.start(app.applicationFilePath(), {QStringLiteral("flood"), QString::number(port), phase,
                                                  QString::number(withNewcomers ? seconds + 3 : seconds), serverHost,
                                                  sourceNet, QString::number(sourceOffset)});
        flooder.waitForStarted();
        pause(300); // let the flood take its places first
        QProcess arrivals;
        test::dieWithParent(arrivals);
        if (withNewcomers) {
            arrivals.start(app.applicationFilePath(),
                           {QStringLiteral("newcomers"), QString::number(port), QString::number(seconds), serverHost,
                            newcomerNet, QString::number(newcomerFirst), pairedAddresses[0], pairedAddresses[1]});
            arrivals.waitForStarted();
            newcomerFirst += 8;
        }
        QElapsedTimer floodClock;
        floodClock.start();
        QByteArray during;
        const Probe p = probeWhile(
            client, request,
            [&] {
                if (during.isEmpty() && floodClock.elapsed() > qint64(seconds) * 500)
                    during = command(server, "stats") + " load=" + loadAverage();
                return flooder.state() != QProcess::NotRunning;
            },
            fresh, firstTime);
        const QByteArray floodResult = flooder.readAllStandardOutput().trimmed();
        arrivals.waitForFinished(15000);
        const QByteArray arrived = arrivals.readAllStandardOutput().trimmed();
        const double answered = 100.0 * double(p.ms.size()) / double(std::max<qsizetype>(1, p.ms.size() + p.failed));
        std::printf(
            "%-14s normal client: %3lld ok, %2d failed (%.1f %% answered), p50 %6.2f ms, p99 %6.2f ms | server %s\n"
            "%-14s flooder: %s\n",
            qPrintable(phase), qint64(p.ms.size()), p.failed, answered, percentile(p.ms, 0.5), percentile(p.ms, 0.99),
            (command(server, "stats") + " load=" + loadAverage()).constData(), "", floodResult.constData());
        if (p.failed)
            std::printf("%-14s normal client's failures: %s\n", "", p.reasons().constData());
        if (withNewcomers)
            std::printf("%-14s newcomers: %s\n", "", arrived.constData());
        // The next phase starts from a server without leftovers.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 15000 && !command(server, "stats").startsWith("open=0 "))
            pause(250);
        std::printf("%-14s server before: %s\n%-14s server during: %s\n%-14s server after:  %s\n", "",
                    before.constData(), "", during.constData(), "",
                    (command(server, "stats") + " load=" + loadAverage()).constData());
        std::fflush(stdout);
    }

    QElapsedTimer after;
    after.start();
    const Probe last = probeWhile(
        client, request, [&] { return after.elapsed() < 3000; }, fresh, firstTime);
    std::printf("%-14s normal client: %3lld ok, %2d failed, p50 %6.2f ms, p99 %6.2f ms | server %s\n", "afterwards",
                qint64(last.ms.size()), last.failed, percentile(last.ms, 0.5), percentile(last.ms, 0.99),
                command(server, "stats").constData());
    std::printf("%-14s written by the routes: %s\n", "stores", command(server, "writes").constData());
    server.closeWriteChannel();
    server.waitForFinished(5000);
    return last.failed == 0 && !last.ms.isEmpty() ? 0 : 1;
}
