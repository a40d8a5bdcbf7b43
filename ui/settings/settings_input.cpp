#include "ui/settings/settings_input.h"

#include "core/stores/power_history.h"
#include "net/scan/ip_range.h"

#include <algorithm>
#include <utility>

namespace vv::ui {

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
    return address && (*address >> 28) == 0xE; // 224.0.0.0/4
}

NetworkSettingsChange readNetworkSettingsForm(const NetworkSettingsForm &form)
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
    } else if (parseIpRange(range)) {
        // Any size and any block: the sweep forms its addresses as it goes, at the pool's pace.
        change.range = NetworkSettingsChange::Range::store;
        change.rangeText = range;
    }
    return change;
}

} // namespace vv::ui
