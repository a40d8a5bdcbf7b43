#include "core/models/stored_security_context.h"

#include "core/models/record_support.h"

namespace vv {

// The key stays out of the text form: it ends up in logs and diagnostic reports.
QString StoredSecurityContext::toString() const
{
    return record::TextForm("StoredSecurityContext")
        .field("privateKey", QStringLiteral("<redacted>"))
        .field("certificate", certificate)
        .field("certificateHash", certificateHash)
        .done();
}

size_t qHash(const StoredSecurityContext &c, size_t seed)
{
    return record::hashFields(seed, c.privateKey, c.certificate, c.certificateHash);
}

} // namespace vv
