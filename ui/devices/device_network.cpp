/*
 * Implements the devices pages' network interface on top of the container's services. Calls look
 * their service up in the container each time and pass on its state or task, while changes of the
 * nearby list and the server are relayed as the interface's own signals. It keeps no state beyond
 * the container reference, so the container must outlive it.
 */
#include "ui/devices/device_network.h"

#include "core/log.h"
#include "net/api/peer_client.h"
#include "net/discovery/nearby_devices.h"
#include "net/discovery/peer_info_client.h"
#include "net/scan/scan_service.h"
#include "net/server/server_notifier.h"

namespace vv::ui {

namespace {

class ContainerDeviceNetwork final : public DeviceNetwork {
public:
    explicit ContainerDeviceNetwork(ProviderContainer &c) : c_(c)
    {
        // The devices and the scanning flag live in one notifier's state, so nearbyChanged stands
        // for both. Naming this object as the receiver ends the connections when it is destroyed.
        connect(&c.read(nearbyDevicesProvider), &Notifier::changed, this, &DeviceNetwork::nearbyChanged);
        connect(&c.read(serverProvider), &Notifier::changed, this, &DeviceNetwork::serverChanged);
    }

    QList<Device> nearbyDevices() const override { return c_.read(nearbyDevicesProvider).state().devices.values(); }
    bool scanning() const override { return c_.read(nearbyDevicesProvider).state().scanningNow; }
    std::optional<Device> nearbyDevice(const QString &fingerprint) const override
    {
        return c_.read(nearbyDevicesProvider).deviceByFingerprint(fingerprint);
    }
    QCoro::Task<bool> recheckDevice(Device device) override
    {
        return c_.read(nearbyDevicesProvider).recheckDevice(std::move(device));
    }
    QCoro::Task<void> greetAgain(QString ip, qint64 port, QString fingerprint) override
    {
        std::optional<QString> expected = std::move(fingerprint);
        // Awaited here instead of returned, so the caller learns only that the greeting is over,
        // or gets its exception.
        co_await c_.read(nearbyDevicesProvider).probeEndpoint(std::move(ip), port, std::move(expected), true);
    }
    void clearDevices() override { c_.read(nearbyDevicesProvider).clearDevices(); }
    void startSmartScan(bool initial) override
    {
        // Returns without waiting for the scan; since the caller holds no task, an error can only
        // go to the log given here.
        startDetached(c_.read(scanServiceProvider).smartScan(initial), loggers::nearbyDevices(),
                      QStringLiteral("Scan failed"));
    }
    void startManualScan() override
    {
        startDetached(c_.read(scanServiceProvider).runManualScan(), loggers::nearbyDevices(),
                      QStringLiteral("Scan failed"));
    }

    std::optional<ServerState> server() const override { return c_.read(serverProvider).state(); }
    QCoro::Task<std::optional<ServerState>> restartServer(QString alias, qint64 port) override
    {
        // The service's task is returned as it is, so its result or exception reaches whoever
        // awaits it.
        return c_.read(serverProvider).restartServer(std::move(alias), port);
    }

    QCoro::Task<std::optional<Device>> lookUp(QString host, qint64 port) override
    {
        return c_.read(peerInfoClientProvider).fetchInfo(true, std::move(host), port, std::nullopt);
    }
    QCoro::Task<void> pair(Device device, bool confirm) override
    {
        return c_.read(peerPairingProvider).pair(std::move(device), confirm);
    }

private:
    ProviderContainer &c_;
};

} // namespace

std::shared_ptr<DeviceNetwork> createDeviceNetwork(ProviderContainer &container)
{
    return std::make_shared<ContainerDeviceNetwork>(container);
}

} // namespace vv::ui
