#pragma once
// This machine's MAC addresses, the one of the interface that routes to `peerIp` first.
#include "core/providers.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace vv {

class MacAddressLookup {
public:
    virtual ~MacAddressLookup() = default;
    virtual QCoro::Task<QStringList> localMacAddressesFor(QString peerIp) = 0;
};

inline const Provider<MacAddressLookup> macAddressLookupProvider{QStringLiteral("macAddressLookupProvider"), nullptr};

} // namespace vv
