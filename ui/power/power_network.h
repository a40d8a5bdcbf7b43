#pragma once
// What the power sheet and its dispatch send over the network: requests to a paired peer, the
// Wake-on-LAN packets, pairing again, and this computer's own announcements around a going-away
// action. One interface, so the sheet's behaviour is tested over a fake network.
#include "core/coro.h"
#include "core/models/device.h"
#include "core/models/enums.h"
#include "core/models/favorite_device.h"
#include "core/providers.h"
#include "net/api/peer_result.h"
#include "net/power/keep_awake.h"

#include <QCoroTask>
#include <optional>

namespace vv::ui {

class PowerNetwork {
public:
    virtual ~PowerNetwork() = default;

    // The peer client's requests (failures the peer causes come back as values).
    virtual QCoro::Task<PeerResult<Done>> sendPowerAction(PowerAction action, Device device, bool confirmed,
                                                          std::optional<qint64> seconds) = 0;
    virtual QCoro::Task<PeerResult<bool>> stopKeepAwake(Device device) = 0;
    virtual QCoro::Task<PeerResult<bool>> setDisplay(bool on, Device device) = 0;
    // Throws when nothing could be sent.
    virtual QCoro::Task<void> sendWakeOnLan(FavoriteDevice favorite) = 0;
    virtual QCoro::Task<PeerQueryResult<KeepAwakeStatus>> fetchKeepAwakeStatus(Device device) = 0;
    virtual QCoro::Task<PeerQueryResult<bool>> fetchDisplayStatus(Device device) = 0;
    // Pairing with its confirmation sheet; reports its own outcome.
    virtual QCoro::Task<void> pair(Device device, bool confirm) = 0;

    // Peers drop this computer before it goes away.
    virtual QCoro::Task<void> sendExitAnnouncement() = 0;
    // This computer stays after all: peers list it again.
    virtual QCoro::Task<void> announceAgain() = 0;
};

// Over the peer client, the pairing service and the nearby list of the container.
std::shared_ptr<PowerNetwork> makeContainerPowerNetwork(ProviderContainer &container);

inline const Provider<PowerNetwork> powerNetworkProvider{QStringLiteral("powerNetworkProvider"),
                                                         makeContainerPowerNetwork};

} // namespace vv::ui
