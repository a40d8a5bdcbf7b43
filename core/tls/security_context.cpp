/*
 * Creates, stores as text, checks and loads the RSA key and self-signed certificate used for TLS.
 * generateSecurityContext builds both with OpenSSL and returns bare Base64 bodies plus the
 * certificate's fingerprint. readSecurityContext goes the other way, from those bodies through
 * OpenSSL's parsers to Qt's certificate and key, and serves both checkSecurityContext and
 * loadSecurityContext. What loads can then be passed to peerTlsConfiguration. OpenSSL failures
 * during generation throw through fail, while a bad stored identity is reported as a verdict.
 */
#include "core/tls/security_context.h"

#include "core/tls/identity_check.h"

#include <QCryptographicHash>
#include <QSslCipher>
#include <QStringList>
#include <memory>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace vv {

namespace {

// Makes an OpenSSL free function part of the pointer's type, so each handle is released on every
// way out, including a throw from fail or check.
template <auto Free> struct Deleter {
    template <typename T> void operator()(T *p) const { Free(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using ReqPtr = std::unique_ptr<X509_REQ, Deleter<X509_REQ_free>>;
using NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME_free>>;

[[noreturn]] void fail(const char *what)
{
    // Reports the oldest queued error, then empties OpenSSL's per-thread queue so that leftovers
    // are not blamed on a later call.
    char buf[256] = {};
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    ERR_clear_error();
    throw std::runtime_error(std::string(what) + ": " + buf);
}

void check(int ok, const char *what)
{
    // Success is any positive number, not just 1: the signing calls return the signature's length.
    // Zero and negative values both mean failure.
    if (ok <= 0)
        fail(what);
}

// The length is passed explicitly, so an empty value becomes an empty field. Position -1 with set
// 0 appends each field as a name part of its own, so the call order in subjectName is the order in
// the certificate.
void addEntry(X509_NAME *name, const char *field, int type, const QByteArray &value)
{
    // An explicit string type: MBSTRING_ASC refuses an empty country.
    check(X509_NAME_add_entry_by_txt(name, field, type, reinterpret_cast<const unsigned char *>(value.constData()),
                                     int(value.size()), -1, 0),
          field);
}

NamePtr subjectName(const QString &commonName)
{
    NamePtr name(X509_NAME_new());
    if (!name)
        fail("X509_NAME_new");
    addEntry(name.get(), "CN", V_ASN1_UTF8STRING, commonName.toUtf8());
    addEntry(name.get(), "O", V_ASN1_UTF8STRING, {});
    addEntry(name.get(), "OU", V_ASN1_UTF8STRING, {});
    addEntry(name.get(), "L", V_ASN1_UTF8STRING, {});
    addEntry(name.get(), "ST", V_ASN1_UTF8STRING, {});
    addEntry(name.get(), "C", V_ASN1_PRINTABLESTRING, {});
    return name;
}

template <typename T, typename F> QByteArray toDer(T *object, F encode)
{
    // Given a null pointer, the i2d encoder allocates the buffer itself and returns its length;
    // the buffer is ours to free.
    unsigned char *out = nullptr;
    const int len = encode(object, &out);
    if (len <= 0)
        fail("DER encoding");
    QByteArray der(reinterpret_cast<const char *>(out), len);
    // Wiped as it is freed, because the same helper encodes the private key. The returned copy is
    // the caller's to wipe.
    OPENSSL_clear_free(out, size_t(len));
    return der;
}

QString toPem(const QString &body, QLatin1String label)
{
    QString out = QLatin1String("-----BEGIN ") + label + QLatin1String("-----\n");
    // A body of 130 characters gives lines of 64, 64 and 2; an empty body leaves just the two
    // markers.
    for (qsizetype i = 0; i < body.size(); i += 64) {
        out += body.mid(i, 64);
        out += QLatin1Char('\n');
    }
    out += QLatin1String("-----END ") + label + QLatin1String("-----");
    return out;
}

} // namespace

StoredSecurityContext generateSecurityContext(const Clock &clock, const QString &commonName)
{
    PKeyPtr key(EVP_RSA_gen(2048)); // public exponent 65537
    if (!key)
        fail("EVP_RSA_gen");

    NamePtr name = subjectName(commonName);
    ReqPtr req(X509_REQ_new());
    if (!req)
        fail("X509_REQ_new");
    // PKCS#10 knows a single version, encoded as 0.
    check(X509_REQ_set_version(req.get(), 0), "X509_REQ_set_version");
    check(X509_REQ_set_subject_name(req.get(), name.get()), "X509_REQ_set_subject_name");
    check(X509_REQ_set_pubkey(req.get(), key.get()), "X509_REQ_set_pubkey");
    check(X509_REQ_sign(req.get(), key.get(), EVP_sha256()), "X509_REQ_sign");

    X509Ptr cert(X509_new());
    if (!cert)
        fail("X509_new");
    check(X509_set_version(cert.get(), 2), "X509_set_version"); // v3
    check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1), "serial");
    // Subject and issuer are both the request's name, and the signature below uses the
    // certificate's own key: this makes it self-signed.
    check(X509_set_subject_name(cert.get(), X509_REQ_get_subject_name(req.get())), "subject");
    check(X509_set_issuer_name(cert.get(), X509_REQ_get_subject_name(req.get())), "issuer");
    check(X509_set_pubkey(cert.get(), X509_REQ_get0_pubkey(req.get())), "X509_set_pubkey");
    // Clock milliseconds become seconds, and both ends of the validity count from this one value.
    const time_t now = time_t(clock.nowMs() / 1000);
    if (!ASN1_TIME_set(X509_getm_notBefore(cert.get()), now)
        || !ASN1_TIME_adj(X509_getm_notAfter(cert.get()), now, certificateValidityDays, 0))
        fail("validity");
    // Signing comes last, since the signature covers every field set above.
    check(X509_sign(cert.get(), key.get(), EVP_sha256()), "X509_sign");

    const QString certBody = QString::fromLatin1(toDer(cert.get(), i2d_X509).toBase64());
    const QString certPem = certificateToPem(certBody);
    // i2d_PrivateKey writes an RSA key as PKCS#1 RSAPrivateKey.
    QByteArray keyDer = toDer(key.get(), i2d_PrivateKey);
    const QString keyPem = privateKeyToPem(QString::fromLatin1(keyDer.toBase64()));
    // The raw key bytes are wiped once their Base64 form exists.
    keyDer.fill('\0');
    // The markers and line breaks come off again, as the store holds bare bodies, the form
    // readSecurityContext decodes.
    return StoredSecurityContext{pemBody(keyPem), pemBody(certPem), certificateFingerprint(certPem)};
}

QString pemBody(const QString &pem)
{
    QString text = pem;
    // Without this, each line of a CR LF text would keep its CR and carry it into the body. Text
    // that is already a bare body comes back unchanged.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QString body;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.isEmpty() || line.startsWith(QLatin1String("-----")))
            continue;
        body += line;
    }
    return body;
}

QString fingerprintOfDer(const QByteArray &der)
{
    // Hashing no bytes would still give a valid-looking digest, so missing DER yields an empty
    // string instead.
    if (der.isEmpty())
        return {};
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha1).toHex());
}

// Base64 decoding is lenient here and skips foreign characters, unlike the strict decoding in
// readSecurityContext.
QString certificateFingerprint(const QString &certificatePem)
{
    return fingerprintOfDer(QByteArray::fromBase64(pemBody(certificatePem).toLatin1()));
}

std::optional<QString> fingerprintOf(const QSslCertificate &certificate)
{
    if (certificate.isNull())
        return std::nullopt;
    return fingerprintOfDer(certificate.toDer());
}

QString certificateToPem(const QString &body) { return toPem(body, QLatin1String("CERTIFICATE")); }

// This label names the PKCS#1 form, which is what generateSecurityContext encodes; a PKCS#8 body
// would need a different one.
QString privateKeyToPem(const QString &body) { return toPem(body, QLatin1String("RSA PRIVATE KEY")); }

namespace {

// The check and the load share one reading of the stored values.
IdentityCheck readSecurityContext(const StoredSecurityContext &stored, TlsIdentity *out)
{
    const auto unreadable = [](const char *reason) {
        return IdentityCheck{IdentityVerdict::unreadable, QString::fromLatin1(reason)};
    };
    const auto mismatched = [](const char *reason) {
        return IdentityCheck{IdentityVerdict::mismatched, QString::fromLatin1(reason)};
    };
    // Strict decoding: one foreign character gives an empty array, so a single emptiness test
    // covers both missing and damaged values.
    const auto decode = [](const QString &b64) {
        auto r = QByteArray::fromBase64Encoding(b64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        return r ? *r : QByteArray();
    };
    const QByteArray certDer = decode(stored.certificate);
    QByteArray keyDer = decode(stored.privateKey);
    if (certDer.isEmpty() || keyDer.isEmpty())
        return unreadable("key or certificate is not Base64");

    // The d2i parsers move the pointer they are given, so they get a separate one and the array
    // stays usable for the fingerprint and for Qt.
    const auto *certIn = reinterpret_cast<const unsigned char *>(certDer.constData());
    X509Ptr x509(d2i_X509(nullptr, &certIn, long(certDer.size())));
    const auto *keyIn = reinterpret_cast<const unsigned char *>(keyDer.constData());
    PKeyPtr pkey(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &keyIn, long(keyDer.size())));
    // Parse failures are told by the null pointers below; their queued errors must not surface in
    // a later fail.
    ERR_clear_error();
    if (!x509)
        return unreadable("certificate does not parse");
    if (!pkey) {
        keyDer.fill('\0');
        return unreadable("private key does not parse");
    }
    // From here on both values have parsed, so a disagreement is a mismatch and not merely
    // unreadable.
    if (X509_check_private_key(x509.get(), pkey.get()) != 1) {
        ERR_clear_error();
        keyDer.fill('\0');
        return mismatched("private key does not belong to the certificate");
    }
    const QString fingerprint = fingerprintOfDer(certDer);
    if (fingerprint.compare(stored.certificateHash, Qt::CaseInsensitive) != 0) {
        keyDer.fill('\0');
        return mismatched("stored fingerprint is not the certificate's");
    }
    QSslCertificate certificate(certDer, QSsl::Der);
    QSslKey privateKey(keyDer, QSsl::Rsa, QSsl::Der, QSsl::PrivateKey);
    // Only after QSslKey has parsed the bytes may they be wiped.
    keyDer.fill('\0');
    if (certificate.isNull() || privateKey.isNull())
        return unreadable("TLS library refuses the key or certificate");
    if (out)
        *out = TlsIdentity{std::move(certificate), std::move(privateKey), fingerprint};
    // The default IdentityCheck is usable with an empty reason.
    return {};
}

} // namespace

IdentityCheck checkSecurityContext(const StoredSecurityContext &stored) { return readSecurityContext(stored, nullptr); }

// On success *why is left as it was, so callers should go by the returned optional.
std::optional<TlsIdentity> loadSecurityContext(const StoredSecurityContext &stored, QString *why)
{
    TlsIdentity id;
    const IdentityCheck check = readSecurityContext(stored, &id);
    if (check.verdict != IdentityVerdict::usable) {
        if (why)
            *why = check.why;
        return std::nullopt;
    }
    return id;
}

QSslConfiguration peerTlsConfiguration(const TlsIdentity *identity)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({});
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    QList<QSslCipher> ciphers;
    for (const QSslCipher &c : QSslConfiguration::supportedCiphers()) {
        const QString encryption = c.encryptionMethod();
        // The method name carries the key size, such as AESGCM(256), hence the prefix test. CBC
        // suites report plain AES and drop out.
        const bool aead =
            encryption.startsWith(QLatin1String("AESGCM")) || encryption.startsWith(QLatin1String("CHACHA20"));
        // OpenSSL describes ECDHE key exchange as ECDH; authentication None marks the anonymous
        // suites, which present no certificate.
        const bool ephemeral =
            c.keyExchangeMethod() == QLatin1String("ECDH") && c.authenticationMethod() != QLatin1String("None");
        // TLS 1.3 suites name no key exchange of their own and would fail the ephemeral test, so
        // they pass by protocol. Of the TLS 1.2 suites, ECDHE-RSA-AES256-GCM-SHA384 stays, while
        // AES256-GCM-SHA384 goes for its plain RSA key exchange.
        if (c.protocol() == QSsl::TlsV1_3 || (c.protocol() == QSsl::TlsV1_2 && ephemeral && aead))
            ciphers << c;
    }
    tls.setCiphers(ciphers);
    if (identity) {
        tls.setLocalCertificate(identity->certificate);
        tls.setPrivateKey(identity->privateKey);
    }
    return tls;
}

} // namespace vv
