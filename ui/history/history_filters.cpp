/*
 * Maps history entries to device keys, and builds from those keys the names, the chips and the
 * remembered choice. The same key decides which chip an entry belongs to and whether it is shown,
 * so chips and rows cannot disagree. A choice is stored with its key as well as its index, because
 * the chips are rebuilt from the history and may change places. The functions keep no state:
 * callers pass in the history, the favourites and the remembered filter.
 */
#include "ui/history/history_filters.h"

#include "core/stores/favorite_devices.h"

namespace vv::ui {

namespace {
QString deviceTypeLabel(const Translations &t, DeviceType type) { return t.deviceTypes().value(int(type)); }

// The index must be within the list; both callers check that first. The chip's key is stored
// beside it so that restoreHistoryFilter() can find the chip at another place.
SelectedHistoryFilter remember(int index, const QList<HistoryDeviceFilter> &filters)
{
    const HistoryDeviceFilter &f = filters.at(index);
    return SelectedHistoryFilter{.index = index,
                                 .filterCount = int(filters.size()),
                                 .fingerprint = f.key.fingerprint,
                                 .address = f.key.address,
                                 .name = f.name};
}
} // namespace

HistoryDeviceKey historyDeviceKey(const PowerHistoryEntry &entry)
{
    if (entry.fingerprint)
        return {entry.fingerprint, std::nullopt};
    if (entry.direction == PowerHistoryDirection::local)
        return {};
    // A missing address becomes an empty string and not an empty optional: with both fields unset
    // the key would equal this computer's, and a stranger's entry would be listed as its own.
    return {std::nullopt, entry.ip.value_or(QString())};
}

bool belongsTo(const PowerHistoryEntry &entry, const HistoryDeviceKey &key) { return historyDeviceKey(entry) == key; }

QString historyDeviceName(const Translations &t, const PowerHistoryEntry &entry, const QList<FavoriteDevice> &favorites)
{
    const HistoryDeviceKey key = historyDeviceKey(entry);
    if (key.isThisDevice())
        return deviceTypeLabel(t, DeviceType::thisDevice);
    if (key.address)
        return key.address->isEmpty() ? deviceTypeLabel(t, DeviceType::unknown) : *key.address;
    // Both earlier returns are behind us, so the key must hold a fingerprint and can be
    // dereferenced.
    if (const auto favorite = favoriteWithFingerprint(favorites, *key.fingerprint))
        return favorite->displayName();
    if (entry.alias && !entry.alias->isEmpty())
        return *entry.alias;
    return deviceTypeLabel(t, DeviceType::unknown);
}

QList<HistoryDeviceFilter> buildHistoryFilters(const Translations &t, const QList<PowerHistoryEntry> &history,
                                               const QList<FavoriteDevice> &favorites)
{
    QList<HistoryDeviceFilter> filters;
    bool thisDevice = false;
    for (const PowerHistoryEntry &entry : history) {
        const HistoryDeviceKey key = historyDeviceKey(entry);
        if (key.isThisDevice()) {
            // Only noted here, so that the chip can be added after the favourites have been put in
            // order.
            thisDevice = true;
            continue;
        }
        // The first entry of a key makes the chip; later ones add nothing, so its name and type
        // come from that first entry unless a favourite supplies them.
        if (std::any_of(filters.cbegin(), filters.cend(), [&](const HistoryDeviceFilter &f) { return f.key == key; }))
            continue;
        std::optional<DeviceType> type = entry.deviceType;
        if (key.fingerprint)
            if (const auto favorite = favoriteWithFingerprint(favorites, *key.fingerprint))
                type = favorite->deviceType;
        filters.append({key, historyDeviceName(t, entry, favorites), type});
    }
    // The chips before this place are favourites already in order. With chips X, B, A and
    // favourites A, B, A moves from 2 to 0, giving A, X, B; then B moves from 2 to 1, giving A, B,
    // X. A favourite without entries takes no place.
    qsizetype place = 0;
    for (const FavoriteDevice &favorite : favorites) {
        const auto found = std::find_if(filters.begin(), filters.end(), [&](const HistoryDeviceFilter &f) {
            return f.key.fingerprint && sameFingerprint(*f.key.fingerprint, favorite.fingerprint);
        });
        if (found == filters.end())
            continue;
        const qsizetype at = found - filters.begin();
        if (at > place)
            filters.move(at, place);
        ++place;
    }
    if (thisDevice)
        filters.append({{}, deviceTypeLabel(t, DeviceType::thisDevice), DeviceType::mac});
    return filters;
}

HistoryFilterChoice restoreHistoryFilter(const SelectedHistoryFilter &remembered,
                                         const QList<HistoryDeviceFilter> &filters)
{
    const int n = int(filters.size());
    int f = -1;
    // When one chip was remembered and there are now three, this is skipped and all entries show.
    // Otherwise the chip is sought by key: one remembered at 2 that now stands at 0 gives 0, and
    // one that is gone gives -1.
    if (remembered.filterCount != 1 || n <= 1) {
        f = remembered.index;
        if (f >= 0) {
            const auto found = std::find_if(filters.cbegin(), filters.cend(), [&](const HistoryDeviceFilter &d) {
                return d.key.fingerprint == remembered.fingerprint && d.key.address == remembered.address;
            });
            f = found == filters.cend() ? -1 : int(found - filters.cbegin());
        }
    }
    // A single chip is selected even if all was chosen, and its count of 1 is remembered, which is
    // what the test above recognises later.
    if (n == 1 && f == -1)
        return {0, remember(0, filters)};
    if (f >= 0 && f < n)
        return {f, remember(f, filters)};
    // The key is forgotten too, so a device whose entries vanished is not selected again when new
    // ones arrive.
    return {-1, SelectedHistoryFilter{}};
}

SelectedHistoryFilter chosenHistoryFilter(int index, const QList<HistoryDeviceFilter> &filters)
{
    if (index >= 0 && index < filters.size())
        return remember(index, filters);
    return SelectedHistoryFilter{
        .index = -1, .filterCount = int(filters.size()), .fingerprint = {}, .address = {}, .name = {}};
}

} // namespace vv::ui
