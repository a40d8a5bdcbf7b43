#pragma once
// Sends magic packets over every usable route, and reads this machine's wake facts.
#include "core/clock.h"
#include "core/network_log.h"
#include "core/providers.h"
#include "core/models/favorite_device.h"
#include "net/access/mac_address_lookup.h"
#include "net/discovery/network_interfaces.h"
#include "net/discovery/udp_socket.h"
#include "net/wol/wake_on_lan.h"

#include <QCoroTask>
#include <functional>

namespace vv {

class WakeSendError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class WakeStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Route texts ("en0 -> 192.168.1.255:9") of the targets that were used, in order.
QCoro::Task<QStringList> sendMagicPackets(QStringList macs, QString lastIp, NetworkPlatform &platform,
                                          UdpSocketFactory &sockets, Timers &timers);

// Where this machine's MAC addresses and wake setting come from.
class WakePlatform {
public:
    virtual ~WakePlatform() = default;
    // Interface blocks in the "name: …" / "ether xx:…" form the parser reads; empty when unknown.
    virtual QCoro::Task<QString> interfaceListing() = 0;
    // The interface the route to peerIp leaves through, if known.
    virtual QCoro::Task<std::optional<QString>> routeInterfaceFor(QString peerIp) = 0;
    // Output of the power-settings query ("womp" lines); empty when it cannot run.
    virtual QCoro::Task<QString> powerSettings() = 0;
};

// Linux: the kernel's interface list, and the interface whose address a datagram socket
// connected to the peer would send from (connecting sends nothing); no power-settings query.
class LinuxWakePlatform final : public WakePlatform {
public:
    QCoro::Task<QString> interfaceListing() override;
    QCoro::Task<std::optional<QString>> routeInterfaceFor(QString peerIp) override;
    QCoro::Task<QString> powerSettings() override;
};

// This machine's wake facts, as the settings page's status check reads them.
inline const Provider<WakePlatform> wakePlatformProvider{
    QStringLiteral("wakePlatformProvider"),
    [](ProviderContainer &) -> std::shared_ptr<WakePlatform> { return std::make_shared<LinuxWakePlatform>(); }};

QCoro::Task<QStringList> localMacAddressesFor(WakePlatform &platform, QString peerIp);

// This machine's MAC addresses as every info and hello reply carries them: the interface listing
// is read at most once per `listingLifetimeMs`, the route interface at each call.
class CachedMacAddressLookup final : public MacAddressLookup {
public:
    static constexpr qint64 listingLifetimeMs = 5'000;
    explicit CachedMacAddressLookup(std::shared_ptr<WakePlatform> platform, const Clock &clock = systemClock());
    QCoro::Task<QStringList> localMacAddressesFor(QString peerIp) override;

private:
    struct Listing {
        std::optional<QString> text;
        qint64 at = 0; // monotonic ms
    };
    std::shared_ptr<WakePlatform> platform_;
    const Clock &clock_;
    std::shared_ptr<Listing> listing_ = std::make_shared<Listing>(); // outlives this in a running call
};

// The lookup over this platform's interfaces; start-up puts it into macAddressLookupProvider.
std::shared_ptr<MacAddressLookup> makePlatformMacAddressLookup();
// Never answers sooner than 1.5 s after the call.
QCoro::Task<WakeOnLanCheckResult> checkWakeOnLanStatus(WakePlatform &platform, Clock &clock, Timers &timers);

// Records an outgoing wake: favourite, ip, result and reason (none on success).
using RecordOutgoingWake =
    std::function<QCoro::Task<void>(FavoriteDevice, QString ip, PowerHistoryResult, std::optional<QString> reason)>;
// Text of a failure for the log line.
using DescribeError = std::function<QString(const std::exception_ptr &)>;

QCoro::Task<void> wakeFavorite(FavoriteDevice favorite, NetworkPlatform &platform, UdpSocketFactory &sockets,
                               Timers &timers, NetworkLogNotifier &networkLog, RecordOutgoingWake record,
                               DescribeError describe);

} // namespace vv
