/*
 * Sends power actions to peers, writes their outcomes to the history and reads keep-awake and
 * display status. stopKeepAwake and setDisplay go through sendPowerAction, which pairs first if no
 * key is stored, posts the action and turns the outcome into a PeerResult. When a peer that was
 * told to go down breaks off or stays silent, a presence check decides whether the action counts
 * as performed. Status reads share fetchStatus, never start pairing and leave no history. Wake
 * goes over UDP and shares the history recording.
 */
#include "net/api/peer_client.h"

#include "core/models/register_dto.h"
#include "core/network_log.h"
#include "core/stores/power_history.h"
#include "core/tls/peer_fingerprint_cache.h"
#include "net/access/favorites_access.h"
#include "net/api/api_clients.h"
#include "net/discovery/nearby_devices.h"
#include "net/discovery/network_state.h"
#include "net/discovery/udp_socket.h"
#include "net/pairing/pairing_client.h"
#include "net/wol/wake_sender.h"

#include <QJsonObject>
#include <cmath>
#include <stdexcept>

namespace vv {

namespace {

// Reads the nearby-device list from the container at each call instead of keeping a reference to
// it; the container itself must outlive this object.
class NearbyPowerPresence final : public PowerPresence {
public:
    explicit NearbyPowerPresence(ProviderContainer &container) : container_(container) {}
    void expectOffline(const Device &device, PowerAction action) override
    {
        container_.read(nearbyDevicesProvider).expectOffline(device, action);
    }
    QCoro::Task<bool> recheckDevice(Device device) override
    {
        co_return co_await container_.read(nearbyDevicesProvider).recheckDevice(std::move(device));
    }

private:
    ProviderContainer &container_;
};

// The date range is ±8,640,000,000,000,000 ms around the epoch.
constexpr double maxDateMs = 8.64e15;

} // namespace

std::shared_ptr<PowerPresence> makeNearbyPowerPresence(ProviderContainer &c)
{
    return std::make_shared<NearbyPowerPresence>(c);
}

// Matches by fingerprint alone, so a favourite is still found after the device's address has
// changed.
std::optional<FavoriteDevice> PeerClient::favoriteFor(const Device &device) const
{
    return favoriteWithFingerprint(container_.read(favoritesAccessProvider).favorites(), device.fingerprint);
}

// Has to run before the request goes out; sendPowerAction and fetchStatus both call it first and
// then also set the fingerprint on the request itself.
void PeerClient::expectFingerprint(const Device &device) const
{
    container_.read(peerFingerprintCacheProvider).expectFingerprint(device.fingerprint, device.ip, int(device.port));
}

// Parameters are taken by value because this is a coroutine: a reference to a caller's temporary
// could dangle once it suspends. Alias, type and fingerprint come from the favourite, while ip is
// the address that was contacted, which may differ from the stored one.
QCoro::Task<void> PeerClient::recordOutgoing(FavoriteDevice favorite, PowerAction action, QString ip,
                                             PowerHistoryResult result, std::optional<qint64> seconds,
                                             std::optional<QString> reason, std::optional<qint64> statusCode) const
{
    PowerHistoryRecord record{
        .action = action,
        .direction = PowerHistoryDirection::outgoing,
        .result = result,
        .details = {.alias = favorite.displayName(),
                    .deviceType = favorite.deviceType,
                    .ip = ip,
                    .fingerprint = favorite.fingerprint,
                    .seconds = seconds,
                    .statusCode = statusCode,
                    .reason = reason},
    };
    co_await container_.read(powerHistorySinkProvider).addHistoryEntry(std::move(record));
}

QCoro::Task<PeerResult<Done>> PeerClient::sendPowerAction(PowerAction action, Device device, bool confirmed,
                                                          std::optional<qint64> seconds)
{
    // Thrown inside a coroutine, so the exception reaches the caller when the task is awaited.
    if (action == PowerAction::wake)
        throw std::invalid_argument("Wake must be sent with sendWakeOnLan");

    std::optional<FavoriteDevice> favorite = favoriteFor(device);
    if (!favorite || !favorite->pairId) {
        co_await container_.read(peerPairingProvider).pair(device, true);
        // The copy taken before pairing cannot gain a key, so the list is searched again for what
        // pairing stored.
        favorite = favoriteFor(device);
        if (!favorite || !favorite->pairId)
            co_return Done{};
    }

    // Built after any pairing, which can wait on a person, so that ts lies close to the moment of
    // sending.
    const PowerActionDto dto{
        .pairId = *favorite->pairId,
        .action = action,
        .ts = clock_.nowMs(),
        .confirmed = confirmed,
        .seconds = seconds,
    };
    expectFingerprint(device);
    const QString wire = wireName(action);
    NetworkLogNotifier &networkLog = container_.read(networkLogProvider);
    networkLog.addLog(QStringLiteral("[TCP] Sending /POWER:%1 to %2, %3").arg(wire, device.alias, device.ip));

    std::optional<ApiResult> result;
    // co_await is not allowed inside a catch handler. The exception is kept here so that the
    // history can be awaited further down.
    std::exception_ptr localError;
    try {
        HttpClientRequest request;
        request.method = "POST";
        request.url = QUrl(apiUrlWithSuffix(ApiRoute::power, device, wire));
        request.headers.set("content-type", "application/json");
        request.body = dto.toJson().toUtf8();
        // Only this peer's certificate, whatever else is pinned for the address.
        request.expectedFingerprint = device.fingerprint;
        // The command client has no receive limit, so without this line a peer that went down
        // silently could keep the request waiting without end.
        request.receiveTimeout = isGoingAway(action) ? goingAwayReceiveTimeout : otherReceiveTimeout;
        // Fetched inside the try because clients() throws for an unusable identity, which then
        // counts as a local error. The local pointer also keeps this client set alive during the
        // await if the identity changes meanwhile.
        const auto clients = container_.read(apiHttpClientsProvider).clients();
        result = co_await sendApiRequest(clients->commandClient, std::move(request));
    } catch (...) {
        localError = std::current_exception();
    }

    // A status from 200 to 299 is enough to count as performed; the body is not looked at.
    if (result && std::holds_alternative<HttpReply>(*result)) {
        co_await recordOutgoing(*favorite, action, device.ip, PowerHistoryResult::performed, seconds);
        networkLog.addLog(QStringLiteral("[TCP] Dispatched /POWER:%1 to %2, %3").arg(wire, device.alias, device.ip));
        container_.read(powerPresenceProvider).expectOffline(device, action);
        co_return Done{};
    }

    // An error on this side tells nothing about the peer, so presence is not checked. The recorded
    // reason equals what errorCodeOf gives for such a failure.
    if (localError) {
        co_await recordOutgoing(*favorite, action, device.ip, PowerHistoryResult::failed, seconds,
                                QStringLiteral("request-failed"));
        const RequestFailure failure = RequestFailure::local(localError);
        co_return PeerRequestFailure{.message = describeRequestError(failure), .code = errorCodeOf(failure)};
    }

    // A peer going down breaks the connection or never answers; a refused certificate or any
    // other failure says nothing about whether the action happened.
    const RequestFailure &failure = std::get<RequestFailure>(*result);
    const std::optional<HttpFailureKind> kind = failure.kind();
    // A reply settles the matter by its status, so presence is asked about failures without one.
    // Connect and send timeouts are not in the list and go straight to the failure path.
    if (!failure.reply() && (kind == HttpFailureKind::ConnectionError || kind == HttpFailureKind::ReceiveTimeout)) {
        const bool performed =
            co_await inferGoingAwaySuccess(action, *favorite, kind == HttpFailureKind::ReceiveTimeout, seconds, device);
        // inferGoingAwaySuccess has already written the history entry; going on would add a
        // second, failed one for the same action.
        if (performed)
            co_return Done{};
    }

    const QString code = errorCodeOf(failure);
    // "invalid-state" on a stop means there was nothing to stop, so the history says ignored. The
    // result is still a PeerRequestFailure, which stopKeepAwake turns into false.
    const PowerHistoryResult recorded = action == PowerAction::keepAwakeStop && code == QLatin1String("invalid-state")
                                            ? PowerHistoryResult::ignored
                                            : PowerHistoryResult::failed;
    const std::optional<qint64> status =
        failure.reply() ? std::optional<qint64>(failure.reply()->status) : std::nullopt;
    co_await recordOutgoing(*favorite, action, device.ip, recorded, seconds, code, status);
    // An empty optional never equals 401, so a failure without a reply cannot be taken for a lost
    // pairing. The history entry is written before this branch and so covers the unpaired case
    // too.
    if (status == 401)
        co_return PeerUnpaired{.device = device, .favorite = *favorite};
    co_return PeerRequestFailure{.message = describeRequestError(failure), .code = code, .status = status};
}

// Judges an unanswered request by whether the peer is still there. Actions that do not take the
// peer down return false at once, since its absence would prove nothing about them.
QCoro::Task<bool> PeerClient::inferGoingAwaySuccess(PowerAction action, FavoriteDevice favorite, bool receiveTimedOut,
                                                    std::optional<qint64> seconds, Device device)
{
    if (!isGoingAway(action))
        co_return false;
    PowerPresence &presence = container_.read(powerPresenceProvider);
    // A receive timeout comes after the request was sent, so the peer is marked as going offline
    // before the recheck. A connection error leaves open whether the request arrived, and the mark
    // is not set.
    if (receiveTimedOut)
        presence.expectOffline(device, action);
    const bool answered = co_await presence.recheckDevice(device);
    // A peer that answers is still up, so the action is not taken as done. The caller then records
    // the failure; this method writes history on the success path alone, which keeps it to one
    // entry per attempt.
    if (answered)
        co_return false;
    co_await recordOutgoing(favorite, action, device.ip, PowerHistoryResult::performed, seconds);
    container_.read(networkLogProvider)
        .addLog(QStringLiteral("[TCP] Inferred /POWER:%1 success for %2, %3 after heartbeat miss")
                    .arg(wireName(action), device.alias, device.ip));
    co_return true;
}

// True means the stop was carried out, false that keep-awake was not running; other failures pass
// through with their details.
QCoro::Task<PeerResult<bool>> PeerClient::stopKeepAwake(Device device)
{
    PeerResult<Done> sent = co_await sendPowerAction(PowerAction::keepAwakeStop, std::move(device));
    if (auto *failure = std::get_if<PeerRequestFailure>(&sent)) {
        // Also reached when a peer sends the text "Invalid keep-awake state" without a code, as
        // errorCodeOf maps that text to the same code.
        if (failure->code == QLatin1String("invalid-state"))
            co_return false;
        co_return std::move(*failure);
    }
    if (auto *unpaired = std::get_if<PeerUnpaired>(&sent))
        co_return std::move(*unpaired);
    co_return true;
}

// Each failure is moved across by hand because the result changes its value type from Done to
// bool.
QCoro::Task<PeerResult<bool>> PeerClient::setDisplay(bool on, Device device)
{
    PeerResult<Done> sent =
        co_await sendPowerAction(on ? PowerAction::displayOn : PowerAction::displayOff, std::move(device));
    if (auto *failure = std::get_if<PeerRequestFailure>(&sent))
        co_return std::move(*failure);
    if (auto *unpaired = std::get_if<PeerUnpaired>(&sent))
        co_return std::move(*unpaired);
    // The requested state, not one read back from the peer; fetchDisplayStatus asks for the actual
    // one.
    co_return on;
}

QCoro::Task<void> PeerClient::sendWakeOnLan(FavoriteDevice favorite)
{
    // The callback captures this, so the client must stay alive until the wake has finished. It
    // fixes the action to wake and leaves seconds and status code empty, as a wake has neither.
    RecordOutgoingWake record = [this](FavoriteDevice f, QString ip, PowerHistoryResult result,
                                       std::optional<QString> reason) {
        return recordOutgoing(std::move(f), PowerAction::wake, std::move(ip), result, std::nullopt, std::move(reason));
    };
    co_await vv::wakeFavorite(std::move(favorite), container_.read(networkPlatformProvider),
                              container_.read(udpSocketFactoryProvider), timers_, container_.read(networkLogProvider),
                              std::move(record), log::describe);
}

namespace {

// The two fields are separate because a peer can be reachable without a usable reply: status 403
// leaves reply empty but sets reachable, while a timeout leaves both unset.
struct StatusReply {
    std::optional<HttpReply> reply;
    bool reachable = false;
};

// GET a status route with the favourite's key; none when the device is no paired favourite.
QCoro::Task<std::optional<StatusReply>> fetchStatus(ProviderContainer *container, PeerClient *client, ApiRoute route,
                                                    Device device)
{
    // Unlike sendPowerAction, a missing key does not start pairing here, so a status read cannot
    // bring up a pairing request on the peer.
    const std::optional<FavoriteDevice> favorite = client->favoriteFor(device);
    if (!favorite || !favorite->pairId)
        co_return std::nullopt;
    client->expectFingerprint(device);
    const ApiQuery query{{QStringLiteral("pairId"), *favorite->pairId}};
    // Throws if the stored key is not 32 hexadecimal digits. There is no try around this, so such
    // an exception, like one from clients(), passes through the fetch methods to their caller.
    HttpClientRequest request = HttpClientRequest::get(QUrl(apiUrlWithQuery(route, device, query)));
    request.expectedFingerprint = device.fingerprint;
    const auto clients = container->read(apiHttpClientsProvider).clients();
    StatusReply out;
    ApiResult result = co_await sendApiRequest(clients->statusClient, std::move(request));
    if (auto *reply = std::get_if<HttpReply>(&result)) {
        out.reply = std::move(*reply);
        out.reachable = true;
    } else {
        // A failure that carries a reply means the peer answered, if with an error status.
        out.reachable = std::get<RequestFailure>(result).reply().has_value();
    }
    co_return out;
}

} // namespace

// Three outcomes: the default result when the device is no paired favourite, reachability alone
// when no successful reply came, and otherwise whatever the body yields.
QCoro::Task<PeerQueryResult<KeepAwakeStatus>> PeerClient::fetchKeepAwakeStatus(Device device)
{
    const std::optional<StatusReply> status = co_await fetchStatus(&container_, this, ApiRoute::keepAwake, device);
    if (!status)
        co_return PeerQueryResult<KeepAwakeStatus>{};
    if (!status->reply)
        co_return PeerQueryResult<KeepAwakeStatus>{.reachable = status->reachable};
    co_return keepAwakeStatusFromReply(status->reply->body);
}

// Follows the same three outcomes as fetchKeepAwakeStatus, with the display route and its own body
// parser.
QCoro::Task<PeerQueryResult<bool>> PeerClient::fetchDisplayStatus(Device device)
{
    const std::optional<StatusReply> status = co_await fetchStatus(&container_, this, ApiRoute::display, device);
    if (!status)
        co_return PeerQueryResult<bool>{};
    if (!status->reply)
        co_return PeerQueryResult<bool>{.reachable = status->reachable};
    co_return displayStatusFromReply(status->reply->body);
}

// The peer has answered by the time this runs, so a body of the wrong shape still gives reachable
// = true, just without a value.
PeerQueryResult<KeepAwakeStatus> keepAwakeStatusFromReply(const HttpBody &body)
{
    const auto *object = std::get_if<QJsonObject>(&body);
    if (!object)
        return {.reachable = true};
    const QJsonValue active = object->value(QStringLiteral("active"));
    if (!active.isBool())
        return {.reachable = true};
    KeepAwakeStatus status{.active = active.toBool()};
    const QJsonValue endsAt = object->value(QStringLiteral("endsAt"));
    // A missing or non-numeric end keeps the status and leaves until unset, so active alone is a
    // valid answer.
    if (endsAt.isDouble()) {
        // Milliseconds become microseconds: 1,700,000,000,000 turns into 1,700,000,000,000,000.
        // The range test also guards the multiplication, as 8.64e15 * 1000 = 8.64e18 stays below
        // the qint64 maximum of about 9.22e18. A fraction such as 0.5 is dropped like an
        // out-of-range value.
        const double ms = endsAt.toDouble();
        // Out of range reads as no end: the sheet's ticker must never see a broken date.
        if (std::isfinite(ms) && std::trunc(ms) == ms && std::abs(ms) <= maxDateMs)
            status.until = DateTime::fromMicros(qint64(ms) * 1000, true);
    }
    return {.value = status, .reachable = true};
}

PeerQueryResult<bool> displayStatusFromReply(const HttpBody &body)
{
    const auto *object = std::get_if<QJsonObject>(&body);
    if (!object)
        return {.reachable = true};
    const QJsonValue on = object->value(QStringLiteral("displayOn"));
    // Accepts a JSON boolean and nothing else: 1 or "true" gives a reachable peer with an unknown
    // display state rather than a guessed one.
    if (!on.isBool())
        return {.reachable = true};
    return {.value = on.toBool(), .reachable = true};
}

} // namespace vv
