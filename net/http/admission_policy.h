#pragma once
// Who gets a place on the HTTPS server, who waits for one and who gives way, kept apart from the
// sockets: the server tells it what its connections do and asks it what to do next.
#include "core/clock.h"
#include "net/http/http_message.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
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
    // From the first byte of a request until the last of its body: a peer sends its request, which
    // is small, at once, so well under the request timeout. One that is slower is answered 408 and
    // closed.
    Millis arrivalTimeout{4'000};
    // A request still arriving after this long may give way to a newcomer on a full server: a
    // peer's request arrives in one piece, well within it even over a slow, lossy link.
    Millis arrivalGrace{1'000};
    // Past that grace, one arriving at under this many bytes a second holds its place as if idle.
    qint64 minRequestBytesPerSecond = 1024;
    // Above this many reply bytes not yet sent, no further request is read from the connection
    // until the client has taken them.
    qint64 maxUnsentBytes = 256 * 1024;
    // A kept-alive connection waiting for its next request; longer than the clients' own 15 s,
    // so that a client never reuses a connection we are just closing.
    Millis idleTimeout{20'000};
    int maxConnections = 128;
    int maxConnectionsPerAddress = 32;
    // Places beyond `maxConnections` that only a paired device's address may take, so that
    // strangers, however many, cannot shut one out.
    int pairedPlaces = 8;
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
    // lately (each counts for about `handshakeBurst` x `handshakeRefill`; a request that ran out of
    // time or was closed while it dragged counts as `handshakeBurst` of them), then by arrival. A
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

class AdmissionPolicy {
public:
    using Id = quint64;
    // A connection's stage, as far as giving way goes.
    enum class Stage {
        silent,    // accepted, no byte yet
        handshake, // TLS under way
        encrypted, // through TLS, not asking yet
        request,   // a request arriving (request bytes say how fast)
        handling,  // its handler runs
        idle,      // kept alive after a reply, no byte of the next request yet
        refused,   // answered with a refusal, draining before the close
        leaving,   // its last reply leaving: it closes by itself
    };
    enum class Handshake { now, wait, refused };
    // Accepted, within its address's budget, waiting for the shared budget or for a place.
    struct Waiter {
        qintptr descriptor;
        QHostAddress address;
        qint64 sinceMs;
        bool needsShared;
    };
    // Asked of a connection that looks idle: a request of its is on its way to us unread, or a
    // reply not yet handed to the kernel; cutting it off now would lose it.
    using MidExchange = std::function<bool(Id)>;

    AdmissionPolicy(const HttpsServerLimits &limits, const Clock &clock);

    // Addresses the rest of the program vouches for (known peers whatever they asked), and
    // paired devices' among them (the kept places are theirs). Asked at every accept.
    void setVouched(std::function<bool(const QHostAddress &)> vouched) { vouched_ = std::move(vouched); }
    void setPaired(std::function<bool(const QHostAddress &)> paired) { paired_ = std::move(paired); }

    // A new connection's handshake: now, after a wait for the shared budget, or never.
    Handshake takeHandshake(const QHostAddress &address);
    // The room a newcomer from `address` needs: none when there is none for it now; else empty,
    // or the connection to close first.
    struct Room {
        std::optional<Id> victim;
    };
    std::optional<Room> room(const QHostAddress &address, const MidExchange &midExchange) const;

    // What the server's connections do.
    void opened(Id id, const QHostAddress &address);
    void stage(Id id, Stage stage);
    // Bytes of the current request taken in; the first make its stage `request`.
    void requestBytes(Id id, qint64 bytes);
    // Its request ran out of time.
    void requestExpired(Id id);
    // Closed to make room; its address pays for a request that dragged.
    void evicted(Id id);
    void closed(Id id);
    // A route that checked the sender answered it with success.
    void peerVerified(const QHostAddress &address);

    // The wait. `join` queues a newcomer or says it must be closed; one it displaced, a heavier
    // address's newest waiter, is handed back to be closed.
    bool join(const Waiter &waiter, std::optional<Waiter> *displaced);
    bool hasWaiters() const { return !waiting_.isEmpty(); }
    bool anyNeedsShared() const;
    // Takes out the waiters whose wait ran out.
    QList<Waiter> expire();
    // Offers places to waiters, lightest address first; `place` true: it has one now.
    void admit(const std::function<bool(const Waiter &)> &place, const MidExchange &midExchange);
    // Forgets every connection, waiter and address (the server closes); hands back the waiters.
    QList<Waiter> clear();

private:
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
    struct Place {
        QHostAddress address;
        bool paired;
        Stage stage = Stage::silent;
        quint64 quietSince; // lower: quiet for longer
        qint64 requestSinceMs = -1;
        qint64 requestBytes = 0;
    };

    const HttpsServerLimits limits_;
    const Clock &clock_;
    std::function<bool(const QHostAddress &)> vouched_;
    std::function<bool(const QHostAddress &)> paired_;
    QHash<Id, Place> places_;
    QHash<QHostAddress, int> perAddress_;
    int pairedPlaces_ = 0;
    quint64 sequence_ = 0;
    QHash<QHostAddress, AddressRecord> addresses_;
    Budget shared_;
    QList<Waiter> waiting_;

    // A checked 2xx came from the address within the known-peer memory.
    bool recentlyVerified(const QHostAddress &address) const;
    bool known(const QHostAddress &address) const;
    bool paired(const QHostAddress &address) const;
    // How soon a full server may close it, lower first; none: never for an ordinary newcomer.
    std::optional<int> rank(const Place &p, qint64 nowMs) const;
    bool dragging(const Place &p, qint64 nowMs) const;
    double bytesPerSecond(const Place &p, qint64 nowMs) const;
    // How many connections the address opened lately (none for one not tracked).
    double load(const QHostAddress &address) const;
    bool takeShared();
    void addLoad(const QHostAddress &address, double by);
    bool makeRoomInQueue(const QHostAddress &address, std::optional<Waiter> *displaced);
    // The address's record, made if need be; none when the table is full of what must stay.
    AddressRecord *record(const QHostAddress &address);
    AddressRecord freshRecord() const;
    void pruneAddresses();
};

} // namespace vv
