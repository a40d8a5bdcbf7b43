/*
 * Connects the network services to the favourites store. Reads go through the container on each
 * call, so no copy is kept that could go stale, and a refresh goes the other way as an action
 * dispatched to the same store. The power mask of a peer is worked out from what favorites()
 * returns.
 */
#include "net/access/favorites_access.h"

#include "core/stores/favorite_devices.h"

namespace vv {

namespace {
class StoredFavorites final : public FavoritesAccess {
public:
    explicit StoredFavorites(ProviderContainer &c) : c_(c) {}
    QList<FavoriteDevice> favorites() const override { return c_.read(favoriteDevicesProvider).state(); }
    QCoro::Task<void> updateFromSeenDevice(SeenDeviceUpdate update) override
    {
        // A local, not a temporary inside co_await: g++ 12 destroys such temporaries twice.
        FavoriteAction change(std::move(update));
        co_await c_.read(favoriteDevicesProvider).dispatch(std::move(change));
    }

private:
    // A plain reference: the container has to outlive this object.
    ProviderContainer &c_;
};
} // namespace

std::shared_ptr<FavoritesAccess> makeStoredFavorites(ProviderContainer &c)
{
    return std::make_shared<StoredFavorites>(c);
}

qint64 FavoritesAccess::allowedPowerActionsForPeer(const std::optional<QString> &fingerprint, const QString &ip) const
{
    return vv::allowedPowerActionsForPeer(favorites(), fingerprint, ip);
}

} // namespace vv
