#include "net/http/direct_connections.h"

#include <QCoreApplication>
#include <QNetworkProxyFactory>

namespace vv {

void keepConnectionsDirect()
{
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
}

// Every process of the program and of its tests, as soon as its application object exists.
Q_COREAPP_STARTUP_FUNCTION(keepConnectionsDirect)

} // namespace vv
