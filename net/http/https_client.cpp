#include "net/http/https_client.h"

#include "core/tls/peer_fingerprint_cache.h"
#include "net/http/socket_wait.h"

#include <QJsonDocument>
#include <QSslConfiguration>
#include <QSslSocket>

namespace vv {

namespace {

struct SocketDeleter {
    // The coroutine may finish inside one of the socket's own signals: never delete it there.
    void operator()(QSslSocket *s) const
    {
        s->disconnect();
        s->abort();
        s->deleteLater();
    }
};

HttpFailure failure(HttpFailureKind kind, QString message) { return HttpFailure{kind, std::move(message)}; }

HttpFailureKind kindOfSocketError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::TemporaryError:
        return HttpFailureKind::ConnectionError;
    default:
        return HttpFailureKind::Other;
    }
}

QByteArray serializeRequest(const HttpClientRequest &request)
{
    QByteArray target = request.url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (request.url.hasQuery())
        target += '?' + request.url.query(QUrl::FullyEncoded).toUtf8();
    QByteArray out = request.method + ' ' + target + " HTTP/1.1\r\n";
    out += "host: " + request.url.host(QUrl::FullyEncoded).toUtf8() + ':' + QByteArray::number(request.url.port(443))
           + "\r\n";
    for (const auto &[name, value] : request.headers.items()) {
        if (name == "host" || name == "content-length" || name == "connection" || name == "transfer-encoding")
            continue;
        out += name + ": " + value + "\r\n";
    }
    if (!request.body.isEmpty() || request.method == "POST" || request.method == "PUT")
        out += "content-length: " + QByteArray::number(request.body.size()) + "\r\n";
    out += "connection: close\r\n\r\n";
    out += request.body;
    return out;
}

QCoro::Task<HttpResult> exchange(std::optional<TlsIdentity> identity, PeerFingerprintCache *cache,
                                 HttpsClientOptions options, Timers *timers, HttpClientRequest request)
{
    const QString host = request.url.host();
    const int port = request.url.port(443);
    if (request.url.scheme() != QLatin1String("https") || host.isEmpty())
        co_return failure(HttpFailureKind::Other, QStringLiteral("Not an HTTPS URL: %1").arg(request.url.toString()));
    const std::optional<QString> pin =
        request.expectedFingerprint ? std::optional<QString>(request.expectedFingerprint->toLower()) : std::nullopt;

    std::unique_ptr<QSslSocket, SocketDeleter> socket(new QSslSocket);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({}); // no authority: every certificate reaches the decision below
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (identity) {
        tls.setLocalCertificate(identity->certificate);
        tls.setPrivateKey(identity->privateKey);
    }
    socket->setSslConfiguration(tls);

    // The one place where the server's certificate is decided, during the handshake: no byte of
    // the request is written before it accepted.
    std::optional<QString> presented;
    bool accepted = false;
    QObject::connect(socket.get(), &QSslSocket::sslErrors, socket.get(), [&](const QList<QSslError> &) {
        presented = fingerprintOf(socket->peerCertificate());
        accepted = false;
        if (presented) {
            const bool cacheAccepts = cache ? cache->acceptPresented(host, port, *presented) : true;
            accepted = pin ? *presented == *pin : cacheAccepts;
        }
        if (accepted)
            socket->ignoreSslErrors();
    });

    socket->connectToHostEncrypted(host, quint16(port));
    const SocketWaitResult handshake = co_await awaitTlsHandshake(*socket, *timers, options.connectTimeout);
    if (handshake.kind == SocketWaitResult::TimedOut)
        co_return failure(HttpFailureKind::ConnectTimeout,
                          QStringLiteral("Connection to %1:%2 timed out").arg(host).arg(port));
    if (!handshake.ok()) {
        if (presented && !accepted)
            co_return failure(HttpFailureKind::Other,
                              QStringLiteral("Server certificate refused: %1:%2 presented %3")
                                  .arg(host).arg(port).arg(*presented));
        co_return failure(kindOfSocketError(handshake.error), handshake.errorText);
    }
    // Belt and braces: encrypted without our decision, or with another certificate than decided.
    if (!accepted || fingerprintOf(socket->peerCertificate()) != presented)
        co_return failure(HttpFailureKind::Other,
                          QStringLiteral("Server certificate of %1:%2 was not verified").arg(host).arg(port));

    HttpMessageParser parser(HttpMessageParser::Kind::Response,
                             HttpMessageParser::Limits{64 * 1024, options.maxReplyBytes});
    auto readReply = [&] {
        for (;;) {
            if (parser.state() != HttpMessageParser::State::Reading)
                return true;
            QByteArray chunk = socket->read(64 * 1024);
            if (chunk.isEmpty()) {
                if (socket->state() == QAbstractSocket::UnconnectedState) {
                    parser.feedEof();
                    return parser.state() != HttpMessageParser::State::Reading;
                }
                return false;
            }
            parser.feed(chunk);
        }
    };

    socket->write(serializeRequest(request));
    // A server may answer (a refusal, say) before it took the whole body: that reply counts.
    const SocketWaitResult sent = co_await awaitSocket(*socket, *timers, options.sendTimeout, [&] {
        return readReply() || (socket->bytesToWrite() == 0 && socket->encryptedBytesToWrite() == 0);
    });
    if (sent.kind == SocketWaitResult::TimedOut)
        co_return failure(HttpFailureKind::SendTimeout, QStringLiteral("Sending to %1:%2 timed out").arg(host).arg(port));

    const std::optional<Millis> receiveTimeout = request.receiveTimeout ? request.receiveTimeout : options.receiveTimeout;
    if (sent.ok() && !readReply()) {
        const SocketWaitResult received = co_await awaitSocket(*socket, *timers, receiveTimeout, readReply);
        if (received.kind == SocketWaitResult::TimedOut)
            co_return failure(HttpFailureKind::ReceiveTimeout,
                              QStringLiteral("Waiting for the reply of %1:%2 timed out").arg(host).arg(port));
    } else if (!sent.ok()) {
        readReply();
    }

    switch (parser.state()) {
    case HttpMessageParser::State::Complete: {
        HttpMessageParser::Message m = parser.takeMessage();
        HttpReply reply;
        reply.status = m.status;
        reply.headers = std::move(m.headers);
        reply.rawBody = std::move(m.body);
        reply.body = decodeHttpBody(reply.rawBody);
        reply.peerFingerprint = presented;
        co_return reply;
    }
    case HttpMessageParser::State::BodyTooLarge:
    case HttpMessageParser::State::HeadersTooLarge:
        co_return failure(HttpFailureKind::Other, QStringLiteral("Reply of %1:%2 too large").arg(host).arg(port));
    case HttpMessageParser::State::Malformed:
        co_return failure(HttpFailureKind::Other, QStringLiteral("Malformed reply from %1:%2").arg(host).arg(port));
    case HttpMessageParser::State::Reading:
        break;
    }
    co_return failure(HttpFailureKind::ConnectionError,
                      QStringLiteral("Connection to %1:%2 closed before a reply: %3")
                          .arg(host).arg(port).arg(socket->errorString()));
}

} // namespace

HttpClientRequest HttpClientRequest::get(const QUrl &url)
{
    HttpClientRequest r;
    r.url = url;
    return r;
}

HttpClientRequest HttpClientRequest::postJson(const QUrl &url, const QJsonObject &body)
{
    HttpClientRequest r;
    r.method = "POST";
    r.url = url;
    r.headers.set("content-type", "application/json");
    r.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return r;
}

QString httpFailureKindName(HttpFailureKind kind)
{
    switch (kind) {
    case HttpFailureKind::ConnectTimeout: return QStringLiteral("connection timeout");
    case HttpFailureKind::SendTimeout: return QStringLiteral("send timeout");
    case HttpFailureKind::ReceiveTimeout: return QStringLiteral("receive timeout");
    case HttpFailureKind::ConnectionError: return QStringLiteral("connection error");
    case HttpFailureKind::Other: return QStringLiteral("other");
    }
    return {};
}

HttpsClient::HttpsClient(std::optional<TlsIdentity> identity, PeerFingerprintCache *cache, HttpsClientOptions options,
                         Timers &timers)
    : identity_(std::move(identity)), cache_(cache), options_(options), timers_(timers)
{
}

QCoro::Task<HttpResult> HttpsClient::send(HttpClientRequest request) const
{
    return exchange(identity_, cache_, options_, &timers_, std::move(request));
}

} // namespace vv
