#include "app/app.h"

#include "core/log.h"

#include <QCoreApplication>

namespace vv {

int runApp(const QStringList &arguments, const HostServices &host)
{
    Q_UNUSED(host);
    log::setRootLevel(log::levelForArguments(arguments));
    loggers::init().info(QStringLiteral("Velvane %1 starting").arg(QStringLiteral(VELVANE_VERSION)));
    return QCoreApplication::exec();
}

} // namespace vv
