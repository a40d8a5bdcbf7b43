/*
 * Builds the HTTPS clients for requests to peers, forms the URLs and sorts what comes back into a
 * reply or a RequestFailure. Callers take a client from ApiHttpClientsService, which rebuilds the
 * set when the stored identity differs from the one it was built from. The URL helpers throw on
 * unfit input, so a bad URL stops the request before sendApiRequest is reached. From a failure,
 * describeRequestError then makes the text for people and errorCodeOf the code that callers branch
 * on.
 */
#include "net/api/api_clients.h"

#include "core/l10n/action_texts.h"
#include "core/log.h"
#include "core/network_log.h"
#include "net/access/tls_identity_source.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace vv {

namespace {

constexpr Millis discoveryTimeout{2'000};
// 30 * 86,400,000 ms. The value is above the signed 32-bit maximum of 2,147,483,647, so it must
// not pass through an int.
constexpr Millis thirtyDays{2'592'000'000};

// The text form of a decoded value: text as it is, anything else as compact JSON.
QString textOf(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // Whole numbers take the integer path: 1234567 gives "1234567", where
        // QString::number(double) with its six digits would give "1.23457e+06".
        return d == double(qint64(d)) ? QString::number(qint64(d)) : QString::number(d);
    }
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    }
    return QString();
}

QString textOf(const HttpBody &body)
{
    if (const auto *o = std::get_if<QJsonObject>(&body))
        return textOf(QJsonValue(*o));
    if (const auto *v = std::get_if<QJsonValue>(&body))
        return textOf(*v);
    return std::get<QString>(body);
}

// An empty text matches too. apiUrlWithQuery therefore tests for an empty key itself, while an
// empty value is let through.
bool isUnreserved(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9._~-]*$"));
    return re.match(text).hasMatch();
}

} // namespace

// Without maxReplyBytes the limit that HttpsClientOptions starts with stays in force. A missing
// receiveTimeout is handed on as none, which leaves that limit to the single request.
std::shared_ptr<const HttpsClient> createApiHttpClient(Millis timeout, const TlsIdentity &identity,
                                                       PeerFingerprintCache *cache,
                                                       std::optional<Millis> receiveTimeout, Timers &timers,
                                                       std::optional<qint64> maxReplyBytes)
{
    HttpsClientOptions options;
    options.connectTimeout = timeout;
    options.sendTimeout = timeout;
    options.receiveTimeout = receiveTimeout;
    if (maxReplyBytes)
        options.maxReplyBytes = *maxReplyBytes;
    return std::make_shared<const HttpsClient>(identity, cache, options, timers);
}

// Discovery and status get separate clients with equal limits: 2 s each to connect, send and
// receive, and 65,536 bytes of reply. The command client waits up to 30 days to connect or send
// and has no receive limit of its own; sendPowerAction sets one on each request.
ApiHttpClients createApiHttpClients(const TlsIdentity &identity, PeerFingerprintCache *cache, Timers &timers)
{
    return ApiHttpClients{
        .discoveryClient =
            createApiHttpClient(discoveryTimeout, identity, cache, discoveryTimeout, timers, discoveryReplyBytes),
        .statusClient =
            createApiHttpClient(discoveryTimeout, identity, cache, discoveryTimeout, timers, discoveryReplyBytes),
        .commandClient = createApiHttpClient(thirtyDays, identity, cache, std::nullopt, timers),
        .fingerprint = identity.fingerprint,
    };
}

ApiHttpClientsService::ApiHttpClientsService(ProviderContainer &container, Timers &timers)
    : container_(container), timers_(timers)
{}

std::shared_ptr<const ApiHttpClients> ApiHttpClientsService::clients()
{
    const TlsIdentitySource &source = container_.read(tlsIdentitySourceProvider);
    const StoredSecurityContext stored = source.securityContext();
    // The null test covers the first call, when builtFrom_ is still default-constructed and could
    // equal an empty stored context.
    if (!clients_ || stored != builtFrom_) {
        clients_ = std::make_shared<const ApiHttpClients>(
            createApiHttpClients(source.identity(), &container_.read(peerFingerprintCacheProvider), timers_));
        // Set after the build, because source.identity() can throw. In that case the old set and
        // the old context both stay, so the next call sees the difference again and retries
        // instead of handing out clients of the former identity.
        builtFrom_ = stored;
    }
    return clients_;
}

bool isPairingKey(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    return re.match(text).hasMatch();
}

// The pairs (a, 1) and (b, 2) add "?a=1&b=2". Without a query the URL stays as it is, while a
// query that is present but empty still adds the "?".
QString apiUrlWithQuery(ApiRoute route, const Device &device, const std::optional<ApiQuery> &query)
{
    QString url = apiUrl(route, device.ip, device.port);
    if (!query)
        return url;
    QStringList parts;
    for (const auto &[key, value] : *query) {
        if (key.isEmpty() || !isUnreserved(key) || !isUnreserved(value))
            throw std::invalid_argument("Query text that needs encoding");
        // The character test alone would accept an empty or shortened key, so the form of a pairId
        // is tested as well.
        if (key == QLatin1String("pairId") && !isPairingKey(value))
            throw std::invalid_argument("Not a pairing key");
        parts << key + QLatin1Char('=') + value;
    }
    return url + QLatin1Char('?') + parts.join(QLatin1Char('&'));
}

QString apiUrlWithSuffix(ApiRoute route, const Device &device, const QString &suffix)
{
    static const QRegularExpression re(QStringLiteral("^[a-z-]+$"));
    // The + in the pattern also refuses an empty suffix, which would leave a URL ending in "/".
    if (!re.match(suffix).hasMatch())
        throw std::invalid_argument("Not a route suffix");
    return apiUrl(route, device.ip, device.port) + QLatin1Char('/') + suffix;
}

// The message is built from the members, as both parameters have been moved from by then. This
// relies on reply_ and url_ being declared before message_, since members are initialised in order
// of declaration.
RequestFailure::RequestFailure(HttpReply reply, QString url)
    : reply_(std::move(reply)), url_(std::move(url)),
      message_(QStringLiteral("HTTP status %1 from %2").arg(reply_->status).arg(url_))
{}

// reply_ stays empty, which is how later code tells a transport failure from a status the peer
// sent.
RequestFailure::RequestFailure(HttpFailure failure, QString url)
    : kind_(failure.kind), url_(std::move(url)), message_(std::move(failure.message))
{}

// With neither reply nor kind set, errorCodeOf treats the failure as Other and answers
// "request-failed".
RequestFailure RequestFailure::local(const std::exception_ptr &error)
{
    RequestFailure failure;
    failure.message_ = log::describe(error);
    return failure;
}

QCoro::Task<ApiResult> sendApiRequest(std::shared_ptr<const HttpsClient> client, HttpClientRequest request)
{
    // Copied out first: the request is moved into send(), and the failure needs the URL
    // afterwards.
    QString url = request.url.toString();
    HttpResult result = co_await client->send(std::move(request));
    if (auto *failure = std::get_if<HttpFailure>(&result))
        co_return RequestFailure(std::move(*failure), std::move(url));
    HttpReply reply = std::get<HttpReply>(std::move(result));
    if (!reply.isSuccess())
        co_return RequestFailure(std::move(reply), std::move(url));
    co_return reply;
}

QString describeRequestError(const RequestFailure &failure)
{
    if (!failure.reply())
        return failure.message();
    const HttpReply &reply = *failure.reply();
    QString message;
    std::optional<QString> code;
    // A message of whatever JSON type is shown through textOf, but a code counts when it is a
    // string. Without a message field the whole body is shown: status 500 with {"a":1} reads [500]
    // {"a":1}.
    if (const auto *o = std::get_if<QJsonObject>(&reply.body)) {
        message =
            o->contains(QStringLiteral("message")) ? textOf(o->value(QStringLiteral("message"))) : textOf(reply.body);
        if (o->value(QStringLiteral("code")).isString())
            code = o->value(QStringLiteral("code")).toString();
    } else {
        message = textOf(reply.body);
    }
    // The peer wrote the message and the code: bounded, as they go into log lines and notices.
    QString head = QLatin1Char('[') + QString::number(reply.status);
    if (code)
        head += QLatin1Char('/') + boundedPeerText(*code);
    return head + QStringLiteral("] ") + boundedPeerText(message);
}

// Goes from the most to the least specific source: the peer's own code, then known message texts,
// then the status, and "request-failed" when none of them fits. Without a reply the transport's
// kind decides alone.
QString errorCodeOf(const RequestFailure &failure)
{
    if (!failure.reply()) {
        switch (failure.kind().value_or(HttpFailureKind::Other)) {
        case HttpFailureKind::ConnectTimeout:
        case HttpFailureKind::SendTimeout:
        case HttpFailureKind::ReceiveTimeout:
        case HttpFailureKind::ConnectionError:
            return QStringLiteral("network-error");
        case HttpFailureKind::Other:
            return QStringLiteral("request-failed");
        }
    }
    const HttpReply &reply = *failure.reply();
    std::optional<QString> message, code;
    if (const auto *o = std::get_if<QJsonObject>(&reply.body)) {
        // Text is matched against fixed English phrases below, so a message that is not a string
        // is ignored here, although describeRequestError would show it.
        if (o->value(QStringLiteral("message")).isString())
            message = o->value(QStringLiteral("message")).toString();
        if (o->value(QStringLiteral("code")).isString())
            code = o->value(QStringLiteral("code")).toString();
    } else if (const auto *text = std::get_if<QString>(&reply.body)) {
        message = *text;
    }
    if (code && !code->isEmpty())
        return *code;
    if (message) {
        static const QList<QPair<QString, QString>> exact = {
            {QStringLiteral("Request body malformed"), QStringLiteral("malformed")},
            {QStringLiteral("Power action mismatch"), QStringLiteral("action-mismatch")},
            {QStringLiteral("Unpaired devices"), QStringLiteral("unpaired")},
            {QStringLiteral("Invalid display state"), QStringLiteral("invalid-display-state")},
            {QStringLiteral("Invalid keep-awake state"), QStringLiteral("invalid-state")},
            {QStringLiteral("Invalid keep-awake duration"), QStringLiteral("invalid-duration")},
            {QStringLiteral("Display toggle failed"), QStringLiteral("server-error")},
            {QStringLiteral("Keep awake stop failed"), QStringLiteral("server-error")},
        };
        for (const auto &[text, result] : exact)
            if (*message == text)
                return result;
        // The order decides when several patterns fit: "Too many attempts failed" gives
        // "rate-limit", because the prefix is tested before the ending. The comparisons are
        // case-sensitive.
        if (message->startsWith(QLatin1String("No permission")))
            return QStringLiteral("no-permission");
        if (message->startsWith(QLatin1String("Too many")))
            return QStringLiteral("rate-limit");
        if (message->contains(QLatin1String("not supported")))
            return QStringLiteral("unsupported");
        if (message->endsWith(QLatin1String("failed")))
            return QStringLiteral("server-error");
    }
    return powerErrorCodeOfStatus(reply.status).value_or(QStringLiteral("request-failed"));
}

} // namespace vv
