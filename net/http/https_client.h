#pragma once
// Our HTTPS client: our certificate as client certificate, no certificate authority, the server's
// certificate decided by its SHA-1 fingerprint alone, and a pool of kept-alive connections.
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
    // Connections open to one host and port, in use or kept; further requests wait for a place
    // (at most the connect timeout).
    int maxConnectionsPerHost = 6;
    // A kept connection unused this long is closed.
    Millis idleTimeout{15'000};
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

class HttpsConnectionPool;

class HttpsClient {
public:
    // Without an identity no client certificate is presented; without a cache every server
    // certificate is accepted unless the request names one.
    HttpsClient(std::optional<TlsIdentity> identity, PeerFingerprintCache *cache, HttpsClientOptions options = {},
                Timers &timers = qtTimers());
    // Closes the kept connections; requests in flight finish on theirs, which are then closed.
    ~HttpsClient();
    HttpsClient(const HttpsClient &) = delete;
    HttpsClient &operator=(const HttpsClient &) = delete;

    // A kept connection carries only a request pinned (expectedFingerprint) to the certificate
    // its own handshake proved; any other request opens a connection of its own. A kept
    // connection found closed is replaced by a fresh one, as long as no byte of the request went
    // out on it.
    // Never throws for network trouble; the result says what happened. A request in flight
    // keeps what it needs even if this client is destroyed; the cache must outlive it.
    QCoro::Task<HttpResult> send(HttpClientRequest request) const;

    const HttpsClientOptions &options() const { return options_; }
    // Connections kept for reuse right now.
    int keptConnectionCount() const;
    // Hosts (with their ports) that a request under way, a kept connection or a waiting request
    // holds right now; the pool forgets the others.
    int hostCount() const;

private:
    std::shared_ptr<HttpsConnectionPool> pool_;
    std::optional<TlsIdentity> identity_;
    PeerFingerprintCache *cache_;
    HttpsClientOptions options_;
    Timers &timers_;
};

} // namespace vv
