#pragma once
// Requests and replies of our HTTPS transport, and the one incremental HTTP/1.1 parser behind it.
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrlQuery>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

struct http_parser;

namespace vv {

// Header names are kept in lower case; values as received.
class HttpHeaders {
public:
    void add(const QByteArray &name, const QByteArray &value) { items_.append({name.toLower(), value}); }
    void set(const QByteArray &name, const QByteArray &value);
    std::optional<QByteArray> value(const QByteArray &name) const;
    bool contains(const QByteArray &name) const { return value(name).has_value(); }
    const QList<QPair<QByteArray, QByteArray>> &items() const { return items_; }

private:
    QList<QPair<QByteArray, QByteArray>> items_;
};

// The largest request body a route of ours reads.
inline constexpr qint64 maxRequestBodyBytes = 65536;

struct HttpRequest {
    QByteArray method; // "GET", "POST", ...
    QString path;      // percent-decoded, without the query
    QUrlQuery query;
    HttpHeaders headers;
    QByteArray body; // complete, unless bodyTooLarge
    // The body went over the server's limit: it was not kept (body is empty) and the connection
    // closes after the reply. Each route decides where in its checks that counts.
    bool bodyTooLarge = false;
    QHostAddress remoteAddress; // IPv4, a mapped IPv6 address already turned back into IPv4
    quint16 remotePort = 0;
    // SHA-1 of the certificate the client presented on this connection, lower case; none when it
    // presented none.
    std::optional<QString> clientFingerprint;
    QHash<QString, QString> params; // segments captured by the router's "<name>" patterns
    // The connection the request came on; null once the client has gone. A handler that answers
    // much later may watch it (QObject::destroyed) or test it.
    QPointer<QObject> connection;

    QString remoteAddressText() const { return remoteAddress.toString(); }
    bool clientConnected() const { return !connection.isNull(); }
    std::optional<QString> queryValue(const QString &key) const;
};

struct HttpResponse {
    int status = 200;
    HttpHeaders headers;
    QByteArray body;
    // Called once, when the reply's bytes have all been handed to the socket, or as soon as that
    // can no longer happen (the client went away, the write failed or stalled). Work that must
    // not start before the client has its reply waits for it.
    std::function<void()> afterSent;
    // Set by a route that accepts only a sender it has checked (a paired key, the user's
    // approval): a success then shows the address is a real peer's.
    bool senderChecked = false;

    static HttpResponse json(int status, const QJsonValue &body);
    static HttpResponse text(int status, const QString &body);
    static HttpResponse empty(int status);
};

QByteArray httpReasonPhrase(int status);
// The address as a route reports it: IPv4-mapped IPv6 becomes plain IPv4.
QHostAddress normalizedRemoteAddress(const QHostAddress &address);

// The decoded body of a reply: a JSON object, another JSON value, or text when it is not JSON.
using HttpBody = std::variant<QJsonObject, QJsonValue, QString>;
HttpBody decodeHttpBody(const QByteArray &raw);

// One incremental parser per connection, for requests (server) or replies (client). It stops
// after each complete message so that pipelined bytes wait for their turn.
class HttpMessageParser {
public:
    enum class Kind { Request, Response };
    enum class State { Reading, Complete, HeadersTooLarge, BodyTooLarge, Malformed };
    struct Limits {
        qint64 maxHeaderBytes = 16 * 1024;
        qint64 maxBodyBytes = 64 * 1024;
    };
    struct Message {
        QByteArray method;
        QByteArray url;
        int status = 0;
        HttpHeaders headers;
        QByteArray body;
        bool keepAlive = false;
    };

    HttpMessageParser(Kind kind, Limits limits);
    ~HttpMessageParser();
    HttpMessageParser(const HttpMessageParser &) = delete;
    HttpMessageParser &operator=(const HttpMessageParser &) = delete;

    // Feeds bytes and returns how many were used; stops at the end of a message or at a refusal.
    qsizetype feed(const char *data, qsizetype size);
    qsizetype feed(const QByteArray &data) { return feed(data.constData(), data.size()); }
    // The peer closed: completes a reply whose body runs to the end of the connection.
    void feedEof();
    State state() const { return state_; }
    // Some byte of the current message has arrived.
    bool started() const { return started_; }
    // The current message's head (start line, header lines and the blank line) has fully arrived.
    bool headComplete() const { return headersDone_; }
    const Message &message() const { return message_; }
    Message takeMessage();
    // Ready for the next message on the same connection.
    void next();

private:
    struct Callbacks;
    std::unique_ptr<http_parser> parser_;
    Limits limits_;
    State state_ = State::Reading;
    Message message_;
    qint64 headerBytes_ = 0; // of the current message's header section
    bool headersDone_ = false;
    bool started_ = false;
    bool inValue_ = false;
    QByteArray field_, value_;

    qsizetype execute(const char *data, qsizetype size);
    void flushHeader();
};

// The request a complete message stands for: method, decoded path, query, headers and body. The
// connection adds who sent it.
HttpRequest requestFromMessage(HttpMessageParser::Message message);

} // namespace vv
