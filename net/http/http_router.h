#pragma once
// Routes requests by method and path to coroutine handlers.
#include "net/http/http_message.h"

#include <QCoroTask>
#include <functional>

namespace vv {

// A handler may take as long as it needs; the connection stays open meanwhile.
using HttpHandler = std::function<QCoro::Task<HttpResponse>(HttpRequest)>;

class HttpRouter {
public:
    // A pattern is a path whose "<name>" segments match any one segment, captured in params.
    void add(const QByteArray &method, const QString &pattern, HttpHandler handler);
    // The handler the server calls; it holds its own copy of the routes. A request without a
    // matching route is answered 404; a handler that throws is answered 500.
    HttpHandler handler() const;

private:
    struct Route {
        QByteArray method;
        QStringList segments;
        HttpHandler handler;
    };
    QList<Route> routes_;
    static QCoro::Task<HttpResponse> dispatch(QList<Route> routes, HttpRequest request);
};

} // namespace vv
