#pragma once
// The machine's network interfaces and Wi-Fi address as platform services.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vv {

struct NetworkInterfaceInfo {
    QString name;
    int index = 0;
    QStringList ipv4;               // in interface order, without loopback and link-local addresses
    QList<int> ipv4PrefixLengths{}; // of each ipv4 entry, in the same order; missing ones are unknown

    bool operator==(const NetworkInterfaceInfo &) const = default;
};

struct NetworkInterfaceAddress {
    QString address;
    QString interfaceName;
    int index = 0;

    bool operator==(const NetworkInterfaceAddress &) const = default;
};

class NetworkPlatform {
public:
    virtual ~NetworkPlatform() = default;
    // Interfaces that are up, with their IPv4 addresses; throws on failure.
    virtual QList<NetworkInterfaceInfo> listNetworkInterfaces() = 0;
    // The IPv4 address of the wireless interface, if there is one; throws on failure.
    virtual std::optional<QString> wifiIpv4Address() = 0;
};

// Reads the interfaces through the kernel; an interface is wireless when sysfs has
// <sysClassNet>/<name>/wireless.
class LinuxNetworkPlatform final : public NetworkPlatform {
public:
    explicit LinuxNetworkPlatform(QString sysClassNet = QStringLiteral("/sys/class/net"))
        : sysClassNet_(std::move(sysClassNet))
    {}
    QList<NetworkInterfaceInfo> listNetworkInterfaces() override;
    std::optional<QString> wifiIpv4Address() override;

private:
    QString sysClassNet_;
};

// One entry per address of every interface, interfaces in listing order.
QList<NetworkInterfaceAddress> listInterfaceAddresses(NetworkPlatform &platform);

} // namespace vv
