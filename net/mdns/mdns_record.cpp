/*
 * Builds the record this instance publishes and judges the records of others. For a found service,
 * its TXT entries decide whether it is worth checking, its addresses are gathered and filtered,
 * and scores put them in the order to try. Addresses travel as text but are compared as 32-bit
 * numbers from parseIpv4(), which also serves as the filter for text that is not IPv4. Nothing
 * here keeps state between calls.
 */
#include "net/mdns/mdns_record.h"

#include "core/models/fingerprint.h"

#include <QSet>
#include <QVector>
#include <algorithm>

namespace vv::mdns {

QString instanceName(const QString &deviceName) { return deviceName.trimmed().isEmpty() ? productName() : deviceName; }

QString ip4Text(const QStringList &localIps)
{
    QString out;
    for (const auto &ip : localIps) {
        if (!parseIpv4(ip))
            continue;
        // The length the text would have with this entry, counting a comma for each entry but the
        // first. With 240 characters so far, an address of 11 makes 252, which is over 251, so the
        // list ends there and shorter addresses further on are not tried.
        const qsizetype next = out.size() + (out.isEmpty() ? 0 : 1) + ip.size();
        if (next > maxIp4Length)
            break;
        if (!out.isEmpty())
            out += QLatin1Char(',');
        out += ip;
    }
    return out;
}

DnssdRecord buildRecord(const QString &deviceName, int port, const QString &fingerprint, const QStringList &localIps)
{
    DnssdRecord record{instanceName(deviceName), serviceType(), port, {}};
    record.txt.append({QStringLiteral("v"), protocolTag()});
    record.txt.append({QStringLiteral("fp"), fingerprint});
    const QString ip4 = ip4Text(localIps);
    if (!ip4.isEmpty())
        record.txt.append({QStringLiteral("ip4"), ip4});
    return record;
}

std::optional<quint32> parseIpv4(const QString &text)
{
    const auto parts = QStringView(text).split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    quint32 value = 0;
    for (const auto part : parts) {
        // Digits only: no sign, blank or base prefix, and no leading zero that could be read as octal.
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.front() == QLatin1Char('0')))
            return std::nullopt;
        int octet = 0;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
            octet = octet * 10 + (c.unicode() - '0');
        }
        if (octet > 255)
            return std::nullopt;
        // The first octet ends up highest: 10, 0, 1, 5 becomes 0x0A000105. The network masks used
        // for scoring rely on this order.
        value = (value << 8) | quint32(octet);
    }
    return value;
}

ServiceCheck checkResolvedService(const DnssdTxt &txt, const QString &ownFingerprint)
{
    // Our own record is recognised before the version is looked at, so it is reported as Own
    // whatever its v says.
    if (const auto fp = txtValue(txt, QStringLiteral("fp")); fp && sameFingerprint(*fp, ownFingerprint))
        return ServiceCheck::Own;
    // One character is compared: with the tag Q10, a v of "Q9" is accepted and "X1" is not.
    if (const auto v = txtValue(txt, QStringLiteral("v")); v && !v->isEmpty() && !v->startsWith(protocolTag().front()))
        return ServiceCheck::Incompatible;
    return ServiceCheck::Accept;
}

QString verificationKey(const DnssdService &service)
{
    const auto fp = txtValue(service.txt, QStringLiteral("fp"));
    return fp ? fp->toLower() : service.name;
}

QList<Ipv4Subnet> interfaceSubnets(const QList<NetworkInterfaceInfo> &interfaces, quint32 index)
{
    QList<Ipv4Subnet> out;
    for (const NetworkInterfaceInfo &iface : interfaces) {
        // A negative index is turned away before the cast, which would make -1 into 4294967295 and
        // let it match that number.
        if (iface.index < 0 || quint32(iface.index) != index)
            continue;
        for (qsizetype i = 0; i < iface.ipv4.size(); ++i) {
            // Addresses and prefix lengths are parallel lists. Where the second is shorter, 32 is
            // used, and such a subnet holds just the address itself.
            const auto address = parseIpv4(iface.ipv4.at(i));
            if (address)
                out.append({QHostAddress(*address), iface.ipv4PrefixLengths.value(i, 32)});
        }
    }
    return out;
}

bool inSubnets(const QString &text, const QList<Ipv4Subnet> &subnets)
{
    const auto address = parseIpv4(text);
    if (!address)
        return false;
    const QHostAddress host(*address);
    return std::any_of(subnets.cbegin(), subnets.cend(),
                       [&](const Ipv4Subnet &subnet) { return host.isInSubnet(subnet); });
}

QStringList candidateAddresses(const DnssdService &service, const QList<Ipv4Subnet> &ip4Subnets)
{
    QStringList ordered;
    QSet<QString> seen;
    // Duplicates are dropped by their exact text, and the first place an address appears decides
    // its position.
    auto add = [&](const QString &text) {
        if (seen.contains(text))
            return;
        seen.insert(text);
        ordered.append(text);
    };
    if (const auto ip4 = txtValue(service.txt, QStringLiteral("ip4"))) {
        for (const auto &piece : ip4->split(QLatin1Char(','))) {
            const QString text = piece.trimmed();
            if (inSubnets(text, ip4Subnets))
                add(text);
        }
    }
    for (const auto &address : service.addresses)
        add(address);
    // The resolved addresses were added unchecked, so whatever is not IPv4 is sorted out here.
    QStringList out;
    for (const auto &text : ordered)
        if (parseIpv4(text))
            out.append(text);
    return out;
}

int candidateScore(const QString &candidate, const std::optional<QString> &knownIp, const QStringList &localIps)
{
    if (knownIp && candidate == *knownIp)
        return 1000;
    const auto address = parseIpv4(candidate);
    if (!address)
        return 0;
    // The position of the matching local address lowers the score: a candidate sharing its first
    // 24 bits with the second local address, j = 1, gets 900 - 1 = 899. Local entries that do not
    // parse are passed over but still count as a position.
    auto sameNetwork = [&](quint32 mask, int base) -> std::optional<int> {
        for (int j = 0; j < localIps.size(); ++j) {
            const auto local = parseIpv4(localIps.at(j));
            if (local && (*local & mask) == (*address & mask))
                return base - j;
        }
        return std::nullopt;
    };
    if (const auto score = sameNetwork(0xFFFFFF00u, 900))
        return *score;
    if (const auto score = sameNetwork(0xFFFF0000u, 700))
        return *score;
    // The private ranges are tested by mask. 0xAC1F0001 masked with 0xFFF00000 gives 0xAC100000
    // and is private; 0xAC200001 gives 0xAC200000 and is not.
    const quint32 a = *address;
    const bool linkLocal = (a & 0xFFFF0000u) == 0xA9FE0000u;
    const bool isPrivate =
        (a & 0xFF000000u) == 0x0A000000u || (a & 0xFFF00000u) == 0xAC100000u || (a & 0xFFFF0000u) == 0xC0A80000u;
    if (isPrivate && !linkLocal)
        return 300;
    if (linkLocal)
        return 100;
    return 0;
}

QStringList rankCandidates(const QStringList &candidates, const std::optional<QString> &knownIp,
                           const QStringList &localIps)
{
    QVector<std::pair<int, QString>> scored;
    scored.reserve(candidates.size());
    for (const auto &c : candidates)
        scored.append({candidateScore(c, knownIp, localIps), c});
    // The sort must be stable for equal scores to keep the caller's order: scores 300, 900, 300
    // come out as 900, then the first 300, then the second.
    std::stable_sort(scored.begin(), scored.end(), [](const auto &x, const auto &y) { return x.first > y.first; });
    QStringList out;
    for (const auto &s : scored)
        out.append(s.second);
    return out;
}

} // namespace vv::mdns
