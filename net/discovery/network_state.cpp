/*
 * Keeps the ordered list of this machine's private IPv4 addresses as notifier state. refresh()
 * starts the connectivity watcher on its first call and then collects, orders and publishes the
 * addresses at once; later change signals reach the same collection step through a debounce timer.
 * The scan list lives beside the state in legacyScan_ and is replaced on each collection, even
 * when the published state stays the same.
 */
#include "net/discovery/network_state.h"

#include "core/log.h"
#include "net/discovery/connectivity_watcher.h"

#include <QHostAddress>
#include <algorithm>
#include <exception>

namespace vv {

bool isPrivateIpv4Address(const QString &text)
{
    QHostAddress address;
    if (!address.setAddress(text) || address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    // QHostAddress also takes "10" or "10.1" as IPv4; only the four-part form counts.
    if (text.count(QLatin1Char('.')) != 3)
        return false;
    const quint32 v = address.toIPv4Address();
    const quint32 a = v >> 24, b = (v >> 16) & 0xff;
    return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

namespace {
QStringList sortByScore(QStringList list, const std::optional<QString> &preferred)
{
    auto score = [&](const QString &ip) {
        if (preferred && ip == *preferred)
            return 10;
        return ip.endsWith(QStringLiteral(".1")) ? 0 : 1;
    };
    std::stable_sort(list.begin(), list.end(), [&](const QString &l, const QString &r) { return score(l) > score(r); });
    return list;
}

QString bracketed(const QStringList &list)
{
    return QLatin1Char('[') + list.join(QStringLiteral(", ")) + QLatin1Char(']');
}
} // namespace

QStringList orderLocalIps(const QStringList &addresses, const std::optional<QString> &preferred)
{
    if (!preferred)
        return sortByScore(addresses, std::nullopt);
    if (addresses.isEmpty())
        return {*preferred};
    // The preferred address is kept even when no interface lists it.
    QStringList list{*preferred};
    for (const QString &ip : addresses)
        if (!list.contains(ip))
            list.append(ip);
    // Passing no preference here lets the ".1" address score 0 instead of 10, so it sinks behind
    // the ordinary addresses.
    if (preferred->endsWith(QStringLiteral(".1")))
        return sortByScore(list, std::nullopt);
    return sortByScore(list, preferred);
}

std::shared_ptr<ConnectivityWatcher> makeConnectivityWatcher()
{
    return std::make_shared<NetlinkConnectivityWatcher>();
}

NetworkStateNotifier::NetworkStateNotifier(NetworkPlatform &platform, ConnectivityWatcher &watcher, Timers &timers,
                                           QObject *parent)
    : StateNotifier(NetworkState{}, parent), platform_(platform), watcher_(watcher), timers_(timers)
{}

NetworkStateNotifier::~NetworkStateNotifier() = default;

// The two sources fail independently: an exception from either is logged and leaves its part
// empty, so the other still contributes. When both fail, the result holds empty lists.
CollectedAddresses NetworkStateNotifier::collectNetworkAddresses()
{
    std::optional<QString> wifi;
    try {
        wifi = platform_.wifiIpv4Address();
    } catch (...) {
        loggers::networkInfo().warning(QStringLiteral("Failed to get wifi IP"),
                                       log::describe(std::current_exception()));
    }
    // orderLocalIps() keeps a preferred address without checking its range, so one that is not
    // private has to be dropped before it gets there.
    if (wifi && !isPrivateIpv4Address(*wifi))
        wifi.reset();

    QList<NetworkInterfaceAddress> listed;
    try {
        listed = listInterfaceAddresses(platform_);
    } catch (...) {
        loggers::networkInfo().write(LogLevel::Info, QStringLiteral("Failed to get network interfaces"),
                                     log::describe(std::current_exception()));
    }
    QStringList priv;
    for (const auto &a : listed)
        if (isPrivateIpv4Address(a.address))
            priv.append(a.address);

    return CollectedAddresses{orderLocalIps(priv, wifi), orderLocalIps(priv, wifi)};
}

NetworkState NetworkStateNotifier::refreshNetworkState(const NetworkState &current)
{
    const CollectedAddresses collected = collectNetworkAddresses();
    legacyScan_ = collected.legacyScan;
    loggers::networkInfo().info(QStringLiteral("Network state: ") + bracketed(collected.local)
                                + QStringLiteral(", legacy scan: ") + bracketed(collected.legacyScan));
    // The initialized test matters on the first refresh: finding no addresses still yields a new
    // state marked initialized, although the lists are equal.
    if (current.initialized && current.localIps == collected.local)
        return current;
    return NetworkState{collected.local, true};
}

NetworkState NetworkStateNotifier::refresh()
{
    watchConnectivity();
    apply(refreshNetworkState(state()));
    return state();
}

void NetworkStateNotifier::apply(const NetworkState &next)
{
    // Watchers hear only of a changed value.
    if (next != state())
        setState(next);
}

void NetworkStateNotifier::watchConnectivity()
{
    if (watching_)
        return;
    // Set before start(), so a failed start is logged once and not tried again by later refreshes.
    // The signal is connected first so that a change reported during start() is not missed.
    watching_ = true;
    connect(&watcher_, &ConnectivityWatcher::changed, this, &NetworkStateNotifier::onConnectivityChanged);
    if (!watcher_.start())
        loggers::networkInfo().warning(QStringLiteral("Failed to watch connectivity changes"), watcher_.errorString());
}

// The state is read when the timer fires, not when it is armed. With the 400 ms delay, signals at
// 0, 100 and 300 ms lead to one refresh at about 700 ms.
void NetworkStateNotifier::onConnectivityChanged()
{
    // Replacing the handle cancels the pending refresh: a burst ends in one refresh.
    debounceTimer_ = timers_.singleShot(debounce, [this] { apply(refreshNetworkState(state())); });
}

} // namespace vv
