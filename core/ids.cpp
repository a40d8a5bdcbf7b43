/*
 * Builds 16-byte UUIDs and writes them as hex without dashes. History ids come from one generator
 * that combines clock ticks with a node and sequence drawn once, while pairing keys are random on
 * each call.
 */
#include "core/ids.h"

#include <QRandomGenerator>
#include <cstring>

namespace vv {

namespace {
// 100 ns ticks between the Gregorian reform (the UUID epoch) and the Unix epoch.
constexpr quint64 gregorianOffset = 0x01B21DD213814000ULL;

QString hex(const quint8 (&bytes)[16])
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), 16).toHex());
}
} // namespace

TimeUuidGenerator::TimeUuidGenerator(const Clock &clock) : clock_(clock)
{
    auto &rng = *QRandomGenerator::system();
    // A random node has the multicast bit set so it never equals a real MAC address.
    node_ = (rng.generate64() & 0xFFFFFFFFFFFFULL) | 0x010000000000ULL;
    // Keeps 14 bits, since next() puts the variant in the top two bits of this field.
    clockSeq_ = quint16(rng.generate() & 0x3FFF);
}

QString TimeUuidGenerator::next()
{
    quint64 ticks = quint64(clock_.nowMicros()) * 10 + gregorianOffset;
    // A clock that stands still or goes back makes the count step on by one from the last id: two
    // calls in the same microsecond give T and T + 1. last_ is updated without a lock, so calls on
    // one generator must not overlap.
    if (ticks <= last_)
        ticks = last_ + 1;
    last_ = ticks;
    ticks &= 0x0FFFFFFFFFFFFFFFULL;

    const quint32 timeLow = quint32(ticks);
    const quint16 timeMid = quint16(ticks >> 32);
    const quint16 timeHi = quint16((ticks >> 48) & 0x0FFF) | 0x1000;
    const quint16 seq = (clockSeq_ & 0x3FFF) | 0x8000;
    quint8 b[16];
    b[0] = quint8(timeLow >> 24);
    b[1] = quint8(timeLow >> 16);
    b[2] = quint8(timeLow >> 8);
    b[3] = quint8(timeLow);
    b[4] = quint8(timeMid >> 8);
    b[5] = quint8(timeMid);
    b[6] = quint8(timeHi >> 8);
    b[7] = quint8(timeHi);
    b[8] = quint8(seq >> 8);
    b[9] = quint8(seq);
    for (int i = 0; i < 6; ++i)
        b[10 + i] = quint8(node_ >> (8 * (5 - i)));
    return hex(b);
}

QString newHistoryId()
{
    // Shared by all calls, since last_ can only keep ids distinct within one generator.
    static TimeUuidGenerator generator(systemClock());
    return generator.next();
}

QString newPairingKey()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    quint8 b[16];
    std::memcpy(b, words, sizeof b);
    // Byte 6 carries version 4 and byte 8 the variant; these six bits are not random.
    b[6] = quint8((b[6] & 0x0F) | 0x40);
    b[8] = quint8((b[8] & 0x3F) | 0x80);
    return hex(b);
}

} // namespace vv
