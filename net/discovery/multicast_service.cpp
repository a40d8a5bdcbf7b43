/*
 * Sends this instance's announcement to a multicast group and turns datagrams from that group into
 * calls on an AnnouncementSink. Listener operations queue on chain_ and run one at a time; a start
 * that goes ahead first stops the old socket, then binds, joins the group on the usable interfaces
 * and subscribes to the new socket. A datagram goes from onReadyRead to handleDatagram, which
 * checks its encoding, fields and link before the sink sees it. Sending uses a separate
 * short-lived socket and does not wait for the chain. Both paths share the cached interface
 * listing.
 */
#include "net/discovery/multicast_service.h"

#include "core/coro.h"
#include "core/log.h"
#include "core/models/fingerprint.h"
#include "core/network_log.h"
#include "core/strict_utf8.h"
#include "net/mdns/mdns_record.h"

#include <QPointer>
#include <stdexcept>

namespace vv {

namespace {
std::runtime_error failure(const QString &text) { return std::runtime_error(text.toStdString()); }

QString describeCurrent() { return log::describe(std::current_exception()); }

// Digits only, 1..65535: no sign, blank or exponent sneaks through.
std::optional<int> strictPort(const QString &text)
{
    // The length cap also keeps toInt() from overflowing: five digits reach at most 99999, which
    // the range check below rejects. Leading zeros pass, so "00080" gives 80.
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    const int v = text.toInt();
    if (v < 1 || v > 65535)
        return std::nullopt;
    return v;
}

QString viaText(const QStringList &via)
{
    return via.isEmpty() ? QStringLiteral("no interface") : via.join(QStringLiteral(", "));
}
} // namespace

QByteArray announcementPayload(const QString &fingerprint, std::optional<int> tcpPort)
{
    // An absent port is what marks an exit, so a caller that has no port to announce must not call
    // this for an ordinary announcement.
    const QString last = tcpPort ? QString::number(*tcpPort) : QStringLiteral("exit");
    return (multicastProtocolTag + QLatin1Char('|') + fingerprint + QLatin1Char('|') + last).toUtf8();
}

bool MulticastService::Chain::Turn::await_ready() noexcept
{
    // False makes await_suspend queue the coroutine; true lets it go on without suspending, as the
    // new holder of the turn.
    if (chain->busy_)
        return false;
    chain->busy_ = true;
    return true;
}

void MulticastService::Chain::release()
{
    if (waiters_.empty()) {
        busy_ = false;
        return;
    }
    // The turn passes straight to the next waiter; busy_ stays set.
    auto next = waiters_.front();
    // The waiter is taken off the queue before it is resumed: it may finish inside resume() and
    // call release() itself, which must then find the next waiter and not the same one.
    waiters_.pop_front();
    next.resume();
}

MulticastService::MulticastService(MulticastEnvironment env, AnnouncementSink &sink, UdpSocketFactory &sockets,
                                   NetworkPlatform &platform, NetworkLogNotifier &networkLog, Clock &clock,
                                   Timers &timers, QObject *parent)
    : QObject(parent), env_(std::move(env)), sink_(sink), sockets_(sockets), platform_(platform),
      networkLog_(networkLog), clock_(clock), timers_(timers)
{}

MulticastService::~MulticastService()
{
    for (const auto &c : subscription_)
        disconnect(c);
}

int MulticastService::tcpPort(const MulticastSettings &s) const
{
    // The port of the running server wins over the configured one, so peers are told where it can
    // be reached now.
    const auto running = env_.serverPort();
    return running ? *running : s.port;
}

quint16 MulticastService::listenerPort() const { return socket_ ? socket_->localPort() : 0; }

void MulticastService::invalidateInterfaceCache() { interfaces_.reset(); }

QList<NetworkInterfaceInfo> MulticastService::interfaceListing()
{
    const qint64 now = clock_.monotonicMs();
    // The cached listing is reused while it is younger than 5,000 ms: read at 1,000, it still
    // serves at 5,999 and is read again at 6,000. If the listing throws, the old time stays and
    // the next call tries again.
    if (!interfaces_ || now - interfacesAtMs_ >= interfaceCacheMs) {
        interfaces_ = platform_.listNetworkInterfaces();
        interfacesAtMs_ = now;
    }
    return *interfaces_;
}

bool MulticastService::onArrivalLink(const ReceivedDatagram &datagram)
{
    // Without an arrival interface there are no subnets to compare the sender with, so the
    // datagram is refused.
    if (datagram.interfaceIndex <= 0)
        return false;
    // Never routed, so on the link it arrived on by definition; the interface listing leaves
    // self-assigned addresses out.
    if (datagram.sender.protocol() == QAbstractSocket::IPv4Protocol && datagram.sender.isLinkLocal())
        return true;
    const auto subnets = mdns::interfaceSubnets(interfaceListing(), quint32(datagram.interfaceIndex));
    return mdns::inSubnets(datagram.sender.toString(), subnets);
}

QList<MulticastInterface> MulticastService::usableInterfaces()
{
    QList<MulticastInterface> usable;
    for (const NetworkInterfaceInfo &iface : interfaceListing()) {
        // The name is lowered first, so the two prefixes are matched in any letter case.
        // Interfaces skipped here are used neither for sending nor for joining the group.
        const QString lower = iface.name.toLower();
        if (lower.startsWith(QStringLiteral("awdl")) || lower.startsWith(QStringLiteral("llw")))
            continue;
        for (const QString &text : iface.ipv4) {
            const QHostAddress a(text);
            if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) {
                usable.append(MulticastInterface{iface.name, iface.index, text});
                // The first fitting address is enough, because sending and joining happen once per
                // interface; an interface without one is left out.
                break;
            }
        }
    }
    return usable;
}

QCoro::Task<void> MulticastService::sendAnnouncement(AnnounceFlags flags)
{
    QPointer<MulticastService> self(this);
    if (!flags.exit) {
        // An exit passes over these checks and the throttle, so peers can still be told after the
        // server has stopped or discovery was switched off.
        if (!discoverable() || !env_.serverPort())
            co_return;
        // With the last announcement at 50,000 ms, an unforced one at 55,000 is dropped and one at
        // 60,000 goes out. The very first has no earlier time and passes.
        if (!flags.force && lastAnnouncementMs_ && clock_.monotonicMs() - *lastAnnouncementMs_ < throttleMs)
            co_return;
    }
    std::unique_ptr<UdpSocket> socket;
    try {
        const MulticastSettings settings = env_.settings();
        socket = sockets_.create();
        if (!socket->bind(QHostAddress(QHostAddress::AnyIPv4), 0, false))
            throw failure(QStringLiteral("Cannot bind: ") + socket->errorString());
        if (!socket->setMulticastLoopback(false) || !socket->setMulticastTtl(1))
            throw failure(QStringLiteral("Cannot set multicast options: ") + socket->errorString());

        // The payload is built once, so the repetitions of a burst carry the same port even if the
        // server restarts between them.
        const QByteArray payload = announcementPayload(
            env_.ownFingerprint(), flags.exit ? std::nullopt : std::optional<int>(tcpPort(settings)));
        QHostAddress group;
        if (!group.setAddress(settings.multicastGroup))
            throw failure(QStringLiteral("Invalid multicast group address: ") + settings.multicastGroup);
        const quint16 destPort = quint16(settings.multicastPort.value_or(settings.port));
        // A burst sends three times with a 120 ms pause before the second and third, so it spans
        // at least 240 ms. An exit goes out once even when burst is set.
        const int repetitions = flags.burst && !flags.exit ? burstRepetitions : 1;
        const QList<MulticastInterface> interfaces = usableInterfaces();
        // Stamped before the first write, so an unforced call that arrives during the pauses of a
        // burst is throttled. The time stays even when the writes fail.
        if (!flags.exit)
            lastAnnouncementMs_ = clock_.monotonicMs();

        QStringList via;
        auto note = [&via](const QString &name) {
            if (!via.contains(name))
                via.append(name);
        };
        for (int rep = 0; rep < repetitions; ++rep) {
            if (rep > 0) {
                co_await timers_.sleep(burstGap);
                // The service may have been destroyed during the pause. Returning here touches no
                // member, and the local socket is released with the coroutine.
                if (!self)
                    co_return;
            }
            bool any = false;
            for (const MulticastInterface &iface : interfaces) {
                // A datagram counts as sent only when its full length was written. One failing
                // interface is logged and the others still get their turn.
                if (socket->setMulticastInterface(QHostAddress(iface.address), iface.index)
                    && socket->writeDatagram(payload, group, destPort) == payload.size()) {
                    any = true;
                    note(iface.name);
                } else {
                    loggers::multicast().warning(QStringLiteral("Failed to send multicast on ") + iface.name,
                                                 socket->errorString());
                }
            }
            // When no interface took the datagram, or none was usable, one plain write leaves the
            // choice of route to the system.
            if (!any && socket->writeDatagram(payload, group, destPort) == payload.size())
                note(QStringLiteral("default route"));
        }

        const QString target = settings.multicastGroup + QLatin1Char(':') + QString::number(destPort);
        if (flags.exit)
            networkLog_.addLog(QStringLiteral("[UDP] Exit announcement to ") + target + QStringLiteral(" via ")
                               + viaText(via));
        else
            networkLog_.addLog(QStringLiteral("[UDP] Announcement to ") + target + QStringLiteral("; TCP endpoint ")
                               + QString::number(tcpPort(env_.settings())) + QStringLiteral(" via ") + viaText(via));
    } catch (...) {
        // Errors end here, as callers rely on this coroutine not to throw. The network log is
        // reached through a member, so it is written only while the service still exists.
        const QString error = describeCurrent();
        loggers::multicast().warning(QStringLiteral("Failed to send multicast announcement"), error);
        if (self)
            networkLog_.addLog(QStringLiteral("[UDP] Announcement failed: ") + error);
    }
    if (socket)
        socket->close();
}

QCoro::Task<void> MulticastService::restartListener()
{
    co_await chain_.turn();
    // Created only once the turn is held, so its destructor hands the turn on at every way out,
    // including an exception. Releasing without holding it would let two listener operations
    // overlap.
    Chain::Release release{&chain_};
    startListenerNow();
}

QCoro::Task<bool> MulticastService::stopListener()
{
    co_await chain_.turn();
    Chain::Release release{&chain_};
    co_return stopListenerNow();
}

QCoro::Task<void> MulticastService::enqueuePlatformRelease()
{
    co_await chain_.turn();
    Chain::Release release{&chain_};
    platformRelease();
}

bool MulticastService::stopListenerNow()
{
    const bool had = listening_ || socket_;
    // The members are emptied before the socket is disconnected and closed, so code called from
    // the close already sees the listener as stopped.
    std::unique_ptr<UdpSocket> socket = std::move(socket_);
    const auto subscription = std::exchange(subscription_, {});
    listening_ = false;
    for (const auto &c : subscription)
        disconnect(c);
    if (socket) {
        socket->close();
        // The stop may come from inside one of the socket's own signals.
        socket.release()->deleteLater();
    }
    platformRelease();
    return had;
}

void MulticastService::startListenerNow()
{
    // Nothing is touched while undiscoverable: a listener already running keeps its socket until
    // stopListener(), and handleDatagram drops what it receives.
    if (!discoverable())
        return;
    // The old socket must go before the new one binds, as both normally want the same port. The
    // result only picks the word "Restarting" or "Starting" in the log.
    const bool wasActive = stopListenerNow();

    std::unique_ptr<UdpSocket> socket;
    try {
        const MulticastSettings settings = env_.settings();
        const quint16 listenPort = quint16(settings.multicastPort.value_or(settings.port));
        const QString groupText = settings.multicastGroup;

        socket = sockets_.create();
        QList<MulticastInterface> interfaces;
        std::optional<QString> bindError;
        if (!socket->bind(QHostAddress(QHostAddress::AnyIPv4), listenPort, true)) {
            bindError = socket->errorString();
        } else {
            // A failed interface listing is turned into bindError, so it shares the clean-up and
            // the warning of a failed bind.
            try {
                interfaces = usableInterfaces();
            } catch (...) {
                bindError = describeCurrent();
            }
        }
        if (bindError) {
            socket->close();
            loggers::multicast().warning(QStringLiteral("Failed to bind socket"), *bindError);
            platformRelease();
            return;
        }

        QStringList names;
        for (const MulticastInterface &iface : interfaces) {
            QHostAddress group;
            QString error;
            if (!group.setAddress(groupText))
                error = QStringLiteral("Invalid multicast group address: ") + groupText;
            else if (!socket->joinMulticastGroup(group, QHostAddress(iface.address), iface.index))
                error = socket->errorString();
            if (!error.isNull()) {
                loggers::multicast().warning(QStringLiteral("Failed to join multicast on ") + iface.name, error);
                continue;
            }
            names.append(iface.name);
        }
        // Not an end to the start: the socket is still kept and subscribed, and the log line below
        // then reads "via no interface".
        if (names.isEmpty()) {
            loggers::multicast().warning(QStringLiteral("No network interfaces joined multicast group ") + groupText);
            platformRelease();
        }
        if (!socket->setMulticastLoopback(false) || !socket->setMulticastTtl(1))
            throw failure(QStringLiteral("Cannot set multicast options: ") + socket->errorString());

        // The raw pointer stays valid in the lambda, because stopListenerNow cuts the connection
        // before it gives the socket up for deletion.
        UdpSocket *raw = socket.get();
        subscription_.append(connect(raw, &UdpSocket::readyRead, this, [this, raw] { onReadyRead(raw); }));
        subscription_.append(connect(raw, &UdpSocket::errorOccurred, this, &MulticastService::onSocketError));
        // Stored before the pending datagrams are read below, since onReadyRead compares its
        // socket with socket_ and handling may itself ask for a stop.
        socket_ = std::move(socket);
        listening_ = true;
        networkLog_.addLog(QStringLiteral("[UDP] ")
                           + (wasActive ? QStringLiteral("Restarting") : QStringLiteral("Starting"))
                           + QStringLiteral(" multicast listener on ") + QString::number(listenPort)
                           + QStringLiteral(" via ") + viaText(names));
        // Datagrams that arrived before the subscription would otherwise wait for the next one.
        if (raw->hasPendingDatagrams())
            onReadyRead(raw);
    } catch (...) {
        // A failure before the move above leaves the socket in the local pointer: it is closed
        // here, while socket_ and listening_ stay as stopListenerNow left them.
        const QString error = describeCurrent();
        if (socket)
            socket->close();
        platformRelease();
        loggers::multicast().warning(QStringLiteral("Failed to start multicast listener"), error);
        networkLog_.addLog(QStringLiteral("[UDP] Listener startup failed: ") + error);
    }
}

void MulticastService::onReadyRead(UdpSocket *socket)
{
    // Handling runs synchronously up to its first wait, so it can replace the listener within this
    // loop. The guard turns null if the socket is deleted meanwhile.
    QPointer<UdpSocket> guard(socket);
    while (guard && guard->hasPendingDatagrams()) {
        std::optional<ReceivedDatagram> datagram = guard->receiveDatagram();
        if (!datagram) {
            // A failed read is reported only for the current socket; one that was stopped during
            // the loop may fail as a matter of course.
            if (guard && guard == socket_.get())
                loggers::multicast().warning(QStringLiteral("Failed to read multicast datagram"), guard->errorString());
            break;
        }
        startHandling(std::move(*datagram));
    }
}

void MulticastService::onSocketError(const QString &error)
{
    // Only reports: the socket and listening_ stay as they are, and recovery takes a call of
    // restartListener().
    loggers::multicast().warning(QStringLiteral("Multicast listener failed"), error);
    networkLog_.addLog(QStringLiteral("[UDP] Listener failed: ") + error);
}

void MulticastService::startHandling(ReceivedDatagram datagram)
{
    // Not awaited: each datagram is handled on its own, and handleDatagram catches everything.
    auto task = handleDatagram(std::move(datagram));
    // A QCoro task starts running at the call and goes on after its Task object is gone, so
    // dropping it does not cancel the handling.
    Q_UNUSED(task);
}

QCoro::Task<void> MulticastService::handleDatagram(ReceivedDatagram datagram)
{
    QPointer<MulticastService> self(this);
    try {
        const std::optional<QString> decoded = decodeStrictUtf8(datagram.data);
        if (!decoded)
            throw failure(QStringLiteral("Invalid UTF-8 in datagram from ") + datagram.sender.toString());
        const QString text = *decoded;
        const QStringList fields = text.split(QLatin1Char('|'));
        // Only the first letter of the tag is compared, so "Q11|..." passes as well as "Q10|...".
        // Fields after the third are ignored.
        if (fields.size() < 3 || !fields[0].startsWith(multicastProtocolTag.front()))
            co_return;
        const QString fingerprint = fields[1];
        // Own announcements can come back from the network and are dropped, or the instance would
        // list itself.
        if (sameFingerprint(fingerprint, env_.ownFingerprint()) || !discoverable() || !env_.serverPort())
            co_return;
        const QString ip = datagram.sender.toString();
        // Exits too: a forged one would hide a device. One line a second for all of them.
        if (!onArrivalLink(datagram)) {
            // The fixed text stands in for the address as the key, so many sender addresses take
            // one entry in lineRate_. The count then reads "more announcements from senders off
            // their link not shown".
            logAnnouncement(QStringLiteral("senders off their link"),
                            QStringLiteral("[UDP] Ignored an announcement from ") + ip
                                + QStringLiteral(": not on the link it arrived on"));
            co_return;
        }
        const QString last = fields[2];
        if (last == QStringLiteral("exit")) {
            // Logged only when a device was removed, so repeated exits for an unlisted address
            // write no line here.
            if (sink_.udpExitReceived(ip, fingerprint))
                networkLog_.addLog(QStringLiteral("[UDP] Exit announcement from ") + ip);
            co_return;
        }
        const std::optional<int> port = strictPort(last);
        if (!port) {
            logAnnouncement(ip, QStringLiteral("[UDP] Announcement from ") + ip
                                    + QStringLiteral(" with invalid TCP port ") + last);
            co_return;
        }
        logAnnouncement(ip, QStringLiteral("[UDP] Announcement from ") + ip + QStringLiteral("; TCP endpoint ") + ip
                                + QLatin1Char(':') + QString::number(*port));
        // The sink's probe is awaited so that its errors reach the catch below instead of being
        // lost.
        co_await sink_.udpAnnouncementReceived(ip, *port, fingerprint);
    } catch (...) {
        if (self)
            networkLog_.addLog(QStringLiteral("[UDP] ") + describeCurrent());
    }
}

void MulticastService::logAnnouncement(const QString &ip, const QString &line)
{
    constexpr qsizetype maxSenders = 1024;
    const qint64 now = clock_.monotonicMs();
    auto it = lineRate_.find(ip);
    // For lines at 0, 300, 700 and 1,000 ms, the first is written, the next two are counted, and
    // the last first writes "2 more announcements" and then itself.
    if (it != lineRate_.end() && now - it->loggedAt < 1000) {
        ++it->skipped;
        return;
    }
    if (it != lineRate_.end() && it->skipped > 0)
        networkLog_.addLog(
            QStringLiteral("[UDP] \u2026 %1 more announcements from %2 not shown").arg(it->skipped).arg(ip));
    // A new sender in a full table first drops entries at least a second old, then the whole table
    // if that freed nothing. Counts not yet written are lost with them. The iterator must not be
    // used after this point.
    if (it == lineRate_.end() && lineRate_.size() >= maxSenders) {
        lineRate_.removeIf([now](const auto &e) { return now - e.value().loggedAt >= 1000; });
        if (lineRate_.size() >= maxSenders)
            lineRate_.clear();
    }
    lineRate_.insert(ip, LineRate{now, 0});
    networkLog_.addLog(line);
}

} // namespace vv
