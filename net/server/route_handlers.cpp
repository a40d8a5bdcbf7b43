#include "net/server/route_handlers.h"

namespace vv {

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
