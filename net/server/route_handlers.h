#pragma once
// The routes whose logic lives elsewhere: the pairing request and the power routes. The server
// registers them in their fixed places and hands each request to the handler from the container.
#include "net/http/http_message.h"
#include "net/server/server_context.h"

#include <QCoroTask>
#include <functional>
#include <memory>

namespace vv {

class HttpRouter;
class RateLimiter;

// Everything a pairing request may use: the server, its per-address limiter (10 a minute) and
// the alias, fingerprint and port of the current start.
struct PairRouteContext {
    ServerContext *context = nullptr;
    RateLimiter *pairLimiter = nullptr;
    ServerStartInfo start;
};

class PairRouteHandler {
public:
    virtual ~PairRouteHandler() = default;
    // POST /ostrel/remote/pair
    virtual QCoro::Task<HttpResponse> handlePair(HttpRequest request, PairRouteContext env) = 0;
    // The user's decision on the pending request; nothing when none is pending or it was answered.
    virtual QCoro::Task<void> answerPairingRequest(bool approved) = 0;
};

class PowerRouteHandler {
public:
    virtual ~PowerRouteHandler() = default;
    // GET /ostrel/remote/display
    virtual QCoro::Task<HttpResponse> handleDisplay(HttpRequest request, ServerContext *context) = 0;
    // GET /ostrel/remote/keep-awake
    virtual QCoro::Task<HttpResponse> handleKeepAwake(HttpRequest request, ServerContext *context) = 0;
    // POST /ostrel/remote/power/<action>; the wire name is in request.params["action"].
    virtual QCoro::Task<HttpResponse> handlePower(HttpRequest request, ServerContext *context) = 0;
};

// The paired routes accept only a sender they have checked; their success marks its address as a
// known peer's.
QCoro::Task<HttpResponse> senderChecked(QCoro::Task<HttpResponse> answer);

// The one table of the power routes, for the server and the tests alike: GET display, GET
// keep-awake and POST power/<action>. `handler` is asked at every request; none (its owner is
// gone) is answered 503.
void registerPowerRoutes(HttpRouter &router, std::function<PowerRouteHandler *()> handler,
                         ServerContext *context = nullptr);

// Answers 404 until the real handlers are wired.
class UnavailablePairRoute final : public PairRouteHandler {
public:
    QCoro::Task<HttpResponse> handlePair(HttpRequest request, PairRouteContext env) override;
    QCoro::Task<void> answerPairingRequest(bool) override { co_return; }
};

class UnavailablePowerRoutes final : public PowerRouteHandler {
public:
    QCoro::Task<HttpResponse> handleDisplay(HttpRequest request, ServerContext *context) override;
    QCoro::Task<HttpResponse> handleKeepAwake(HttpRequest request, ServerContext *context) override;
    QCoro::Task<HttpResponse> handlePower(HttpRequest request, ServerContext *context) override;
};

inline const Provider<PairRouteHandler> pairRouteHandlerProvider{
    QStringLiteral("pairRouteHandlerProvider"),
    [](ProviderContainer &) { return std::make_shared<UnavailablePairRoute>(); }};
inline const Provider<PowerRouteHandler> powerRouteHandlerProvider{
    QStringLiteral("powerRouteHandlerProvider"),
    [](ProviderContainer &) { return std::make_shared<UnavailablePowerRoutes>(); }};

} // namespace vv
