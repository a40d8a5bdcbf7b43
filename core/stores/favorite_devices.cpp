#include "core/stores/favorite_devices.h"

#include "core/models/register_dto.h"

#include <QPointer>
#include <stdexcept>

namespace vv {

namespace {
qsizetype indexOf(const FavoriteList &list, const QString &fingerprint)
{
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list.at(i).fingerprint == fingerprint)
            return i;
    return -1;
}

std::optional<FavoriteList> save(const FavoriteList &current, const SaveFavoriteAction &a)
{
    FavoriteList next = current;
    const qsizetype i = indexOf(next, a.favorite.fingerprint);
    if (i >= 0)
        next[i] = a.favorite;
    else
        next.append(a.favorite);
    return next;
}

std::optional<FavoriteList> update(const FavoriteList &current, const UpdateFavoriteFromDeviceAction &a)
{
    const qsizetype i = indexOf(current, a.fingerprint);
    if (i < 0)
        return std::nullopt;
    const FavoriteDevice &old = current.at(i);
    const std::optional<QStringList> macs =
        a.allowWakeOnLan ? boundedMacList(a.macAddresses ? a.macAddresses : old.macAddresses) : std::nullopt;
    if (old.alias == a.alias && old.ip == a.ip && old.port == a.port && old.macAddresses == macs
        && old.remoteAllowedPowerActions == a.allowedPowerActions)
        return std::nullopt;
    FavoriteList next = current;
    next[i] = old.copyWith({.ip = a.ip,
                            .port = a.port,
                            .alias = a.alias,
                            .macAddresses = Nullable<QStringList>(macs),
                            .remoteAllowedPowerActions = Nullable<qint64>(a.allowedPowerActions)});
    return next;
}

std::optional<FavoriteList> remove(const FavoriteList &current, const RemoveFavoriteAction &a)
{
    FavoriteList next;
    for (const auto &f : current)
        if (f.fingerprint != a.fingerprint)
            next.append(f);
    return next;
}

std::optional<FavoriteList> move(const FavoriteList &current, const MoveFavoriteAction &a)
{
    const auto inRange = [&](qsizetype i) { return i >= 0 && i < current.size(); };
    if (!inRange(a.from) || !inRange(a.to))
        throw std::out_of_range(QStringLiteral("cannot move favourite %1 to %2 in a list of %3")
                                    .arg(a.from)
                                    .arg(a.to)
                                    .arg(current.size())
                                    .toStdString());
    FavoriteList next = current;
    next.move(a.from, a.to);
    return next;
}

std::optional<FavoriteList> change(const FavoriteList &current, const ChangeFavoriteAction &a)
{
    for (qsizetype i = 0; i < current.size(); ++i) {
        if (current.at(i).fingerprint.compare(a.fingerprint, Qt::CaseInsensitive) != 0)
            continue;
        FavoriteList next = current;
        next[i] = a.change(current.at(i));
        return next;
    }
    return std::nullopt;
}
} // namespace

FavoriteDevicesNotifier::FavoriteDevicesNotifier(PersistenceService &persistence, QObject *parent)
    : StateNotifier<FavoriteList>(persistence.getFavoriteDevices(), parent), persistence_(persistence)
{
    // The stored list is gone: an action after this must not write the old favourites back.
    connect(&persistence_, &PersistenceService::cleared, this, [this] { setState({}); });
}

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
    return queue_.run<FavoriteList>([this, action = std::move(action)]() { return run(action); });
}

QCoro::Task<FavoriteList> FavoriteDevicesNotifier::run(FavoriteAction action)
{
    QPointer<FavoriteDevicesNotifier> self(this);
    // Read when this action's turn comes, not when it was dispatched.
    const FavoriteList current = state();
    std::optional<FavoriteList> next = apply(current, action);
    if (!next)
        co_return current;
    const quint64 generation = persistence_.clearGeneration();
    co_await persistence_.setFavoriteDevices(*next);
    if (self && self->persistence_.clearGeneration() == generation)
        self->setState(*next);
    co_return *next;
}

qint64 FavoriteDevicesNotifier::allowedPowerActionsForPeer(const std::optional<QString> &fingerprint,
                                                           const QString &ip) const
{
    for (const auto &f : state())
        if (fingerprint ? f.fingerprint == *fingerprint : f.ip == ip)
            return f.allowedPowerActions;
    return defaultAllowedPowerActions;
}

} // namespace vv
