/*
 * Turns the end of a keep-awake status into milliseconds left, and those into a clock text, with
 * both steps stopping at zero so that a past end never shows as negative.
 */
#include "ui/power/remaining_time.h"

#include <algorithm>

namespace vv::ui {

QString formatRemaining(Millis remaining)
{
    // 3,725,999 ms drop to 3725 s, so h is 1 and ms is "02:05", giving "1:02:05"; 65,000 ms give
    // "01:05".
    const qint64 s = std::clamp<qint64>(remaining.count() / 1000, 0, 86'400);
    const qint64 h = s / 3600;
    const QString ms =
        QStringLiteral("%1:%2").arg((s % 3600) / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
    return h > 0 ? QString::number(h) + QLatin1Char(':') + ms : ms;
}

Millis remainingOf(const KeepAwakeStatus &status, const Clock &clock)
{
    if (!status.until)
        return Millis(0);
    return Millis(std::max<qint64>(0, (status.until->microsSinceEpoch() - clock.nowMicros()) / 1000));
}

} // namespace vv::ui
