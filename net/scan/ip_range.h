#pragma once
// IP range texts of the scan setting ("a.b.c.d-e.f.g.h" or "a.b.c.d-h") and the addresses they
// span, formed one at a time.
#include <QString>
#include <QtGlobal>
#include <optional>
#include <utility>

namespace vv {

// First and last address as 32-bit numbers; none when the text is no valid range. Every octet,
// and a short-form end, must lie in 0..255.
std::optional<std::pair<quint32, quint32>> parseIpRange(const QString &text);
// One dotted address of four decimal octets, as a 32-bit number; none for anything else.
std::optional<quint32> parseIpv4Address(QStringView text);

QString ipv4Text(quint32 address);

inline quint64 ipRangeSize(const std::pair<quint32, quint32> &range) { return quint64(range.second) - range.first + 1; }

// Walks [first, last] inclusive without holding the addresses; safe up to 255.255.255.255.
class Ipv4Cursor {
public:
    Ipv4Cursor(quint32 first, quint32 last) : next_(first), end_(quint64(last) + 1) {}
    std::optional<quint32> next()
    {
        if (next_ >= end_)
            return std::nullopt;
        return quint32(next_++);
    }

private:
    quint64 next_;
    quint64 end_;
};

} // namespace vv
