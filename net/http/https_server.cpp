#include "net/http/https_server.h"

#include "core/coro.h"
#include "core/log.h"
#include "net/http/direct_connections.h"
#include "net/http/socket_wait.h"

#include <QSslSocket>
#include <QTcpServer>
#include <algorithm>
#include <utility>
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
// is read, so replies leave in request order. It tells the admission policy what it is doing.
class HttpsConnection final : public QObject {
public:
    HttpsConnection(HttpsServer *server, AdmissionPolicy::Id id, QSslSocket *socket, QHostAddress address, quint16 port)
        : QObject(server), server_(server), timers_(server->timers_), limits_(server->limits_), id_(id),
          socket_(socket), address_(std::move(address)), port_(port),
          parser_(HttpMessageParser::Kind::Request,
                  HttpMessageParser::Limits{server->limits_.maxHeaderBytes, server->limits_.maxBodyBytes})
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
    AdmissionPolicy::Id id() const { return id_; }

    // Idle as far as the policy knows, but a request of its is on its way to us unread, or a reply
    // not yet handed to the kernel: cut off now, the client would lose it.
    bool midExchange() const
    {
        if (!encrypted_ || refused_)
            return false;
        char byte = 0;
        return unsent() > 0 || socket_->bytesAvailable() > 0
               || ::recv(int(socket_->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }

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
        arrivalDeadline_.reset();
        socket_->abort();
        deleteLater();
    }

private:
    QPointer<HttpsServer> server_;
    Timers &timers_;
    const HttpsServerLimits limits_;
    const AdmissionPolicy::Id id_;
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
    bool refused_ = false; // answered with a refusal, only draining before the close
    // The request's body went over the limit: its route answers, the rest is drained, then closed.
    bool oversized_ = false;
    // Kept alive and waiting for the next request, no byte of it seen yet.
    bool idleWait_ = false;
    qint64 drained_ = 0;
    std::unique_ptr<TimerHandle> deadline_;
    std::unique_ptr<TimerHandle> grace_; // handshake done, no byte of a first request yet
    // The current request, from its first byte until the last of its body.
    std::unique_ptr<TimerHandle> arrivalDeadline_;

    void note(AdmissionPolicy::Stage stage)
    {
        if (server_)
            server_->policy_.stage(id_, stage);
    }

    QCoro::Task<void> run()
    {
        QPointer<HttpsConnection> self(this);
        // One deadline for the handshake and the first request together.
        armRequestDeadline(limits_.firstRequestTimeout);
        const auto handshake = co_await awaitTlsHandshake(*socket_, timers_, std::nullopt);
        if (!self || closing_)
            co_return;
        if (!handshake.ok() || !server_) {
            loggers::server().fine(
                QStringLiteral("TLS handshake with %1 failed: %2").arg(address_.toString(), handshake.errorText));
            close(true);
            co_return;
        }
        encrypted_ = true;
        note(AdmissionPolicy::Stage::encrypted);
        clientFingerprint_ = fingerprintOf(socket_->peerCertificate());
        connect(socket_, &QIODevice::readyRead, this, &HttpsConnection::onReadyRead);
        connect(socket_, &QAbstractSocket::disconnected, this, [this] { close(true); });
        grace_ = timers_.singleShot(limits_.firstRequestGrace, [this] {
            grace_.reset();
            loggers::server().fine(QStringLiteral("Closing a connection from %1: no request after its handshake")
                                       .arg(address_.toString()));
            close(true);
        });
        onReadyRead();
    }

    // An idle wait is a kept-alive connection with no byte of its next request seen yet.
    void armRequestDeadline(Millis timeout, bool idle = false)
    {
        idleWait_ = idle;
        if (idle)
            note(AdmissionPolicy::Stage::idle);
        deadline_ = timers_.singleShot(timeout, [this] {
            deadline_.reset();
            if (encrypted_ && (parser_.started() || !pending_.isEmpty()))
                refuse(408);
            else
                close(true);
        });
    }

    // Head and body share one deadline from the request's first byte; the policy hears how fast
    // it comes.
    void trackRequest(qsizetype used)
    {
        if (!parser_.started() || parser_.state() != HttpMessageParser::State::Reading) {
            arrivalDeadline_.reset();
            return;
        }
        if (!arrivalDeadline_)
            arrivalDeadline_ = timers_.singleShot(limits_.arrivalTimeout, [this] {
                arrivalDeadline_.reset();
                if (server_)
                    server_->policy_.requestExpired(id_);
                loggers::server().fine(QStringLiteral("Closing a connection from %1: its request came too slowly")
                                           .arg(address_.toString()));
                refuse(408);
            });
        if (server_)
            server_->policy_.requestBytes(id_, used);
    }

    qint64 unsent() const { return socket_->bytesToWrite() + socket_->encryptedBytesToWrite(); }

    void beginTls()
    {
        if (begun_ || closing_)
            return;
        begun_ = true;
        note(AdmissionPolicy::Stage::handshake);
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
            trackRequest(used);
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
        arrivalDeadline_.reset();
        idleWait_ = false;
        busy_ = true;
        note(AdmissionPolicy::Stage::handling);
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
        const QHostAddress from = request.remoteAddress;
        try {
            response = co_await handler(std::move(request));
        } catch (...) {
            loggers::server().warning(QStringLiteral("Request handler failed"),
                                      log::describe(std::current_exception()));
            response = HttpResponse::empty(500);
        }
        if (response.senderChecked && response.status >= 200 && response.status < 300 && self && self->server_)
            self->server_->policy_.peerVerified(from);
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
            note(AdmissionPolicy::Stage::leaving);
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
        co_await awaitSocket(*socket, timers, bound,
                             [socket] { return socket->bytesToWrite() == 0 && socket->encryptedBytesToWrite() == 0; });
        done();
    }

    // Answers with a status and closes; bytes still arriving are drained for a moment so that a
    // client still sending can read the answer.
    void refuse(int status)
    {
        if (closing_)
            return;
        loggers::server().fine(
            QStringLiteral("Refused a request from %1 with %2").arg(address_.toString()).arg(status));
        deadline_.reset();
        arrivalDeadline_.reset();
        busy_ = true;
        refused_ = true;
        note(AdmissionPolicy::Stage::refused);
        pending_.clear();
        socket_->write(serialize(HttpResponse::empty(status), false));
        linger();
    }

    void linger()
    {
        closing_ = true;
        if (!refused_)
            note(AdmissionPolicy::Stage::leaving);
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
        arrivalDeadline_.reset();
        if (abort)
            socket_->abort();
        deleteLater();
    }

    static QByteArray serialize(const HttpResponse &response, bool keepAlive)
    {
        QByteArray out =
            "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + httpReasonPhrase(response.status) + "\r\n";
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
      limits_(limits), policy_(limits_, clock)
{
    tls_ = peerTlsConfiguration(&identity);
    connectDirectly(*listener_);
    // Ask for the client's certificate so each request can carry its fingerprint, but require
    // none and trust no authority: a client is judged by what it proves at the route.
    tls_.setPeerVerifyMode(QSslSocket::QueryPeer);
    midExchange_ = [this](AdmissionPolicy::Id id) {
        HttpsConnection *c = connections_.value(id);
        return c && c->midExchange();
    };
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
    const auto open = std::exchange(connections_, {});
    waitTick_.reset();
    for (const AdmissionPolicy::Waiter &w : policy_.clear())
        ::close(int(w.descriptor));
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
    const AdmissionPolicy::Handshake handshake = policy_.takeHandshake(address);
    if (handshake == AdmissionPolicy::Handshake::now && place(descriptor, address))
        return;
    std::optional<AdmissionPolicy::Waiter> displaced;
    if (handshake != AdmissionPolicy::Handshake::refused
        && policy_.join({descriptor, address, clock_.monotonicMs(), handshake == AdmissionPolicy::Handshake::wait},
                        &displaced)) {
        // Within its own budget: it waits for the shared one or for a place, holding only its
        // descriptor.
        if (displaced)
            closeWaiter(*displaced, QStringLiteral("a lighter address takes its turn"));
        if (!waitTick_) // as often as the shared budget refills, and often enough to end the waits in time
            waitTick_ = timers_.repeating(
                std::max(Millis(1), std::min(limits_.unknownHandshakeRefill, limits_.handshakeWait / 3)),
                [this] { admitWaiting(); });
        if (handshake == AdmissionPolicy::Handshake::wait) // it may be the lightest one a handshake left now goes to
            admitWaiting();
        return;
    }
    // Closed before anything is built for it: a sender that reconnects without asking pays a
    // round trip for each try, we pay a close.
    loggers::server().fine(QStringLiteral("Closing a connection from %1 before TLS").arg(address.toString()));
    ::close(int(descriptor));
    Q_EMIT connectionRefused(address);
}

void HttpsServer::closeWaiter(const AdmissionPolicy::Waiter &waiter, const QString &why)
{
    loggers::server().fine(
        QStringLiteral("Closing a waiting connection from %1: %2").arg(waiter.address.toString(), why));
    ::close(int(waiter.descriptor));
    Q_EMIT connectionRefused(waiter.address);
}

bool HttpsServer::place(qintptr descriptor, const QHostAddress &address)
{
    const std::optional<AdmissionPolicy::Room> room = policy_.room(address, midExchange_);
    if (!room)
        return false;
    if (room->victim) {
        HttpsConnection *victim = connections_.take(*room->victim);
        loggers::server().fine(QStringLiteral("Connection limit reached; closing a connection from %1")
                                   .arg(victim ? victim->address().toString() : QString()));
        policy_.evicted(*room->victim);
        if (victim)
            victim->drop();
    }
    // A client that follows the protocol has usually sent its hello by now; a flood's idle
    // connections have not, and are the first to make room.
    char byte = 0;
    const bool begun = ::recv(int(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return true;
    }
    socket->setSslConfiguration(tls_);
    const AdmissionPolicy::Id id = ++nextId_;
    auto *connection = new HttpsConnection(this, id, socket, address, socket->peerPort());
    connections_.insert(id, connection);
    policy_.opened(id, address);
    connection->start(begun);
    return true;
}

void HttpsServer::admitWaiting()
{
    if (admitting_)
        return;
    admitting_ = true;
    for (const AdmissionPolicy::Waiter &w : policy_.expire())
        closeWaiter(w, QStringLiteral("no handshake in time"));
    policy_.admit([this](const AdmissionPolicy::Waiter &w) { return place(w.descriptor, w.address); }, midExchange_);
    if (!policy_.hasWaiters())
        waitTick_.reset();
    admitting_ = false;
}

void HttpsServer::forget(HttpsConnection *connection)
{
    if (connections_.value(connection->id()) != connection)
        return;
    connections_.remove(connection->id());
    policy_.closed(connection->id());
    // A place is free: the longest waiting may take it, once the current event is done.
    if (policy_.hasWaiters())
        QMetaObject::invokeMethod(this, &HttpsServer::admitWaiting, Qt::QueuedConnection);
}

} // namespace vv
