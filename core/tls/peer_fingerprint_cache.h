#pragma once
// Fingerprints seen on TLS handshakes per host and port, and pins that a handshake must match.
#include "core/clock.h"
#include "core/network_log.h"
#include "core/providers.h"

#include <QHash>
#include <QString>
#include <deque>
#include <optional>

namespace vv {

class NetworkLogNotifier;

class PeerFingerprintCache {
public:
    static constexpr int maxObserved = 256;
    static constexpr Millis pinLifetime{120'000};
    // Pins held at most; a new one beyond this drops the one closest to expiry.
    static constexpr int maxPins = 512;

    explicit PeerFingerprintCache(const Clock &clock = systemClock(), NetworkLogNotifier *networkLog = nullptr);

    static QString hostPortKey(const QString &host, int port);

    // Pins the fingerprint (compared in lower case) for this host and port for the next 120 s.
    void expectFingerprint(const QString &fingerprint, const QString &host, int port);
    std::optional<QString> observedFingerprint(const QString &host, int port) const;
    // The last fingerprint observed there against a claim; no observation passes. A mismatch is
    // written to the network log.
    bool verifyObservedFingerprint(const QString &host, int port, const QString &claimed);
    // The same check against the fingerprint of one reply's own connection; a connection that
    // presented no certificate never passes.
    bool verifyPresentedFingerprint(const QString &host, const std::optional<QString> &presented,
                                    const QString &claimed);
    void purgeExpiredFingerprints();

    // The handshake decision for a server certificate: records it as observed, then accepts it
    // unless an unexpired pin for this host and port names other fingerprints.
    bool acceptPresented(const QString &host, int port, const QString &fingerprint);

    int observedCount() const { return int(observed_.size()); }
    int pinCount() const { return pinCount_; }
    bool hasPins(const QString &host, int port) const { return expected_.contains(hostPortKey(host, port)); }

private:
    const Clock &clock_;
    NetworkLogNotifier *networkLog_;
    QHash<QString, QString> observed_;
    QHash<QString, QHash<QString, qint64>> expected_; // host key -> fingerprint -> expiry (monotonic ms)
    // Every pin as set, in expiry order (all live equally long); an entry whose pin was renewed or
    // removed since no longer matches expected_ and is skipped. Purging costs only what expired.
    struct QueuedPin {
        qint64 expiry;
        QString key;
        QString fingerprint;
    };
    std::deque<QueuedPin> queue_;
    int pinCount_ = 0;

    // Removes the pin the queue entry stands for, if it still does.
    bool dropQueued(const QueuedPin &pin);
    void removePins(QHash<QString, QHash<QString, qint64>>::iterator it, qint64 now);
    void logMismatch(const QString &host, const QString &claimed, const QString &observed);
};

// The one cache every outgoing HTTPS client decides server certificates with.
inline const Provider<PeerFingerprintCache> peerFingerprintCacheProvider{
    QStringLiteral("peerFingerprintCacheProvider"), [](ProviderContainer &c) {
        return std::make_shared<PeerFingerprintCache>(systemClock(), &c.read(networkLogProvider));
    }};

} // namespace vv
