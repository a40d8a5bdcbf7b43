#pragma once
// The favourite devices: the peers the user saved or paired with, in the user's order. Every
// action stores the whole list and only then publishes it. Actions run one after another, each
// from the latest stored list, so overlapping actions never lose each other's change.
#include "core/models/favorite_device.h"
#include "core/notifier.h"
#include "core/serial_queue.h"
#include "core/settings/persistence_service.h"

#include <QList>
#include <functional>
#include <optional>
#include <variant>

namespace vv {

// Replaces the favourite of that identity (see indexOfFavorite) in place, keeping its spelling
// of the fingerprint; else appends it.
struct SaveFavoriteAction {
    FavoriteDevice favorite;
};

// Refreshes the favourites of that identity from a device seen on the network.
struct UpdateFavoriteFromDeviceAction {
    QString fingerprint;
    QString alias;
    QString ip;
    qint64 port = 0;
    std::optional<QStringList> macAddresses;
    bool allowWakeOnLan = true;
    qint64 allowedPowerActions = defaultAllowedPowerActions;
    bool operator==(const UpdateFavoriteFromDeviceAction &) const = default;
};

// Removes every favourite of that identity.
struct RemoveFavoriteAction {
    QString fingerprint;
};

// Moves one favourite so that it ends at position `to`; positions outside the list fail.
struct MoveFavoriteAction {
    qsizetype from = 0;
    qsizetype to = 0;
};

// Replaces the favourite of that identity (see indexOfFavorite) by `change` of it as stored when
// the action runs, so fields refreshed meanwhile by discovery or pairing are kept; nothing when
// no favourite matches.
struct ChangeFavoriteAction {
    QString fingerprint;
    std::function<FavoriteDevice(const FavoriteDevice &)> change;
};

using FavoriteAction = std::variant<SaveFavoriteAction, UpdateFavoriteFromDeviceAction, RemoveFavoriteAction,
                                    MoveFavoriteAction, ChangeFavoriteAction>;

using FavoriteList = QList<FavoriteDevice>;

// One identity is one favourite, its fingerprint in any case. A list stored before that held may
// have one identity under two spellings: both entries are kept as they are, a lookup takes the
// one spelled exactly so, else the first in the list, and the identity is granted only what
// every one of its entries allows.
qsizetype indexOfFavorite(const FavoriteList &list, const QString &fingerprint);
std::optional<FavoriteDevice> favoriteWithFingerprint(const FavoriteList &favorites, const QString &fingerprint);
// The favourite of the identity a peer presents, looked up in lower case, with the mask granted
// to the identity: what a new pairing with it starts from, so that re-pairing never widens it.
std::optional<FavoriteDevice> favoriteOfIdentity(const FavoriteList &favorites, const QString &fingerprint);
// The mask granted to a requester with this certificate fingerprint, or the default.
qint64 allowedActionsForFingerprint(const FavoriteList &favorites, const std::optional<QString> &fingerprint);
// The same, by address when no fingerprint is given.
qint64 allowedPowerActionsForPeer(const FavoriteList &favorites, const std::optional<QString> &fingerprint,
                                  const QString &ip);

class FavoriteDevicesNotifier : public StateNotifier<FavoriteList> {
    Q_OBJECT
public:
    explicit FavoriteDevicesNotifier(PersistenceService &persistence, QObject *parent = nullptr);

    // Completes with the list once it is stored and published; a failed write or a bad move fails
    // it and leaves the published list as it was.
    QCoro::Task<FavoriteList> dispatch(FavoriteAction action);

    // The mask this instance grants a peer: by fingerprint when one is given, else by address.
    qint64 allowedPowerActionsForPeer(const std::optional<QString> &fingerprint, const QString &ip) const;

    // The list an action makes of `current`; none when it changes nothing and writes nothing.
    static std::optional<FavoriteList> apply(const FavoriteList &current, const FavoriteAction &action);

private:
    QCoro::Task<FavoriteList> run(FavoriteAction action);

    PersistenceService &persistence_;
    SerialQueue queue_;
};

inline const Provider<FavoriteDevicesNotifier> favoriteDevicesProvider{
    QStringLiteral("favoriteDevicesProvider"),
    [](ProviderContainer &c) { return std::make_shared<FavoriteDevicesNotifier>(c.read(persistenceProvider)); }};

} // namespace vv
