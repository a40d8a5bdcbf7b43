/*
 * Fills a container with the providers that pages read, around a nearby-device list with no
 * running server and fixed answers for its environment. The caller supplies the platform, clock
 * and timers, which must outlive the list.
 */
#include "support/page_services.h"

#include "core/startup/platform.h"
#include "net/discovery/this_device.h"

namespace vv::test {

std::shared_ptr<NearbyWorld> supplyPageServices(ProviderContainer &container, NetworkPlatform &platform, Clock &clock,
                                                Timers &timers)
{
    NearbyEnvironment env{
        .multicastSettings = [] { return MulticastSettings{}; },
        .server = []() -> const ServerState * { return nullptr; }, // no heartbeat of its own
        .ownFingerprint = [] { return QStringLiteral("ownfp"); },
        .updateFavorite = [](Device) -> QCoro::Task<void> { co_return; },
        .quickCheckInProgress = [] { return false; },
        .isDesktop = true,
    };
    auto world = std::make_shared<NearbyWorld>();
    world->nearby = std::make_unique<NearbyDevicesNotifier>(
        env, NearbyServices{world->peers, world->sockets, platform, world->networkLog, clock, timers});
    // Points at the notifier but shares ownership of the whole world, so the peers, sockets and
    // log it uses live as long as the container holds it.
    container.override(nearbyDevicesProvider, std::shared_ptr<NearbyDevicesNotifier>(world, world->nearby.get()));
    // A test that set its own value before this call keeps it; the same goes for
    // thisDeviceProvider below.
    if (!container.has(deviceRawInfoProvider))
        container.override(deviceRawInfoProvider,
                           std::make_shared<DeviceInfo>(DeviceInfo{DeviceType::linux, QStringLiteral("Test Machine")}));
    if (!container.has(thisDeviceProvider)) {
        ThisDeviceNotifier::Inputs own{
            .network = [] { return NetworkState{.localIps = {QStringLiteral("10.0.0.200")}, .initialized = true}; },
            .server = []() -> const ServerState * { return nullptr; },
            .fingerprint = [] { return QStringLiteral("ownfp"); },
            .deviceModel = QStringLiteral("Mac14,2"),
        };
        container.override(thisDeviceProvider, std::make_shared<ThisDeviceNotifier>(own, QList<Notifier *>{}));
    }
    // Returned so a test can reach the same world the container uses.
    return world;
}

} // namespace vv::test
