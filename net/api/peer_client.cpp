#include "net/api/peer_client.h"

#include "core/tls/peer_fingerprint_cache.h"
#include "net/api/peer_services.h"

namespace vv {

std::optional<FavoriteDevice> PeerClient::favoriteFor(const Device &device) const
{
    return favoriteWithFingerprint(container_.read(favoritesAccessProvider).favorites(), device.fingerprint);
}

void PeerClient::expectFingerprint(const Device &device) const
{
    container_.read(peerFingerprintCacheProvider).expectFingerprint(device.fingerprint, device.ip, int(device.port));
}

QCoro::Task<void> PeerClient::recordOutgoing(FavoriteDevice favorite, PowerAction action, QString ip,
                                             PowerHistoryResult result, std::optional<qint64> seconds,
                                             std::optional<QString> reason, std::optional<qint64> statusCode) const
{
    OutgoingHistoryEntry entry{
            .action = action,
            .result = result,
            .alias = favorite.editedAlias.value_or(favorite.alias),
            .deviceType = favorite.deviceType,
            .fingerprint = favorite.fingerprint,
            .ip = ip,
            .seconds = seconds,
            .statusCode = statusCode,
            .reason = reason,
    };
    co_await container_.read(historyRecorderProvider).addOutgoing(std::move(entry));
}

} // namespace vv
