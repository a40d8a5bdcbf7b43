#pragma once
// What the network services read and change of the favourite devices.
#include "core/models/favorite_device.h"
#include "core/providers.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <optional>

namespace vv {

struct UpdateFavoriteFromDeviceAction;

// The refresh of a favourite from a device seen on the network; only the favourites of that
// identity change. The favourites store takes it as its own action.
using SeenDeviceUpdate = UpdateFavoriteFromDeviceAction;

class FavoritesAccess {
public:
    virtual ~FavoritesAccess() = default;
    // In the user's order.
    virtual QList<FavoriteDevice> favorites() const = 0;
    // Completes once the change is stored.
    virtual QCoro::Task<void> updateFromSeenDevice(SeenDeviceUpdate update) = 0;
    // The mask granted to a peer: by fingerprint when one is given, else by address.
    virtual qint64 allowedPowerActionsForPeer(const std::optional<QString> &fingerprint, const QString &ip) const;
};

// The favourites store.
std::shared_ptr<FavoritesAccess> makeStoredFavorites(ProviderContainer &c);

inline const Provider<FavoritesAccess> favoritesAccessProvider{QStringLiteral("favoritesAccessProvider"),
                                                               makeStoredFavorites};

} // namespace vv
