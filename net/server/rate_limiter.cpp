/*
 * Decides per key whether a request may pass. Each call first drops buckets past their expiry,
 * then refills or creates the key's bucket, takes one token if there is one, and stores the result
 * back.
 */
#include "net/server/rate_limiter.h"

#include <algorithm>

namespace vv {

bool RateLimiter::tryAcquire(const QString &key)
{
    const qint64 now = clock_.nowMicros();
    buckets_.removeIf([now](const auto &it) { return now - it.value().lastRefill > expiryMicros; });
    RateBucket bucket;
    if (const auto it = buckets_.constFind(key); it != buckets_.cend()) {
        bucket = *it;
        const qint64 elapsed = now - bucket.lastRefill;
        const qint64 added = elapsed > 0 ? qint64(capacity_) * elapsed / windowMicros : 0;
        // With capacity 10 a token takes 6 s: after 5 s the division gives 0 and lastRefill stays,
        // so the waiting time keeps adding up across refused tries.
        if (added > 0) {
            bucket.tokens = std::min<qint64>(capacity_, bucket.tokens + added);
            bucket.lastRefill = now;
        }
    } else {
        if (buckets_.size() >= maxBuckets) {
            const auto oldest = std::min_element(buckets_.cbegin(), buckets_.cend(), [](const auto &a, const auto &b) {
                return a.lastRefill < b.lastRefill;
            });
            buckets_.erase(oldest);
        }
        bucket = RateBucket{capacity_, now};
    }
    if (bucket.tokens < 1) {
        buckets_.insert(key, bucket);
        return false;
    }
    --bucket.tokens;
    buckets_.insert(key, bucket);
    return true;
}

} // namespace vv
