/*
 * Asks Qt for the product and host names and trims both; a blank model becomes nullopt, while a
 * blank name stays an empty string.
 */
#include "net/access/local_device_info.h"

#include <QSysInfo>

namespace vv {

LocalDeviceInfo platformDeviceInfo()
{
    const QString model = QSysInfo::prettyProductName().trimmed();
    return LocalDeviceInfo{
        .deviceModel = model.isEmpty() ? std::nullopt : std::optional<QString>(model),
        .computerName = QSysInfo::machineHostName().trimmed(),
    };
}

} // namespace vv
