#pragma once
// The service the user interface talks to paired peers through. It holds only the container and
// reads favourites, settings, clients and history from it at the moment of each call.
#include "core/clock.h"
#include "core/models/device.h"
#include "core/models/enums.h"
#include "core/models/favorite_device.h"
#include "core/providers.h"
#include "core/coro.h"
#include "net/api/peer_pairing.h"
#include "net/api/peer_result.h"
#include "net/http/http_message.h"
#include "net/power/keep_awake.h"

#include <QCoroTask>
#include <memory>
#include <optional>

namespace vv {

// The nearby-device list as power requests touch it.
class PowerPresence {
public:
    virtual ~PowerPresence() = default;
    // A sent action: the list decides (going-away actions only) to expect the device offline.
    virtual void expectOffline(const Device &device, PowerAction action) = 0;
    // Asks the device for its info again; true when it still answers.
    virtual QCoro::Task<bool> recheckDevice(Device device) = 0;
};

// Over the nearby-device list of the container, read at each call.
std::shared_ptr<PowerPresence> makeNearbyPowerPresence(ProviderContainer &c);
inline const Provider<PowerPresence> powerPresenceProvider{QStringLiteral("powerPresenceProvider"),
                                                           makeNearbyPowerPresence};

class PeerClient {
public:
    // Receive limits of a power request: going-away actions answer before the target goes down,
    // the others only after the target performed them.
    static constexpr Millis goingAwayReceiveTimeout{5'000};
    static constexpr Millis otherReceiveTimeout{30'000};

    // `clock` stamps the requests' `ts`; `timers` space the Wake-on-LAN passes.
    explicit PeerClient(ProviderContainer &container, const Clock &clock = systemClock(), Timers &timers = qtTimers())
        : container_(container), clock_(clock), timers_(timers)
    {}

    ProviderContainer &container() const { return container_; }

    // The first favourite whose fingerprint is exactly the device's.
    std::optional<FavoriteDevice> favoriteFor(const Device &device) const;
    // Pins the device's fingerprint for its ip and port for the next 120 s.
    void expectFingerprint(const Device &device) const;
    // An outgoing history entry for a request to `ip`.
    QCoro::Task<void> recordOutgoing(FavoriteDevice favorite, PowerAction action, QString ip, PowerHistoryResult result,
                                     std::optional<qint64> seconds = std::nullopt,
                                     std::optional<QString> reason = std::nullopt,
                                     std::optional<qint64> statusCode = std::nullopt) const;

    // Sends one power action to a paired favourite and records it in the history.
    // - wake: std::invalid_argument at once (wake travels as Wake-on-LAN), nothing recorded;
    // - a favourite without a key is paired first (with the confirmation sheet); a declined,
    //   cancelled or failed pairing ends without a request or history entry;
    // - a 401 reply gives PeerUnpaired (the caller offers pairing again);
    // - every other failure gives PeerRequestFailure, except a going-away action whose
    //   connection broke or whose reply did not come in time and whose peer then stays silent:
    //   that counts as performed.
    // `seconds` is the keep-awake duration; `confirmed` says the user confirmed on this side.
    QCoro::Task<PeerResult<Done>> sendPowerAction(PowerAction action, Device device, bool confirmed = false,
                                                  std::optional<qint64> seconds = std::nullopt);
    // True (after recording it) when a going-away action without a reply is taken as performed
    // because the device no longer answers.
    QCoro::Task<bool> inferGoingAwaySuccess(PowerAction action, FavoriteDevice favorite, bool receiveTimedOut,
                                            std::optional<qint64> seconds, Device device);
    // False when the peer had no keep-awake period to stop; other failures as sendPowerAction.
    QCoro::Task<PeerResult<bool>> stopKeepAwake(Device device);
    // Display on or off; answers `on`. Failures as sendPowerAction.
    QCoro::Task<PeerResult<bool>> setDisplay(bool on, Device device);

    // Magic packets for the favourite's stored MACs over every route, logged and recorded;
    // throws when nothing could be sent (no MAC stored: throws before logging or recording).
    QCoro::Task<void> sendWakeOnLan(FavoriteDevice favorite);

    // Status queries over the 2 s status client; a failed request never throws.
    QCoro::Task<PeerQueryResult<KeepAwakeStatus>> fetchKeepAwakeStatus(Device device);
    QCoro::Task<PeerQueryResult<bool>> fetchDisplayStatus(Device device);

private:
    ProviderContainer &container_;
    const Clock &clock_;
    Timers &timers_;
};

// Lenient readers of a status reply body (the peer answered, so reachable is true). `until` is
// UTC; an `endsAt` that is no whole number of ms within the range of dates reads as no end.
PeerQueryResult<KeepAwakeStatus> keepAwakeStatusFromReply(const HttpBody &body);
PeerQueryResult<bool> displayStatusFromReply(const HttpBody &body);

inline const Provider<PeerClient> peerClientProvider{
    QStringLiteral("peerClientProvider"), [](ProviderContainer &c) { return std::make_shared<PeerClient>(c); }};

} // namespace vv
