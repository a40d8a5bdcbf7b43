#pragma once
// Entry of the application library, called by the host program.
#include <QStringList>

namespace vv {
// Runs the application on the host's event loop; returns the process exit code.
int runApp(const QStringList &arguments);
} // namespace vv
