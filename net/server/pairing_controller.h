#pragma once
// The routes that need no pairing (info, hello, show) and the hand-off of the pairing request.
#include "core/clock.h"
#include "core/providers.h"
#include "net/http/http_message.h"
#include "net/server/rate_limiter.h"
#include "net/server/route_handlers.h"
#include "net/server/server_context.h"

#include <QCoroTask>
#include <memory>
#include <optional>

namespace vv {

class PairingController {
public:
    static constexpr int infoCapacity = 60;
    static constexpr int pairCapacity = 10;

    PairingController(ServerContext &context, const Clock &clock = systemClock());

    // GET /ostrel/remote/info
    QCoro::Task<HttpResponse> handleInfo(HttpRequest request, ServerStartInfo start);
    // POST /ostrel/remote/hello
    QCoro::Task<HttpResponse> handleHello(HttpRequest request, ServerStartInfo start);
    // POST /ostrel/remote/pair, answered by the pairing handler of the container
    QCoro::Task<HttpResponse> handlePair(HttpRequest request, ServerStartInfo start);
    // POST /ostrel/remote/show: the local second start asks us to show the window
    QCoro::Task<HttpResponse> handleShow(HttpRequest request);
    // The incoming-pairing page's decision on the pending request of this server; nothing when
    // none is pending or it was answered already.
    QCoro::Task<void> answerPairingRequest(bool approved);

    RateLimiter &infoLimiter() { return infoLimiter_; }
    RateLimiter &pairLimiter() { return pairLimiter_; }

private:
    QCoro::Task<void> showAfterReply(QCoro::Task<std::optional<bool>> replySent);

    ServerContext &context_;
    RateLimiter infoLimiter_;
    RateLimiter pairLimiter_;
    // A show waiting for its reply to leave checks it: the controller goes with the server.
    std::shared_ptr<const bool> lifetime_ = std::make_shared<const bool>(true);
};

} // namespace vv
