// What the settings dialogs make of typed texts: the history depth, the "Port & Discovery" fields
// and the accent colour's hex code.
#include "ui/settings/accent_colors.h"
#include "ui/settings/settings_input.h"

#include <QtTest>

using namespace vv;
using namespace vv::ui;

namespace tst_settings_input {

using Depth = std::optional<qint64>;
using Multicast = std::optional<MulticastInput>;
using Colour = std::optional<QRgb>;
using Kind = NetworkSettingsChange::Range;

// Table-driven checks of the functions that turn typed text into settings values. QtTest calls
// each slot once per row of the _data slot that shares its name, and the test fetches the row's
// text and expected result by column name. An empty optional stands for refused text, while
// numbers that are merely out of range may be pulled to a limit or replaced by a default,
// depending on the field. The last slot has no table and checks the accent colour's kind, the
// order of its sources and its printed form.
class TestSettingsInput : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void historyDepth_data();
    void historyDepth();
    void port_data();
    void port();
    void multicast_data();
    void multicast();
    void range_data();
    void range();
    void hexCode_data();
    void hexCode();
    void accentLabelAndShownColour();
};

// Digits give a number clamped to 10..1000, so "5" becomes 10 and "5000" becomes 1000. Anything
// that is not purely digits after trimming gives no value at all.
void TestSettingsInput::historyDepth_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Depth>("depth");
    QTest::newRow("in range") << QStringLiteral("200") << Depth(200);
    QTest::newRow("blanks around") << QStringLiteral(" 42 ") << Depth(42);
    QTest::newRow("below") << QStringLiteral("5") << Depth(10);
    QTest::newRow("zero") << QStringLiteral("0") << Depth(10);
    QTest::newRow("leading zeros") << QStringLiteral("0000999") << Depth(999);
    QTest::newRow("lower bound") << QStringLiteral("10") << Depth(10);
    QTest::newRow("upper bound") << QStringLiteral("1000") << Depth(1000);
    QTest::newRow("above") << QStringLiteral("5000") << Depth(1000);
    // Too long for any integer type: still a number, and far above the limit.
    QTest::newRow("overflow") << QStringLiteral("99999999999999999999999999999") << Depth(1000);
    // An empty field is no value, unlike "0", which is a number and is raised to 10.
    QTest::newRow("empty") << QString() << Depth();
    QTest::newRow("letters") << QStringLiteral("abc") << Depth();
    QTest::newRow("mixed") << QStringLiteral("12a") << Depth();
    // A sign makes the text invalid; it is not read as a small number and raised to 10.
    QTest::newRow("sign") << QStringLiteral("-5") << Depth();
    // Unicode counts these characters as digits too, so a check built on QChar::isDigit() would
    // let them through. Only 0 to 9 are accepted.
    QTest::newRow("other digits") << QStringLiteral("١٢٣") << Depth();
}

void TestSettingsInput::historyDepth()
{
    QFETCH(QString, text);
    QFETCH(Depth, depth);
    QCOMPARE(parseHistoryDepth(text), depth);
}

// The port is never refused here: text outside 1..65535 gives the default 41285. There is no
// clamping as for the history depth, so "65536" becomes 41285 and not 65535.
void TestSettingsInput::port_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("port");
    QTest::newRow("zero") << QStringLiteral("0") << qint64(41285);
    QTest::newRow("one") << QStringLiteral("1") << qint64(1);
    QTest::newRow("highest") << QStringLiteral("65535") << qint64(65535);
    QTest::newRow("above") << QStringLiteral("65536") << qint64(41285);
    QTest::newRow("text") << QStringLiteral("abc") << qint64(41285);
    QTest::newRow("empty") << QString() << qint64(41285);
    QTest::newRow("trimmed") << QStringLiteral(" 8080 ") << qint64(8080);
    // Twenty digits exceed qint64, whose largest value has nineteen. The result is the default,
    // where the history depth takes its upper limit.
    QTest::newRow("overflow") << QStringLiteral("99999999999999999999") << qint64(41285);
}

void TestSettingsInput::port()
{
    QFETCH(QString, text);
    QFETCH(qint64, port);
    // The multicast text is a valid group in every row, so the port is the only input that varies.
    QCOMPARE(readNetworkSettingsForm({.port = text, .multicast = QStringLiteral("224.0.0.192")}).port, port);
}

// The group decides whether the field is accepted, and the port after the colon is optional. A bad
// port is dropped alone and the group is still taken.
void TestSettingsInput::multicast_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Multicast>("stored");
    // Without a second argument the expected port is empty, which covers both a missing port and
    // an unusable one.
    const auto group = [](const char *g, std::optional<qint64> port = std::nullopt) {
        return Multicast(MulticastInput{QString::fromLatin1(g), port});
    };
    QTest::newRow("default group") << QStringLiteral("224.0.0.192") << group("224.0.0.192");
    QTest::newRow("group and port") << QStringLiteral("239.255.255.250:5000") << group("239.255.255.250", 5000);
    QTest::newRow("blanks around") << QStringLiteral("  224.0.0.1:9  ") << group("224.0.0.1", 9);
    // 70000 is above 65535, so the result is the group with an empty port, the same as for "abc".
    QTest::newRow("port too high") << QStringLiteral("224.0.0.192:70000") << group("224.0.0.192");
    QTest::newRow("port letters") << QStringLiteral("224.0.0.192:abc") << group("224.0.0.192");
    QTest::newRow("lowest multicast") << QStringLiteral("224.0.0.0") << group("224.0.0.0");
    QTest::newRow("highest multicast") << QStringLiteral("239.255.255.255") << group("239.255.255.255");
    QTest::newRow("unicast") << QStringLiteral("192.168.1.1") << Multicast();
    QTest::newRow("unicast with port") << QStringLiteral("192.168.1.1:5000") << Multicast();
    QTest::newRow("just below") << QStringLiteral("223.255.255.255") << Multicast();
    QTest::newRow("just above") << QStringLiteral("240.0.0.0") << Multicast();
    QTest::newRow("empty") << QString() << Multicast();
    QTest::newRow("port only") << QStringLiteral(":5000") << Multicast();
    QTest::newRow("garbage") << QStringLiteral("not-a-group") << Multicast();
    // Parsers in the style of inet_aton read "224.1" as 224.0.0.1. Here all four octets are
    // required.
    QTest::newRow("short form") << QStringLiteral("224.1") << Multicast();
    QTest::newRow("octet too large") << QStringLiteral("224.0.0.256") << Multicast();
}

// A group that is not multicast refuses the whole field, so the stored group and port stay.
void TestSettingsInput::multicast()
{
    QFETCH(QString, text);
    QFETCH(Multicast, stored);
    const NetworkSettingsChange change = readNetworkSettingsForm({.port = QStringLiteral("41285"), .multicast = text});
    QCOMPARE(change.multicast, stored);
    // The refusal flag and the empty value must agree, so a caller may test either one.
    QCOMPARE(change.multicastRefused(), !stored.has_value());
}

// There are three outcomes: a valid range is stored, a blank field removes the stored one, and
// malformed text keeps it. A typing mistake therefore does not erase a range.
void TestSettingsInput::range_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Kind>("kind");
    QTest::newRow("short form") << QStringLiteral("192.168.0.1-99") << Kind::store;
    QTest::newRow("full form") << QStringLiteral("10.0.0.1-10.0.3.254") << Kind::store;
    // The start may equal the end, which makes a range of one address.
    QTest::newRow("one address") << QStringLiteral("172.16.5.5-5") << Kind::store;
    QTest::newRow("link-local") << QStringLiteral("169.254.1.1-169.254.1.20") << Kind::store;
    // Neither the size nor the block is limited: the sweep forms its addresses as it goes.
    QTest::newRow("one past a /16") << QStringLiteral("10.1.0.0-10.2.0.0") << Kind::store;
    QTest::newRow("overlay network") << QStringLiteral("100.64.0.1-100.64.3.254") << Kind::store;
    QTest::newRow("a LAN on public addresses") << QStringLiteral("203.0.113.1-254") << Kind::store;
    QTest::newRow("across blocks") << QStringLiteral("10.255.255.250-11.0.0.5") << Kind::store;
    QTest::newRow("every address") << QStringLiteral("0.0.0.0-255.255.255.255") << Kind::store;
    QTest::newRow("blanks kept out") << QStringLiteral("  192.168.1.10-20 ") << Kind::store;
    QTest::newRow("empty removes") << QString() << Kind::remove;
    QTest::newRow("blank removes") << QStringLiteral("   ") << Kind::remove;
    QTest::newRow("reversed") << QStringLiteral("192.168.0.99-1") << Kind::keep;
    QTest::newRow("reversed full") << QStringLiteral("10.0.0.9-10.0.0.1") << Kind::keep;
    QTest::newRow("octet out of range") << QStringLiteral("192.168.0.300-310") << Kind::keep;
    QTest::newRow("end out of range") << QStringLiteral("192.168.0.1-256") << Kind::keep;
    QTest::newRow("incomplete") << QStringLiteral("192.168.0-5") << Kind::keep;
    QTest::newRow("no range") << QStringLiteral("192.168.0.1") << Kind::keep;
}

void TestSettingsInput::range()
{
    QFETCH(QString, text);
    QFETCH(Kind, kind);
    const NetworkSettingsChange change = readNetworkSettingsForm(
        {.port = QStringLiteral("41285"), .multicast = QStringLiteral("224.0.0.192"), .range = text});
    QCOMPARE(change.range, kind);
    // The text is filled only for a stored range, and then without the outer blanks. It is empty
    // for both remove and keep, so only the kind tells those two apart.
    QCOMPARE(change.rangeText, kind == Kind::store ? text.trimmed() : QString());
    QCOMPARE(change.rangeRefused(), kind == Kind::keep);
}

// Six digits, or eight with a leading alpha, are accepted after at most one prefix. The alpha is
// then forced to FF, so "80E64A19" gives 0xFFE64A19.
void TestSettingsInput::hexCode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Colour>("colour");
    QTest::newRow("as shown") << QStringLiteral("E64A19") << Colour(0xFFE64A19);
    QTest::newRow("lower case with #") << QStringLiteral("#1e88e5") << Colour(0xFF1E88E5);
    QTest::newRow("0x with alpha") << QStringLiteral("0xFF43A047") << Colour(0xFF43A047);
    QTest::newRow("alpha made opaque") << QStringLiteral("80E64A19") << Colour(0xFFE64A19);
    QTest::newRow("blanks around") << QStringLiteral("  #000000\n") << Colour(0xFF000000);
    QTest::newRow("too short") << QStringLiteral("E64A1") << Colour();
    QTest::newRow("seven digits") << QStringLiteral("#E64A190") << Colour();
    QTest::newRow("not hex") << QStringLiteral("GGGGGG") << Colour();
    // Only one prefix is taken off. After "#" the rest still holds an "x", which is no hex digit.
    QTest::newRow("two prefixes") << QStringLiteral("#0xE64A19") << Colour();
    QTest::newRow("empty") << QString() << Colour();
}

// A parsed code is shown again as six upper-case digits.
void TestSettingsInput::hexCode()
{
    QFETCH(QString, text);
    QFETCH(Colour, colour);
    const Colour parsed = parseHexCode(text);
    QCOMPARE(parsed, colour);
    // Refused text has nothing to print. For the rest, "80E64A19" parses to 0xFFE64A19, prints as
    // "E64A19" and parses to 0xFFE64A19 again. The ui:: is needed because the plain name finds
    // this test method first.
    if (parsed)
        QCOMPARE(parseHexCode(ui::hexCode(*parsed)), parsed);
}

// No stored colour is dynamic, exactly 0xFFE64A19 is standard, and every other value tried here is
// custom, even one that differs in a single bit.
void TestSettingsInput::accentLabelAndShownColour()
{
    QCOMPARE(accentKindOf(std::nullopt), AccentKind::dynamic);
    QCOMPARE(accentKindOf(0xFFE64A19u), AccentKind::standard);
    QCOMPARE(accentKindOf(0xFFE64A18u), AccentKind::custom);
    QCOMPARE(accentKindOf(0x7FE64A19u), AccentKind::custom); // another alpha is another colour
    // The first argument wins over the second, and 0xFFE64A19 is used when both are empty.
    QCOMPARE(shownAccentColor(0xFF1E88E5u, 0xFF43A047u), QRgb(0xFF1E88E5));
    QCOMPARE(shownAccentColor(std::nullopt, 0xFF43A047u), QRgb(0xFF43A047));
    QCOMPARE(shownAccentColor(std::nullopt, std::nullopt), QRgb(0xFFE64A19));
    // Leading zeros must stay: without padding this would print as "A0B0C", five digits that
    // parseHexCode() refuses.
    QCOMPARE(ui::hexCode(0xFF0A0B0C), QStringLiteral("0A0B0C"));
}

// No application object is created, so the functions tested here must work without one and without
// an event loop.
QTEST_APPLESS_MAIN(TestSettingsInput)
} // namespace tst_settings_input

#include "tst_settings_input.moc"
