#pragma once
// An instant with microsecond precision and a UTC-or-local flag; QDateTime keeps milliseconds only.
#include <QString>
#include <QtGlobal>
#include <optional>

namespace vv {

class DateTime {
public:
    DateTime() = default;
    static DateTime fromMicros(qint64 microsSinceEpoch, bool utc) { return DateTime(microsSinceEpoch, utc); }
    static DateTime nowLocal();
    static DateTime nowUtc();

    qint64 microsSinceEpoch() const { return micros_; }
    qint64 msSinceEpoch() const;
    bool isUtc() const { return utc_; }
    DateTime toUtc() const { return DateTime(micros_, true); }
    DateTime toLocal() const { return DateTime(micros_, false); }
    int microsOfMilli() const; // 0..999

    // UTC ISO 8601: YYYY-MM-DDTHH:MM:SS.mmm[uuu]Z; microseconds only when non-zero.
    QString toIsoUtc() const;
    // Local wall time: YYYY-MM-DD HH:MM:SS.mmm[uuu]; microseconds only when non-zero.
    QString toLocalText() const;
    // ISO 8601 with "Z" or a numeric offset gives UTC, no zone gives local time.
    static std::optional<DateTime> parseIso(const QString &text);
    // Text form inside records: toIsoUtc() for a UTC instant, toLocalText() for a local one.
    QString toString() const { return utc_ ? toIsoUtc() : toLocalText(); }

    bool operator==(const DateTime &o) const { return micros_ == o.micros_ && utc_ == o.utc_; }
    bool operator!=(const DateTime &o) const { return !(*this == o); }

private:
    DateTime(qint64 micros, bool utc) : micros_(micros), utc_(utc) {}
    qint64 micros_ = 0;
    bool utc_ = true;
};

size_t qHash(const DateTime &d, size_t seed = 0);

} // namespace vv
