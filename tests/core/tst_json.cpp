// The JSON form of the five stored or sent records: exact bytes out, lenient reading in.
#include "core/models/device.h"
#include "core/models/favorite_device.h"
#include "core/models/power_history_entry.h"
#include "core/models/register_dto.h"

#include <QTest>
#include <ctime>
#include <functional>

using namespace vv;

namespace tst_json {

namespace {

// Decodes `text` as the named record and writes it back; a decode error comes back as
// "error:<field>" after checking that its message names the type and the field.
QString roundTrip(const QString &type, const QString &text)
{
    // Each entry decodes and encodes in one call, so a single text comparison covers both
    // directions. The std::function values give the five unrelated static functions one signature
    // that a record name can select.
    const std::map<QString, std::function<QString(const QString &)>> codecs = {
        {QStringLiteral("FavoriteDevice"), [](const QString &t) { return FavoriteDevice::fromJson(t).toJson(); }},
        {QStringLiteral("PowerHistoryEntry"), [](const QString &t) { return PowerHistoryEntry::fromJson(t).toJson(); }},
        {QStringLiteral("RegisterDto"), [](const QString &t) { return RegisterDto::fromJson(t).toJson(); }},
        {QStringLiteral("PairDto"), [](const QString &t) { return PairDto::fromJson(t).toJson(); }},
        {QStringLiteral("PowerActionDto"), [](const QString &t) { return PowerActionDto::fromJson(t).toJson(); }},
    };
    try {
        // A name that is not in the table makes at() throw std::out_of_range, which the handler
        // below does not catch. A misspelt type in a data row therefore can't pass for an expected
        // decode error.
        return codecs.at(type)(text);
    } catch (const DecodeError &e) {
        // The error has to carry the record that was asked for, even when a nested one failed: a
        // bad info member inside a PairDto must still report PairDto here.
        if (e.type() != type)
            return QStringLiteral("wrong type in error: ") + e.message();
        // Errors about the text as a whole carry an empty field, and contains() is true for an
        // empty string, so for those the second half of this check passes and just the type name
        // counts.
        if (!e.message().contains(type) || !e.message().contains(e.field()))
            return QStringLiteral("message lacks type or field: ") + e.message();
        return QStringLiteral("error:") + e.field();
    }
}

// The literals hold accents, CJK and emoji, so their bytes are decoded explicitly as UTF-8. The
// text ends at the first zero byte, as for other C strings.
QString s(const char *utf8) { return QString::fromUtf8(utf8); }

// Serves as input and as expected output, so it must stay exactly what toJson() writes: no blanks,
// members in field order, an absent duration as null. Data rows edit it by replacing fragments,
// which must each occur once.
const char *actionBase = R"({"pairId":"p1","action":"sleep","ts":1700000000000,"confirmed":false,"seconds":null})";
// The form a minimal registration takes when written back: 1022 and true are what a missing mask
// and a missing wake flag decode to. The wake flag must stay last, because rows find it by the
// fragment ":true}".
const char *registerBase =
    R"({"alias":"A","deviceModel":null,"deviceType":null,"fingerprint":"f","port":null,"version":"2.0",)"
    R"("macAddresses":null,"allowedPowerActions":1022,"allowWakeOnLan":true})";

// The timestamp goes in as raw JSON, so a caller brings the quotes for a text and leaves them out
// for a number, true or null. That lets one helper build both valid and wrongly typed entries.
QString historyWith(const char *timestamp)
{
    return s(R"({"id":"0123456789abcdef0123456789abcdef","action":"wake","direction":"outgoing","result":"performed","timestamp":)")
           + s(timestamp)
           + s(R"(,"fingerprint":null,"alias":null,"deviceType":null,"ip":null,"seconds":null,"statusCode":null,"reason":null})");
}

} // namespace

class TestJson : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    // Qt Test pairs a data slot with its test by the _data suffix and runs it first. Both must be
    // renamed together, or QFETCH finds no columns.
    void exactRoundTrip_data();
    void exactRoundTrip();
    void lenientDecoding_data();
    void lenientDecoding();
    void keepAwakeRequestBytes();
    void keysFollowFieldOrder();
    void nestedErrorNamesInnerField();
    void dateTimeText_data();
    void dateTimeText();
    void historyEntryReadsBackAsItself_data();
    void historyEntryReadsBackAsItself();
};

// Qt Test runs this once before the test functions, so the zone is set before a time without an
// offset is parsed.
void TestJson::initTestCase()
{
    // A fixed zone without daylight saving (UTC+05:30), so local readings are predictable.
    qputenv("TZ", "IST-5:30");
    // Makes the C library take up the new TZ value. POSIX reverses the sign, so -5:30 means ahead
    // of UTC: 13:45:30 local is 08:15:30 UTC, as the "date local" row expects.
    tzset();
}

// Rows must be written exactly as the encoder writes them, since the input is also the expected
// output. A blank, a changed member order or another escape style would fail even though the JSON
// means the same.
void TestJson::exactRoundTrip_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("json");

    QTest::newRow("favourite, paired, non-ASCII and escapes")
        << QStringLiteral("FavoriteDevice")
        << s(R"({"id":"a1b2","fingerprint":"9f86d081","ip":"192.168.1.20","port":41285,"alias":"Zoë's \"desk\" \\ 💻\n\t\u0001/","deviceType":"linux",)"
             R"("deviceModel":"ThinkPad","macAddresses":["aa:bb:cc:dd:ee:ff",""],"pairId":"c3d4","allowedPowerActions":6,)"
             R"("remoteAllowedPowerActions":1023,"hideDevice":true,"editedAlias":"書斎"})");
    // Absent values are written as null members and not left out, so the output has the same set
    // of keys whatever the record holds.
    QTest::newRow("favourite, all nones")
        << QStringLiteral("FavoriteDevice")
        << s(R"({"id":"a","fingerprint":"f","ip":"10.0.0.2","port":1,"alias":"x","deviceType":"thisDevice","deviceModel":null,)"
             R"("macAddresses":null,"pairId":null,"allowedPowerActions":1022,"remoteAllowedPowerActions":1022,"hideDevice":false,"editedAlias":null})");
    // Together with the next row this fixes the fraction's width: three digits when the time falls
    // on a whole millisecond, six when microseconds are left over.
    QTest::newRow("history, milliseconds")
        << QStringLiteral("PowerHistoryEntry") << historyWith(R"("2025-03-01T08:15:30.123Z")");
    QTest::newRow("history, microseconds, all fields")
        << QStringLiteral("PowerHistoryEntry")
        << s(R"({"id":"0123456789abcdef0123456789abcdef","action":"keepAwake","direction":"incoming","result":"failed",)"
             R"("timestamp":"2025-03-01T08:15:30.123456Z","fingerprint":"ff","alias":"Mac","deviceType":"mac","ip":"10.1.1.1",)"
             R"("seconds":3600,"statusCode":500,"reason":"keep-awake-failed"})");
    QTest::newRow("register, full")
        << QStringLiteral("RegisterDto")
        << s(R"({"alias":"Büro","deviceModel":"MacBook","deviceType":"mac","fingerprint":"f","port":41285,"version":"2.0",)"
             R"("macAddresses":["aa:bb:cc:dd:ee:ff"],"allowedPowerActions":1023,"allowWakeOnLan":false})");
    QTest::newRow("register, nones") << QStringLiteral("RegisterDto") << s(registerBase);
    // The nested record must appear as a plain object with the same bytes as when it stands alone,
    // not as a quoted string.
    QTest::newRow("pair") << QStringLiteral("PairDto")
                          << s(R"({"info":)") + s(registerBase) + s(R"(,"pairId":"0123456789abcdef0123456789abcdef"})");
    QTest::newRow("power action, no duration") << QStringLiteral("PowerActionDto") << s(actionBase);
    // Covers values that are easily mistaken for absent ones: an empty pairId stays a text and a
    // duration of 0 stays 0, not null. The negative ts must pass without a range check refusing
    // it.
    QTest::newRow("power action, negative ts")
        << QStringLiteral("PowerActionDto")
        << s(R"({"pairId":"","action":"keepAwakeStop","ts":-5,"confirmed":true,"seconds":0})");
}

void TestJson::exactRoundTrip()
{
    QFETCH(QString, type);
    QFETCH(QString, json);
    QCOMPARE(roundTrip(type, json), json);
}

// Each row runs through roundTrip(), so the expected column shows how the decoder understood the
// input, with defaults filled in.
void TestJson::lenientDecoding_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected"); // JSON written back, or error:<field>

    const QString action = QStringLiteral("PowerActionDto");
    const QString reg = QStringLiteral("RegisterDto");
    const QString fav = QStringLiteral("FavoriteDevice");
    const QString hist = QStringLiteral("PowerHistoryEntry");
    const QString pair = QStringLiteral("PairDto");
    const QString actionOut = s(actionBase);
    // replace() changes all occurrences and does nothing when the fragment is missing, in which
    // case a row would silently test the unedited base. Each fragment must therefore match the
    // base text exactly.
    auto actionWith = [](const char *from, const char *to) {
        QString t = s(actionBase);
        return t.replace(s(from), s(to));
    };

    // Integers: numbers as text, fractions cut toward zero.
    QTest::newRow("int from text") << action << s(R"({"pairId":"p1","action":"sleep","ts":"1700000000000"})")
                                   << actionOut;
    // Blanks around the digits are ignored. The input also omits confirmed and seconds, so the
    // result shows their defaults, false and null.
    QTest::newRow("int from text with blanks")
        << action << s(R"({"pairId":"p1","action":"sleep","ts":" 1700000000000 "})") << actionOut;
    QTest::newRow("int from fraction") << action << s(R"({"pairId":"p1","action":"sleep","ts":1700000000000.9})")
                                       << actionOut;
    QTest::newRow("int from fraction text") << action << actionWith("\"seconds\":null", "\"seconds\":\"3600.7\"")
                                            << actionWith("\"seconds\":null", "\"seconds\":3600");
    // Tells cutting from flooring: -1.5 must become -1, where rounding down would give -2.
    QTest::newRow("int from negative fraction") << action << actionWith("\"seconds\":null", "\"seconds\":-1.5")
                                                << actionWith("\"seconds\":null", "\"seconds\":-1");
    // Text that is not a plain integer is still read as a decimal number, so 3.6e3 gives 3600 and
    // does not stop at the 3.
    QTest::newRow("int from exponent text") << action << actionWith("\"seconds\":null", "\"seconds\":\"3.6e3\"")
                                            << actionWith("\"seconds\":null", "\"seconds\":3600");
    QTest::newRow("int from word") << action << actionWith("1700000000000", "\"soon\"") << QStringLiteral("error:ts");
    // Base prefixes are not understood: "0x10" must be an error, neither 16 nor the leading 0.
    QTest::newRow("int from hex text") << action << actionWith("1700000000000", "\"0x10\"")
                                       << QStringLiteral("error:ts");
    // Floating-point parsers commonly accept "nan", and converting NaN to an integer is undefined
    // in C++, so it has to be refused before the conversion.
    QTest::newRow("int from nan text") << action << actionWith("1700000000000", "\"nan\"")
                                       << QStringLiteral("error:ts");
    // Leniency does not run from bool to number: true must not become 1, although the number 1 is
    // accepted for a bool.
    QTest::newRow("int from bool") << action << actionWith("1700000000000", "true") << QStringLiteral("error:ts");
    QTest::newRow("int from array") << action << actionWith("1700000000000", "[1]") << QStringLiteral("error:ts");
    // The value is 2^64 - 1, above the signed 64-bit maximum of 9223372036854775807. It must be
    // refused, not wrapped to -1 or clamped.
    QTest::newRow("int too large") << action << actionWith("1700000000000", "18446744073709551615")
                                   << QStringLiteral("error:ts");
    QTest::newRow("required int missing")
        << action << s(R"({"pairId":"p1","action":"sleep"})") << QStringLiteral("error:ts");
    QTest::newRow("required int null") << action << actionWith("1700000000000", "null") << QStringLiteral("error:ts");

    // Bools: numbers are true unless zero, anything else only when its text is "true".
    const QString confirmedTrue = actionWith("\"confirmed\":false", "\"confirmed\":true");
    QTest::newRow("bool from 1") << action << actionWith("\"confirmed\":false", "\"confirmed\":1") << confirmedTrue;
    // The number is compared with zero as it is. Cutting it to an integer first, as the integer
    // fields do, would turn 0.5 into 0 and so into false.
    QTest::newRow("bool from 0.5") << action << actionWith("\"confirmed\":false", "\"confirmed\":0.5") << confirmedTrue;
    QTest::newRow("bool from 0") << action << actionWith("\"confirmed\":false", "\"confirmed\":0") << actionOut;
    QTest::newRow("bool from text true") << action << actionWith("\"confirmed\":false", "\"confirmed\":\"true\"")
                                         << confirmedTrue;
    QTest::newRow("bool from text TRUE") << action << actionWith("\"confirmed\":false", "\"confirmed\":\"TRUE\"")
                                         << actionOut;
    // The text "1" is false although the number 1 is true, so a bool may not be read by first
    // turning text into a number.
    QTest::newRow("bool from text 1") << action << actionWith("\"confirmed\":false", "\"confirmed\":\"1\"")
                                      << actionOut;
    // A wrong kind of value gives false here instead of an error, unlike the integer rows, where
    // an array is refused.
    QTest::newRow("bool from array") << action << actionWith("\"confirmed\":false", "\"confirmed\":[true]")
                                     << actionOut;
    QTest::newRow("optional bool null") << action << actionWith("\"confirmed\":false", "\"confirmed\":null")
                                        << actionOut;

    // Texts take any scalar.
    QTest::newRow("text from int") << action << actionWith("\"p1\"", "5") << actionWith("\"p1\"", "\"5\"");
    QTest::newRow("text from bool") << action << actionWith("\"p1\"", "true") << actionWith("\"p1\"", "\"true\"");
    QTest::newRow("text from fraction") << action << actionWith("\"p1\"", "1.5") << actionWith("\"p1\"", "\"1.5\"");
    // Objects have no text form in this decoder, so an empty one is an error and not an empty
    // string.
    QTest::newRow("text from object") << action << actionWith("\"p1\"", "{}") << QStringLiteral("error:pairId");

    // Enumerations by exact value name.
    QTest::newRow("action wire name") << action << actionWith("\"sleep\"", "\"keep-awake\"")
                                      << QStringLiteral("error:action");
    QTest::newRow("action wrong case") << action << actionWith("\"sleep\"", "\"Sleep\"")
                                       << QStringLiteral("error:action");
    // The extra member holds a nested array and object and comes first, so the reader must step
    // over a whole unknown value before it reaches the known ones.
    QTest::newRow("unknown members ignored")
        << action << actionWith("\"pairId\"", "\"extra\":[1,{}],\"pairId\"") << actionOut;

    // RegisterDto: missing and null members, unknown device types, lists.
    auto regWith = [](const char *from, const char *to) {
        QString t = s(registerBase);
        return t.replace(s(from), s(to));
    };
    // Shows the defaults in one go: the mask becomes 1022, the wake flag true, and the port,
    // model, type and MAC list null. Member order in the input is shuffled as well.
    QTest::newRow("register minimal") << reg << s(R"({"version":"2.0","fingerprint":"f","alias":"A"})")
                                      << s(registerBase);
    QTest::newRow("register without fingerprint")
        << reg << s(R"({"alias":"A","version":"2.0"})") << QStringLiteral("error:fingerprint");
    // An unknown device type is kept as "unknown" instead of failing the record, unlike an unknown
    // action. It also stays distinct from null, which means that no type was given.
    QTest::newRow("device type unknown name") << reg << regWith("\"deviceType\":null", "\"deviceType\":\"toaster\"")
                                              << regWith("\"deviceType\":null", "\"deviceType\":\"unknown\"");
    QTest::newRow("device type wrong case") << reg << regWith("\"deviceType\":null", "\"deviceType\":\"Mac\"")
                                            << regWith("\"deviceType\":null", "\"deviceType\":\"unknown\"");
    // Null counts as missing, so the mask falls back to 1022. The output has no null mask.
    QTest::newRow("mask null") << reg << regWith("1022", "null") << s(registerBase);
    QTest::newRow("mask from text") << reg << regWith("1022", "\"6\"") << regWith("1022", "6");
    QTest::newRow("port from text") << reg << regWith("\"port\":null", "\"port\":\"41285\"")
                                    << regWith("\"port\":null", "\"port\":41285");
    // The closing brace in the fragment ties the match to the last member, so no other true value
    // could be changed by accident.
    QTest::newRow("wake flag from 0") << reg << regWith(":true}", ":0}") << regWith(":true}", ":false}");
    QTest::newRow("wake flag null") << reg << regWith(":true}", ":null}") << s(registerBase);
    QTest::newRow("list elements from scalars") << reg << regWith("\"macAddresses\":null", "\"macAddresses\":[1,\"b\"]")
                                                << regWith("\"macAddresses\":null", "\"macAddresses\":[\"1\",\"b\"]");
    QTest::newRow("list from text") << reg << regWith("\"macAddresses\":null", "\"macAddresses\":\"aa\"")
                                    << QStringLiteral("error:macAddresses");
    QTest::newRow("list from object") << reg << regWith("\"macAddresses\":null", "\"macAddresses\":{}")
                                      << QStringLiteral("error:macAddresses");
    // Scalars in a list are turned into text, but null has no text here. The whole record is
    // refused and the element is not skipped.
    QTest::newRow("list with null element")
        << reg << regWith("\"macAddresses\":null", "\"macAddresses\":[null]") << QStringLiteral("error:macAddresses");
    // A peer's names and MAC list are bounded as they are decoded: a name to 128 characters, the
    // list to its first 16 entries of a MAC address's length.
    auto regWithText = [](const QString &from, const QString &to) {
        // replace() returns a reference to the temporary string. The lambda's deduced return type
        // drops that reference, so the caller gets its own copy before the temporary is destroyed.
        return QString(s(registerBase)).replace(from, to);
    };
    const QString alias = s(R"("alias":"A")"), model = s(R"("deviceModel":null)"), macs = s(R"("macAddresses":null)");
    const QString name128(128, QLatin1Char('n'));
    // The two-argument arg() fills both places in one pass, so a percent sign in the value is not
    // expanded again. Nothing is escaped, so the value must be free of quotes and backslashes.
    auto named = [](const char *key, const QString &value) {
        return QStringLiteral("\"%1\":\"%2\"").arg(s(key), value);
    };
    // A name of four million characters must be cut and the record kept; refusing it would give
    // error:alias instead of the 128 characters expected.
    QTest::newRow("peer alias bounded") << reg
                                        << regWithText(alias, named("alias", QString(4'000'000, QLatin1Char('n'))))
                                        << regWithText(alias, named("alias", name128));
    QTest::newRow("peer model bounded") << reg
                                        << regWithText(model, named("deviceModel", QString(300, QLatin1Char('n'))))
                                        << regWithText(model, named("deviceModel", name128));
    QStringList manyMacs;
    // The index is spread over the last three bytes, so all entries differ: 0 ends in 00:00:00 and
    // 149999, which is 0x0249ef, ends in 02:49:ef. Distinct entries show that the first 16 were
    // kept and not some other 16.
    for (int i = 0; i < 150'000; ++i)
        manyMacs << QStringLiteral("\"02:00:00:%1:%2:%3\"")
                        .arg(i >> 16 & 0xff, 2, 16, QLatin1Char('0'))
                        .arg(i >> 8 & 0xff, 2, 16, QLatin1Char('0'))
                        .arg(i & 0xff, 2, 16, QLatin1Char('0'));
    auto macList = [](const QStringList &entries) { return s("\"macAddresses\":[") + entries.join(u',') + s("]"); };
    QTest::newRow("peer MAC list bounded")
        << reg << regWithText(macs, macList(manyMacs)) << regWithText(macs, macList(manyMacs.mid(0, 16)));
    const QString oneMac = s("\"02:00:00:00:00:01\"");
    // An overlong entry is left out on its own: the valid one after it stays, and the record still
    // decodes.
    QTest::newRow("peer MAC entry of no MAC's length dropped")
        << reg << regWithText(macs, macList({s("\"") + QString(100, QLatin1Char('a')) + s("\""), oneMac}))
        << regWithText(macs, macList({oneMac}));

    // A favourite stored by an older version.
    QTest::newRow("old favourite")
        << fav
        << s(R"({"id":"a","fingerprint":"f","ip":"10.0.0.2","port":41285,"alias":"x","deviceType":"windows","deviceModel":null,"macAddresses":null,"pairId":"p","allowedPowerActions":6})")
        << s(R"({"id":"a","fingerprint":"f","ip":"10.0.0.2","port":41285,"alias":"x","deviceType":"windows","deviceModel":null,)"
             R"("macAddresses":null,"pairId":"p","allowedPowerActions":6,"remoteAllowedPowerActions":1022,"hideDevice":false,"editedAlias":null})");
    // The store is read as it is found: a planted or damaged list is cut like a peer's.
    const QString storedFavourite = s(
        R"({"id":"a","fingerprint":"f","ip":"10.0.0.2","port":41285,"alias":"x","deviceType":"windows","deviceModel":null,)"
        R"("macAddresses":null,"pairId":"p","allowedPowerActions":6,"remoteAllowedPowerActions":1022,"hideDevice":false,"editedAlias":null})");
    QTest::newRow("stored MAC list bounded")
        << fav << QString(storedFavourite).replace(macs, macList(manyMacs.mid(0, 3600)))
        << QString(storedFavourite).replace(macs, macList(manyMacs.mid(0, 16)));
    // A favourite must name its device type, whereas a registration may leave it null.
    QTest::newRow("favourite without device type")
        << fav << s(R"({"id":"a","fingerprint":"f","ip":"10.0.0.2","port":41285,"alias":"x"})")
        << QStringLiteral("error:deviceType");

    // Date-times: microseconds kept, offsets and local times turned into UTC, numbers are ms.
    QTest::newRow("date microseconds") << hist << historyWith(R"("2025-03-01T08:15:30.123456Z")")
                                       << historyWith(R"("2025-03-01T08:15:30.123456Z")");
    // The digits past microseconds are dropped, not rounded: .123456789 gives .123456, where
    // rounding would give .123457.
    QTest::newRow("date nanoseconds cut") << hist << historyWith(R"("2025-03-01T08:15:30.123456789Z")")
                                          << historyWith(R"("2025-03-01T08:15:30.123456Z")");
    QTest::newRow("date offset") << hist << historyWith(R"("2025-03-01T10:45:30.1+02:30")")
                                 << historyWith(R"("2025-03-01T08:15:30.100Z")");
    // The offset is accepted without a colon. Adding nine hours to 23:15:30 crosses midnight and
    // the end of February, which has 28 days in 2025, so the result falls on 1 March.
    QTest::newRow("date negative offset")
        << hist << historyWith(R"("2025-02-28T23:15:30-0900")") << historyWith(R"("2025-03-01T08:15:30.000Z")");
    QTest::newRow("date local") << hist << historyWith(R"("2025-03-01T13:45:30.123")")
                                << historyWith(R"("2025-03-01T08:15:30.123Z")");
    // 100000000 ms are 100000 s, which is one day of 86400 s plus 13600 s, or 3:46:40.
    QTest::newRow("date number") << hist << historyWith("100000000") << historyWith(R"("1970-01-02T03:46:40.000Z")");
    // Half a millisecond becomes 500 microseconds, so this number must not be cut to an integer as
    // the integer fields are.
    QTest::newRow("date number fraction")
        << hist << historyWith("100000000.5") << historyWith(R"("1970-01-02T03:46:40.000500Z")");
    QTest::newRow("date word") << hist << historyWith(R"("yesterday")") << QStringLiteral("error:timestamp");
    // An impossible month is an error. It must not roll over into January of the next year.
    QTest::newRow("date bad month") << hist << historyWith(R"("2025-13-01T08:15:30Z")")
                                    << QStringLiteral("error:timestamp");
    QTest::newRow("date bool") << hist << historyWith("true") << QStringLiteral("error:timestamp");
    QTest::newRow("date null") << hist << historyWith("null") << QStringLiteral("error:timestamp");
    QTest::newRow("history status from text")
        << hist
        << historyWith(R"("2025-03-01T08:15:30.123Z")").replace(s("\"statusCode\":null"), s("\"statusCode\":\"404\""))
        << historyWith(R"("2025-03-01T08:15:30.123Z")").replace(s("\"statusCode\":null"), s("\"statusCode\":404"));
    QTest::newRow("history unknown direction")
        << hist << historyWith(R"("2025-03-01T08:15:30.123Z")").replace(s("outgoing"), s("sideways"))
        << QStringLiteral("error:direction");
    QTest::newRow("history unknown result")
        << hist << historyWith(R"("2025-03-01T08:15:30.123Z")").replace(s("performed"), s("done"))
        << QStringLiteral("error:result");
    QTest::newRow("history device type unknown name")
        << hist
        << historyWith(R"("2025-03-01T08:15:30.123Z")")
               .replace(s("\"deviceType\":null"), s("\"deviceType\":\"fridge\""))
        << historyWith(R"("2025-03-01T08:15:30.123Z")")
               .replace(s("\"deviceType\":null"), s("\"deviceType\":\"unknown\""));

    // Nested record and the text as a whole.
    QTest::newRow("pair info text") << pair << s(R"({"info":"x","pairId":"p"})") << QStringLiteral("error:info");
    QTest::newRow("pair info array") << pair << s(R"({"info":[],"pairId":"p"})") << QStringLiteral("error:info");
    QTest::newRow("pair info missing") << pair << s(R"({"pairId":"p"})") << QStringLiteral("error:info");
    // Only the fingerprint is missing from the inner record, so the error path is definite: outer
    // field, dot, inner field.
    QTest::newRow("pair inner field") << pair << s(R"({"info":{"alias":"A","version":"1"},"pairId":"p"})")
                                      << QStringLiteral("error:info.fingerprint");
    // The field is empty because no single member is at fault, which leaves just the prefix. The
    // two rows below expect the same for broken JSON and for a bare scalar.
    QTest::newRow("not an object") << action << s("[1,2]") << QStringLiteral("error:");
    QTest::newRow("not JSON") << action << s("{\"pairId\":") << QStringLiteral("error:");
    QTest::newRow("scalar JSON") << reg << s("\"text\"") << QStringLiteral("error:");
}

void TestJson::lenientDecoding()
{
    QFETCH(QString, type);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(roundTrip(type, input), expected);
}

void TestJson::keepAwakeRequestBytes()
{
    // Designated initialisers need an aggregate and must follow the order of declaration, so
    // reordering the fields or adding a constructor breaks this line.
    PowerActionDto dto{.pairId = QStringLiteral("k1"),
                       .action = PowerAction::keepAwake,
                       .ts = 1700000000123,
                       .confirmed = true,
                       .seconds = 3600};
    QCOMPARE(dto.toJson(),
             s(R"({"pairId":"k1","action":"keepAwake","ts":1700000000123,"confirmed":true,"seconds":3600})"));
    // Clearing the duration must leave its key in place with null, so the two texts differ in that
    // one value.
    dto.seconds.reset();
    QCOMPARE(dto.toJson(),
             s(R"({"pairId":"k1","action":"keepAwake","ts":1700000000123,"confirmed":true,"seconds":null})"));
    QCOMPARE(PowerActionDto::fromJson(dto.toJson()), dto);
    // The map form has to carry the same information as the text, including the empty duration
    // cleared above.
    QCOMPARE(PowerActionDto::fromMap(dto.toMap()), dto);
}

void TestJson::keysFollowFieldOrder()
{
    // Input order does not matter; output order is the field order.
    const QString shuffled = s(R"({"seconds":60,"confirmed":true,"ts":1,"action":"lock","pairId":"z"})");
    QCOMPARE(PowerActionDto::fromJson(shuffled).toJson(),
             s(R"({"pairId":"z","action":"lock","ts":1,"confirmed":true,"seconds":60})"));
}

void TestJson::nestedErrorNamesInnerField()
{
    try {
        PairDto::fromJson(s(R"({"info":{"alias":"A","fingerprint":"f","version":"1","port":"x"},"pairId":"p"})"));
        // Reached when the decode raised nothing. Without it a record that accepts the bad port
        // would pass the test, because the checks sit in the handler.
        QFAIL("decoded");
    } catch (const DecodeError &e) {
        QCOMPARE(e.type(), QStringLiteral("PairDto"));
        QCOMPARE(e.field(), QStringLiteral("info.port"));
        // type() names the outer record, so the message is where the inner record's name must
        // survive. The full message is shown if the check fails.
        QVERIFY2(e.message().contains(QStringLiteral("RegisterDto")), e.what());
    }
}

void TestJson::dateTimeText_data()
{
    QTest::addColumn<qint64>("micros");
    QTest::addColumn<QString>("iso");
    // A zero fraction is still written with three digits.
    QTest::newRow("epoch") << qint64(0) << s("1970-01-01T00:00:00.000Z");
    QTest::newRow("millis") << qint64(1740816930123000) << s("2025-03-01T08:15:30.123Z");
    QTest::newRow("micros") << qint64(1740816930123456) << s("2025-03-01T08:15:30.123456Z");
    // One microsecond before the epoch must borrow from the second before it: second -1 plus
    // 999999 microseconds. Plain division toward zero would give second 0 and a negative fraction.
    QTest::newRow("before epoch") << qint64(-1) << s("1969-12-31T23:59:59.999999Z");
}

void TestJson::dateTimeText()
{
    QFETCH(qint64, micros);
    QFETCH(QString, iso);
    // The flag marks the value as UTC or local without moving the instant, which is why both
    // variants must print the same text.
    const auto utc = DateTime::fromMicros(micros, true);
    QCOMPARE(utc.toIsoUtc(), iso);
    QCOMPARE(DateTime::fromMicros(micros, false).toIsoUtc(), iso); // local instants are written as UTC
    QCOMPARE(DateTime::parseIso(iso), std::optional<DateTime>(utc));
}

void TestJson::historyEntryReadsBackAsItself_data()
{
    QTest::addColumn<QString>("timestamp");
    QTest::newRow("utc") << s(R"("2024-05-01T10:20:30.123Z")");
    QTest::newRow("offset") << s(R"("2024-05-01T10:20:30+02:00")");
    // Read in the zone set by initTestCase(), so 10:20:30 stands for 04:50:30 UTC.
    QTest::newRow("local, no zone") << s(R"("2024-05-01T10:20:30")");
    QTest::newRow("local, space") << s(R"("2024-05-01 10:20:30.5")");
}

// A stored entry read, written and read again is the same entry, whatever form its time had.
void TestJson::historyEntryReadsBackAsItself()
{
    QFETCH(QString, timestamp);
    // The temporary byte array lives until the end of the full expression, so the pointer stays
    // valid while historyWith() copies from it.
    const PowerHistoryEntry entry = PowerHistoryEntry::fromJson(historyWith(timestamp.toUtf8().constData()));
    // The decoder must already convert to UTC, because toJson() writes a time ending in Z, and
    // that reads back as UTC in the comparison below.
    QVERIFY(entry.timestamp.isUtc());
    QCOMPARE(PowerHistoryEntry::fromJson(entry.toJson()), entry);
}

QTEST_GUILESS_MAIN(TestJson)
} // namespace tst_json

#include "tst_json.moc"
