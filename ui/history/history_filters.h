#pragma once
// The device chips of the history page and which entries each one shows. A chip stands for one
// fingerprint; for a sender that was refused before it was identified, by its address; or for
// this computer's own entries. An incoming entry without a fingerprint is never this computer's.
#include "core/l10n/translations.h"
#include "core/models/favorite_device.h"
#include "core/models/power_history_entry.h"
#include "ui/history/history_actions.h"

#include <QList>
#include <QString>
#include <optional>

namespace vv::ui {

struct HistoryDeviceKey {
    std::optional<QString> fingerprint;
    std::optional<QString> address; // only without a fingerprint: an unidentified sender
    bool isThisDevice() const { return !fingerprint && !address; }
    bool operator==(const HistoryDeviceKey &) const = default;
};

HistoryDeviceKey historyDeviceKey(const PowerHistoryEntry &entry);
bool belongsTo(const PowerHistoryEntry &entry, const HistoryDeviceKey &key);

struct HistoryDeviceFilter {
    HistoryDeviceKey key;
    QString name;
    std::optional<DeviceType> deviceType;
    bool operator==(const HistoryDeviceFilter &) const = default;
};

// The name a row shows for its device: "This Device"; a favourite's (edited) name; the name the
// entry recorded; an unidentified sender's address; else "Unknown".
QString historyDeviceName(const Translations &t, const PowerHistoryEntry &entry,
                          const QList<FavoriteDevice> &favorites);

// The chips of a history: favourites first in their order, then the other devices by their
// newest entry, then this computer when it has entries.
QList<HistoryDeviceFilter> buildHistoryFilters(const Translations &t, const QList<PowerHistoryEntry> &history,
                                               const QList<FavoriteDevice> &favorites);

// What the page shows of the remembered choice with these chips, and what it then remembers. A
// chip that was chosen only because it was the only one gives way to all entries once there are more.
struct HistoryFilterChoice {
    int index = -1;
    SelectedHistoryFilter remembered;
};
HistoryFilterChoice restoreHistoryFilter(const SelectedHistoryFilter &remembered,
                                         const QList<HistoryDeviceFilter> &filters);
// What a tap on chip `index` (-1: all) remembers.
SelectedHistoryFilter chosenHistoryFilter(int index, const QList<HistoryDeviceFilter> &filters);

} // namespace vv::ui
