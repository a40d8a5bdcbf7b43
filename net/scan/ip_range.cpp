/*
 * Parses IPv4 range text into 32-bit numbers and formats such numbers as dotted text. Malformed
 * input gives no value rather than a partly filled one.
 */
#include "net/scan/ip_range.h"

#include <QStringList>

namespace vv {

namespace {

// A decimal number of 0 to 255; digits only.
std::optional<quint32> octet(QStringView text)
{
    // Three digits keep the value at 999 or less, so it cannot overflow before the check against
    // 255. Leading zeros pass: "007" is 7.
    if (text.isEmpty() || text.size() > 3)
        return std::nullopt;
    quint32 value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + quint32(c.unicode() - '0');
    }
    if (value > 255)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<quint32> parseIpv4Address(QStringView text)
{
    const auto parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    quint32 value = 0;
    for (const auto part : parts) {
        const auto o = octet(part);
        if (!o)
            return std::nullopt;
        value = (value << 8) | *o;
    }
    return value;
}

std::optional<std::pair<quint32, quint32>> parseIpRange(const QString &text)
{
    const auto sides = QStringView(text).split(QLatin1Char('-'));
    if (sides.size() != 2)
        return std::nullopt;
    const auto first = parseIpv4Address(sides.at(0).trimmed());
    if (!first)
        return std::nullopt;
    std::optional<quint32> last;
    const QStringView end = sides.at(1).trimmed();
    if (!end.contains(QLatin1Char('.'))) {
        if (const auto low = octet(end))
            last = (*first & 0xFFFFFF00u) | *low;
    } else {
        last = parseIpv4Address(end);
    }
    // Equal ends pass and form a range of one address.
    if (!last || *last < *first)
        return std::nullopt;
    return std::pair{*first, *last};
}

QString ipv4Text(quint32 a)
{
    return QStringLiteral("%1.%2.%3.%4").arg(a >> 24).arg((a >> 16) & 0xFF).arg((a >> 8) & 0xFF).arg(a & 0xFF);
}

} // namespace vv
