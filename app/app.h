#pragma once
// Entry of the application library, called by the host program.
#include "core/native/host_services.h"

#include <QStringList>

namespace vv {
// Runs the application on the host's event loop; returns the process exit code. The host's
// channel and sleep/wake/terminate source outlive the call.
int runApp(const QStringList &arguments, const HostServices &host);
} // namespace vv
