#include "app/app.h"

#include "app/desktop_app.h"
#include "core/coro.h"
#include "core/log.h"
#include "ui/shell/scene_graph.h"

#include <QCoreApplication>

namespace vv {

int runApp(const QStringList &arguments, const HostServices &host)
{
    loggers::init().info(QStringLiteral("Velvane %1 starting").arg(QStringLiteral(VELVANE_VERSION)));
    ui::chooseSceneGraph();
    auto desktop = std::make_unique<DesktopShell>();
    DesktopShell &d = *desktop;
    buildDesktopShell(d, &host);
    StartupSteps steps = desktopStartupSteps(d);
    const bool onDesktop = steps.desktop;

    // Start-up runs inside the event loop, so a termination request during it ends the loop too.
    startDetached(startDesktop(&d, arguments, std::move(steps), &host, onDesktop), loggers::init(),
                  QStringLiteral("Start-up failed"));
    const int code = QCoreApplication::exec();
    stopDesktop(d);
    return code;
}

} // namespace vv
