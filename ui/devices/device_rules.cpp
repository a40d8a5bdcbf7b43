/*
 * Holds the devices pages' rules as functions without side effects: how permission rows map to
 * bits of a mask, how panel edits merge into a favourite, and how names, list positions and
 * fingerprints are treated.
 */
#include "ui/devices/device_rules.h"

namespace vv::ui {

FavoriteDevice applyFavoriteEdits(const FavoriteDevice &target, const FavoriteEdits &edits)
{
    // Bits the panel cannot edit come from the target, the others from the edits. With target
    // 1100, editable bits 0110 and edits 0010, the result is 1000 | 0010 = 1010.
    const qint64 mask =
        (target.allowedPowerActions & ~editablePowerActionBits) | (edits.allowedPowerActions & editablePowerActionBits);
    return target.copyWith({.allowedPowerActions = mask,
                            .hideDevice = edits.hideDevice,
                            .editedAlias = Nullable<QString>(edits.editedAlias)});
}

const QList<PowerAction> &permissionRows()
{
    static const QList<PowerAction> rows{PowerAction::sleep,    PowerAction::lock,     PowerAction::displayOff,
                                         PowerAction::restart,  PowerAction::shutdown, PowerAction::logout,
                                         PowerAction::keepAwake};
    return rows;
}

qint64 permissionRowBits(PowerAction row)
{
    switch (row) {
    case PowerAction::displayOn:
    case PowerAction::displayOff:
        return actionBit(PowerAction::displayOn) | actionBit(PowerAction::displayOff);
    case PowerAction::keepAwake:
    case PowerAction::keepAwakeStop:
        return actionBit(PowerAction::keepAwake) | actionBit(PowerAction::keepAwakeStop);
    case PowerAction::wake:
        return 0; // never shown, never changed
    default:
        return actionBit(row);
    }
}

bool isPermissionRowChecked(qint64 mask, PowerAction row)
{
    const qint64 bits = permissionRowBits(row);
    // Without the zero test a row with no bits would count as checked, as 0 == 0. A paired row
    // needs both its bits; one alone reads as unchecked.
    return bits != 0 && (mask & bits) == bits;
}

qint64 withPermissionRow(qint64 mask, PowerAction row, bool checked)
{
    const qint64 bits = permissionRowBits(row);
    return checked ? (mask | bits) : (mask & ~bits);
}

NameEdit finishNameEdit(const QString &typed, const QString &alias)
{
    // Trimming only serves the test: other text is kept with its spaces, and counts as edited even
    // if it equals the alias.
    if (typed.trimmed().isEmpty())
        return {alias, false};
    return {typed, true};
}

int reorderedIndex(int oldIndex, int insertionIndex)
{
    // The insertion index counts the list with the item still in it. Moving 1 to gap 3 gives 2,
    // since taking the item out shifts the gap down; moving 3 to gap 1 stays 1.
    return oldIndex < insertionIndex ? insertionIndex - 1 : insertionIndex;
}

bool sameFingerprint(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

std::optional<FavoriteDevice> favoriteByFingerprint(const QList<FavoriteDevice> &favorites, const QString &fingerprint)
{
    for (const FavoriteDevice &f : favorites)
        if (sameFingerprint(f.fingerprint, fingerprint))
            return f;
    return std::nullopt;
}

QList<Device> unpairedNearbyDevices(const QList<Device> &nearby, const QList<FavoriteDevice> &favorites)
{
    QList<Device> out;
    // Keeps the nearby order; a favourite matches even when its fingerprint differs in case.
    for (const Device &d : nearby)
        if (!favoriteByFingerprint(favorites, d.fingerprint))
            out.append(d);
    return out;
}

} // namespace vv::ui
