#pragma once
// Joins the network services to the stores, the settings and the host: every provider that the
// server routes, discovery, scans and power control read but do not create is supplied here from
// the real services. The desktop program and headless programs (tests that run a whole instance)
// wire the same way.
#include "core/native/native_channel.h"
#include "core/providers.h"
#include "core/startup/home_services.h"
#include "net/pairing/pairing_services.h"
#include "net/server/server_notifier.h"

#include <QCoroTask>
#include <QObject>
#include <functional>
#include <memory>

namespace vv {

struct NetworkWiring {
    // The host's native channel (sleep, lock, display, keep-awake...). Required.
    NativeChannel *channel = nullptr;
    // Brings the window forward (the local show route, an incoming pairing request).
    std::function<void()> showWindow;
    // The incoming-pairing page; none: no page can be shown, and a request is declined once the
    // wait for a decision is over.
    std::shared_ptr<PairingPrompt> pairingPrompt;
    // The timers of that wait; the real ones when none.
    Timers *pairingTimers = nullptr;
    // The sending side's confirmation sheet and notices; none pairs without asking and logs.
    std::shared_ptr<PairingUi> pairingUi;
    // Whether DNS-SD runs through the system's daemon; off leaves it out entirely.
    bool useSystemDnssd = true;
    bool desktop = true;
    // Where the server binds (every IPv4 address; tests pin a loopback address).
    ServerOptions server{};
};

// Needs persistenceProvider; supplies the rest. Call once, before any network service is read.
void wireNetworkServices(ProviderContainer &container, NetworkWiring wiring);

// Our side of pairing over the stores, the nearby list and the command client (the sending side's
// PairingClient runs on it too). Supplied by wireNetworkServices.
inline const Provider<PairingServices> pairingServicesProvider{QStringLiteral("pairingServicesProvider"), nullptr};

// Every change of the network state restarts discovery (coalesced), while `context` lives.
void followNetworkChanges(ProviderContainer &container, QObject *context);

// The hooks of the service start and the system events that belong to the network services:
// server start, scans, discovery restart, exit announcement, keep-awake stop at exit and the
// autostart sync over the channel. The caller adds the user-interface hooks.
HomeServiceHooks networkHomeServiceHooks(ProviderContainer &container, bool desktop);

// Stops what the network services run (server, DNS-SD, multicast listener) before the container
// goes away.
QCoro::Task<void> stopNetworkServices(ProviderContainer &container);

} // namespace vv
