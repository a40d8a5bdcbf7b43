/*
 * Lists the interfaces that are up through Qt, keeping for each its IPv4 addresses that are
 * neither loopback nor link-local, and finds a wireless address by probing sysfs. Both the
 * wireless lookup and the flat address list start from a fresh listNetworkInterfaces() call, so
 * nothing is cached between calls.
 */
#include "net/discovery/network_interfaces.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>

namespace vv {

namespace {
bool listedAddress(const QHostAddress &ip)
{
    return ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback() && !ip.isLinkLocal();
}
} // namespace

QList<NetworkInterfaceInfo> LinuxNetworkPlatform::listNetworkInterfaces()
{
    QList<NetworkInterfaceInfo> out;
    const auto all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : all) {
        if (!iface.flags().testFlag(QNetworkInterface::IsUp))
            continue;
        NetworkInterfaceInfo info{iface.name(), iface.index(), {}};
        for (const QNetworkAddressEntry &entry : iface.addressEntries())
            if (listedAddress(entry.ip())) {
                info.ipv4.append(entry.ip().toString());
                info.ipv4PrefixLengths.append(entry.prefixLength());
            }
        // An interface that is up but has no listed address is still reported, with an empty ipv4
        // list.
        out.append(info);
    }
    return out;
}

std::optional<QString> LinuxNetworkPlatform::wifiIpv4Address()
{
    for (const NetworkInterfaceInfo &iface : listNetworkInterfaces()) {
        if (iface.ipv4.isEmpty())
            continue;
        // With the default root, wlan0 is tested as /sys/class/net/wlan0/wireless; the first match
        // in listing order wins.
        if (QFileInfo::exists(sysClassNet_ + QLatin1Char('/') + iface.name + QStringLiteral("/wireless")))
            return iface.ipv4.first();
    }
    return std::nullopt;
}

QList<NetworkInterfaceAddress> listInterfaceAddresses(NetworkPlatform &platform)
{
    QList<NetworkInterfaceAddress> out;
    for (const NetworkInterfaceInfo &iface : platform.listNetworkInterfaces())
        for (const QString &address : iface.ipv4)
            out.append(NetworkInterfaceAddress{address, iface.name, iface.index});
    return out;
}

} // namespace vv
