#pragma once
// What the home shell asks of the network services: whether the server runs, and the failure
// sheet's restart and scan. A test puts a fake in.
#include "core/providers.h"

#include <QCoroTask>
#include <QObject>
#include <memory>

namespace vv::ui {

class HomeNetwork : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool serverRunning() const = 0;
    // Stops the server and starts it with the stored name and port; throws when it cannot start.
    virtual QCoro::Task<void> restartFromSettings() = 0;
    virtual QCoro::Task<void> quickScan() = 0;

Q_SIGNALS:
    void serverChanged();
};

// Over the services of the container, read at each call.
std::shared_ptr<HomeNetwork> createHomeNetwork(ProviderContainer &container);

inline const Provider<HomeNetwork> homeNetworkProvider{QStringLiteral("homeNetworkProvider"), createHomeNetwork};

} // namespace vv::ui
