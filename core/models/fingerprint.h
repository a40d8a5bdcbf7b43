#pragma once
// Certificate fingerprints: one identity in any case; the program writes them in lower case.
#include <QString>

namespace vv {

inline bool sameFingerprint(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// The form computed for a certificate, in which a new favourite is stored.
inline QString canonicalFingerprint(const QString &fingerprint) { return fingerprint.toLower(); }

} // namespace vv
