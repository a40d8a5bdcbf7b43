// The dialogs' fields as typed: add-by-address, multicast group and server port.
#include "core/settings/address_input.h"

#include <QTest>

using namespace vv;

class TestAddressInput : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void address_data();
    void address();
    void multicast_data();
    void multicast();
    void port_data();
    void port();
};

void TestAddressInput::address_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");
    QTest::addColumn<qint64>("port");
    QTest::newRow("host alone") << "192.168.1.20" << "192.168.1.20" << qint64(41285);
    QTest::newRow("host and port") << "192.168.1.20:41999" << "192.168.1.20" << qint64(41999);
    QTest::newRow("letters after the colon") << "192.168.1.20:abc" << "192.168.1.20" << qint64(41285);
    QTest::newRow("second colon ignored") << "192.168.1.20:5000:7" << "192.168.1.20" << qint64(5000);
    QTest::newRow("empty port") << "192.168.1.20:" << "192.168.1.20" << qint64(41285);
    QTest::newRow("not trimmed") << " 10.0.0.1" << " 10.0.0.1" << qint64(41285);
}

void TestAddressInput::address()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(qint64, port);
    QCOMPARE(parseAddressInput(text, 41285), std::optional(AddressInput{host, port}));
}

void TestAddressInput::multicast_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("group");
    QTest::addColumn<std::optional<qint64>>("port");
    QTest::newRow("group and port") << "224.0.0.192:5000" << "224.0.0.192" << std::optional<qint64>(5000);
    QTest::newRow("group alone") << "224.0.0.192" << "224.0.0.192" << std::optional<qint64>();
    QTest::newRow("port too large") << "224.0.0.192:70000" << "224.0.0.192" << std::optional<qint64>();
    QTest::newRow("port of letters") << "224.0.0.192:abc" << "224.0.0.192" << std::optional<qint64>();
    QTest::newRow("port zero") << "224.0.0.192:0" << "224.0.0.192" << std::optional<qint64>();
    QTest::newRow("trimmed") << "  224.0.0.192:5000  " << "224.0.0.192" << std::optional<qint64>(5000);
    QTest::newRow("empty stays empty") << "" << "" << std::optional<qint64>();
}

void TestAddressInput::multicast()
{
    QFETCH(QString, text);
    QFETCH(QString, group);
    QFETCH(std::optional<qint64>, port);
    QCOMPARE(parseMulticastInput(text), (MulticastInput{group, port}));
}

void TestAddressInput::port_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("port");
    QTest::newRow("8080") << "8080" << qint64(8080);
    QTest::newRow("spaces") << " 8080 " << qint64(8080);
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
#include "tst_address_input.moc"
