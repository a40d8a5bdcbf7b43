#pragma once
// What every route of the REST interface shares: JSON replies, the body limit, the remote
// address and the protocol version test.
#include "core/models/json_codec.h"
#include "net/http/http_message.h"

#include <QString>
#include <optional>
#include <stdexcept>

namespace vv {

inline const QString protocolVersion = QStringLiteral("Q10");

// Every reply of every route: {"message", "code"}, {"message"}, the body, or {}.
HttpResponse jsonResponse(int status, const std::optional<QString> &message = std::nullopt,
                          const std::optional<QString> &code = std::nullopt,
                          const std::optional<Json> &body = std::nullopt);

// A request body that is not valid UTF-8; the route fails and the server answers 500.
class BodyEncodingError : public std::runtime_error {
public:
    BodyEncodingError() : std::runtime_error("Request body is not valid UTF-8") {}
};

// The body as text, or none when it is larger than the limit; throws BodyEncodingError.
std::optional<QString> readBodyLimited(const HttpRequest &request, qint64 limit = maxRequestBodyBytes);

QString remoteAddressOf(const HttpRequest &request);

// A sender's version is accepted when it starts with the first character of ours.
bool isAcceptedProtocolVersion(const QString &version);

// Outside 1 to 65535: the default port.
qint64 normalizeServerPort(qint64 port);

} // namespace vv
