#include "app/app.h"

#include "core/log.h"
#include "ui/root_view.h"

#include <QCoreApplication>

namespace vv {

int runApp(const QStringList &arguments, const HostServices &host)
{
    Q_UNUSED(host);
    log::setRootLevel(log::levelForArguments(arguments));
    loggers::init().info(QStringLiteral("Velvane %1 starting").arg(QStringLiteral(VELVANE_VERSION)));
    const auto rootView = ui::startRootView();
    if (!rootView)
        return 1;
    return QCoreApplication::exec();
}

} // namespace vv
