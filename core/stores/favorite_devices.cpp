/*
 * Keeps the list of favourites and works out which power actions a peer is allowed. An action
 * passed to dispatch waits in queue_, then run applies it to the state of that moment, stores the
 * new list and publishes it. apply has no side effects of its own and hands each kind of action to
 * its helper, where an empty result means there is nothing to write. The lookups are free
 * functions over a given list and allow for one identity standing in it under two spellings.
 */
#include "core/stores/favorite_devices.h"

#include "core/models/register_dto.h"

#include <QPointer>
#include <stdexcept>

namespace vv {

namespace {
// Yields a list in either case, so saving a favourite that has not changed still causes a write.
std::optional<FavoriteList> save(const FavoriteList &current, const SaveFavoriteAction &a)
{
    FavoriteList next = current;
    const qsizetype i = indexOfFavorite(next, a.favorite.fingerprint);
    if (i >= 0) {
        // The entry keeps its spelling, so one of two spellings kept from before stays apart.
        next[i] = a.favorite.copyWith({.fingerprint = current.at(i).fingerprint});
    } else {
        next.append(a.favorite);
    }
    return next;
}

// Every entry of that identity: a list from before may hold it under two spellings.
std::optional<FavoriteList> update(const FavoriteList &current, const UpdateFavoriteFromDeviceAction &a)
{
    FavoriteList next = current;
    bool changed = false;
    for (FavoriteDevice &f : next) {
        if (!sameFingerprint(f.fingerprint, a.fingerprint))
            continue;
        // With wake-on-LAN allowed, a device that reports no addresses keeps the stored ones, and
        // reported ones replace them. When it is not allowed, the result is empty and stored
        // addresses are dropped.
        const std::optional<QStringList> macs =
            a.allowWakeOnLan ? boundedMacList(a.macAddresses ? a.macAddresses : f.macAddresses) : std::nullopt;
        // An entry that already matches is left alone, so seeing the same device again and again
        // writes nothing.
        if (f.alias == a.alias && f.ip == a.ip && f.port == a.port && f.macAddresses == macs
            && f.remoteAllowedPowerActions == a.allowedPowerActions)
            continue;
        // The device's mask goes into remoteAllowedPowerActions only. allowedPowerActions, from
        // which peers are granted their rights, is left alone, so an announcement cannot widen
        // what its sender may do here.
        f = f.copyWith({.ip = a.ip,
                        .port = a.port,
                        .alias = a.alias,
                        .macAddresses = Nullable<QStringList>(macs),
                        .remoteAllowedPowerActions = Nullable<qint64>(a.allowedPowerActions)});
        changed = true;
    }
    return changed ? std::optional<FavoriteList>(next) : std::nullopt;
}

// Returns a list even when no entry matched, so the unchanged list is then written again.
std::optional<FavoriteList> remove(const FavoriteList &current, const RemoveFavoriteAction &a)
{
    FavoriteList next;
    for (const auto &f : current)
        if (!sameFingerprint(f.fingerprint, a.fingerprint))
            next.append(f);
    return next;
}

std::optional<FavoriteList> move(const FavoriteList &current, const MoveFavoriteAction &a)
{
    const auto inRange = [&](qsizetype i) { return i >= 0 && i < current.size(); };
    // The throw happens before anything is stored and reaches whoever awaits the dispatched
    // action.
    if (!inRange(a.from) || !inRange(a.to))
        throw std::out_of_range(QStringLiteral("cannot move favourite %1 to %2 in a list of %3")
                                    .arg(a.from)
                                    .arg(a.to)
                                    .arg(current.size())
                                    .toStdString());
    FavoriteList next = current;
    // The target is the index after the entry has been taken out: moving 0 to 2 in [A, B, C] gives
    // [B, C, A].
    next.move(a.from, a.to);
    return next;
}

std::optional<FavoriteList> change(const FavoriteList &current, const ChangeFavoriteAction &a)
{
    const qsizetype i = indexOfFavorite(current, a.fingerprint);
    if (i < 0)
        return std::nullopt;
    FavoriteList next = current;
    // The change function gets the entry as it is now, not as the caller saw it when dispatching.
    next[i] = a.change(current.at(i));
    return next;
}
} // namespace

qsizetype indexOfFavorite(const FavoriteList &list, const QString &fingerprint)
{
    // Remembers the first entry that differs only in spelling while the search for an exact one
    // goes on. In [AB, ab], looking up ab gives 1 although 0 matches too, and Ab gives 0; no match
    // gives -1.
    qsizetype first = -1;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).fingerprint == fingerprint)
            return i;
        if (first < 0 && sameFingerprint(list.at(i).fingerprint, fingerprint))
            first = i;
    }
    return first;
}

std::optional<FavoriteDevice> favoriteWithFingerprint(const FavoriteList &favorites, const QString &fingerprint)
{
    const qsizetype i = indexOfFavorite(favorites, fingerprint);
    return i >= 0 ? std::optional<FavoriteDevice>(favorites.at(i)) : std::nullopt;
}

std::optional<FavoriteDevice> favoriteOfIdentity(const FavoriteList &favorites, const QString &fingerprint)
{
    const std::optional<FavoriteDevice> f = favoriteWithFingerprint(favorites, canonicalFingerprint(fingerprint));
    if (!f)
        return std::nullopt;
    // The copy carries the mask common to the identity's entries instead of the found entry's own:
    // with masks 7 and 5 it holds 5.
    return f->copyWith({.allowedPowerActions = allowedActionsForFingerprint(favorites, fingerprint)});
}

qint64 allowedActionsForFingerprint(const FavoriteList &favorites, const std::optional<QString> &fingerprint)
{
    // The empty address is not looked at, because a fingerprint is given on that path; without one
    // the default applies.
    return fingerprint ? allowedPowerActionsForPeer(favorites, fingerprint, QString()) : defaultAllowedPowerActions;
}

qint64 allowedPowerActionsForPeer(const FavoriteList &favorites, const std::optional<QString> &fingerprint,
                                  const QString &ip)
{
    // Only a peer without a fingerprint is matched by address, and the first entry in list order
    // wins. An unknown fingerprint gets the default even when its address belongs to a favourite.
    if (!fingerprint) {
        for (const auto &f : favorites)
            if (f.ip == ip)
                return f.allowedPowerActions;
        return defaultAllowedPowerActions;
    }
    // Stays empty until an entry matches, so that no match can be told from a mask of 0. The first
    // match sets it and each further one narrows it: 6, then 3, leaves 2.
    std::optional<qint64> mask;
    for (const auto &f : favorites)
        if (sameFingerprint(f.fingerprint, *fingerprint))
            mask = mask.value_or(f.allowedPowerActions) & f.allowedPowerActions;
    return mask.value_or(defaultAllowedPowerActions);
}

FavoriteDevicesNotifier::FavoriteDevicesNotifier(PersistenceService &persistence, QObject *parent)
    : StateNotifier<FavoriteList>(persistence.getFavoriteDevices(), parent), persistence_(persistence)
{
    // The stored list is gone: an action after this must not write the old favourites back.
    connect(&persistence_, &PersistenceService::cleared, this, [this] { setState({}); });
}

// The last branch takes whatever the tests before it did not, so a new kind of action needs its
// own test ahead of it.
std::optional<FavoriteList> FavoriteDevicesNotifier::apply(const FavoriteList &current, const FavoriteAction &action)
{
    return std::visit(
        [&](const auto &a) -> std::optional<FavoriteList> {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, SaveFavoriteAction>)
                return save(current, a);
            else if constexpr (std::is_same_v<A, UpdateFavoriteFromDeviceAction>)
                return update(current, a);
            else if constexpr (std::is_same_v<A, RemoveFavoriteAction>)
                return remove(current, a);
            else if constexpr (std::is_same_v<A, MoveFavoriteAction>)
                return move(current, a);
            else
                return change(current, a);
        },
        action);
}

QCoro::Task<FavoriteList> FavoriteDevicesNotifier::dispatch(FavoriteAction action)
{
    // run takes its action by value, so its coroutine keeps a copy of its own and does not depend
    // on this lambda's capture.
    return queue_.run<FavoriteList>([this, action = std::move(action)]() { return run(action); });
}

QCoro::Task<FavoriteList> FavoriteDevicesNotifier::run(FavoriteAction action)
{
    QPointer<FavoriteDevicesNotifier> self(this);
    // Read when this action's turn comes, not when it was dispatched.
    const FavoriteList current = state();
    std::optional<FavoriteList> next = apply(current, action);
    // Nothing to change: the caller gets the current list, with no write and no publishing.
    if (!next)
        co_return current;
    // Taken before the write and compared after it. A clear in between has already emptied the
    // state, and publishing this list would bring the old favourites back. The caller receives the
    // computed list either way.
    const quint64 generation = persistence_.clearGeneration();
    co_await persistence_.setFavoriteDevices(*next);
    if (self && self->persistence_.clearGeneration() == generation)
        self->setState(*next);
    co_return *next;
}

qint64 FavoriteDevicesNotifier::allowedPowerActionsForPeer(const std::optional<QString> &fingerprint,
                                                           const QString &ip) const
{
    // The qualifier is needed because the member hides the free function of the same name.
    return vv::allowedPowerActionsForPeer(state(), fingerprint, ip);
}

} // namespace vv
