#pragma once
// The instance's TLS identity as stored, and loaded for sockets.
#include "core/models/stored_security_context.h"
#include "core/providers.h"
#include "core/tls/security_context.h"

namespace vv {

class TlsIdentitySource {
public:
    virtual ~TlsIdentitySource() = default;
    virtual StoredSecurityContext securityContext() const = 0;
    // Throws std::runtime_error for a broken identity.
    virtual TlsIdentity identity() const;
};

// The identity the security context holds; start-up reads that early, before anything can reset
// the store.
std::shared_ptr<TlsIdentitySource> makeStoredIdentity(ProviderContainer &c);

inline const Provider<TlsIdentitySource> tlsIdentitySourceProvider{QStringLiteral("tlsIdentitySourceProvider"),
                                                                   makeStoredIdentity};

} // namespace vv
