/*
 * Loads the stored security context anew on each call and throws with the reported reason when
 * that fails.
 */
#include "net/api/tls_identity_source.h"

#include <stdexcept>

namespace vv {

TlsIdentity TlsIdentitySource::identity() const
{
    QString why;
    auto loaded = loadSecurityContext(securityContext(), &why);
    if (!loaded)
        throw std::runtime_error(QStringLiteral("TLS identity unusable: %1").arg(why).toStdString());
    return std::move(*loaded);
}

} // namespace vv
