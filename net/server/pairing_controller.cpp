/*
 * Answers what peers ask before pairing, and raises the window for a second start on this machine.
 * Each handler makes its checks in turn and replies at the first that fails. Info and hello both
 * answer with our own description, whose power-action mask is looked up in the favourites by the
 * caller's fingerprint. Hello also records the sender, but only if its client certificate matches
 * the fingerprint it claims. Pairing itself is left to the container's route handler, which
 * borrows this controller's context and limiter.
 */
#include "net/server/pairing_controller.h"

#include "core/coro.h"
#include "core/network_log.h"
#include "core/oneshot.h"
#include "core/stores/favorite_devices.h"
#include "net/access/favorites_access.h"
#include "net/access/nearby_device_registry.h"
#include "net/access/server_settings.h"
#include "net/access/window_shell_access.h"
#include "net/discovery/nearby_devices.h"
#include "net/wire/own_register_dto.h"
#include "net/wire/rest_common.h"

namespace vv {

namespace {

#if defined(Q_OS_MACOS) || defined(Q_OS_WIN) || defined(Q_OS_LINUX)
// Where this is false, handleShow answers 403 to every request, whatever token it carries.
constexpr bool desktopBuild = true;
#else
constexpr bool desktopBuild = false;
#endif

HttpResponse notAvailable() { return jsonResponse(404, QStringLiteral("Not available")); }
HttpResponse selfDiscovered() { return jsonResponse(412, QStringLiteral("Self-discovered")); }

} // namespace

// The two limiters count separately, so a peer that polls for info does not use up its pairing
// attempts.
PairingController::PairingController(ServerContext &context, const Clock &clock)
    : context_(context), infoLimiter_(infoCapacity, clock), pairLimiter_(pairCapacity, clock)
{}

QCoro::Task<HttpResponse> PairingController::handleInfo(HttpRequest request, ServerStartInfo start)
{
    ProviderContainer &c = context_.ref();
    const QString remote = remoteAddressOf(request);
    // Checked first, so that requests turned away further down still count against the caller's
    // address.
    if (!infoLimiter_.tryAcquire(remote))
        co_return jsonResponse(429, QStringLiteral("Too many requests"));
    const std::optional<QString> deviceId = request.queryValue(QStringLiteral("deviceId"));
    if (deviceId == start.fingerprint)
        co_return selfDiscovered();
    if (!c.read(nearbyDeviceRegistryProvider).discoverable())
        co_return notAvailable();

    const qint64 mask = allowedActionsForFingerprint(c.read(favoritesAccessProvider).favorites(), deviceId);
    const RegisterDto dto = co_await buildOwnRegisterDto(c, start, mask, remote);

    if (request.queryValue(QStringLiteral("announce"))) {
        // Without a port in the query the peer is taken to listen on the same port as we do.
        // "port=abc" gives none and is logged as invalid; 70000 is logged as it stands but fails
        // the range check below, so neither leads to a look-up.
        std::optional<qint64> port = start.port;
        if (const auto given = request.queryValue(QStringLiteral("port"))) {
            bool ok = false;
            const qint64 n = given->toLongLong(&ok);
            port = ok ? std::optional<qint64>(n) : std::nullopt;
        }
        c.read(networkLogProvider)
            .addLog(QStringLiteral("[TCP] Received /INFO from %1:%2")
                        .arg(remote, port ? QString::number(*port) : QStringLiteral("invalid")));
        // Detached, so the reply does not wait for the look-up of the peer, and a failed look-up
        // is logged rather than turned into an error reply.
        if (port && *port >= 1 && *port <= 65535)
            startDetached(c.read(nearbyDeviceRegistryProvider).handleIncomingContact(remote, *port, deviceId),
                          loggers::server(), QStringLiteral("Look-up of an announcing peer failed"));
    }
    co_return jsonResponse(200, std::nullopt, std::nullopt, dto.toMap());
}

QCoro::Task<HttpResponse> PairingController::handleHello(HttpRequest request, ServerStartInfo start)
{
    ProviderContainer &c = context_.ref();
    if (!c.read(nearbyDeviceRegistryProvider).discoverable())
        co_return notAvailable();
    const std::optional<QString> body = readBodyLimited(request);
    if (!body)
        co_return jsonResponse(413, QStringLiteral("Request body too large"));
    RegisterDto dto;
    try {
        // Only a DecodeError becomes a 400; any other exception passes on to the caller.
        dto = RegisterDto::fromMap(json::parseObject(*body, "RegisterDto"));
    } catch (const DecodeError &) {
        co_return jsonResponse(400, QStringLiteral("Request body malformed"));
    }
    if (dto.fingerprint == start.fingerprint)
        co_return selfDiscovered();
    if (!isAcceptedProtocolVersion(dto.version))
        co_return jsonResponse(405, QStringLiteral("Not allowed"));
    // The port is optional in the body but needed to contact the sender, so none, 0 and 65536 are
    // all refused. The dereference below relies on this check.
    if (!dto.port || *dto.port < 1 || *dto.port > 65535)
        co_return jsonResponse(400, QStringLiteral("Sender port is invalid"));

    const QString remote = remoteAddressOf(request);
    // The address comes from the connection, not from the body.
    const Device device = deviceFromRegisterDto(dto, remote, *dto.port);
    NetworkLogNotifier &networkLog = c.read(networkLogProvider);
    // Anyone can copy a public fingerprint into a body; only the certificate proves it.
    const bool proven = request.clientFingerprint && request.clientFingerprint->toLower() == dto.fingerprint.toLower();
    if (!proven) {
        // A mismatch is not refused: the sender still gets a 200 with our description, but it is
        // neither listed nor allowed to update a favourite.
        networkLog.addLog(
            QStringLiteral("[TCP] Ignored /HELLO from %1: fingerprint %2 does not match its certificate (%3)")
                .arg(remote, boundedPeerText(dto.fingerprint),
                     request.clientFingerprint.value_or(QStringLiteral("none"))));
    } else {
        const QString macs = dto.macAddresses ? dto.macAddresses->join(QStringLiteral(", ")) : QStringLiteral("none");
        networkLog.addLog(QStringLiteral("[TCP] Received /HELLO from %1, %2: Wake-on-LAN %3, MAC %4")
                              .arg(dto.alias, remote,
                                   dto.allowWakeOnLan ? QStringLiteral("enabled") : QStringLiteral("disabled"), macs));
        c.read(nearbyDeviceRegistryProvider).upsertDevice(device);
        SeenDeviceUpdate update{
            .fingerprint = device.fingerprint,
            .alias = device.alias,
            .ip = remote,
            .port = device.port,
            .macAddresses = dto.macAddresses,
            .allowWakeOnLan = dto.allowWakeOnLan,
            .allowedPowerActions = dto.allowedPowerActions,
        };
        // Awaited before the favourites are read again below, so the mask in the reply reflects
        // them after this update.
        co_await c.read(favoritesAccessProvider).updateFromSeenDevice(std::move(update));
    }
    // An unproven claim is answered as from an unknown device: a favourite's mask is no one else's business.
    const qint64 mask = allowedActionsForFingerprint(c.read(favoritesAccessProvider).favorites(),
                                                     proven ? std::optional<QString>(dto.fingerprint) : std::nullopt);
    const RegisterDto own = co_await buildOwnRegisterDto(c, start, mask, remote);
    co_return jsonResponse(200, std::nullopt, std::nullopt, own.toMap());
}

QCoro::Task<HttpResponse> PairingController::handlePair(HttpRequest request, ServerStartInfo start)
{
    auto &handler = context_.ref().read(pairRouteHandlerProvider);
    // The context and the limiter are passed as pointers into this controller, which must
    // therefore outlive the handler's work. The start info is copied.
    PairRouteContext env{&context_, &pairLimiter_, start};
    co_return co_await handler.handlePair(std::move(request), std::move(env));
}

QCoro::Task<void> PairingController::answerPairingRequest(bool approved)
{
    // Goes to the same container handler that handlePair gave the request to.
    co_await context_.ref().read(pairRouteHandlerProvider).answerPairingRequest(approved);
}

QCoro::Task<HttpResponse> PairingController::handleShow(HttpRequest request)
{
    // The hand-off comes from a second start on this machine; no other host may raise our window.
    if (!normalizedRemoteAddress(request.remoteAddress).isLoopback())
        co_return jsonResponse(403);
    ProviderContainer &c = context_.ref();
    const std::optional<QString> token = request.queryValue(QStringLiteral("token"));
    // A wrong token gets the same bare 403 as a caller from another host, so the reply does not
    // tell which check failed.
    if (!desktopBuild || token != c.read(serverSettingsProvider).singleInstanceToken())
        co_return jsonResponse(403);
    // Answer first: the second start waits only briefly, and showing may build the whole scene.
    auto sent = std::make_shared<OneShot<bool>>();
    HttpResponse response = jsonResponse(200);
    // The lambda shares ownership of the one-shot, because this coroutine has ended by the time
    // the reply has left.
    response.afterSent = [sent] { sent->send(true); };
    // Started before the reply is returned, yet it does nothing visible until afterSent fires.
    startDetached(showAfterReply(sent->receive()), loggers::server(), QStringLiteral("Showing the window failed"));
    co_return response;
}

QCoro::Task<void> PairingController::showAfterReply(QCoro::Task<std::optional<bool>> replySent)
{
    // Taken into the coroutine frame before the wait, since lifetime_ itself goes with the
    // controller. Once it has expired no member may be touched, context_ included.
    const std::weak_ptr<const bool> alive = lifetime_;
    // None means no signal of a sent reply came, and the window is then left as it is.
    const std::optional<bool> sent = co_await std::move(replySent);
    if (!sent || alive.expired())
        co_return;
    try {
        context_.ref().read(windowShellProvider).showWindow();
    } catch (...) {
        // The reply has already gone out, so the log is the only place left to report this
        // failure.
        loggers::server().warning(QStringLiteral("Showing the window failed"), log::describe(std::current_exception()));
    }
}

} // namespace vv
