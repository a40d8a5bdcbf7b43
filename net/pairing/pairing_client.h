#pragma once
// The sending side of pairing: asks the user, sends our key to the peer over a pinned connection,
// and on approval stores the peer as a favourite with both keys. Every failure ends in a log line
// and, while the user interface is mounted, one notice.
#include "core/models/device.h"
#include "net/pairing/pairing_services.h"

#include <QCoroTask>

namespace vv {

class PairingClient {
public:
    PairingClient(PairingServices &services, PairingUi &ui);

    // Never throws for a failed request; a favourite that cannot be stored is the caller's.
    QCoro::Task<void> pair(Device device, bool confirm = true);

private:
    PairingServices &services_;
    PairingUi &ui_;
};

// "[409/invalid-state] Invalid keep-awake state" for a reply; the failure's own text otherwise.
QString describePairingFailure(const HttpResult &result);

} // namespace vv
