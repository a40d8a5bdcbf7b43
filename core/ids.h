#pragma once
// Identifiers: time-based ids for history entries, random pairing keys.
#include "core/clock.h"

#include <QString>

namespace vv {

// Version-1 UUIDs from the given clock with a random node and clock sequence, as 32 lower-case
// hex digits. Ids of one generator are strictly distinct, also within one clock tick or when the
// clock goes back.
class TimeUuidGenerator {
public:
    explicit TimeUuidGenerator(const Clock &clock);
    QString next();

private:
    const Clock &clock_;
    quint64 node_;
    quint16 clockSeq_;
    quint64 last_ = 0; // 100 ns ticks since 1582-10-15
};

// A new history entry id, distinct from every other one of this process.
QString newHistoryId();

// A pairing key: a credential, so 122 bits from the system's cryptographic source, written as a
// version-4 UUID of 32 lower-case hex digits without dashes.
QString newPairingKey();

} // namespace vv
