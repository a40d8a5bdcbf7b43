/*
 * Sends the magic packets and gathers what waking needs from the system. wakeFavorite is the outer
 * step: it takes a favorite's MACs, has sendMagicPackets send them over the routes from
 * wakeRoutes, and writes the outcome to the log and the history. The Linux platform supplies an
 * interface listing and the interface that leads to a peer; the MAC lookups, one of them with a
 * cached listing, pass both to localMacAddressesFrom. These are coroutines, so objects passed by
 * reference must live until the task has finished.
 */
#include "net/wol/wake_sender.h"

#include <QNetworkInterface>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vv {

QCoro::Task<QStringList> sendMagicPackets(QStringList macs, QString lastIp, NetworkPlatform &platform,
                                          UdpSocketFactory &sockets, Timers &timers)
{
    QList<QByteArray> packets;
    QStringList seen;
    for (const QString &mac : macs) {
        const auto normalized = normalizeMacAddress(mac);
        if (!normalized || seen.contains(*normalized))
            continue;
        seen << *normalized;
        packets << buildMagicPacket(*normalized);
    }
    if (packets.isEmpty())
        throw WakeFormatError(QStringLiteral("No valid MAC address to wake"));

    QList<InterfaceAddress> interfaces;
    try {
        for (const auto &a : listInterfaceAddresses(platform))
            interfaces.append({a.interfaceName, a.address});
    } catch (...) {
        // No interface routes; the unbound one still goes out.
    }
    const QList<WakeRoute> routes = wakeRoutes(lastIp, interfaces);

    QStringList used;
    for (const WakeRoute &route : routes) {
        std::unique_ptr<UdpSocket> socket = sockets.create();
        try {
            const QHostAddress bindAddress(route.bindAddress);
            if (bindAddress.isNull() || !socket->bind(bindAddress, 0, false))
                throw WakeSendError(socket->errorString().toStdString());
            // Datagrams can be lost without notice, so the targets are sent to three times. The
            // pause comes only between passes, so a route that works takes at least 2 × 150 = 300
            // ms.
            for (int pass = 0; pass < 3; ++pass) {
                for (const WakeTarget &target : route.targets) {
                    const QHostAddress to(target.address);
                    if (to.isNull())
                        throw WakeSendError("bad target address");
                    // A datagram only counts when the socket took all of it.
                    for (const QByteArray &packet : packets)
                        if (socket->writeDatagram(packet, to, quint16(target.port)) != packet.size())
                            throw WakeSendError(socket->errorString().toStdString());
                    // Noted only after every packet has gone to this target. If the second target
                    // then fails, the first one's text stays, but the route's remaining targets
                    // and passes are given up.
                    const QString text =
                        QStringLiteral("%1 -> %2:%3").arg(route.interfaceName, target.address).arg(target.port);
                    if (!used.contains(text))
                        used << text;
                }
                if (pass < 2) {
                    co_await timers.sleep(Millis(150));
                }
            }
        } catch (const std::exception &) {
            // A failing route is skipped; the texts it added stay.
        }
        socket->close();
    }
    // Reached with an empty list only when no route got all packets out to even one target.
    if (used.isEmpty())
        throw WakeSendError("Wake-on-LAN could not be sent on any interface");
    co_return used;
}

QCoro::Task<QString> LinuxWakePlatform::interfaceListing()
{
    QString listing;
    for (const QNetworkInterface &ifc : QNetworkInterface::allInterfaces()) {
        if (ifc.hardwareAddress().isEmpty())
            continue;
        // Imitates the ifconfig layout that splitInterfaceBlocks and macAddressesInBlock read. The
        // colon and space after the name mark a block's start, and the tab keeps the MAC line
        // inside that block.
        listing += ifc.name() + QStringLiteral(": flags\n\tether ") + ifc.hardwareAddress() + QLatin1Char('\n');
    }
    co_return listing;
}

QCoro::Task<std::optional<QString>> LinuxWakePlatform::routeInterfaceFor(QString peerIp)
{
    QHostAddress address;
    // The text must read back exactly as given, so an address not in plain dotted form gives none.
    if (!address.setAddress(peerIp) || address.protocol() != QAbstractSocket::IPv4Protocol
        || address.toString() != peerIp)
        co_return std::nullopt;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        co_return std::nullopt;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    // toIPv4Address returns host byte order while the socket structure holds network order; the
    // ntohl below undoes the same step for the source address.
    to.sin_addr.s_addr = htonl(address.toIPv4Address());
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // Connecting a datagram socket only chooses the route and the source address.
    const bool found = ::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0
                       && ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) == 0;
    ::close(fd);
    if (!found)
        co_return std::nullopt;
    const QHostAddress source(quint32(ntohl(local.sin_addr.s_addr)));
    for (const QNetworkInterface &ifc : QNetworkInterface::allInterfaces())
        for (const QNetworkAddressEntry &entry : ifc.addressEntries())
            if (entry.ip() == source)
                co_return ifc.name();
    co_return std::nullopt;
}

QCoro::Task<QString> LinuxWakePlatform::powerSettings()
{
    // This platform has no wake-by-magic-packet power setting to read.
    co_return QString();
}

QCoro::Task<QStringList> localMacAddressesFor(WakePlatform &platform, QString peerIp)
{
    const QString listing = co_await platform.interfaceListing();
    const std::optional<QString> routeInterface = co_await platform.routeInterfaceFor(peerIp);
    co_return localMacAddressesFrom(listing, routeInterface);
}

CachedMacAddressLookup::CachedMacAddressLookup(std::shared_ptr<WakePlatform> platform, const Clock &clock)
    : platform_(std::move(platform)), clock_(clock)
{}

QCoro::Task<QStringList> CachedMacAddressLookup::localMacAddressesFor(QString peerIp)
{
    // Both shared pointers are copied before the first suspension, and no member is used after it.
    // The running task therefore keeps the platform and the listing alive even if this lookup is
    // destroyed meanwhile.
    const std::shared_ptr<WakePlatform> platform = platform_;
    const std::shared_ptr<Listing> cached = listing_;
    // Read before the listing is awaited, so the listing's age counts from the start of the
    // request, not from its arrival.
    const qint64 now = clock_.monotonicMs();
    QString listing;
    if (cached->text && now - cached->at < listingLifetimeMs) {
        listing = *cached->text;
    } else {
        listing = co_await platform->interfaceListing();
        cached->text = listing;
        cached->at = now;
    }
    // Asked anew on each call, since the route depends on the peer and only the listing is shared
    // between peers.
    const std::optional<QString> routeInterface = co_await platform->routeInterfaceFor(peerIp);
    co_return localMacAddressesFrom(listing, routeInterface);
}

std::shared_ptr<MacAddressLookup> makePlatformMacAddressLookup()
{
    return std::make_shared<CachedMacAddressLookup>(std::make_shared<LinuxWakePlatform>());
}

QCoro::Task<WakeOnLanCheckResult> checkWakeOnLanStatus(WakePlatform &platform, Clock &clock, Timers &timers)
{
    const qint64 started = clock.monotonicMs();
    std::exception_ptr error;
    WakeOnLanCheckResult result{WakeOnLanStatus::unknown, WakeOnLanStatusMessage::unknown};
    try {
        result = wakeOnLanStatusFromPmset(co_await platform.powerSettings());
    } catch (...) {
        error = std::current_exception();
    }
    // Makes the check last at least 1500 ms: a read that took 200 ms is followed by a sleep of
    // 1300. A failed read waits just as long, because its error is held until after the sleep.
    const qint64 remaining = 1500 - (clock.monotonicMs() - started);
    if (remaining > 0) {
        co_await timers.sleep(Millis(remaining));
    }
    if (error)
        std::rethrow_exception(error);
    co_return result;
}

QCoro::Task<void> wakeFavorite(FavoriteDevice favorite, NetworkPlatform &platform, UdpSocketFactory &sockets,
                               Timers &timers, NetworkLogNotifier &networkLog, RecordOutgoingWake record,
                               DescribeError describe)
{
    const QString name = favorite.displayName();
    const QStringList macs = uniqueMacAddresses(favorite);
    // Thrown before anything is logged or recorded, so this case leaves no history entry.
    if (macs.isEmpty())
        throw WakeStateError(
            QStringLiteral("Wake is unavailable because no MAC address is stored for %1").arg(name).toStdString());
    QStringList shown;
    // A MAC that can't be normalized is logged as stored, although sendMagicPackets will skip it.
    for (const QString &mac : macs)
        shown << normalizeMacAddress(mac).value_or(mac);
    networkLog.addLog(QStringLiteral("[UDP] Sending Wake-on-LAN to %1: MAC %2, last IP %3")
                          .arg(name, shown.join(QStringLiteral(", ")), favorite.ip));
    // co_await isn't allowed inside a catch handler, so the exception is kept here and the failure
    // is recorded after the block. The caller still receives the original exception, once the
    // record and the log line are done.
    std::exception_ptr error;
    try {
        const QStringList routes = co_await sendMagicPackets(macs, favorite.ip, platform, sockets, timers);
        networkLog.addLog(
            QStringLiteral("[UDP] Sent Wake-on-LAN to %1 via %2").arg(name, routes.join(QStringLiteral(", "))));
        co_await record(favorite, favorite.ip, PowerHistoryResult::performed, std::nullopt);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        co_await record(favorite, favorite.ip, PowerHistoryResult::failed, QStringLiteral("request-failed"));
        networkLog.addLog(QStringLiteral("[UDP] Wake-on-LAN failed for %1: %2").arg(name, describe(error)));
        std::rethrow_exception(error);
    }
}

} // namespace vv
