#include "net/http/https_server.h"

#include "core/coro.h"
#include "core/log.h"
#include "net/http/direct_connections.h"
#include "net/http/socket_wait.h"

#include <QSslSocket>
#include <QTcpServer>
#include <algorithm>
#include <sys/socket.h>
#include <unistd.h>

namespace vv {

class HttpsServer::Listener final : public QTcpServer {
public:
    explicit Listener(HttpsServer *owner) : QTcpServer(owner), owner_(owner) {}

protected:
    void incomingConnection(qintptr descriptor) override { owner_->accept(descriptor); }

private:
    HttpsServer *owner_;
};

// One accepted connection: handshake, then requests one at a time, each answered before the next
// is read, so replies leave in request order.
class HttpsConnection final : public QObject {
public:
    HttpsConnection(HttpsServer *server, QSslSocket *socket, QHostAddress address, quint16 port)
        : QObject(server), server_(server), timers_(server->timers_), limits_(server->limits_), socket_(socket),
          address_(std::move(address)), port_(port),
          parser_(HttpMessageParser::Kind::Request,
                  HttpMessageParser::Limits{server->limits_.maxHeaderBytes, server->limits_.maxBodyBytes}),
          heldSince_(++server->sequence_)
    {
        socket_->setParent(this);
        // Bytes beyond the current request wait in the kernel, not in our memory.
        socket_->setReadBufferSize(64 * 1024);
        // Also the handshake's own answers: a client that never said hello gets none.
        connect(socket_, &QSslSocket::encryptedBytesWritten, this, &HttpsConnection::onWritten);
    }

    ~HttpsConnection() override
    {
        if (server_)
            server_->forget(this);
    }

    const QHostAddress &address() const { return address_; }
    // No handler runs for it: it is in its handshake, waits for a request or for its client to
    // read the replies.
    bool idle() const { return !busy_ && !closing_; }
    // Lower: held its slot longer without completing a request (since the accept or the last one).
    quint64 heldSince() const { return heldSince_; }
    // The client has sent us something: its handshake at least has begun.
    bool begun() const { return begun_; }

    // TLS starts with the client's first bytes (`begun`: they are already there). Until then the
    // connection costs no TLS state, however many of them a flood opens.
    void start(bool begun)
    {
        startDetached(run(), loggers::server(), QStringLiteral("HTTPS connection"));
        if (begun)
            beginTls();
        else
            connect(socket_, &QIODevice::readyRead, this, &HttpsConnection::beginTls);
    }

    void drop()
    {
        server_ = nullptr;
        closing_ = true;
        deadline_.reset();
        grace_.reset();
        socket_->abort();
        deleteLater();
    }

private:
    QPointer<HttpsServer> server_;
    Timers &timers_;
    const HttpsServerLimits limits_;
    QSslSocket *socket_;
    QHostAddress address_;
    quint16 port_;
    std::optional<QString> clientFingerprint_;
    HttpMessageParser parser_;
    QByteArray pending_; // read but not yet parsed (pipelined bytes)
    bool busy_ = false;  // a handler is running or the connection is closing
    bool closing_ = false;
    bool encrypted_ = false;
    bool stalled_ = false; // too many reply bytes unsent: no request is read meanwhile
    bool begun_ = false;
    quint64 heldSince_;
    // The request's body went over the limit: its route answers, the rest is drained, then closed.
    bool oversized_ = false;
    // Kept alive and waiting for the next request, no byte of it seen yet.
    bool idleWait_ = false;
    qint64 drained_ = 0;
    std::unique_ptr<TimerHandle> deadline_;
    std::unique_ptr<TimerHandle> grace_; // handshake done, no byte of a first request yet

    QCoro::Task<void> run()
    {
        QPointer<HttpsConnection> self(this);
        // One deadline for the handshake and the first request together.
        armRequestDeadline(limits_.firstRequestTimeout);
        const auto handshake = co_await awaitTlsHandshake(*socket_, timers_, std::nullopt);
        if (!self || closing_)
            co_return;
        if (!handshake.ok() || !server_) {
            loggers::server().fine(QStringLiteral("TLS handshake with %1 failed: %2")
                                       .arg(address_.toString(), handshake.errorText));
            close(true);
            co_return;
        }
        encrypted_ = true;
        clientFingerprint_ = fingerprintOf(socket_->peerCertificate());
        connect(socket_, &QIODevice::readyRead, this, &HttpsConnection::onReadyRead);
        connect(socket_, &QAbstractSocket::disconnected, this, [this] { close(true); });
        grace_ = timers_.singleShot(limits_.firstRequestGrace, [this] {
            grace_.reset();
            loggers::server().fine(
                QStringLiteral("Closing a connection from %1: no request after its handshake").arg(address_.toString()));
            close(true);
        });
        onReadyRead();
    }

    // An idle wait is a kept-alive connection with no byte of its next request seen yet.
    void armRequestDeadline(Millis timeout, bool idle = false)
    {
        idleWait_ = idle;
        deadline_ = timers_.singleShot(timeout, [this] {
            deadline_.reset();
            if (encrypted_ && (parser_.started() || !pending_.isEmpty()))
                refuse(408);
            else
                close(true);
        });
    }

    qint64 unsent() const { return socket_->bytesToWrite() + socket_->encryptedBytesToWrite(); }

    void beginTls()
    {
        if (begun_ || closing_)
            return;
        begun_ = true;
        disconnect(socket_, &QIODevice::readyRead, this, &HttpsConnection::beginTls);
        // The bytes that woke us are still unread: the handshake takes them.
        socket_->startServerEncryption();
    }

    void onWritten()
    {
        if (!stalled_ || closing_ || unsent() > limits_.maxUnsentBytes / 2)
            return;
        stalled_ = false;
        armRequestDeadline(limits_.idleTimeout, true);
        onReadyRead();
    }

    void onReadyRead()
    {
        if (closing_ || oversized_) {
            // Draining after a refusal or an oversized body; the bytes are thrown away, within bounds.
            drained_ += socket_->skip(socket_->bytesAvailable());
            if (drained_ > 1024 * 1024)
                close(true);
            return;
        }
        if (busy_ || stalled_)
            return;
        for (;;) {
            if (pending_.isEmpty())
                pending_ = socket_->read(16 * 1024);
            if (pending_.isEmpty())
                return;
            grace_.reset();
            const qsizetype used = parser_.feed(pending_);
            pending_.remove(0, used);
            if (idleWait_ && parser_.started())
                armRequestDeadline(limits_.requestTimeout); // from idle to a request under way
            switch (parser_.state()) {
            case HttpMessageParser::State::Reading:
                continue;
            case HttpMessageParser::State::Complete:
                dispatch();
                return;
            case HttpMessageParser::State::HeadersTooLarge:
                refuse(431);
                return;
            case HttpMessageParser::State::BodyTooLarge:
                dispatch(true);
                return;
            case HttpMessageParser::State::Malformed:
                refuse(400);
                return;
            }
        }
    }

    void dispatch(bool tooLarge = false)
    {
        deadline_.reset();
        idleWait_ = false;
        busy_ = true;
        if (server_) {
            heldSince_ = ++server_->sequence_;
            server_->requestCompleted(address_);
        }
        HttpMessageParser::Message m = parser_.takeMessage();
        const bool keepAlive = m.keepAlive && !tooLarge;
        if (tooLarge) {
            // The route still answers (the same checks come before its own 413); what is left
            // of the body is drained meanwhile and the connection closes after the reply.
            oversized_ = true;
            m.body.clear();
            pending_.clear();
        }
        HttpRequest request = requestFromMessage(std::move(m));
        request.bodyTooLarge = tooLarge;
        request.remoteAddress = address_;
        request.remotePort = port_;
        request.clientFingerprint = clientFingerprint_;
        request.connection = this;
        startDetached(answer(server_->handler_, std::move(request), QPointer<HttpsConnection>(this), keepAlive),
                      loggers::server(), QStringLiteral("HTTPS request"));
    }

    // Static, with the handler copied in: the server or the connection may go while it runs.
    static QCoro::Task<void> answer(HttpHandler handler, HttpRequest request, QPointer<HttpsConnection> self,
                                    bool keepAlive)
    {
        HttpResponse response;
        try {
            response = co_await handler(std::move(request));
        } catch (...) {
            loggers::server().warning(QStringLiteral("Request handler failed"), log::describe(std::current_exception()));
            response = HttpResponse::empty(500);
        }
        if (!self || self->closing_ || !self->server_) {
            // The client went away meanwhile: nothing to write to.
            if (response.afterSent)
                response.afterSent();
            co_return;
        }
        self->reply(response, keepAlive);
    }

    void reply(const HttpResponse &response, bool keepAlive)
    {
        socket_->write(serialize(response, keepAlive));
        if (response.afterSent)
            startDetached(whenSent(socket_, timers_, limits_.requestTimeout, response.afterSent), loggers::server(),
                          QStringLiteral("HTTPS reply completion"));
        if (oversized_) {
            linger();
            return;
        }
        if (!keepAlive) {
            closing_ = true;
            // The close waits for the reply to leave, but not for a client that never reads it.
            deadline_ = timers_.singleShot(limits_.requestTimeout, [this] { close(true); });
            socket_->disconnectFromHost();
            return;
        }
        parser_.next();
        busy_ = false;
        if (unsent() > limits_.maxUnsentBytes) {
            // The client does not read what it asked for: read nothing more from it until it
            // does, and give up on it when the replies do not drain in time.
            stalled_ = true;
            deadline_ = timers_.singleShot(limits_.requestTimeout, [this] {
                deadline_.reset();
                loggers::server().fine(
                    QStringLiteral("Closing a connection from %1: its replies are not read").arg(address_.toString()));
                close(true);
            });
            return;
        }
        armRequestDeadline(limits_.idleTimeout, true);
        onReadyRead();
    }

    // Static: the connection may close (and delete the socket) while the bytes drain; the
    // awaiter stops asking once the socket is gone.
    static QCoro::Task<void> whenSent(QSslSocket *socket, Timers &timers, Millis bound, std::function<void()> done)
    {
        co_await awaitSocket(*socket, timers, bound, [socket] {
            return socket->bytesToWrite() == 0 && socket->encryptedBytesToWrite() == 0;
        });
        done();
    }

    // Answers with a status and closes; bytes still arriving are drained for a moment so that a
    // client still sending can read the answer.
    void refuse(int status)
    {
        if (closing_)
            return;
        loggers::server().fine(QStringLiteral("Refused a request from %1 with %2").arg(address_.toString()).arg(status));
        deadline_.reset();
        busy_ = true;
        pending_.clear();
        socket_->write(serialize(HttpResponse::empty(status), false));
        linger();
    }

    void linger()
    {
        closing_ = true;
        deadline_ = timers_.singleShot(limits_.lingerTimeout, [this] { close(true); });
        onReadyRead();
    }

    void close(bool abort)
    {
        closing_ = true;
        if (server_)
            server_->forget(this); // its place is free now, not only once the object is gone
        deadline_.reset();
        grace_.reset();
        if (abort)
            socket_->abort();
        deleteLater();
    }

    static QByteArray serialize(const HttpResponse &response, bool keepAlive)
    {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + httpReasonPhrase(response.status)
                         + "\r\n";
        for (const auto &[name, value] : response.headers.items()) {
            if (name == "content-length" || name == "connection" || name == "transfer-encoding")
                continue;
            out += name + ": " + value + "\r\n";
        }
        out += "content-length: " + QByteArray::number(response.body.size()) + "\r\n";
        out += keepAlive ? "connection: keep-alive\r\n\r\n" : "connection: close\r\n\r\n";
        out += response.body;
        return out;
    }
};

HttpsServer::HttpsServer(const TlsIdentity &identity, HttpHandler handler, Timers &timers, HttpsServerLimits limits,
                         const Clock &clock, QObject *parent)
    : QObject(parent), listener_(new Listener(this)), handler_(std::move(handler)), timers_(timers), clock_(clock),
      limits_(limits)
{
    unknownBudget_ = Budget{double(limits_.unknownHandshakeBurst), clock_.monotonicMs()};
    tls_ = peerTlsConfiguration(&identity);
    connectDirectly(*listener_);
    // Ask for the client's certificate so each request can carry its fingerprint, but require
    // none and trust no authority: a client is judged by what it proves at the route.
    tls_.setPeerVerifyMode(QSslSocket::QueryPeer);
}

HttpsServer::~HttpsServer() { close(); }

bool HttpsServer::listen(const QHostAddress &address, quint16 port)
{
    listener_->setListenBacklogSize(limits_.listenBacklog);
    return listener_->listen(address, port);
}
QString HttpsServer::errorString() const { return listener_->errorString(); }
bool HttpsServer::isListening() const { return listener_->isListening(); }
quint16 HttpsServer::serverPort() const { return listener_->serverPort(); }
QHostAddress HttpsServer::serverAddress() const { return listener_->serverAddress(); }

void HttpsServer::close()
{
    listener_->close();
    const auto open = connections_;
    connections_.clear();
    perAddress_.clear();
    addresses_.clear();
    for (HttpsConnection *c : open)
        c->drop();
}

void HttpsServer::accept(qintptr descriptor)
{
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0) {
        ::close(int(descriptor));
        return;
    }
    const QHostAddress address = normalizedRemoteAddress(QHostAddress(reinterpret_cast<const sockaddr *>(&peer)));
    if (!takeHandshake(address)) {
        // Closed before anything is built for it: a sender that reconnects without asking pays a
        // round trip for each try, we pay a close.
        ::close(int(descriptor));
        Q_EMIT connectionRefused(address);
        return;
    }
    // A client that follows the protocol has usually sent its hello by now; a flood's idle
    // connections have not, and are the first to make room.
    char byte = 0;
    const bool begun = ::recv(int(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    const int mine = perAddress_.value(address);
    if (mine < limits_.maxConnectionsPerAddress && connections_.size() >= limits_.maxConnections) {
        // Full: connections that never ask anything must not keep everyone else out, however
        // many addresses they come from. The idle connection that has held its slot longest
        // without completing a request makes room; first among those whose client has sent
        // nothing yet, so that a newcomer in the middle of its handshake is not pushed out by the
        // next silent one.
        // Known peers' connections go last of all.
        HttpsConnection *victim = nullptr;
        bool victimKnown = false;
        for (HttpsConnection *c : std::as_const(connections_)) {
            if (!c->idle())
                continue;
            const bool isKnown = known(c->address());
            if (!victim || (victimKnown && !isKnown)
                || (victimKnown == isKnown
                    && ((victim->begun() && !c->begun())
                        || (victim->begun() == c->begun() && c->heldSince() < victim->heldSince())))) {
                victim = c;
                victimKnown = isKnown;
            }
        }
        if (victim) {
            loggers::server().fine(QStringLiteral("Connection limit reached; closing an idle connection from %1")
                                       .arg(victim->address().toString()));
            forget(victim);
            victim->drop();
        }
    }
    if (connections_.size() >= limits_.maxConnections || mine >= limits_.maxConnectionsPerAddress) {
        // Refused before TLS: the cap exists to spare exactly that work.
        loggers::server().fine(QStringLiteral("Connection limit reached; closing a connection from %1").arg(address.toString()));
        socket->abort();
        socket->deleteLater();
        Q_EMIT connectionRefused(address);
        return;
    }
    socket->setSslConfiguration(tls_);
    auto *connection = new HttpsConnection(this, socket, address, socket->peerPort());
    connections_.append(connection);
    ++perAddress_[address];
    connection->start(begun);
}

bool HttpsServer::known(const QHostAddress &address) const
{
    const auto it = addresses_.constFind(address);
    return it != addresses_.cend() && it->lastRequestMs
           && clock_.monotonicMs() - *it->lastRequestMs < limits_.knownPeerMemory.count();
}

bool HttpsServer::takeHandshake(const QHostAddress &address)
{
    if (known(address))
        return true;
    const qint64 now = clock_.monotonicMs();
    auto it = addresses_.find(address);
    if (it == addresses_.end()) {
        if (addresses_.size() >= limits_.maxTrackedAddresses)
            pruneAddresses();
        it = addresses_.insert(address, AddressRecord{Budget{double(limits_.handshakeBurst), now}, std::nullopt, std::nullopt});
    }
    const auto refill = [now](Budget &b, int burst, Millis every) {
        if (every.count() > 0)
            b.tokens = std::min(double(burst), b.tokens + double(now - b.refilledAtMs) / double(every.count()));
        b.refilledAtMs = now;
    };
    Budget &own = it->budget;
    refill(own, limits_.handshakeBurst, limits_.handshakeRefill);
    refill(unknownBudget_, limits_.unknownHandshakeBurst, limits_.unknownHandshakeRefill);
    // An address that has not tried at all for as long as its budget takes to fill is let in
    // whatever the shared budget says, so a newcomer is not shut out by a flood from other
    // addresses; the rest need both. A refusal takes from neither, so a spent address does not
    // drain the shared one, but it counts as a try: retrying never makes an address rested.
    const qint64 restMs = qint64(limits_.handshakeBurst) * limits_.handshakeRefill.count();
    const bool rested = !it->lastAttemptMs || now - *it->lastAttemptMs >= restMs;
    it->lastAttemptMs = now;
    if (own.tokens < 1.0 || (!rested && unknownBudget_.tokens < 1.0))
        return false;
    own.tokens -= 1.0;
    unknownBudget_.tokens = std::max(0.0, unknownBudget_.tokens - 1.0);
    return true;
}

void HttpsServer::requestCompleted(const QHostAddress &address)
{
    auto it = addresses_.find(address);
    if (it == addresses_.end()) {
        if (addresses_.size() >= limits_.maxTrackedAddresses)
            pruneAddresses();
        it = addresses_.insert(address, AddressRecord{Budget{double(limits_.handshakeBurst), clock_.monotonicMs()}, std::nullopt, std::nullopt});
    }
    it->lastRequestMs = clock_.monotonicMs();
}

void HttpsServer::pruneAddresses()
{
    const qint64 now = clock_.monotonicMs();
    const qint64 refill = std::max<qint64>(1, limits_.handshakeRefill.count());
    auto forgettable = [&](const AddressRecord &r) {
        const bool recent = r.lastRequestMs && now - *r.lastRequestMs < limits_.knownPeerMemory.count();
        const double tokens = r.budget.tokens + double(now - r.budget.refilledAtMs) / double(refill);
        const bool tried = r.lastAttemptMs && now - *r.lastAttemptMs < qint64(limits_.handshakeBurst) * refill;
        return !recent && !tried && tokens >= double(limits_.handshakeBurst);
    };
    for (auto it = addresses_.begin(); it != addresses_.end();)
        it = forgettable(*it) ? addresses_.erase(it) : std::next(it);
    // Still full: a flood from more addresses than we track. Unknown ones go; known peers stay.
    if (addresses_.size() >= limits_.maxTrackedAddresses)
        for (auto it = addresses_.begin(); it != addresses_.end();)
            it = !(it->lastRequestMs && now - *it->lastRequestMs < limits_.knownPeerMemory.count()) ? addresses_.erase(it)
                                                                                                    : std::next(it);
}

void HttpsServer::forget(HttpsConnection *connection)
{
    if (!connections_.removeOne(connection))
        return;
    auto it = perAddress_.find(connection->address());
    if (it != perAddress_.end() && --*it <= 0)
        perAddress_.erase(it);
}

} // namespace vv
