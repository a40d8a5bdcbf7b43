/*
 * Finds the power actions a favourite grants a peer, describes this machine and loads the stored
 * TLS identity. The lookups walk the favourites in list order and stop at the first match. Without
 * a match they give the default mask, or no favourite.
 */
#include "net/api/peer_services.h"

#include <QSysInfo>
#include <stdexcept>

namespace vv {

qint64 FavoritesAccess::allowedPowerActionsForPeer(const std::optional<QString> &fingerprint, const QString &ip) const
{
    // A given fingerprint that matches nothing is not retried by address: a favourite's ip with a
    // different fingerprint gets the default mask.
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

std::optional<FavoriteDevice> favoriteWithFingerprint(const QList<FavoriteDevice> &favorites, const QString &fingerprint)
{
    for (const auto &f : favorites)
        if (f.fingerprint == fingerprint)
            return f;
    return std::nullopt;
}

LocalDeviceInfo platformDeviceInfo()
{
    // A blank product name becomes no model, while a blank host name stays an empty string.
    const QString model = QSysInfo::prettyProductName().trimmed();
    return LocalDeviceInfo{
        .deviceModel = model.isEmpty() ? std::nullopt : std::optional<QString>(model),
        .computerName = QSysInfo::machineHostName().trimmed(),
    };
}

TlsIdentity TlsIdentitySource::identity() const
{
    QString why;
    auto loaded = loadSecurityContext(securityContext(), &why);
    if (!loaded)
        throw std::runtime_error(QStringLiteral("TLS identity unusable: %1").arg(why).toStdString());
    return std::move(*loaded);
}

} // namespace vv
