#pragma once
// The power page's list as a pure function of the favourites, the nearby devices, this computer and
// the settings: which computers are listed, in which order, and which of them sit in the hidden
// section. The page controller only turns the result into rows.
#include "core/models/device.h"
#include "core/models/enums.h"
#include "core/models/favorite_device.h"
#include "core/models/states.h"

#include <QList>
#include <optional>

namespace vv::ui {

// One row: a favourite (or the stand-in of an unpaired device) and the nearby device with its
// fingerprint, none while it was not seen.
struct PowerListEntry {
    FavoriteDevice favorite;
    std::optional<Device> device;
    bool operator==(const PowerListEntry &) const = default;
};

struct PowerList {
    QList<PowerListEntry> visible; // favourites first, then unpaired devices
    QList<PowerListEntry> hidden;
    bool localDesktop = false; // this computer is a Mac or Windows machine
    bool showThisDevice = false;
    bool thisDeviceInHiddenSection = false;
    int visibleCount = 0; // the visible entries and the this-device tile
    bool operator==(const PowerList &) const = default;
};

// The types whose bit is set in the mask, in enum order.
QList<DeviceType> hiddenDeviceTypes(qint64 mask);
// Only these computers take power commands.
bool isDesktopType(DeviceType type);
// The never-stored favourite that stands for a nearby device without one.
FavoriteDevice unpairedFavoriteFor(const Device &device);

// Favourites match nearby devices by fingerprint without regard to case.
PowerList buildPowerList(const QList<FavoriteDevice> &favorites, const QList<Device> &nearby, const Device &thisDevice,
                         const SettingsState &settings);

// The placeholder card stands above the list while nothing is listed or a scan runs; the change
// is animated only when the previous build listed something too.
inline bool showPowerPlaceholder(int visibleCount, bool scanning) { return visibleCount == 0 || scanning; }
inline bool animatePowerPlaceholder(int visibleCount, int lastVisibleCount)
{
    return visibleCount > 0 && lastVisibleCount > 0;
}

// The filter menu's list after a tap on `type`: removed when it was hidden, else appended.
QList<DeviceType> toggledHiddenType(QList<DeviceType> hidden, DeviceType type);

} // namespace vv::ui
