/*
 * Turns a route into its path under the shared prefix and into a full HTTPS URL, so the server's
 * registrations and the requests to a peer are spelled in one place.
 */
#include "net/wire/api_route.h"

namespace vv {

QString apiRoutePath(ApiRoute route)
{
    switch (route) {
    case ApiRoute::display:
        return apiPathPrefix + QStringLiteral("display");
    case ApiRoute::hello:
        return apiPathPrefix + QStringLiteral("hello");
    case ApiRoute::info:
        return apiPathPrefix + QStringLiteral("info");
    case ApiRoute::keepAwake:
        return apiPathPrefix + QStringLiteral("keep-awake");
    case ApiRoute::pair:
        return apiPathPrefix + QStringLiteral("pair");
    case ApiRoute::power:
        // The action isn't part of this path; registerPowerRoutes appends it as a further segment.
        return apiPathPrefix + QStringLiteral("power");
    case ApiRoute::show:
        return apiPathPrefix + QStringLiteral("show");
    }
    return apiPathPrefix;
}

QString apiUrl(ApiRoute route, const QString &host, qint64 port)
{
    return QStringLiteral("https://") + host + QLatin1Char(':') + QString::number(port) + apiRoutePath(route);
}

} // namespace vv
