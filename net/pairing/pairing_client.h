#pragma once
// The sending side of pairing: asks the user, sends our key to the peer over a pinned connection,
// and on approval stores the peer as a favourite with both keys. Every failure ends in a log line
// and, while the user interface is mounted, one notice.
#include "core/models/device.h"
#include "core/providers.h"
#include "net/api/peer_pairing.h"
#include "net/pairing/pairing_services.h"

#include <QCoroTask>

namespace vv {

class PairingClient final : public PeerPairing {
public:
    PairingClient(PairingServices &services, PairingUi &ui);

    // Never throws for a failed request; a favourite that cannot be stored is the caller's.
    QCoro::Task<void> pair(Device device, bool confirm = true) override;

private:
    PairingServices &services_;
    PairingUi &ui_;
};

// On the pairing services and the sending side's user interface of the container.
std::shared_ptr<PairingClient> makePairingClient(ProviderContainer &c);
inline const Provider<PairingClient> pairingClientProvider{QStringLiteral("pairingClientProvider"), makePairingClient};

// "[409/invalid-state] Invalid keep-awake state" for a reply; the failure's own text otherwise.
QString describePairingFailure(const HttpResult &result);

} // namespace vv
