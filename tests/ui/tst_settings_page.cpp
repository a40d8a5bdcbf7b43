// The settings page and the quick options sheet over the real settings notifier, the JSON store
// in a private config directory and the network services on loopback.
#include "core/coro.h"
#include "core/l10n/locale_settings.h"
#include "core/l10n/translations.h"
#include "core/network_log.h"
#include "core/settings/settings_notifier.h"
#include "core/startup/platform.h"
#include "core/stores/favorite_devices.h"
#include "core/stores/power_history.h"
#include "net/discovery/nearby_devices.h"
#include "net/scan/scan_service.h"
#include "net/server/server_notifier.h"
#include "net/wol/wake_sender.h"
#include "support/fake_wake_platform.h"
#include "core/settings/persistence_service.h"
#include "ui/settings/settings_actions.h"
#include "support/run_task.h"
#include "support/settings_fixture.h"
#include "support/tls_peers.h"
#include "ui/navigator.h"
#include "ui/root_controller.h"
#include "ui/settings/network_settings_controller.h"
#include "ui/settings/settings_page_controller.h"
#include "ui/snack_bar.h"
#include "ui/theme_controller.h"

#include <QTcpServer>
#include <QtTest>

using namespace vv;
using namespace vv::ui;

namespace tst_settings_page {

namespace {

// Quiet defaults: no sweep of any subnet, whatever the interfaces.
PrefMap quiet(PrefMap extra = {})
{
    // A value given by the caller wins, so a test can still switch the sweep on; only a missing
    // key is filled in.
    if (!extra.contains(prefkey::fullNetScan))
        extra.insert(prefkey::fullNetScan, false);
    return extra;
}

// Tests that override a provider do so before they call this, because begin() connects the
// controller to the fixture's services. The fixture must outlive the returned controller, so it is
// declared first.
template <typename Controller = SettingsPageController>
std::unique_ptr<Controller> startController(test::SettingsFixture &s)
{
    auto controller = std::make_unique<Controller>();
    controller->begin(*s.f.ui);
    return controller;
}

// The route the page opened last, once it is there.
Route *waitForRoute(Navigator &navigator, int depth)
{
    test::waitUntil([&] { return navigator.depth() >= depth; });
    // The depth is tested again because the wait may have timed out. Callers must check for null
    // before they use the route.
    return navigator.depth() >= depth ? navigator.top() : nullptr;
}

// Looked up on each call, so the texts follow a language switched in the middle of a test.
TranslationsPtr texts() { return LocaleSettings::instance().currentTranslations(); }

// The identity number picks the stored test certificate whose hash becomes the fingerprint. The
// tests pass 2 here, while the paired favourites use 1.
Device peer(const QString &ip, int identity)
{
    return Device{.ip = ip,
                  .port = 41285,
                  .fingerprint = test::storedIdentity(identity).certificateHash,
                  .alias = QStringLiteral("Desk"),
                  .deviceType = DeviceType::windows};
}

// A paired device whose address listens on loopback: a scan that asks the favourites connects to it.
struct ListeningFavourite {
    ListeningFavourite()
    {
        // Port 0 lets the system pick a free port. The listener has to be up before the device is
        // built, since serverPort() returns the chosen number only while listening.
        address.listen(QHostAddress::LocalHost, 0);
        device = FavoriteDevice{.id = QStringLiteral("0123456789abcdef0123456789abcdef"),
                                .fingerprint = test::storedIdentity(1).certificateHash,
                                .ip = QStringLiteral("127.0.0.1"),
                                .port = address.serverPort(),
                                .alias = QStringLiteral("Desk"),
                                .deviceType = DeviceType::windows};
    }
    // Nothing takes the connections out, so they stay pending. hasPendingConnections() then tells
    // whether a scan has reached this device.
    QTcpServer address;
    FavoriteDevice device;
};

} // namespace

using Text = std::optional<QString>;
using StoredColour = std::optional<qint64>;
using SystemColour = std::optional<quint32>;

// Each test builds its own SettingsFixture, starts a controller on it, acts as the user would and
// compares what the page shows with what the file holds. Stores and dialogs finish asynchronously,
// so results are awaited with waitUntil(), and settle() is used where nothing is expected to
// happen. Delays run on the fixture's timers, which move only when a test advances them; sockets
// and the server run in real time.
class TestSettingsPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // LocaleSettings is one instance for the whole process, so a language chosen by one test would
    // reach the next. This runs before every data row, not just once per test.
    void init() { test::runTask(LocaleSettings::instance().selectLocale(AppLocale::en)); }
    // Also runs after a failed row. QtTest calls a _data slot before init(), and
    // wakeOnLanStatus_data() reads translated texts, so the language has to be put back here as
    // well.
    void cleanup() { test::runTask(LocaleSettings::instance().selectLocale(AppLocale::en)); }

    void switchesAreStoredAndPublished_data();
    void switchesAreStoredAndPublished();
    void quickOptionsShowWhatThePageChanges();
    void autostartFollowsTheSystem_data();
    void autostartFollowsTheSystem();
    void themeTileCyclesAndAppliesTheBrightness();
    void accentTile_data();
    void accentTile();
    void languageSubtitle();
    void historyDepth_data();
    void historyDepth();
    void clearNowOnlyWithHistory();
    void deviceName_data();
    void deviceName();
    void networkSettingsRestartTheServer();
    void serverThatCannotStartKeepsThePortAndScansNothing();
    void networkSettingsEndTheRunningSweep_data();
    void networkSettingsEndTheRunningSweep();
    void wakeOnLanSettingReannouncesOnlyWhileTheServerRuns();
    void wakeOnLanStatus_data();
    void wakeOnLanStatus();
    void checkAgainReplacesTheCheck();
    void tilesOpenTheirRoutes();
    void resetCancelledChangesNothing();
    void resetLeavesNothingToWriteBack();
    void resetThenRestartIsAFirstStart();
};

// Setter and property are names resolved at run time through the meta-object. Renaming one on the
// controller still compiles here and shows up only as a failing row.
void TestSettingsPage::switchesAreStoredAndPublished_data()
{
    QTest::addColumn<QByteArray>("setter");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QString>("key");
    QTest::newRow("confirm power actions")
        << QByteArray("setConfirmPowerActions") << QByteArray("confirmPowerActions") << prefkey::confirmPowerActions;
    QTest::newRow("save to history") << QByteArray("setSaveHistory") << QByteArray("saveHistory")
                                     << prefkey::saveHistory;
    QTest::newRow("wake-on-lan") << QByteArray("setAllowWakeOnLan") << QByteArray("allowWakeOnLan")
                                 << prefkey::allowWakeOnLan;
    QTest::newRow("hide unpaired") << QByteArray("setHideUnpaired") << QByteArray("hideUnpaired")
                                   << prefkey::hideUnpaired;
    QTest::newRow("block pairing") << QByteArray("setBlockUnpaired") << QByteArray("blockUnpaired")
                                   << prefkey::blockUnpaired;
    QTest::newRow("keep running") << QByteArray("setCloseToTray") << QByteArray("closeToTray") << prefkey::closeToTray;
}

// Each switch stores its key (the file holds it), then the page shows the published value. A
// switch the store refuses shows the error, and the page, told to show it again, the stored value.
void TestSettingsPage::switchesAreStoredAndPublished()
{
    QFETCH(QByteArray, setter);
    QFETCH(QByteArray, property);
    QFETCH(QString, key);
    test::SettingsFixture s(quiet());
    auto page = startController(s);
    // The default is read and not assumed, since it may differ from switch to switch.
    const bool initial = page->property(property.constData()).toBool();
    // Flips the switch and then flips it back, so each pass is a real change. After the second
    // pass the file holds the initial value explicitly, which the refused write below relies on.
    for (const bool on : {!initial, initial}) {
        // A new spy for each pass, so that a signal from the first cannot satisfy the second.
        QSignalSpy changed(page.get(), &SettingsViewController::settingsChanged);
        QVERIFY(QMetaObject::invokeMethod(page.get(), setter.constData(), Q_ARG(bool, on)));
        QVERIFY(test::waitUntil([&] { return page->property(property.constData()).toBool() == on; }));
        QVERIFY(!changed.isEmpty());
        QCOMPARE(test::storedValue<bool>(s.storedOnDisk(), key), std::optional<bool>(on));
    }

    // From here on the store refuses writes of this one key.
    s.store->failWritesOf(key);
    QSignalSpy changed(page.get(), &SettingsViewController::settingsChanged);
    QVERIFY(QMetaObject::invokeMethod(page.get(), setter.constData(), Q_ARG(bool, !initial)));
    SnackBarController &bars = s.f.ui->snackBars();
    QVERIFY(test::waitUntil([&] { return bars.isVisible(); }));
    QCOMPARE(bars.icon(), QStringLiteral("error"));
    QVERIFY2(bars.message().contains(key), qPrintable(bars.message()));
    // The signal must come although the value did not change: the control on screen has already
    // moved and reads the property again only when told to.
    QVERIFY(!changed.isEmpty());
    QCOMPARE(page->property(property.constData()).toBool(), initial);
    QCOMPARE(test::storedValue<bool>(s.storedOnDisk(), key), std::optional<bool>(initial));
}

// Page and sheet are separate controllers over the same container. A change made in one must reach
// the other through the shared settings, in both directions.
void TestSettingsPage::quickOptionsShowWhatThePageChanges()
{
    test::SettingsFixture s(quiet());
    auto page = startController(s);
    // The sheet runs on the base controller, which has the common switches but not what the page
    // adds.
    auto sheet = startController<SettingsViewController>(s);
    const bool confirm = sheet->confirmPowerActions();
    page->setConfirmPowerActions(!confirm);
    QVERIFY(test::waitUntil([&] { return sheet->confirmPowerActions() == !confirm; }));
    const bool save = page->saveHistory();
    sheet->setSaveHistory(!save);
    QVERIFY(test::waitUntil([&] { return page->saveHistory() == !save; }));
    QCOMPARE(test::storedValue<bool>(s.storedOnDisk(), prefkey::saveHistory), std::optional<bool>(!save));
}

void TestSettingsPage::autostartFollowsTheSystem_data()
{
    QTest::addColumn<bool>("hostAnswers");
    QTest::addColumn<bool>("failureShown");
    QTest::newRow("host switches it") << true << false;
    QTest::newRow("host cannot") << false << true;
}

// The stored value follows the switch either way; a refusal of the system is reported.
void TestSettingsPage::autostartFollowsTheSystem()
{
    QFETCH(bool, hostAnswers);
    QFETCH(bool, failureShown);
    test::SettingsFixture s(quiet());
    // In the failing row the channel is given no replies. Otherwise the host first says that
    // autostart is off, then confirms switching it on.
    if (hostAnswers) {
        s.f.channel->setReply(QString(native::launchAtLoginIsEnabled), NativeReply::withValue(false));
        s.f.channel->setReply(QString(native::launchAtLoginEnable), NativeReply::withValue());
    }
    auto page = startController(s);
    page->setAutostart(true);
    QVERIFY(test::waitUntil([&] { return page->autostart(); }));
    QCOMPARE(test::storedValue<bool>(s.storedOnDisk(), prefkey::autostart), std::optional<bool>(true));
    // The switch can show its new value before the host has answered, so an error may still be on
    // its way.
    test::settle();
    SnackBarController &bars = s.f.ui->snackBars();
    QCOMPARE(bars.isVisible(), failureShown);
    if (failureShown)
        QCOMPARE(bars.message(), texts()->errors().autostartFailed());
    // Without an answer to the first question, the enable call is not made at all.
    QCOMPARE(s.f.channel->callCount(QString(native::launchAtLoginEnable)), hostAnswers ? 1 : 0);
    if (hostAnswers)
        QCOMPARE(s.f.channel->calls.last().arguments.toMap().value(QString(native::enableKey)), QVariant(true));
}

void TestSettingsPage::themeTileCyclesAndAppliesTheBrightness()
{
    test::SettingsFixture s(quiet({{prefkey::themeMode, QStringLiteral("light")}}));
    int applied = 0;
    // Counts how often the window is told to follow, in place of the real platform call.
    s.f.ui->root().setApplyThemeBrightness([&applied] { ++applied; });
    auto page = startController(s);
    QCOMPARE(page->themeMode(), int(ThemeMode::light));
    const ThemeMode expected[] = {ThemeMode::system, ThemeMode::dark, ThemeMode::light};
    // The timers stand still during the whole loop, so the delayed calls of all three changes are
    // still waiting when it ends.
    for (const ThemeMode mode : expected) {
        page->cycleThemeMode();
        QVERIFY(test::waitUntil([&] { return page->themeMode() == int(mode); }));
        QCOMPARE(test::storedValue<QString>(s.storedOnDisk(), prefkey::themeMode),
                 std::optional<QString>(valueName(mode)));
    }
    QCOMPARE(page->themeModeLabel(), texts()->settings().themeMode().light());
    // The window follows 500 ms after each change, not sooner.
    s.f.timers.advance(Millis(499));
    QCOMPARE(applied, 0);
    // 499 + 1 makes the full 500 ms. The count then goes from 0 to 3: each change keeps its own
    // delayed call, and they are not merged into one.
    s.f.timers.advance(Millis(1));
    test::settle();
    QCOMPARE(applied, 3);
    page->setThemeMode(int(ThemeMode::dark));
    QVERIFY(test::waitUntil([&] { return page->themeMode() == int(ThemeMode::dark); }));
    // The timers have not moved since the last change, so the theme itself turns dark without
    // waiting for the 500 ms.
    QCOMPARE(s.f.ui->theme().isDark(), true);
}

// The label depends only on the stored value. The swatch takes the stored colour first, then the
// system colour, then 0xFFE64A19.
void TestSettingsPage::accentTile_data()
{
    QTest::addColumn<StoredColour>("stored");
    QTest::addColumn<SystemColour>("system");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QColor>("swatch");
    const std::optional<qint64> none;
    const std::optional<quint32> noSystem;
    QTest::newRow("nothing stored, no system colour")
        << none << noSystem << QStringLiteral("Dynamic") << QColor(0xFFE64A19);
    QTest::newRow("nothing stored, system colour")
        << none << std::optional<quint32>(0xFF43A047) << QStringLiteral("Dynamic") << QColor(0xFF43A047);
    // The stored default colour wins over a system colour. It also looks the same as the first row
    // but has another label, since a choice was made.
    QTest::newRow("standard") << std::optional<qint64>(0xFFE64A19) << std::optional<quint32>(0xFF43A047)
                              << QStringLiteral("Default") << QColor(0xFFE64A19);
    QTest::newRow("one bit off") << std::optional<qint64>(0xFFE64A18) << noSystem << QStringLiteral("Custom")
                                 << QColor(0xFFE64A18);
}

void TestSettingsPage::accentTile()
{
    QFETCH(StoredColour, stored);
    QFETCH(SystemColour, system);
    QFETCH(QString, label);
    QFETCH(QColor, swatch);
    // The key is added only when the row has a colour: a missing key, not a zero, means that
    // nothing was chosen.
    PrefMap prefs = quiet();
    if (stored)
        prefs.insert(prefkey::primaryColor, *stored);
    test::SettingsFixture s(prefs);
    // Has to come before the controller starts, because the subtitle and the colour are read right
    // after that without waiting.
    if (system)
        s.f.container.override(dynamicColorsProvider,
                               std::make_shared<OptionalDynamicColors>(DynamicColors{.primaryArgb = *system}));
    auto page = startController(s);
    QCOMPARE(page->accentSubtitle(), label);
    QCOMPARE(page->accentColor(), swatch);
}

void TestSettingsPage::languageSubtitle()
{
    test::SettingsFixture s(quiet());
    auto page = startController(s);
    QCOMPARE(page->languageSubtitle(), QStringLiteral("System"));
    QSignalSpy retexted(page.get(), &SettingsPageController::textsChanged);
    // The chosen language is shown by its own name, and changing it also changes every text on the
    // page, hence the signal checked below.
    test::runTask(s.f.container.read(settingsProvider).setLocale(AppLocale::de));
    QCOMPARE(page->languageSubtitle(), QStringLiteral("Deutsch"));
    QVERIFY(!retexted.isEmpty());
    // The label "System" itself follows the language.
    test::runTask(s.f.container.read(settingsProvider).setLocale(std::nullopt));
    // Nothing is stored now, but the texts turn French. The subtitle must be looked up anew, as a
    // label kept from before would still read "System".
    test::runTask(LocaleSettings::instance().selectLocale(AppLocale::fr));
    QCOMPARE(page->languageSubtitle(), texts()->settings().languageOption().system());
    QCOMPARE(page->themeModeLabel(), texts()->settings().themeMode().system());
}

// Every row starts from a stored 200, so 200 as the result means that nothing was written. Numbers
// out of range are clamped to 10..1000.
void TestSettingsPage::historyDepth_data()
{
    QTest::addColumn<Text>("entered");
    QTest::addColumn<qint64>("stored");
    QTest::newRow("in range") << Text(QStringLiteral("250")) << qint64(250);
    QTest::newRow("below") << Text(QStringLiteral("5")) << qint64(10);
    QTest::newRow("above") << Text(QStringLiteral("5000")) << qint64(1000);
    QTest::newRow("overflow") << Text(QStringLiteral("123456789012345678901234567890")) << qint64(1000);
    // OK with an empty field, which differs from the cancelled row: there the dialog returns no
    // value at all.
    QTest::newRow("empty") << Text(QString()) << qint64(200);
    QTest::newRow("not a number") << Text(QStringLiteral("12a")) << qint64(200);
    QTest::newRow("cancelled") << Text() << qint64(200);
}

void TestSettingsPage::historyDepth()
{
    QFETCH(Text, entered);
    QFETCH(qint64, stored);
    test::SettingsFixture s(quiet({{prefkey::historyDepth, qint64(200)}}));
    auto page = startController(s);
    Navigator &nav = s.f.ui->navigator();
    page->openHistoryDepth();
    Route *dialog = waitForRoute(nav, 1);
    QVERIFY(dialog);
    QCOMPARE(dialog->routeSpec().properties.value(QStringLiteral("initialValue")).toString(), QStringLiteral("200"));
    QCOMPARE(dialog->routeSpec().properties.value(QStringLiteral("numeric")).toBool(), true);
    QCOMPARE(dialog->routeSpec().properties.value(QStringLiteral("title")).toString(),
             texts()->settings().historyDepth());
    // Closing with a value is OK; closing without one is cancel.
    entered ? dialog->close(*entered) : dialog->close();
    QVERIFY(test::waitUntil([&] { return nav.depth() == 0; }));
    // In the rows that store nothing there is no change to wait for, so a wrong write is given the
    // time to happen before the file is read.
    test::settle();
    QCOMPARE(test::storedValue<qint64>(s.storedOnDisk(), prefkey::historyDepth), std::optional<qint64>(stored));
    QCOMPARE(page->historyDepthText(), QString::number(stored));
}

// While the history is empty the tile does nothing; with an entry it asks, and OK clears.
void TestSettingsPage::clearNowOnlyWithHistory()
{
    test::SettingsFixture s(quiet({{prefkey::saveHistory, true}}));
    auto page = startController(s);
    Navigator &nav = s.f.ui->navigator();
    QVERIFY(page->historyEmpty());
    page->clearHistory();
    // A dialog could open with a delay, so the depth is checked only after pending work has run.
    test::settle();
    QCOMPARE(nav.depth(), 0);

    QSignalSpy changed(page.get(), &SettingsPageController::historyChanged);
    PowerHistoryNotifier &history = s.f.container.read(powerHistoryProvider);
    test::runTask(history.addHistoryEntry(
        PowerHistoryRecord{PowerAction::sleep, PowerHistoryDirection::local, PowerHistoryResult::performed}));
    QVERIFY(!page->historyEmpty());
    // One entry gives exactly one signal.
    QCOMPARE(changed.count(), 1);
    page->clearHistory();
    Route *confirm = waitForRoute(nav, 1);
    QVERIFY(confirm);
    QCOMPARE(confirm->routeSpec().properties.value(QStringLiteral("title")).toString(),
             texts()->confirm().clearHistory());
    confirm->close(true);
    QVERIFY(test::waitUntil([&] { return page->historyEmpty(); }));
    // The notice follows the store, which may finish after the list is shown empty.
    QVERIFY(test::waitUntil([&] { return s.f.ui->snackBars().message() == texts()->notice().historyCleared(); }));
    // The stored history has to be empty too, not just the list that the page shows.
    QCOMPARE(s.persistence->getHistory().size(), 0);
}

// OK restarts the server when the name is new or when the server is down, even if the name stays
// the same. An empty name and cancel do neither, and "Office" remains stored.
void TestSettingsPage::deviceName_data()
{
    QTest::addColumn<bool>("serverRunning");
    QTest::addColumn<Text>("entered");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("restarted");
    QTest::newRow("new name") << true << Text(QStringLiteral("Studio")) << QStringLiteral("Studio") << true;
    QTest::newRow("same name, server up")
        << true << Text(QStringLiteral("Office")) << QStringLiteral("Office") << false;
    QTest::newRow("same name, server down")
        << false << Text(QStringLiteral("Office")) << QStringLiteral("Office") << true;
    QTest::newRow("empty") << true << Text(QString()) << QStringLiteral("Office") << false;
    // The server is down here as well, yet cancel does not start it. It takes OK, not just a
    // stopped server.
    QTest::newRow("cancelled") << false << Text() << QStringLiteral("Office") << false;
}

void TestSettingsPage::deviceName()
{
    QFETCH(bool, serverRunning);
    QFETCH(Text, entered);
    QFETCH(QString, stored);
    QFETCH(bool, restarted);
    test::SettingsFixture s(quiet());
    if (serverRunning)
        QVERIFY(s.startServer());
    ServerNotifier &server = s.f.container.read(serverProvider);
    // Created after the server has started, so the signals of that start are not counted.
    QSignalSpy serverChanged(&server, &ServerNotifier::changed);
    auto page = startController(s);
    Navigator &nav = s.f.ui->navigator();
    page->openDeviceName();
    Route *dialog = waitForRoute(nav, 1);
    QVERIFY(dialog);
    QCOMPARE(dialog->routeSpec().properties.value(QStringLiteral("initialValue")).toString(), QStringLiteral("Office"));
    QCOMPARE(dialog->routeSpec().properties.value(QStringLiteral("numeric")).toBool(), false);
    entered ? dialog->close(*entered) : dialog->close();
    // Waiting for the alias is enough to show the restart: before it the running server still has
    // the old name, or there is no state at all. The long limit covers a real server start.
    if (restarted)
        QVERIFY(test::waitUntil([&] { return server.state() && server.state()->alias == stored; }, 10000));
    else
        test::settle();
    QCOMPARE(test::storedValue<QString>(s.storedOnDisk(), prefkey::alias), std::optional<QString>(stored));
    // Without a restart the server must not report even one change.
    QCOMPARE(serverChanged.isEmpty(), !restarted);
}

// OK in the dialog restarts the server on the returned port, stores what it runs on, empties the
// nearby list and scans again (the favourite at a listening port is asked).
void TestSettingsPage::networkSettingsRestartTheServer()
{
    // Declared before the fixture, because its address and port go into the preferences the
    // fixture starts with.
    ListeningFavourite favourite;
    test::SettingsFixture s(quiet({{prefkey::devices, QStringList{favourite.device.toJson()}},
                                   {prefkey::multicastGroup, QStringLiteral("239.1.2.3")},
                                   {prefkey::multicastPort, qint64(5000)}}));
    QVERIFY(s.startServer());
    NearbyDevicesNotifier &nearby = s.f.container.read(nearbyDevicesProvider);
    // Added by hand and not found by a scan, so its absence later shows that the list was emptied.
    nearby.upsertDevice(peer(QStringLiteral("127.0.0.9"), 2));
    QCOMPARE(nearby.state().devices.size(), 1);
    auto page = startController(s);
    Navigator &nav = s.f.ui->navigator();
    page->openPortAndDiscovery();
    Route *dialog = waitForRoute(nav, 1);
    QVERIFY(dialog);
    const QVariantMap shown = dialog->routeSpec().properties;
    // The dialog shows the stored group and port as one text, joined by a colon.
    QCOMPARE(shown.value(QStringLiteral("multicastAddress")).toString(), QStringLiteral("239.1.2.3:5000"));
    QCOMPARE(shown.value(QStringLiteral("fullNetScan")).toBool(), false);
    QCOMPARE(shown.value(QStringLiteral("scanIpRange")).toString(), QString());
    const quint16 next = test::freeLoopbackPort();
    QCOMPARE(shown.value(QStringLiteral("port")).toLongLong(), qint64(s.persistence->getPort()));
    // The test closes the route itself in place of the dialog, whose result is the port as a
    // 64-bit number. No dialog code has stored that port, so the value found in the file below
    // comes from the restart.
    dialog->close(QVariant(qint64(next)));
    ServerNotifier &server = s.f.container.read(serverProvider);
    QVERIFY(test::waitUntil([&] { return server.state() && server.state()->port == next; }, 10000));
    QVERIFY(
        test::waitUntil([&] { return test::storedValue<qint64>(s.storedOnDisk(), prefkey::port) == qint64(next); }));
    // The pending connection is the proof that a scan ran after the restart and asked the paired
    // device.
    QVERIFY(test::waitUntil([&] { return favourite.address.hasPendingConnections(); }, 10000));
    QVERIFY(!nearby.state().devices.contains(QStringLiteral("127.0.0.9")));
    QVERIFY(!s.f.ui->snackBars().isVisible());
}

// The counterpart of the restart above: the new port is occupied, so the server cannot listen, and
// the steps that follow a successful restart must not run.
void TestSettingsPage::serverThatCannotStartKeepsThePortAndScansNothing()
{
    ListeningFavourite favourite;
    test::SettingsFixture s(quiet({{prefkey::devices, QStringList{favourite.device.toJson()}}}));
    QVERIFY(s.startServer());
    NearbyDevicesNotifier &nearby = s.f.container.read(nearbyDevicesProvider);
    nearby.upsertDevice(peer(QStringLiteral("127.0.0.9"), 2));
    // Stays open until the test ends, so the port remains occupied during the attempt to start.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    auto page = startController(s);
    Navigator &nav = s.f.ui->navigator();
    page->openPortAndDiscovery();
    Route *dialog = waitForRoute(nav, 1);
    QVERIFY(dialog);
    // The dialog stores the port it returns.
    test::runTask(s.f.container.read(settingsProvider).setPort(taken.serverPort()));
    dialog->close(QVariant(qint64(taken.serverPort())));
    SnackBarController &bars = s.f.ui->snackBars();
    QVERIFY(test::waitUntil([&] { return bars.isVisible(); }, 10000));
    QCOMPARE(bars.icon(), QStringLiteral("error"));
    QVERIFY(!bars.message().isEmpty());
    // The old server was stopped before the new start was tried and is not brought back, so no
    // server runs now.
    QVERIFY(!s.f.container.read(serverProvider).state());
    // The failure does not roll back the stored port: it stays the one entered in the dialog.
    QCOMPARE(test::storedValue<qint64>(s.storedOnDisk(), prefkey::port), std::optional<qint64>(taken.serverPort()));
    // The list is emptied only after a successful restart, so the device added by hand is still
    // there.
    QVERIFY(nearby.state().devices.contains(QStringLiteral("127.0.0.9")));
    // That no scan happens cannot be awaited with a condition, so a fixed span of real time is
    // given for a connection to arrive.
    QTest::qWait(300);
    QVERIFY(!favourite.address.hasPendingConnections());
}

// The last column says whether a scan after OK reaches the listener at 127.0.0.7.
void TestSettingsPage::networkSettingsEndTheRunningSweep_data()
{
    QTest::addColumn<QString>("range");
    QTest::addColumn<bool>("fullNet");
    QTest::addColumn<bool>("newRangeSwept");
    QTest::newRow("range changed") << QStringLiteral("127.0.0.1-9") << true << true;
    QTest::newRow("range cleared") << QString() << true << false;
    // The range stays the old one and only the switch goes off, which must be enough to end the
    // sweep.
    QTest::newRow("network scan off") << QStringLiteral("127.1.0.1-127.255.255.254") << false << false;
}

// A sweep of millions of loopback addresses runs; OK in "Port & Discovery" with a new range, none,
// or the network scan off ends it, and the scan that follows OK runs by the new settings, as do
// later ones.
void TestSettingsPage::networkSettingsEndTheRunningSweep()
{
    QFETCH(QString, range);
    QFETCH(bool, fullNet);
    QFETCH(bool, newRangeSwept);
    test::SettingsFixture s({{prefkey::fullNetScan, true},
                             {prefkey::scanIpRange, QStringLiteral("127.1.0.1-127.255.255.254")},
                             {prefkey::multicastScan, false},
                             {prefkey::mdnsScan, false}});
    QVERIFY(s.startServer());
    // The sweep tries addresses at the server's own port number, so the listeners below have to
    // use the same one.
    const auto port = quint16(s.persistence->getPort());
    // Silent listeners at the server's port: one early in the old range, one in the new.
    QTcpServer inOldRange, inNewRange;
    QVERIFY(inOldRange.listen(QHostAddress(QStringLiteral("127.1.0.5")), port));
    QVERIFY(inNewRange.listen(QHostAddress(QStringLiteral("127.0.0.7")), port));
    NearbyDevicesNotifier &nearby = s.f.container.read(nearbyDevicesProvider);
    QList<bool> scanning; // each change of scanningNow
    QObject watching;
    QObject::connect(&nearby, &Notifier::changed, &watching, [&] {
        // The notifier also reports changes other than the scanning flag, so only a flipped value
        // is recorded. The list therefore always alternates, and its length counts starts and
        // ends.
        if (scanning.isEmpty() || scanning.last() != nearby.state().scanningNow)
            scanning.append(nearby.state().scanningNow);
    });
    // Prints the recorded changes, such as "on off on", for the message of a failed wait.
    auto shown = [&] {
        QStringList text;
        for (const bool on : scanning)
            text << (on ? QStringLiteral("on") : QStringLiteral("off"));
        return text.join(QLatin1Char(' '));
    };
    ScanService &scans = s.f.container.read(scanServiceProvider);
    // Started without waiting for the end, since the sweep is meant to be still running when the
    // settings change.
    startDetached(scans.runManualScan(), loggers::nearbyDevices(), QStringLiteral("Scan failed"));
    QVERIFY(test::waitUntil([&] { return inOldRange.hasPendingConnections(); }, 10000));
    QCOMPARE(scanning, QList<bool>{true});

    auto page = startController(s);
    page->openPortAndDiscovery();
    Route *route = waitForRoute(s.f.ui->navigator(), 1);
    QVERIFY(route);
    // Uses the dialog's real controller, unlike the tests that close the route by hand, so the
    // settings are stored as they are after OK. It needs its route before begin().
    NetworkSettingsController dialog;
    dialog.setRoute(route);
    dialog.begin(*s.f.ui);
    // The last of the three switches is the network scan; the other two stay off as in the
    // preferences above.
    test::runTask(dialog.saveNetworkSettings(
        {QString::number(port), QStringLiteral("224.0.0.192"), range, false, false, fullNet}));
    // The sweep ends, then the scan after OK runs, by the new settings.
    QVERIFY2(test::waitUntil([&] { return scanning.size() == 4; }, 15000), qPrintable(shown()));
    // The first pair is the old sweep, started and then ended by the new settings. The second pair
    // is the scan that follows OK and runs to its end.
    QCOMPARE(scanning, (QList<bool>{true, false, true, false}));
    QCOMPARE(inNewRange.hasPendingConnections(), newRangeSwept);
    // Takes the first connection out of the queue, so that the next check speaks of the second
    // scan alone. Where nothing is pending the call returns null, and deleting null does nothing.
    delete inNewRange.nextPendingConnection();

    // The scan button scans again.
    startDetached(scans.runManualScan(), loggers::nearbyDevices(), QStringLiteral("Scan failed"));
    // Four changes so far plus one more start and end make six.
    QVERIFY2(test::waitUntil([&] { return scanning.size() == 6; }, 15000), qPrintable(shown()));
    QCOMPARE(inNewRange.hasPendingConnections(), newRangeSwept);
    QVERIFY(!s.f.ui->snackBars().isVisible());
}

// Other devices learn about the setting through an announcement. The change is stored either way,
// but it is sent out only while a server is running.
void TestSettingsPage::wakeOnLanSettingReannouncesOnlyWhileTheServerRuns()
{
    // Multicast is switched on for this test, and the setting starts as off so that switching it
    // on is a real change.
    test::SettingsFixture s(quiet({{prefkey::multicastScan, true}, {prefkey::allowWakeOnLan, false}}));
    auto page = startController(s);
    page->setAllowWakeOnLan(true);
    QVERIFY(test::waitUntil([&] { return page->allowWakeOnLan(); }));
    test::settle();
    QCOMPARE(s.udp.sent.size(), 0);

    QVERIFY(s.startServer());
    // Starting the server may send announcements of its own, so the count is taken after it and
    // only later ones matter.
    const qsizetype before = s.udp.sent.size();
    page->setAllowWakeOnLan(false);
    QVERIFY(test::waitUntil([&] { return !page->allowWakeOnLan(); }));
    QCOMPARE(test::storedValue<bool>(s.storedOnDisk(), prefkey::allowWakeOnLan), std::optional<bool>(false));
    // A forced burst, whatever the throttle.
    QVERIFY(test::waitUntil([&] { return s.udp.sent.size() > before; }, 5000));
    const QByteArray announcement = s.udp.sent.last().data;
    QVERIFY(announcement.startsWith("Q10|"));
}

// The first column is the platform's power report: "womp 1" means enabled, "womp 0" disabled, and
// an empty report unknown. Both unknown and disabled are shown in the error tone.
void TestSettingsPage::wakeOnLanStatus_data()
{
    QTest::addColumn<QString>("power");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("tone");
    const auto &t = texts()->settings().wakeOnLan();
    QTest::newRow("not reported") << QString() << QStringLiteral("unknown") << t.notReported().title()
                                  << t.notReported().body() << QStringLiteral("error");
    QTest::newRow("enabled") << QStringLiteral(" womp 1\n") << QStringLiteral("enabled") << t.enabled().title()
                             << t.enabled().body() << QStringLiteral("good");
    QTest::newRow("off") << QStringLiteral(" womp 0\n") << QStringLiteral("disabled") << t.off().title()
                         << t.off().bodyMac() << QStringLiteral("error");
}

// "Checking" for at least 1.5 s, then the state the platform reports.
void TestSettingsPage::wakeOnLanStatus()
{
    QFETCH(QString, power);
    QFETCH(QString, state);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(QString, tone);
    test::SettingsFixture s(quiet());
    // The test keeps its own pointer to the fake. It is put in place before the page starts,
    // because starting the page begins the first check.
    auto platform = std::make_shared<test::FakeWakePlatform>();
    platform->power = power;
    s.f.container.override(wakePlatformProvider, std::shared_ptr<WakePlatform>(platform));
    auto page = startController(s);
    // Lets the platform's answer arrive. The page must go on showing "checking" even though the
    // result may already be known.
    test::settle();
    QCOMPARE(page->wakeOnLanState(), QStringLiteral("checking"));
    QVERIFY(page->wakeOnLanChecking());
    QCOMPARE(page->wakeOnLanTitle(), texts()->settings().wakeOnLan().checking().title());
    QCOMPARE(page->wakeOnLanTone(), QStringLiteral("subtle"));
    s.f.timers.advance(Millis(1499));
    test::settle();
    QVERIFY(page->wakeOnLanChecking());
    // 1499 + 1 = 1500 ms is the earliest moment at which the result may appear.
    s.f.timers.advance(Millis(1));
    QVERIFY(test::waitUntil([&] { return !page->wakeOnLanChecking(); }));
    QCOMPARE(page->wakeOnLanState(), state);
    QCOMPARE(page->wakeOnLanTitle(), title);
    QCOMPARE(page->wakeOnLanMessage(), message);
    QCOMPARE(page->wakeOnLanTone(), tone);
}

void TestSettingsPage::checkAgainReplacesTheCheck()
{
    test::SettingsFixture s(quiet());
    auto platform = std::make_shared<test::FakeWakePlatform>();
    s.f.container.override(wakePlatformProvider, std::shared_ptr<WakePlatform>(platform));
    auto page = startController(s);
    page->recheckWakeOnLan(); // ignored: the first check still runs
    s.f.timers.advance(Millis(1500));
    QVERIFY(test::waitUntil([&] { return !page->wakeOnLanChecking(); }));
    // Still one read, so the repeated request neither started a second check nor queued one for
    // later.
    QCOMPARE(platform->powerReads, 1);
    // The platform's answer changes between the checks, so "enabled" below can only come from a
    // fresh read.
    platform->power = QStringLiteral(" womp 1\n");
    page->recheckWakeOnLan();
    // No waiting here: the page goes back to "checking" within the call itself.
    QVERIFY(page->wakeOnLanChecking());
    QCOMPARE(page->wakeOnLanState(), QStringLiteral("checking"));
    // The minimum time counts anew from the second check: after 1000 ms it still runs, and the
    // next 500 ms complete the 1500.
    s.f.timers.advance(Millis(1000));
    test::settle();
    QVERIFY(page->wakeOnLanChecking());
    s.f.timers.advance(Millis(500));
    QVERIFY(test::waitUntil([&] { return !page->wakeOnLanChecking(); }));
    QCOMPARE(page->wakeOnLanState(), QStringLiteral("enabled"));
    QCOMPARE(platform->powerReads, 2);
    // Switching the setting does not check again.
    page->setAllowWakeOnLan(!page->allowWakeOnLan());
    test::settle();
    QCOMPARE(platform->powerReads, 2);
}

void TestSettingsPage::tilesOpenTheirRoutes()
{
    // As a number this colour is 4280191205, more than a signed 32-bit integer can hold, which is
    // why it is stored and compared as qint64.
    test::SettingsFixture s(quiet({{prefkey::primaryColor, qint64(0xFF1E88E5)}}));
    auto page = startController(s);
    Navigator &nav = s.f.ui->navigator();
    struct Expected {
        const char *tile;
        const char *file;
        RouteKind kind;
        PageTransition transition;
    };
    const Expected routes[] = {
        {"openNetworkLog", "NetworkLogPage.qml", RouteKind::Page, PageTransition::Material},
        {"openLanguageDialog", "LanguageDialog.qml", RouteKind::Dialog, PageTransition::Material},
        {"openAccentColorDialog", "AccentColorDialog.qml", RouteKind::Dialog, PageTransition::Material},
        {"openWelcome", "WelcomePage.qml", RouteKind::Page, PageTransition::Fade},
    };
    for (const Expected &e : routes) {
        // The tiles are called by name, so a missing or renamed method fails here at run time and
        // not when compiling.
        QVERIFY(QMetaObject::invokeMethod(page.get(), e.tile));
        Route *route = waitForRoute(nav, 1);
        QVERIFY2(route, e.tile);
        QCOMPARE(route->routeSpec().source, Navigator::kitUrl(QString::fromLatin1(e.file)));
        QCOMPARE(route->kind(), e.kind);
        QCOMPARE(route->transition(), e.transition);
        // Only the colour dialog has an extra argument checked: it must open on the stored colour.
        if (QByteArray(e.tile) == "openAccentColorDialog")
            QCOMPARE(route->routeSpec().properties.value(QStringLiteral("initialColor")).toLongLong(),
                     qint64(0xFF1E88E5));
        route->close();
        // The next round waits for depth 1, so this route has to be gone first or it would be
        // taken for the new one.
        QVERIFY(test::waitUntil([&] { return nav.depth() == 0; }));
    }
}

void TestSettingsPage::resetCancelledChangesNothing()
{
    test::SettingsFixture s(quiet({{prefkey::themeMode, QStringLiteral("dark")}}));
    auto page = startController(s);
    // The whole stored map is kept, so a change to any key would show up, not only one to the
    // theme.
    const PrefMap before = s.storedOnDisk();
    Navigator &nav = s.f.ui->navigator();
    // Covers both ways to decline: dismissing the dialog without a result and answering it with
    // false.
    for (const bool dismiss : {false, true}) {
        // The task waits for the dialog's answer. Running it to its end here would block before
        // the test could give that answer.
        startDetached(confirmResetSettings(page.get()), loggers::init(), QStringLiteral("reset"));
        Route *confirm = waitForRoute(nav, 1);
        QVERIFY(confirm);
        QCOMPARE(confirm->routeSpec().properties.value(QStringLiteral("title")).toString(),
                 texts()->confirm().resetSettings());
        QCOMPARE(confirm->routeSpec().properties.value(QStringLiteral("message")).toString(),
                 texts()->confirm().resetSettingsWarning());
        dismiss ? confirm->close() : confirm->close(false);
        test::settle();
        QCOMPARE(s.storedOnDisk(), before);
    }
}

namespace {
// A store filled with what a reset has to remove: a paired device, a history entry, a finished
// welcome and settings that differ from a first start. The page is already open on it, so values
// held in memory are covered as well as the file.
struct ResetRig {
    ResetRig()
        : s(quiet({{prefkey::devices, QStringList{favourite().toJson()}},
                   {prefkey::welcomeCompleted, true},
                   {prefkey::version, qint64(2)},
                   {prefkey::themeMode, QStringLiteral("dark")},
                   {prefkey::primaryColor, qint64(0xFF3F51B5)},
                   {prefkey::saveHistory, true},
                   {prefkey::hideUnpaired, false}}))
    {
        // Added before the page starts, so the page opens with a history that is not empty.
        test::runTask(history().addHistoryEntry(
            PowerHistoryRecord{PowerAction::lock, PowerHistoryDirection::local, PowerHistoryResult::performed}));
        page = startController(s);
    }
    // Static, because the preferences are built from it while the members of the rig are still
    // being constructed.
    static FavoriteDevice favourite()
    {
        return FavoriteDevice{.id = QStringLiteral("0123456789abcdef0123456789abcdef"),
                              .fingerprint = test::storedIdentity(1).certificateHash,
                              .ip = QStringLiteral("192.168.1.40"),
                              .port = 41285,
                              .alias = QStringLiteral("Desk"),
                              .deviceType = DeviceType::windows};
    }
    PowerHistoryNotifier &history() { return s.f.container.read(powerHistoryProvider); }
    FavoriteDevicesNotifier &favourites() { return s.f.container.read(favoriteDevicesProvider); }
    // Confirms the reset; true once the store is empty.
    bool reset()
    {
        startDetached(confirmResetSettings(page.get()), loggers::init(), QStringLiteral("reset"));
        Route *confirm = waitForRoute(s.f.ui->navigator(), 1);
        // QVERIFY leaves its function without a value and so does not fit one that returns bool.
        // The failure is handed to the caller, which checks it.
        if (!confirm)
            return false;
        confirm->close(true);
        // An empty file means that every key is gone, the port and the identity included.
        return test::waitUntil([&] { return s.storedOnDisk().isEmpty(); });
    }

    test::SettingsFixture s;
    // Declared after the fixture, so the page is destroyed first, while the services it uses still
    // exist.
    std::unique_ptr<SettingsPageController> page;
};
} // namespace

// After OK the page and the stores hold the defaults at once, and using them stores only what
// changes: nothing of the old settings, devices or history comes back.
void TestSettingsPage::resetLeavesNothingToWriteBack()
{
    ResetRig r;
    // The old values must be visible before the reset; otherwise finding the defaults afterwards
    // would prove nothing.
    QCOMPARE(r.page->themeMode(), int(ThemeMode::dark));
    QCOMPARE(r.favourites().state().size(), 1);
    QVERIFY(r.reset());
    // Read without waiting: once the store is empty, the open page must already show the defaults.
    QCOMPARE(r.page->themeMode(), int(ThemeMode::system));
    QCOMPARE(r.page->accentSubtitle(), texts()->settings().accentColor().dynamic());
    QVERIFY(r.page->historyEmpty());
    QVERIFY(r.favourites().state().isEmpty());
    QVERIFY(!r.s.f.ui->snackBars().isVisible()); // no notice, no restart

    // An ordinary change after the reset. If a notifier still held old values, storing this one
    // could write them back along with it.
    r.page->setHideUnpaired(true);
    QVERIFY(test::waitUntil([&] { return r.page->hideUnpaired(); }));
    test::runTask(r.history().addHistoryEntry(
        PowerHistoryRecord{PowerAction::sleep, PowerHistoryDirection::local, PowerHistoryResult::performed}));
    const PrefMap disk = r.s.storedOnDisk();
    // Exactly the two keys just changed. The devices, the theme or the colour turning up here
    // would mean that old state was written again.
    QCOMPARE(QSet<QString>(disk.keyBegin(), disk.keyEnd()), (QSet<QString>{prefkey::hideUnpaired, prefkey::history}));
    // Two entries would mean that the lock action recorded before the reset had survived in memory
    // and was saved with the new one.
    QCOMPARE(std::get<QStringList>(disk.value(prefkey::history)).size(), 1);
}

// The next start over the reset store is a first start: the welcome pages, a new identity, the
// default settings, no paired devices and no history.
void TestSettingsPage::resetThenRestartIsAFirstStart()
{
    ResetRig r;
    // Has to be read before the reset, which removes the identity from the store.
    const QString oldFingerprint = r.s.persistence->getSecurityContext().certificateHash;
    QVERIFY(r.reset());

    PersistenceHooks hooks = standardPersistenceHooks();
    // A fixed name in place of the machine's own, so that the alias can be compared below. Finding
    // it also shows that the old alias is gone.
    hooks.defaultAlias = []() -> QCoro::Task<QString> { co_return QStringLiteral("New Machine"); };
    // Loads a second service from the emptied store, as the next start of the program would.
    const std::shared_ptr<PersistenceService> next = test::runTask(loadPersistence(std::move(hooks)));
    // With no stored identity left, loading creates a new one, so devices that knew the old
    // fingerprint see a different certificate.
    QVERIFY(next->getSecurityContext().certificateHash != oldFingerprint);
    QCOMPARE(next->getAlias(), QStringLiteral("New Machine"));
    QCOMPARE(next->getPort(), defaultServerPort);
    QCOMPARE(next->getThemeMode(), ThemeMode::system);
    // A first start brings a colour of its own, whereas the page still open after the reset showed
    // "Dynamic" because nothing was stored.
    QCOMPARE(next->getPrimaryColor(), std::optional<quint32>(firstStartPrimaryColor));
    QCOMPARE(next->getLocale(), std::nullopt);
    QVERIFY(next->getFavoriteDevices().isEmpty());
    QVERIFY(next->getHistory().isEmpty());
    test::UiFixture restarted;
    // The loaded service has to be in the container before attach(), which brings up the interface
    // that reads it.
    restarted.container.override(persistenceProvider, next);
    restarted.attach();
    // The rig had stored the welcome as completed, so showing it again proves that this flag was
    // reset too.
    QVERIFY(restarted.ui->root().showWelcome());
}

// Creates an application object, which the sockets, timers and awaited tasks of these tests need
// for their event loop.
QTEST_MAIN(TestSettingsPage)
} // namespace tst_settings_page

#include "tst_settings_page.moc"
