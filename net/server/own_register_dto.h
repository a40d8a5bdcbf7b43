#pragma once
// This instance's self-description on the wire: one builder for the info and hello replies, the
// pairing approval and the hello we send.
#include "core/models/register_dto.h"
#include "core/providers.h"
#include "net/server/server_context.h"

#include <QCoroTask>

namespace vv {

// The running server's alias and port, else the settings'; the fingerprint of our identity.
ServerStartInfo currentOwnDescription(ProviderContainer &container);

// MAC addresses only when Wake-on-LAN is allowed, ordered for reaching `peerIp`; an empty list
// is sent as none. The lookup's failure is the caller's.
QCoro::Task<RegisterDto> buildOwnRegisterDto(ProviderContainer &container, ServerStartInfo who,
                                             qint64 allowedPowerActions, QString peerIp);

} // namespace vv
