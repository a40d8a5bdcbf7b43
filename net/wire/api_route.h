#pragma once
// The routes of our REST interface and the URLs that reach them on a peer.
#include <QString>

namespace vv {

enum class ApiRoute { display, hello, info, keepAwake, pair, power, show };

inline const QString apiPathPrefix = QStringLiteral("/ostrel/remote/");

// "/ostrel/remote/keep-awake" and so on.
QString apiRoutePath(ApiRoute route);

// https://host:port/ostrel/remote/<route>
QString apiUrl(ApiRoute route, const QString &host, qint64 port);

} // namespace vv
