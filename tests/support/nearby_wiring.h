/*
 * Each adapter holds only a reference to the object it wraps and forwards to it, so that object
 * must outlive the adapter and each call sees its current state. Calls that return a task hand on
 * the wrapped object's own task without awaiting it, so results and exceptions reach the caller
 * unchanged. The function at the end does the same for the list's environment, with lambdas in
 * place of a class.
 */
#pragma once
// The nearby-device list joined to the services around it, for tests that run whole instances:
// the list as DNS-SD and the server routes see it, DNS-SD as the server drives it, the peer info
// client as the list's requests, and the list's environment read from a provider container.
#include "core/providers.h"
#include "net/api/peer_info_client.h"
#include "net/api/peer_services.h"
#include "net/discovery/nearby_devices.h"
#include "net/mdns/mdns_service.h"
#include "net/server/server_notifier.h"

namespace vv::test {

// Lets DNS-SD look devices up and report what it saw or lost without depending on the list's own
// class.
class NearbyAsMdnsList final : public MdnsNearbyList {
public:
    explicit NearbyAsMdnsList(NearbyDevicesNotifier &list) : list_(list) {}
    std::optional<Device> deviceByFingerprint(const std::optional<QString> &fingerprint) const override
    {
        return list_.deviceByFingerprint(fingerprint);
    }
    // Builds a separate list of the devices, so the caller can keep it while the state changes.
    QList<Device> listedDevices() const override { return list_.state().devices.values(); }
    QCoro::Task<std::optional<Device>> probeEndpoint(QString ip, qint64 port, std::optional<QString> fingerprint) override
    {
        return list_.probeEndpoint(std::move(ip), port, std::move(fingerprint));
    }
    void markSeenByMdns(const QString &fingerprint) override { list_.markSeenByMdns(fingerprint); }
    void markEndpointLost(const QString &fingerprint, const QString &ip, qint64 port) override
    {
        list_.markEndpointLost(fingerprint, ip, port);
    }

private:
    NearbyDevicesNotifier &list_;
};

class NearbyAsRegistry final : public NearbyDeviceRegistry {
public:
    explicit NearbyAsRegistry(NearbyDevicesNotifier &list) : list_(list) {}
    bool discoverable() const override { return list_.discoverable(); }
    void upsertDevice(const Device &device) override { list_.upsertDevice(device); }
    QCoro::Task<void> handleIncomingContact(QString ip, qint64 port, std::optional<QString> fingerprint) override
    {
        return list_.onIncomingContact(std::move(ip), port, std::move(fingerprint));
    }

private:
    NearbyDevicesNotifier &list_;
};

class MdnsAsController final : public MdnsController {
public:
    explicit MdnsAsController(MdnsControl &mdns) : mdns_(mdns) {}
    // The interface carries a 64-bit port while MdnsControl is given an int; a port number, at
    // most 65535, fits.
    QCoro::Task<void> startAdvertising(qint64 port) override { return mdns_.startAdvertising(int(port)); }
    QCoro::Task<void> startBrowsing() override { return mdns_.startBrowsing(); }
    QCoro::Task<void> stopAdvertising() override { return mdns_.stopAdvertising(); }
    QCoro::Task<void> stopBrowsing() override { return mdns_.stopBrowsing(); }

private:
    MdnsControl &mdns_;
};

// Reads the client from the container at each call, as the client is rebuilt on identity changes.
class PeerInfoClientRequests final : public PeerInfoRequests {
public:
    explicit PeerInfoClientRequests(ProviderContainer &container) : container_(container) {}
    QCoro::Task<std::optional<Device>> fetchInfo(bool announce, QString ip, qint64 port,
                                                 std::optional<QString> fingerprint) override
    {
        return container_.read(peerInfoClientProvider).fetchInfo(announce, std::move(ip), port, std::move(fingerprint));
    }
    // Here the fingerprint comes first, unlike in fetchInfo(), where it comes last.
    QCoro::Task<std::optional<Device>> sendHello(std::optional<QString> fingerprint, QString ip, qint64 port) override
    {
        return container_.read(peerInfoClientProvider).sendHello(std::move(fingerprint), std::move(ip), port);
    }

private:
    ProviderContainer &container_;
};

// The lambdas that read the container hold it by reference, so it must outlive the result. Nothing
// is read until a lambda runs, so settings, server state and identity changed later are picked up.
inline NearbyEnvironment nearbyEnvironmentOf(ProviderContainer &c)
{
    return NearbyEnvironment{
        .multicastSettings =
            [&c] {
                // One copy serves all the fields below, so they belong to the same settings.
                const SettingsState s = c.read(serverSettingsProvider).settings();
                MulticastSettings m;
                // An empty group or an unset multicast port leaves the MulticastSettings default
                // in place; the server's own port is copied regardless.
                if (!s.multicastGroup.isEmpty())
                    m.multicastGroup = s.multicastGroup;
                if (s.multicastPort)
                    m.multicastPort = int(*s.multicastPort);
                m.port = int(s.port);
                return m;
            },
        .server = [&c]() -> const ServerState * {
            // Bound by reference because the returned pointer leads into this state; a local copy
            // would be gone once the lambda returns. Null means no server is running. Callers
            // should use the pointer at once, since a state change can invalidate it.
            const auto &running = c.read(serverProvider).state();
            return running ? &*running : nullptr;
        },
        .ownFingerprint = [&c] { return c.read(tlsIdentitySourceProvider).securityContext().certificateHash; },
        // Not a coroutine itself: the favourite store's task carries the update.
        .updateFavorite =
            [&c](Device d) {
                // Only the fields named here are taken from the seen device; anything else it
                // carries is not passed on.
                return c.read(favoritesAccessProvider)
                    .updateFromSeenDevice(SeenDeviceUpdate{.fingerprint = d.fingerprint,
                                                           .alias = d.alias,
                                                           .ip = d.ip,
                                                           .port = d.port,
                                                           .macAddresses = d.macAddresses,
                                                           .allowWakeOnLan = d.allowWakeOnLan,
                                                           .allowedPowerActions = d.allowedPowerActions});
            },
        .isDesktop = true,
    };
}

} // namespace vv::test
