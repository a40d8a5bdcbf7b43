/*
 * Sorts computers into the visible and the hidden part of the power page. buildPowerList goes
 * through the favourites first, joining each desktop one to its nearby device, then adds the
 * nearby desktops that no favourite covers, through unpairedFavoriteFor. It works from its
 * arguments alone and keeps no state between builds.
 */
#include "ui/power/power_list.h"

#include "ui/devices/device_rules.h"

namespace vv::ui {

QList<DeviceType> hiddenDeviceTypes(qint64 mask)
{
    QList<DeviceType> types;
    // Bit n stands for the type with enum value n: a mask of 5 has bits 0 and 2 set and picks the
    // types with values 0 and 2. Renumbering the enum would change what an existing mask hides.
    for (DeviceType t : allDeviceTypes)
        if (mask & (qint64(1) << int(t)))
            types.append(t);
    return types;
}

bool isDesktopType(DeviceType type) { return type == DeviceType::mac || type == DeviceType::windows; }

FavoriteDevice unpairedFavoriteFor(const Device &device)
{
    // Built from the fingerprint, so the same device gets the same id on each build.
    return FavoriteDevice{.id = QStringLiteral("unpaired_") + device.fingerprint,
                          .fingerprint = device.fingerprint,
                          .ip = device.ip,
                          .port = device.port,
                          .alias = device.alias,
                          .deviceType = device.deviceType,
                          .deviceModel = device.deviceModel,
                          // A device that shares no MAC addresses cannot be woken by us.
                          .macAddresses = device.allowWakeOnLan ? device.macAddresses : std::nullopt,
                          .pairId = std::nullopt,
                          .allowedPowerActions = defaultAllowedPowerActions,
                          .remoteAllowedPowerActions = device.allowedPowerActions,
                          .hideDevice = false,
                          .editedAlias = std::nullopt};
}

PowerList buildPowerList(const QList<FavoriteDevice> &favorites, const QList<Device> &nearby, const Device &thisDevice,
                         const SettingsState &settings)
{
    const QList<DeviceType> hidden = hiddenDeviceTypes(settings.hideDeviceTypes);
    PowerList list;
    list.localDesktop = isDesktopType(thisDevice.deviceType);
    const bool thisDeviceHidden = hidden.contains(DeviceType::thisDevice);
    // On a desktop exactly one of these two flags is true; on another device both stay false.
    list.showThisDevice = list.localDesktop && !thisDeviceHidden;
    list.thisDeviceInHiddenSection = list.localDesktop && thisDeviceHidden;

    for (const FavoriteDevice &favorite : favorites) {
        if (!isDesktopType(favorite.deviceType))
            continue;
        PowerListEntry entry{favorite, std::nullopt};
        for (const Device &device : nearby)
            if (sameFingerprint(device.fingerprint, favorite.fingerprint)) {
                entry.device = device;
                // The first match wins, so a device seen twice still gives its favourite one row.
                break;
            }
        const bool visible = !favorite.hideDevice && !hidden.contains(favorite.deviceType);
        (visible ? list.visible : list.hidden).append(std::move(entry));
    }
    for (const Device &device : nearby) {
        // Looks through hidden favourites too, so a hidden one does not come back as an unpaired
        // device.
        if (favoriteByFingerprint(favorites, device.fingerprint) || !isDesktopType(device.deviceType))
            continue;
        PowerListEntry entry{unpairedFavoriteFor(device), device};
        const bool visible = !settings.hideUnpaired && !hidden.contains(device.deviceType);
        (visible ? list.visible : list.hidden).append(std::move(entry));
    }
    // Hidden rows do not count: three visible entries and the tile give 4, while hidden rows alone
    // give 0.
    list.visibleCount = int(list.visible.size()) + (list.showThisDevice ? 1 : 0);
    return list;
}

QList<DeviceType> toggledHiddenType(QList<DeviceType> hidden, DeviceType type)
{
    if (hidden.contains(type))
        hidden.removeAll(type);
    else
        hidden.append(type);
    return hidden;
}

} // namespace vv::ui
