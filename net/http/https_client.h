#pragma once
// Our HTTPS client: one connection per request, our certificate as client certificate, no
// certificate authority, the server's certificate decided by its SHA-1 fingerprint alone.
#include "core/clock.h"
#include "core/tls/security_context.h"
#include "net/http/http_message.h"

#include <QCoroTask>
#include <QUrl>
#include <optional>
#include <variant>

namespace vv {

class PeerFingerprintCache;

struct HttpsClientOptions {
    // Connect covers TCP and the TLS handshake; none means no limit of ours.
    std::optional<Millis> connectTimeout = Millis(2'000);
    std::optional<Millis> sendTimeout = Millis(2'000);
    std::optional<Millis> receiveTimeout = Millis(2'000);
    qint64 maxReplyBytes = 4 * 1024 * 1024;
};

struct HttpClientRequest {
    QByteArray method = "GET";
    QUrl url; // https://host:port/path?query
    HttpHeaders headers;
    QByteArray body;
    // The request goes only over a connection whose server presented exactly this certificate
    // (compared in lower case), whatever the cache holds and however long the connect took.
    std::optional<QString> expectedFingerprint;
    // Replaces the client's receive timeout for this request.
    std::optional<Millis> receiveTimeout;

    static HttpClientRequest get(const QUrl &url);
    static HttpClientRequest postJson(const QUrl &url, const QJsonObject &body);
};

struct HttpReply {
    int status = 0;
    HttpHeaders headers;
    QByteArray rawBody;
    HttpBody body;
    // The fingerprint of the certificate the server presented on this reply's own connection.
    std::optional<QString> peerFingerprint;
    bool isSuccess() const { return status >= 200 && status <= 299; }
};

enum class HttpFailureKind { ConnectTimeout, SendTimeout, ReceiveTimeout, ConnectionError, Other };

struct HttpFailure {
    HttpFailureKind kind = HttpFailureKind::Other;
    QString message;
};

// A reply (of any status) or the reason none arrived.
using HttpResult = std::variant<HttpReply, HttpFailure>;

QString httpFailureKindName(HttpFailureKind kind);

class HttpsClient {
public:
    // Without an identity no client certificate is presented; without a cache every server
    // certificate is accepted unless the request names one.
    HttpsClient(std::optional<TlsIdentity> identity, PeerFingerprintCache *cache, HttpsClientOptions options = {},
                Timers &timers = qtTimers());

    // Never throws for network trouble; the result says what happened. A request in flight
    // keeps what it needs even if this client is destroyed; the cache must outlive it.
    QCoro::Task<HttpResult> send(HttpClientRequest request) const;

    const HttpsClientOptions &options() const { return options_; }

private:
    std::optional<TlsIdentity> identity_;
    PeerFingerprintCache *cache_;
    HttpsClientOptions options_;
    Timers &timers_;
};

} // namespace vv
