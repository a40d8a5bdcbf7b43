/*
 * Answers a request by trying the routes in the order they were added and running the first whose
 * method and path segments match. add() stores each pattern already split at its slashes, and
 * handler() wraps a copy of the list in a function that calls dispatch(). Routes added later do
 * not reach a function already handed out.
 */
#include "net/http/http_router.h"

#include "core/log.h"

namespace vv {

void HttpRouter::add(const QByteArray &method, const QString &pattern, HttpHandler handler)
{
    routes_.append(Route{method.toUpper(), pattern.split(QLatin1Char('/')), std::move(handler)});
}

HttpHandler HttpRouter::handler() const
{
    return [routes = routes_](HttpRequest request) { return dispatch(routes, std::move(request)); };
}

QCoro::Task<HttpResponse> HttpRouter::dispatch(QList<Route> routes, HttpRequest request)
{
    const QStringList segments = request.path.split(QLatin1Char('/'));
    for (const Route &route : routes) {
        if (route.method != request.method || route.segments.size() != segments.size())
            continue;
        QHash<QString, QString> params;
        bool match = true;
        for (qsizetype i = 0; i < segments.size() && match; ++i) {
            const QString &want = route.segments[i];
            // The size test keeps a bare <> literal. An empty segment fills no placeholder, so /a/
            // does not match /a/<id>.
            if (want.size() > 2 && want.startsWith(QLatin1Char('<')) && want.endsWith(QLatin1Char('>')))
                match = !segments[i].isEmpty() && (params.insert(want.mid(1, want.size() - 2), segments[i]), true);
            else
                match = want == segments[i];
        }
        if (!match)
            continue;
        request.params = std::move(params);
        try {
            // Awaited inside the try, so that a throw after the handler has suspended is caught
            // too.
            co_return co_await route.handler(std::move(request));
        } catch (...) {
            loggers::server().warning(QStringLiteral("Request handler failed"),
                                      log::describe(std::current_exception()));
            co_return HttpResponse::empty(500);
        }
    }
    co_return HttpResponse::empty(404);
}

} // namespace vv
