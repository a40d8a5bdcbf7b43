#include "core/network_log.h"
#include "core/tls/identity_check.h"
#include "core/tls/peer_fingerprint_cache.h"
#include "core/tls/security_context.h"
#include "support/fake_time.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstddef>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vv;

namespace tst_security_context {

namespace {
// From here on every chmod of this process fails: what it creates keeps the mode it was made with.
bool forbidChmod()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_chmod, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmod, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmodat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}
} // namespace

class TestSecurityContext : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void certificateHasTheIdentityShape();
    void keyLoadsBackAndMatches();
    void storedIdentityIsJudged_data();
    void storedIdentityIsJudged();
    void pemBody_data();
    void pemBody();
    void pemLines_data();
    void pemLines();

    void unpinnedAcceptsAndObserves();
    void pinDecides_data();
    void pinDecides();
    void pinExpiresAfter120s();
    void repinRenewsAndSecondPinAdds();
    void observedEmptiesAtCap();
    void pinsCappedOldestFirst();
    void verifyObserved();
    void verifyPresented();
    void backupIsOwnerOnlyFromItsCreation();
    void backupNeverWritesThroughALink();

private:
    test::FakeClock clock_;
    StoredSecurityContext a_, b_;
};

void TestSecurityContext::initTestCase()
{
    a_ = generateSecurityContext(clock_);
    b_ = generateSecurityContext(clock_);
    QVERIFY(a_.certificateHash != b_.certificateHash);
}

void TestSecurityContext::certificateHasTheIdentityShape()
{
    const QByteArray der = QByteArray::fromBase64(a_.certificate.toLatin1());
    QCOMPARE(a_.certificateHash, QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha1).toHex()));
    QCOMPARE(a_.certificateHash.size(), 40);
    QCOMPARE(a_.certificateHash, a_.certificateHash.toLower());
    QVERIFY(!a_.certificate.contains(QLatin1Char('\n')) && !a_.privateKey.contains(QLatin1Char('\n')));

    const auto *p = reinterpret_cast<const unsigned char *>(der.constData());
    std::unique_ptr<X509, decltype(&X509_free)> x(d2i_X509(nullptr, &p, long(der.size())), X509_free);
    QVERIFY(x);
    QCOMPARE(X509_get_version(x.get()), 2L);
    QCOMPARE(ASN1_INTEGER_get(X509_get0_serialNumber(x.get())), 1L);
    QCOMPARE(X509_get_signature_nid(x.get()), NID_sha256WithRSAEncryption);
    QCOMPARE(X509_get_ext_count(x.get()), 0);
    QCOMPARE(X509_NAME_cmp(X509_get_subject_name(x.get()), X509_get_issuer_name(x.get())), 0);

    // Subject: CN, O, OU, L, ST, C in this order, all but CN empty.
    const X509_NAME *name = X509_get_subject_name(x.get());
    const int expectedNids[] = {NID_commonName,   NID_organizationName,    NID_organizationalUnitName,
                                NID_localityName, NID_stateOrProvinceName, NID_countryName};
    QCOMPARE(X509_NAME_entry_count(name), 6);
    for (int i = 0; i < 6; ++i) {
        const X509_NAME_ENTRY *e = X509_NAME_get_entry(name, i);
        QCOMPARE(OBJ_obj2nid(X509_NAME_ENTRY_get_object(e)), expectedNids[i]);
        const ASN1_STRING *v = X509_NAME_ENTRY_get_data(e);
        const QByteArray text(reinterpret_cast<const char *>(ASN1_STRING_get0_data(v)), ASN1_STRING_length(v));
        QCOMPARE(text, i == 0 ? QByteArray("Velvane") : QByteArray());
    }

    int days = 0, secs = 0;
    QVERIFY(ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(x.get()), X509_get0_notAfter(x.get())));
    QCOMPARE(days, certificateValidityDays);
    QCOMPARE(secs, 0);
    QCOMPARE(ASN1_TIME_cmp_time_t(X509_get0_notBefore(x.get()), time_t(clock_.nowMs() / 1000)), 0);

    EVP_PKEY *pub = X509_get0_pubkey(x.get());
    QCOMPARE(EVP_PKEY_get_base_id(pub), EVP_PKEY_RSA);
    QCOMPARE(EVP_PKEY_get_bits(pub), 2048);
    BIGNUM *e = nullptr;
    QVERIFY(EVP_PKEY_get_bn_param(pub, "e", &e));
    QCOMPARE(BN_get_word(e), 65537UL);
    BN_free(e);

    QSslCertificate qt(der, QSsl::Der);
    QCOMPARE(QString::fromLatin1(qt.digest(QCryptographicHash::Sha1).toHex()), a_.certificateHash);
}

void TestSecurityContext::keyLoadsBackAndMatches()
{
    QString why;
    const auto id = loadSecurityContext(a_, &why);
    QVERIFY2(id, qPrintable(why));
    QCOMPARE(id->fingerprint, a_.certificateHash);
    QCOMPARE(id->privateKey.algorithm(), QSsl::Rsa);
    QCOMPARE(id->privateKey.length(), 2048);
    // PKCS#1 as its PEM form: the standard RSA marker the TLS library reads.
    const QString pem = privateKeyToPem(a_.privateKey);
    QVERIFY(pem.startsWith(QLatin1String("-----BEGIN RSA PRIVATE KEY-----\n")));
    QVERIFY(!QSslKey(pem.toUtf8(), QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey).isNull());
    QCOMPARE(QSslCertificate(certificateToPem(a_.certificate).toUtf8(), QSsl::Pem), id->certificate);
}

void TestSecurityContext::storedIdentityIsJudged_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("hash");
    QTest::addColumn<IdentityVerdict>("verdict");
    QTest::newRow("as generated") << a_.privateKey << a_.certificate << a_.certificateHash << IdentityVerdict::usable;
    // Fingerprints compare without case: this is the same identity.
    QTest::newRow("fingerprint in upper case")
        << a_.privateKey << a_.certificate << a_.certificateHash.toUpper() << IdentityVerdict::usable;
    QTest::newRow("fingerprint of another certificate")
        << a_.privateKey << a_.certificate << b_.certificateHash << IdentityVerdict::mismatched;
    QTest::newRow("key of another identity")
        << b_.privateKey << a_.certificate << a_.certificateHash << IdentityVerdict::mismatched;
    QTest::newRow("certificate not Base64")
        << a_.privateKey << QStringLiteral("*notbase64*") << a_.certificateHash << IdentityVerdict::unreadable;
    QTest::newRow("certificate truncated")
        << a_.privateKey << a_.certificate.left(400) << a_.certificateHash << IdentityVerdict::unreadable;
    QTest::newRow("key truncated") << a_.privateKey.left(400) << a_.certificate << a_.certificateHash
                                   << IdentityVerdict::unreadable;
    QTest::newRow("key empty") << QString() << a_.certificate << a_.certificateHash << IdentityVerdict::unreadable;
}

void TestSecurityContext::storedIdentityIsJudged()
{
    QFETCH(QString, key);
    QFETCH(QString, certificate);
    QFETCH(QString, hash);
    QFETCH(IdentityVerdict, verdict);
    const StoredSecurityContext stored{key, certificate, hash};
    const IdentityCheck check = checkSecurityContext(stored);
    QCOMPARE(check.verdict, verdict);
    QCOMPARE(check.why.isEmpty(), verdict == IdentityVerdict::usable);
    QString why;
    const auto loaded = loadSecurityContext(stored, &why);
    QCOMPARE(loaded.has_value(), verdict == IdentityVerdict::usable);
    QCOMPARE(why, check.why);
    if (loaded)
        QCOMPARE(loaded->fingerprint, a_.certificateHash); // derived, in lower case
}

void TestSecurityContext::pemBody_data()
{
    QTest::addColumn<QString>("pem");
    const QString lf = certificateToPem(a_.certificate);
    QString crlf = lf;
    crlf.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    QTest::newRow("LF") << lf;
    QTest::newRow("CRLF") << crlf;
    QTest::newRow("trailing and blank lines") << (QLatin1String("\n") + lf + QLatin1String("\r\n\r\n"));
    QString wide = QStringLiteral("-----BEGIN CERTIFICATE-----\n");
    for (qsizetype i = 0; i < a_.certificate.size(); i += 76)
        wide += a_.certificate.mid(i, 76) + QLatin1Char('\n');
    wide += QStringLiteral("-----END CERTIFICATE-----\n");
    QTest::newRow("76-character lines") << wide;
}

void TestSecurityContext::pemBody()
{
    QFETCH(QString, pem);
    QCOMPARE(vv::pemBody(pem), a_.certificate);
    QCOMPARE(certificateFingerprint(pem), a_.certificateHash);
}

void TestSecurityContext::pemLines_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("fullLines");
    QTest::addColumn<int>("lastLine");
    QTest::newRow("1000") << 1000 << 15 << 40;
    QTest::newRow("exactly 128") << 128 << 2 << 0;
    QTest::newRow("short") << 10 << 0 << 10;
}

void TestSecurityContext::pemLines()
{
    QFETCH(int, length);
    QFETCH(int, fullLines);
    QFETCH(int, lastLine);
    const QString body(length, QLatin1Char('A'));
    for (const QString &pem : {certificateToPem(body), privateKeyToPem(body)}) {
        QVERIFY(!pem.endsWith(QLatin1Char('\n')));
        QStringList lines = pem.split(QLatin1Char('\n'));
        const QString kind =
            pem == certificateToPem(body) ? QStringLiteral("CERTIFICATE") : QStringLiteral("RSA PRIVATE KEY");
        QCOMPARE(lines.takeFirst(), QStringLiteral("-----BEGIN %1-----").arg(kind));
        QCOMPARE(lines.takeLast(), QStringLiteral("-----END %1-----").arg(kind));
        QCOMPARE(lines.size(), fullLines + (lastLine ? 1 : 0));
        for (int i = 0; i < fullLines; ++i)
            QCOMPARE(lines[i].size(), 64);
        if (lastLine)
            QCOMPARE(lines.last().size(), lastLine);
        QCOMPARE(vv::pemBody(pem), body);
    }
}

void TestSecurityContext::unpinnedAcceptsAndObserves()
{
    PeerFingerprintCache cache(clock_);
    QVERIFY(!cache.observedFingerprint(QStringLiteral("192.168.1.20"), 41285));
    QVERIFY(cache.acceptPresented(QStringLiteral("192.168.1.20"), 41285, b_.certificateHash.toUpper()));
    QCOMPARE(cache.observedFingerprint(QStringLiteral("192.168.1.20"), 41285), b_.certificateHash);
    QVERIFY(!cache.observedFingerprint(QStringLiteral("192.168.1.20"), 41286));
}

void TestSecurityContext::pinDecides_data()
{
    QTest::addColumn<bool>("upperPin");
    QTest::addColumn<bool>("upperHost");
    QTest::addColumn<bool>("presentB");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("pinned A presents A") << false << false << false << true;
    QTest::newRow("pinned A presents B") << false << false << true << false;
    QTest::newRow("upper-case pin presents A") << true << false << false << true;
    QTest::newRow("upper-case pin presents B") << true << false << true << false;
    QTest::newRow("upper-case host shares the key") << false << true << true << false;
}

void TestSecurityContext::pinDecides()
{
    QFETCH(bool, upperPin);
    QFETCH(bool, upperHost);
    QFETCH(bool, presentB);
    QFETCH(bool, accepted);
    PeerFingerprintCache cache(clock_);
    const QString host = QStringLiteral("myhost.local");
    cache.expectFingerprint(upperPin ? a_.certificateHash.toUpper() : a_.certificateHash,
                            upperHost ? host.toUpper() : host, 41285);
    const QString presented = presentB ? b_.certificateHash : a_.certificateHash;
    QCOMPARE(cache.acceptPresented(host, 41285, presented), accepted);
    QCOMPARE(cache.observedFingerprint(host.toUpper(), 41285), presented);
    QVERIFY(cache.hasPins(host, 41285));
}

void TestSecurityContext::pinExpiresAfter120s()
{
    PeerFingerprintCache cache(clock_);
    const QString host = QStringLiteral("192.168.1.20");
    cache.expectFingerprint(a_.certificateHash, host, 41285);
    clock_.advance(Millis(120'000));
    QVERIFY(!cache.acceptPresented(host, 41285, b_.certificateHash)); // expiry is not before now yet
    clock_.advance(Millis(1'000));
    QVERIFY(cache.acceptPresented(host, 41285, b_.certificateHash));
    QVERIFY(!cache.hasPins(host, 41285));
}

void TestSecurityContext::repinRenewsAndSecondPinAdds()
{
    PeerFingerprintCache cache(clock_);
    const QString host = QStringLiteral("10.0.0.5");
    cache.expectFingerprint(a_.certificateHash, host, 1);
    clock_.advance(Millis(100'000));
    cache.expectFingerprint(a_.certificateHash, host, 1); // renews
    cache.expectFingerprint(b_.certificateHash, host, 1); // beside it
    QVERIFY(cache.acceptPresented(host, 1, b_.certificateHash));
    clock_.advance(Millis(100'000));
    QVERIFY(cache.acceptPresented(host, 1, a_.certificateHash));
    QVERIFY(!cache.acceptPresented(host, 1, QString(40, QLatin1Char('0'))));
    // Another host's pin purges this one's expired entries when it is added.
    clock_.advance(Millis(30'000));
    cache.expectFingerprint(a_.certificateHash, QStringLiteral("10.0.0.6"), 1);
    QVERIFY(!cache.hasPins(host, 1));
}

void TestSecurityContext::observedEmptiesAtCap()
{
    PeerFingerprintCache cache(clock_);
    for (int i = 0; i < PeerFingerprintCache::maxObserved; ++i)
        cache.acceptPresented(QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256), 1, a_.certificateHash);
    QCOMPARE(cache.observedCount(), 256);
    cache.acceptPresented(QStringLiteral("10.9.9.9"), 1, b_.certificateHash);
    QCOMPARE(cache.observedCount(), 1);
    QCOMPARE(cache.observedFingerprint(QStringLiteral("10.9.9.9"), 1), b_.certificateHash);
}

// Pins beyond the cap push out the ones closest to expiry; a renewed pin counts once and moves
// to the back.
void TestSecurityContext::pinsCappedOldestFirst()
{
    PeerFingerprintCache cache(clock_);
    const int cap = PeerFingerprintCache::maxPins;
    auto host = [](int i) { return QStringLiteral("10.1.%1.%2").arg(i / 250).arg(i % 250); };
    for (int i = 0; i < cap; ++i) {
        cache.expectFingerprint(a_.certificateHash, host(i), 1);
        clock_.advance(Millis(1));
    }
    cache.expectFingerprint(a_.certificateHash, host(0), 1); // renewed: now the newest
    QCOMPARE(cache.pinCount(), cap);
    for (int i = cap; i < cap + 100; ++i)
        cache.expectFingerprint(a_.certificateHash, host(i), 1);
    QCOMPARE(cache.pinCount(), cap);
    QVERIFY(cache.hasPins(host(0), 1));
    QVERIFY(!cache.hasPins(host(1), 1));
    QVERIFY(!cache.hasPins(host(100), 1));
    QVERIFY(cache.hasPins(host(101), 1));
    QVERIFY(!cache.acceptPresented(host(cap + 99), 1, b_.certificateHash)); // the pins still hold
    // All of them expire together with their time.
    clock_.advance(PeerFingerprintCache::pinLifetime + Millis(1));
    cache.purgeExpiredFingerprints();
    QCOMPARE(cache.pinCount(), 0);
    QVERIFY(!cache.hasPins(host(0), 1));
}

void TestSecurityContext::verifyObserved()
{
    NetworkLogNotifier log;
    PeerFingerprintCache cache(clock_, &log);
    const QString host = QStringLiteral("192.168.1.20");
    QVERIFY(cache.verifyObservedFingerprint(host, 41285, b_.certificateHash)); // never contacted
    cache.acceptPresented(host, 41285, a_.certificateHash);
    QVERIFY(cache.verifyObservedFingerprint(host, 41285, a_.certificateHash.toUpper()));
    QVERIFY(log.state().isEmpty());
    const QString claimed = b_.certificateHash.toUpper();
    QVERIFY(!cache.verifyObservedFingerprint(host, 41285, claimed));
    QCOMPARE(log.state().size(), 1);
    QCOMPARE(
        log.state().first().log,
        QStringLiteral("[TCP] Certificate fingerprint mismatch from 192.168.1.20: expected DTO %1, observed TLS %2")
            .arg(claimed, a_.certificateHash));
}

void TestSecurityContext::verifyPresented()
{
    NetworkLogNotifier log;
    PeerFingerprintCache cache(clock_, &log);
    const QString host = QStringLiteral("192.168.1.20");
    QVERIFY(cache.verifyPresentedFingerprint(host, a_.certificateHash, a_.certificateHash.toUpper()));
    QVERIFY(!cache.verifyPresentedFingerprint(host, b_.certificateHash, a_.certificateHash));
    // A connection without a certificate proves nothing, unlike a host never contacted.
    QVERIFY(!cache.verifyPresentedFingerprint(host, std::nullopt, a_.certificateHash));
    QCOMPARE(log.state().size(), 2);
}

// The backup holds the private key: it is made owner-only, never widened first and narrowed
// afterwards. A child with no umask and no chmod shows the mode it was created with.
void TestSecurityContext::backupIsOwnerOnlyFromItsCreation()
{
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("config/preferences.json"));
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::umask(0);
        if (!forbidChmod())
            ::_exit(3);
        try {
            const QString path = backupIdentityBeside(store, a_, 0);
            struct stat st {};
            ::_exit(::stat(QFile::encodeName(path).constData(), &st) == 0 && (st.st_mode & 07777) == 0600 ? 0 : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3)
        QSKIP("no seccomp filter here");
    QCOMPARE(WEXITSTATUS(status), 0);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(dir.filePath(QStringLiteral("config"))).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0700));
}

// A link planted at the backup's name is left alone; the backup takes the next name.
void TestSecurityContext::backupNeverWritesThroughALink()
{
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("preferences.json"));
    const QString target = dir.filePath(QStringLiteral("victim"));
    QVERIFY(QFile::link(target, dir.filePath(QStringLiteral("identity-backup-19700101T000000000Z.json"))));
    const QString path = backupIdentityBeside(store, a_, 0);
    QCOMPARE(path, dir.filePath(QStringLiteral("identity-backup-19700101T000000000Z-1.json")));
    QVERIFY(!QFile::exists(target));
    QFile backup(path);
    QVERIFY(backup.open(QIODevice::ReadOnly));
    QVERIFY(backup.readAll().contains(a_.certificateHash.toUtf8()));
}

QTEST_GUILESS_MAIN(TestSecurityContext)
} // namespace tst_security_context

#include "tst_security_context.moc"
