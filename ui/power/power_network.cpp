/*
 * Forwards each network request of the power interface to a service looked up in the container at
 * the moment of the call. Device requests and Wake-on-LAN go to the peer client, pairing to the
 * pairing service, the exit announcement to the nearby list and the renewed announcement to the
 * scan service. Results and exceptions pass through unchanged, so the caller handles exactly what
 * the service returned or threw.
 */
#include "ui/power/power_network.h"

#include "net/api/peer_client.h"
#include "net/discovery/nearby_devices.h"
#include "net/scan/scan_service.h"

namespace vv::ui {

namespace {

// Reads every service at the moment of the call: the container supplies some of them only after
// start-up.
class ContainerPowerNetwork final : public PowerNetwork {
public:
    explicit ContainerPowerNetwork(ProviderContainer &c) : c_(c) {}

    QCoro::Task<PeerResult<Done>> sendPowerAction(PowerAction action, Device device, bool confirmed,
                                                  std::optional<qint64> seconds) override
    {
        // The coroutine owns its device parameter, so it can be moved on to the client; it is not
        // used afterwards.
        co_return co_await c_.read(peerClientProvider).sendPowerAction(action, std::move(device), confirmed, seconds);
    }
    QCoro::Task<PeerResult<bool>> stopKeepAwake(Device device) override
    {
        co_return co_await c_.read(peerClientProvider).stopKeepAwake(std::move(device));
    }
    QCoro::Task<PeerResult<bool>> setDisplay(bool on, Device device) override
    {
        co_return co_await c_.read(peerClientProvider).setDisplay(on, std::move(device));
    }
    QCoro::Task<void> sendWakeOnLan(FavoriteDevice favorite) override
    {
        co_await c_.read(peerClientProvider).sendWakeOnLan(std::move(favorite));
    }
    QCoro::Task<PeerQueryResult<KeepAwakeStatus>> fetchKeepAwakeStatus(Device device) override
    {
        co_return co_await c_.read(peerClientProvider).fetchKeepAwakeStatus(std::move(device));
    }
    QCoro::Task<PeerQueryResult<bool>> fetchDisplayStatus(Device device) override
    {
        co_return co_await c_.read(peerClientProvider).fetchDisplayStatus(std::move(device));
    }
    QCoro::Task<void> pair(Device device, bool confirm) override
    {
        co_await c_.read(peerPairingProvider).pair(std::move(device), confirm);
    }
    QCoro::Task<void> sendExitAnnouncement() override
    {
        co_await c_.read(nearbyDevicesProvider).sendExitAnnouncement();
    }
    QCoro::Task<void> announceAgain() override { co_await c_.read(scanServiceProvider).refreshAnnouncements(); }

private:
    // Not owned: the container has to outlive this object.
    ProviderContainer &c_;
};

} // namespace

std::shared_ptr<PowerNetwork> makeContainerPowerNetwork(ProviderContainer &container)
{
    // Creating the object reads no service, so this works before the container has been given the
    // network services.
    return std::make_shared<ContainerPowerNetwork>(container);
}

} // namespace vv::ui
