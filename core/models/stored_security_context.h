#pragma once
#include "core/models/record_support.h"
#include <QString>

namespace vv {

// This instance's TLS identity as stored: Base64 PKCS#1 key, Base64 DER certificate, fingerprint.
struct StoredSecurityContext {
    QString privateKey{};
    QString certificate{};
    QString certificateHash{};

    bool operator==(const StoredSecurityContext &) const = default;
    QString toString() const;
};

size_t qHash(const StoredSecurityContext &c, size_t seed = 0);

} // namespace vv
