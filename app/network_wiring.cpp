/*
 * Feeds the host's objects and options into the container as overrides, then reads the power
 * controller and the pairing route back out and installs them as the server's route handlers.
 * startDesktop wires after initDesktop has filled the container and then sets `wired`, without
 * which stopDesktop skips the matching stop.
 */
#include "app/network_wiring.h"

#include "core/startup/platform.h"
#include "core/tls/security_context_notifier.h"
#include "net/discovery/nearby_devices.h"
#include "net/access/mac_address_lookup.h"
#include "net/wol/wake_sender.h"
#include "net/access/window_shell_access.h"
#include "net/mdns/dnssd.h"
#include "net/mdns/system_dnssd.h"
#include "net/pairing/pairing_route.h"
#include "net/power/power_channel.h"
#include "net/power/power_controller.h"
#include "net/server/route_handlers.h"

#include <stdexcept>

namespace vv {

namespace {

// The aliasing constructor with an empty owner gives a pointer that counts no references and
// deletes nothing, so `value` must outlive every copy.
template <typename T> std::shared_ptr<T> unowned(T &value)
{
    return std::shared_ptr<T>(std::shared_ptr<void>(), &value);
}

} // namespace

void wireNetworkServices(ProviderContainer &c, NetworkWiring wiring)
{
    // Checked before the first override, so a throw leaves the container unchanged.
    if (!wiring.channel)
        throw std::invalid_argument("the network services need the host's native channel");
    c.override(nativeChannelProvider, unowned(*wiring.channel));
    c.override(desktopRoleProvider, std::make_shared<bool>(wiring.desktop));
    c.override(serverProvider, std::make_shared<ServerNotifier>(c, systemClock(), qtTimers(), wiring.server));
    // Read now, while the store holds the identity this start made sure of.
    c.read(securityContextProvider);
    c.override(macAddressLookupProvider, makePlatformMacAddressLookup());
    c.override(windowShellProvider,
               std::shared_ptr<WindowShellAccess>(std::make_shared<ShowWindowFunction>(std::move(wiring.showWindow))));
    // Without the daemon the DNS-SD control is the one that drives nothing.
    if (wiring.useSystemDnssd)
        c.override(dnssdBackendProvider, std::shared_ptr<DnssdBackend>(std::make_shared<SystemDnssdBackend>()));
    // A null prompt leaves the provider as it was instead of overriding it with null; the timers
    // and the pairing views below follow the same rule.
    if (wiring.pairingPrompt)
        c.override(pairingPromptProvider, std::move(wiring.pairingPrompt));
    if (wiring.pairingTimers)
        c.override(pairingTimersProvider, unowned(*wiring.pairingTimers));
    if (wiring.pairingUi)
        c.override(pairingUiProvider, std::move(wiring.pairingUi));

    // The server answers its power and pairing routes with the real handlers from now on.
    c.override(powerRouteHandlerProvider, std::shared_ptr<PowerRouteHandler>(unowned(c.read(powerControllerProvider))));
    // Read after the pairing overrides, so a route built by this read finds the supplied prompt,
    // timers and views.
    c.override(pairRouteHandlerProvider, std::shared_ptr<PairRouteHandler>(unowned(c.read(pairingRouteProvider))));
}

QCoro::Task<void> stopNetworkServices(ProviderContainer &c)
{
    // The listener stops only after the server has; an exception here skips it and reaches the
    // caller, where stopDesktop logs it.
    co_await c.read(serverProvider).stopServer();
    co_await c.read(nearbyDevicesProvider).multicast().stopListener();
}

} // namespace vv
