#pragma once
// What this instance publishes over DNS-SD and how a found service is judged and its
// addresses ranked. Pure functions: the DNS-SD service and the probes live elsewhere.
#include "net/discovery/network_interfaces.h"
#include "net/mdns/dnssd.h"

#include <QHostAddress>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

namespace vv::mdns {

inline QString serviceType() { return QStringLiteral("_ostrel-velvane._tcp"); }
inline QString protocolTag() { return QStringLiteral("Q10"); }
inline QString productName() { return QStringLiteral("Velvane"); }
// With "ip4=" in front the entry stays within the 255 bytes of one TXT string.
inline constexpr int maxIp4Length = 251;

// The device name unchanged, or the product name when it is blank.
QString instanceName(const QString &deviceName);
// The IPv4 entries of localIps in order, joined by ",", stopping at the first that would
// make the text longer than maxIp4Length.
QString ip4Text(const QStringList &localIps);
// TXT v, fp and ip4; ip4 is left out when there is no IPv4 address.
DnssdRecord buildRecord(const QString &deviceName, int port, const QString &fingerprint, const QStringList &localIps);

// Four dotted decimal octets of 0 to 255 as a 32-bit number; nothing for any other text.
std::optional<quint32> parseIpv4(const QString &text);

enum class ServiceCheck { Accept, Own, Incompatible };
// Own: fp is our fingerprint, in any case. Incompatible: a non-empty v not starting like our
// protocol tag. A missing or empty v is accepted.
ServiceCheck checkResolvedService(const DnssdTxt &txt, const QString &ownFingerprint);
// The lower-case fp, or the service name when it has none: verifications are joined on it.
QString verificationKey(const DnssdService &service);

// An address and prefix length, as QHostAddress::isInSubnet takes it.
using Ipv4Subnet = QPair<QHostAddress, int>;
// The subnets of the interface with this index; none when no interface has it. An address whose
// prefix length is unknown counts as a subnet of its own.
QList<Ipv4Subnet> interfaceSubnets(const QList<NetworkInterfaceInfo> &interfaces, quint32 index);
// True when text is an IPv4 address inside one of subnets.
bool inSubnets(const QString &text, const QList<Ipv4Subnet> &subnets);
// TXT ip4 pieces inside one of ip4Subnets, then the resolved addresses; each once, IPv4 only, in
// that order. Anyone may put anything in ip4: only addresses on the link it came over are tried.
QStringList candidateAddresses(const DnssdService &service, const QList<Ipv4Subnet> &ip4Subnets);
// 1000 for the known ip; 900 - j for the first local address j in the same /24; 700 - j in
// the same /16; 300 private; 100 link-local; else 0.
int candidateScore(const QString &candidate, const std::optional<QString> &knownIp, const QStringList &localIps);
// The candidates by score, highest first; equal scores keep their order.
QStringList rankCandidates(const QStringList &candidates, const std::optional<QString> &knownIp,
                           const QStringList &localIps);

} // namespace vv::mdns
