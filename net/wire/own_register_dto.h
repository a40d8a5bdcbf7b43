#pragma once
// This instance's self-description on the wire: one builder for the info and hello replies, the
// pairing approval and the hello we send.
#include "core/models/register_dto.h"
#include "core/providers.h"

#include <QCoroTask>
#include <QString>

namespace vv {

// The alias, own fingerprint and port of one server start; its replies show them until the next.
struct ServerStartInfo {
    QString alias;
    QString fingerprint;
    qint64 port = 0;
    bool operator==(const ServerStartInfo &) const = default;
};

// MAC addresses only when Wake-on-LAN is allowed, ordered for reaching `peerIp`; an empty list
// is sent as none. The lookup's failure is the caller's.
QCoro::Task<RegisterDto> buildOwnRegisterDto(ProviderContainer &container, ServerStartInfo who,
                                             qint64 allowedPowerActions, QString peerIp);

} // namespace vv
