#pragma once
// What the devices pages ask of the network services, in one narrow view: the nearby list and the
// scans, the running server, the look-up of an address and pairing. A test puts a fake in.
#include "core/coro.h"
#include "core/models/device.h"
#include "core/models/states.h"
#include "core/providers.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <memory>
#include <optional>

namespace vv::ui {

class DeviceNetwork : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The nearby list in its order, and whether a scan runs.
    virtual QList<Device> nearbyDevices() const = 0;
    virtual bool scanning() const = 0;
    // Ignoring case.
    virtual std::optional<Device> nearbyDevice(const QString &fingerprint) const = 0;
    // Asks the device again; false (and it leaves the list) when it does not answer.
    virtual QCoro::Task<bool> recheckDevice(Device device) = 0;
    // A HELLO with our description, even if one went out in the last seconds.
    virtual QCoro::Task<void> greetAgain(QString ip, qint64 port, QString fingerprint) = 0;
    virtual void clearDevices() = 0;
    // Not awaited: the lists follow as the scan fills them.
    virtual void startSmartScan(bool initial) = 0;
    virtual void startManualScan() = 0;

    // None while stopped.
    virtual std::optional<ServerState> server() const = 0;
    // The state with the name and port really used; throws when it cannot start.
    virtual QCoro::Task<std::optional<ServerState>> restartServer(QString alias, qint64 port) = 0;

    // GET info of host:port, telling the peer about us; none on any failure.
    virtual QCoro::Task<std::optional<Device>> lookUp(QString host, qint64 port) = 0;
    // Pairing reports its own outcome; with confirm, the confirmation sheet comes first.
    virtual QCoro::Task<void> pair(Device device, bool confirm) = 0;

Q_SIGNALS:
    void nearbyChanged();
    void serverChanged();
};

// Over the services of the container, read at each call.
std::shared_ptr<DeviceNetwork> createDeviceNetwork(ProviderContainer &container);

inline const Provider<DeviceNetwork> deviceNetworkProvider{QStringLiteral("deviceNetworkProvider"),
                                                           createDeviceNetwork};

} // namespace vv::ui
