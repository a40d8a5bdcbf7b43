#include "core/models/stored_security_context.h"

#include <QHashFunctions>

namespace vv {

// The key stays out of the text form: it ends up in logs and diagnostic reports.
QString StoredSecurityContext::toString() const
{
    return QStringLiteral("StoredSecurityContext(privateKey: <redacted>, certificate: %1, certificateHash: %2)")
        .arg(certificate, certificateHash);
}

size_t qHash(const StoredSecurityContext &c, size_t seed)
{
    return qHashMulti(seed, c.privateKey, c.certificate, c.certificateHash);
}

} // namespace vv
