#pragma once
// Wake-on-LAN: magic packets, their routes and targets, and reading MAC addresses and the wake
// setting from the platform's command output.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

namespace vv {

class WakeFormatError : public std::runtime_error {
public:
    WakeFormatError(const QString &message, const QString &source = QString())
        : std::runtime_error(message.toStdString()), source_(source)
    {}
    const QString &source() const { return source_; }

private:
    QString source_;
};

// Six pairs of lower-case hex digits joined by ":", or none.
std::optional<QString> normalizeMacAddress(const QString &text);
// 6 × 0xFF then the MAC 16 times; throws WakeFormatError("Invalid MAC address").
QByteArray buildMagicPacket(const QString &mac);

struct WakeTarget {
    QString address;
    int port = 9;
    bool operator==(const WakeTarget &) const = default;
};

struct WakeRoute {
    QString bindAddress;
    QString interfaceName; // "any" for the unbound route
    QList<WakeTarget> targets;
    bool operator==(const WakeRoute &) const = default;
};

struct InterfaceAddress {
    QString interfaceName;
    QString address; // IPv4 text
};

// The /24 broadcast of a unicast IPv4 address; none for malformed, loopback and class D/E.
std::optional<QString> broadcastAddressFor(const QString &ip);
// Each address on port 9 then 7, without repeats.
QList<WakeTarget> wakeTargets(const QStringList &addresses);
// One route per usable interface address, then the "any" route.
QList<WakeRoute> wakeRoutes(const QString &lastIp, const QList<InterfaceAddress> &interfaces);

// Command-output parsing (the formats of "ifconfig" and "pmset -g").
QStringList splitInterfaceBlocks(const QString &listing);
QStringList macAddressesInBlock(const QString &block);
bool isExcludedInterfaceName(const QString &name);
std::optional<QString> macAddressOfInterface(const QString &listing, const QString &interfaceName);
QStringList macAddressesFromInterfaceListing(const QString &listing);
// The peer's route interface first (even when excluded), then every listed MAC not yet taken.
QStringList localMacAddressesFrom(const QString &listing, const std::optional<QString> &routeInterface);

enum class WakeOnLanStatus { disabled, enabled, unknown, unsupported };
enum class WakeOnLanStatusMessage { enabled, disabledMac, unknown };
struct WakeOnLanCheckResult {
    WakeOnLanStatus status;
    WakeOnLanStatusMessage message;
    bool operator==(const WakeOnLanCheckResult &) const = default;
};
WakeOnLanCheckResult wakeOnLanStatusFromPmset(const QString &output);

} // namespace vv
