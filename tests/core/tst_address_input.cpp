// The dialogs' fields as typed: add-by-address, multicast group and server port.
#include "core/settings/address_input.h"

#include <QTest>

using namespace vv;

namespace tst_address_input {

// Qt Test runs the _data slot of the same name before each test slot and then calls the test once
// per row, so a new case needs just a new row.
class TestAddressInput : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void address_data();
    void address();
    void lookupAddress_data();
    void lookupAddress();
    void multicast_data();
    void multicast();
    void port_data();
    void port();
};

void TestAddressInput::address_data()
{
    // Column names and types must match the QFETCH lines in address(); a mismatch stops the test
    // at run time, not at compile time.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");
    QTest::addColumn<qint64>("port");
    QTest::newRow("host alone") << "192.168.1.20"
                                << "192.168.1.20" << qint64(41285);
    QTest::newRow("host and port") << "192.168.1.20:41999"
                                   << "192.168.1.20" << qint64(41999);
    // An unreadable port falls back to the default here, whereas parseLookupAddress reports
    // invalidPort for the same kind of text.
    QTest::newRow("letters after the colon") << "192.168.1.20:abc"
                                             << "192.168.1.20" << qint64(41285);
    // The port is what stands between the first and second colon, so the trailing 7 is dropped.
    // The lookup parser refuses a second colon instead.
    QTest::newRow("second colon ignored") << "192.168.1.20:5000:7"
                                          << "192.168.1.20" << qint64(5000);
    QTest::newRow("empty port") << "192.168.1.20:"
                                << "192.168.1.20" << qint64(41285);
    // The leading blank stays part of the host, so a caller that wants it gone has to trim first.
    QTest::newRow("not trimmed") << " 10.0.0.1"
                                 << " 10.0.0.1" << qint64(41285);
}

void TestAddressInput::address()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(qint64, port);
    // The 41285 passed here is the fallback that the rows without a usable port expect. The result
    // is an optional, and each row expects it to hold a value.
    QCOMPARE(parseAddressInput(text, 41285), std::optional(AddressInput{host, port}));
}

using Lookup = std::variant<AddressInput, LookupAddressError>;

void TestAddressInput::lookupAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Lookup>("expected");
    // A value streamed into a row must have exactly the column's type, so both the addresses and
    // the errors are wrapped as Lookup.
    const auto at = [](const char *host, qint64 port) { return Lookup(AddressInput{QLatin1String(host), port}); };
    const Lookup badHost = LookupAddressError::invalidHost, badPort = LookupAddressError::invalidPort;
    QTest::newRow("without port") << "192.168.1.20" << at("192.168.1.20", 41285);
    QTest::newRow("with port") << "192.168.1.20:41999" << at("192.168.1.20", 41999);
    QTest::newRow("pasted with blanks") << " 192.168.1.20:41999 \n" << at("192.168.1.20", 41999);
    QTest::newRow("port 1") << "10.0.0.1:1" << at("10.0.0.1", 1);
    QTest::newRow("port 65535") << "10.0.0.1:65535" << at("10.0.0.1", 65535);
    // The port range is 1 to 65535 inclusive: the two rows above are its accepted edges, this row
    // and the next lie one step outside.
    QTest::newRow("port 0") << "10.0.0.1:0" << badPort;
    QTest::newRow("port 65536") << "10.0.0.1:65536" << badPort;
    QTest::newRow("port of letters") << "10.0.0.1:abc" << badPort;
    QTest::newRow("colon without port: the configured one") << "10.0.0.1:" << at("10.0.0.1", 41285);
    // Only plain digits count as a port. A sign or a blank in front is refused although the number
    // 80 itself is in range.
    QTest::newRow("signed port") << "10.0.0.1:+80" << badPort;
    QTest::newRow("blank before port") << "10.0.0.1: 80" << badPort;
    // Twenty digits do not fit in 64 bits; the overflow has to end as a bad port and not wrap
    // round to some valid number.
    QTest::newRow("huge port") << "10.0.0.1:99999999999999999999" << badPort;
    // Octets with leading zeros are read as decimal, not octal: 010 becomes 10, not 8.
    QTest::newRow("leading zeros made plain") << "192.168.001.010:080" << at("192.168.1.10", 80);
    QTest::newRow("host name") << "desk-pc.lan:5000" << at("desk-pc.lan", 5000);
    // A text of numbers and dots must be a complete IPv4 address; it is not accepted as a host
    // name instead.
    QTest::newRow("part above 255") << "192.168.1.256" << badHost;
    QTest::newRow("three parts") << "192.168.1" << badHost;
    QTest::newRow("ipv6 loopback") << "::1" << badHost;
    // White space is trimmed at the ends only. Inside the host it is an error, and the usable port
    // 98 does not help.
    QTest::newRow("line break inside the host") << "33.\n:98" << badHost;
    QTest::newRow("tab inside the host") << "10.0.\t0.5" << badHost;
    QTest::newRow("ipv6 with port") << "[fe80::1]:41285" << badHost;
    QTest::newRow("second port") << "10.0.0.1:80:90" << badHost;
    QTest::newRow("no host") << ":41285" << badHost;
    QTest::newRow("url") << "https://10.0.0.1" << badHost;
    QTest::newRow("blank inside") << "10.0.0 .1" << badHost;
    QTest::newRow("garbage") << "%$#!" << badHost;
    QTest::newRow("empty") << "" << Lookup(LookupAddressError::empty);
    QTest::newRow("blanks only") << "   " << Lookup(LookupAddressError::empty);
}

namespace {
QString describe(const Lookup &lookup)
{
    if (const auto *input = std::get_if<AddressInput>(&lookup))
        return input->host + QLatin1Char(':') + QString::number(input->port);
    return QStringLiteral("error %1").arg(int(std::get<LookupAddressError>(lookup)));
}
} // namespace

void TestAddressInput::lookupAddress()
{
    QFETCH(QString, text);
    QFETCH(Lookup, expected);
    QCOMPARE(describe(parseLookupAddress(text, 41285)), describe(expected));
}

void TestAddressInput::multicast_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("group");
    QTest::addColumn<std::optional<qint64>>("port");
    QTest::newRow("group and port") << "224.0.0.192:5000"
                                    << "224.0.0.192" << std::optional<qint64>(5000);
    QTest::newRow("group alone") << "224.0.0.192"
                                 << "224.0.0.192" << std::optional<qint64>();
    // A bad port does not fail the whole input: 70000 is out of range, so the port stays empty and
    // the group is still returned.
    QTest::newRow("port too large") << "224.0.0.192:70000"
                                    << "224.0.0.192" << std::optional<qint64>();
    QTest::newRow("port of letters") << "224.0.0.192:abc"
                                     << "224.0.0.192" << std::optional<qint64>();
    QTest::newRow("port zero") << "224.0.0.192:0"
                               << "224.0.0.192" << std::optional<qint64>();
    QTest::newRow("trimmed") << "  224.0.0.192:5000  "
                             << "224.0.0.192" << std::optional<qint64>(5000);
    QTest::newRow("empty stays empty") << ""
                                       << "" << std::optional<qint64>();
}

void TestAddressInput::multicast()
{
    QFETCH(QString, text);
    QFETCH(QString, group);
    QFETCH(std::optional<qint64>, port);
    // The extra parentheses keep the comma inside the braces from being taken as a macro argument
    // separator.
    QCOMPARE(parseMulticastInput(text), (MulticastInput{group, port}));
}

void TestAddressInput::port_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("port");
    QTest::newRow("8080") << "8080" << qint64(8080);
    QTest::newRow("spaces") << " 8080 " << qint64(8080);
    // Out-of-range numbers are replaced by the default and not clamped: 65536 gives 41285, not
    // 65535. parsePortInput takes no fallback argument, so the default is its own.
    QTest::newRow("0") << "0" << qint64(41285);
    QTest::newRow("65536") << "65536" << qint64(41285);
    QTest::newRow("abc") << "abc" << qint64(41285);
    QTest::newRow("empty") << "" << qint64(41285);
}

void TestAddressInput::port()
{
    QFETCH(QString, text);
    QFETCH(qint64, port);
    QCOMPARE(parsePortInput(text), port);
}

QTEST_GUILESS_MAIN(TestAddressInput)
} // namespace tst_address_input

#include "tst_address_input.moc"
