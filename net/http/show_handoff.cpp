/*
 * Sends one HTTPS POST to the loopback address, pinned to the stored fingerprint, and reduces
 * whatever comes back, a reply, a failure or an exception, to a single bool.
 */
#include "net/http/show_handoff.h"

#include "net/http/https_client.h"

#include <QUrlQuery>

namespace vv {

QCoro::Task<bool> askRunningInstanceToShow(ShowHandoff handoff, Timers &timers)
{
    if (!handoff.fingerprint || handoff.fingerprint->isEmpty() || handoff.port == 0)
        co_return false;
    HttpsClientOptions options;
    options.connectTimeout = handoff.timeout;
    options.sendTimeout = handoff.timeout;
    options.receiveTimeout = handoff.timeout;
    const HttpsClient client(handoff.identity, nullptr, options, timers);

    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(handoff.port);
    url.setPath(showRoutePath);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("token"), handoff.token);
    url.setQuery(query);

    HttpClientRequest request;
    request.method = "POST";
    request.url = url;
    request.expectedFingerprint = handoff.fingerprint;
    try {
        const HttpResult result = co_await client.send(std::move(request));
        // get_if gives null when the result holds something other than a reply, so a failure
        // returned as a value ends in false just as a thrown one does.
        const auto *reply = std::get_if<HttpReply>(&result);
        co_return reply && reply->isSuccess();
    } catch (...) {
        co_return false;
    }
}

} // namespace vv
