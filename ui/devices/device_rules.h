#pragma once
// The pure rules behind the devices page, the device edit panel and the add-device dialog: what a
// save writes into a favourite, the permission rows, finishing a name edit, the reorder arithmetic
// and which nearby devices can still be added.
#include "core/models/device.h"
#include "core/models/enums.h"
#include "core/models/favorite_device.h"

#include <QList>
#include <QString>
#include <optional>

namespace vv::ui {

// What the device edit panel edits of a favourite; it never writes anything else.
struct FavoriteEdits {
    std::optional<QString> editedAlias;
    qint64 allowedPowerActions = defaultAllowedPowerActions;
    bool hideDevice = false;
    bool operator==(const FavoriteEdits &) const = default;
};

// The bits of the allowed-action mask the panel shows: every action but wake.
inline constexpr qint64 editablePowerActionBits = defaultAllowedPowerActions;

// `target` (the favourite as stored at the moment of saving, or a pairing candidate) with the
// panel's edits: the name, the shown bits of the mask and the hide flag. The wake bit, bits the
// panel does not know and every other field (address, port, keys, fingerprint, MACs) stay.
FavoriteDevice applyFavoriteEdits(const FavoriteDevice &target, const FavoriteEdits &edits);

// The panel's rows, in order: sleep, lock, displayOff (the display pair), restart, shutdown,
// logout, keepAwake (with keepAwakeStop).
const QList<PowerAction> &permissionRows();
// The bits one row stands for.
qint64 permissionRowBits(PowerAction row);
// Checked when all of its bits are set.
bool isPermissionRowChecked(qint64 mask, PowerAction row);
// Sets or clears all of the row's bits together.
qint64 withPermissionRow(qint64 mask, PowerAction row, bool checked);

// Finishing the name edit: a text that is blank after trimming gives the peer's own alias back
// and no edited name; any other text is kept exactly as typed.
struct NameEdit {
    QString name;
    bool hasEditedAlias = false;
    bool operator==(const NameEdit &) const = default;
};
NameEdit finishNameEdit(const QString &typed, const QString &alias);

// A drop reported by the list as the insertion index counted before the moved row was taken out:
// the index at which the row stands afterwards (one less when it moved down, exactly once).
int reorderedIndex(int oldIndex, int insertionIndex);

bool sameFingerprint(const QString &a, const QString &b);
std::optional<FavoriteDevice> favoriteByFingerprint(const QList<FavoriteDevice> &favorites, const QString &fingerprint);
// The nearby devices, in their order, that are no favourite yet (of any device type).
QList<Device> unpairedNearbyDevices(const QList<Device> &nearby, const QList<FavoriteDevice> &favorites);

} // namespace vv::ui
