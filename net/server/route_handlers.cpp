/*
 * Binds the power routes to whichever handler is current and supplies the placeholder handlers
 * that answer 404. A request passes through the lambda made in registerPowerRoutes, which looks
 * the handler up, into servePowerRoute, which picks the method; senderChecked then marks the
 * finished response before the router gets it.
 */
#include "net/server/route_handlers.h"

#include "net/http/http_router.h"
#include "net/wire/api_route.h"
#include "net/wire/rest_common.h"

namespace vv {

namespace {

enum class PowerRoute { display, keepAwake, power };

// Takes the handler as it is at the request's arrival: nothing of the router's is held.
QCoro::Task<HttpResponse> servePowerRoute(PowerRoute route, PowerRouteHandler *handler, HttpRequest request,
                                          ServerContext *context)
{
    if (!handler)
        co_return jsonResponse(503);
    switch (route) {
    case PowerRoute::display:
        co_return co_await handler->handleDisplay(std::move(request), context);
    case PowerRoute::keepAwake:
        co_return co_await handler->handleKeepAwake(std::move(request), context);
    case PowerRoute::power:
        co_return co_await handler->handlePower(std::move(request), context);
    }
    // The switch covers every enumerator, so this is reached only by a value cast from outside the
    // enum.
    co_return jsonResponse(404);
}

} // namespace

QCoro::Task<HttpResponse> senderChecked(QCoro::Task<HttpResponse> answer)
{
    // The flag can only be set on a finished response; if the answer throws, the exception passes
    // on and nothing is marked.
    HttpResponse response = co_await std::move(answer);
    response.senderChecked = true;
    co_return response;
}

void registerPowerRoutes(HttpRouter &router, std::function<PowerRouteHandler *()> handler, ServerContext *context)
{
    const auto route = [handler, context](PowerRoute which) {
        return [handler, context, which](HttpRequest r) {
            // handler() runs here, before the coroutine starts, and the results are copied or
            // moved into the coroutine's frame, so a suspended request doesn't depend on this
            // lambda.
            return senderChecked(servePowerRoute(which, handler(), std::move(r), context));
        };
    };
    router.add("GET", apiRoutePath(ApiRoute::display), route(PowerRoute::display));
    router.add("GET", apiRoutePath(ApiRoute::keepAwake), route(PowerRoute::keepAwake));
    router.add("POST", apiRoutePath(ApiRoute::power) + QStringLiteral("/<action>"), route(PowerRoute::power));
}

QCoro::Task<HttpResponse> UnavailablePairRoute::handlePair(HttpRequest, PairRouteContext)
{
    co_return HttpResponse::empty(404);
}

QCoro::Task<HttpResponse> UnavailablePowerRoutes::handleDisplay(HttpRequest, ServerContext *)
{
    co_return HttpResponse::empty(404);
}

QCoro::Task<HttpResponse> UnavailablePowerRoutes::handleKeepAwake(HttpRequest, ServerContext *)
{
    co_return HttpResponse::empty(404);
}

QCoro::Task<HttpResponse> UnavailablePowerRoutes::handlePower(HttpRequest, ServerContext *)
{
    co_return HttpResponse::empty(404);
}

} // namespace vv
