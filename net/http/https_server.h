#pragma once
// Our HTTPS server: TLS with our identity, asking for (not requiring) a client certificate, one
// HTTP parser per connection, bounded input, replies in request order.
#include "core/clock.h"
#include "core/tls/security_context.h"
#include "net/http/http_router.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <functional>
#include <optional>

namespace vv {

struct HttpsServerLimits {
    qint64 maxBodyBytes = maxRequestBodyBytes;
    qint64 maxHeaderBytes = 16 * 1024; // request line, header lines and the blank line, as sent
    // From the accept until the first request has fully arrived: the TLS handshake and that
    // request share it, so a connection that asks nothing gives its slot back soon.
    Millis firstRequestTimeout{10'000};
    // From the moment a kept-alive connection waits for its next request until that request has
    // fully arrived; also how long unsent replies may take to drain.
    Millis requestTimeout{10'000};
    // From the first byte of a request's head until its blank line: a client sends its head at
    // once, so well under the request timeout. One that is slower is answered 408 and closed.
    Millis headTimeout{4'000};
    // A head still arriving after a second, at under this many bytes a second, holds its place as
    // if idle: a full server may close it for a newcomer.
    qint64 minHeadBytesPerSecond = 1024;
    // Above this many reply bytes not yet sent, no further request is read from the connection
    // until the client has taken them.
    qint64 maxUnsentBytes = 256 * 1024;
    // A kept-alive connection waiting for its next request; longer than the clients' own 15 s,
    // so that a client never reuses a connection we are just closing.
    Millis idleTimeout{20'000};
    int maxConnections = 128;
    int maxConnectionsPerAddress = 32;
    // Connections the kernel holds for us before we accept them. Far above the cap: a newcomer
    // must reach our eviction rather than be dropped in a queue that connections from many
    // addresses keep full.
    int listenBacklog = 1024;
    // After a refusal, unread bytes are drained for at most this long before the close, so that
    // the refusal reaches a client still sending.
    Millis lingerTimeout{1'000};
    // A handshake costs us a private-key operation; a connection refused before TLS costs almost
    // nothing. An address that is not a known peer may open `handshakeBurst` connections at once,
    // then one per `handshakeRefill`; beyond that its connections are closed at the accept (any
    // answer, a 429 too, would need the handshake the budget spares). Such addresses also share a
    // budget (which an address that opened nothing for a while does not need); a connection within
    // its own budget waits up to `handshakeWait` for the shared one rather than being closed. The
    // shared burst is small: handshakes run on the event loop, and a burst of them delays every
    // other request.
    int handshakeBurst = 8;
    Millis handshakeRefill{2'000};
    int unknownHandshakeBurst = 16;
    Millis unknownHandshakeRefill{100};
    // Below the clients' connect timeout, which also covers the handshake after the wait.
    Millis handshakeWait{1'500};
    // Connections waiting for the shared budget or for a free place, from all addresses together,
    // and from one address. They are served lightest address first: the fewest connections opened
    // lately (each counts for about `handshakeBurst` x `handshakeRefill`; a request head that ran
    // out of time or was closed as too slow counts as `handshakeBurst` of them), then by arrival. A
    // newcomer that finds the queue full takes the place of the heaviest address's newest waiter,
    // if that address is heavier than its own would then be.
    int maxWaiting = 32;
    int maxWaitingPerAddress = 4;
    // An address whose request a route that checks the sender answered with success is a known
    // peer for this long: no budget applies to it.
    Millis knownPeerMemory{600'000};
    // A client that has finished its handshake but sends no byte of a request within this time is
    // closed: holding a slot without asking anything must not be cheaper than asking.
    Millis firstRequestGrace{2'000};
    // Addresses remembered for the budgets and the known peers; past this many, the ones that lose
    // nothing by it are forgotten first, then the least spent, least recently seen ones.
    int maxTrackedAddresses = 4096;
};

class HttpsConnection;

class HttpsServer : public QObject {
    Q_OBJECT
public:
    HttpsServer(const TlsIdentity &identity, HttpHandler handler, Timers &timers = qtTimers(),
                HttpsServerLimits limits = {}, const Clock &clock = systemClock(), QObject *parent = nullptr);
    ~HttpsServer() override;

    // Binds an IPv4 address (AnyIPv4 for the product, loopback in tests); port 0 picks one.
    bool listen(const QHostAddress &address, quint16 port);
    QString errorString() const;
    bool isListening() const;
    quint16 serverPort() const;
    QHostAddress serverAddress() const;
    // Stops listening and drops every open connection; handlers still running find theirs gone.
    void close();
    int connectionCount() const { return int(connections_.size()); }
    // Addresses the rest of the program vouches for (a favourite's, a checked nearby device's):
    // known peers whatever they asked. Asked at every accept, so it must be cheap.
    void setVouchedPeers(std::function<bool(const QHostAddress &)> vouched) { vouched_ = std::move(vouched); }

Q_SIGNALS:
    // A connection was closed before TLS: a connection cap or a handshake budget was reached, or
    // its wait for them ran out.
    void connectionRefused(const QHostAddress &address);

private:
    friend class HttpsConnection;
    class Listener;
    Listener *listener_;
    QSslConfiguration tls_;
    HttpHandler handler_;
    Timers &timers_;
    const Clock &clock_;
    HttpsServerLimits limits_;
    QList<HttpsConnection *> connections_;
    QHash<QHostAddress, int> perAddress_;
    quint64 sequence_ = 0; // orders connections by when they last fell quiet
    std::function<bool(const QHostAddress &)> vouched_;

    // Handshake budget (tokens, refilled with time) and the time of the last checked success.
    struct Budget {
        double tokens = 0;
        qint64 refilledAtMs = 0;
    };
    struct AddressRecord {
        Budget budget;
        std::optional<qint64> verifiedAtMs;
        std::optional<qint64> lastAttemptMs; // the last connection it opened, let in or not
        // Connections it opened lately, let in or not, decaying with time.
        double load = 0;
        qint64 loadAtMs = 0;
    };
    QHash<QHostAddress, AddressRecord> addresses_;
    Budget unknownBudget_;

    // Accepted, within its address's budget, waiting for the shared budget or for a place.
    struct Waiting {
        qintptr descriptor;
        QHostAddress address;
        qint64 sinceMs;
        bool needsShared;
    };
    QList<Waiting> waiting_;
    std::unique_ptr<TimerHandle> waitTick_;
    bool admitting_ = false;

    enum class Admission { now, wait, refused };
    void accept(qintptr descriptor);
    // False when there is no place for it now.
    bool place(qintptr descriptor, const QHostAddress &address);
    void admitWaiting();
    // The connection a full server closes to make room; none when each has a request under way.
    HttpsConnection *evictionVictim() const;
    // How many connections the address opened lately (none for one not tracked).
    double load(const QHostAddress &address) const;
    // Makes room in a full queue for a newcomer from `address`; false when it is the one to go.
    bool makeRoomInQueue(const QHostAddress &address);
    void forget(HttpsConnection *connection);
    bool known(const QHostAddress &address) const;
    Admission takeHandshake(const QHostAddress &address);
    bool takeShared();
    void peerVerified(const QHostAddress &address);
    // A connection held a place and a handshake, and its request's head came too slowly.
    void headTooSlow(const QHostAddress &address);
    // The address's record, made if need be; none when the table is full of what must stay.
    AddressRecord *record(const QHostAddress &address);
    AddressRecord freshRecord() const;
    void pruneAddresses();
};

} // namespace vv
