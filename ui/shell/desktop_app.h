#pragma once
// The application's start on this desktop: start-up sequence, window shell, tray and the
// system's sleep/wake/terminate events, on the host's event loop.
#include "core/native/host_services.h"

#include <QStringList>

namespace vv::ui {

// The process exit code; 0 at once when another instance was asked to show itself.
int runDesktopApp(const QStringList &arguments, const HostServices &host);

} // namespace vv::ui
