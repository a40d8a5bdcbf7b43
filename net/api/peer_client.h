#pragma once
// The service the user interface talks to paired peers through. It holds only the container and
// reads favourites, settings, clients and history from it at the moment of each call.
#include "core/models/device.h"
#include "core/models/enums.h"
#include "core/models/favorite_device.h"
#include "core/providers.h"

#include <QCoroTask>
#include <optional>

namespace vv {

class PeerClient {
public:
    explicit PeerClient(ProviderContainer &container) : container_(container) {}

    ProviderContainer &container() const { return container_; }

    // The first favourite whose fingerprint is exactly the device's.
    std::optional<FavoriteDevice> favoriteFor(const Device &device) const;
    // Pins the device's fingerprint for its ip and port for the next 120 s.
    void expectFingerprint(const Device &device) const;
    // An outgoing history entry for a request to `ip`.
    QCoro::Task<void> recordOutgoing(FavoriteDevice favorite, PowerAction action, QString ip, PowerHistoryResult result,
                                     std::optional<qint64> seconds = std::nullopt,
                                     std::optional<QString> reason = std::nullopt,
                                     std::optional<qint64> statusCode = std::nullopt) const;

private:
    ProviderContainer &container_;
};

inline const Provider<PeerClient> peerClientProvider{
    QStringLiteral("peerClientProvider"), [](ProviderContainer &c) { return std::make_shared<PeerClient>(c); }};

} // namespace vv
