#include "net/http/https_client.h"

#include "core/models/fingerprint.h"
#include "core/tls/peer_fingerprint_cache.h"
#include "core/oneshot.h"
#include "net/http/direct_connections.h"
#include "net/http/socket_wait.h"

#include <QJsonDocument>
#include <QSslConfiguration>
#include <QSslSocket>
#include <algorithm>
#include <cerrno>
#include <list>
#include <map>
#include <sys/socket.h>

namespace vv {

namespace {

struct SocketDeleter {
    // The coroutine may finish inside one of the socket's own signals: never delete it there.
    void operator()(QSslSocket *s) const
    {
        s->disconnect();
        s->abort();
        s->deleteLater();
    }
};

HttpFailure failure(HttpFailureKind kind, QString message) { return HttpFailure{kind, std::move(message)}; }

HttpFailureKind kindOfSocketError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::TemporaryError:
        return HttpFailureKind::ConnectionError;
    default:
        return HttpFailureKind::Other;
    }
}

QByteArray serializeRequest(const HttpClientRequest &request)
{
    QByteArray target = request.url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (request.url.hasQuery())
        target += '?' + request.url.query(QUrl::FullyEncoded).toUtf8();
    QByteArray out = request.method + ' ' + target + " HTTP/1.1\r\n";
    out += "host: " + request.url.host(QUrl::FullyEncoded).toUtf8() + ':' + QByteArray::number(request.url.port(443))
           + "\r\n";
    for (const auto &[name, value] : request.headers.items()) {
        if (name == "host" || name == "content-length" || name == "connection" || name == "transfer-encoding")
            continue;
        out += name + ": " + value + "\r\n";
    }
    if (!request.body.isEmpty() || request.method == "POST" || request.method == "PUT")
        out += "content-length: " + QByteArray::number(request.body.size()) + "\r\n";
    out += "connection: keep-alive\r\n\r\n";
    out += request.body;
    return out;
}

using SocketPtr = std::unique_ptr<QSslSocket, SocketDeleter>;

// A kept connection is worth taking only while the server has neither closed it nor sent
// anything unasked (its close notice): an idle connection has nothing to read.
bool stillOpen(QSslSocket &socket)
{
    if (socket.state() != QAbstractSocket::ConnectedState || !socket.isEncrypted() || socket.bytesAvailable() > 0)
        return false;
    const qintptr fd = socket.socketDescriptor();
    if (fd < 0)
        return false;
    char byte = 0;
    const ssize_t n = ::recv(int(fd), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

} // namespace

// Places for connections per host and port, and the connections kept between requests.
class HttpsConnectionPool : public std::enable_shared_from_this<HttpsConnectionPool> {
public:
    struct Lease {
        SocketPtr socket;    // a kept connection, or none: open a fresh one in this place
        QString fingerprint; // what the kept connection's handshake proved
    };

    HttpsConnectionPool(Timers &timers, int maxPerHost, Millis idleTimeout)
        : timers_(timers), maxPerHost_(std::max(1, maxPerHost)), idleTimeout_(idleTimeout)
    {}

    // A place for one request to the host: a kept connection proven for `pin` when one is still
    // open (unless `freshOnly`), else a reserved place for a fresh one. None when no place came
    // free within `wait`.
    QCoro::Task<std::optional<Lease>> acquire(QString key, std::optional<QString> pin, bool freshOnly,
                                              std::optional<Millis> wait)
    {
        auto self = shared_from_this();
        std::unique_ptr<TimerHandle> deadline;
        std::shared_ptr<OneShot<bool>> waiter;
        bool timedOut = false;
        for (;;) {
            Host &host = hosts_[key];
            if (pin && !freshOnly) {
                const auto kept = std::find_if(host.idle.begin(), host.idle.end(),
                                               [&](const Idle &i) { return sameFingerprint(i.fingerprint, *pin); });
                if (kept != host.idle.end()) {
                    Lease lease{std::move(kept->socket), kept->fingerprint};
                    host.idle.erase(kept);
                    QObject::disconnect(lease.socket.get(), nullptr, lease.socket.get(), nullptr); // its idle watch
                    if (stillOpen(*lease.socket))
                        co_return lease;
                    --host.open; // closed while kept: its place is free again
                    continue;
                }
            }
            if (host.open < maxPerHost_) {
                ++host.open;
                co_return Lease{};
            }
            if (!host.idle.empty()) {
                // Full of kept connections this request cannot use: the oldest makes room.
                host.idle.pop_front();
                --host.open;
                continue;
            }
            if (timedOut)
                co_return std::nullopt;
            waiter = std::make_shared<OneShot<bool>>();
            host.waiters.append(waiter);
            if (wait && !deadline)
                deadline = timers_.singleShot(*wait, [&timedOut, &waiter] {
                    timedOut = true;
                    waiter->close();
                });
            co_await waiter->receive();
            // Woken, or given up at the deadline: either way no longer waiting there.
            if (const auto it = hosts_.find(key); it != hosts_.end())
                it->second.waiters.removeOne(waiter);
        }
    }

    // Gives a place back; with a socket, the connection is kept for later requests.
    void release(const QString &key, SocketPtr socket, const QString &fingerprint)
    {
        auto it = hosts_.find(key);
        if (it == hosts_.end())
            return;
        Host &host = it->second;
        if (!socket || closed_) {
            --host.open;
            wakeOne(host);
            forgetIfUnused(key);
            return;
        }
        const quint64 id = ++nextId_;
        Idle idle{std::move(socket), fingerprint, nullptr, id};
        std::weak_ptr<HttpsConnectionPool> weak = weak_from_this();
        const auto drop = [weak, key, id] {
            if (auto pool = weak.lock())
                pool->dropIdle(key, id);
        };
        idle.timer = timers_.singleShot(idleTimeout_, drop);
        // The server closed it, or says something unasked: nothing to keep.
        QObject::connect(idle.socket.get(), &QAbstractSocket::disconnected, idle.socket.get(), drop);
        QObject::connect(idle.socket.get(), &QIODevice::readyRead, idle.socket.get(), drop);
        host.idle.push_back(std::move(idle));
        wakeOne(host);
    }

    void close()
    {
        closed_ = true;
        for (auto it = hosts_.begin(); it != hosts_.end();) {
            Host &host = it->second;
            host.open -= int(host.idle.size());
            host.idle.clear();
            for (const auto &w : std::as_const(host.waiters))
                w->send(true);
            host.waiters.clear();
            it = host.open == 0 ? hosts_.erase(it) : std::next(it);
        }
    }

    int keptCount() const
    {
        int n = 0;
        for (const auto &[key, host] : hosts_)
            n += int(host.idle.size());
        return n;
    }

    int hostCount() const { return int(hosts_.size()); }

private:
    struct Idle {
        SocketPtr socket;
        QString fingerprint;
        std::unique_ptr<TimerHandle> timer;
        quint64 id = 0;
    };
    struct Host {
        int open = 0;         // places taken: requests under way and kept connections
        std::list<Idle> idle; // oldest first
        QList<std::shared_ptr<OneShot<bool>>> waiters;
    };

    void dropIdle(const QString &key, quint64 id)
    {
        auto it = hosts_.find(key);
        if (it == hosts_.end())
            return;
        Host &host = it->second;
        const auto kept = std::find_if(host.idle.begin(), host.idle.end(), [id](const Idle &i) { return i.id == id; });
        if (kept == host.idle.end())
            return;
        // Called from the socket's signal or the entry's own timer: both outlive this call.
        SocketPtr socket = std::move(kept->socket);
        socket->disconnect();
        timerGraveyard_ = std::move(kept->timer);
        host.idle.erase(kept);
        --host.open;
        wakeOne(host);
        forgetIfUnused(key);
    }

    // A sweep asks millions of hosts once each: a host is remembered only while a request, a kept
    // connection or a waiter needs it. A woken waiter that finds it gone starts it afresh.
    void forgetIfUnused(const QString &key)
    {
        const auto it = hosts_.find(key);
        if (it != hosts_.end() && it->second.open <= 0 && it->second.idle.empty() && it->second.waiters.isEmpty())
            hosts_.erase(it);
    }

    void wakeOne(Host &host)
    {
        while (!host.waiters.isEmpty()) {
            const auto waiter = host.waiters.takeFirst();
            if (waiter->send(true))
                return;
        }
    }

    Timers &timers_;
    const int maxPerHost_;
    const Millis idleTimeout_;
    std::map<QString, Host> hosts_;
    quint64 nextId_ = 0;
    bool closed_ = false;
    std::unique_ptr<TimerHandle> timerGraveyard_;
};

namespace {

// The place a request holds in the pool: given back when the request ends, unless its
// connection is kept.
class Place {
public:
    Place(std::shared_ptr<HttpsConnectionPool> pool, QString key) : pool_(std::move(pool)), key_(std::move(key)) {}
    ~Place()
    {
        if (pool_)
            pool_->release(key_, nullptr, {});
    }
    Place(const Place &) = delete;
    Place &operator=(const Place &) = delete;
    void keep(SocketPtr socket, const QString &fingerprint)
    {
        pool_->release(key_, std::move(socket), fingerprint);
        pool_.reset();
    }

private:
    std::shared_ptr<HttpsConnectionPool> pool_;
    QString key_;
};

struct Attempt {
    std::optional<HttpResult> result; // none: retry on a fresh connection
};

// One request over one connection: a kept one (`lease.socket`) or a fresh one made here.
QCoro::Task<Attempt> exchangeOnce(std::optional<TlsIdentity> identity, PeerFingerprintCache *cache,
                                  std::shared_ptr<HttpsConnectionPool> pool, HttpsConnectionPool::Lease lease,
                                  QString key, HttpsClientOptions options, Timers *timers, HttpClientRequest request,
                                  std::optional<QString> pin)
{
    const QString host = request.url.host();
    const int port = request.url.port(443);
    Place place(pool, key);
    const bool reused = bool(lease.socket);
    SocketPtr socket = reused ? std::move(lease.socket) : SocketPtr(new QSslSocket);
    // Every connection made below dies with this frame, or before the socket is kept.
    auto scope = std::make_unique<QObject>();
    std::optional<QString> presented = reused ? std::optional<QString>(lease.fingerprint) : std::nullopt;

    if (!reused) {
        connectDirectly(*socket);
        // No authority: every certificate reaches the decision below.
        QSslConfiguration tls = peerTlsConfiguration(identity ? &*identity : nullptr);
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        socket->setSslConfiguration(tls);

        // The one place where the server's certificate is decided, during the handshake: no byte
        // of the request is written before it accepted.
        bool accepted = false;
        QSslSocket *raw = socket.get();
        QObject::connect(raw, &QSslSocket::sslErrors, scope.get(), [&, raw](const QList<QSslError> &) {
            presented = fingerprintOf(raw->peerCertificate());
            accepted = false;
            if (presented) {
                const bool cacheAccepts = cache ? cache->acceptPresented(host, port, *presented) : true;
                accepted = pin ? *presented == *pin : cacheAccepts;
            }
            if (accepted)
                raw->ignoreSslErrors();
        });

        socket->connectToHostEncrypted(host, quint16(port));
        const SocketWaitResult handshake = co_await awaitTlsHandshake(*socket, *timers, options.connectTimeout);
        if (handshake.kind == SocketWaitResult::TimedOut)
            co_return Attempt{failure(HttpFailureKind::ConnectTimeout,
                                      QStringLiteral("Connection to %1:%2 timed out").arg(host).arg(port))};
        if (!handshake.ok()) {
            if (presented && !accepted)
                co_return Attempt{
                    failure(HttpFailureKind::Other, QStringLiteral("Server certificate refused: %1:%2 presented %3")
                                                        .arg(host)
                                                        .arg(port)
                                                        .arg(*presented))};
            co_return Attempt{failure(kindOfSocketError(handshake.error), handshake.errorText)};
        }
        // Belt and braces: encrypted without our decision, or with another certificate than decided.
        if (!accepted || fingerprintOf(socket->peerCertificate()) != presented)
            co_return Attempt{
                failure(HttpFailureKind::Other,
                        QStringLiteral("Server certificate of %1:%2 was not verified").arg(host).arg(port))};
    }

    HttpMessageParser parser(HttpMessageParser::Kind::Response,
                             HttpMessageParser::Limits{64 * 1024, options.maxReplyBytes});
    bool leftover = false; // bytes beyond the reply: the connection cannot be reused
    auto readReply = [&] {
        for (;;) {
            if (parser.state() != HttpMessageParser::State::Reading)
                return true;
            QByteArray chunk = socket->read(64 * 1024);
            if (chunk.isEmpty()) {
                // The close ends a reply without a length: a TCP close, or the TLS close
                // notice, which comes as this error while the socket is still open.
                if (socket->state() == QAbstractSocket::UnconnectedState
                    || socket->error() == QAbstractSocket::RemoteHostClosedError) {
                    parser.feedEof();
                    return parser.state() != HttpMessageParser::State::Reading;
                }
                return false;
            }
            if (parser.feed(chunk) < chunk.size())
                leftover = true;
        }
    };

    qint64 flushed = 0; // encrypted bytes of this request handed to the network
    QObject::connect(socket.get(), &QSslSocket::encryptedBytesWritten, scope.get(),
                     [&flushed](qint64 n) { flushed += n; });
    socket->write(serializeRequest(request));
    // A server may answer (a refusal, say) before it took the whole body: that reply counts.
    const SocketWaitResult sent = co_await awaitSocket(*socket, *timers, options.sendTimeout, [&] {
        return readReply() || (socket->bytesToWrite() == 0 && socket->encryptedBytesToWrite() == 0);
    });
    if (sent.kind == SocketWaitResult::TimedOut)
        co_return Attempt{
            failure(HttpFailureKind::SendTimeout, QStringLiteral("Sending to %1:%2 timed out").arg(host).arg(port))};

    const std::optional<Millis> receiveTimeout =
        request.receiveTimeout ? request.receiveTimeout : options.receiveTimeout;
    if (sent.ok() && !readReply()) {
        const SocketWaitResult received = co_await awaitSocket(*socket, *timers, receiveTimeout, readReply);
        if (received.kind == SocketWaitResult::TimedOut)
            co_return Attempt{failure(HttpFailureKind::ReceiveTimeout,
                                      QStringLiteral("Waiting for the reply of %1:%2 timed out").arg(host).arg(port))};
    } else if (!sent.ok()) {
        readReply();
    }

    switch (parser.state()) {
    case HttpMessageParser::State::Complete: {
        HttpMessageParser::Message m = parser.takeMessage();
        HttpReply reply;
        reply.status = m.status;
        reply.headers = std::move(m.headers);
        reply.rawBody = std::move(m.body);
        reply.body = decodeHttpBody(reply.rawBody);
        reply.peerFingerprint = presented;
        if (m.keepAlive && !leftover && presented && stillOpen(*socket)) {
            scope.reset();
            place.keep(std::move(socket), *presented);
        }
        co_return Attempt{reply};
    }
    case HttpMessageParser::State::BodyTooLarge:
    case HttpMessageParser::State::HeadersTooLarge:
        co_return Attempt{
            failure(HttpFailureKind::Other, QStringLiteral("Reply of %1:%2 too large").arg(host).arg(port))};
    case HttpMessageParser::State::Malformed:
        co_return Attempt{
            failure(HttpFailureKind::Other, QStringLiteral("Malformed reply from %1:%2").arg(host).arg(port))};
    case HttpMessageParser::State::Reading:
        break;
    }
    // A kept connection that failed before any byte of the request left: the request may go
    // again on a fresh one; once a byte went out, it may have been acted on.
    if (reused && flushed == 0 && !parser.started())
        co_return Attempt{};
    co_return Attempt{
        failure(HttpFailureKind::ConnectionError, QStringLiteral("Connection to %1:%2 closed before a reply: %3")
                                                      .arg(host)
                                                      .arg(port)
                                                      .arg(socket->errorString()))};
}

QCoro::Task<HttpResult> exchange(std::optional<TlsIdentity> identity, PeerFingerprintCache *cache,
                                 std::shared_ptr<HttpsConnectionPool> pool, HttpsClientOptions options, Timers *timers,
                                 HttpClientRequest request)
{
    const QString host = request.url.host();
    const int port = request.url.port(443);
    if (request.url.scheme() != QLatin1String("https") || host.isEmpty())
        co_return failure(HttpFailureKind::Other, QStringLiteral("Not an HTTPS URL: %1").arg(request.url.toString()));
    const std::optional<QString> pin =
        request.expectedFingerprint ? std::optional<QString>(request.expectedFingerprint->toLower()) : std::nullopt;
    const QString key = PeerFingerprintCache::hostPortKey(host, port);

    for (int attempt = 0; attempt < 2; ++attempt) {
        std::optional<HttpsConnectionPool::Lease> lease =
            co_await pool->acquire(key, pin, attempt > 0, boundedTimeout(options.connectTimeout));
        if (!lease)
            co_return failure(HttpFailureKind::ConnectTimeout,
                              QStringLiteral("No free connection to %1:%2 in time").arg(host).arg(port));
        Attempt done =
            co_await exchangeOnce(identity, cache, pool, std::move(*lease), key, options, timers, request, pin);
        if (done.result)
            co_return std::move(*done.result);
    }
    co_return failure(HttpFailureKind::ConnectionError,
                      QStringLiteral("Connection to %1:%2 closed before a reply").arg(host).arg(port));
}

} // namespace

HttpClientRequest HttpClientRequest::get(const QUrl &url)
{
    HttpClientRequest r;
    r.url = url;
    return r;
}

HttpClientRequest HttpClientRequest::postJson(const QUrl &url, const QJsonObject &body)
{
    HttpClientRequest r;
    r.method = "POST";
    r.url = url;
    r.headers.set("content-type", "application/json");
    r.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return r;
}

QString httpFailureKindName(HttpFailureKind kind)
{
    switch (kind) {
    case HttpFailureKind::ConnectTimeout:
        return QStringLiteral("connection timeout");
    case HttpFailureKind::SendTimeout:
        return QStringLiteral("send timeout");
    case HttpFailureKind::ReceiveTimeout:
        return QStringLiteral("receive timeout");
    case HttpFailureKind::ConnectionError:
        return QStringLiteral("connection error");
    case HttpFailureKind::Other:
        return QStringLiteral("other");
    }
    return {};
}

HttpsClient::HttpsClient(std::optional<TlsIdentity> identity, PeerFingerprintCache *cache, HttpsClientOptions options,
                         Timers &timers)
    : pool_(std::make_shared<HttpsConnectionPool>(timers, options.maxConnectionsPerHost, options.idleTimeout)),
      identity_(std::move(identity)), cache_(cache), options_(options), timers_(timers)
{}

HttpsClient::~HttpsClient() { pool_->close(); }

int HttpsClient::keptConnectionCount() const { return pool_->keptCount(); }

int HttpsClient::hostCount() const { return pool_->hostCount(); }

QCoro::Task<HttpResult> HttpsClient::send(HttpClientRequest request) const
{
    return exchange(identity_, cache_, pool_, options_, &timers_, std::move(request));
}

} // namespace vv
