#include "net/http/https_server.h"

#include "core/coro.h"
#include "core/log.h"
#include "net/http/direct_connections.h"
#include "net/http/socket_wait.h"

#include <QSslSocket>
#include <QTcpServer>
#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>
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
        : QObject(server), server_(server), timers_(server->timers_), clock_(server->clock_), limits_(server->limits_),
          socket_(socket), address_(std::move(address)), port_(port),
          parser_(HttpMessageParser::Kind::Request,
                  HttpMessageParser::Limits{server->limits_.maxHeaderBytes, server->limits_.maxBodyBytes}),
          quietSince_(++server->sequence_)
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
    // How soon a full server may close it, lower first: silent since the accept, its request's
    // head coming too slowly or a refusal draining; kept alive between requests; through its
    // handshake but not asking yet; in its handshake. None while a request is under way: its head
    // coming at a sane rate, its body, its handler running, or its reply leaving.
    std::optional<int> evictionRank(qint64 nowMs) const
    {
        if (refused_ || headTooSlow(nowMs))
            return 0;
        if (busy_ || closing_ || parser_.started() || !pending_.isEmpty())
            return std::nullopt;
        if (!begun_)
            return 0;
        if (!encrypted_)
            return 3;
        return answered_ ? 1 : 2;
    }
    // Under way for a second and still under the minimum rate: as good as idle.
    bool headTooSlow(qint64 nowMs) const
    {
        if (headSinceMs_ < 0 || busy_ || closing_)
            return false;
        const qint64 elapsed = nowMs - headSinceMs_;
        return elapsed >= 1000 && headBytes_ * 1000 < limits_.minHeadBytesPerSecond * elapsed;
    }

    // Idle as far as its state goes, but a request of its is on its way to us unread, or a reply
    // not yet handed to the kernel: cut off now, the client would lose it. A refusal draining or a
    // head too slow goes even so.
    bool midExchange(qint64 nowMs) const
    {
        if (!encrypted_ || refused_ || headTooSlow(nowMs))
            return false;
        char byte = 0;
        return unsent() > 0 || socket_->bytesAvailable() > 0
               || ::recv(int(socket_->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }
    // Lower: quiet for longer (since the accept, its handshake or its last reply).
    quint64 quietSince() const { return quietSince_; }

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
        headDeadline_.reset();
        socket_->abort();
        deleteLater();
    }

private:
    QPointer<HttpsServer> server_;
    Timers &timers_;
    const Clock &clock_;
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
    bool answered_ = false; // a reply went out and the connection was kept
    bool refused_ = false;  // answered with a refusal, only draining before the close
    quint64 quietSince_;
    // The request's body went over the limit: its route answers, the rest is drained, then closed.
    bool oversized_ = false;
    // Kept alive and waiting for the next request, no byte of it seen yet.
    bool idleWait_ = false;
    qint64 drained_ = 0;
    std::unique_ptr<TimerHandle> deadline_;
    std::unique_ptr<TimerHandle> grace_; // handshake done, no byte of a first request yet
    // The current request's head, from its first byte until its blank line.
    qint64 headSinceMs_ = -1;
    qint64 headBytes_ = 0;
    std::unique_ptr<TimerHandle> headDeadline_;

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
        if (server_)
            quietSince_ = ++server_->sequence_;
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
        if (idle && server_)
            quietSince_ = ++server_->sequence_;
        deadline_ = timers_.singleShot(timeout, [this] {
            deadline_.reset();
            if (encrypted_ && (parser_.started() || !pending_.isEmpty()))
                refuse(408);
            else
                close(true);
        });
    }

    void trackHead(qsizetype used)
    {
        if (!parser_.started() || parser_.headComplete()) {
            headSinceMs_ = -1;
            headDeadline_.reset();
            return;
        }
        if (headSinceMs_ < 0) {
            headSinceMs_ = clock_.monotonicMs();
            headBytes_ = 0;
            headDeadline_ = timers_.singleShot(limits_.headTimeout, [this] {
                headDeadline_.reset();
                if (server_)
                    server_->headTooSlow(address_);
                loggers::server().fine(
                    QStringLiteral("Closing a connection from %1: its request's head came too slowly")
                        .arg(address_.toString()));
                refuse(408);
            });
        }
        headBytes_ += used;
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
            trackHead(used);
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
            self->server_->peerVerified(from);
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
        answered_ = true;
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
        headDeadline_.reset();
        headSinceMs_ = -1;
        busy_ = true;
        refused_ = true;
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
        headDeadline_.reset();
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
    waitTick_.reset();
    for (const Waiting &w : std::exchange(waiting_, {}))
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
    const Admission admission = takeHandshake(address);
    if (admission == Admission::now && place(descriptor, address))
        return;
    const auto queued =
        std::count_if(waiting_.cbegin(), waiting_.cend(), [&](const Waiting &w) { return w.address == address; });
    if (admission != Admission::refused && perAddress_.value(address) < limits_.maxConnectionsPerAddress
        && queued < limits_.maxWaitingPerAddress && makeRoomInQueue(address)) {
        // Within its own budget: it waits for the shared one or for a place, holding only its
        // descriptor.
        waiting_.append(Waiting{descriptor, address, clock_.monotonicMs(), admission == Admission::wait});
        if (!waitTick_) // as often as the shared budget refills, and often enough to end the waits in time
            waitTick_ = timers_.repeating(
                std::max(Millis(1), std::min(limits_.unknownHandshakeRefill, limits_.handshakeWait / 3)),
                [this] { admitWaiting(); });
        if (admission == Admission::wait) // it may be the lightest one a handshake left now goes to
            admitWaiting();
        return;
    }
    // Closed before anything is built for it: a sender that reconnects without asking pays a
    // round trip for each try, we pay a close.
    loggers::server().fine(QStringLiteral("Closing a connection from %1 before TLS").arg(address.toString()));
    ::close(int(descriptor));
    Q_EMIT connectionRefused(address);
}

bool HttpsServer::place(qintptr descriptor, const QHostAddress &address)
{
    const int mine = perAddress_.value(address);
    if (mine >= limits_.maxConnectionsPerAddress)
        return false;
    if (connections_.size() >= limits_.maxConnections) {
        HttpsConnection *victim = evictionVictim();
        if (!victim)
            return false;
        loggers::server().fine(QStringLiteral("Connection limit reached; closing an idle connection from %1")
                                   .arg(victim->address().toString()));
        if (victim->headTooSlow(clock_.monotonicMs()))
            headTooSlow(victim->address());
        forget(victim);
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
    auto *connection = new HttpsConnection(this, socket, address, socket->peerPort());
    connections_.append(connection);
    ++perAddress_[address];
    connection->start(begun);
    return true;
}

HttpsConnection *HttpsServer::evictionVictim() const
{
    // Whoever holds it, the connection that is quiet in the way that matters least; among those,
    // one of the address holding most places, so that none keeps a large share while others wait;
    // then the longest quiet. One with a request under way never goes.
    const qint64 now = clock_.monotonicMs();
    std::vector<std::pair<std::tuple<int, int, quint64>, HttpsConnection *>> candidates;
    for (HttpsConnection *c : std::as_const(connections_))
        if (const std::optional<int> rank = c->evictionRank(now))
            candidates.push_back({{*rank, -perAddress_.value(c->address()), c->quietSince()}, c});
    std::sort(candidates.begin(), candidates.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[key, c] : candidates)
        if (!c->midExchange(now))
            return c;
    return nullptr;
}

void HttpsServer::admitWaiting()
{
    if (admitting_)
        return;
    admitting_ = true;
    const qint64 now = clock_.monotonicMs();
    for (qsizetype i = 0; i < waiting_.size();) {
        if (now - waiting_[i].sinceMs < limits_.handshakeWait.count()) {
            ++i;
            continue;
        }
        const Waiting w = waiting_.takeAt(i);
        loggers::server().fine(
            QStringLiteral("Closing a connection from %1: no handshake in time").arg(w.address.toString()));
        ::close(int(w.descriptor));
        Q_EMIT connectionRefused(w.address);
    }
    // The lightest address first, then by arrival; a waiter that cannot be placed yet is passed
    // over, not waited on.
    std::vector<std::pair<double, qsizetype>> order;
    for (qsizetype i = 0; i < waiting_.size(); ++i)
        order.emplace_back(load(waiting_[i].address), i);
    std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<bool> placed(size_t(waiting_.size()), false);
    bool sharedSpent = false;
    for (const auto &[weight, i] : order) {
        Waiting &w = waiting_[i];
        if (perAddress_.value(w.address) >= limits_.maxConnectionsPerAddress)
            continue;
        if (connections_.size() >= limits_.maxConnections && !evictionVictim())
            break; // no room for anyone
        if (w.needsShared) {
            if (sharedSpent || !takeShared()) {
                sharedSpent = true; // those that need no handshake from it may still go
                continue;
            }
            w.needsShared = false;
        }
        placed[size_t(i)] = place(w.descriptor, w.address);
    }
    for (qsizetype i = waiting_.size() - 1; i >= 0; --i)
        if (placed[size_t(i)])
            waiting_.removeAt(i);
    if (waiting_.isEmpty())
        waitTick_.reset();
    admitting_ = false;
}

bool HttpsServer::makeRoomInQueue(const QHostAddress &address)
{
    if (waiting_.size() < limits_.maxWaiting)
        return true;
    // The heaviest address gives up its newest waiter: most waiters, then most connections
    // lately; unless the newcomer's own address would be as heavy with it.
    QHash<QHostAddress, int> held;
    for (const Waiting &w : std::as_const(waiting_))
        ++held[w.address];
    qsizetype victim = -1;
    std::pair<int, double> heaviest;
    for (qsizetype i = waiting_.size() - 1; i >= 0; --i) {
        const std::pair<int, double> weight{held.value(waiting_[i].address), load(waiting_[i].address)};
        if (victim < 0 || weight > heaviest) {
            victim = i;
            heaviest = weight;
        }
    }
    if (!(heaviest > std::pair<int, double>{held.value(address) + 1, load(address)}))
        return false;
    const Waiting w = waiting_.takeAt(victim);
    loggers::server().fine(QStringLiteral("Closing a waiting connection from %1: a lighter address takes its turn")
                               .arg(w.address.toString()));
    ::close(int(w.descriptor));
    Q_EMIT connectionRefused(w.address);
    return true;
}

double HttpsServer::load(const QHostAddress &address) const
{
    const auto it = addresses_.constFind(address);
    if (it == addresses_.cend())
        return 0;
    const double span = double(std::max<qint64>(1, qint64(limits_.handshakeBurst) * limits_.handshakeRefill.count()));
    return it->load * std::exp(-double(clock_.monotonicMs() - it->loadAtMs) / span);
}

bool HttpsServer::known(const QHostAddress &address) const
{
    const auto it = addresses_.constFind(address);
    if (it != addresses_.cend() && it->verifiedAtMs
        && clock_.monotonicMs() - *it->verifiedAtMs < limits_.knownPeerMemory.count())
        return true;
    return vouched_ && vouched_(address);
}

bool HttpsServer::takeShared()
{
    const qint64 now = clock_.monotonicMs();
    if (limits_.unknownHandshakeRefill.count() > 0)
        unknownBudget_.tokens =
            std::min(double(limits_.unknownHandshakeBurst),
                     unknownBudget_.tokens
                         + double(now - unknownBudget_.refilledAtMs) / double(limits_.unknownHandshakeRefill.count()));
    unknownBudget_.refilledAtMs = now;
    if (unknownBudget_.tokens < 1.0)
        return false;
    unknownBudget_.tokens -= 1.0;
    return true;
}

HttpsServer::Admission HttpsServer::takeHandshake(const QHostAddress &address)
{
    if (known(address))
        return Admission::now;
    const qint64 now = clock_.monotonicMs();
    AddressRecord *r = record(address);
    if (!r) // no room to remember it: the shared budget alone decides
        return takeShared() ? Admission::now : Admission::refused;
    Budget &own = r->budget;
    if (limits_.handshakeRefill.count() > 0)
        own.tokens = std::min(double(limits_.handshakeBurst),
                              own.tokens + double(now - own.refilledAtMs) / double(limits_.handshakeRefill.count()));
    own.refilledAtMs = now;
    // An address that has not tried at all for as long as its budget takes to fill is let in
    // whatever the shared budget says, so a newcomer is not shut out by a flood from other
    // addresses; the rest need both. A refusal takes from neither, so a spent address does not
    // drain the shared one, but it counts as a try: retrying never makes an address rested.
    const qint64 restMs = qint64(limits_.handshakeBurst) * limits_.handshakeRefill.count();
    const bool rested = !r->lastAttemptMs || now - *r->lastAttemptMs >= restMs;
    r->lastAttemptMs = now;
    r->load = load(address) + 1;
    r->loadAtMs = now;
    if (own.tokens < 1.0)
        return Admission::refused;
    own.tokens -= 1.0;
    if (rested) {
        takeShared();
        return Admission::now;
    }
    // While others wait for the shared budget, it joins them: the lightest goes first.
    if (std::any_of(waiting_.cbegin(), waiting_.cend(), [](const Waiting &w) { return w.needsShared; }))
        return Admission::wait;
    return takeShared() ? Admission::now : Admission::wait;
}

void HttpsServer::peerVerified(const QHostAddress &address)
{
    AddressRecord *r = record(address);
    if (!r) // a peer proved itself: it is remembered even over the bound
        r = &*addresses_.insert(address, freshRecord());
    r->verifiedAtMs = clock_.monotonicMs();
}

void HttpsServer::headTooSlow(const QHostAddress &address)
{
    // Its connections go after those of addresses that ask at a sane rate.
    if (AddressRecord *r = record(address)) {
        r->load = load(address) + limits_.handshakeBurst;
        r->loadAtMs = clock_.monotonicMs();
    }
}

HttpsServer::AddressRecord *HttpsServer::record(const QHostAddress &address)
{
    auto it = addresses_.find(address);
    if (it != addresses_.end())
        return &*it;
    if (addresses_.size() >= limits_.maxTrackedAddresses)
        pruneAddresses();
    if (addresses_.size() >= limits_.maxTrackedAddresses)
        return nullptr;
    return &*addresses_.insert(address, freshRecord());
}

HttpsServer::AddressRecord HttpsServer::freshRecord() const
{
    AddressRecord r;
    r.budget = Budget{double(limits_.handshakeBurst), clock_.monotonicMs()};
    return r;
}

void HttpsServer::pruneAddresses()
{
    const qint64 now = clock_.monotonicMs();
    const qint64 refill = std::max<qint64>(1, limits_.handshakeRefill.count());
    const auto verified = [&](const AddressRecord &r) {
        return r.verifiedAtMs && now - *r.verifiedAtMs < limits_.knownPeerMemory.count();
    };
    const auto tokens = [&](const AddressRecord &r) {
        return std::min(double(limits_.handshakeBurst),
                        r.budget.tokens + double(now - r.budget.refilledAtMs) / double(refill));
    };
    const auto lastSeen = [](const AddressRecord &r) { return r.lastAttemptMs.value_or(0); };
    // First those that lose nothing by it: a full budget, quiet for as long as it takes to fill.
    for (auto it = addresses_.begin(); it != addresses_.end();) {
        const bool tried = it->lastAttemptMs && now - *it->lastAttemptMs < qint64(limits_.handshakeBurst) * refill;
        it = !verified(*it) && !tried && tokens(*it) >= double(limits_.handshakeBurst) ? addresses_.erase(it)
                                                                                       : std::next(it);
    }
    if (addresses_.size() < limits_.maxTrackedAddresses)
        return;
    // A flood from more addresses than we track: room is made, an eighth at a time, among those
    // that have spent least, the least recently seen first. An address that has spent its whole
    // burst is kept until it has a handshake again: forgetting it would hand it a new burst.
    struct Candidate {
        QHostAddress address;
        int tokens;
        qint64 seen;
    };
    std::vector<Candidate> candidates;
    for (auto it = addresses_.cbegin(); it != addresses_.cend(); ++it)
        if (!verified(*it) && tokens(*it) >= 1.0)
            candidates.push_back({it.key(), int(tokens(*it)), lastSeen(*it)});
    std::sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        return a.tokens != b.tokens ? a.tokens > b.tokens : a.seen < b.seen;
    });
    const qsizetype room = std::max<qsizetype>(1, limits_.maxTrackedAddresses / 8);
    const qsizetype drop =
        std::min<qsizetype>(qsizetype(candidates.size()), addresses_.size() - limits_.maxTrackedAddresses + room);
    for (qsizetype i = 0; i < drop; ++i)
        addresses_.remove(candidates[size_t(i)].address);
}

void HttpsServer::forget(HttpsConnection *connection)
{
    if (!connections_.removeOne(connection))
        return;
    auto it = perAddress_.find(connection->address());
    if (it != perAddress_.end() && --*it <= 0)
        perAddress_.erase(it);
    // A place is free: the longest waiting may take it, once the current event is done.
    if (!waiting_.isEmpty())
        QMetaObject::invokeMethod(this, &HttpsServer::admitWaiting, Qt::QueuedConnection);
}

} // namespace vv
