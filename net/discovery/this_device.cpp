/*
 * Builds the Device record that describes this machine and publishes it as notifier state. build()
 * pulls the network, server and fingerprint through the functions in Inputs each time, while the
 * device model is a fixed copy. A change signal from a source runs recompute(), which publishes
 * only a record that differs from the current one. The fingerprint has no source of its own in
 * makeThisDevice(), so a new value shows up at the next network or server change.
 */
#include "net/discovery/this_device.h"

#include "core/startup/platform.h"
#include "net/access/tls_identity_source.h"
#include "net/discovery/network_state.h"
#include "net/server/server_notifier.h"

namespace vv {

Device buildThisDevice(const NetworkState &network, const ServerState *server, const QString &fingerprint,
                       const QString &deviceModel)
{
    return Device{
        .ip = network.localIps.isEmpty() ? QStringLiteral("-") : network.localIps.first(),
        .port = server ? server->port : -1,
        .fingerprint = fingerprint,
        .alias = server ? server->alias : QStringLiteral("-"),
        .deviceModel = deviceModel,
        .deviceType = DeviceType::mac,
    };
}

ThisDeviceNotifier::ThisDeviceNotifier(Inputs inputs, const QList<Notifier *> &sources, QObject *parent)
    : StateNotifier(Device{}, parent), inputs_(std::move(inputs))
{
    // Built before the sources are connected, so the state already describes the machine when the
    // constructor returns.
    setState(build());
    for (Notifier *source : sources)
        connect(source, &Notifier::changed, this, &ThisDeviceNotifier::recompute);
}

void ThisDeviceNotifier::recompute()
{
    Device next = build();
    if (next != state())
        setState(std::move(next));
}

Device ThisDeviceNotifier::build() const
{
    return buildThisDevice(inputs_.network ? inputs_.network() : NetworkState{},
                           inputs_.server ? inputs_.server() : nullptr,
                           inputs_.fingerprint ? inputs_.fingerprint() : QString(), inputs_.deviceModel);
}

std::shared_ptr<ThisDeviceNotifier> makeThisDevice(ProviderContainer &c)
{
    NetworkStateNotifier &network = c.read(networkStateProvider);
    ServerNotifier &server = c.read(serverProvider);
    // The functions hold references to the container and both notifiers, which must therefore
    // outlive the result. The server pointer points into the server's current state and is null
    // when none is running; build() uses it at once and does not store it.
    ThisDeviceNotifier::Inputs inputs{
        .network = [&network] { return network.state(); },
        .server = [&server]() -> const ServerState * { return server.state() ? &*server.state() : nullptr; },
        .fingerprint = [&c] { return c.read(tlsIdentitySourceProvider).securityContext().certificateHash; },
        .deviceModel = c.read(deviceInfoProvider).deviceModel,
    };
    return std::make_shared<ThisDeviceNotifier>(std::move(inputs), QList<Notifier *>{&network, &server});
}

} // namespace vv
