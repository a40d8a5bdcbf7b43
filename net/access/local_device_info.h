#pragma once
// This machine's model and name as the platform reports them.
#include "core/providers.h"

#include <QString>
#include <optional>

namespace vv {

struct LocalDeviceInfo {
    std::optional<QString> deviceModel;
    QString computerName; // empty when the platform reports none
};

LocalDeviceInfo platformDeviceInfo();

inline const Provider<LocalDeviceInfo> localDeviceInfoProvider{
    QStringLiteral("localDeviceInfoProvider"),
    [](ProviderContainer &) { return std::make_shared<LocalDeviceInfo>(platformDeviceInfo()); }};

} // namespace vv
