#pragma once
// The three HTTPS clients every request to a peer goes through, the URLs they are sent to, and
// the one-line text and error code of a failed request.
#include "core/clock.h"
#include "core/models/device.h"
#include "core/providers.h"
#include "core/tls/peer_fingerprint_cache.h"
#include "core/tls/security_context.h"
#include "net/http/https_client.h"
#include "net/wire/api_route.h"

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <exception>
#include <memory>
#include <optional>
#include <variant>

namespace vv {

struct ApiHttpClients {
    std::shared_ptr<const HttpsClient> discoveryClient; // 2 s each: info, hello, readiness check
    std::shared_ptr<const HttpsClient> statusClient;    // 2 s each: keep-awake and display status
    std::shared_ptr<const HttpsClient> commandClient;   // pair (no receive limit), power (per request)
    QString fingerprint;                                // of the identity they present
};

// The largest reply the discovery and status clients read: their bodies are one device's info
// or a status, a few kilobytes at most with every field at its bound.
inline constexpr qint64 discoveryReplyBytes = 64 * 1024;

// Connect and send limited by `timeout`, receive by `receiveTimeout` unless a request sets its own;
// a reply larger than `maxReplyBytes` (default: the client's) fails.
std::shared_ptr<const HttpsClient> createApiHttpClient(Millis timeout, const TlsIdentity &identity,
                                                       PeerFingerprintCache *cache,
                                                       std::optional<Millis> receiveTimeout = std::nullopt,
                                                       Timers &timers = qtTimers(),
                                                       std::optional<qint64> maxReplyBytes = std::nullopt);
ApiHttpClients createApiHttpClients(const TlsIdentity &identity, PeerFingerprintCache *cache,
                                    Timers &timers = qtTimers());

// Hands out the client set of the current identity; a changed identity gives a new set, while
// requests already under way keep the clients they started with.
class ApiHttpClientsService {
public:
    explicit ApiHttpClientsService(ProviderContainer &container, Timers &timers = qtTimers());
    std::shared_ptr<const ApiHttpClients> clients();

private:
    ProviderContainer &container_;
    Timers &timers_;
    StoredSecurityContext builtFrom_;
    std::shared_ptr<const ApiHttpClients> clients_;
};

inline const Provider<ApiHttpClientsService> apiHttpClientsProvider{
    QStringLiteral("apiHttpClientsProvider"),
    [](ProviderContainer &c) { return std::make_shared<ApiHttpClientsService>(c); }};

// ---- URLs ----

// A pairing key: 32 hexadecimal digits, nothing else.
bool isPairingKey(const QString &text);

using ApiQuery = QList<QPair<QString, QString>>;

// apiUrl with the device's ip and port, then "?key=value&..." in the given order. The query is
// not percent-encoded, so a key or value outside [A-Za-z0-9._~-], or a `pairId` that is not a
// pairing key, is refused with std::invalid_argument before it can reach a URL.
QString apiUrlWithQuery(ApiRoute route, const Device &device, const std::optional<ApiQuery> &query = std::nullopt);
// apiUrl with the device's ip and port, then "/" and the suffix (a wire name: [a-z-] only).
QString apiUrlWithSuffix(ApiRoute route, const Device &device, const QString &suffix);

// ---- failures ----

// A request that did not succeed: a reply with a status outside 200 to 299, no reply (with the
// transport's kind), or an error on this side before anything was sent.
class RequestFailure {
public:
    RequestFailure(HttpReply reply, QString url);
    RequestFailure(HttpFailure failure, QString url);
    // An error of this side (a refused URL, an unusable identity); its text is the message.
    static RequestFailure local(const std::exception_ptr &error);

    const std::optional<HttpReply> &reply() const { return reply_; }
    std::optional<HttpFailureKind> kind() const { return kind_; }
    const QString &url() const { return url_; }
    const QString &message() const { return message_; }

private:
    RequestFailure() = default;
    std::optional<HttpReply> reply_;
    std::optional<HttpFailureKind> kind_;
    QString url_;
    QString message_;
};

// A successful reply, or why there is none.
using ApiResult = std::variant<HttpReply, RequestFailure>;

// Sends and answers a successful reply; anything else is answered as a RequestFailure.
QCoro::Task<ApiResult> sendApiRequest(std::shared_ptr<const HttpsClient> client, HttpClientRequest request);

// "[409/invalid-state] Invalid keep-awake state" for a failure with a reply; else its own text.
QString describeRequestError(const RequestFailure &failure);
// One of the power error codes.
QString errorCodeOf(const RequestFailure &failure);

} // namespace vv
