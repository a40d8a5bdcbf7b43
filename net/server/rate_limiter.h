#pragma once
// The per-address token bucket the routes limit requests with.
#include "core/clock.h"

#include <QHash>
#include <QString>

namespace vv {

// Token buckets per key: `capacity` requests at once, refilled by `capacity` per minute; a
// bucket untouched for more than two minutes is forgotten. The keys are remote addresses, which a
// stranger holding many can multiply: past `maxBuckets` the longest untouched one gives way.
class RateLimiter {
public:
    static constexpr qint64 windowMicros = 60'000'000;
    static constexpr qint64 expiryMicros = 120'000'000;
    static constexpr int maxBuckets = 4096;

    RateLimiter(int capacity, const Clock &clock = systemClock()) : capacity_(capacity), clock_(clock) {}

    bool tryAcquire(const QString &key);
    int capacity() const { return capacity_; }
    int bucketCount() const { return int(buckets_.size()); }

private:
    struct RateBucket {
        qint64 tokens = 0;
        qint64 lastRefill = 0; // wall microseconds
    };
    int capacity_;
    const Clock &clock_;
    QHash<QString, RateBucket> buckets_;
};

} // namespace vv
