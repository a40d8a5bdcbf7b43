#pragma once
// What a stored identity is worth. Only a mismatch proves that the stored values do not belong
// together; values that cannot be read may still be this installation's only identity, and are
// never replaced on a doubt.
#include "core/models/stored_security_context.h"

#include <QString>

namespace vv {

enum class IdentityVerdict { usable, mismatched, unreadable };

struct IdentityCheck {
    IdentityVerdict verdict = IdentityVerdict::usable;
    QString why; // empty when usable
};

// Fingerprints compare without case.
IdentityCheck checkSecurityContext(const StoredSecurityContext &stored);

// Writes the identity's three values to a new owner-only file in the folder of the store at
// `storePath`; returns its path, throws std::runtime_error when it cannot.
QString backupIdentityBeside(const QString &storePath, const StoredSecurityContext &old, qint64 nowMs);

} // namespace vv
