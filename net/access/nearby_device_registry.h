#pragma once
// The nearby-device list as the routes and clients touch it; nearbyDeviceRegistryProvider
// (net/discovery/nearby_devices.h) hands it out.
#include "core/models/device.h"

#include <QCoroTask>
#include <QString>
#include <optional>

namespace vv {

class NearbyDeviceRegistry {
public:
    virtual ~NearbyDeviceRegistry() = default;
    virtual bool discoverable() const = 0;
    virtual void upsertDevice(const Device &device) = 0;
    // A peer contacted us from ip, telling its server port: it is looked up in return unless
    // already known there with that port and fingerprint.
    virtual QCoro::Task<void> handleIncomingContact(QString ip, qint64 port, std::optional<QString> fingerprint) = 0;
};

} // namespace vv
