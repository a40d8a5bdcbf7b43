#pragma once
// The receiving side of pairing: POST /ostrel/remote/pair, its one pending slot in the server
// state, the hand-off to the incoming-pairing page and the wait for the user's decision.
#include "core/clock.h"
#include "core/oneshot.h"
#include "net/http/http_message.h"
#include "core/providers.h"
#include "net/pairing/pairing_services.h"
#include "net/server/route_handlers.h"

#include <QCoroTask>
#include <QPointer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace vv {

// The running server as one pairing request sees it.
struct PairRequestContext {
    // The per-address pairing limiter (10 a minute).
    std::function<bool(const QString &remote)> tryAcquire;
    // The running server's state; none while stopped.
    std::function<std::optional<ServerState>()> state;
    // Replaces the state by fn(state); does nothing while stopped.
    std::function<void(const std::function<ServerState(const ServerState &)> &)> update;
    PairingServerStart start;
};

// One incoming request waiting for the user. The page answers exactly this request; once the
// request has gone (answered, timed out, server restarted, requester disconnected) an answer
// changes nothing and says so.
class PendingPairing : public std::enable_shared_from_this<PendingPairing> {
public:
    enum class Answer {
        delivered, // approve: the favourite is stored and the requester gets its key
        expired,   // the request had gone; nothing was stored
    };

    const FavoriteDevice &candidate() const { return candidate_; }
    const QString &remoteAddress() const { return remote_; }
    // Still waiting for a decision, and the requester can still hear it.
    bool isOpen() const;

    // Stores the (possibly edited) favourite and replies with its key. Its id, fingerprint and
    // pairing key stay the candidate's. Throws when the favourite could not be stored; the
    // request is then declined.
    QCoro::Task<Answer> approve(FavoriteDevice favorite);
    // Declines, and so frees the slot at once, even when the requester has hung up; false when
    // the request was already answered or its server has gone.
    bool decline();

private:
    friend class PairingRoute;
    PendingPairing(FavoriteDevice candidate, QString remote, QPointer<QObject> connection,
                   std::shared_ptr<OneShot<bool>> decision, PairRequestContext context, Timers &timers);
    void pageClosed(std::exception_ptr failure);
    void requesterGone();

    FavoriteDevice candidate_;
    QString remote_;
    QPointer<QObject> connection_;
    std::shared_ptr<OneShot<bool>> decision_;
    PairRequestContext context_;
    Timers &timers_;
    bool approving_ = false;
    std::optional<FavoriteDevice> approved_;
    // Set by the route once the approved favourite is stored (or closed when that failed).
    std::shared_ptr<OneShot<bool>> stored_ = std::make_shared<OneShot<bool>>();
    std::unique_ptr<TimerHandle> expiry_;
    std::exception_ptr pageFailure_;
};

class PairingRoute final : public PairRouteHandler {
public:
    // The wait for a decision once the page has closed.
    static constexpr Millis decisionTimeout{300'000};

    PairingRoute(PairingServices &services, PairingPrompt &prompt, Timers &timers = qtTimers(), bool isDesktop = true);

    // POST /ostrel/remote/pair
    QCoro::Task<HttpResponse> handlePair(HttpRequest request, PairRequestContext context);
    // The same, as the server hands it over: its state, its limiter and the current start.
    QCoro::Task<HttpResponse> handlePair(HttpRequest request, PairRouteContext route) override;
    // The user's decision on the pending request of the running server: approval takes the
    // favourite the page stored for the requester (else the candidate). Nothing happens when no
    // request is pending or it has been answered.
    QCoro::Task<void> answerPairingRequest(bool approved) override;

private:
    PairingServices &services_;
    PairingPrompt &prompt_;
    Timers &timers_;
    bool isDesktop_;
    std::weak_ptr<PendingPairing> pending_;
};

// On the pairing services, the page and the timers of the container.
std::shared_ptr<PairingRoute> makePairingRoute(ProviderContainer &c);
inline const Provider<PairingRoute> pairingRouteProvider{QStringLiteral("pairingRouteProvider"), makePairingRoute};

} // namespace vv
