/*
 * Turns Wake-on-LAN input into packets, targets and addresses with functions that work on their
 * arguments alone and touch neither network nor system. One group prepares sending: a MAC text
 * becomes a magic packet, and wakeRoutes combines interface addresses with the peer's last address
 * into bind addresses and targets. The other reads command output: a listing is split into
 * interface blocks whose MACs are filtered, and the pmset text becomes a wake status. Both groups
 * use normalizeMacAddress, so a plain string comparison finds duplicates.
 */
#include "net/wol/wake_on_lan.h"

#include <QRegularExpression>
#include <QSet>

namespace vv {

// Collects the hex digits and ignores everything else, so "00-1A-2b-3C-4d-5E" and "001a2b3c4d5e"
// both give "00:1a:2b:3c:4d:5e". Hex letters in surrounding words count too: a leading "mac " adds
// "ac", which makes 14 digits and gives none.
std::optional<QString> normalizeMacAddress(const QString &text)
{
    QString hex;
    // isDigit also accepts decimal digits of other scripts; the test against 128 drops them, so
    // the result stays ASCII.
    for (QChar c : text)
        if (c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')))
            if (c.unicode() < 128)
                hex += c.toLower();
    if (hex.size() != 12)
        return std::nullopt;
    QString out;
    for (int i = 0; i < 12; i += 2) {
        if (i)
            out += QLatin1Char(':');
        out += hex.mid(i, 2);
    }
    return out;
}

// Normalizes the MAC itself, so callers may pass other spellings. Twelve digits decode to 6 bytes,
// and the packet comes to 6 + 16 × 6 = 102 bytes.
QByteArray buildMagicPacket(const QString &mac)
{
    const auto normalized = normalizeMacAddress(mac);
    if (!normalized)
        throw WakeFormatError(QStringLiteral("Invalid MAC address"), mac);
    const QByteArray bytes = QByteArray::fromHex(QString(*normalized).remove(QLatin1Char(':')).toLatin1());
    QByteArray packet(6, char(0xFF));
    for (int i = 0; i < 16; ++i)
        packet += bytes;
    return packet;
}

std::optional<QString> broadcastAddressFor(const QString &ip)
{
    const QStringList parts = ip.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    int n[4];
    for (int i = 0; i < 4; ++i) {
        const QString &p = parts[i];
        // At most three digits keep toInt below 1000, so it can't overflow before the check
        // against 255.
        if (p.isEmpty() || p.size() > 3)
            return std::nullopt;
        for (QChar c : p)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        n[i] = p.toInt();
        if (n[i] > 255)
            return std::nullopt;
    }
    if (n[0] == 127 || n[0] > 223)
        return std::nullopt;
    return QStringLiteral("%1.%2.%3.255").arg(n[0]).arg(n[1]).arg(n[2]);
}

QList<WakeTarget> wakeTargets(const QStringList &addresses)
{
    QList<WakeTarget> out;
    for (const QString &a : addresses)
        for (int port : {9, 7}) {
            const WakeTarget t{a, port};
            if (!out.contains(t))
                out.append(t);
        }
    return out;
}

QList<WakeRoute> wakeRoutes(const QString &lastIp, const QList<InterfaceAddress> &interfaces)
{
    const auto lastBroadcast = broadcastAddressFor(lastIp);
    const QString limited = QStringLiteral("255.255.255.255");
    QList<WakeRoute> routes;
    for (const auto &ifa : interfaces) {
        if (ifa.address.startsWith(QLatin1String("127.")) || ifa.address.startsWith(QLatin1String("169.254.")))
            continue;
        QStringList addresses{limited};
        if (const auto own = broadcastAddressFor(ifa.address))
            addresses << *own;
        if (lastBroadcast)
            addresses << *lastBroadcast;
        routes.append(WakeRoute{ifa.address, ifa.interfaceName, wakeTargets(addresses)});
    }
    QStringList any{limited};
    if (lastBroadcast)
        any << *lastBroadcast;
    // Added even when no interface is usable, so the list is never empty.
    routes.append(WakeRoute{QStringLiteral("0.0.0.0"), QStringLiteral("any"), wakeTargets(any)});
    return routes;
}

QStringList splitInterfaceBlocks(const QString &listing)
{
    // The lookahead consumes nothing, so the cut falls before the name and the header line stays
    // in its own block. Indented detail lines don't match, because the name must start the line.
    static const QRegularExpression start(QStringLiteral("(?=^[A-Za-z0-9._-]+:\\s)"),
                                          QRegularExpression::MultilineOption);
    QStringList blocks;
    int from = 0;
    auto it = start.globalMatch(listing);
    while (it.hasNext()) {
        const int at = it.next().capturedStart();
        if (at > from)
            blocks << listing.mid(from, at - from);
        from = at;
    }
    blocks << listing.mid(from);
    QStringList out;
    for (const QString &b : blocks)
        if (!b.trimmed().isEmpty())
            out << b;
    return out;
}

QStringList macAddressesInBlock(const QString &block)
{
    static const QRegularExpression mac(
        QStringLiteral("(?<![0-9a-fA-F])([0-9a-fA-F]{2}[:-]){5}[0-9a-fA-F]{2}(?![0-9a-fA-F])"));
    QStringList out;
    auto it = mac.globalMatch(block);
    while (it.hasNext()) {
        const auto normalized = normalizeMacAddress(it.next().captured(0));
        if (!normalized || *normalized == QLatin1String("00:00:00:00:00:00")
            || *normalized == QLatin1String("ff:ff:ff:ff:ff:ff") || out.contains(*normalized))
            continue;
        out << *normalized;
    }
    return out;
}

bool isExcludedInterfaceName(const QString &name)
{
    if (name == QLatin1String("lo0"))
        return true;
    static const char *prefixes[] = {"awdl", "llw", "utun",   "anpi",  "bridge", "gif", "stf",
                                     "p2p",  "ap",  "vmenet", "vmnet", "docker", "tap", "tun"};
    for (const char *p : prefixes)
        if (name.startsWith(QLatin1String(p)))
            return true;
    return false;
}

static QString firstLine(const QString &block) { return block.section(QLatin1Char('\n'), 0, 0); }

std::optional<QString> macAddressOfInterface(const QString &listing, const QString &interfaceName)
{
    for (const QString &block : splitInterfaceBlocks(listing)) {
        // The colon keeps "en1" from matching the block of "en10". The first matching block
        // decides, without the exclusions that macAddressesFromInterfaceListing applies.
        if (!firstLine(block).startsWith(interfaceName + QLatin1Char(':')))
            continue;
        const QStringList macs = macAddressesInBlock(block);
        return macs.isEmpty() ? std::nullopt : std::optional<QString>(macs.first());
    }
    return std::nullopt;
}

QStringList macAddressesFromInterfaceListing(const QString &listing)
{
    QStringList out;
    for (const QString &block : splitInterfaceBlocks(listing)) {
        const QString line = firstLine(block);
        if (line.isEmpty())
            continue;
        const QString name = line.section(QLatin1Char(':'), 0, 0);
        if (isExcludedInterfaceName(name))
            continue;
        const QStringList macs = macAddressesInBlock(block);
        if (macs.isEmpty())
            continue;
        const QString mac = macs.first();
        // Bit 0x02 of the first octet is the mark: a4 (1010 0100) is kept, a6 (1010 0110) drops
        // the whole interface.
        if (mac.left(2).toInt(nullptr, 16) & 0x02)
            continue; // locally administered
        if (!out.contains(mac))
            out << mac;
    }
    return out;
}

QStringList localMacAddressesFrom(const QString &listing, const std::optional<QString> &routeInterface)
{
    QStringList out;
    if (routeInterface)
        if (const auto mac = macAddressOfInterface(listing, *routeInterface))
            out << *mac;
    for (const QString &mac : macAddressesFromInterfaceListing(listing))
        if (!out.contains(mac))
            out << mac;
    return out;
}

WakeOnLanCheckResult wakeOnLanStatusFromPmset(const QString &output)
{
    static const QRegularExpression womp(QStringLiteral("^\\s*womp\\s+(\\d+)\\s*$"),
                                         QRegularExpression::MultilineOption);
    // One nonzero womp line is enough for enabled, whatever the others say. Disabled needs at
    // least one such line and a 0 in all of them.
    bool any = false;
    auto it = womp.globalMatch(output);
    while (it.hasNext()) {
        any = true;
        if (it.next().captured(1) != QLatin1String("0"))
            return {WakeOnLanStatus::enabled, WakeOnLanStatusMessage::enabled};
    }
    if (!any)
        return {WakeOnLanStatus::unknown, WakeOnLanStatusMessage::unknown};
    return {WakeOnLanStatus::disabled, WakeOnLanStatusMessage::disabledMac};
}

} // namespace vv
