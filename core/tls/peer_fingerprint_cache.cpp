#include "core/tls/peer_fingerprint_cache.h"

#include "core/network_log.h"

namespace vv {

PeerFingerprintCache::PeerFingerprintCache(const Clock &clock, NetworkLogNotifier *networkLog)
    : clock_(clock), networkLog_(networkLog)
{
}

QString PeerFingerprintCache::hostPortKey(const QString &host, int port)
{
    return host.toLower() + QLatin1Char(':') + QString::number(port);
}

void PeerFingerprintCache::expectFingerprint(const QString &fingerprint, const QString &host, int port)
{
    purgeExpiredFingerprints();
    expected_[hostPortKey(host, port)][fingerprint.toLower()] = clock_.monotonicMs() + pinLifetime.count();
}

std::optional<QString> PeerFingerprintCache::observedFingerprint(const QString &host, int port) const
{
    const auto it = observed_.constFind(hostPortKey(host, port));
    if (it == observed_.constEnd())
        return std::nullopt;
    return *it;
}

bool PeerFingerprintCache::verifyObservedFingerprint(const QString &host, int port, const QString &claimed)
{
    const auto observed = observedFingerprint(host, port);
    if (!observed || *observed == claimed.toLower())
        return true;
    logMismatch(host, claimed, *observed);
    return false;
}

bool PeerFingerprintCache::verifyPresentedFingerprint(const QString &host, const std::optional<QString> &presented,
                                                      const QString &claimed)
{
    if (presented && presented->toLower() == claimed.toLower())
        return true;
    logMismatch(host, claimed, presented ? presented->toLower() : QStringLiteral("none"));
    return false;
}

void PeerFingerprintCache::logMismatch(const QString &host, const QString &claimed, const QString &observed)
{
    if (networkLog_)
        networkLog_->addLog(QStringLiteral("[TCP] Certificate fingerprint mismatch from %1: expected DTO %2, observed TLS %3")
                                .arg(host, claimed, observed));
}

void PeerFingerprintCache::purgeExpiredFingerprints()
{
    const qint64 now = clock_.monotonicMs();
    for (auto it = expected_.begin(); it != expected_.end();) {
        it->removeIf([now](const auto &pin) { return pin.value() < now; });
        it = it->isEmpty() ? expected_.erase(it) : std::next(it);
    }
}

bool PeerFingerprintCache::acceptPresented(const QString &host, int port, const QString &fingerprint)
{
    const QString key = hostPortKey(host, port);
    const QString fp = fingerprint.toLower();
    if (observed_.size() > maxObserved - 1)
        observed_.clear();
    observed_.insert(key, fp);

    auto it = expected_.find(key);
    if (it == expected_.end())
        return true;
    const qint64 now = clock_.monotonicMs();
    it->removeIf([now](const auto &pin) { return pin.value() < now; });
    if (it->isEmpty()) {
        expected_.erase(it);
        return true;
    }
    return it->contains(fp);
}

} // namespace vv
