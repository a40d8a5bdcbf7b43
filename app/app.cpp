#include "app/app.h"

#include "app/desktop_app.h"

namespace vv {

int runApp(const QStringList &arguments, const HostServices &host) { return ui::runDesktopApp(arguments, host); }

} // namespace vv
