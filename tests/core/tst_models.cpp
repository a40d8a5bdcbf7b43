// Value records: constructions, copyWith, equality and hashing, text forms.
#include "core/models/device.h"
#include "core/models/favorite_device.h"
#include "core/models/log_entry.h"
#include "core/models/power_history_entry.h"
#include "core/models/register_dto.h"
#include "core/models/states.h"
#include "core/models/stored_security_context.h"

#include <QTest>

using namespace vv;

namespace tst_models {

namespace {

QString s(const char *utf8) { return QString::fromUtf8(utf8); }

// Gives every field that toString() prints a value, so a field lost on the way to a Device shows
// up in a comparison. The mask 6 differs from the default 1022, and port 41285 differs from both
// fallback ports the tests pass, 53317 and 1, so a default or fallback used by mistake can't go
// unseen.
RegisterDto sampleDto()
{
    return RegisterDto{.alias = s("Desk"),
                       .deviceModel = s("XPS"),
                       .deviceType = DeviceType::windows,
                       .fingerprint = s("ff01"),
                       .port = 41285,
                       .version = s("2.0"),
                       .macAddresses =
                           QStringList{s("aa:aa:aa:aa:aa:01"), s("aa:aa:aa:aa:aa:02"), s("aa:aa:aa:aa:aa:03")},
                       .allowedPowerActions = 6,
                       .allowWakeOnLan = true};
}

// Pairs of similar fields hold different values on purpose: alias "Desk" and editedAlias "Study",
// own mask 2 and remote mask 12. Tests that turn the favourite into a Device can then tell which
// of the two was read. Keep them different when changing the sample.
FavoriteDevice sampleFavorite()
{
    return FavoriteDevice{.id = s("id1"),
                          .fingerprint = s("ff01"),
                          .ip = s("10.0.0.5"),
                          .port = 41285,
                          .alias = s("Desk"),
                          .deviceType = DeviceType::linux,
                          .deviceModel = std::nullopt,
                          .macAddresses = QStringList{s("aa:aa:aa:aa:aa:01")},
                          .pairId = s("pair1"),
                          .allowedPowerActions = 2,
                          .remoteAllowedPowerActions = 12,
                          .hideDevice = false,
                          .editedAlias = s("Study")};
}

Device sampleDevice(const QString &ip)
{
    return Device{.ip = ip,
                  .port = 41285,
                  .fingerprint = s("f") + ip,
                  .alias = s("A"),
                  .deviceModel = std::nullopt,
                  .deviceType = DeviceType::mac};
}

// Of the optional fields, multicastPort and scanIpRange start without a value while primaryColor
// and locale start with one, so the copyWith tests can go both from none to a value and from a
// value to none.
SettingsState sampleSettings()
{
    return SettingsState{.deviceName = s("Velvane Desk"),
                         .port = 41285,
                         .multicastScan = true,
                         .mdnsScan = true,
                         .multicastGroup = s("224.0.0.167"),
                         .multicastPort = std::nullopt,
                         .fullNetScan = false,
                         .scanIpRange = std::nullopt,
                         .themeMode = ThemeMode::system,
                         .primaryColor = 0xFFE64A19u,
                         .locale = AppLocale::zhHant,
                         .autostart = false,
                         .closeToTray = true,
                         .historyDepth = 100,
                         .saveHistory = true,
                         .blockUnpaired = false,
                         .hideUnpaired = false,
                         .confirmPowerActions = true,
                         .allowWakeOnLan = true,
                         .hideDeviceTypes = 0};
}

} // namespace

// Qt Test runs the slots in the order declared, and a slot with a _data companion once for each
// row of that table. The class has no fields: every slot builds its own samples, so slots can be
// run alone or moved without affecting one another.
class TestModels : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void deviceFromRegisterDtoPort_data();
    void deviceFromRegisterDtoPort();
    void deviceFromRegisterDtoFields();
    void uniqueMacAddresses_data();
    void uniqueMacAddresses();
    void deviceFromFavoriteFields();
    void copyWithNoneDiffersFromAbsent();
    void copyWithMaskNoneIsDefault();
    void copyWithOnStates();
    void listOrderMatters();
    void setsAndMapsIgnoreOrder();
    void orderedCollectionsKeepInsertionOrder();
    void hashFollowsEquality();
    void textForms_data();
    void textForms();
};

// The rows stand on both sides of the limits of a port number: 1 and 65535 are kept, while 0,
// 65536, a negative number and no port at all give way to the fallback.
void TestModels::deviceFromRegisterDtoPort_data()
{
    // QFETCH has to name exactly the type given to addColumn; a plain qint64 in the test function
    // would stop the run, as the types are checked while it runs.
    QTest::addColumn<std::optional<qint64>>("port");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("zero") << std::optional<qint64>(0) << qint64(53317);
    QTest::newRow("65536") << std::optional<qint64>(65536) << qint64(53317);
    QTest::newRow("negative") << std::optional<qint64>(-1) << qint64(53317);
    QTest::newRow("none") << std::optional<qint64>() << qint64(53317);
    QTest::newRow("1") << std::optional<qint64>(1) << qint64(1);
    QTest::newRow("65535") << std::optional<qint64>(65535) << qint64(65535);
}

// Only the port of the valid sample is changed, so the row alone decides the result. The third
// argument of deviceFromRegisterDto is the fallback port that the expected column repeats.
void TestModels::deviceFromRegisterDtoPort()
{
    QFETCH(std::optional<qint64>, port);
    QFETCH(qint64, expected);
    RegisterDto dto = sampleDto();
    dto.port = port;
    QCOMPARE(deviceFromRegisterDto(dto, s("10.0.0.9"), 53317).port, expected);
}

// Compares the whole Device, so a field that is dropped or swapped in the conversion fails even if
// no line names it. The address comes from the argument, since the DTO carries none.
void TestModels::deviceFromRegisterDtoFields()
{
    RegisterDto dto = sampleDto();
    // The fallback port 1 must not appear in the result, as the sample's own 41285 is within
    // range.
    const Device d = deviceFromRegisterDto(dto, s("10.0.0.9"), 1);
    QCOMPARE(d, (Device{.ip = s("10.0.0.9"),
                        .port = 41285,
                        .fingerprint = s("ff01"),
                        .alias = s("Desk"),
                        .deviceModel = s("XPS"),
                        .deviceType = DeviceType::windows,
                        .macAddresses = dto.macAddresses,
                        .allowedPowerActions = 6,
                        .allowWakeOnLan = true}));

    // A peer that refuses Wake-on-LAN keeps its MAC addresses to itself.
    dto.allowWakeOnLan = false;
    // The type is cleared in the same step because it has nothing to do with waking: a DTO without
    // a type has to become DeviceType::unknown, not stay without a value.
    dto.deviceType.reset();
    const Device noWake = deviceFromRegisterDto(dto, s("10.0.0.9"), 1);
    // The list becomes none, not an empty list. The two are different values for these records, as
    // listOrderMatters shows for favourites.
    QCOMPARE(noWake.macAddresses, std::nullopt);
    QCOMPARE(noWake.allowWakeOnLan, false);
    QCOMPARE(noWake.deviceType, DeviceType::unknown);
}

// Expected lists follow first appearance: "", a, b, a becomes a, b, and b, a, b becomes b, a.
// Sorting the addresses would break the second row. No list and a list holding just empty text
// both end as an empty result.
void TestModels::uniqueMacAddresses_data()
{
    QTest::addColumn<std::optional<QStringList>>("stored");
    QTest::addColumn<QStringList>("expected");
    const QString a = s("aa:aa:aa:aa:aa:01"), b = s("bb:bb:bb:bb:bb:02");
    QTest::newRow("empty, repeat, second")
        << std::optional<QStringList>(QStringList{QString(), a, b, a}) << QStringList{a, b};
    QTest::newRow("second first") << std::optional<QStringList>(QStringList{b, a, b}) << QStringList{b, a};
    QTest::newRow("none") << std::optional<QStringList>() << QStringList{};
    QTest::newRow("only empty") << std::optional<QStringList>(QStringList{QString()}) << QStringList{};
    // However the list was made: a wake sends each address several times.
    QStringList many;
    // Writes i as two hex bytes, the high one first, so the last address, for i = 3599, ends in
    // 0e:0f. All 3600 are different, which means that dropping repeats can't shorten this list and
    // only the size limit can.
    for (int i = 0; i < 3600; ++i)
        many << QStringLiteral("02:00:00:00:%1:%2")
                    .arg(i >> 8, 2, 16, QLatin1Char('0'))
                    .arg(i & 0xff, 2, 16, QLatin1Char('0'));
    // The limit is 16 addresses taken from the front, here those ending in 00:00 to 00:0f.
    QTest::newRow("oversized list cut") << std::optional<QStringList>(many) << many.mid(0, 16);
}

void TestModels::uniqueMacAddresses()
{
    QFETCH(std::optional<QStringList>, stored);
    QFETCH(QStringList, expected);
    // An empty std::optional<QStringList> handed over as a variable counts as a given value and
    // clears the list, while a bare std::nullopt would mean "not given" and keep the sample's
    // address. The "none" row depends on this difference.
    const auto fav = sampleFavorite().copyWith({.macAddresses = stored});
    // The namespace must be written out, because inside the class the slot of the same name hides
    // the free function.
    QCOMPARE(vv::uniqueMacAddresses(fav), expected);
    // The device of the favourite can be woken exactly when a usable address remains,
    // and carries the list as stored.
    const Device d = deviceFromFavorite(fav, s("10.0.0.7"));
    // Waking follows the filtered list and not the stored one: a list holding just an empty text
    // leaves nothing usable, so allowWakeOnLan is false although the Device still carries that
    // list.
    QCOMPARE(d.allowWakeOnLan, !expected.isEmpty());
    QCOMPARE(d.macAddresses, stored);
}

void TestModels::deviceFromFavoriteFields()
{
    const FavoriteDevice fav = sampleFavorite();
    QCOMPARE(deviceFromFavorite(fav, s("10.0.0.7")), (Device{.ip = s("10.0.0.7"),
                                                             .port = 41285,
                                                             .fingerprint = s("ff01"),
                                                             .alias = s("Study"),
                                                             .deviceModel = std::nullopt,
                                                             .deviceType = DeviceType::linux,
                                                             .macAddresses = fav.macAddresses,
                                                             .allowedPowerActions = 12,
                                                             .allowWakeOnLan = true}));
    // Without an edited name the Device falls back to the alias "Desk".
    QCOMPARE(deviceFromFavorite(fav.copyWith({.editedAlias = vv::none}), s("10.0.0.7")).alias, s("Desk"));
}

// A field that may be empty has three cases in copyWith: left out, it keeps its value; a value
// replaces it; vv::none empties it. A patch with nothing in it has to give an equal record.
void TestModels::copyWithNoneDiffersFromAbsent()
{
    const FavoriteDevice fav = sampleFavorite();
    QCOMPARE(fav.copyWith({.editedAlias = vv::none}).editedAlias, std::nullopt);
    QCOMPARE(fav.copyWith({.alias = s("Other")}).editedAlias, s("Study"));
    QCOMPARE(fav.copyWith({.editedAlias = std::nullopt}).editedAlias, s("Study")); // nullopt = not given
    QCOMPARE(fav.copyWith({}), fav);

    // Changes three fields at once and compares the complete record, so a patch that also touched
    // a neighbouring field would fail. The two masks are the likeliest to be mixed up and must
    // stay 2 and 12.
    const FavoriteDevice changed = fav.copyWith({.port = 9, .pairId = vv::none, .hideDevice = true});
    QCOMPARE(changed, (FavoriteDevice{.id = s("id1"),
                                      .fingerprint = s("ff01"),
                                      .ip = s("10.0.0.5"),
                                      .port = 9,
                                      .alias = s("Desk"),
                                      .deviceType = DeviceType::linux,
                                      .deviceModel = std::nullopt,
                                      .macAddresses = fav.macAddresses,
                                      .pairId = std::nullopt,
                                      .allowedPowerActions = 2,
                                      .remoteAllowedPowerActions = 12,
                                      .hideDevice = true,
                                      .editedAlias = s("Study")}));

    // Starts from a Device with neither model nor MAC list, so both values have to come from the
    // patch. The empty list counts as given, and the last check of this test turns it into none.
    const Device d = sampleDevice(s("10.0.0.1")).copyWith({.deviceModel = s("M1"), .macAddresses = QStringList{}});
    QCOMPARE(d.deviceModel, s("M1"));
    QCOMPARE(d.copyWith({.deviceModel = vv::none}).deviceModel, std::nullopt);
    QCOMPARE(d.copyWith({.port = 1}).deviceModel, s("M1"));
    QCOMPARE(d.copyWith({.macAddresses = vv::none}).macAddresses, std::nullopt);
}

// A mask reacts to vv::none differently from the other fields: it goes back to the default instead
// of losing its value. Both masks of a favourite follow this, each without touching the other.
void TestModels::copyWithMaskNoneIsDefault()
{
    const FavoriteDevice fav = sampleFavorite();
    const auto reset = fav.copyWith({.allowedPowerActions = vv::none, .remoteAllowedPowerActions = vv::none});
    QCOMPARE(reset.allowedPowerActions, defaultAllowedPowerActions);
    QCOMPARE(reset.remoteAllowedPowerActions, defaultAllowedPowerActions);
    QCOMPARE(fav.copyWith({.remoteAllowedPowerActions = 4}).allowedPowerActions, qint64(2));
    // Zero is a given value and must be stored as such. A copyWith that tested the number for
    // truth would treat it as left out and keep 1022.
    const Device d = sampleDevice(s("10.0.0.1")).copyWith({.allowedPowerActions = 0});
    QCOMPARE(d.allowedPowerActions, qint64(0));
    // Written as a number, so a changed default for Device fails here; the comparisons above use
    // the constant and would move along with it.
    QCOMPARE(d.copyWith({.allowedPowerActions = vv::none}).allowedPowerActions, qint64(1022));
}

// The same copyWith rules on the state records, including an enum, a colour, a shared pointer and
// an ordered map as field types.
void TestModels::copyWithOnStates()
{
    const SettingsState st = sampleSettings();
    QCOMPARE(st.copyWith({.locale = vv::none}).locale, std::nullopt);
    QCOMPARE(st.copyWith({.primaryColor = vv::none}).primaryColor, std::nullopt);
    QCOMPARE(st.copyWith({.port = 1}).locale, AppLocale::zhHant);
    QCOMPARE(st.copyWith({.multicastPort = 5000}).multicastPort, qint64(5000));
    // The range set by the first copy has to survive a second copy that names a different field.
    QCOMPARE(st.copyWith({.scanIpRange = s("10.0.0.1-10.0.0.9")}).copyWith({.themeMode = ThemeMode::dark}).scanIpRange,
             s("10.0.0.1-10.0.0.9"));

    auto handler = std::make_shared<OneShot<bool>>();
    const ServerState server{.httpServer = nullptr,
                             .alias = s("A"),
                             .port = 41285,
                             .pairFingerprint = s("ff"),
                             .pairResponseHandler = handler};
    // For a pointer field vv::none gives a null pointer, so the state lets go of its share of the
    // channel. The original state still holds the handler, because copyWith leaves its object
    // unchanged.
    const ServerState cleared = server.copyWith({.pairFingerprint = vv::none, .pairResponseHandler = vv::none});
    QCOMPARE(cleared.pairFingerprint, std::nullopt);
    QVERIFY(!cleared.pairResponseHandler);
    // The copy shares the very channel of the original instead of making a new one, so an answer
    // sent through either state reaches the same waiters.
    QCOMPARE(server.copyWith({.port = 1}).pairResponseHandler, handler);
    QVERIFY(server.copyWith({.pairResponseHandler = std::make_shared<OneShot<bool>>()}) != server); // by identity

    const NearbyDevicesState nearby{
        .runningIps = {s("10.0.0.1")}, .devices = {}, .scanningNow = true, .discoverable = true};
    // The false for scanningNow has to count as given, as it replaces a true. The two fields not
    // named, runningIps and discoverable, come over from the original.
    const auto next = nearby.copyWith(
        {.devices = OrderedMap<QString, Device>{{s("10.0.0.2"), sampleDevice(s("10.0.0.2"))}}, .scanningNow = false});
    QCOMPARE(next.runningIps, nearby.runningIps);
    QCOMPARE(next.devices.size(), 1);
    QCOMPARE(next.scanningNow, false);
    QCOMPARE(next.discoverable, true);
}

// MAC lists are compared as sequences, so the same addresses in another order make a different
// favourite. No list and an empty list are different too.
void TestModels::listOrderMatters()
{
    const FavoriteDevice a = sampleFavorite().copyWith({.macAddresses = QStringList{s("a"), s("b")}});
    const FavoriteDevice b = sampleFavorite().copyWith({.macAddresses = QStringList{s("b"), s("a")}});
    QVERIFY(a != b);
    QVERIFY(a.copyWith({.macAddresses = vv::none}) != a.copyWith({.macAddresses = QStringList{}}));
    QCOMPARE(a, a);
}

// The ordered containers remember how they were filled, yet two states with the same members are
// equal whatever that order was. x and y hold the same two addresses and devices, put in the
// opposite way round.
void TestModels::setsAndMapsIgnoreOrder()
{
    const Device d1 = sampleDevice(s("10.0.0.1")), d2 = sampleDevice(s("10.0.0.2"));
    const NearbyDevicesState x{.runningIps = {s("10.0.0.3"), s("10.0.0.4")},
                               .devices = {{d1.ip, d1}, {d2.ip, d2}},
                               .scanningNow = false,
                               .discoverable = true};
    const NearbyDevicesState y{.runningIps = {s("10.0.0.4"), s("10.0.0.3")},
                               .devices = {{d2.ip, d2}, {d1.ip, d1}},
                               .scanningNow = false,
                               .discoverable = true};
    QCOMPARE(x, y);
    // Equal records must have equal hashes, or a QSet could hold both. The hash of sets and maps
    // therefore can't depend on the order in which their members are visited.
    QCOMPARE(qHash(x), qHash(y));
    // Repeated with a seed because Qt's hashed containers pass one of their own, and the rule has
    // to hold for that call as well.
    QCOMPARE(qHash(x, 7), qHash(y, 7));

    // Same keys, one value differs; one member more.
    const NearbyDevicesState z =
        y.copyWith({.devices = OrderedMap<QString, Device>{{d2.ip, d2}, {d1.ip, d1.copyWith({.alias = s("B")})}}});
    QVERIFY(x != z);
    // A copy is extended because x is const and is still needed unchanged for the comparison.
    OrderedSet<QString> more = x.runningIps;
    more.insert(s("10.0.0.5"));
    QVERIFY(x != x.copyWith({.runningIps = more}));
    // Here the left side is the smaller one, as in the check before. A comparison that merely
    // looked up the left side's members in the right would find nothing missing and call both
    // pairs equal, so the sizes have to count too.
    QVERIFY(x.copyWith({.runningIps = OrderedSet<QString>{}}) != x);
}

void TestModels::orderedCollectionsKeepInsertionOrder()
{
    // The map goes from c, a, b through a change of a's value to 20, then the removal of c, which
    // leaves a, b, to the new d at the end. The second removal of c finds nothing and reports
    // false.
    OrderedMap<QString, int> m{{s("c"), 1}, {s("a"), 2}, {s("b"), 3}};
    m.insert(s("a"), 20); // replacing keeps the position
    QVERIFY(m.remove(s("c")));
    QVERIFY(!m.remove(s("c")));
    m.insert(s("d"), 4);
    QCOMPARE(m.keys(), (QList<QString>{s("a"), s("b"), s("d")}));
    QCOMPARE(m.values(), (QList<int>{20, 3, 4}));
    QCOMPARE(m.value(s("b")), 3); // the index follows the removal
    QCOMPARE(m.value(s("d")), 4);
    // A missing key gives a null pointer, so callers of find() have to test the result before
    // using it.
    QCOMPARE(m.find(s("c")), nullptr);

    // The repeated "z" is taken once, at its first place: z, y, then x at the end, and without y
    // the set holds z, x.
    OrderedSet<QString> set{s("z"), s("y"), s("z")};
    set.insert(s("x"));
    set.remove(s("y"));
    QCOMPARE(set.values(), (QList<QString>{s("z"), s("x")}));
    QCOMPARE(set.size(), 2);
}

// A record that went through JSON and back must hash like the original. The inequalities that
// follow aren't owed by every hash, since different records may share one; they show that
// editedAlias and hideDevice do enter into it.
void TestModels::hashFollowsEquality()
{
    const FavoriteDevice fav = sampleFavorite();
    QCOMPARE(qHash(fav), qHash(FavoriteDevice::fromJson(fav.toJson())));
    QVERIFY(qHash(fav) != qHash(fav.copyWith({.editedAlias = vv::none})));
    QVERIFY(qHash(fav) != qHash(fav.copyWith({.editedAlias = QString()}))); // none differs from empty text
    QVERIFY(qHash(fav) != qHash(fav.copyWith({.hideDevice = true})));

    // Records work as keys of hashed containers.
    QSet<Device> devices{sampleDevice(s("10.0.0.1")), sampleDevice(s("10.0.0.1")), sampleDevice(s("10.0.0.2"))};
    QCOMPARE(devices.size(), 2);
    QSet<SettingsState> settings{sampleSettings(), sampleSettings().copyWith({.locale = vv::none})};
    // Here nothing but the locale differs, which is enough to keep both records.
    QCOMPARE(settings.size(), 2);
    // The DTO is nested in the pair, so this also takes the inner record through JSON.
    const PairDto pair{.info = sampleDto(), .pairId = s("p")};
    QCOMPARE(qHash(pair), qHash(PairDto::fromJson(pair.toJson())));
}

// Fixes the exact text of toString(): an absent value is "null", an enum is written with its type
// name, lists stand in square brackets, sets and maps in braces. The texts are made while this
// table is built, and textForms() just compares them.
void TestModels::textForms_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("device")
        << sampleDevice(s("10.0.0.1")).copyWith({.macAddresses = QStringList{s("a"), s("b")}}).toString()
        << s("Device(ip: 10.0.0.1, port: 41285, fingerprint: f10.0.0.1, alias: A, deviceModel: null, "
             "deviceType: DeviceType.mac, macAddresses: [a, b], allowedPowerActions: 1022, allowWakeOnLan: true)");
    // Fields not named here show the defaults of RegisterDto. A missing device type prints as
    // null, unlike in a Device, which has DeviceType.unknown instead.
    QTest::newRow("pair")
        << PairDto{.info = RegisterDto{.alias = s("A"), .fingerprint = s("f"), .version = s("2")}, .pairId = s("p")}
               .toString()
        << s("PairDto(info: RegisterDto(alias: A, deviceModel: null, deviceType: null, fingerprint: f, port: null, "
             "version: 2, macAddresses: null, allowedPowerActions: 1022, allowWakeOnLan: true), pairId: p)");
    QTest::newRow("power action")
        << PowerActionDto{.pairId = s("k"), .action = PowerAction::keepAwakeStop, .ts = 5}.toString()
        << s("PowerActionDto(pairId: k, action: PowerAction.keepAwakeStop, ts: 5, confirmed: false, seconds: null)");
    QTest::newRow("settings")
        << sampleSettings().toString()
        << s("SettingsState(deviceName: Velvane Desk, port: 41285, multicastScan: true, mdnsScan: true, "
             "multicastGroup: 224.0.0.167, multicastPort: null, fullNetScan: false, scanIpRange: null, "
             "themeMode: ThemeMode.system, primaryColor: Color(0xffe64a19), locale: AppLocale.zhHant, "
             "autostart: false, closeToTray: true, historyDepth: 100, saveHistory: true, blockUnpaired: false, "
             "hideUnpaired: false, confirmPowerActions: true, allowWakeOnLan: true, hideDeviceTypes: 0)");
    // Cuts the text at ", " and takes parts 9 and 10 counted from zero, which are the colour and
    // the locale. A new field in front of them, or a device name with ", " in it, would shift the
    // count. The small colour value shows the padding to eight hex digits.
    QTest::newRow("settings, no colour or locale") << sampleSettings()
                                                          .copyWith({.primaryColor = 0x0000000Au, .locale = vv::none})
                                                          .toString()
                                                          .section(s(", "), 9, 10)
                                                   << s("primaryColor: Color(0x0000000a), locale: null");
    // The time has 456 microseconds beyond its milliseconds, so six digits are printed after the
    // point. The log entry row at the end has none and prints three.
    QTest::newRow("history")
        << PowerHistoryEntry{.id = s("00ff"),
                             .action = PowerAction::sleep,
                             .direction = PowerHistoryDirection::incoming,
                             .result = PowerHistoryResult::ignored,
                             .timestamp = DateTime::fromMicros(1740816930123456, true),
                             .deviceType = DeviceType::ios,
                             .statusCode = 403}
               .toString()
        << s("PowerHistoryEntry(id: 00ff, action: PowerAction.sleep, direction: PowerHistoryDirection.incoming, "
             "result: PowerHistoryResult.ignored, timestamp: 2025-03-01T08:15:30.123456Z, fingerprint: null, alias: "
             "null, "
             "deviceType: DeviceType.ios, ip: null, seconds: null, statusCode: 403, reason: null)");
    // Though equality ignores the order of the addresses, the text keeps it: .9 was put in first
    // and stays in front of .8.
    QTest::newRow("nearby") << NearbyDevicesState{.runningIps = {s("10.0.0.9"), s("10.0.0.8")},
                                                  .devices = {},
                                                  .scanningNow = true,
                                                  .discoverable = false}
                                   .toString()
                            << s("NearbyDevicesState(runningIps: {10.0.0.9, 10.0.0.8}, devices: {}, scanningNow: true, "
                                 "discoverable: false)");
    // A map entry prints as its key, a colon and the whole record. The empty fingerprint leaves
    // nothing between its colon and the comma, while an absent value would print null.
    QTest::newRow("nearby map entry")
        << NearbyDevicesState{.devices = {{s("k"), Device{.ip = s("k"), .alias = s("A")}}}}.toString()
        << s("NearbyDevicesState(runningIps: {}, devices: {k: Device(ip: k, port: 0, fingerprint: , alias: A, "
             "deviceModel: null, "
             "deviceType: DeviceType.unknown, macAddresses: null, allowedPowerActions: 1022, allowWakeOnLan: true)}, "
             "scanningNow: false, discoverable: false)");
    QTest::newRow("network")
        << NetworkState{.localIps = {s("192.168.1.4"), s("10.0.0.1")}, .initialized = true}.toString()
        << s("NetworkState(localIps: [192.168.1.4, 10.0.0.1], initialized: true)");
    // The channel is printed by its type name. An address in its place would change from run to
    // run and couldn't be compared with a fixed text.
    QTest::newRow("server")
        << ServerState{.alias = s("A"), .port = 1, .pairResponseHandler = std::make_shared<OneShot<bool>>()}.toString()
        << s("ServerState(httpServer: null, alias: A, port: 1, pairFingerprint: null, pairResponseHandler: "
             "OneShot<bool>)");
    // The braces fill the fields by position, so the first text is the private key. It must not
    // appear in the printed form, whereas the certificate and its hash are printed in full.
    QTest::newRow("identity without key")
        << StoredSecurityContext{s("secret"), s("MIIB"), s("ab")}.toString()
        << s("StoredSecurityContext(privateKey: <redacted>, certificate: MIIB, certificateHash: ab)");
    QTest::newRow("log entry, UTC") << LogEntry{DateTime::fromMicros(0, true), s("[UDP] x")}.toString()
                                    << s("LogEntry(timestamp: 1970-01-01T00:00:00.000Z, log: [UDP] x)");
}

void TestModels::textForms()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

QTEST_GUILESS_MAIN(TestModels)
} // namespace tst_models

#include "tst_models.moc"
