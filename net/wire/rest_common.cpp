/*
 * Builds the JSON replies and checks what comes in with a request: body size and encoding, sender
 * address, protocol version and port.
 */
#include "net/wire/rest_common.h"

#include "core/settings/persistence_service.h"
#include "core/strict_utf8.h"

namespace vv {

HttpResponse jsonResponse(int status, const std::optional<QString> &message, const std::optional<QString> &code,
                          const std::optional<Json> &body)
{
    Json value = Json::object();
    // A message wins over a body, and a code without a message is dropped.
    if (message) {
        value["message"] = json::value(*message);
        if (code)
            value["code"] = json::value(*code);
    } else if (body) {
        value = *body;
    }
    HttpResponse r;
    r.status = status;
    r.headers.set("content-type", "application/json");
    // With replace, text that isn't valid UTF-8 is altered rather than making dump() throw.
    r.body = QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
    return r;
}

std::optional<QString> readBodyLimited(const HttpRequest &request, qint64 limit)
{
    if (request.bodyTooLarge)
        return std::nullopt;
    // A declared length over the limit is enough to refuse; an unreadable one is ignored and the
    // real size below decides. A body of exactly limit bytes passes.
    if (const auto declared = request.headers.value("content-length")) {
        bool ok = false;
        const qint64 n = declared->trimmed().toLongLong(&ok);
        if (ok && n > limit)
            return std::nullopt;
    }
    if (request.body.size() > limit)
        return std::nullopt;
    std::optional<QString> text = decodeStrictUtf8(request.body);
    if (!text)
        throw BodyEncodingError();
    return text;
}

QString remoteAddressOf(const HttpRequest &request)
{
    return normalizedRemoteAddress(request.remoteAddress).toString();
}

bool isAcceptedProtocolVersion(const QString &version)
{
    // "Q9" passes against "Q10", "R10" doesn't.
    return !version.isEmpty() && version.front() == protocolVersion.front();
}

qint64 normalizeServerPort(qint64 port) { return port < 1 || port > 65535 ? defaultServerPort : port; }

} // namespace vv
