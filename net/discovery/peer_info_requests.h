#pragma once
// The two identity-checked requests the nearby-device list makes of a peer. Every failure (silent
// peer, refused or mismatched certificate, bad reply) is none.
#include "core/models/device.h"

#include <QCoroTask>
#include <QString>
#include <optional>

namespace vv {

class PeerInfoRequests {
public:
    virtual ~PeerInfoRequests() = default;
    // GET info; with an expected fingerprint the TLS handshake is pinned to it.
    virtual QCoro::Task<std::optional<Device>> fetchInfo(bool announce, QString ip, qint64 port,
                                                         std::optional<QString> fingerprint) = 0;
    // POST hello with this instance's own description; the peer's description comes back.
    virtual QCoro::Task<std::optional<Device>> sendHello(std::optional<QString> fingerprint, QString ip,
                                                         qint64 port) = 0;
};

} // namespace vv
