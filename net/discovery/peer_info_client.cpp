/*
 * Sends info and hello requests to a peer through the discovery client and turns an accepted reply
 * into a Device. Both requests start in pinned(), which records an expected fingerprint before
 * anything is sent, and both replies end in checkedDevice(), which compares the fingerprint in the
 * body with the expected one and with the one the connection presented. Exceptions and request
 * failures inside the try blocks become an empty result. The services come from the container on
 * each call, so the container and this client must outlive any running coroutine.
 */
#include "net/discovery/peer_info_client.h"

#include "core/log.h"
#include "core/network_log.h"
#include "core/tls/peer_fingerprint_cache.h"
#include "net/access/favorites_access.h"
#include "net/access/tls_identity_source.h"
#include "net/api/api_clients.h"
#include "net/server/server_notifier.h"
#include "net/wire/own_register_dto.h"

#include <QJsonDocument>

namespace vv {

namespace {

class HttpPeerInfoClient final : public PeerInfoClient {
public:
    explicit HttpPeerInfoClient(ProviderContainer &container) : container_(container) {}

    // The parameters are taken by value because the coroutine still uses ip, port and the
    // fingerprint after co_await, when a caller's temporaries may be gone.
    QCoro::Task<std::optional<Device>> fetchInfo(bool announce, QString ip, qint64 port,
                                                 std::optional<QString> expectedFingerprint) override
    {
        try {
            ProviderContainer &c = container_;
            QString url = apiUrl(ApiRoute::info, ip, port);
            const QString own = c.read(tlsIdentitySourceProvider).securityContext().certificateHash;
            HttpClientRequest request = pinned(ip, port, expectedFingerprint);
            // This must come first, as it opens the query string; the later parts begin with an
            // ampersand. With announce set and a server on port 5000 the query ends in
            // &announce=true&port=5000, and without a running server the port is left out.
            url += QStringLiteral("?deviceId=") + own;
            if (announce) {
                url += QStringLiteral("&announce=true");
                if (const auto &running = c.read(serverProvider).state())
                    url += QStringLiteral("&port=") + QString::number(running->port);
            }
            request.url = QUrl(url);
            const auto clients = c.read(apiHttpClientsProvider).clients();
            const ApiResult result = co_await sendApiRequest(clients->discoveryClient, std::move(request));
            // A request failure simply falls through to the empty result at the end, just like a
            // caught exception.
            if (const auto *reply = std::get_if<HttpReply>(&result))
                co_return checkedDevice(*reply, ip, port, expectedFingerprint);
        } catch (...) {
        }
        co_return std::nullopt;
    }

    QCoro::Task<std::optional<Device>> sendHello(std::optional<QString> expectedFingerprint, QString ip,
                                                 qint64 port) override
    {
        ProviderContainer &c = container_;
        NetworkLogNotifier &networkLog = c.read(networkLogProvider);
        // Filled by either a failed request or an exception, so that both paths share the one log
        // line at the end.
        QString failed;
        try {
            HttpClientRequest request = pinned(ip, port, expectedFingerprint);
            networkLog.addLog(QStringLiteral("[TCP] Sending /HELLO to %1:%2").arg(ip).arg(port));
            // The description depends on the peer, since it carries the power actions granted to
            // it. Building it inside the try block means an exception here is logged as a failed
            // hello too.
            const RegisterDto own = co_await buildRegisterDto(expectedFingerprint, ip);
            request.method = "POST";
            request.url = QUrl(apiUrl(ApiRoute::hello, ip, port));
            request.headers.set("content-type", "application/json");
            request.body = own.toJson().toUtf8();
            const auto clients = c.read(apiHttpClientsProvider).clients();
            const ApiResult result = co_await sendApiRequest(clients->discoveryClient, std::move(request));
            if (const auto *reply = std::get_if<HttpReply>(&result))
                co_return checkedDevice(*reply, ip, port, expectedFingerprint);
            failed = describeRequestError(std::get<RequestFailure>(result));
        } catch (...) {
            failed = log::describe(std::current_exception());
        }
        // The failure text is appended after the arg() calls, so percent signs in it cannot be
        // taken for placeholders.
        networkLog.addLog(QStringLiteral("[TCP] Failed /HELLO to %1:%2: ").arg(ip).arg(port) + failed);
        co_return std::nullopt;
    }

    QCoro::Task<RegisterDto> buildRegisterDto(std::optional<QString> peerFingerprint, QString peerIp) override
    {
        const qint64 mask = allowedPowerActionsForPeer(peerFingerprint, peerIp);
        co_return co_await buildOwnRegisterDto(container_, currentOwnDescription(container_), mask, peerIp);
    }

    qint64 allowedPowerActionsForPeer(const std::optional<QString> &peerFingerprint,
                                      const QString &peerIp) const override
    {
        return container_.read(favoritesAccessProvider).allowedPowerActionsForPeer(peerFingerprint, peerIp);
    }

    QCoro::Task<bool> checkLocalServer(qint64 port) override
    {
        co_return co_await container_.read(serverProvider).checkLocalServer(port);
    }

private:
    ProviderContainer &container_;

    // Prepares a request and, when a fingerprint is expected, gives it to both the fingerprint
    // cache and the request itself. Without one, neither is touched and the caller gets a default
    // request to fill in.
    HttpClientRequest pinned(const QString &ip, qint64 port, const std::optional<QString> &expected)
    {
        HttpClientRequest request;
        if (expected) {
            container_.read(peerFingerprintCacheProvider).expectFingerprint(*expected, ip, int(port));
            request.expectedFingerprint = expected;
        }
        return request;
    }

    // The peer's device, when its reply decodes and the fingerprints agree; throws for a body
    // that does not decode.
    std::optional<Device> checkedDevice(const HttpReply &reply, const QString &ip, qint64 port,
                                        const std::optional<QString> &expected)
    {
        // Any other body type throws, which the try blocks in fetchInfo() and sendHello() turn
        // into an empty result.
        const auto *object = std::get_if<QJsonObject>(&reply.body);
        if (!object)
            throw std::runtime_error("Reply is not a JSON object");
        // The object is written out as compact JSON and parsed again because fromMap() is fed by
        // json::parseObject(), which works from text.
        const RegisterDto dto = RegisterDto::fromMap(
            json::parseObject(QString::fromUtf8(QJsonDocument(*object).toJson(QJsonDocument::Compact)), "RegisterDto"));
        NetworkLogNotifier &networkLog = container_.read(networkLogProvider);
        // Both sides are lowered, so "AB12" matches "ab12". With no expected fingerprint this test
        // is skipped and only the comparison with the presented certificate remains.
        if (expected && dto.fingerprint.toLower() != expected->toLower()) {
            // The three-argument arg() replaces all placeholders in one pass, so a "%1" inside the
            // peer's own text is not expanded.
            networkLog.addLog(QStringLiteral("[TCP] Device fingerprint mismatch from %1: expected %2, got %3")
                                  .arg(ip, *expected, boundedPeerText(dto.fingerprint)));
            return std::nullopt;
        }
        // The claim in the body must be the certificate this very reply came over.
        if (!container_.read(peerFingerprintCacheProvider)
                 .verifyPresentedFingerprint(ip, reply.peerFingerprint, dto.fingerprint))
            return std::nullopt;
        return deviceFromRegisterDto(dto, ip, port);
    }
};

} // namespace

std::shared_ptr<PeerInfoClient> createPeerInfoClient(ProviderContainer &container)
{
    return std::make_shared<HttpPeerInfoClient>(container);
}

} // namespace vv
