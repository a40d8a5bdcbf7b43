/*
 * Builds complete HTTP messages from the bytes a connection delivers, and holds the helpers that
 * make replies and decode bodies. feed() runs the bytes through execute(), whose callbacks gather
 * the pieces in message_ and move state_ away from Reading on completion or refusal. From then on
 * feed() takes nothing, so after a complete message the caller collects it with takeMessage(),
 * calls next() and offers the unused bytes again. requestFromMessage() turns a taken message into
 * a request.
 */
#include "net/http/http_message.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>
#include <QUrl>
#include <climits>

#include <http_parser.h>

namespace vv {

void HttpHeaders::set(const QByteArray &name, const QByteArray &value)
{
    const QByteArray key = name.toLower();
    // Drops every earlier entry of that name, where add() would leave duplicates of which value()
    // returns the first.
    items_.removeIf([&](const auto &item) { return item.first == key; });
    items_.append({key, value});
}

std::optional<QByteArray> HttpHeaders::value(const QByteArray &name) const
{
    const QByteArray key = name.toLower();
    for (const auto &item : items_)
        if (item.first == key)
            return item.second;
    return std::nullopt;
}

std::optional<QString> HttpRequest::queryValue(const QString &key) const
{
    if (!query.hasQueryItem(key))
        return std::nullopt;
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

HttpResponse HttpResponse::json(int status, const QJsonValue &body)
{
    HttpResponse r;
    r.status = status;
    r.headers.set("content-type", "application/json");
    if (body.isObject())
        r.body = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    else if (body.isArray())
        r.body = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    else {
        // A lone scalar: written through an array and unwrapped.
        const QByteArray wrapped = QJsonDocument(QJsonArray{body}).toJson(QJsonDocument::Compact);
        // For true the array is [true], 6 bytes, and mid(1, 4) leaves true.
        r.body = wrapped.mid(1, wrapped.size() - 2);
    }
    return r;
}

HttpResponse HttpResponse::text(int status, const QString &body)
{
    HttpResponse r;
    r.status = status;
    r.headers.set("content-type", "text/plain; charset=utf-8");
    r.body = body.toUtf8();
    return r;
}

HttpResponse HttpResponse::empty(int status)
{
    HttpResponse r;
    r.status = status;
    return r;
}

QByteArray httpReasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

QHostAddress normalizedRemoteAddress(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

HttpBody decodeHttpBody(const QByteArray &raw)
{
    // Parsed inside an array so that a lone scalar is JSON too.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson("[" + raw + "]", &error);
    // The size test turns away bodies that are JSON only inside the brackets: 1,2 gives two
    // elements and an empty body none, so both come back as text.
    if (error.error == QJsonParseError::NoError && doc.isArray() && doc.array().size() == 1) {
        const QJsonValue value = doc.array().first();
        if (value.isObject())
            return value.toObject();
        return value;
    }
    return QString::fromUtf8(raw);
}

// http_parser calls plain functions, so each callback finds its object through p->data. A non-zero
// return aborts the parse; the two callbacks that refuse set state_ first, and execute() then
// keeps their verdict instead of Malformed.
struct HttpMessageParser::Callbacks {
    static HttpMessageParser *self(http_parser *p) { return static_cast<HttpMessageParser *>(p->data); }

    static int onMessageBegin(http_parser *p)
    {
        self(p)->started_ = true;
        return 0;
    }
    static int onUrl(http_parser *p, const char *at, size_t len)
    {
        self(p)->message_.url.append(at, qsizetype(len));
        return 0;
    }
    static int onHeaderField(http_parser *p, const char *at, size_t len)
    {
        auto *s = self(p);
        // A name after a value starts the next header, so the finished pair is stored first; with
        // no value yet, the bytes continue a name cut by the end of a read.
        if (s->inValue_)
            s->flushHeader();
        s->field_.append(at, qsizetype(len));
        return 0;
    }
    static int onHeaderValue(http_parser *p, const char *at, size_t len)
    {
        auto *s = self(p);
        s->inValue_ = true;
        s->value_.append(at, qsizetype(len));
        return 0;
    }
    static int onHeadersComplete(http_parser *p)
    {
        auto *s = self(p);
        s->headersDone_ = true;
        if (s->inValue_ || !s->field_.isEmpty())
            s->flushHeader();
        s->message_.method = http_method_str(http_method(p->method));
        s->message_.status = int(p->status_code);
        // Decided from the declared length, before a byte of the body is read.
        if (p->content_length != ULLONG_MAX && p->content_length > quint64(s->limits_.maxBodyBytes)) {
            // ULLONG_MAX stands for no declared length, as with a chunked body, which leaves the
            // limit to onBody(). With a limit of 65536, a declared 65537 stops here.
            s->state_ = State::BodyTooLarge;
            return -1;
        }
        return 0;
    }
    static int onBody(http_parser *p, const char *at, size_t len)
    {
        auto *s = self(p);
        // A running total: with a limit of 65536 and 65000 bytes held, a piece of 536 fits and one
        // of 537 is refused.
        if (s->message_.body.size() + qint64(len) > s->limits_.maxBodyBytes) {
            s->state_ = State::BodyTooLarge;
            return -1;
        }
        s->message_.body.append(at, qsizetype(len));
        return 0;
    }
    static int onMessageComplete(http_parser *p)
    {
        auto *s = self(p);
        s->message_.keepAlive = http_should_keep_alive(p) && !p->upgrade;
        s->state_ = State::Complete;
        // The pause makes http_parser_execute() return right after this message, so its count
        // shows where the next one begins; otherwise pipelined bytes would run into the same
        // message_.
        http_parser_pause(p, 1);
        return 0;
    }

    static const http_parser_settings &settings()
    {
        static const http_parser_settings s = [] {
            http_parser_settings x;
            http_parser_settings_init(&x);
            x.on_message_begin = onMessageBegin;
            x.on_url = onUrl;
            x.on_header_field = onHeaderField;
            x.on_header_value = onHeaderValue;
            x.on_headers_complete = onHeadersComplete;
            x.on_body = onBody;
            x.on_message_complete = onMessageComplete;
            return x;
        }();
        return s;
    }
};

HttpMessageParser::HttpMessageParser(Kind kind, Limits limits)
    : parser_(std::make_unique<http_parser>()), limits_(limits)
{
    http_parser_init(parser_.get(), kind == Kind::Request ? HTTP_REQUEST : HTTP_RESPONSE);
    // The callbacks rely on this address, so the object must stay where it was built.
    parser_->data = this;
}

HttpMessageParser::~HttpMessageParser() = default;

void HttpMessageParser::flushHeader()
{
    message_.headers.add(field_, value_);
    field_.clear();
    value_.clear();
    inValue_ = false;
}

qsizetype HttpMessageParser::feed(const char *data, qsizetype size)
{
    if (state_ != State::Reading || size <= 0)
        return 0;
    qsizetype used = 0;
    if (!headersDone_) {
        // The header section is bounded by the bytes it takes on the wire, so the verdict on an
        // oversized or broken one is the same however the reads cut it.
        const qsizetype room = qsizetype(qMax<qint64>(0, limits_.maxHeaderBytes - headerBytes_));
        // With a limit of 16384 and 16000 header bytes counted, a read of 1000 offers only 384. If
        // the head ends within them, the rest goes through the second execute(); if all are used
        // and it does not, the state becomes HeadersTooLarge. A read that exactly fills the room
        // passes, and the next one finds none left.
        const qsizetype n = qMin(size, room);
        used = execute(data, n);
        if (!headersDone_) {
            headerBytes_ += used;
            if (state_ == State::Reading && used == n && size > room)
                state_ = State::HeadersTooLarge;
            return used;
        }
        if (state_ != State::Reading || used < n)
            return used;
    }
    return used + execute(data + used, size - used);
}

qsizetype HttpMessageParser::execute(const char *data, qsizetype size)
{
    // A length of 0 tells http_parser that the connection has ended, so an empty slice must not
    // reach it; feedEof() sends exactly that on purpose.
    if (size <= 0)
        return 0;
    const size_t used = http_parser_execute(parser_.get(), &Callbacks::settings(), data, size_t(size));
    const auto err = HTTP_PARSER_ERRNO(parser_.get());
    if (state_ == State::Reading && err != HPE_OK && err != HPE_PAUSED)
        state_ = State::Malformed;
    else if (state_ == State::Reading && parser_->upgrade)
        state_ = State::Malformed; // no protocol switch here
    return qsizetype(used);
}

void HttpMessageParser::feedEof()
{
    if (state_ != State::Reading)
        return;
    http_parser_execute(parser_.get(), &Callbacks::settings(), nullptr, 0);
    // A close between messages is no error: when no new message has begun, state_ stays Reading.
    if (state_ == State::Reading && started_)
        state_ = State::Malformed;
}

HttpMessageParser::Message HttpMessageParser::takeMessage()
{
    Message m = std::move(message_);
    // A move leaves status and keepAlive behind, so the whole struct is reset; state_ does not
    // change until next().
    message_ = Message{};
    return m;
}

void HttpMessageParser::next()
{
    message_ = Message{};
    headerBytes_ = 0;
    headersDone_ = false;
    started_ = false;
    inValue_ = false;
    field_.clear();
    value_.clear();
    state_ = State::Reading;
    // http_parser_pause() asserts on a parser that stopped with a real error, so next() belongs
    // after Complete, not after a refusal.
    http_parser_pause(parser_.get(), 0);
}

HttpRequest requestFromMessage(HttpMessageParser::Message message)
{
    HttpRequest request;
    request.method = std::move(message.method);
    // Split before decoding, so that an encoded question mark stays in the path: /a%3Fb?x=1 gives
    // the path /a?b and the query x=1.
    const qsizetype q = message.url.indexOf('?');
    request.path = QUrl::fromPercentEncoding(q < 0 ? message.url : message.url.left(q));
    if (q >= 0)
        request.query = QUrlQuery(QString::fromUtf8(message.url.mid(q + 1)));
    request.headers = std::move(message.headers);
    request.body = std::move(message.body);
    return request;
}

} // namespace vv
