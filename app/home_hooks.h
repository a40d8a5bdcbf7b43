#pragma once
// The network services' part of the home services: their start, the system events and the exit.
#include "core/providers.h"
#include "core/startup/home_services.h"

#include <QCoroTask>

namespace vv {

// The hooks of the service start and the system events that belong to the network services:
// server start, scans, discovery restart, exit announcement, keep-awake stop at exit and the
// autostart sync over the channel. The caller adds the user-interface hooks.
HomeServiceHooks networkHomeServiceHooks(ProviderContainer &container, bool desktop);

} // namespace vv
