#pragma once
// What the network services take from outside: the host's channel, the platform (DNS-SD daemon,
// MAC lookup, desktop or headless), the server's bind options, the window and the pairing views.
// Every service builds itself from the container; this supplies only those inputs. The desktop
// program and headless programs (tests that run a whole instance) wire the same way.
#include "core/native/native_channel.h"
#include "core/providers.h"
#include "net/pairing/pairing_services.h"
#include "net/scan/scan_service.h"
#include "net/server/server_notifier.h"
#include "app/home_hooks.h"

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

// Needs persistenceProvider; supplies the outside inputs. Call once, before any network service is read.
void wireNetworkServices(ProviderContainer &container, NetworkWiring wiring);

// Stops what the network services run (server, DNS-SD, multicast listener) before the container
// goes away.
QCoro::Task<void> stopNetworkServices(ProviderContainer &container);

} // namespace vv
