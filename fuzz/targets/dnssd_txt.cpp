// A resolved DNS-SD service as anyone on the LAN can publish it: TXT bytes read, the service
// judged, its addresses gathered and ranked.
#include "../fuzz_support.h"
#include "core/models/fingerprint.h"
#include "net/mdns/dnssd_txt.h"
#include "net/mdns/mdns_record.h"

#include <QSet>
#include <algorithm>

using namespace vv;
using namespace vv::mdns;

namespace {
const QString ownFp = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const QByteArray wire = in.piece();
    DnssdService service;
    service.name = in.text();
    service.type = serviceType();
    for (int i = 0; i < 3 && !in.empty(); ++i)
        service.addresses << in.text();
    const QString known = in.text();
    QStringList locals;
    for (int i = 0; i < 2 && !in.empty(); ++i)
        locals << in.text();
    service.txt = decodeTxtRecord(wire);

    QSet<QString> keys;
    for (const DnssdTxtEntry &e : service.txt) {
        FUZZ_CHECK(!keys.contains(e.key)); // a repeated key keeps its first value
        keys.insert(e.key);
        FUZZ_CHECK(e.key == e.key.toLower());
    }
    // What was read, written again, reads the same.
    try {
        FUZZ_CHECK(decodeTxtRecord(encodeTxtRecord(service.txt)) == service.txt);
    } catch (const DnssdError &) {
        // an entry grew past 255 bytes when broken UTF-8 was replaced
    }

    const ServiceCheck verdict = checkResolvedService(service.txt, ownFp);
    if (verdict == ServiceCheck::Own) {
        const auto fp = txtValue(service.txt, QStringLiteral("fp"));
        FUZZ_CHECK(fp && sameFingerprint(*fp, ownFp)); // in any case: one identity
    }
    const QString key = verificationKey(service);
    FUZZ_CHECK(key == key.toLower() || !txtValue(service.txt, QStringLiteral("fp")));

    // The service came over an interface holding the local addresses, each in a /24.
    NetworkInterfaceInfo iface{QStringLiteral("eth0"), 2, locals, {24, 24}};
    const QList<Ipv4Subnet> subnets = interfaceSubnets({iface}, 2);
    const QStringList candidates = candidateAddresses(service, subnets);
    FUZZ_CHECK(QSet<QString>(candidates.begin(), candidates.end()).size() == candidates.size());
    for (const QString &c : candidates) {
        FUZZ_CHECK(parseIpv4(c).has_value());
        const QHostAddress host(*parseIpv4(c));
        FUZZ_CHECK(
            service.addresses.contains(c)
            || std::any_of(subnets.cbegin(), subnets.cend(), [&](const Ipv4Subnet &n) { return host.isInSubnet(n); }));
    }
    const std::optional<QString> knownIp = known.isEmpty() ? std::nullopt : std::optional<QString>(known);
    const QStringList ranked = rankCandidates(candidates, knownIp, locals);
    FUZZ_CHECK(ranked.size() == candidates.size());
    for (qsizetype i = 1; i < ranked.size(); ++i)
        FUZZ_CHECK(candidateScore(ranked[i - 1], knownIp, locals) >= candidateScore(ranked[i], knownIp, locals));
    for (const QString &c : candidates)
        FUZZ_CHECK(ranked.contains(c));
    return 0;
}
