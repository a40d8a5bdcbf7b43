/*
 * Checks the functions that prepare and read mDNS records, without a network, timers or state
 * carried between tests. One half follows a record on its way out: the instance name, the TXT
 * entries, the length-limited ip4 list and the encoded bytes. The other half follows a service on
 * its way in: decoding the bytes, telling the device's own service from foreign and incompatible
 * ones, and turning TXT entries and resolved addresses into candidates ordered by score. Order is
 * part of most results here, since entries, candidates and subnets are compared as lists.
 */
#include "net/mdns/dnssd_txt.h"
#include "net/mdns/mdns_record.h"
#include "net/mdns/system_dnssd.h"

#include <QTest>

using namespace vv;

namespace tst_mdns_record {

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the rows first,
// and the slot of the same name then runs once for each row, so the two names and the QFETCH
// column names must stay in step.
class TestMdnsRecord : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void instanceName_data();
    void instanceName();
    void recordEntries();
    void ip4StopsAt251Characters();
    void ip4SkipsNonIpv4AndStopsAtFirstTooLong();
    void parseIpv4_data();
    void parseIpv4();
    void resolvedServiceCheck_data();
    void resolvedServiceCheck();
    void verificationKey();
    void candidatesOrderedSetOfIpv4();
    void subnetsOfTheReceivingInterface();
    void ranking_data();
    void ranking();
    void unparsableLocalAddressStillCounts();
    void txtRoundTrip();
    void txtDecodeEdges();
    void txtEntryOver255BytesRefused();
    void alternativeNames();
};

// A name made of nothing but white space falls back to "Velvane", yet the text is not trimmed
// otherwise: " \t " is replaced while " Lab " keeps both its blanks.
void TestMdnsRecord::instanceName_data()
{
    QTest::addColumn<QString>("deviceName");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << QStringLiteral("Office Mac") << QStringLiteral("Office Mac");
    QTest::newRow("kept untrimmed") << QStringLiteral(" Lab ") << QStringLiteral(" Lab ");
    QTest::newRow("empty") << QString() << QStringLiteral("Velvane");
    QTest::newRow("blanks") << QStringLiteral(" \t ") << QStringLiteral("Velvane");
}

void TestMdnsRecord::instanceName()
{
    QFETCH(QString, deviceName);
    QFETCH(QString, expected);
    QCOMPARE(mdns::instanceName(deviceName), expected);
    // The record has to carry the name instanceName() gives, so the fallback applies to what is
    // published too. Port, fingerprint and addresses play no part in it.
    QCOMPARE(mdns::buildRecord(deviceName, 1, {}, {}).name, expected);
}

// The entries are compared as a list, so their order v, fp, ip4 is checked along with their
// values. Of the three addresses given, the IPv6 one is left out and the other two keep their
// order, joined by a comma without a blank.
void TestMdnsRecord::recordEntries()
{
    const auto record =
        mdns::buildRecord(QStringLiteral("A"), 41285, QStringLiteral("ab:cd"),
                          {QStringLiteral("192.168.1.4"), QStringLiteral("fe80::1"), QStringLiteral("10.0.0.2")});
    QCOMPARE(record.type, QStringLiteral("_ostrel-velvane._tcp"));
    QCOMPARE(record.port, 41285);
    const DnssdTxt expected{{QStringLiteral("v"), QStringLiteral("Q10")},
                            {QStringLiteral("fp"), QStringLiteral("ab:cd")},
                            {QStringLiteral("ip4"), QStringLiteral("192.168.1.4,10.0.0.2")}};
    QCOMPARE(record.txt, expected);

    // No IPv4 address: no ip4 key at all rather than an empty one.
    const auto bare = mdns::buildRecord(QStringLiteral("A"), 1, QStringLiteral("ab"), {QStringLiteral("fe80::1")});
    QVERIFY(!txtValue(bare.txt, QStringLiteral("ip4")));
    QCOMPARE(bare.txt.size(), 2);
}

// A TXT string holds at most 255 bytes and "ip4=" takes 4 of them, which leaves 251 for the list.
// Fifteen addresses of 15 characters with 14 commas make 225 + 14 = 239; a sixteenth would need 16
// more and reach 255, so the list ends at fifteen.
void TestMdnsRecord::ip4StopsAt251Characters()
{
    QStringList twenty;
    for (int i = 0; i < 20; ++i)
        twenty << QStringLiteral("192.168.100.%1").arg(100 + i); // 15 characters each
    const QString ip4 = mdns::ip4Text(twenty);
    QCOMPARE(ip4, twenty.mid(0, 15).join(QLatin1Char(',')));
    QCOMPARE(ip4.size(), 239);
    // With its key the entry fits one TXT string.
    const QByteArray wire = encodeTxtRecord({{QStringLiteral("ip4"), ip4}});
    // The first byte on the wire is the entry's own length and does not count towards the 255.
    // Here the entry is 4 + 239 = 243 bytes long and the wire 244.
    QVERIFY(wire.size() - 1 <= 255);
}

void TestMdnsRecord::ip4SkipsNonIpv4AndStopsAtFirstTooLong()
{
    // 14 addresses of 15 characters make 223; "10.0.0.1" makes 232; a 15-character one
    // makes 248, and another would make 264: the list ends there and the short address
    // after it is not tried.
    QStringList ips;
    for (int i = 0; i < 14; ++i)
        ips << QStringLiteral("192.168.100.%1").arg(100 + i);
    ips << QStringLiteral("not-an-ip") << QStringLiteral("10.0.0.1") << QStringLiteral("192.168.200.200")
        << QStringLiteral("192.168.201.201") << QStringLiteral("1.1.1.1");
    const QString ip4 = mdns::ip4Text(ips);
    // Two addresses given after "not-an-ip" are in the result, which shows that an unusable entry
    // is passed over, whereas one that is too long ends the list.
    QVERIFY(ip4.endsWith(QStringLiteral(",10.0.0.1,192.168.200.200")));
    QCOMPARE(ip4.size(), 248);
    QVERIFY(!ip4.contains(QStringLiteral("1.1.1.1")));
    QVERIFY(!ip4.contains(QStringLiteral("not-an-ip")));
}

// Accepted is the plain dotted form with four decimal parts from 0 to 255, and nothing else:
// signs, blanks and leading zeros are refused, though common number parsers let them pass. Rows
// that are not valid carry a 0 that is never compared.
void TestMdnsRecord::parseIpv4_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<uint>("value");
    // The first part is the most significant byte: 192, 168, 1 and 10 are C0, A8, 01 and 0A, which
    // gives 0xC0A8010A.
    QTest::newRow("plain") << QStringLiteral("192.168.1.10") << true << 0xC0A8010Au;
    // This address is valid and has the value 0, so a result of 0 cannot stand for failure;
    // parseIpv4() returns an optional to keep the two apart.
    QTest::newRow("zeros") << QStringLiteral("0.0.0.0") << true << 0u;
    QTest::newRow("max") << QStringLiteral("255.255.255.255") << true << 0xFFFFFFFFu;
    QTest::newRow("256") << QStringLiteral("192.168.1.256") << false << 0u;
    QTest::newRow("three parts") << QStringLiteral("192.168.1") << false << 0u;
    QTest::newRow("five parts") << QStringLiteral("1.2.3.4.5") << false << 0u;
    QTest::newRow("empty part") << QStringLiteral("1..3.4") << false << 0u;
    QTest::newRow("letters") << QStringLiteral("1.2.3.x") << false << 0u;
    QTest::newRow("sign") << QStringLiteral("1.2.3.+4") << false << 0u;
    QTest::newRow("blank") << QStringLiteral("1.2.3. 4") << false << 0u;
    QTest::newRow("leading zero") << QStringLiteral("1.2.3.010") << false << 0u;
    QTest::newRow("ipv6") << QStringLiteral("fe80::1") << false << 0u;
    QTest::newRow("empty") << QString() << false << 0u;
}

void TestMdnsRecord::parseIpv4()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(uint, value);
    const auto parsed = mdns::parseIpv4(text);
    QCOMPARE(parsed.has_value(), valid);
    if (valid)
        QCOMPARE(*parsed, value);
}

// The fingerprint is looked at before the version: the device's own is recognised in either letter
// case and whatever v says. After that, a v that is present and not empty has to begin with a
// capital "Q", so "Q11" is accepted while "R10" and "q10" are incompatible. A missing or empty v
// is accepted.
void TestMdnsRecord::resolvedServiceCheck_data()
{
    QTest::addColumn<DnssdTxt>("txt");
    QTest::addColumn<int>("expected");
    const QString own = QStringLiteral("aa:bb:cc");
    auto e = [](const char *k, const QString &v) { return DnssdTxtEntry{QString::fromLatin1(k), v}; };
    QTest::newRow("foreign") << DnssdTxt{e("v", QStringLiteral("Q10")), e("fp", QStringLiteral("11:22"))}
                             << int(mdns::ServiceCheck::Accept);
    QTest::newRow("own fp") << DnssdTxt{e("v", QStringLiteral("Q10")), e("fp", own)} << int(mdns::ServiceCheck::Own);
    QTest::newRow("own fp in another case") << DnssdTxt{e("fp", own.toUpper())} << int(mdns::ServiceCheck::Own);
    QTest::newRow("own fp wins over foreign v")
        << DnssdTxt{e("v", QStringLiteral("R1")), e("fp", own)} << int(mdns::ServiceCheck::Own);
    QTest::newRow("foreign v") << DnssdTxt{e("v", QStringLiteral("R10")), e("fp", QStringLiteral("11"))}
                               << int(mdns::ServiceCheck::Incompatible);
    QTest::newRow("lower-case v") << DnssdTxt{e("v", QStringLiteral("q10"))} << int(mdns::ServiceCheck::Incompatible);
    QTest::newRow("later version") << DnssdTxt{e("v", QStringLiteral("Q11"))} << int(mdns::ServiceCheck::Accept);
    QTest::newRow("missing v") << DnssdTxt{e("fp", QStringLiteral("11"))} << int(mdns::ServiceCheck::Accept);
    QTest::newRow("empty v") << DnssdTxt{e("v", QString())} << int(mdns::ServiceCheck::Accept);
    QTest::newRow("nothing") << DnssdTxt{} << int(mdns::ServiceCheck::Accept);
}

void TestMdnsRecord::resolvedServiceCheck()
{
    QFETCH(DnssdTxt, txt);
    QFETCH(int, expected);
    QCOMPARE(int(mdns::checkResolvedService(txt, QStringLiteral("aa:bb:cc"))), expected);
}

// Without a fingerprint the instance name is the key. With one, the fingerprint in lower case
// takes its place, so that two services that differ in name or letter case but claim the same
// fingerprint get the same key.
void TestMdnsRecord::verificationKey()
{
    DnssdService s;
    s.name = QStringLiteral("Office");
    QCOMPARE(mdns::verificationKey(s), QStringLiteral("Office"));
    s.txt = {{QStringLiteral("fp"), QStringLiteral("AB:CD")}};
    QCOMPARE(mdns::verificationKey(s), QStringLiteral("ab:cd"));
}

void TestMdnsRecord::candidatesOrderedSetOfIpv4()
{
    DnssdService s;
    s.txt = {{QStringLiteral("ip4"), QStringLiteral(" 10.0.0.7 ,fe80::1,,192.168.1.30,10.0.0.7")}};
    s.addresses = {QStringLiteral("192.168.1.30"), QStringLiteral("172.20.0.1"), QStringLiteral("host.local")};
    const QList<mdns::Ipv4Subnet> onLink{{QHostAddress(QStringLiteral("10.0.0.2")), 8},
                                         {QHostAddress(QStringLiteral("192.168.1.10")), 24}};
    QCOMPARE(mdns::candidateAddresses(s, onLink),
             (QStringList{QStringLiteral("10.0.0.7"), QStringLiteral("192.168.1.30"), QStringLiteral("172.20.0.1")}));
}

void TestMdnsRecord::subnetsOfTheReceivingInterface()
{
    // The second address of eth0 has no prefix length beside it: the lists are matched by position
    // and the second one may be shorter.
    const QList<NetworkInterfaceInfo> interfaces{
        {QStringLiteral("eth0"), 2, {QStringLiteral("192.168.1.10"), QStringLiteral("10.1.2.3")}, {24}},
        {QStringLiteral("eth1"), 3, {QStringLiteral("172.20.0.9")}, {16}}};
    // A missing prefix length makes the address a subnet of its own.
    QCOMPARE(mdns::interfaceSubnets(interfaces, 2),
             (QList<mdns::Ipv4Subnet>{{QHostAddress(QStringLiteral("192.168.1.10")), 24},
                                      {QHostAddress(QStringLiteral("10.1.2.3")), 32}}));
    QCOMPARE(mdns::interfaceSubnets(interfaces, 3),
             (QList<mdns::Ipv4Subnet>{{QHostAddress(QStringLiteral("172.20.0.9")), 16}}));
    // No interface has the index 0, and an index that matches nothing gives an empty list, not the
    // subnets of them all.
    QVERIFY(mdns::interfaceSubnets(interfaces, 0).isEmpty());
}

void TestMdnsRecord::ranking_data()
{
    QTest::addColumn<QString>("knownIp");
    QTest::addColumn<QList<int>>("scores");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("no known device") << QString() << QList<int>{899, 900, 700, 300, 100, 0}
                                     << QStringList{QStringLiteral("192.168.1.30"), QStringLiteral("10.0.0.7"),
                                                    QStringLiteral("192.168.5.5"),  QStringLiteral("172.20.0.1"),
                                                    QStringLiteral("169.254.3.3"),  QStringLiteral("8.8.8.8")};
    QTest::newRow("known ip first") << QStringLiteral("10.0.0.7") << QList<int>{1000, 900, 700, 300, 100, 0}
                                    << QStringList{QStringLiteral("10.0.0.7"),    QStringLiteral("192.168.1.30"),
                                                   QStringLiteral("192.168.5.5"), QStringLiteral("172.20.0.1"),
                                                   QStringLiteral("169.254.3.3"), QStringLiteral("8.8.8.8")};
}

void TestMdnsRecord::ranking()
{
    QFETCH(QString, knownIp);
    QFETCH(QList<int>, scores);
    QFETCH(QStringList, order);
    const QStringList local{QStringLiteral("192.168.1.10"), QStringLiteral("10.0.0.2")};
    const QStringList candidates{QStringLiteral("10.0.0.7"),    QStringLiteral("192.168.1.30"),
                                 QStringLiteral("192.168.5.5"), QStringLiteral("172.20.0.1"),
                                 QStringLiteral("169.254.3.3"), QStringLiteral("8.8.8.8")};
    // The table has no optional column, so an empty text stands for "no known address" and is
    // turned into nullopt here.
    const auto known = knownIp.isEmpty() ? std::nullopt : std::optional<QString>(knownIp);
    QList<int> got;
    for (const auto &c : candidates)
        got << mdns::candidateScore(c, known, local);
    QCOMPARE(got, scores);
    QCOMPARE(mdns::rankCandidates(candidates, known, local), order);
}

void TestMdnsRecord::unparsableLocalAddressStillCounts()
{
    // The broken entry matches nothing but shifts the index of the ones after it; equal scores
    // keep the candidates' order.
    const QStringList local{QStringLiteral("fe80::1"), QStringLiteral("192.168.1.10")};
    // The usable local address is at position 1, so sharing three parts scores 900 - 1 = 899 and,
    // below, sharing two parts scores 700 - 1 = 699.
    QCOMPARE(mdns::candidateScore(QStringLiteral("192.168.1.20"), std::nullopt, local), 899);
    QCOMPARE(mdns::candidateScore(QStringLiteral("192.168.9.20"), std::nullopt, local), 699);
    QCOMPARE(
        mdns::rankCandidates({QStringLiteral("172.16.0.9"), QStringLiteral("10.9.9.9"), QStringLiteral("192.168.1.3")},
                             std::nullopt, local),
        (QStringList{QStringLiteral("192.168.1.3"), QStringLiteral("172.16.0.9"), QStringLiteral("10.9.9.9")}));
    // 172.32.x is outside 172.16.0.0/12.
    QCOMPARE(mdns::candidateScore(QStringLiteral("172.32.0.1"), std::nullopt, {}), 0);
    QCOMPARE(mdns::candidateScore(QStringLiteral("172.31.255.1"), std::nullopt, {}), 300);
}

void TestMdnsRecord::txtRoundTrip()
{
    const DnssdTxt txt{{QStringLiteral("v"), QStringLiteral("Q10")},
                       {QStringLiteral("fp"), QStringLiteral("ab:cd")},
                       {QStringLiteral("n"), QStringLiteral("Büro")}};
    const QByteArray wire = encodeTxtRecord(txt);
    // The entry "v=Q10" is 5 bytes long and follows its length byte. The array is given its size
    // of 6 explicitly, as the wire is binary data and not a terminated text.
    QCOMPARE(wire.left(6), QByteArray("\x05v=Q10", 6));
    QCOMPARE(decodeTxtRecord(wire), txt);
}

void TestMdnsRecord::txtDecodeEdges()
{
    // Upper-case key, key without "=", a repeated key, an empty key, then a truncated entry.
    static const char raw[] = "\x05"
                              "FP=ab"
                              "\x04"
                              "flag"
                              "\x05"
                              "fp=zz"
                              "\x02"
                              "=x"
                              "\x09"
                              "ip4=1";
    const QByteArray wire(raw, sizeof(raw) - 1);
    const DnssdTxt got = decodeTxtRecord(wire);
    // Keys come out in lower case, and of a repeated key the first counts, so "fp=zz" loses to
    // "FP=ab". A key without "=" is kept with an empty value, an entry without a key is dropped,
    // and so is the last one, which announces 9 bytes where 5 are left.
    const DnssdTxt expected{{QStringLiteral("fp"), QStringLiteral("ab")}, {QStringLiteral("flag"), QString()}};
    QCOMPARE(got, expected);
    QCOMPARE(txtValue(got, QStringLiteral("Fp")), std::optional<QString>(QStringLiteral("ab")));
    QVERIFY(!txtValue(got, QStringLiteral("ip4")));
}

// The limit is met from both sides: 4 + 253 = 257 bytes are refused by an exception, not cut
// short, while 4 + 251 = 255 still fit and make 256 with the length byte.
void TestMdnsRecord::txtEntryOver255BytesRefused()
{
    QVERIFY_THROWS_EXCEPTION(DnssdError, encodeTxtRecord({{QStringLiteral("ip4"), QString(253, QLatin1Char('1'))}}));
    QCOMPARE(encodeTxtRecord({{QStringLiteral("ip4"), QString(251, QLatin1Char('1'))}}).size(), 256);
}

void TestMdnsRecord::alternativeNames()
{
    QCOMPARE(alternativeServiceName(QStringLiteral("Office"), 2), QStringLiteral("Office (2)"));
    QCOMPARE(alternativeServiceName(QStringLiteral("Office"), 11), QStringLiteral("Office (11)"));
}

QTEST_GUILESS_MAIN(TestMdnsRecord)
} // namespace tst_mdns_record

#include "tst_mdns_record.moc"
