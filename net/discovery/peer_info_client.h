#pragma once
// Asking a peer who it is (GET info) and introducing ourselves to it (POST hello). Every failure
// is none: a silent peer and a refusing one look the same to the caller.
#include "core/models/device.h"
#include "core/models/register_dto.h"
#include "core/providers.h"
#include "net/discovery/peer_info_requests.h"

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace vv {

// fetchInfo (with `announce` the peer is told to look us up in return and is given our server port
// when it runs) and sendHello (every failure written to the network log once) come from the
// nearby list's view; the expected fingerprint must also equal, ignoring case, the reply's.
class PeerInfoClient : public PeerInfoRequests {
public:
    // Our own description as sent in a hello to that peer.
    virtual QCoro::Task<RegisterDto> buildRegisterDto(std::optional<QString> peerFingerprint, QString peerIp) = 0;
    // The mask we grant that peer: by fingerprint when given, else by address.
    virtual qint64 allowedPowerActionsForPeer(const std::optional<QString> &peerFingerprint,
                                              const QString &peerIp) const = 0;
    // True exactly when our own server answers on that port of 127.0.0.1. Never throws.
    virtual QCoro::Task<bool> checkLocalServer(qint64 port) = 0;
};

// The real client over the discovery HTTPS client; reads every other service from the container
// at the moment of each call.
std::shared_ptr<PeerInfoClient> createPeerInfoClient(ProviderContainer &container);

inline const Provider<PeerInfoClient> peerInfoClientProvider{QStringLiteral("peerInfoClientProvider"),
                                                             createPeerInfoClient};

} // namespace vv
