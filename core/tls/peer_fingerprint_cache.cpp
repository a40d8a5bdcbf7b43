/*
 * Two tables are kept under a lower-case host and port: the last fingerprint a handshake showed,
 * and the pins that a later handshake there has to match. A caller pins with expectFingerprint,
 * acceptPresented decides the handshake and records what it saw, and the two verify methods
 * afterwards compare a peer's claim with that record or with one reply's own connection. Pins live
 * in expected_, while queue_ lists them by expiry so that purging and eviction look only at its
 * front. A queue entry counts only while its expiry equals the one in expected_, and pinCount_ has
 * to change with each pin added or removed.
 */
#include "core/tls/peer_fingerprint_cache.h"

#include "core/network_log.h"

namespace vv {

PeerFingerprintCache::PeerFingerprintCache(const Clock &clock, NetworkLogNotifier *networkLog)
    : clock_(clock), networkLog_(networkLog)
{}

QString PeerFingerprintCache::hostPortKey(const QString &host, int port)
{
    return host.toLower() + QLatin1Char(':') + QString::number(port);
}

void PeerFingerprintCache::expectFingerprint(const QString &fingerprint, const QString &host, int port)
{
    purgeExpiredFingerprints();
    const QString key = hostPortKey(host, port);
    const QString fp = fingerprint.toLower();
    const qint64 expiry = clock_.monotonicMs() + pinLifetime.count();
    // The eviction below may erase this very host's table, so the reference is used only for the
    // contains test and the store looks the key up again.
    QHash<QString, qint64> &pins = expected_[key];
    if (!pins.contains(fp)) {
        // Full: the pin closest to its expiry makes room.
        while (pinCount_ >= maxPins && !queue_.empty()) {
            dropQueued(queue_.front());
            queue_.pop_front();
        }
        ++pinCount_;
    }
    // A renewal only overwrites the expiry: a pin set at 10,000 ms and again at 50,000 ms ends at
    // 170,000 ms, and its queue entry for 130,000 ms is stale.
    expected_[key][fp] = expiry;
    queue_.push_back(QueuedPin{expiry, key, fp});
    // Renewals leave stale entries behind; keep the queue within a few times the pins.
    if (queue_.size() > size_t(4 * maxPins)) {
        std::deque<QueuedPin> live;
        for (QueuedPin &q : queue_) {
            const auto it = expected_.constFind(q.key);
            if (it != expected_.cend() && it->value(q.fingerprint, -1) == q.expiry)
                live.push_back(std::move(q));
        }
        queue_ = std::move(live);
    }
}

bool PeerFingerprintCache::dropQueued(const QueuedPin &pin)
{
    auto it = expected_.find(pin.key);
    if (it == expected_.end())
        return false;
    auto p = it->find(pin.fingerprint);
    // Comparing expiries keeps a stale entry from removing the pin that was renewed after it.
    if (p == it->end() || *p != pin.expiry)
        return false; // renewed or already gone
    it->erase(p);
    --pinCount_;
    if (it->isEmpty())
        expected_.erase(it);
    return true;
}

void PeerFingerprintCache::removePins(QHash<QString, QHash<QString, qint64>>::iterator it, qint64 now)
{
    // A pin still holds in the millisecond of its expiry, as in purgeExpiredFingerprints. Queue
    // entries stay behind and are later skipped by dropQueued.
    pinCount_ -= int(it->removeIf([now](const auto &pin) { return pin.value() < now; }));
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
        networkLog_->addLog(
            QStringLiteral("[TCP] Certificate fingerprint mismatch from %1: expected DTO %2, observed TLS %3")
                .arg(host, boundedPeerText(claimed), observed));
}

void PeerFingerprintCache::purgeExpiredFingerprints()
{
    const qint64 now = clock_.monotonicMs();
    while (!queue_.empty() && queue_.front().expiry < now) {
        dropQueued(queue_.front());
        queue_.pop_front();
    }
}

bool PeerFingerprintCache::acceptPresented(const QString &host, int port, const QString &fingerprint)
{
    const QString key = hostPortKey(host, port);
    const QString fp = fingerprint.toLower();
    // At 256 entries the whole table is emptied before the insert, so it never grows past
    // maxObserved.
    if (observed_.size() > maxObserved - 1)
        observed_.clear();
    // Recorded before the decision, so a refused certificate is remembered as well.
    observed_.insert(key, fp);

    auto it = expected_.find(key);
    if (it == expected_.end())
        return true;
    // Expired pins go first; otherwise a host whose pins have all lapsed would refuse a new
    // certificate instead of counting as unpinned.
    removePins(it, clock_.monotonicMs());
    if (it->isEmpty()) {
        expected_.erase(it);
        return true;
    }
    return it->contains(fp);
}

} // namespace vv
