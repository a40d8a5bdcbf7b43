// The settings dialogs (port and discovery, language, accent colour) and the settings views over
// the real settings notifier and the JSON store in a private config directory.
#include "core/l10n/locale_settings.h"
#include "core/l10n/translation_export.h"
#include "core/l10n/translations.h"
#include "core/settings/settings_notifier.h"
#include "core/startup/platform.h"
#include "net/server/server_notifier.h"
#include "net/wol/wake_sender.h"
#include "support/accessibility.h"
#include "support/fake_home_network.h"
#include "support/fake_wake_platform.h"
#include "support/page_services.h"
#include "support/run_task.h"
#include "support/settings_fixture.h"
#include "support/view_checks.h"
#include "ui/home/home_shell_controller.h"
#include "ui/navigator.h"
#include "ui/settings/accent_color_controller.h"
#include "ui/settings/accent_colors.h"
#include "ui/settings/language_dialog_controller.h"
#include "ui/settings/network_settings_controller.h"
#include "ui/snack_bar.h"
#include "ui/theme_controller.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

using namespace vv;
using namespace vv::ui;

namespace tst_settings_dialogs {

namespace {

using Port = std::optional<qint64>;
using Text = std::optional<QString>;

// The settings the network rows start from.
PrefMap networkPrefs()
{
    // Baseline for the network tests: a field whose input is refused must still hold its value
    // from here. Both scan switches start true and fullNetScan false, so the form of
    // networkWriteFailureStoresNothing() (false, false, true) changes all three.
    return {{prefkey::port, qint64(45000)},         {prefkey::multicastGroup, QStringLiteral("224.0.0.192")},
            {prefkey::multicastPort, qint64(6000)}, {prefkey::scanIpRange, QStringLiteral("192.168.1.1-50")},
            {prefkey::multicastScan, true},         {prefkey::mdnsScan, true},
            {prefkey::fullNetScan, false}};
}

// Looked up anew on each call, so expected labels have to be fetched after a test has switched the
// language, not before.
TranslationsPtr texts() { return LocaleSettings::instance().currentTranslations(); }

// A controller on a route of its own, as its view would hold it; no view is loaded.
template <typename Controller> struct OnRoute {
    // The route is opened on the real navigator, so closing takes the same path as in the
    // application. `route` is declared before `controller`, which means the route exists by the
    // time the controller is constructed.
    OnRoute(test::SettingsFixture &s, const QString &file, QVariantMap properties = {})
        : route(s.f.ui->navigator().open(
            RouteSpec{RouteKind::Dialog, Navigator::kitUrl(file), std::move(properties), PageTransition::Material}))
    {
        // The lambda keeps `this`, so the helper must stay at one address while the route can
        // still finish. Using the route as context object drops the connection together with the
        // route.
        QObject::connect(route, &Route::finished, route, [this](const QVariant &value, bool has) {
            closed = true;
            if (has)
                result = value;
        });
        controller.setRoute(route);
    }
    // Kept apart from the constructor so that a test can prepare the controller first:
    // translationExport() installs its path chooser and accentPicksAndCancel() sets the initial
    // colour before calling this.
    void begin(test::SettingsFixture &s) { controller.begin(*s.f.ui); }

    Route *route;
    Controller controller;
    bool closed = false;
    // Empty while the route is open and also after a close without a value, so it has to be read
    // together with `closed`: closed and empty means cancelled or dismissed.
    std::optional<QVariant> result;
};

// The view of the route the navigator opened last, once its item is there.
QQuickItem *waitForItem(test::UiFixture &f, const QString &objectName)
{
    // Each poll overwrites `item`, so after a timeout it holds the null of the last lookup.
    // Callers have to check the result before using it.
    QQuickItem *item = nullptr;
    test::waitUntil([&] { return (item = f.findItem(objectName)) != nullptr; });
    return item;
}

// Every item below `root` with that object name that is shown (hidden tabs left out).
QList<QQuickItem *> shownItems(QQuickItem *root, const QString &objectName)
{
    QList<QQuickItem *> out;
    // isVisible() is the effective state, which includes the parents, so a hidden root rules out
    // its whole subtree. This is how a second copy of a tile in a hidden tab stays out of the
    // count.
    if (!root->isVisible())
        return out;
    if (root->objectName() == objectName)
        out << root;
    // Walks the visual children, not the QObject children. A match does not end the descent, so a
    // nested item with the same name would be listed too, after its parent.
    for (QQuickItem *child : root->childItems())
        out << shownItems(child, objectName);
    return out;
}

// Emits the signal directly instead of sending a mouse event, so it works wherever the item lies
// and while an animation still moves it. Tests that need real hit testing use test::clickItem()
// instead. A failed check here returns from this helper alone; the calling test goes on.
void click(QQuickItem *item)
{
    QVERIFY(item);
    QVERIFY(QMetaObject::invokeMethod(item, "clicked"));
}

// The one item a screen reader announces with that role and name.
QQuickItem *announced(test::UiFixture &f, QAccessible::Role role, const QString &name)
{
    const QList<QObject *> found = test::accessibleControls(f.window(), role, name);
    // Two matches give null just as none does, so a name announced twice fails the caller's check
    // instead of silently picking the first one.
    return found.size() == 1 ? qobject_cast<QQuickItem *>(found.first()) : nullptr;
}

// Scrolls the settings page until the item is in sight, as a user would before pointing at it.
void scrollIntoView(test::UiFixture &f, QQuickItem *item)
{
    QQuickItem *scroller = f.findItem(QStringLiteral("settingsScroller"));
    QVERIFY(scroller);
    auto *content = scroller->property("contentItem").value<QQuickItem *>();
    QVERIFY(content);
    // The largest valid scroll offset. Without the lower bound of 0, content shorter than the
    // viewport would give a negative upper limit, and std::clamp is undefined when its upper limit
    // lies below its lower one.
    const qreal most = std::max<qreal>(0, scroller->property("contentHeight").toReal() - scroller->height());
    // Measured in the content item, so the value does not depend on how far the page is scrolled
    // already.
    const qreal top = item->mapToItem(content, QPointF(0, 0)).y();
    // Aims to put the item a third of the way down the viewport. With a viewport of 600, content
    // of 2000 and an item at 900, contentY becomes 900 - 200 = 700 and the item appears 200 below
    // the top; an item at 100 would give -100, which is clamped to 0.
    scroller->setProperty("contentY", std::clamp<qreal>(top - scroller->height() / 3, 0, most));
    // Mapped after the scroll offset was set, so this is the place where a click on the item's
    // middle would land. It must lie inside the viewport, or the click would hit something else.
    const QPointF centre = item->mapToItem(scroller, QPointF(item->width() / 2, item->height() / 2));
    QVERIFY(scroller->contains(centre));
}

// What the switches of the page change in the settings state, by the row's index.
constexpr bool SettingsState::*switchFields[] = {
    &SettingsState::confirmPowerActions, &SettingsState::allowWakeOnLan, &SettingsState::saveHistory,
    &SettingsState::hideUnpaired,        &SettingsState::blockUnpaired,  &SettingsState::autostart,
    &SettingsState::closeToTray,
};

} // namespace

// Drives the settings page and its dialogs in two ways: through the loaded QML views with mouse,
// keyboard and accessibility lookups, or through a bare controller held by OnRoute. A typical test
// seeds a fixture's store, acts, and then compares the file on disk, the published settings state
// and what the view shows. The language lives in the process-wide LocaleSettings and so outlasts a
// test's fixture, which is why init() and cleanup() reset it.
class TestSettingsDialogs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Tests compare against English texts and find controls by their announced names, so the
    // language has to be fully selected before the body starts; runTask() waits for that.
    void init() { test::runTask(LocaleSettings::instance().selectLocale(AppLocale::en)); }
    // Not redundant with init(): Qt Test calls a _data function before init(), and
    // networkOk_data() reads translated error messages. After a test that ended in German or
    // Arabic they would otherwise be fetched in the wrong language.
    void cleanup() { test::runTask(LocaleSettings::instance().selectLocale(AppLocale::en)); }

    void pageSwitchesThroughTheView_data();
    void pageSwitchesThroughTheView();
    void themeThroughTheView();
    void tabScrollsToTheFocusedControl_data();
    void tabScrollsToTheFocusedControl();
    void quickOptionsThroughTheView();
    void historyDepthThroughTheView_data();
    void historyDepthThroughTheView();

    void networkOk_data();
    void networkOk();
    void networkRangeWhateverTheInterfaces();
    void networkWriteFailureStoresNothing_data();
    void networkWriteFailureStoresNothing();
    void networkDialogView();

    void languageEntries();
    void languageChoice_data();
    void languageChoice();
    void languageChangeRetextsThePage();
    void failedLanguageChoiceKeepsTheStoredOne_data();
    void failedLanguageChoiceKeepsTheStoredOne();
    void translationExport();

    void accentPicksAndCancel_data();
    void accentPicksAndCancel();
    void accentDynamicToggle();
    void accentHexTypedPastedCopied();
    void failedAccentPickShowsTheStoredColour();
    void accentControlsAnnounceTheirState();

    void nothingCutOnANarrowWindow_data();
    void nothingCutOnANarrowWindow();
    void wakeOnLanStatusHoldsItsText_data();
    void wakeOnLanStatusHoldsItsText();
    void languageNamesStartAtTheStartSide_data();
    void languageNamesStartAtTheStartSide();
    void languageTitleStaysWhileTheListScrolls();
    void tooltipsGiveWayToLaterRoutes();
    void everyControlIsNamed_data();
    void everyControlIsNamed();
    void standalonePageClosesItself();
};

void TestSettingsDialogs::pageSwitchesThroughTheView_data()
{
    QTest::addColumn<int>("locale");
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("tile");
    QTest::addColumn<QString>("key");
    // The order has to match switchFields, because a row's index is passed on as `field` and picks
    // the member of SettingsState to compare.
    const struct {
        const char *tile;
        QString key;
    } tiles[] = {
        {"confirmPowerActionsTile", prefkey::confirmPowerActions},
        {"wakeOnLanTile", prefkey::allowWakeOnLan},
        {"saveHistoryTile", prefkey::saveHistory},
        {"hideUnpairedTile", prefkey::hideUnpaired},
        {"blockPairingTile", prefkey::blockUnpaired},
        {"autostartTile", prefkey::autostart},
        {"closeToTrayTile", prefkey::closeToTray},
    };
    // Catches a tile added to one table and not the other. It compares lengths alone, so a changed
    // order still has to be kept in step by hand.
    static_assert(std::size(tiles) == std::size(switchFields));
    for (int i = 0; i < int(std::size(tiles)); ++i)
        QTest::newRow(tiles[i].tile) << int(AppLocale::en) << i << QString::fromLatin1(tiles[i].tile) << tiles[i].key;
    // Found by the names of another language; mirrored, the switch sits on the start side.
    QTest::newRow("de confirmPowerActionsTile")
        << int(AppLocale::de) << 0 << QStringLiteral("confirmPowerActionsTile") << prefkey::confirmPowerActions;
    // The literal is an index into switchFields as well: 4 is blockUnpaired, and the 6 of the next
    // row is closeToTray. Both have to follow if that table is reordered.
    QTest::newRow("ar blockPairingTile") << int(AppLocale::ar) << 4 << QStringLiteral("blockPairingTile")
                                         << prefkey::blockUnpaired;
    QTest::newRow("ar closeToTrayTile") << int(AppLocale::ar) << 6 << QStringLiteral("closeToTrayTile")
                                        << prefkey::closeToTray;
}

// Each switch of the real page, found by what a screen reader announces: a tap on the row, a tap
// on the switch and Space on the focused row each flip it once, and each flip is stored in the
// file, published in the settings and shown by the row, its switch and its accessible state.
void TestSettingsDialogs::pageSwitchesThroughTheView()
{
    QFETCH(int, locale);
    QFETCH(int, field);
    QFETCH(QString, tile);
    QFETCH(QString, key);
    // The tested key starts as false, which makes the first flip in `steps` lead to true.
    test::SettingsFixture s({{prefkey::fullNetScan, false}, {key, false}});
    // Canned replies for the launch-at-login calls of the native channel. They are installed
    // before the page is loaded, so that a call made during loading already finds its answer.
    s.f.channel->setReply(QString(native::launchAtLoginIsEnabled), NativeReply::withValue(false));
    s.f.channel->setReply(QString(native::launchAtLoginEnable), NativeReply::withValue());
    // Selected before the page is built, and the title is read from the row afterwards, so the
    // accessibility lookup below searches for the name in the row's own language.
    test::runTask(LocaleSettings::instance().selectLocale(AppLocale(locale)));
    s.f.loadView(QStringLiteral("SettingsPage.qml"), {}, QSize(1280, 800));
    QVERIFY(QTest::qWaitForWindowExposed(s.f.window()));
    QQuickItem *byObjectName = s.f.findItem(tile);
    QVERIFY(byObjectName);
    const QString name = byObjectName->property("title").toString();
    QVERIFY(!name.isEmpty());
    // The row is looked up a second time by role and name and must be the same item. This fails
    // when the row has the wrong role, when its announced name differs from its title, or when two
    // check boxes share the name.
    QQuickItem *row = announced(s.f, QAccessible::CheckBox, name);
    QVERIFY2(row == byObjectName, qPrintable(name));
    QQuickItem *toggle = test::findItemIn(row, QStringLiteral("tileSwitch"));
    QVERIFY(toggle);
    const SettingsNotifier &settings = s.f.container.read(settingsProvider);
    QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(row);
    QVERIFY(reader);

    // The expected values alternate from the stored false: true, false, true. An input that
    // flipped the switch twice would end on the old value and fail its step.
    const struct {
        const char *how;
        bool expected;
    } steps[] = {{"row", true}, {"switch", false}, {"space", true}};
    for (const auto &step : steps) {
        const QByteArray how(step.how);
        scrollIntoView(s.f, row);
        // A QVERIFY inside scrollIntoView() returns from that helper alone, so the failure has to
        // be picked up here before clicking at a place that may be out of sight.
        if (QTest::currentTestFailed())
            return;
        if (how == "row") {
            test::clickItem(s.f.window(), row);
        } else if (how == "switch") {
            test::clickItem(s.f.window(), toggle);
        } else {
            // Space goes to the item with active focus, so the row has to take it first. The Tab
            // reason makes it the kind of focus a keyboard user would give it.
            row->forceActiveFocus(Qt::TabFocusReason);
            QTest::keyClick(s.f.window(), Qt::Key_Space);
        }
        // The write finishes some time after the input, so the file is polled. Once it holds the
        // value, the state, the row, the switch and the accessible state are compared without
        // further waiting: they must not lag behind the store.
        QVERIFY2(test::waitUntil([&] {
                     return test::storedValue<bool>(s.storedOnDisk(), key) == std::optional<bool>(step.expected);
                 }),
                 step.how);
        QCOMPARE(settings.state().*switchFields[field], step.expected);
        QCOMPARE(row->property("value").toBool(), step.expected);
        QCOMPARE(toggle->property("checked").toBool(), step.expected);
        QCOMPARE(bool(reader->state().checked), step.expected);
        // Once: nothing else flips it back afterwards.
        test::settle();
        // Compared again after pending work has run, since a late echo of the change could undo a
        // flip that looked right a moment ago.
        QCOMPARE(settings.state().*switchFields[field], step.expected);
    }
    // Error bars are how a refused write shows up in these tests, so a visible one would mean that
    // some step failed on its way.
    QVERIFY(!s.f.ui->snackBars().isVisible());
}

// The three segments and the tile itself: a segment picks its mode, a tap on the row moves on.
void TestSettingsDialogs::themeThroughTheView()
{
    test::SettingsFixture s({{prefkey::themeMode, QStringLiteral("light")}});
    s.f.loadView(QStringLiteral("SettingsPage.qml"), {}, QSize(1280, 800));
    QVERIFY(QTest::qWaitForWindowExposed(s.f.window()));
    const auto &labels = texts()->settings().themeMode();
    // The role keeps the lookups apart: the segments are announced as radio buttons, while the
    // tile that contains them is announced as a button.
    QQuickItem *dark = announced(s.f, QAccessible::RadioButton, labels.dark());
    QQuickItem *light = announced(s.f, QAccessible::RadioButton, labels.light());
    QQuickItem *row = announced(s.f, QAccessible::Button, texts()->settings().theme());
    QVERIFY(dark && light && row);
    QVERIFY(QAccessible::queryAccessibleInterface(light)->state().checked);
    scrollIntoView(s.f, row);
    // Reads the file on each call, which lets the same lambda serve as the polled condition for
    // both changes below.
    auto stored = [&] { return test::storedValue<QString>(s.storedOnDisk(), prefkey::themeMode); };

    // Picking a segment has to reach five places: the file, the published state, the theme, the
    // checked state of both segments and the tile's subtitle. Checking that `light` is cleared
    // shows that the segments exclude each other.
    test::clickItem(s.f.window(), dark);
    QVERIFY(test::waitUntil([&] { return stored() == std::optional<QString>(QStringLiteral("dark")); }));
    QCOMPARE(s.f.container.read(settingsProvider).state().themeMode, ThemeMode::dark);
    QVERIFY(s.f.ui->theme().isDark());
    QVERIFY(QAccessible::queryAccessibleInterface(dark)->state().checked);
    QVERIFY(!QAccessible::queryAccessibleInterface(light)->state().checked);
    QCOMPARE(row->property("subtitle").toString(), labels.dark());

    // dark -> light
    test::clickItem(s.f.window(), row);
    QVERIFY(test::waitUntil([&] { return stored() == std::optional<QString>(QStringLiteral("light")); }));
    QVERIFY(!s.f.ui->theme().isDark());
    QCOMPARE(row->property("subtitle").toString(), labels.light());
}

// The sheet's two switches store at once, and the page behind it shows them without reopening.
void TestSettingsDialogs::quickOptionsThroughTheView()
{
    // Both values start false, so one click on each switch has a single expected outcome, true, in
    // the sheet and on the page.
    test::SettingsFixture s({{prefkey::confirmPowerActions, false}, {prefkey::saveHistory, false}});
    s.f.loadView(QStringLiteral("SettingsPage.qml"), {}, QSize(1280, 800));
    QVERIFY(QTest::qWaitForWindowExposed(s.f.window()));
    Route *sheet = s.f.ui->navigator().open(RouteSpec{
        RouteKind::Sheet, Navigator::kitUrl(QStringLiteral("QuickOptionsSheet.qml")), {}, PageTransition::Material});
    // The close button appearing proves that the sheet's view is loaded, not that it has come to
    // rest. The clicks below aim at real positions, so the slide has to end before they are sent.
    QVERIFY(waitForItem(s.f, QStringLiteral("quickOptionsClose")));
    QTest::qWait(400); // the sheet slides in
    const struct {
        const char *quick;
        const char *page;
        QString key;
    } pairs[] = {{"quickConfirmPowerActions", "confirmPowerActionsTile", prefkey::confirmPowerActions},
                 {"quickSaveHistory", "saveHistoryTile", prefkey::saveHistory}};
    // The sheet's switch and the page's tile have different object names, so both can be looked up
    // in the same window while the sheet covers the page.
    for (const auto &p : pairs) {
        QQuickItem *quick = s.f.findItem(QString::fromLatin1(p.quick));
        QQuickItem *onPage = s.f.findItem(QString::fromLatin1(p.page));
        QVERIFY(quick && onPage);
        QCOMPARE(quick->property("value").toBool(), false);
        test::clickItem(s.f.window(), quick);
        QVERIFY2(test::waitUntil(
                     [&] { return test::storedValue<bool>(s.storedOnDisk(), p.key) == std::optional<bool>(true); }),
                 p.quick);
        QCOMPARE(quick->property("value").toBool(), true);
        // Read right after the write reached the file, with the sheet still open, so the page must
        // have followed the shared settings state and not a reload on return.
        QCOMPARE(onPage->property("value").toBool(), true);
    }
    const SettingsState &state = s.f.container.read(settingsProvider).state();
    QVERIFY(state.confirmPowerActions && state.saveHistory);
    test::clickItem(s.f.window(), s.f.findItem(QStringLiteral("quickOptionsClose")));
    QVERIFY(test::waitUntil([&] { return !sheet->isMounted(); }));
}

void TestSettingsDialogs::historyDepthThroughTheView_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<qint64>("stored");
    // Together with the next two rows this pins the limits: 250 is kept, 5 is raised to 10 and
    // 5000 is lowered to 1000.
    QTest::newRow("in range") << QStringLiteral("250") << qint64(250);
    QTest::newRow("below") << QStringLiteral("5") << qint64(10);
    QTest::newRow("above") << QStringLiteral("5000") << qint64(1000);
    // The field drops the letters while they are typed, so 1a2b3 arrives as 123. It is not refused
    // as a whole.
    QTest::newRow("letters dropped as typed") << QStringLiteral("1a2b3") << qint64(123);
    // An empty field is not read as 0, which would be clamped to 10; the stored 200 stays as it
    // was.
    QTest::newRow("cleared") << QString() << qint64(200);
}

// The number typed into the page's own dialog, as a user types it.
void TestSettingsDialogs::historyDepthThroughTheView()
{
    QFETCH(QString, typed);
    QFETCH(qint64, stored);
    test::SettingsFixture s({{prefkey::historyDepth, qint64(200)}});
    s.f.loadView(QStringLiteral("SettingsPage.qml"), {}, QSize(1280, 800));
    QVERIFY(QTest::qWaitForWindowExposed(s.f.window()));
    QQuickItem *row = announced(s.f, QAccessible::Button, texts()->settings().historyDepth());
    QVERIFY(row);
    QCOMPARE(row->property("subtitle").toString(), QStringLiteral("200"));
    scrollIntoView(s.f, row);
    test::clickItem(s.f.window(), row);
    QQuickItem *field = waitForItem(s.f, QStringLiteral("textInputField"));
    QVERIFY(field);
    // Key events go to the item with active focus. Typing before the dialog has handed focus to
    // its field would lose the first characters.
    QVERIFY(test::waitUntil([&] { return field->hasActiveFocus(); }));
    // The field opens with the current depth in it. Without the selection the typed digits would
    // join the 200, and 250 would turn into a far larger number that is clamped to 1000.
    QMetaObject::invokeMethod(field, "selectAll");
    // Typing an empty text sends no key at all, so the cleared case needs a Backspace to delete
    // the selection.
    if (typed.isEmpty())
        QTest::keyClick(s.f.window(), Qt::Key_Backspace);
    test::typeText(s.f.window(), typed);
    QTest::keyClick(s.f.window(), Qt::Key_Return);
    QVERIFY(test::waitUntil([&] { return s.f.ui->navigator().depth() == 0; }));
    test::settle();
    // The clamped number has to show up in the file, the published state and the row's subtitle
    // alike. For 5000 all three hold 1000, not what was typed.
    QCOMPARE(test::storedValue<qint64>(s.storedOnDisk(), prefkey::historyDepth), std::optional<qint64>(stored));
    QCOMPARE(s.f.container.read(settingsProvider).state().historyDepth, stored);
    QCOMPARE(row->property("subtitle").toString(), QString::number(stored));
}

void TestSettingsDialogs::networkOk_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("multicast");
    QTest::addColumn<QString>("range");
    QTest::addColumn<qint64>("storedPort");
    QTest::addColumn<QString>("group");
    // An empty optional means that the key must be absent from the file. That is the outcome when
    // a valid group is typed without a port: the stored 6000 is removed rather than kept.
    QTest::addColumn<Port>("multicastPort");
    QTest::addColumn<Text>("storedRange");
    QTest::addColumn<QStringList>("refused");
    const QString group = QStringLiteral("224.0.0.192");
    const QString oldRange = QStringLiteral("192.168.1.1-50");
    const QString newRange = QStringLiteral("192.168.0.1-99");
    // The messages are fetched while the rows are built and compared later with what the
    // controller shows, so both moments need the same language.
    const QString badGroup = texts()->errors().invalidMulticastGroup();
    const QString badRange = texts()->errors().invalidIpRange();
    const QStringList none;
    QTest::newRow("unchanged") << QStringLiteral("45000") << QStringLiteral("224.0.0.192:6000") << oldRange
                               << qint64(45000) << group << Port(6000) << Text(oldRange) << none;
    // A port outside 1 to 65535, or one that is not a number, is replaced by 41285 and is not
    // counted as a refusal. The rows for 1 and 65535 show that both ends of the range are accepted
    // as they are.
    QTest::newRow("port 0") << QStringLiteral("0") << group << newRange << qint64(41285) << group << Port()
                            << Text(newRange) << none;
    QTest::newRow("port 1") << QStringLiteral("1") << group << newRange << qint64(1) << group << Port()
                            << Text(newRange) << none;
    QTest::newRow("port 65535") << QStringLiteral("65535") << group << newRange << qint64(65535) << group << Port()
                                << Text(newRange) << none;
    QTest::newRow("port 65536") << QStringLiteral("65536") << group << newRange << qint64(41285) << group << Port()
                                << Text(newRange) << none;
    QTest::newRow("port text") << QStringLiteral("abc") << group << newRange << qint64(41285) << group << Port()
                               << Text(newRange) << none;
    // Text of the form group:port is split, so the group and the 5000 end up under separate keys.
    QTest::newRow("group with port") << QStringLiteral("45000") << QStringLiteral("239.255.255.250:5000") << newRange
                                     << qint64(45000) << QStringLiteral("239.255.255.250") << Port(5000)
                                     << Text(newRange) << none;
    // A refused group keeps the whole stored pair, including its port 6000, while the new range
    // from the same form is still stored. Refusals work field by field.
    QTest::newRow("unicast group") << QStringLiteral("45000") << QStringLiteral("192.168.1.1") << newRange
                                   << qint64(45000) << group << Port(6000) << Text(newRange) << QStringList{badGroup};
    QTest::newRow("empty group") << QStringLiteral("45000") << QString() << newRange << qint64(45000) << group
                                 << Port(6000) << Text(newRange) << QStringList{badGroup};
    QTest::newRow("garbage group") << QStringLiteral("45000") << QStringLiteral("multicast!") << newRange
                                   << qint64(45000) << group << Port(6000) << Text(newRange) << QStringList{badGroup};
    // The mirror image of a refused group: the range keeps its old value, yet the valid group is
    // stored, and since it came without a port the 6000 is removed.
    QTest::newRow("reversed range") << QStringLiteral("45000") << group << QStringLiteral("192.168.0.99-1")
                                    << qint64(45000) << group << Port() << Text(oldRange) << QStringList{badRange};
    QTest::newRow("octets out of range") << QStringLiteral("45000") << group << QStringLiteral("192.168.0.300-310")
                                         << qint64(45000) << group << Port() << Text(oldRange) << QStringList{badRange};
    // Any range that parses is stored as typed, whatever its size or block.
    for (const QString &typed : {QStringLiteral("100.64.0.1-100.64.3.254"), QStringLiteral("0.0.0.0-255.255.255.255"),
                                 QStringLiteral("203.0.113.1-254")})
        QTest::newRow(qPrintable(QStringLiteral("range ") + typed))
            << QStringLiteral("45000") << group << typed << qint64(45000) << group << Port() << Text(typed) << none;
    QTest::newRow("range past a /16") << QStringLiteral("45000") << group << QStringLiteral("10.0.0.1-10.255.255.254")
                                      << qint64(45000) << group << Port()
                                      << Text(QStringLiteral("10.0.0.1-10.255.255.254")) << none;
    // An empty range is a valid input that removes the key, unlike an empty group, which is
    // refused.
    QTest::newRow("empty range") << QStringLiteral("45000") << group << QString() << qint64(45000) << group << Port()
                                 << Text() << none;
    // The order in this list matters, because the test joins it with line breaks and compares the
    // whole message: the group's error comes before the range's. The port 8080 is stored in spite
    // of both.
    QTest::newRow("both refused") << QStringLiteral("8080") << QStringLiteral("10.0.0.1:7000")
                                  << QStringLiteral("1.2.3.9-4") << qint64(8080) << group << Port(6000)
                                  << Text(oldRange) << QStringList{badGroup, badRange};
}

// OK stores every accepted field (the file holds it), reports what it refused and closes with the
// port, refusals included.
void TestSettingsDialogs::networkOk()
{
    QFETCH(QString, port);
    QFETCH(QString, multicast);
    QFETCH(QString, range);
    QFETCH(qint64, storedPort);
    QFETCH(QString, group);
    QFETCH(Port, multicastPort);
    QFETCH(Text, storedRange);
    QFETCH(QStringList, refused);
    test::SettingsFixture s(networkPrefs());
    OnRoute<NetworkSettingsController> dialog(s, QStringLiteral("NetworkSettingsDialog.qml"));
    dialog.begin(s);
    // After the three texts, the flags stand for multicastScan, mdnsScan and fullNetScan, as the
    // checks below show. The range is expected in the file although fullNetScan is false, so a
    // switched-off scan does not discard it.
    test::runTask(dialog.controller.saveNetworkSettings({port, multicast, range, false, true, false}));
    // One snapshot taken after the save has completed, so the checks below all describe the same
    // state of the file.
    const PrefMap disk = s.storedOnDisk();
    QCOMPARE(test::storedValue<qint64>(disk, prefkey::port), Port(storedPort));
    QCOMPARE(test::storedValue<QString>(disk, prefkey::multicastGroup), Text(group));
    QCOMPARE(test::storedValue<qint64>(disk, prefkey::multicastPort), multicastPort);
    QCOMPARE(test::storedValue<QString>(disk, prefkey::scanIpRange), storedRange);
    QCOMPARE(test::storedValue<bool>(disk, prefkey::multicastScan), std::optional<bool>(false));
    QCOMPARE(test::storedValue<bool>(disk, prefkey::mdnsScan), std::optional<bool>(true));
    QCOMPARE(test::storedValue<bool>(disk, prefkey::fullNetScan), std::optional<bool>(false));
    // Published as stored.
    const SettingsState &state = s.f.container.read(settingsProvider).state();
    QCOMPARE(state.port, storedPort);
    QCOMPARE(state.multicastGroup, group);
    QCOMPARE(state.scanIpRange, storedRange);
    SnackBarController &bars = s.f.ui->snackBars();
    // A port replaced by 41285 raises no message: the bar is visible exactly when the row lists a
    // refused field.
    QCOMPARE(bars.isVisible(), !refused.isEmpty());
    if (!refused.isEmpty()) {
        QCOMPARE(bars.icon(), QStringLiteral("error"));
        QCOMPARE(bars.message(), refused.join(QLatin1Char('\n')));
    }
    QVERIFY(dialog.closed);
    QVERIFY(dialog.result);
    // The result is the port as stored, not as typed. For an input of 65536 the caller receives
    // 41285.
    QCOMPARE(dialog.result->toLongLong(), storedPort);
}

// This computer's addresses play no part: a range is stored when they cannot even be listed.
void TestSettingsDialogs::networkRangeWhateverTheInterfaces()
{
    test::SettingsFixture s(networkPrefs());
    // Set before the controller begins, so listing the interfaces fails from the start and not
    // just at the moment of saving.
    s.f.network->failListing = true;
    OnRoute<NetworkSettingsController> dialog(s, QStringLiteral("NetworkSettingsDialog.qml"));
    dialog.begin(s);
    test::runTask(dialog.controller.saveNetworkSettings({QStringLiteral("45000"), QStringLiteral("224.0.0.192"),
                                                         QStringLiteral("203.0.113.1-200"), true, true, false}));
    QCOMPARE(test::storedValue<QString>(s.storedOnDisk(), prefkey::scanIpRange),
             Text(QStringLiteral("203.0.113.1-200")));
    QVERIFY(!s.f.ui->snackBars().isVisible());
}

void TestSettingsDialogs::networkWriteFailureStoresNothing_data()
{
    QTest::addColumn<QString>("key");
    // One row for each value the dialog writes. Refusing them one at a time covers a failure in
    // the first write, in the last one and in those between.
    for (const QString &key : {prefkey::port, prefkey::multicastGroup, prefkey::multicastPort, prefkey::multicastScan,
                               prefkey::mdnsScan, prefkey::fullNetScan, prefkey::scanIpRange})
        QTest::newRow(key.toUtf8().constData()) << key;
}

// Whichever value the store refuses, none of the dialog's is stored or published: the dialog stays
// open with the error and returns no port, so the running server is not restarted and keeps the
// stored port. OK again, once the store takes it, stores all of them.
void TestSettingsDialogs::networkWriteFailureStoresNothing()
{
    QFETCH(QString, key);
    PrefMap prefs = networkPrefs();
    // The server really listens in this test, so the fixed port of networkPrefs() could be taken
    // on the machine; a free one is asked for instead.
    prefs.insert(prefkey::port, qint64(test::freeLoopbackPort()));
    test::SettingsFixture s(prefs);
    QVERIFY(s.startServer());
    const qint64 serverPort = s.f.container.read(serverProvider).state()->port;
    // The complete map is kept, not just the refused key, so that a single value slipping through
    // before the failure makes the comparison below fail.
    const PrefMap before = s.storedOnDisk();
    SettingsNotifier &settings = s.f.container.read(settingsProvider);
    // A copy, while `settings` refers to the live notifier. A reference here would compare the
    // state with itself.
    const SettingsState published = settings.state();
    OnRoute<NetworkSettingsController> dialog(s, QStringLiteral("NetworkSettingsDialog.qml"));
    dialog.begin(s);
    // The group, its port, the range and the three flags all differ from the values seeded above,
    // so a write of any of them would be noticed.
    const NetworkSettingsForm form{QStringLiteral("8080"),
                                   QStringLiteral("239.1.2.3:7000"),
                                   QStringLiteral("192.168.1.60-90"),
                                   false,
                                   false,
                                   true};
    // The failure is switched on after the server has started and the dialog has begun, so the
    // save is what runs into it and not the setup.
    s.store->failWritesOf(key);
    test::runTask(dialog.controller.saveNetworkSettings(form));
    QCOMPARE(s.storedOnDisk(), before);
    QCOMPARE(settings.state(), published);
    SnackBarController &bars = s.f.ui->snackBars();
    QVERIFY(bars.isVisible());
    QCOMPARE(bars.icon(), QStringLiteral("error"));
    QVERIFY2(bars.message().contains(key), qPrintable(bars.message()));
    QVERIFY(!dialog.closed);
    // The saving flag has to be cleared on the failure path too, because the same controller is
    // asked to save again below.
    QVERIFY(!dialog.controller.saving());
    // The server's port is compared as well as the stored one: the two must not drift apart when a
    // save fails.
    QCOMPARE(s.f.container.read(serverProvider).state()->port, serverPort);
    QCOMPARE(settings.state().port, serverPort);

    s.store->clearFailingKeys();
    test::runTask(dialog.controller.saveNetworkSettings(form));
    const PrefMap disk = s.storedOnDisk();
    QCOMPARE(test::storedValue<qint64>(disk, prefkey::port), Port(8080));
    QCOMPARE(test::storedValue<QString>(disk, prefkey::multicastGroup), Text(QStringLiteral("239.1.2.3")));
    QCOMPARE(test::storedValue<qint64>(disk, prefkey::multicastPort), Port(7000));
    QCOMPARE(test::storedValue<QString>(disk, prefkey::scanIpRange), Text(QStringLiteral("192.168.1.60-90")));
    QCOMPARE(test::storedValue<bool>(disk, prefkey::fullNetScan), std::optional<bool>(true));
    // Rebuilds a state from the store and compares it whole with the published one, which also
    // covers fields that have no check of their own above.
    QCOMPARE(settings.state(), SettingsNotifier::buildSettingsState(*s.persistence));
    QVERIFY(dialog.closed);
    QCOMPARE(dialog.result, std::optional<QVariant>(QVariant(qint64(8080))));
}

// The view: fields filled from the settings, the switches change only the dialog until OK, a
// switched-off field keeps its text, which OK still stores; Cancel stores and returns nothing.
void TestSettingsDialogs::networkDialogView()
{
    test::SettingsFixture s(networkPrefs());
    s.f.loadView(QStringLiteral("PowerPage.qml"));
    QVERIFY(QTest::qWaitForWindowExposed(s.f.window()));
    Navigator &nav = s.f.ui->navigator();
    // The dialog takes its contents from these properties. fullNetScan is true here although the
    // store holds false, so scanSwitch starts on and a single click turns it off.
    const QVariantMap filled{{QStringLiteral("port"), 45000},
                             {QStringLiteral("multicastAddress"), QStringLiteral("224.0.0.192:6000")},
                             {QStringLiteral("scanIpRange"), QStringLiteral("192.168.1.1-50")},
                             {QStringLiteral("multicastScan"), true},
                             {QStringLiteral("mdnsScan"), true},
                             {QStringLiteral("fullNetScan"), true}};
    const QUrl file = Navigator::kitUrl(QStringLiteral("NetworkSettingsDialog.qml"));

    Route *cancelled = nav.open(RouteSpec{RouteKind::Dialog, file, filled, PageTransition::Material});
    // Seeded with a value on purpose. Cancelling must turn it into an empty optional, so a
    // finished signal that did not arrive at all fails the check instead of looking like a cancel.
    std::optional<QVariant> cancelResult = QVariant(QStringLiteral("unset"));
    QObject::connect(cancelled, &Route::finished, [&](const QVariant &v, bool has) {
        cancelResult = has ? std::optional<QVariant>(v) : std::nullopt;
    });
    QQuickItem *portField = waitForItem(s.f, QStringLiteral("portField"));
    QVERIFY(portField);
    portField->setProperty("text", QStringLiteral("1234"));
    click(s.f.findItem(QStringLiteral("cancelButton")));
    QVERIFY(!cancelResult);
    QCOMPARE(test::storedValue<qint64>(s.storedOnDisk(), prefkey::port), Port(45000));
    // The second dialog uses the same object names. Opening it before the first one's items are
    // gone could make the lookups return fields of the cancelled dialog.
    QVERIFY(test::waitUntil([&] { return s.f.findItem(QStringLiteral("portField")) == nullptr; }));

    Route *route = nav.open(RouteSpec{RouteKind::Dialog, file, filled, PageTransition::Material});
    std::optional<QVariant> result;
    QObject::connect(route, &Route::finished, [&](const QVariant &v, bool has) {
        if (has)
            result = v;
    });
    portField = waitForItem(s.f, QStringLiteral("portField"));
    QVERIFY(portField);
    QQuickItem *multicast = s.f.findItem(QStringLiteral("multicastField"));
    QQuickItem *rangeField = s.f.findItem(QStringLiteral("rangeField"));
    QCOMPARE(portField->property("text").toString(), QStringLiteral("45000"));
    QCOMPARE(multicast->property("text").toString(), QStringLiteral("224.0.0.192:6000"));
    QCOMPARE(rangeField->property("text").toString(), QStringLiteral("192.168.1.1-50"));
    // Typed digits only.
    portField->forceActiveFocus();
    QMetaObject::invokeMethod(portField, "selectAll");
    // The letter is rejected while typing, so 80a80 leaves 8080. The selection made before it
    // keeps the old 45000 from mixing in.
    test::typeText(s.f.window(), QStringLiteral("80a80"));
    QCOMPARE(portField->property("text").toString(), QStringLiteral("8080"));
    click(s.f.findItem(QStringLiteral("scanSwitch")));
    QVERIFY(!rangeField->isEnabled());
    QCOMPARE(rangeField->property("text").toString(), QStringLiteral("192.168.1.1-50"));
    click(s.f.findItem(QStringLiteral("multicastSwitch")));
    QVERIFY(!multicast->isEnabled());
    // Nothing stored before OK.
    QCOMPARE(test::storedValue<bool>(s.storedOnDisk(), prefkey::fullNetScan), std::optional<bool>(false));
    click(s.f.findItem(QStringLiteral("okButton")));
    // OK starts a save that finishes later, so the result is awaited here, whereas the cancel
    // above is checked right after its click.
    QVERIFY(test::waitUntil([&] { return result.has_value(); }));
    QCOMPARE(result->toLongLong(), qint64(8080));
    const PrefMap disk = s.storedOnDisk();
    QCOMPARE(test::storedValue<qint64>(disk, prefkey::port), Port(8080));
    QCOMPARE(test::storedValue<bool>(disk, prefkey::fullNetScan), std::optional<bool>(false));
    QCOMPARE(test::storedValue<bool>(disk, prefkey::multicastScan), std::optional<bool>(false));
    // The range and the multicast port belong to fields that were disabled when OK was clicked.
    // Finding both in the file shows that disabling a field does not drop its content.
    QCOMPARE(test::storedValue<QString>(disk, prefkey::scanIpRange), Text(QStringLiteral("192.168.1.1-50")));
    QCOMPARE(test::storedValue<qint64>(disk, prefkey::multicastPort), Port(6000));
}

void TestSettingsDialogs::languageEntries()
{
    test::SettingsFixture s;
    OnRoute<LanguageDialogController> dialog(s, QStringLiteral("LanguageDialog.qml"));
    dialog.begin(s);
    LocaleSettings &locale = LocaleSettings::instance();
    // The names come from the translations of each language, which load in the background. Reading
    // the entries earlier could find languages without their names.
    QVERIFY(test::waitUntil([&] { return locale.loadedLocales().size() == appLocaleCount; }, 20000));
    const QVariantList entries = dialog.controller.entries();
    // Entry 0 is the system's language with locale -1, so a language with enum value i sits at i +
    // 1. The other language tests use the same shift when they look up an entry.
    QCOMPARE(entries.size(), appLocaleCount + 1);
    const QVariantMap system = entries.first().toMap();
    QCOMPARE(system.value(QStringLiteral("locale")).toInt(), -1);
    QCOMPARE(system.value(QStringLiteral("name")).toString(), QStringLiteral("System"));
    // This fixture stores no locale, and a missing key means following the system, so that entry
    // is the marked one and the loop below expects no other mark.
    QVERIFY(system.value(QStringLiteral("selected")).toBool());
    for (int i = 0; i < appLocaleCount; ++i) {
        const QVariantMap entry = entries.at(i + 1).toMap();
        QCOMPARE(entry.value(QStringLiteral("locale")).toInt(), i);
        QCOMPARE(entry.value(QStringLiteral("name")).toString(), locale.translationsFor(AppLocale(i))->languageName());
        QVERIFY(!entry.value(QStringLiteral("name")).toString().isEmpty());
        QVERIFY(!entry.value(QStringLiteral("selected")).toBool());
    }
    // Each language in its own words.
    QCOMPARE(entries.at(1).toMap().value(QStringLiteral("name")).toString(), QStringLiteral("English"));
    QCOMPARE(entries.at(int(AppLocale::de) + 1).toMap().value(QStringLiteral("name")).toString(),
             QStringLiteral("Deutsch"));
    QCOMPARE(entries.at(int(AppLocale::ja) + 1).toMap().value(QStringLiteral("name")).toString(),
             QStringLiteral("日本語"));
}

void TestSettingsDialogs::languageChoice_data()
{
    QTest::addColumn<Text>("storedBefore");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<Text>("storedAfter");
    QTest::addColumn<int>("current");
    // An empty optional stands for a key that is absent from the file, and -1 for the system's
    // language. Choosing -1 is therefore expected to remove a stored tag, not to write one.
    QTest::newRow("German") << Text() << int(AppLocale::de) << Text(QStringLiteral("de")) << int(AppLocale::de);
    QTest::newRow("Traditional Chinese") << Text(QStringLiteral("de")) << int(AppLocale::zhHant)
                                         << Text(QStringLiteral("zh-Hant")) << int(AppLocale::zhHant);
    QTest::newRow("back to the system") << Text(QStringLiteral("fr")) << -1 << Text() << -1;
}

// A choice is stored (or the key removed), switches the texts and closes the dialog.
void TestSettingsDialogs::languageChoice()
{
    QFETCH(Text, storedBefore);
    QFETCH(int, chosen);
    QFETCH(Text, storedAfter);
    QFETCH(int, current);
    PrefMap prefs;
    // Inserted on condition, because the test has to tell an absent key from one with an empty
    // value.
    if (storedBefore)
        prefs.insert(prefkey::locale, *storedBefore);
    test::SettingsFixture s(prefs);
    OnRoute<LanguageDialogController> dialog(s, QStringLiteral("LanguageDialog.qml"));
    dialog.begin(s);
    // The call returns before the choice has been stored and applied, so the closing of the dialog
    // serves as the signal that all of it is done.
    dialog.controller.choose(chosen);
    QVERIFY(test::waitUntil([&] { return dialog.closed; }, 10000));
    QVERIFY(!dialog.result);
    QCOMPARE(test::storedValue<QString>(s.storedOnDisk(), prefkey::locale), storedAfter);
    LocaleSettings &locale = LocaleSettings::instance();
    // For the system's language there is no fixed expectation, as it depends on the machine; that
    // case checks followsDevice() instead of a locale.
    if (current >= 0) {
        QCOMPARE(int(locale.currentAppLocale()), current);
        QCOMPARE(texts()->metadata().locale, AppLocale(current));
    } else {
        QVERIFY(locale.followsDevice());
    }
    const QVariantList entries = dialog.controller.entries();
    // The same shift by one again: -1 leads to entry 0. The entries are read after the dialog has
    // closed, so the mark must have moved with the choice.
    QVERIFY(entries.at(chosen + 1).toMap().value(QStringLiteral("selected")).toBool());
}

void TestSettingsDialogs::failedLanguageChoiceKeepsTheStoredOne_data()
{
    QTest::addColumn<int>("stored"); // -1: none, the system's language
    QTest::addColumn<int>("chosen");
    QTest::newRow("another language") << int(AppLocale::de) << int(AppLocale::cs);
    QTest::newRow("the system's") << int(AppLocale::de) << -1;
    QTest::newRow("a language in place of the system's") << -1 << int(AppLocale::cs);
}

// A choice the store refuses: the texts stay in the stored language, the dialog stays open marking
// it, and the error shows.
void TestSettingsDialogs::failedLanguageChoiceKeepsTheStoredOne()
{
    QFETCH(int, stored);
    QFETCH(int, chosen);
    PrefMap prefs;
    LocaleSettings &locale = LocaleSettings::instance();
    // The store and the running language have to agree before the choice, and init() has left
    // English active, so the language is switched to match in both branches.
    if (stored >= 0) {
        prefs.insert(prefkey::locale, localeTag(AppLocale(stored)));
        test::runTask(locale.selectLocale(AppLocale(stored)));
    } else {
        test::runTask(locale.followDeviceLocale());
    }
    // Remembered rather than spelled out, because in the -1 case it is whatever the device's
    // locale resolves to.
    const AppLocale before = locale.currentAppLocale();
    test::SettingsFixture s(prefs);
    s.f.loadView(QStringLiteral("PowerPage.qml"));
    QVERIFY(QTest::qWaitForWindowExposed(s.f.window()));
    s.f.ui->navigator().showDialog(Navigator::kitUrl(QStringLiteral("LanguageDialog.qml")), {});
    // Looks the row up on each call instead of keeping a pointer, since rows may be rebuilt when
    // names arrive or the choice changes. The system's row is found as language-1.
    auto entry = [&](int l) { return s.f.findItem(QStringLiteral("language") + QString::number(l)); };
    // Every name loaded: the rows are built for the last time.
    QVERIFY(test::waitUntil([&] { return locale.loadedLocales().size() == appLocaleCount; }, 10000));
    QVERIFY(waitForItem(s.f, QStringLiteral("language") + QString::number(chosen)));
    QTest::qWait(400); // the dialog's enter animation
    // Enabled as late as possible, directly before the click, so the dialog itself opens under
    // normal conditions.
    s.store->failWritesOf(prefkey::locale);
    test::clickItem(s.f.window(), entry(chosen));
    SnackBarController &bars = s.f.ui->snackBars();
    QVERIFY(test::waitUntil([&] { return bars.isVisible(); }, 10000));
    QCOMPARE(bars.icon(), QStringLiteral("error"));
    QCOMPARE(test::storedValue<QString>(s.storedOnDisk(), prefkey::locale),
             stored >= 0 ? Text(localeTag(AppLocale(stored))) : Text());
    // A refused choice must not change the mode either: following the device is expected exactly
    // when no locale was stored, also in the row that tries to leave that mode.
    QCOMPARE(locale.followsDevice(), stored < 0);
    QCOMPARE(locale.currentAppLocale(), before);
    QCOMPARE(texts()->metadata().locale, before);
    test::settle();
    // Pending updates have run by now, so this is the final state of the list. Both rows are
    // checked, because the click must not leave its own mark next to the stored one.
    QVERIFY(entry(stored) && entry(chosen));
    QVERIFY(entry(stored)->property("checked").toBool());
    QVERIFY(!entry(chosen)->property("checked").toBool());
}

// Choosing a language in the dialog re-texts the settings page behind it at once: labels from
// the views' texts and texts the controller computes alike.
void TestSettingsDialogs::languageChangeRetextsThePage()
{
    test::SettingsFixture s;
    s.f.loadView(QStringLiteral("SettingsPage.qml"), {}, QSize(1280, 800));
    QVERIFY(QTest::qWaitForWindowExposed(s.f.window()));
    // Returns an empty text for a missing tile, so the comparison fails with a readable message
    // instead of crashing. The lookup is repeated per call and finds the item that exists after
    // the language change.
    auto titleOf = [&](const QString &tile) {
        QQuickItem *item = s.f.findItem(tile);
        return item ? item->property("title").toString() : QString();
    };
    auto subtitleOf = [&](const QString &tile) {
        QQuickItem *item = s.f.findItem(tile);
        return item ? item->property("subtitle").toString() : QString();
    };
    QCOMPARE(titleOf(QStringLiteral("powerSection")), QStringLiteral("Power"));
    QCOMPARE(subtitleOf(QStringLiteral("languageTile")), QStringLiteral("System"));
    click(s.f.findItem(QStringLiteral("languageTile")));
    QQuickItem *german = waitForItem(s.f, QStringLiteral("language") + QString::number(int(AppLocale::de)));
    QVERIFY(german);
    click(german);
    QVERIFY(test::waitUntil([&] { return s.f.ui->navigator().depth() == 0; }, 10000));
    // The expected texts are taken from the German translations by name and not from the current
    // ones. If the switch had failed, comparing with the current texts would pass in English.
    const TranslationsPtr de = LocaleSettings::instance().translationsFor(AppLocale::de);
    QCOMPARE(texts()->metadata().locale, AppLocale::de);
    // A reference into `de`, which stays in scope until the end of the test.
    const auto &t = de->settings();
    const std::pair<const char *, QString> retexted[] = {
        {"powerSection", t.section().power()},
        {"historySection", t.section().history()},
        {"networkSection", t.section().network()},
        {"colorsSection", t.section().colorsUi()},
        {"applicationSection", t.section().application()},
        {"confirmPowerActionsTile", t.confirmPowerActions()},
        {"wakeOnLanTile", t.enableWakeOnLan()},
        {"saveHistoryTile", t.saveHistory()},
        {"historyDepthTile", t.historyDepth()},
        {"clearHistoryTile", t.clearNow()},
        {"deviceNameTile", t.deviceName()},
        {"portDiscoveryTile", t.portDiscovery()},
        {"hideUnpairedTile", t.hideUnpaired()},
        {"blockPairingTile", t.blockPairing()},
        {"networkLogTile", t.networkLog()},
        {"languageTile", t.language()},
        {"themeTile", t.theme()},
        {"accentColorTile", t.accentColorTile()},
        {"autostartTile", t.autostart()},
        {"closeToTrayTile", t.runInBackground()},
        {"showWelcomeTile", t.showWelcome()},
        {"feedbackTile", t.feedback()},
        {"homepageTile", t.homepage()},
    };
    for (const auto &[tile, text] : retexted) {
        // Sections have no announced control, so the second check is limited to names ending in
        // Tile. A tile can be a check box or a button, which is why both counts are added: a sum
        // of 1 means that it is announced in the new language and that no second control shares
        // the name.
        QCOMPARE(titleOf(QString::fromLatin1(tile)), text);
        // What a screen reader announces follows too.
        if (QByteArray(tile).endsWith("Tile"))
            QVERIFY2(test::accessibleControls(s.f.window(), QAccessible::CheckBox, text).size()
                             + test::accessibleControls(s.f.window(), QAccessible::Button, text).size()
                         == 1,
                     tile);
    }
    QCOMPARE(subtitleOf(QStringLiteral("languageTile")), QStringLiteral("Deutsch"));
    QCOMPARE(subtitleOf(QStringLiteral("themeTile")), de->settings().themeMode().system());
    QQuickItem *status = s.f.findItem(QStringLiteral("wakeOnLanTitle"));
    QVERIFY(status);
    // The status line is still in its checking state here, so this covers a text that depends on a
    // state and not just on the language.
    QCOMPARE(status->property("text").toString(), de->settings().wakeOnLan().checking().title());
}

void TestSettingsDialogs::translationExport()
{
    test::SettingsFixture s({{prefkey::locale, QStringLiteral("de")}});
    test::runTask(LocaleSettings::instance().selectLocale(AppLocale::de));
    QTemporaryDir folder;
    OnRoute<LanguageDialogController> dialog(s, QStringLiteral("LanguageDialog.qml"));
    QString suggested;
    const QString target = folder.filePath(QStringLiteral("mine.json"));
    // Takes the place of the save dialog: it records the suggested name and answers with a path in
    // the temporary folder. The name is taken by value so that the coroutine owns it, while the
    // captures live in the closure, which has to outlast the running coroutine.
    dialog.controller.setSavePathChooser([&suggested, target](QString name) -> QCoro::Task<std::optional<QString>> {
        suggested = name;
        co_return target;
    });
    dialog.begin(s);
    QCOMPARE(dialog.controller.desktop(), isDesktop());
    test::runTask(dialog.controller.exportTranslationFile());
    // The suggestion carries the tag of the language in use, here de, which is why German was both
    // stored and selected above.
    QCOMPARE(suggested, QStringLiteral("Velvane (de).json"));
    QFile written(target);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QFile asset(QStringLiteral(":/assets/i18n/de.json"));
    QVERIFY(asset.open(QIODevice::ReadOnly));
    // Compared byte for byte, so the export has to be a plain copy of the bundled file, not a
    // version parsed and written anew.
    QCOMPARE(written.readAll(), asset.readAll());
    QVERIFY(!dialog.closed); // the export leaves the dialog open
}

void TestSettingsDialogs::accentPicksAndCancel_data()
{
    QTest::addColumn<Port>("before");
    QTest::newRow("nothing stored before") << Port();
    // Colours are stored as 0xAARRGGBB in a 64-bit integer. 0xFF3F51B5 is 4282339765, which does
    // not fit a signed 32-bit value and would come out negative there.
    QTest::newRow("a colour stored before") << Port(0xFF3F51B5);
}

// Every pick is stored and recolours the theme at once; Cancel puts back what was stored when
// the dialog opened (or removes the key again), a dismissal keeps the last pick.
void TestSettingsDialogs::accentPicksAndCancel()
{
    QFETCH(Port, before);
    PrefMap prefs;
    if (before)
        prefs.insert(prefkey::primaryColor, *before);
    // Both ways of leaving the dialog run for each data row, with a fresh fixture per pass, so the
    // picks of the first pass cannot leak into the second.
    for (const bool cancel : {true, false}) {
        test::SettingsFixture s(prefs);
        OnRoute<AccentColorController> dialog(s, QStringLiteral("AccentColorDialog.qml"));
        dialog.controller.setInitialColor(before ? QVariant(*before) : QVariant());
        dialog.begin(s);
        // No stored colour means that the dynamic colour is in use, so the flag starts as the
        // opposite of `before` holding a value.
        QCOMPARE(dialog.controller.dynamicColor(), !before);
        ThemeController &theme = s.f.ui->theme();
        dialog.controller.pickSwatch(5);
        QCOMPARE(test::storedValue<qint64>(s.storedOnDisk(), prefkey::primaryColor), Port(accentSwatches().at(5)));
        QCOMPARE(dialog.controller.selectedSwatch(), 5);
        QCOMPARE(theme.seed(), QColor::fromRgba(accentSwatches().at(5)));
        // The alpha of 0x80 is replaced by 0xFF: the stored value is 0xFF123456, not 0x80123456.
        // The colour matches no swatch, so the selected index becomes -1.
        dialog.controller.pick(QColor(0x12, 0x34, 0x56, 0x80));
        QCOMPARE(test::storedValue<qint64>(s.storedOnDisk(), prefkey::primaryColor), Port(0xFF123456)); // opaque
        QCOMPARE(dialog.controller.selectedSwatch(), -1);
        // The leading # and lower case are accepted, while hexCode() gives back the plain
        // upper-case form 00897B.
        QVERIFY(dialog.controller.applyHexCode(QStringLiteral("#00897b")));
        QCOMPARE(dialog.controller.hexCode(), QStringLiteral("00897B"));
        QCOMPARE(theme.seed(), QColor(0x00, 0x89, 0x7b));
        if (cancel) {
            dialog.controller.cancel();
            QVERIFY(dialog.closed);
            QVERIFY(!dialog.result);
            test::settle();
            // Three colours have been stored by now, so a cancel that went back a single step
            // would leave 0xFF123456. The expected value is the one from before the dialog opened;
            // an empty optional means that the key is gone again.
            QCOMPARE(test::storedValue<qint64>(s.storedOnDisk(), prefkey::primaryColor), before);
            QCOMPARE(s.f.container.read(settingsProvider).state().primaryColor,
                     before ? std::optional<quint32>(quint32(*before)) : std::nullopt);
        } else {
            // Closing the route bypasses the controller's cancel(), so nothing is put back and the
            // last code stays in the store.
            dialog.route->close(); // a tap outside
            test::settle();
            QCOMPARE(test::storedValue<qint64>(s.storedOnDisk(), prefkey::primaryColor), Port(0xFF00897B));
        }
    }
}

void TestSettingsDialogs::accentDynamicToggle()
{
    test::SettingsFixture s;
    // Supplies a fixed dynamic colour before the dialog is opened, so the expected colour does not
    // depend on the machine's own.
    s.f.container.override(dynamicColorsProvider, std::make_shared<OptionalDynamicColors>(DynamicColors{0xFF43A047}));
    OnRoute<AccentColorController> dialog(s, QStringLiteral("AccentColorDialog.qml"));
    dialog.begin(s);
    QVERIFY(dialog.controller.dynamicColor());
    QCOMPARE(dialog.controller.color(), QColor(0x43, 0xa0, 0x47)); // the system's colour is shown
    // Switching the dynamic colour off has to store something concrete, since an absent key means
    // dynamic. The expected 0xFFE64A19 is also what the hex field shows in
    // accentHexTypedPastedCopied() when nothing is stored.
    dialog.controller.toggleDynamicColor();
    QCOMPARE(test::storedValue<qint64>(s.storedOnDisk(), prefkey::primaryColor), Port(0xFFE64A19));
    QVERIFY(!dialog.controller.dynamicColor());
    dialog.controller.toggleDynamicColor();
    QCOMPARE(test::storedValue<qint64>(s.storedOnDisk(), prefkey::primaryColor), Port());
    QVERIFY(dialog.controller.dynamicColor());
    dialog.controller.confirm();
    // Confirming closes with the value true, whereas cancel() closes without a value; this lets
    // the opener tell the two apart.
    QCOMPARE(dialog.result, std::optional<QVariant>(QVariant(true)));
}

// The hex field in the real view: a code typed, a code pasted with the button or the keyboard,
// and the copy button's text all round-trip through the stored colour.
void TestSettingsDialogs::accentHexTypedPastedCopied()
{
    test::SettingsFixture s;
    s.f.loadView(QStringLiteral("PowerPage.qml"));
    QVERIFY(QTest::qWaitForWindowExposed(s.f.window()));
    s.f.ui->navigator().showDialog(Navigator::kitUrl(QStringLiteral("AccentColorDialog.qml")),
                                   {{QStringLiteral("initialColor"), QVariant()}});
    QQuickItem *field = waitForItem(s.f, QStringLiteral("hexField"));
    QVERIFY(field);
    // Nothing is stored at this point, yet the field shows a full code. The checks below therefore
    // start from a known text that differs from the codes they enter.
    QCOMPARE(field->property("text").toString(), QStringLiteral("E64A19"));
    auto colour = [&] { return s.f.container.read(settingsProvider).state().primaryColor; };

    field->forceActiveFocus();
    QMetaObject::invokeMethod(field, "selectAll");
    // No Return follows: the code has to take effect as soon as its sixth digit is typed. The
    // letters go in as lower case and the field turns them into upper case.
    test::typeText(s.f.window(), QStringLiteral("1e88e5"));
    QCOMPARE(field->property("text").toString(), QStringLiteral("1E88E5"));
    QCOMPARE(colour(), std::optional<quint32>(0xFF1E88E5));
    QCOMPARE(test::storedValue<qint64>(s.storedOnDisk(), prefkey::primaryColor), Port(0xFF1E88E5));

    click(s.f.findItem(QStringLiteral("copyHex")));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("1E88E5"));

    // The button reads the clipboard itself and accepts a code with a leading #. The keyboard
    // paste further down goes through the field's own input handling instead, so both routes need
    // their own check.
    QGuiApplication::clipboard()->setText(QStringLiteral("#43a047"));
    click(s.f.findItem(QStringLiteral("pasteHex")));
    QCOMPARE(colour(), std::optional<quint32>(0xFF43A047));
    QCOMPARE(field->property("text").toString(), QStringLiteral("43A047"));

    // Pasted into the field: the "#" is dropped, the code applies.
    QGuiApplication::clipboard()->setText(QStringLiteral("#8e24aa"));
    field->forceActiveFocus();
    QMetaObject::invokeMethod(field, "selectAll");
    QTest::keySequence(s.f.window(), QKeySequence::Paste);
    QCOMPARE(field->property("text").toString(), QStringLiteral("8E24AA"));
    QCOMPARE(colour(), std::optional<quint32>(0xFF8E24AA));
    QCOMPARE(s.f.ui->theme().seed(), QColor(0x8e, 0x24, 0xaa));

    // Not a code: nothing changes.
    QGuiApplication::clipboard()->setText(QStringLiteral("teal"));
    // The text has no valid code in it, so both the colour and the field must keep the previous
    // one. A field that took the text first and validated it later would fail here.
    click(s.f.findItem(QStringLiteral("pasteHex")));
    QCOMPARE(colour(), std::optional<quint32>(0xFF8E24AA));
    QCOMPARE(field->property("text").toString(), QStringLiteral("8E24AA"));

    click(s.f.findItem(QStringLiteral("copyHex")));
    // The clipboard still held the refused text, so finding the code there proves that the button
    // wrote it.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("8E24AA"));
}

// A colour the store refuses: the swatches and the wheel show the stored colour again, the theme
// keeps it and the error shows.
void TestSettingsDialogs::failedAccentPickShowsTheStoredColour()
{
    const quint32 indigo = 0xFF3F51B5;
    test::SettingsFixture s({{prefkey::primaryColor, qint64(indigo)}});
    s.f.loadView(QStringLiteral("PowerPage.qml"));
    QVERIFY(QTest::qWaitForWindowExposed(s.f.window()));
    s.f.ui->navigator().showDialog(Navigator::kitUrl(QStringLiteral("AccentColorDialog.qml")),
                                   {{QStringLiteral("initialColor"), qint64(indigo)}});
    QQuickItem *wheel = waitForItem(s.f, QStringLiteral("colorWheel"));
    QVERIFY(wheel);
    QTest::qWait(400); // the dialog's enter animation
    // The swatches are announced by their colour code, so they can be found without a translated
    // name.
    QQuickItem *red = announced(s.f, QAccessible::RadioButton, QStringLiteral("#F44336"));
    QQuickItem *stored = announced(s.f, QAccessible::RadioButton, QStringLiteral("#3F51B5"));
    QVERIFY(red && stored);
    QVERIFY(stored->property("checked").toBool());
    // Kept for comparison with the wheel's own value after the second refusal, which must bring it
    // back to the same colour.
    const QColor shown = wheel->property("color").value<QColor>();
    SnackBarController &bars = s.f.ui->snackBars();
    // Set after the dialog has opened, so both picks below are refused while the dialog itself was
    // built from a readable store.
    s.store->failWritesOf(prefkey::primaryColor);

    test::clickItem(s.f.window(), red);
    QVERIFY(test::waitUntil([&] { return bars.isVisible(); }));
    QCOMPARE(bars.icon(), QStringLiteral("error"));
    QVERIFY(!red->property("checked").toBool());
    QVERIFY(stored->property("checked").toBool());

    // The bar from the first refusal may still be visible, so visibility could not prove a second
    // error. The serial number grows with a newly shown bar, which makes the two distinguishable.
    const int shownBars = bars.serial();
    // Called on the wheel directly with a point in its own coordinates, so no mouse position has
    // to be computed. The arguments are passed as qreal to match the method's parameters.
    QVERIFY(QMetaObject::invokeMethod(wheel, "pickAt", Q_ARG(qreal, 10.0), Q_ARG(qreal, 88.0)));
    QVERIFY(test::waitUntil([&] { return bars.serial() > shownBars; }));
    QCOMPARE(wheel->property("color").value<QColor>(), shown);

    QCOMPARE(test::storedValue<qint64>(s.storedOnDisk(), prefkey::primaryColor), Port(indigo));
    QCOMPARE(s.f.ui->theme().seed(), QColor::fromRgba(indigo));
}

// The palette's swatches are radio buttons and "Dynamic color" a check box, each announced with
// the state the stored colour gives it.
void TestSettingsDialogs::accentControlsAnnounceTheirState()
{
    test::SettingsFixture s;
    s.f.loadView(QStringLiteral("PowerPage.qml"));
    QVERIFY(QTest::qWaitForWindowExposed(s.f.window()));
    s.f.ui->navigator().showDialog(Navigator::kitUrl(QStringLiteral("AccentColorDialog.qml")),
                                   {{QStringLiteral("initialColor"), QVariant()}});
    QVERIFY(waitForItem(s.f, QStringLiteral("hexField")));
    QTest::qWait(400); // the dialog's enter animation
    QQuickItem *red = announced(s.f, QAccessible::RadioButton, QStringLiteral("#F44336"));
    QQuickItem *dynamic = announced(s.f, QAccessible::CheckBox, texts()->colorPicker().dynamic());
    QVERIFY(red && dynamic);
    // Asks the accessibility interface anew each time, so the answer is the state announced at
    // that moment, not the item's own property.
    auto checked = [](QQuickItem *item) { return bool(QAccessible::queryAccessibleInterface(item)->state().checked); };
    QVERIFY(checked(dynamic));
    QVERIFY(!checked(red));
    auto stored = [&] { return test::storedValue<qint64>(s.storedOnDisk(), prefkey::primaryColor); };

    test::clickItem(s.f.window(), red);
    // A stored colour and the dynamic mode exclude each other: once 0xFFF44336 is in the file, the
    // swatch is checked and the check box is not.
    QVERIFY(test::waitUntil([&] { return stored() == Port(0xFFF44336); }));
    QVERIFY(checked(red));
    QVERIFY(!checked(dynamic));

    test::clickItem(s.f.window(), dynamic);
    // Turning the dynamic colour back on removes the key, and with it the reason for the swatch to
    // be marked.
    QVERIFY(test::waitUntil([&] { return stored() == Port(); }));
    QVERIFY(checked(dynamic));
    QVERIFY(!checked(red));
}

void TestSettingsDialogs::nothingCutOnANarrowWindow_data()
{
    QTest::addColumn<int>("locale");
    QTest::newRow("en") << int(AppLocale::en);
    QTest::newRow("de") << int(AppLocale::de);
    QTest::newRow("fi") << int(AppLocale::fi);
    QTest::newRow("ar") << int(AppLocale::ar);
}

// The standalone page as the drawer pushes it on a narrow window: every hint wraps until whole.
void TestSettingsDialogs::nothingCutOnANarrowWindow()
{
    QFETCH(int, locale);
    test::SettingsFixture s;
    // Selected before the view is loaded, so the page is laid out once, with the texts that are
    // going to be measured.
    test::runTask(LocaleSettings::instance().selectLocale(AppLocale(locale)));
    s.f.loadView(QStringLiteral("SettingsPage.qml"), {{QStringLiteral("standalone"), true}}, QSize(420, 820));
    QVERIFY(QTest::qWaitForWindowExposed(s.f.window()));
    const QStringList cut = test::cutTexts(s.f.window()->contentItem());
    // The names of the cut texts go into the failure message, so a failing row tells which ones
    // did not fit.
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1String("; "))));
}

void TestSettingsDialogs::wakeOnLanStatusHoldsItsText_data()
{
    QTest::addColumn<AppLocale>("language");
    QTest::addColumn<QSize>("window");
    // Three languages with two window sizes each give six rows. The sizes are different enough to
    // change where the long advice wraps.
    for (const AppLocale language : {AppLocale::en, AppLocale::de, AppLocale::ar}) {
        QTest::addRow("%s 820x680", qPrintable(localeTag(language))) << language << QSize(820, 680);
        QTest::addRow("%s 700x600", qPrintable(localeTag(language))) << language << QSize(700, 600);
    }
}

// The status arrives while the settings tab is hidden (its page is built on the first visit and
// kept); once shown again, the tile is as tall as its wrapped texts, its card holds it and the next
// card starts below it, and laying it out never loops.
void TestSettingsDialogs::wakeOnLanStatusHoldsItsText()
{
    QFETCH(AppLocale, language);
    QFETCH(QSize, window);
    // Qt reports a layout that keeps triggering itself as a warning and carries on. This turns
    // such a warning into a failure, and it has to be in place before the view is loaded.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("[Pp]olish.*loop")));
    test::UiFixture f;
    // This test builds on the plain UI fixture, so the page's services are supplied by hand. The
    // overrides come before attach() and before the view is loaded, so that the page is built with
    // the fakes.
    test::supplyPageServices(f.container, *f.network, f.clock, f.timers);
    f.container.override(homeNetworkProvider, std::shared_ptr<HomeNetwork>(std::make_shared<test::FakeHomeNetwork>()));
    auto platform = std::make_shared<test::FakeWakePlatform>();
    platform->power = QStringLiteral(" womp 0\n"); // "off", with its long advice
    f.container.override(wakePlatformProvider, std::shared_ptr<WakePlatform>(platform));
    f.container.read(serverStartDoneProvider).markServerStartDone();
    f.attach();
    test::runTask(LocaleSettings::instance().selectLocale(language));
    QQuickItem *shell = f.loadView(QStringLiteral("HomeShell.qml"), {}, window);
    auto *home = shell->property("controller").value<HomeShellController *>();
    QVERIFY(home);
    QVERIFY(QTest::qWaitForWindowExposed(f.window()));
    // Visiting the settings tab builds its page, and leaving it at once hides the page before the
    // status has arrived. That order creates the case under test: text that changes while its tile
    // is not shown.
    home->onDestinationSelected(int(HomeTab::settings), true);
    home->onDestinationSelected(int(HomeTab::power), true);
    // The timers run on the fixture's fake clock, so this moves them 1.5 seconds ahead without
    // waiting. The qWait() calls further down are real time, because animations do not follow that
    // clock.
    f.timers.advance(Millis(1500));
    const QString advice = LocaleSettings::instance().currentTranslations()->settings().wakeOnLan().off().bodyMac();
    QQuickItem *message = f.findItem(QStringLiteral("wakeOnLanMessage"));
    QVERIFY(message);
    QTRY_COMPARE(message->property("text").toString(), advice);
    QTest::qWait(300);                                         // the texts' fade, in the hidden tab
    home->onDestinationSelected(int(HomeTab::settings), true); // from the rail
    QTest::qWait(400);

    // The lookup by name alone could return a tile in a hidden part of the window, so the shown
    // ones are collected and there must be exactly one.
    const QList<QQuickItem *> tiles = shownItems(f.window()->contentItem(), QStringLiteral("wakeOnLanStatus"));
    QCOMPARE(tiles.size(), 1);
    QQuickItem *tile = tiles.first();
    // The same item as before the tab change, which confirms that the page was kept and not built
    // again with the text already in place.
    QCOMPARE(test::findItemIn(tile, QStringLiteral("wakeOnLanMessage")), message);
    QVERIFY2(message->property("lineCount").toInt() > 1, "the advice wraps");
    // implicitHeight is what the wrapped text needs. A smaller height would cut its last lines, a
    // larger one would mean that the layout still used old line breaks.
    QCOMPARE(message->height(), message->implicitHeight());
    // The lower edge of the text in the tile's own coordinates, which also counts whatever stands
    // above the message inside the tile.
    const qreal textEnd = message->mapToItem(tile, QPointF(0, message->height())).y();
    QVERIFY2(tile->implicitHeight() >= textEnd,
             qPrintable(QStringLiteral("%1 < %2").arg(tile->implicitHeight()).arg(textEnd)));
    QCOMPARE(tile->height(), tile->implicitHeight());
    // Relies on the tile sitting two levels below its card. The object name is checked next, so a
    // change in that nesting fails there and not in the geometry checks.
    QQuickItem *card = tile->parentItem()->parentItem();
    QCOMPARE(card->objectName(), QStringLiteral("powerSection"));
    const qreal tileEnd = tile->mapToItem(card, QPointF(0, tile->height())).y();
    QVERIFY2(tileEnd <= card->height(), qPrintable(QStringLiteral("%1 > %2").arg(tileEnd).arg(card->height())));
    QQuickItem *next = test::findItemIn(card->parentItem(), QStringLiteral("historySection"));
    QVERIFY(next);
    // The card's lower edge seen from the next card: zero or less means that they do not overlap.
    // If the card ends at 300 and the next one starts at 316, the result is -16.
    QVERIFY(card->mapToItem(next, QPointF(0, card->height())).y() <= 0);
}

void TestSettingsDialogs::languageNamesStartAtTheStartSide_data()
{
    QTest::addColumn<int>("locale");
    QTest::addColumn<int>("alignment");
    QTest::newRow("left to right") << int(AppLocale::en) << int(Qt::AlignLeft);
    QTest::newRow("right to left") << int(AppLocale::ar) << int(Qt::AlignRight);
}

// Names in another script than the layout's line up with the rest, not at the far end.
void TestSettingsDialogs::languageNamesStartAtTheStartSide()
{
    QFETCH(int, locale);
    QFETCH(int, alignment);
    test::SettingsFixture s;
    test::runTask(LocaleSettings::instance().selectLocale(AppLocale(locale)));
    s.f.loadView(QStringLiteral("PowerPage.qml"));
    QVERIFY(QTest::qWaitForWindowExposed(s.f.window()));
    s.f.ui->navigator().showDialog(Navigator::kitUrl(QStringLiteral("LanguageDialog.qml")), {});
    // One name in a left-to-right script and one in a right-to-left script, checked in both
    // layouts. In each row one of them runs against the layout, and that is the one plain text
    // alignment would put on the far side.
    for (const AppLocale entry : {AppLocale::en, AppLocale::ar}) {
        QQuickItem *row = waitForItem(s.f, QStringLiteral("language") + QString::number(int(entry)));
        QVERIFY(row);
        auto *label = row->property("contentItem").value<QQuickItem *>();
        QVERIFY(label);
        // The effective alignment already includes mirroring, so it tells on which side the text
        // really ends up, whatever alignment the view asks for.
        QCOMPARE(label->property("effectiveHorizontalAlignment").toInt(), alignment);
    }
}

// In a window too low for all 23 entries the list scrolls under the title row, which stays put.
void TestSettingsDialogs::languageTitleStaysWhileTheListScrolls()
{
    test::SettingsFixture s;
    s.f.loadView(QStringLiteral("PowerPage.qml"), {}, QSize(800, 480));
    QVERIFY(QTest::qWaitForWindowExposed(s.f.window()));
    s.f.ui->navigator().showDialog(Navigator::kitUrl(QStringLiteral("LanguageDialog.qml")), {});
    // Every name loaded: the rows are built for the last time.
    LocaleSettings &locale = LocaleSettings::instance();
    QVERIFY(test::waitUntil([&] { return locale.loadedLocales().size() == appLocaleCount; }, 10000));
    QVERIFY(waitForItem(s.f, QStringLiteral("language") + QString::number(int(AppLocale::zhHant))));
    QTest::qWait(400); // the dialog's enter animation
    test::settle();
    QQuickItem *exportButton = s.f.findItem(QStringLiteral("exportTranslation"));
    QQuickItem *first = s.f.findItem(QStringLiteral("language") + QString::number(-1));
    QVERIFY(exportButton && first);
    QQuickItem *list = first->parentItem();
    // Climbs from a row to the scrolling container around it. The class is matched by name, as its
    // header is private in Qt, and inherits() also accepts types derived from it.
    while (list && !list->inherits("QQuickFlickable"))
        list = list->parentItem();
    QVERIFY(list);
    const double contentHeight = list->property("contentHeight").toDouble();
    // A precondition: without at least 100 pixels to scroll, the title would stay in place
    // trivially and the test would prove nothing.
    QVERIFY2(contentHeight > list->height() + 100, "the list must need scrolling");
    const QPointF before = exportButton->mapToScene({0, 0});
    // Jumps to the very end of the list, the largest distance by which a title wrongly placed
    // inside it could move.
    list->setProperty("contentY", contentHeight - list->height());
    test::settle();
    QCOMPARE(exportButton->mapToScene({0, 0}), before);
    QVERIFY(exportButton->isVisible());
    // The first entry now lies above the title row's button, so the list really moved while the
    // button kept its exact position.
    QVERIFY(first->mapToScene({0, 0}).y() < before.y());
}

// Tooltips float above every route: one shown for a control closes when a route opens above it,
// one still waiting for its delay never shows, and an info icon's own tooltip hides likewise.
void TestSettingsDialogs::tooltipsGiveWayToLaterRoutes()
{
    test::SettingsFixture s(networkPrefs());
    s.f.loadView(QStringLiteral("PowerPage.qml"), {}, QSize(1000, 720));
    QQuickWindow *window = s.f.window();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    Navigator &nav = s.f.ui->navigator();
    // The tooltip shared by the controls is reached through the navigator view, so its visibility
    // can be read no matter which control it is shown for.
    auto *sharedTip = s.f.findItem(QStringLiteral("navigatorView"))->property("sharedTip").value<QObject *>();
    QVERIFY(sharedTip);
    auto tipShown = [&] { return sharedTip->property("visible").toBool(); };
    auto centre = [](QQuickItem *item) { return item->mapToScene({item->width() / 2, item->height() / 2}).toPoint(); };
    auto dialog = [&](const QString &file) {
        return nav.open(RouteSpec{RouteKind::Dialog, Navigator::kitUrl(file), {}, PageTransition::Material});
    };

    Route *language = dialog(QStringLiteral("LanguageDialog.qml"));
    QQuickItem *exportButton = waitForItem(s.f, QStringLiteral("exportTranslation"));
    QVERIFY(exportButton);
    QTest::qWait(400); // the dialog's enter animation
    // Two moves, the first one pixel aside, so that the second is a real change of position. A
    // pointer already resting on the spot might not produce a hover event.
    QTest::mouseMove(window, centre(exportButton) + QPoint(1, 0));
    QTest::mouseMove(window, centre(exportButton));
    QTRY_VERIFY(tipShown());

    // A dialog opened above it while the pointer stays: gone at once, without a fade.
    Route *upper = dialog(QStringLiteral("TextInputDialog.qml"));
    // Checked without letting events run in between, so the tooltip has to close during open()
    // itself. The second check, 700 ms later, makes sure that the resting pointer does not bring
    // it back.
    QVERIFY(!tipShown());
    QTest::qWait(700);
    QVERIFY(!tipShown());
    upper->close();
    QTRY_VERIFY(nav.top() == language);

    // Hovered again, and covered before its delay is over.
    QTest::mouseMove(window, {5, 5});
    // The pointer has to leave the button first; otherwise returning to it would not count as a
    // new hover and no new delay would start.
    QTRY_VERIFY(!exportButton->property("hovered").toBool());
    QTest::mouseMove(window, centre(exportButton));
    QTRY_VERIFY(exportButton->property("hovered").toBool());
    // Opened as soon as the hover is registered, so the tooltip is still waiting. The 900 ms that
    // follow give a delay that was not cancelled the time to run out and show it.
    upper = dialog(QStringLiteral("TextInputDialog.qml"));
    QTest::qWait(900);
    QVERIFY(!tipShown());
    upper->close();
    language->close();
    QTRY_VERIFY(nav.top() == nullptr);

    // An info icon of the network dialog.
    Route *network = dialog(QStringLiteral("NetworkSettingsDialog.qml"));
    QVERIFY(waitForItem(s.f, QStringLiteral("portField")));
    QTest::qWait(400);
    // A std::function, because the lambda calls itself and needs a name to do so. It searches
    // depth first and returns the first visible match. QML appends a generated suffix to the class
    // name, so the start of the name is compared.
    std::function<QQuickItem *(QQuickItem *)> firstIcon = [&](QQuickItem *item) -> QQuickItem * {
        if (QByteArray(item->metaObject()->className()).startsWith("InfoTooltipIcon") && item->isVisible())
            return item;
        for (QQuickItem *child : item->childItems())
            if (QQuickItem *found = firstIcon(child))
                return found;
        return nullptr;
    };
    QQuickItem *icon = firstIcon(window->contentItem());
    QVERIFY(icon);
    // Searched among the QObject children, since a popup is not part of the icon's visual child
    // items and the item walk above would miss it.
    QObject *infoTip = icon->findChild<QObject *>(QStringLiteral("infoTip"));
    QVERIFY(infoTip);
    QTest::mouseMove(window, centre(icon) + QPoint(1, 0));
    QTest::mouseMove(window, centre(icon));
    QTRY_VERIFY(infoTip->property("visible").toBool());
    upper = dialog(QStringLiteral("TextInputDialog.qml"));
    QVERIFY(!infoTip->property("visible").toBool());
    upper->close();
    network->close();
}

void TestSettingsDialogs::everyControlIsNamed_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("standalone");
    // An empty route name means that nothing is opened above the page, so this row examines the
    // settings page as loaded.
    QTest::newRow("settings tab") << QString() << int(RouteKind::Page) << false;
    QTest::newRow("standalone settings") << QStringLiteral("SettingsPage.qml") << int(RouteKind::Page) << true;
    QTest::newRow("quick options") << QStringLiteral("QuickOptionsSheet.qml") << int(RouteKind::Sheet) << false;
    QTest::newRow("port and discovery") << QStringLiteral("NetworkSettingsDialog.qml") << int(RouteKind::Dialog)
                                        << false;
    QTest::newRow("language") << QStringLiteral("LanguageDialog.qml") << int(RouteKind::Dialog) << false;
    QTest::newRow("accent colour") << QStringLiteral("AccentColorDialog.qml") << int(RouteKind::Dialog) << false;
}

// A screen reader finds a name for every control of the page, the sheet and each dialog.
void TestSettingsDialogs::everyControlIsNamed()
{
    QFETCH(QString, route);
    QFETCH(int, kind);
    QFETCH(bool, standalone);
    test::SettingsFixture s({{prefkey::saveHistory, true}});
    // The page lies below the opened route in every row, which means that its controls can be part
    // of what is examined there too.
    s.f.loadView(QStringLiteral("SettingsPage.qml"), {}, QSize(1280, 800));
    QVERIFY(QTest::qWaitForWindowExposed(s.f.window()));
    if (!route.isEmpty()) {
        QVariantMap properties;
        if (standalone)
            properties.insert(QStringLiteral("standalone"), true);
        s.f.ui->navigator().open(
            RouteSpec{RouteKind(kind), Navigator::kitUrl(route), properties, PageTransition::None});
        QVERIFY(test::waitUntil([&] { return s.f.window()->contentItem()->childItems().size() > 0; }));
    }
    // Views may still be building or moving controls when their route opens; the list is taken
    // after they have come to rest.
    QTest::qWait(400); // the route's enter animation
    const QStringList unnamed = test::unnamedControls(s.f.window());
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QLatin1String("; "))));
}

void TestSettingsDialogs::standalonePageClosesItself()
{
    test::SettingsFixture s;
    s.f.loadView(QStringLiteral("PowerPage.qml"), {}, QSize(600, 800));
    Route *page = s.f.ui->navigator().open(RouteSpec{RouteKind::Page,
                                                     Navigator::kitUrl(QStringLiteral("SettingsPage.qml")),
                                                     {{QStringLiteral("standalone"), true}},
                                                     PageTransition::Material});
    QQuickItem *back = waitForItem(s.f, QStringLiteral("settingsBack"));
    QVERIFY(back);
    QVERIFY(back->isVisible());
    click(back);
    // Checked right after the click, without waiting: the route must be unmounted by the time the
    // handler returns, even though a transition was requested.
    QVERIFY(!page->isMounted());
}

void TestSettingsDialogs::tabScrollsToTheFocusedControl_data()
{
    QTest::addColumn<bool>("forward");
    QTest::newRow("Tab") << true;
    QTest::newRow("Shift+Tab") << false;
}

// In a window far shorter than the page, each control Tab reaches is scrolled into view, and the
// walk goes down the page in reading order (up it with Shift+Tab).
void TestSettingsDialogs::tabScrollsToTheFocusedControl()
{
    QFETCH(bool, forward);
    test::SettingsFixture s;
    s.f.channel->setReply(QString(native::launchAtLoginIsEnabled), NativeReply::withValue(false));
    // The height of 360 is chosen against the page's length. The check below demands content more
    // than three times as tall as the viewport, so that most controls start out of sight.
    s.f.loadView(QStringLiteral("SettingsPage.qml"), {}, QSize(800, 360));
    QVERIFY(QTest::qWaitForWindowExposed(s.f.window()));
    auto *scroller = qobject_cast<QQuickItem *>(s.f.findItem(QStringLiteral("settingsScroller")));
    QVERIFY(scroller);
    QQuickItem *content = scroller->property("contentItem").value<QQuickItem *>();
    QVERIFY(content);
    QVERIFY(content->height() > 3 * scroller->height());
    // A starting value that the first control cannot violate in either direction: -1 lies above
    // the page for Tab, 1e9 far below it for Shift+Tab.
    double lastY = forward ? -1 : 1e9;
    int inside = 0;
    int ringed = 0;
    bool scrolled = false;
    // The bound ends the walk even if the focus did not wrap as expected.
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(s.f.window(), Qt::Key_Tab, forward ? Qt::NoModifier : Qt::ShiftModifier);
        QQuickItem *focused = s.f.window()->activeFocusItem();
        QVERIFY(focused);
        // Focus may land on controls outside the scrolled content. They take part in neither the
        // order nor the visibility check, and `lastY` stays as it was.
        if (!content->isAncestorOf(focused))
            continue; // the page's own bar, or a wrap
        ++inside;
        // And it shows that it has the focus.
        if (focused->property("title").isValid()) {
            // Items with a title property are taken as the rows that carry a focus ring; other
            // controls are left out of this check. The ring must be visible and not fully
            // transparent.
            QQuickItem *ring = test::findItemIn(focused, QStringLiteral("focusRing"));
            QVERIFY2(ring && ring->isVisible() && ring->opacity() > 0, qPrintable(focused->objectName()));
            ++ringed;
        }
        // The control's rectangle as seen in the viewport. Top and bottom must both lie inside,
        // with half a pixel allowed for rounding, so a partly visible control fails.
        const QRectF r = focused->mapRectToItem(scroller, QRectF(0, 0, focused->width(), focused->height()));
        QVERIFY2(r.top() >= -0.5 && r.bottom() <= scroller->height() + 0.5,
                 qPrintable(focused->objectName() + QLatin1Char(' ') + QString::number(r.top())));
        // Measured in the content, so scrolling between two key presses does not change it and the
        // positions can be compared across steps.
        const double y = focused->mapToItem(content, QPointF(0, 0)).y();
        // Equal positions are accepted, since controls side by side share one. A step against the
        // walking direction is taken as the wrap to the other end and stops the loop.
        if ((forward && y < lastY) || (!forward && y > lastY))
            break; // wrapped round
        lastY = y;
        // Stays true once any step found the page scrolled, so a later return to the top does not
        // erase it.
        scrolled = scrolled || scroller->property("contentY").toDouble() > 0;
    }
    // The loop can skip controls or stop early without failing, so these three checks make sure
    // that enough of them were inside the page, that several rows showed a ring, and that
    // scrolling took place.
    QVERIFY(inside > 5);
    QVERIFY(ringed > 3);
    QVERIFY(scrolled);
}

QTEST_MAIN(TestSettingsDialogs)
} // namespace tst_settings_dialogs

#include "tst_settings_dialogs.moc"
