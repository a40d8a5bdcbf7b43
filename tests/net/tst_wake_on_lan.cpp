/*
 * Checks the pure text and byte functions behind Wake-on-LAN: reading MAC addresses, building the
 * magic packet, choosing broadcast targets, and parsing interface listings and power settings.
 * Most tests are tables: a function ending in _data fills rows, and Qt runs its partner once for
 * each row. Where a function may return nothing, the table writes that as an empty string and
 * value_or folds the result to match. No state is shared and no network is touched, so the tests
 * can run in any order.
 */
#include "net/wol/wake_on_lan.h"

#include <QTest>

using namespace vv;

namespace tst_wake_on_lan {

class TestWakeOnLan : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Separators may be dashes, dots, colons or absent, but twelve hex digits must remain: the
    // refused rows have ten, eleven and fourteen. The result is lower case with colons.
    void normalize_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // empty: none
        QTest::newRow("dashes upper") << QStringLiteral("AA-BB-CC-DD-EE-FF") << QStringLiteral("aa:bb:cc:dd:ee:ff");
        QTest::newRow("dotted") << QStringLiteral("aabb.ccdd.eeff") << QStringLiteral("aa:bb:cc:dd:ee:ff");
        QTest::newRow("plain") << QStringLiteral("001122334455") << QStringLiteral("00:11:22:33:44:55");
        QTest::newRow("short") << QStringLiteral("aa:bb:cc:dd:ee") << QString();
        QTest::newRow("11 digits") << QStringLiteral("aa:bb:cc:dd:ee:f") << QString();
        QTest::newRow("long") << QStringLiteral("aa:bb:cc:dd:ee:ff:00") << QString();
        QTest::newRow("xyz") << QStringLiteral("xyz") << QString();
        // These letters look like hex digits but are not ASCII. A check that goes by Unicode
        // character class or folds widths could let them through.
        QTest::newRow("full-width digits") << QStringLiteral("ａａ:bb:cc:dd:ee:ff") << QString();
    }
    void normalize()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const auto got = normalizeMacAddress(text);
        QCOMPARE(got.value_or(QString()), expected);
    }

    void magicPacket()
    {
        const QByteArray p = buildMagicPacket(QStringLiteral("01-23-45-67-89-AB"));
        // 6 bytes of 0xFF and 16 copies of the 6-byte address: 6 + 16 * 6 = 102.
        QCOMPARE(p.size(), 102);
        QCOMPARE(p.left(6), QByteArray(6, char(0xFF)));
        const QByteArray mac = QByteArray::fromHex("0123456789ab");
        // Copy i starts at 6 + 6i, so the first is at byte 6 and the last, i = 15, at byte 96.
        for (int i = 0; i < 16; ++i)
            QCOMPARE(p.mid(6 + i * 6, 6), mac);
        // Unlike normalizeMacAddress, which returns nothing for bad text, the builder throws. The
        // exception keeps the refused text as it was given.
        try {
            buildMagicPacket(QStringLiteral("xyz"));
            QFAIL("expected a format error");
        } catch (const WakeFormatError &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Invalid MAC address"));
            QCOMPARE(e.source(), QStringLiteral("xyz"));
        }
    }

    // The result is the address with its last octet set to 255, which takes the network to be a
    // /24. Loopback and multicast give none, and 223 is the last first octet before multicast
    // begins.
    void broadcast_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("expected");
        QTest::newRow("lan") << QStringLiteral("192.168.1.40") << QStringLiteral("192.168.1.255");
        QTest::newRow("ten") << QStringLiteral("10.0.0.5") << QStringLiteral("10.0.0.255");
        QTest::newRow("loopback") << QStringLiteral("127.0.0.1") << QString();
        QTest::newRow("multicast") << QStringLiteral("224.0.0.1") << QString();
        QTest::newRow("223 ok") << QStringLiteral("223.1.2.3") << QStringLiteral("223.1.2.255");
        QTest::newRow("dash") << QStringLiteral("-") << QString();
        QTest::newRow("three parts") << QStringLiteral("10.0.1") << QString();
        QTest::newRow("octet 256") << QStringLiteral("10.0.256.1") << QString();
        // Many number parsers read "+1" as 1, so converting the octets is not enough to refuse
        // this row.
        QTest::newRow("sign") << QStringLiteral("10.+1.2.3") << QString();
    }
    void broadcast()
    {
        QFETCH(QString, ip);
        QFETCH(QString, expected);
        QCOMPARE(broadcastAddressFor(ip).value_or(QString()), expected);
    }

    // The columns en0 and any hold the targets expected on each of the two routes, in sending
    // order: the general broadcast first, then the subnet ones, each on port 9 before port 7.
    void routes_data()
    {
        QTest::addColumn<QString>("lastIp");
        QTest::addColumn<QStringList>("en0");
        QTest::addColumn<QStringList>("any");
        const QString l = QStringLiteral("255.255.255.255");
        QTest::newRow("same subnet") << QStringLiteral("192.168.1.40")
                                     << QStringList{l + QStringLiteral(":9"), l + QStringLiteral(":7"),
                                                    QStringLiteral("192.168.1.255:9"),
                                                    QStringLiteral("192.168.1.255:7")}
                                     << QStringList{l + QStringLiteral(":9"), l + QStringLiteral(":7"),
                                                    QStringLiteral("192.168.1.255:9"),
                                                    QStringLiteral("192.168.1.255:7")};
        QTest::newRow("other subnet") << QStringLiteral(
            "10.0.0.5") << QStringList{l + QStringLiteral(":9"),          l + QStringLiteral(":7"),
                                       QStringLiteral("192.168.1.255:9"), QStringLiteral("192.168.1.255:7"),
                                       QStringLiteral("10.0.0.255:9"),    QStringLiteral("10.0.0.255:7")}
                                      << QStringList{l + QStringLiteral(":9"), l + QStringLiteral(":7"),
                                                     QStringLiteral("10.0.0.255:9"), QStringLiteral("10.0.0.255:7")};
        // Without a usable last address en0 still has its own broadcast, four targets in all,
        // while "any" is left with the general one on two ports.
        QTest::newRow("no last ip") << QStringLiteral("-")
                                    << QStringList{l + QStringLiteral(":9"), l + QStringLiteral(":7"),
                                                   QStringLiteral("192.168.1.255:9"), QStringLiteral("192.168.1.255:7")}
                                    << QStringList{l + QStringLiteral(":9"), l + QStringLiteral(":7")};
        QTest::newRow("loopback last ip")
            << QStringLiteral("127.0.0.1")
            << QStringList{l + QStringLiteral(":9"), l + QStringLiteral(":7"), QStringLiteral("192.168.1.255:9"),
                           QStringLiteral("192.168.1.255:7")}
            << QStringList{l + QStringLiteral(":9"), l + QStringLiteral(":7")};
        QTest::newRow("multicast last ip")
            << QStringLiteral("230.1.1.1")
            << QStringList{l + QStringLiteral(":9"), l + QStringLiteral(":7"), QStringLiteral("192.168.1.255:9"),
                           QStringLiteral("192.168.1.255:7")}
            << QStringList{l + QStringLiteral(":9"), l + QStringLiteral(":7")};
    }
    void routes()
    {
        QFETCH(QString, lastIp);
        QFETCH(QStringList, en0);
        QFETCH(QStringList, any);
        // The link-local address on en5 gets no route, so only en0 and the closing "any" are
        // expected.
        const QList<InterfaceAddress> interfaces{{QStringLiteral("en0"), QStringLiteral("192.168.1.23")},
                                                 {QStringLiteral("en5"), QStringLiteral("169.254.3.4")}};
        const auto routes = wakeRoutes(lastIp, interfaces);
        // Must stay ahead of the checks below, which index both routes.
        QCOMPARE(routes.size(), 2);
        auto texts = [](const WakeRoute &r) {
            QStringList out;
            for (const auto &t : r.targets)
                out << QStringLiteral("%1:%2").arg(t.address).arg(t.port);
            return out;
        };
        QCOMPARE(routes[0].interfaceName, QStringLiteral("en0"));
        QCOMPARE(routes[0].bindAddress, QStringLiteral("192.168.1.23"));
        QCOMPARE(texts(routes[0]), en0);
        QCOMPARE(routes[1].interfaceName, QStringLiteral("any"));
        QCOMPARE(routes[1].bindAddress, QStringLiteral("0.0.0.0"));
        QCOMPARE(texts(routes[1]), any);
    }

    void interfaceListing()
    {
        // Each block tries one case: no hardware address (lo0), upper case (en1), all zeros and a
        // repeat of en1 (en2), dashes (en3). The first octets 02, 5e and 82 have the locally
        // administered bit 0x02 set, and none of those addresses is in the plain result.
        const QString listing =
            QStringLiteral("lo0: flags=8049<UP,LOOPBACK> mtu 16384\n\tinet 127.0.0.1 netmask 0xff000000\n"
                           "en0: flags=8863<UP,BROADCAST> mtu 1500\n\tether 02:11:22:33:44:55\n\tinet 192.168.1.23\n"
                           "en1: flags=8863<UP> mtu 1500\n\tether A4:83:E7:01:02:03\n"
                           "awdl0: flags=8943<UP> mtu 1484\n\tether 5e:aa:bb:cc:dd:ee\n"
                           "bridge0: flags=8863<UP> mtu 1500\n\tether 82:1f:00:00:00:01\n"
                           "en2: flags=8863<UP> mtu 1500\n\tether 00:00:00:00:00:00\n\tether a4:83:e7:01:02:03\n"
                           "en3: flags=8863<UP> mtu 1500\n\tether a4-83-e7-0a-0b-0c\n");
        // Blocks without a hardware address count as well, so lo0 makes this seven.
        QCOMPARE(splitInterfaceBlocks(listing).size(), 7);
        // en0 is locally administered: dropped from the listing, but first when the peer's route uses it.
        QCOMPARE(macAddressesFromInterfaceListing(listing),
                 (QStringList{QStringLiteral("a4:83:e7:01:02:03"), QStringLiteral("a4:83:e7:0a:0b:0c")}));
        QCOMPARE(localMacAddressesFrom(listing, QStringLiteral("en0")),
                 (QStringList{QStringLiteral("02:11:22:33:44:55"), QStringLiteral("a4:83:e7:01:02:03"),
                              QStringLiteral("a4:83:e7:0a:0b:0c")}));
        // With no route interface known, nothing is put in front and the plain list comes back.
        QCOMPARE(localMacAddressesFrom(listing, std::nullopt), macAddressesFromInterfaceListing(listing));
        // A route name alone yields nothing: its address has to be found in the listing.
        QCOMPARE(localMacAddressesFrom(QString(), QStringLiteral("en0")), QStringList{});
    }

    void pmset_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("status");
        // The first womp line decides although a later one says 0, and the standby line between
        // them is not mistaken for it.
        QTest::newRow("on and off") << QStringLiteral(" womp 1\n standby 0\n  womp 0\n")
                                    << int(WakeOnLanStatus::enabled);
        QTest::newRow("off") << QStringLiteral("System-wide power settings:\n womp                 0\n")
                             << int(WakeOnLanStatus::disabled);
        QTest::newRow("none") << QStringLiteral("sleep 1\n") << int(WakeOnLanStatus::unknown);
        QTest::newRow("empty") << QString() << int(WakeOnLanStatus::unknown);
        // A value that cannot be read is unknown, not disabled, just like a missing line.
        QTest::newRow("not a number") << QStringLiteral(" womp on\n") << int(WakeOnLanStatus::unknown);
    }
    void pmset()
    {
        QFETCH(QString, output);
        QFETCH(int, status);
        // Both sides are compared as int because the table's column holds the enum that way.
        QCOMPARE(int(wakeOnLanStatusFromPmset(output).status), status);
    }
};

QTEST_GUILESS_MAIN(TestWakeOnLan)
} // namespace tst_wake_on_lan

#include "tst_wake_on_lan.moc"
