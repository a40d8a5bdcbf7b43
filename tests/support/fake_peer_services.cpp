/*
 * Builds a test instance by overriding the providers of its own container with fakes. The instance
 * keeps shared pointers to most of these fakes, so a test can steer and inspect the same objects
 * the container was given. The overrides come first and the server notifier last, because the
 * notifier is constructed with that container.
 */
#include "support/fake_peer_services.h"

#include "support/free_port.h"
#include "support/tls_peers.h"

namespace vv::test {

SettingsState testSettings(const QString &deviceName, qint64 port)
{
    SettingsState s;
    s.deviceName = deviceName;
    s.port = port;
    s.allowWakeOnLan = true;
    return s;
}

// The number picks the stored identity and also ends the MAC address: 1 gives aa:bb:cc:dd:ee:01.
// The fingerprint is the certificate hash of the same identity that the container gets below.
TestInstance::TestInstance(int which, const QString &bindAddress, SettingsState state)
    : settings(std::make_shared<FixedServerSettings>(std::move(state))),
      macs(std::make_shared<FixedMacAddresses>(QStringList{QStringLiteral("aa:bb:cc:dd:ee:0%1").arg(which)})),
      fingerprint(storedIdentity(which).certificateHash), host(bindAddress)
{
    container.override(networkLogProvider, networkLog);
    // This cache gets systemClock(), so moving the instance's fake clock does not reach it. It
    // shares the instance's log.
    container.override(peerFingerprintCacheProvider,
                       std::make_shared<PeerFingerprintCache>(systemClock(), networkLog.get()));
    container.override(tlsIdentitySourceProvider,
                       std::shared_ptr<TlsIdentitySource>(std::make_shared<FixedTlsIdentity>(storedIdentity(which))));
    container.override(serverSettingsProvider, std::shared_ptr<ServerSettings>(settings));
    container.override(favoritesAccessProvider, std::shared_ptr<FavoritesAccess>(favorites));
    container.override(nearbyDeviceRegistryProvider, std::shared_ptr<NearbyDeviceRegistry>(nearby));
    container.override(macAddressLookupProvider, std::shared_ptr<MacAddressLookup>(macs));
    container.override(windowShellProvider, std::shared_ptr<WindowShellAccess>(window));
    container.override(mdnsControllerProvider, std::shared_ptr<MdnsControl>(mdns));
    container.override(powerHistorySinkProvider, std::shared_ptr<PowerHistorySink>(history));
    container.override(localDeviceInfoProvider, std::make_shared<LocalDeviceInfo>(LocalDeviceInfo{
                                                    QStringLiteral("Test Model"), QStringLiteral("test-host")}));
    rebuildServer({});
}

void TestInstance::rebuildServer(ServerOptions options)
{
    // Overwrites a bind address given in the options, which keeps the server on the address that
    // freePort() probes.
    options.bindAddress = QHostAddress(host);
    server = std::make_shared<ServerNotifier>(container, clock, qtTimers(), options);
    // Overridden again on each rebuild, so the container and the server member name the same
    // notifier. Pointers taken earlier still refer to the old one.
    container.override(serverProvider, server);
}

QStringList TestInstance::logLines() const
{
    QStringList out;
    for (const auto &e : networkLog->state())
        out << e.log;
    return out;
}

quint16 TestInstance::freePort() const { return freePortOn(host); }

} // namespace vv::test
