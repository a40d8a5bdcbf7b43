/*
 * Converts between a single count of microseconds since the epoch and text. Since QDateTime stops
 * at milliseconds, the count is split by msSinceEpoch() and microsOfMilli(): QDateTime formats the
 * first part and withMicros() appends the second. parseIso() goes the other way, letting QDateTime
 * resolve whole seconds and adding the fraction itself.
 */
#include "core/datetime.h"

#include "core/clock.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QRegularExpression>
#include <QTimeZone>

namespace vv {

namespace {
// Rounds toward negative infinity, where C++ division rounds toward zero. For instants before 1970
// this keeps microsOfMilli() in range: -1 µs gives -1 ms and a remainder of 999, not 0 ms and -1.
qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

QString withMicros(const QDateTime &dt, const QString &format, int micros, const QString &suffix)
{
    QString text = dt.toString(format);
    // The format must end in "zzz", because these three digits continue the fraction: 7 is written
    // "007", so .123 becomes .123007.
    if (micros != 0)
        text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text + suffix;
}
} // namespace

DateTime DateTime::nowLocal() { return DateTime(systemClock().nowMicros(), false); }
DateTime DateTime::nowUtc() { return DateTime(systemClock().nowMicros(), true); }

qint64 DateTime::msSinceEpoch() const { return floorDiv(micros_, 1000); }

int DateTime::microsOfMilli() const { return int(micros_ - msSinceEpoch() * 1000); }

QString DateTime::toIsoUtc() const
{
    const auto dt = QDateTime::fromMSecsSinceEpoch(msSinceEpoch(), QTimeZone::utc());
    return withMicros(dt, QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"), microsOfMilli(), QStringLiteral("Z"));
}

QString DateTime::toLocalText() const
{
    const auto dt = QDateTime::fromMSecsSinceEpoch(msSinceEpoch(), Qt::LocalTime);
    return withMicros(dt, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"), microsOfMilli(), QString());
}

std::optional<DateTime> DateTime::parseIso(const QString &text)
{
    static const QRegularExpression re(
        QStringLiteral("^([+-]?\\d{4,6})-(\\d{2})-(\\d{2})[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d{1,9}))?)?"
                       "(Z|z|[+-]\\d{2}(?::?\\d{2})?)?$"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const int h = m.captured(4).toInt(), min = m.captured(5).toInt();
    const int s = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    const QTime time(h, min, s);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    QString frac = m.captured(7);
    qint64 micros = 0;
    // Padding on the right keeps the decimal place: "5" becomes 500000. Digits after the sixth are
    // cut off, not rounded.
    if (!frac.isEmpty())
        micros = frac.left(6).leftJustified(6, QLatin1Char('0')).toLongLong();
    const QString zone = m.captured(8);
    QDateTime dt;
    bool utc = false;
    if (zone.isEmpty()) {
        dt = QDateTime(date, time, Qt::LocalTime);
    } else {
        // A numeric offset only serves to find the instant and is not kept: 12:00+02:00 becomes
        // 10:00 UTC.
        utc = true;
        int offset = 0;
        if (zone != QLatin1String("Z") && zone != QLatin1String("z")) {
            QString digits = zone.mid(1);
            digits.remove(QLatin1Char(':'));
            const int oh = digits.left(2).toInt();
            const int om = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
            if (oh > 23 || om > 59)
                return std::nullopt;
            // "+05:30" has become "0530" here, giving 5 * 3600 + 30 * 60 = 19800 seconds.
            offset = (oh * 3600 + om * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
        }
        dt = QDateTime(date, time, QTimeZone(offset));
    }
    if (!dt.isValid())
        return std::nullopt;
    return DateTime(dt.toMSecsSinceEpoch() * 1000 + micros, utc);
}

// Mixes in the flag as well because operator== compares it.
size_t qHash(const DateTime &d, size_t seed) { return qHashMulti(seed, d.microsSinceEpoch(), d.isUtc()); }

} // namespace vv
