#include "ui/settings/settings_input.h"

#include "core/stores/power_history.h"
#include "net/scan/ip_range.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vv::ui {

namespace {

struct Block {
    quint32 first;
    quint32 last;
    bool holds(quint32 from, quint32 to) const { return from >= first && to <= last; }
};

constexpr Block cidr(quint32 base, int prefix) { return {base, base | (0xFFFFFFFFu >> prefix)}; }

constexpr std::array<Block, 4> localSpace{
    cidr(0x0A000000u, 8),  // 10/8
    cidr(0xAC100000u, 12), // 172.16/12
    cidr(0xC0A80000u, 16), // 192.168/16
    cidr(0xA9FE0000u, 16), // 169.254/16
};

} // namespace

std::optional<qint64> parseHistoryDepth(const QString &text)
{
    const QString digits = text.trimmed();
    if (digits.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        // Past the upper limit the rest of the digits can only make it larger.
        value = std::min(value * 10 + (c.unicode() - u'0'), maxHistoryLimit + 1);
    }
    return std::clamp(value, minHistoryLimit, maxHistoryLimit);
}

bool isMulticastGroup(const QString &group)
{
    const std::optional<quint32> address = parseIpv4Address(group);
    return address && cidr(0xE0000000u, 4).holds(*address, *address);
}

bool isScanRangeAllowed(quint32 first, quint32 last, const QStringList &localAddresses)
{
    if (first > last)
        return false;
    for (const Block &block : localSpace)
        if (block.holds(first, last))
            return true;
    for (const QString &text : localAddresses) {
        if (const std::optional<quint32> address = parseIpv4Address(text))
            if (cidr(*address & 0xFFFFFF00u, 24).holds(first, last))
                return true;
    }
    return false;
}

NetworkSettingsChange readNetworkSettingsForm(const NetworkSettingsForm &form, const QStringList &localAddresses)
{
    NetworkSettingsChange change;
    change.port = parsePortInput(form.port);
    const MulticastInput multicast = parseMulticastInput(form.multicast);
    if (isMulticastGroup(multicast.group))
        change.multicast = multicast;
    change.multicastScan = form.multicastScan;
    change.mdnsScan = form.mdnsScan;
    change.fullNetScan = form.fullNetScan;
    const QString range = form.range.trimmed();
    if (range.isEmpty()) {
        change.range = NetworkSettingsChange::Range::remove;
    } else if (const auto bounds = parseIpRange(range);
               bounds && isScanRangeAllowed(bounds->first, bounds->second, localAddresses)) {
        change.range = NetworkSettingsChange::Range::store;
        change.rangeText = range;
    }
    return change;
}

} // namespace vv::ui
