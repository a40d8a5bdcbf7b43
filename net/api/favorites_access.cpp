/*
 * Searches the favourites by fingerprint or address and falls back to the default power mask when
 * no entry fits. Where entries repeat, the first in list order wins.
 */
#include "net/api/favorites_access.h"

namespace vv {

qint64 FavoritesAccess::allowedPowerActionsForPeer(const std::optional<QString> &fingerprint, const QString &ip) const
{
    // Once a fingerprint is given the address no longer counts: an unknown fingerprint gets the
    // default mask even from a favourite's ip.
    for (const auto &f : favorites())
        if (fingerprint ? f.fingerprint == *fingerprint : f.ip == ip)
            return f.allowedPowerActions;
    return defaultAllowedPowerActions;
}

qint64 allowedActionsForFingerprint(const QList<FavoriteDevice> &favorites, const std::optional<QString> &fingerprint)
{
    if (!fingerprint)
        return defaultAllowedPowerActions;
    if (const auto f = favoriteWithFingerprint(favorites, *fingerprint))
        return f->allowedPowerActions;
    return defaultAllowedPowerActions;
}

std::optional<FavoriteDevice> favoriteWithFingerprint(const QList<FavoriteDevice> &favorites,
                                                      const QString &fingerprint)
{
    for (const auto &f : favorites)
        if (f.fingerprint == fingerprint)
            return f;
    return std::nullopt;
}

} // namespace vv
