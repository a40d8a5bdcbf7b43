#pragma once
// Pairing as a power request starts it for a favourite without a key.
#include "core/models/device.h"
#include "core/providers.h"

#include <QCoroTask>
#include <memory>

namespace vv {

class PeerPairing {
public:
    virtual ~PeerPairing() = default;
    // Never throws for a declined, cancelled or failed pairing: the user has been told.
    virtual QCoro::Task<void> pair(Device device, bool confirm) = 0;
};

// The sending side of the pairing service.
std::shared_ptr<PeerPairing> makePeerPairing(ProviderContainer &c);
inline const Provider<PeerPairing> peerPairingProvider{QStringLiteral("peerPairingProvider"), makePeerPairing};

} // namespace vv
