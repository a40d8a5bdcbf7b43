// The power tab: its list as a pure function of favourites, nearby devices, this computer and the
// settings; its controller over the real stores and a scripted network; its view offscreen.
#include "core/l10n/locale_settings.h"
#include "core/settings/persistence_service.h"
#include "core/settings/settings_notifier.h"
#include "core/stores/favorite_devices.h"
#include "net/discovery/this_device.h"
#include "support/fake_device_network.h"
#include "support/page_services.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "support/view_checks.h"
#include "ui/navigator.h"
#include "ui/power/power_list.h"
#include "ui/power/power_page_controller.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

using namespace vv;
using namespace vv::ui;

namespace tst_power_page {

using OptionalDevice = std::optional<Device>;
using OptionalMacs = std::optional<QStringList>;

namespace {

// Fingerprints by letter: "a" → 40 times 'a'.
QString fp(char c) { return QString(40, QLatin1Char(c)); }

FavoriteDevice fav(char c, DeviceType type = DeviceType::mac, bool hide = false)
{
    return FavoriteDevice{.id = QStringLiteral("k") + QLatin1Char(c),
                          .fingerprint = fp(c),
                          .ip = QStringLiteral("10.0.0.%1").arg(int(c)),
                          .port = 41285,
                          .alias = QStringLiteral("Fav ") + QLatin1Char(c),
                          .deviceType = type,
                          .pairId = QStringLiteral("p") + QLatin1Char(c),
                          .hideDevice = hide};
}

// Has the same fingerprint as the favourite of the same letter, which is how the two are matched.
// The address lies in 10.1.0.x instead of 10.0.0.x, so a test can tell whether a shown address was
// stored or comes from the nearby device.
Device dev(char c, DeviceType type = DeviceType::mac)
{
    return Device{.ip = QStringLiteral("10.1.0.%1").arg(int(c)),
                  .port = 41285,
                  .fingerprint = fp(c),
                  .alias = QStringLiteral("Dev ") + QLatin1Char(c),
                  .deviceType = type};
}

// Its fingerprint is not 40 times a letter, so no favourite or nearby device made above can be
// taken for this computer.
Device self(DeviceType type = DeviceType::mac)
{
    return Device{.ip = QStringLiteral("10.0.0.200"),
                  .port = 41285,
                  .fingerprint = QStringLiteral("ownfp"),
                  .alias = QStringLiteral("Me"),
                  .deviceType = type};
}

// The place of a type in the mask of hidden types: the type's number is the number of its bit. The
// shift is done in 64 bits, as wide as the stored setting.
qint64 bit(DeviceType t) { return qint64(1) << int(t); }

// An entry as "<favourite id>", plus " @<ip>" when a favourite was matched to a nearby device. An
// unpaired entry always carries its device; without one it is marked " (no device)".
QStringList keys(const QList<PowerListEntry> &entries)
{
    QStringList out;
    for (const PowerListEntry &e : entries) {
        // A missing pair id is what marks an entry as unpaired; the list makes such entries up for
        // nearby devices that are not favourites.
        const bool unpaired = !e.favorite.pairId;
        QString key = e.favorite.id;
        if (unpaired && !e.device)
            key += QStringLiteral(" (no device)");
        else if (!unpaired && e.device)
            key += QStringLiteral(" @") + e.device->ip;
        out << key;
    }
    return out;
}

// Works on the rows the controller hands to the view, unlike keys() above, which reads the entries
// of the pure list.
QStringList rowKeys(const QVariantList &rows)
{
    QStringList out;
    for (const QVariant &r : rows)
        out << r.toMap().value(QStringLiteral("key")).toString();
    return out;
}

// This computer as the page sees it, from inputs the test sets.
struct Own {
    // The local address is the one self() uses too, and the state counts as initialised from the
    // start, so this computer is known when the page opens.
    NetworkState network{.localIps = {QStringLiteral("10.0.0.200")}, .initialized = true};
    ServerState server{.alias = QStringLiteral("Me"), .port = 41285};
};

// Runs the controller over real stores with only the network, the clock and this computer
// replaced. The network member here hides the base's member of the same name; where the base's is
// meant, it is written out in full.
struct Fixture : test::UiFixture {
    explicit Fixture(const QList<FavoriteDevice> &favorites = {}, PrefMap prefs = {})
        : UiFixture(withFavorites(favorites, prefs))
    {
        // The overrides must be in place before attach() and before a controller is made, since
        // whatever reads a provider earlier would get the real object.
        container.override(deviceNetworkProvider, std::shared_ptr<DeviceNetwork>(network));
        test::supplyPageServices(container, *UiFixture::network, clock, timers);
        // The functions read the fixture's own state each time they are called, so a test may
        // change it after construction. They hold a pointer to the fixture, which therefore must
        // not be copied or moved.
        ThisDeviceNotifier::Inputs inputs{.network = [this] { return own.network; },
                                          .server = [this]() -> const ServerState * { return &own.server; },
                                          .fingerprint = [] { return QStringLiteral("ownfp"); },
                                          .deviceModel = QStringLiteral("MacBook")};
        thisDevice = std::make_shared<ThisDeviceNotifier>(std::move(inputs), QList<Notifier *>{});
        container.override(thisDeviceProvider, thisDevice);
        attach();
    }
    // Static because its result is an argument of the base constructor, when no member of this
    // fixture exists yet. Favourites are written as the JSON texts the store loads, so reading
    // them back is part of what is tested. An entry for devices already in the given preferences
    // is replaced.
    static PrefMap withFavorites(const QList<FavoriteDevice> &favorites, PrefMap prefs)
    {
        QStringList texts;
        for (const auto &f : favorites)
            texts << f.toJson();
        prefs.insert(prefkey::devices, texts);
        return prefs;
    }
    // Made on first use, so a test can set up the network and settings before the controller sees
    // them. Tests that load the QML view do not call this; they look up the controller that the
    // view made.
    PowerPageController &page()
    {
        if (!controller) {
            controller = std::make_unique<PowerPageController>();
            controller->begin(*ui);
        }
        return *controller;
    }
    // Asks the persistence layer directly, so it shows what was really stored and not just what
    // the settings hold in memory.
    qint64 storedHiddenMask() { return persistence.service->getHideDeviceTypes(); }
    // Null when nothing is open, which is how a test sees that a tap brought up no sheet.
    Route *top() const { return ui->navigator().top(); }

    Own own;
    // Created by its initializer, hence before the constructor's body passes it on.
    std::shared_ptr<test::FakeDeviceNetwork> network = std::make_shared<test::FakeDeviceNetwork>();
    std::shared_ptr<ThisDeviceNotifier> thisDevice;
    // Declared last so that it is destroyed first, while the network, this computer and the base's
    // user interface it works with still exist.
    std::unique_ptr<PowerPageController> controller;
};

} // namespace

// The tests go from the pure functions to the controller and then to the view, so the first
// failure points to the lowest layer that broke.
class TestPowerPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Once is enough, as no test here changes the language. The expected titles, filter labels and
    // accessible names are all English.
    void initTestCase() { test::runTask(LocaleSettings::instance().selectLocale(AppLocale::en)); }
    void entries_data();
    void entries();
    void unpairedEntry_data();
    void unpairedEntry();
    void tileRows_data();
    void tileRows();
    void filterToggle_data();
    void filterToggle();
    void placeholderFollowsTheBuilds();
    void taps();
    void filterMenuStoresAndMovesDevices();
    void openingTheHiddenSectionScrollsToItsEnd();
    void viewListsAndNamesEveryControl();
    void keyboardWalksTheList();
    void keysOpenASheetThatHoldsTheFocus_data();
    void keysOpenASheetThatHoldsTheFocus();
};

// Each row gives favourites, nearby devices, this computer and two settings, and says where each
// entry must end up. A type that is never listed shows up in neither column, which is different
// from being hidden.
void TestPowerPage::entries_data()
{
    QTest::addColumn<QList<FavoriteDevice>>("favorites");
    QTest::addColumn<QList<Device>>("nearby");
    QTest::addColumn<Device>("thisDevice");
    QTest::addColumn<bool>("hideUnpaired");
    QTest::addColumn<qint64>("hiddenTypes");
    QTest::addColumn<QStringList>("visible");
    QTest::addColumn<QStringList>("hidden");
    QTest::addColumn<QString>("thisTile"); // "list", "hidden" or "none"
    // Counts the visible entries plus one if this computer's tile is in the list. Hidden entries
    // do not count, nor does this computer when it is in the hidden section.
    QTest::addColumn<int>("visibleCount");

    const QString at = QStringLiteral(" @");
    // 97 and 99 are the character codes of 'a' and 'c', from which dev() builds its addresses.
    const QString ipA = QStringLiteral("10.1.0.97"), ipC = QStringLiteral("10.1.0.99");
    const QString unA = QStringLiteral("unpaired_") + fp('a'), unB = QStringLiteral("unpaired_") + fp('b'),
                  unC = QStringLiteral("unpaired_") + fp('c');

    // Even with nothing else to show the count is 1, because this computer's tile is counted.
    QTest::newRow("nothing: only this computer") << QList<FavoriteDevice>{} << QList<Device>{} << self() << false
                                                 << qint64(0) << QStringList{} << QStringList{} << "list" << 1;
    // The nearby 'a' is matched to its favourite and so does not appear a second time as unpaired.
    // Four entries and this computer make 5.
    QTest::newRow("favourites in stored order before unpaired ones in nearby order")
        << QList<FavoriteDevice>{fav('b'), fav('a', DeviceType::windows)}
        << QList<Device>{dev('c'), dev('a', DeviceType::windows), dev('d', DeviceType::windows)} << self() << false
        << qint64(0)
        << QStringList{QStringLiteral("kb"), QStringLiteral("ka") + at + ipA, QStringLiteral("unpaired_") + fp('c'),
                       QStringLiteral("unpaired_") + fp('d')}
        << QStringList{} << "list" << 5;
    // The favourite 'd' is marked hidden and hideUnpaired is on, so both would fill the hidden
    // section if the type were not checked first. Only the Windows favourite remains, and with
    // this computer that makes 2.
    QTest::newRow("only Mac and Windows, not even hidden")
        << QList<FavoriteDevice>{fav('a', DeviceType::android), fav('b', DeviceType::ios), fav('c', DeviceType::linux),
                                 fav('d', DeviceType::unknown, true), fav('e', DeviceType::windows)}
        << QList<Device>{dev('f', DeviceType::android), dev('g', DeviceType::linux), dev('h', DeviceType::ios)}
        << self() << true << bit(DeviceType::android) << QStringList{QStringLiteral("ke")} << QStringList{} << "list"
        << 2;
    // A hidden favourite is still matched to its nearby device, so it keeps its address in the
    // hidden section.
    QTest::newRow("a hidden favourite goes to the hidden section")
        << QList<FavoriteDevice>{fav('a', DeviceType::mac, true), fav('b')} << QList<Device>{dev('a')} << self()
        << false << qint64(0) << QStringList{QStringLiteral("kb")} << QStringList{QStringLiteral("ka") + at + ipA}
        << "list" << 2;
    // A favourite is not touched by the setting even though its device is nearby; only the two
    // devices without a favourite move.
    QTest::newRow("hideUnpaired hides only unpaired ones")
        << QList<FavoriteDevice>{fav('a')} << QList<Device>{dev('a'), dev('b'), dev('c', DeviceType::windows)} << self()
        << true << qint64(0) << QStringList{QStringLiteral("ka") + at + ipA} << QStringList{unB, unC} << "list" << 2;
    // Hiding by type reaches favourites and unpaired devices alike. This computer is a Mac too,
    // but it has a bit of its own, so its tile stays and the count is 2 + 1 = 3.
    QTest::newRow("hiding Mac moves every Mac but leaves this computer")
        << QList<FavoriteDevice>{fav('a'), fav('b', DeviceType::windows)}
        << QList<Device>{dev('c'), dev('d', DeviceType::windows)} << self() << false << bit(DeviceType::mac)
        << QStringList{QStringLiteral("kb"), QStringLiteral("unpaired_") + fp('d')}
        << QStringList{QStringLiteral("ka"), unC} << "list" << 3;
    // The opposite case: only the tile moves, and the other Macs stay. Two entries are left to
    // count.
    QTest::newRow("hiding This Device moves only this computer")
        << QList<FavoriteDevice>{fav('a')} << QList<Device>{dev('b')} << self() << false << bit(DeviceType::thisDevice)
        << QStringList{QStringLiteral("ka"), unB} << QStringList{} << "hidden" << 2;
    // 127 has bits 0 to 6 set. The tile goes to the hidden section as well, so the count drops to
    // 0.
    QTest::newRow("every type hidden") << QList<FavoriteDevice>{fav('a')}
                                       << QList<Device>{dev('b', DeviceType::windows)} << self(DeviceType::windows)
                                       << false << qint64(127) << QStringList{}
                                       << QStringList{QStringLiteral("ka"), unB} << "hidden" << 0;
    // For a computer that is neither Mac nor Windows, the bit for This Device has nothing to move,
    // and the hidden section gets no tile either.
    QTest::newRow("this computer no desktop: no tile anywhere")
        << QList<FavoriteDevice>{} << QList<Device>{dev('a')} << self(DeviceType::android) << false
        << bit(DeviceType::thisDevice) << QStringList{unA} << QStringList{} << "none" << 1;
    // Fingerprints are compared without regard to case. An exact comparison would show 'a' twice,
    // once as an offline favourite and once as an unpaired device.
    QTest::newRow("fingerprint in other letter case: one entry, online")
        << QList<FavoriteDevice>{fav('a').copyWith({.fingerprint = fp('a').toUpper()})}
        << QList<Device>{dev('a'), dev('b')} << self() << false << qint64(0)
        << QStringList{QStringLiteral("ka") + at + ipA, unB} << QStringList{} << "list" << 3;
    // Two nearby devices share the fingerprint of 'b' and differ in address. The first one is used
    // and the second does not come back as an unpaired entry, so the count is one favourite and
    // this computer.
    QTest::newRow("the first nearby device of the fingerprint is the favourite's")
        << QList<FavoriteDevice>{fav('b')} << QList<Device>{dev('b').copyWith({.ip = ipC}), dev('b')} << self() << false
        << qint64(0) << QStringList{QStringLiteral("kb") + at + ipC} << QStringList{} << "list" << 2;
}

// Needs no fixture: buildPowerList gets all it works on as arguments.
void TestPowerPage::entries()
{
    QFETCH(QList<FavoriteDevice>, favorites);
    QFETCH(QList<Device>, nearby);
    QFETCH(Device, thisDevice);
    QFETCH(bool, hideUnpaired);
    QFETCH(qint64, hiddenTypes);
    const SettingsState settings{.hideUnpaired = hideUnpaired, .hideDeviceTypes = hiddenTypes};
    const PowerList list = buildPowerList(favorites, nearby, thisDevice, settings);
    QTEST(keys(list.visible), "visible");
    QTEST(keys(list.hidden), "hidden");
    QFETCH(QString, thisTile);
    // The two flags are checked separately, so the value "none" demands that both are false.
    QCOMPARE(list.showThisDevice, thisTile == QLatin1String("list"));
    QCOMPARE(list.thisDeviceInHiddenSection, thisTile == QLatin1String("hidden"));
    QTEST(list.visibleCount, "visibleCount");
}

// An unpaired entry is a favourite made up for a device that was never stored. The rows differ
// only in whether the device allows being woken, which decides whether its MAC addresses are taken
// over.
void TestPowerPage::unpairedEntry_data()
{
    QTest::addColumn<Device>("device");
    QTest::addColumn<OptionalMacs>("macs");
    const QStringList macs{QStringLiteral("02:00:00:00:00:01")};
    const Device shared = dev('a').copyWith(
        {.deviceModel = QStringLiteral("iMac"), .macAddresses = macs, .allowedPowerActions = qint64(6)});
    QTest::newRow("shares its MAC addresses") << shared << std::optional<QStringList>(macs);
    // The device still carries its addresses here, yet the entry must have no list at all, which
    // is not the same as an empty one.
    QTest::newRow("Wake-on-LAN off: no MAC list")
        << shared.copyWith({.allowWakeOnLan = false}) << std::optional<QStringList>();
}

void TestPowerPage::unpairedEntry()
{
    QFETCH(Device, device);
    const FavoriteDevice f = unpairedFavoriteFor(device);
    // The prefix keeps these ids apart from those of stored favourites, and the fingerprint makes
    // them stable from one build of the list to the next.
    QCOMPARE(f.id, QStringLiteral("unpaired_") + device.fingerprint);
    QCOMPARE(f.fingerprint, device.fingerprint);
    QCOMPARE(f.ip, device.ip);
    QCOMPARE(f.alias, device.alias);
    QCOMPARE(f.deviceModel, device.deviceModel);
    QTEST(f.macAddresses, "macs");
    QVERIFY(!f.pairId);
    // The two directions come from different places. What this computer allows is the default, as
    // nothing was agreed yet; what the other side allows is what it announced, 6 in these rows.
    QCOMPARE(f.allowedPowerActions, defaultAllowedPowerActions);
    QCOMPARE(f.remoteAllowedPowerActions, device.allowedPowerActions);
    QVERIFY(!f.hideDevice);
    QVERIFY(!f.editedAlias);
}

// The row handed to the view mixes the stored favourite with the nearby device, and these cases
// fix which of the two wins for each field.
void TestPowerPage::tileRows_data()
{
    QTest::addColumn<FavoriteDevice>("favorite");
    QTest::addColumn<OptionalDevice>("device");
    QTest::addColumn<bool>("inList");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("highlighted");

    const Device seen =
        dev('a').copyWith({.ip = QStringLiteral("10.9.9.9"), .deviceModel = QStringLiteral("Mac mini")});
    // The title still comes from the favourite, while address and model follow the device seen
    // nearby.
    QTest::newRow("paired online: nearby address and model") << fav('a') << std::optional(seen) << true << "Fav a"
                                                             << "Mac mini"
                                                             << "10.9.9.9"
                                                             << "online" << true;
    // The name the user gave wins over the stored alias "Fav a". With no model known, the label of
    // the device type stands in for it.
    QTest::newRow("paired offline: stored address, type label")
        << fav('a', DeviceType::windows).copyWith({.editedAlias = QStringLiteral("Den")}) << std::optional<Device>()
        << true << "Den"
        << "Windows"
        << "10.0.0.97"
        << "offline" << false;
    // The star marks a device that is not paired. Its status is empty rather than "online", and it
    // is not highlighted although it is nearby.
    QTest::newRow("unpaired: star, no status") << unpairedFavoriteFor(seen) << std::optional(seen) << true << "Dev a *"
                                               << "Mac mini"
                                               << "10.9.9.9"
                                               << "" << false;
    // This computer has no pair id either, so without inList = false it would be given a star like
    // any unpaired device.
    QTest::newRow("this computer: no star, no status")
        << unpairedFavoriteFor(self()).copyWith({.alias = QStringLiteral("This Device")}) << std::optional(self())
        << false << "This Device"
        << "Mac"
        << "10.0.0.200"
        << "" << true;
}

void TestPowerPage::tileRows()
{
    QFETCH(FavoriteDevice, favorite);
    QFETCH(OptionalDevice, device);
    QFETCH(bool, inList);
    const QVariantMap row = powerTileRow(PowerListEntry{favorite, device}, inList);
    QTEST(row.value(QStringLiteral("title")).toString(), "title");
    QTEST(row.value(QStringLiteral("model")).toString(), "model");
    QTEST(row.value(QStringLiteral("ip")).toString(), "ip");
    QTEST(row.value(QStringLiteral("status")).toString(), "status");
    QTEST(row.value(QStringLiteral("highlighted")).toBool(), "highlighted");
}

// Hidden types are a list here, not a mask, so the order matters: a newly hidden type goes to the
// end, and removing one leaves the others as they were.
void TestPowerPage::filterToggle_data()
{
    QTest::addColumn<QList<DeviceType>>("before");
    QTest::addColumn<int>("type");
    QTest::addColumn<QList<DeviceType>>("after");
    using L = QList<DeviceType>;
    QTest::newRow("shown → hidden, appended")
        << L{DeviceType::android} << int(DeviceType::mac) << L{DeviceType::android, DeviceType::mac};
    QTest::newRow("hidden → shown") << L{DeviceType::mac, DeviceType::thisDevice} << int(DeviceType::mac)
                                    << L{DeviceType::thisDevice};
}

void TestPowerPage::filterToggle()
{
    QFETCH(QList<DeviceType>, before);
    QFETCH(int, type);
    QTEST(toggledHiddenType(before, DeviceType(type)), "after");
}

// The placeholder shows while a scan runs or the list is empty. Its change is animated only if the
// list had entries both before and after, so a first device or an emptied list switches at once.
void TestPowerPage::placeholderFollowsTheBuilds()
{
    Fixture f;
    PowerPageController &page = f.page();
    // The name of the step goes into the failure message, since all steps share the same checks.
    struct Step {
        const char *what;
        QList<Device> nearby;
        bool scanning;
        bool show;
        bool animate;
    };
    // This computer is hidden, so only nearby devices count.
    test::runTask(f.container.read(settingsProvider).setHideDeviceTypes({DeviceType::thisDevice}));
    // The order is part of the test, as each step starts from the list the one before it left. The
    // third is the first to be animated, because the second already had an entry.
    const QList<Step> steps{
        {"empty, scanning", {}, true, true, false},
        {"first device arrives: at once", {dev('a')}, true, true, false},
        {"scan ends with entries before and after: animated", {dev('a')}, false, false, true},
        {"next scan: animated", {dev('a'), dev('b')}, true, true, true},
        {"list empties: at once", {}, false, true, false},
    };
    for (const Step &s : steps) {
        // Set before the new list is delivered, so that the controller finds both the scan state
        // and the devices of this step when it rebuilds.
        f.network->isScanning = s.scanning;
        f.network->setNearby(s.nearby);
        QVERIFY2(page.showPlaceholder() == s.show, s.what);
        QVERIFY2(page.animatePlaceholder() == s.animate, s.what);
        QVERIFY2(page.scanning() == s.scanning, s.what);
    }
}

// A tap leads to one of two things depending on the key: a pairing request for an unpaired device,
// or the power sheet for a favourite and for this computer.
void TestPowerPage::taps()
{
    const FavoriteDevice online = fav('a');
    const FavoriteDevice offline = fav('b', DeviceType::windows);
    // Only 'a' is also nearby, so 'b' stands for the offline favourite and 'c' for the device
    // without one.
    Fixture f({online, offline});
    f.network->setNearby({dev('a'), dev('c')});
    PowerPageController &page = f.page();
    QCOMPARE(rowKeys(page.entries()),
             (QStringList{QStringLiteral("ka"), QStringLiteral("kb"), QStringLiteral("unpaired_") + fp('c')}));

    // Unpaired: the pairing request with its confirmation, and no sheet.
    page.tap(QStringLiteral("unpaired_") + fp('c'));
    test::settle();
    QCOMPARE(f.network->paired.size(), 1);
    // The device must be the one found nearby, not one rebuilt from the made-up favourite.
    QCOMPARE(f.network->paired.first(), dev('c'));
    QCOMPARE(f.network->pairConfirms, QList<bool>{true});
    QVERIFY(!f.top());

    // What the sheet must be given for each key. The device is an empty variant for an offline
    // favourite, which is how the sheet learns that there is none.
    struct Expect {
        QString key;
        QString alias;
        QVariant device;
        bool isThisDevice;
    };
    // The key "this_device" stands for a tile that is not among the entries, so it has to be
    // resolved separately.
    const QList<Expect> sheets{
        {QStringLiteral("ka"), online.alias, QVariant::fromValue(dev('a')), false},
        {QStringLiteral("kb"), offline.alias, QVariant(), false},
        {QStringLiteral("this_device"), QStringLiteral("This Device"), QVariant::fromValue(f.thisDevice->state()),
         true},
    };
    for (const Expect &e : sheets) {
        page.tap(e.key);
        test::settle();
        Route *sheet = f.top();
        QVERIFY2(sheet, qPrintable(e.key));
        // Checks the route's description and not the loaded QML, so no view is needed for this
        // test.
        QCOMPARE(sheet->kind(), RouteKind::Sheet);
        QCOMPARE(sheet->routeSpec().source.fileName(), QStringLiteral("DevicePowerSheet.qml"));
        const QVariantMap props = sheet->routeSpec().properties;
        QCOMPARE(props.value(QStringLiteral("favorite")).value<FavoriteDevice>().alias, e.alias);
        QCOMPARE(props.value(QStringLiteral("device")), e.device);
        QCOMPARE(props.value(QStringLiteral("isThisDevice")).toBool(), e.isThisDevice);
        // Closed before the next tap; otherwise top() could return this sheet again and the next
        // round would check the wrong one.
        sheet->close();
        test::settle();
    }
    // Still the one request from the start: opening sheets must not have sent another.
    QCOMPARE(f.network->paired.size(), 1);
}

// Follows a change in the filter menu all the way to the stored mask and the two sections, and
// checks that a bit the menu does not offer survives.
void TestPowerPage::filterMenuStoresAndMovesDevices()
{
    // Android hidden already (a bit the menu does not show), a Mac favourite and an unpaired Mac.
    Fixture f({fav('a')}, {{prefkey::hideDeviceTypes, bit(DeviceType::android)}});
    f.network->setNearby({dev('b'), dev('c', DeviceType::windows)});
    PowerPageController &page = f.page();
    // Writes each menu item as its label and a sign. A tick means the type is shown, so "Mac-" is
    // a hidden type, the reverse of the bits in the mask.
    auto checked = [&page] {
        QStringList out;
        for (const QVariant &item : page.filterItems()) {
            const QVariantMap m = item.toMap();
            out << m.value(QStringLiteral("label")).toString()
                       + (m.value(QStringLiteral("checked")).toBool() ? QLatin1String("+") : QLatin1String("-"));
        }
        return out;
    };
    QCOMPARE(checked(),
             (QStringList{QStringLiteral("Mac+"), QStringLiteral("Windows+"), QStringLiteral("This Device+")}));

    // The task is held instead of run to its end, so the menu can be looked at while the change is
    // still being stored.
    auto running = page.onDeviceTypeFilterChanged(DeviceType::mac);
    // The tick goes at once, before the store answers.
    QCOMPARE(checked(),
             (QStringList{QStringLiteral("Mac-"), QStringLiteral("Windows+"), QStringLiteral("This Device+")}));
    test::runTask(std::move(running));
    // Writing only the types the menu shows would have dropped the Android bit that was set at the
    // start.
    QCOMPARE(f.storedHiddenMask(), bit(DeviceType::android) | bit(DeviceType::mac));
    // Only the Windows device is left. The favourite 'a' and the unpaired 'b' are both Macs and
    // move together.
    QCOMPARE(rowKeys(page.entries()), QStringList{QStringLiteral("unpaired_") + fp('c')});
    QCOMPARE(rowKeys(page.hiddenEntries()), (QStringList{QStringLiteral("ka"), QStringLiteral("unpaired_") + fp('b')}));
    QVERIFY(page.showThisDevice());

    test::runTask(page.onDeviceTypeFilterChanged(DeviceType::thisDevice));
    QVERIFY(!page.showThisDevice());
    QVERIFY(page.thisDeviceInHiddenSection());
    test::runTask(page.onDeviceTypeFilterChanged(DeviceType::mac));
    // Mac is shown again and This Device is now hidden, so just these two bits remain, Android's
    // being the untouched one.
    QCOMPARE(f.storedHiddenMask(), bit(DeviceType::android) | bit(DeviceType::thisDevice));
    QCOMPARE(checked(),
             (QStringList{QStringLiteral("Mac+"), QStringLiteral("Windows+"), QStringLiteral("This Device-")}));
    // This computer is in the hidden section but not in this list; its place is told only by the
    // flag checked above.
    QCOMPARE(rowKeys(page.hiddenEntries()), QStringList{});
}

// The scroll comes 200 ms after the section opens, and a section closed within that time must not
// scroll.
void TestPowerPage::openingTheHiddenSectionScrollsToItsEnd()
{
    Fixture f;
    PowerPageController &page = f.page();
    QSignalSpy scrolls(&page, &PowerPageController::scrollToEndRequested);
    page.toggleShowHidden();
    QVERIFY(page.showHidden());
    // One millisecond before the delay ends nothing may have happened; the next step completes the
    // 200 and brings exactly one request.
    f.timers.advance(Millis(199));
    QCOMPARE(scrolls.size(), 0);
    f.timers.advance(Millis(1));
    QCOMPARE(scrolls.size(), 1);
    // Closing does not scroll, nor does a pending scroll of a section closed meanwhile.
    page.toggleShowHidden();
    // Opens the section again, which starts a new delay, and the next call closes it before any
    // time has passed.
    page.toggleShowHidden();
    page.toggleShowHidden();
    QVERIFY(!page.showHidden());
    // Goes well beyond the 200 ms, so a scroll left over from the short opening would have shown
    // up by now.
    f.timers.advance(Millis(1000));
    QCOMPARE(scrolls.size(), 1);
}

// Loads the real QML and reads the titles from its items, which proves that the view shows what
// the controller offers and in the same order.
void TestPowerPage::viewListsAndNamesEveryControl()
{
    Fixture f({fav('a'), fav('h', DeviceType::mac, true)});
    f.network->setNearby({dev('a'), dev('b')});
    QQuickItem *view = f.loadView(QStringLiteral("PowerPage.qml"), {}, QSize(420, 800));
    QVERIFY(QTest::qWaitForWindowExposed(f.window()));
    // This is the controller the view made for itself; the fixture's page() would create a second
    // one that the view knows nothing of.
    auto *page = test::findObject<PowerPageController>(view);
    QVERIFY(page);
    // Open the filter menu and the hidden section (which scrolls the list to its end), so their
    // controls are checked too.
    test::clickItem(f.window(), f.findItem(QStringLiteral("deviceFilterButton")));
    QTRY_VERIFY(f.findItem(QStringLiteral("deviceFilterItem")));
    page->toggleShowHidden();
    test::settle();
    QStringList titles;
    QStringList filterItems;
    // A std::function because the walk calls itself, which a plain lambda has no name for. Items
    // are visited before their children and in child order, so the titles come out in the order of
    // the item tree.
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        // Matches by the end of the object name, so tiles of different kinds are found alike.
        // Invisible ones are left out, as they may exist without being shown.
        if (item->objectName().endsWith(QLatin1String("TileTitle")) && item->isVisible())
            titles << item->property("text").toString();
        if (item->objectName() == QLatin1String("deviceFilterItem") && item->isVisible())
            filterItems << item->property("text").toString();
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(f.window()->contentItem());
    QCOMPARE(titles, (QStringList{QStringLiteral("Fav a"), QStringLiteral("Dev b *"), QStringLiteral("This Device"),
                                  QStringLiteral("Fav h")}));
    // This computer is a Mac: the menu the view shows offers it too.
    QCOMPARE(filterItems,
             (QStringList{QStringLiteral("Mac"), QStringLiteral("Windows"), QStringLiteral("This Device")}));
    QCOMPARE(test::unnamedControls(f.window()->contentItem()), QStringList{});
}

namespace {
// The name a screen reader would speak for the focused item. It is empty if nothing has the focus
// or the item has no accessible interface, so a comparison fails plainly instead of crashing.
QString focusedName(QQuickWindow *window)
{
    QQuickItem *item = window->activeFocusItem();
    QAccessibleInterface *a = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return a ? a->text(QAccessible::Name) : QString();
}

// Looks for the ring inside the given item, so a ring shown on some other control does not count.
// Null gives false.
bool ringShown(QQuickItem *item)
{
    QQuickItem *ring = item ? test::findItemIn(item, QStringLiteral("focusRing")) : nullptr;
    return ring && ring->isVisible();
}

// An item counts as inside itself. With null for the item the loop does not run and the answer is
// false, so a lost focus fails the checks that use this.
bool inside(QQuickItem *item, QQuickItem *ancestor)
{
    for (QQuickItem *i = item; i; i = i->parentItem())
        if (i == ancestor)
            return true;
    return false;
}
} // namespace

// Tab stops at every control and device tile in reading order, each showing its ring, and comes
// round again; Up and Down go from tile to tile and stop at the ends.
void TestPowerPage::keyboardWalksTheList()
{
    Fixture f({fav('a'), fav('h', DeviceType::mac, true)});
    f.network->setNearby({dev('a'), dev('b')});
    QQuickItem *view = f.loadView(QStringLiteral("PowerPage.qml"), {}, QSize(420, 800));
    QQuickWindow *w = f.window();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // Accessibility is normally switched on by an assistive tool. None runs during the test, so it
    // is turned on here for the names to be available.
    QAccessible::setActive(true);
    test::settle();
    QStringList stops;
    // Six stops and one more press, which must lead back to the first.
    for (int i = 0; i < 7; ++i) {
        QTest::keyClick(w, Qt::Key_Tab);
        stops << focusedName(w);
        QVERIFY2(ringShown(w->activeFocusItem()), qPrintable(stops.last()));
    }
    const QString refresh = QStringLiteral("Refresh");
    QCOMPARE(stops,
             (QStringList{refresh, QStringLiteral("Filter devices"), QStringLiteral("Fav a"), QStringLiteral("Dev b *"),
                          QStringLiteral("This Device"), QStringLiteral("Show more"), refresh}));

    const auto press = [&](Qt::Key key) {
        QTest::keyClick(w, key);
        return focusedName(w);
    };
    // The walk above ended on Refresh, so following the focus chain from there leads to the first
    // tile in the list.
    QQuickItem *first = nullptr;
    for (QQuickItem *item = w->activeFocusItem(); !first; item = item->nextItemInFocusChain())
        if (item->property("isDeviceTile").toBool())
            first = item;
    // Given with the Tab reason so that it counts as keyboard focus, the kind the list is meant to
    // be walked with.
    first->forceActiveFocus(Qt::TabFocusReason);
    // Already at the first tile, so Up must stay there and not move to the buttons above or wrap
    // to the end.
    QCOMPARE(press(Qt::Key_Up), QStringLiteral("Fav a"));
    QCOMPARE(press(Qt::Key_Down), QStringLiteral("Dev b *"));
    QCOMPARE(press(Qt::Key_Down), QStringLiteral("This Device"));
    QCOMPARE(press(Qt::Key_Down), QStringLiteral("This Device"));
    // The hidden section's tiles follow once it is open.
    test::findObject<PowerPageController>(view)->toggleShowHidden();
    test::settle();
    // Tab would stop at the button that opens the section, but Down goes from tile to tile and
    // passes over it.
    QCOMPARE(press(Qt::Key_Down), QStringLiteral("Fav h"));
    QCOMPARE(press(Qt::Key_Up), QStringLiteral("This Device"));
}

// Enter, Return, Space and Select open the focused tile's sheet; the sheet takes the focus, Tab
// and Shift+Tab stay inside it, Escape closes it and the tile has the focus again.
void TestPowerPage::keysOpenASheetThatHoldsTheFocus_data() { test::addActivationKeyRows(); }

void TestPowerPage::keysOpenASheetThatHoldsTheFocus()
{
    QFETCH(Qt::Key, key);
    Fixture f({fav('a').copyWith({.macAddresses = QStringList{QStringLiteral("aa:bb:cc:dd:ee:ff")}})});
    f.network->setNearby({dev('a')});
    f.loadView(QStringLiteral("PowerPage.qml"), {}, QSize(420, 800));
    QQuickWindow *w = f.window();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QAccessible::setActive(true);
    test::settle();
    QQuickItem *tile = nullptr;
    // Searches by name rather than a fixed number of presses, so a new button above the list does
    // not break the test. Ten presses without success leave the pointer null, and the check below
    // fails.
    for (int i = 0; i < 10 && !tile; ++i) {
        QTest::keyClick(w, Qt::Key_Tab);
        if (focusedName(w) == QLatin1String("Fav a"))
            tile = w->activeFocusItem();
    }
    QVERIFY(tile);
    QTest::keyClick(w, key);
    // The route is on the navigator as soon as the key has been handled. Its QML item comes later,
    // which is why that one is waited for further down.
    Route *route = f.top();
    QVERIFY(route);
    QCOMPARE(route->routeSpec().source.fileName(), QStringLiteral("DevicePowerSheet.qml"));
    QTRY_VERIFY(f.findItem(QStringLiteral("devicePowerSheet")));
    QQuickItem *sheet = f.findItem(QStringLiteral("devicePowerSheet"));
    // The focus moves into the sheet only after the sheet exists, so this is a second wait and not
    // part of the first.
    QTRY_VERIFY(inside(w->activeFocusItem(), sheet));
    QQuickItem *firstStop = w->activeFocusItem();
    QVERIFY(ringShown(firstStop));
    // Collects the different items that get the focus, in the order they are reached. The first is
    // where the focus landed when the sheet opened.
    QList<QQuickItem *> stops{firstStop};
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(w, Qt::Key_Tab);
        // Checked after each press, because a focus that left the sheet and came back would not
        // show in the final list.
        QVERIFY2(inside(w->activeFocusItem(), sheet), qPrintable(focusedName(w)));
        if (!stops.contains(w->activeFocusItem()))
            stops << w->activeFocusItem();
    }
    // The offline sheet: the wake tile and the link to the help page.
    QCOMPARE(stops.size(), 2);
    // Starts from the first stop again so that Shift+Tab has to wrap round to the last one, the
    // case in which focus could escape backwards.
    firstStop->forceActiveFocus(Qt::TabFocusReason);
    // Qt reports Shift+Tab as a key of its own, Backtab, with the Shift modifier still set.
    QTest::keyClick(w, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(w->activeFocusItem(), stops.last());
    QTest::keyClick(w, Qt::Key_Escape);
    // The route must be gone at once, while the return of the focus to the tile may take a little
    // longer and is waited for.
    QVERIFY(!route->isMounted());
    QTRY_COMPARE(w->activeFocusItem(), tile);
    // The ring must be back too, or someone using the keyboard could not see where the focus went.
    QVERIFY(ringShown(tile));
}

QTEST_MAIN(TestPowerPage)
} // namespace tst_power_page

#include "tst_power_page.moc"
