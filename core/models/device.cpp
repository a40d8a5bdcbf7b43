/*
 * Builds and transforms the value record for a network peer. A Device comes from a registration
 * message or from a saved favourite, and both paths fill all nine fields in one expression. Later
 * changes go through copyWith, which returns a changed copy and leaves the original as it was.
 * Text form, hash and copyWith list the fields by hand, while the comparison is defaulted, so a
 * new field has to be added to each list.
 */
#include "core/models/device.h"

namespace vv {

Device Device::copyWith(const Changes &c) const
{
    Device r = *this;
    record::apply(r.ip, c.ip);
    record::apply(r.port, c.port);
    record::apply(r.fingerprint, c.fingerprint);
    record::apply(r.alias, c.alias);
    record::apply(r.deviceModel, c.deviceModel);
    record::apply(r.deviceType, c.deviceType);
    record::apply(r.macAddresses, c.macAddresses);
    record::applyMask(r.allowedPowerActions, c.allowedPowerActions, defaultAllowedPowerActions);
    record::apply(r.allowWakeOnLan, c.allowWakeOnLan);
    return r;
}

QString Device::toString() const
{
    return record::TextForm("Device")
        .field("ip", ip)
        .field("port", port)
        .field("fingerprint", fingerprint)
        .field("alias", alias)
        .field("deviceModel", deviceModel)
        .field("deviceType", deviceType)
        .field("macAddresses", macAddresses)
        .field("allowedPowerActions", allowedPowerActions)
        .field("allowWakeOnLan", allowWakeOnLan)
        .done();
}

size_t qHash(const Device &d, size_t seed)
{
    return record::hashFields(seed, d.ip, d.port, d.fingerprint, d.alias, d.deviceModel, d.deviceType, d.macAddresses,
                              d.allowedPowerActions, d.allowWakeOnLan);
}

Device deviceFromRegisterDto(const RegisterDto &dto, const QString &ip, qint64 fallbackPort)
{
    // The optional is tested first because an empty one must not be dereferenced. Ports 1 and
    // 65535 pass; 0 and 70000 give the fallback.
    const bool validPort = dto.port && *dto.port >= 1 && *dto.port <= 65535;
    // Addresses are kept only if the message allows Wake-on-LAN; a missing device type becomes
    // unknown.
    return Device{
        .ip = ip,
        .port = validPort ? *dto.port : fallbackPort,
        .fingerprint = dto.fingerprint,
        .alias = dto.alias,
        .deviceModel = dto.deviceModel,
        .deviceType = dto.deviceType.value_or(DeviceType::unknown),
        .macAddresses = dto.allowWakeOnLan ? dto.macAddresses : std::nullopt,
        .allowedPowerActions = dto.allowedPowerActions,
        .allowWakeOnLan = dto.allowWakeOnLan,
    };
}

Device deviceFromFavorite(const FavoriteDevice &favorite, const QString &ip)
{
    // The mask is the remote one because a Device holds what the peer accepts from us. A list with
    // only empty addresses turns Wake-on-LAN off.
    return Device{
        .ip = ip,
        .port = favorite.port,
        .fingerprint = favorite.fingerprint,
        .alias = favorite.displayName(),
        .deviceModel = favorite.deviceModel,
        .deviceType = favorite.deviceType,
        .macAddresses = favorite.macAddresses,
        .allowedPowerActions = favorite.remoteAllowedPowerActions,
        .allowWakeOnLan = !uniqueMacAddresses(favorite).isEmpty(),
    };
}

} // namespace vv
