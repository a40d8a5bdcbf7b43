#pragma once
// This instance's TLS identity: an RSA key and a self-signed certificate, judged by fingerprint.
#include "core/clock.h"
#include "core/models/stored_security_context.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <optional>

namespace vv {

// Days a generated certificate is valid; no peer checks it, but it must not lapse in practice.
inline constexpr int certificateValidityDays = 15330;

// A new RSA-2048 key and a self-signed X.509 v3 certificate made from a PKCS#10 request.
// Throws std::runtime_error when the crypto library fails.
StoredSecurityContext generateSecurityContext(const Clock &clock = systemClock(),
                                              const QString &commonName = QStringLiteral("Velvane"));

// The Base64 body of a PEM text: marker lines and line breaks (LF or CR LF) removed.
QString pemBody(const QString &pem);
// SHA-1 of the DER bytes of a certificate PEM as 40 lower-case hex digits; empty for no DER.
QString certificateFingerprint(const QString &certificatePem);
QString fingerprintOfDer(const QByteArray &der);
// Fingerprint of a certificate presented on a connection; none for a null certificate.
std::optional<QString> fingerprintOf(const QSslCertificate &certificate);
// Body cut into 64-character lines between the standard markers; no line break after the end line.
QString certificateToPem(const QString &body);
QString privateKeyToPem(const QString &body);

// A stored identity turned into what a TLS socket needs, with the fingerprint recomputed.
struct TlsIdentity {
    QSslCertificate certificate;
    QSslKey privateKey;
    QString fingerprint; // always derived from the certificate, never taken from storage
};

// Loads and checks a stored identity: the certificate and key must parse, belong together, and
// the stored fingerprint must be the certificate's. Any failure is a broken identity: none, and
// the reason in *why.
std::optional<TlsIdentity> loadSecurityContext(const StoredSecurityContext &stored, QString *why = nullptr);

// The TLS settings of both ends of a peer connection (both are this program): no authority,
// TLS 1.3, or TLS 1.2 with ECDHE and an AEAD suite only (forward secrecy, no CBC); the identity's
// certificate and key when one is given. Each end sets its own peer verification.
QSslConfiguration peerTlsConfiguration(const TlsIdentity *identity);

} // namespace vv
