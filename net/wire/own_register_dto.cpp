/*
 * Assembles the register message from the caller's start values, the settings and the device info,
 * looking up MAC addresses only when waking is allowed.
 */
#include "net/wire/own_register_dto.h"

#include "net/access/local_device_info.h"
#include "net/access/mac_address_lookup.h"
#include "net/access/server_settings.h"
#include "net/wire/rest_common.h"

namespace vv {

QCoro::Task<RegisterDto> buildOwnRegisterDto(ProviderContainer &container, ServerStartInfo who,
                                             qint64 allowedPowerActions, QString peerIp)
{
    // Read once before the wait, so macAddresses and allowWakeOnLan in the result rest on the same
    // answer even if the setting changes during the lookup.
    const bool allowWake = container.read(serverSettingsProvider).settings().allowWakeOnLan;
    std::optional<QStringList> macs;
    if (allowWake) {
        QStringList found = co_await container.read(macAddressLookupProvider).localMacAddressesFor(peerIp);
        if (!found.isEmpty())
            macs = std::move(found);
    }
    co_return RegisterDto{
        .alias = who.alias,
        .deviceModel = container.read(localDeviceInfoProvider).deviceModel,
        .deviceType = DeviceType::mac,
        .fingerprint = who.fingerprint,
        .port = who.port,
        .version = protocolVersion,
        .macAddresses = macs,
        .allowedPowerActions = allowedPowerActions,
        .allowWakeOnLan = allowWake,
    };
}

} // namespace vv
