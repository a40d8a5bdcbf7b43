// The home shell's rules without a display: which tab, navigation entry, floating button and
// failure entry shows, where a destination leads, and the failure sheet's restart.
#include "core/l10n/locale_settings.h"
#include "core/l10n/translations.h"
#include "core/stores/power_history.h"
#include "support/accessibility.h"
#include "support/fake_home_network.h"
#include "support/page_services.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "ui/history/history_actions.h"
#include "ui/history/history_page_controller.h"
#include "ui/home/home_shell_controller.h"
#include "ui/icons.h"
#include "ui/navigator.h"
#include "ui/snack_bar.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

using namespace vv;
using namespace vv::ui;
using namespace Qt::StringLiterals;

namespace tst_home_shell {

namespace {

// A home shell controller without its view, on a fake network whose running state and calls the
// tests can set and read. The controller is declared last, so it is destroyed before the fixture
// and the network it works with.
struct Shell {
    test::UiFixture f;
    std::shared_ptr<test::FakeHomeNetwork> network = std::make_shared<test::FakeHomeNetwork>();
    HomeShellController controller;

    // The order matters: the server state and the overrides are in place before attach() and
    // begin(), so the controller starts from them. The defaults give a running server and a wide
    // layout, as 1000 is above the 700 threshold.
    explicit Shell(bool serverRunning = true, double width = 1000)
    {
        network->running = serverRunning;
        test::supplyPageServices(f.container, *f.network, f.clock, f.timers);
        // This is a different fake from f.network, which serves the pages; the shell's server
        // state comes from this one.
        f.container.override(homeNetworkProvider, std::shared_ptr<HomeNetwork>(network));
        f.attach();
        controller.begin(*f.ui);
        controller.setWindowWidth(width);
    }
    // The tab as the provider holds it. Tests compare it with controller.tab() to show that the
    // two copies agree.
    HomeTab provided() { return f.container.read(homeTabProvider).state(); }
    void markStartDone() { f.container.read(serverStartDoneProvider).markServerStartDone(); }
    Route *top() { return f.ui->navigator().top(); }
    // Gives an empty string when no route is open, so QTRY_COMPARE can poll it until a sheet
    // appears.
    QString topFile()
    {
        Route *r = top();
        return r ? r->routeSpec().source.fileName() : QString();
    }
    // A hidden snack bar counts as no notice, even if it still holds a message.
    QString notice() const { return f.ui->snackBars().isVisible() ? f.ui->snackBars().message() : QString(); }
};

} // namespace

// Tests come in two kinds: those calling the plain rule functions with table rows, and those
// driving a fresh Shell and watching its signals, routes and network calls. The last one loads the
// real view and checks it in both layouts.
class TestHomeShell : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tabRules_data();
    void tabRules();
    void tabIconsAndLabels();
    void compactThreshold_data();
    void compactThreshold();
    void destinations_data();
    void destinations();
    void selectHomeTabMovesBothStates();
    void shellFollowsTheStartSequencesTab();
    void narrowingOnSettingsLandsOnPowerOnce_data();
    void narrowingOnSettingsLandsOnPowerOnce();
    void historySelectionHidesTheClearButton();
    void failureRule_data();
    void failureRule();
    void failureEntryOpensOnlyTheSheet_data();
    void failureEntryOpensOnlyTheSheet();
    void failureSheet_data();
    void failureSheet();
    void drawerPushesSettingsAndAbout_data();
    void drawerPushesSettingsAndAbout();
    void floatingButtonOpens_data();
    void floatingButtonOpens();
    void clearButtonUsesTheRememberedFilter();
    void aboutIconFollowsThePixelRatio_data();
    void aboutIconFollowsThePixelRatio();
    void everyControlIsNamed_data();
    void everyControlIsNamed();
};

// An empty compactTab means the tab may stay in the compact layout. Settings and about have no
// place in the bottom bar: they answer index 0 and are sent to power.
void TestHomeShell::tabRules_data()
{
    QTest::addColumn<HomeTab>("tab");
    QTest::addColumn<bool>("selecting");
    QTest::addColumn<FloatingButton>("button");
    QTest::addColumn<int>("barIndex");
    QTest::addColumn<std::optional<HomeTab>>("compactTab");
    const std::optional<HomeTab> stays;
    const std::optional<HomeTab> power = HomeTab::power;
    QTest::newRow("power") << HomeTab::power << false << FloatingButton::quickOptions << 0 << stays;
    QTest::newRow("history") << HomeTab::history << false << FloatingButton::clearHistory << 1 << stays;
    QTest::newRow("history selecting") << HomeTab::history << true << FloatingButton::none << 1 << stays;
    QTest::newRow("devices") << HomeTab::devices << false << FloatingButton::add << 2 << stays;
    QTest::newRow("settings") << HomeTab::settings << false << FloatingButton::none << 0 << power;
    QTest::newRow("about") << HomeTab::about << false << FloatingButton::none << 0 << power;
    // The selection mode of the history page says nothing about another tab's button.
    QTest::newRow("power while history selects")
        << HomeTab::power << true << FloatingButton::quickOptions << 0 << stays;
}

void TestHomeShell::tabRules()
{
    QFETCH(HomeTab, tab);
    QFETCH(bool, selecting);
    QFETCH(FloatingButton, button);
    QFETCH(int, barIndex);
    QFETCH(std::optional<HomeTab>, compactTab);
    QCOMPARE(floatingButtonFor(tab, selecting), button);
    QCOMPARE(bottomBarIndex(tab), barIndex);
    QCOMPARE(tabForLayout(true, tab), compactTab);
    // The wide layout has room for all tabs, so it asks for no move whatever the row says about
    // the compact one.
    QCOMPARE(tabForLayout(false, tab), std::optional<HomeTab>());
}

void TestHomeShell::tabIconsAndLabels()
{
    Shell s;
    const QVariantList tabs = s.controller.tabs();
    // The tab list is in index order, the same order the labels below are compared in.
    QCOMPARE(tabs.size(), homeTabCount);
    QStringList labels;
    for (int i = 0; i < homeTabCount; ++i) {
        const QVariantMap tab = tabs.at(i).toMap();
        labels << tab.value(u"label"_s).toString();
        // A name the font lacks would show nothing.
        QVERIFY2(!iconGlyph(tab.value(u"icon"_s).toString()).isEmpty(), qPrintable(tab.value(u"icon"_s).toString()));
        QVERIFY(!iconGlyph(tab.value(u"selectedIcon"_s).toString()).isEmpty());
        // The flag has to agree with the names: a tab whose two icons are the same has no outlined
        // form to switch from.
        QCOMPARE(tab.value(u"outlined"_s).toBool(), tab.value(u"icon"_s) != tab.value(u"selectedIcon"_s));
    }
    QCOMPARE(labels, (QStringList{u"Power"_s, u"History"_s, u"Devices"_s, u"Settings"_s, u"About"_s}));
    QVERIFY(homeTabHasOutlinedIcon(HomeTab::about));
    // No tab was selected, so this also fixes power as the tab a new shell starts on, with its
    // title and button to match.
    QCOMPARE(s.controller.title(), u"Power"_s);
    QCOMPARE(s.controller.floatingTooltip(), u"Quick Options"_s);
    QVERIFY(!iconGlyph(s.controller.floatingIcon()).isEmpty());
}

void TestHomeShell::compactThreshold_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<bool>("compact");
    QTest::newRow("360") << 360.0 << true;
    QTest::newRow("699") << 699.0 << true;
    // The width is compared unrounded: 699.5 rounded to 700 would already be wide.
    QTest::newRow("699.5") << 699.5 << true;
    QTest::newRow("700") << 700.0 << false;
    QTest::newRow("1280") << 1280.0 << false;
}

void TestHomeShell::compactThreshold()
{
    QFETCH(double, width);
    QFETCH(bool, compact);
    Shell s(true, width);
    QCOMPARE(s.controller.compact(), compact);
    // A window not measured yet keeps the layout it has.
    s.controller.setWindowWidth(0);
    // The rows from 700 up are the ones that prove this, since a zero taken as a real width would
    // turn them compact.
    QCOMPARE(s.controller.compact(), compact);
}

// The same index leads to different places: on the rail all five entries select a tab, while in
// the drawer settings and about are pushed as pages over the current tab.
void TestHomeShell::destinations_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("rail");
    QTest::addColumn<DestinationPlan>("plan");
    auto tab = [](HomeTab t, bool drawer) { return DestinationPlan{.closeDrawer = drawer, .selectTab = t}; };
    // The cast relies on the enum order power, history, devices, settings, about, which is also
    // the order of the entries.
    for (int i = 0; i < homeTabCount; ++i)
        QTest::addRow("rail %d", i) << i << true << tab(HomeTab(i), false);
    QTest::newRow("drawer power") << 0 << false << tab(HomeTab::power, true);
    QTest::newRow("drawer history") << 1 << false << tab(HomeTab::history, true);
    QTest::newRow("drawer devices") << 2 << false << tab(HomeTab::devices, true);
    QTest::newRow("drawer settings") << 3 << false
                                     << DestinationPlan{
                                            .closeDrawer = true, .selectTab = std::nullopt, .pushSettings = true};
    QTest::newRow("drawer about") << 4 << false
                                  << DestinationPlan{.closeDrawer = true, .selectTab = std::nullopt, .pushAbout = true};
    // The failure entry: its sheet, and no tab (there is no sixth).
    QTest::newRow("rail failure") << 5 << true << DestinationPlan{.failureSheet = true, .selectTab = std::nullopt};
    QTest::newRow("drawer failure") << 5 << false
                                    << DestinationPlan{
                                           .closeDrawer = true, .failureSheet = true, .selectTab = std::nullopt};
    // An index of -1 stands for no entry and must yield a plan that does nothing, not an
    // out-of-range tab.
    QTest::newRow("below the list") << -1 << true << DestinationPlan{};
}

void TestHomeShell::destinations()
{
    QFETCH(int, index);
    QFETCH(bool, rail);
    QFETCH(DestinationPlan, plan);
    const DestinationPlan got = destinationPlan(index, rail);
    // Compared field by field, so a failure names the part of the plan that differs.
    QCOMPARE(got.closeDrawer, plan.closeDrawer);
    QCOMPARE(got.failureSheet, plan.failureSheet);
    QCOMPARE(got.selectTab, plan.selectTab);
    QCOMPARE(got.pushSettings, plan.pushSettings);
    QCOMPARE(got.pushAbout, plan.pushAbout);
}

// The tab is held twice, in the controller and in homeTabProvider. A selection has to change both
// and still announce one move, not one for each copy.
void TestHomeShell::selectHomeTabMovesBothStates()
{
    Shell s;
    QSignalSpy moved(&s.controller, &HomeShellController::currentTabChanged);
    s.controller.selectHomeTab(2);
    QCOMPARE(s.controller.tab(), HomeTab::devices);
    QCOMPARE(s.provided(), HomeTab::devices);
    QCOMPARE(s.controller.title(), u"Devices"_s);
    QCOMPARE(s.controller.floatingButton(), FloatingButton::add);
    QCOMPARE(moved.size(), 1);
    // Outside the five tabs nothing moves.
    s.controller.selectHomeTab(5);
    s.controller.selectHomeTab(-1);
    QCOMPARE(s.controller.tab(), HomeTab::devices);
    QCOMPARE(s.provided(), HomeTab::devices);
    QCOMPARE(moved.size(), 1);
}

void TestHomeShell::shellFollowsTheStartSequencesTab()
{
    // Starts from history, because a new shell is already on power and the dispatch below would
    // then prove nothing.
    Shell s;
    s.controller.selectHomeTab(1);
    // The start sequence's first step sets the notifier only.
    s.f.container.read(homeTabProvider).dispatch(SelectHomeTabAction{HomeTab::power});
    QCOMPARE(s.controller.tab(), HomeTab::power);
}

// The last row is the counterexample: devices exists in both layouts, so narrowing must leave it
// alone.
void TestHomeShell::narrowingOnSettingsLandsOnPowerOnce_data()
{
    QTest::addColumn<HomeTab>("tab");
    QTest::addColumn<HomeTab>("landsOn");
    QTest::newRow("settings") << HomeTab::settings << HomeTab::power;
    QTest::newRow("about") << HomeTab::about << HomeTab::power;
    QTest::newRow("devices stays") << HomeTab::devices << HomeTab::devices;
}

void TestHomeShell::narrowingOnSettingsLandsOnPowerOnce()
{
    QFETCH(HomeTab, tab);
    QFETCH(HomeTab, landsOn);
    Shell s(true, 1000);
    s.controller.selectHomeTab(int(tab));
    // Set up after the first selection, so that the count covers just the moves caused by the
    // width.
    QSignalSpy moved(&s.controller, &HomeShellController::currentTabChanged);
    s.controller.setWindowWidth(699);
    QVERIFY(s.controller.compact());
    QCOMPARE(s.controller.tab(), landsOn);
    QCOMPARE(s.provided(), landsOn);
    // Holds for both landing tabs because the bar uses the enum's order: power is 0 and devices is
    // 2.
    QCOMPARE(s.controller.bottomBarIndex(), int(landsOn));
    // Settings and about move once, to power; devices does not move, so its count is 0.
    QCOMPARE(moved.size(), tab == landsOn ? 0 : 1);
    // Further narrowing and widening again move nothing.
    s.controller.setWindowWidth(500);
    // Widening past 700 does not bring settings back: the earlier tab is not remembered.
    s.controller.setWindowWidth(800);
    // Lets queued work run first, so that a late second move would still be counted.
    test::settle();
    QCOMPARE(s.controller.tab(), landsOn);
    QCOMPARE(moved.size(), tab == landsOn ? 0 : 1);
    // In the compact layout a settings tab set from outside does not stay either.
    s.controller.setWindowWidth(600);
    // The dispatch writes settings to the provider, and the shell has to answer by moving the
    // provider back as well as its own tab. Otherwise the two copies would disagree.
    s.f.container.read(homeTabProvider).dispatch(SelectHomeTabAction{HomeTab::settings});
    QCOMPARE(s.controller.tab(), HomeTab::power);
    QCOMPARE(s.provided(), HomeTab::power);
}

void TestHomeShell::historySelectionHidesTheClearButton()
{
    Shell s;
    s.controller.selectHomeTab(1);
    QSignalSpy changed(&s.controller, &HomeShellController::floatingButtonChanged);
    // The history page reports its selection mode through this setter; here the test plays that
    // part, so no page is needed.
    s.controller.setHistorySelectionActive(true);
    QCOMPARE(s.controller.floatingButton(), FloatingButton::none);
    QCOMPARE(s.controller.floatingIcon(), QString());
    // Setting the same value again must not signal: the count stays at 1 and reaches 2 when the
    // selection ends.
    s.controller.setHistorySelectionActive(true);
    QCOMPARE(changed.size(), 1);
    s.controller.setHistorySelectionActive(false);
    QCOMPARE(s.controller.floatingButton(), FloatingButton::clearHistory);
    QCOMPARE(s.controller.floatingTooltip(), u"Clear"_s);
    QCOMPARE(changed.size(), 2);
}

// A failure needs both a finished start and no running server. While the start is under way, a
// missing server is normal and must not be shown as an error.
void TestHomeShell::failureRule_data()
{
    QTest::addColumn<bool>("startDone");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("failed");
    QTest::newRow("starting, no server yet") << false << false << false;
    QTest::newRow("starting, server up") << false << true << false;
    QTest::newRow("start over, no server") << true << false << true;
    QTest::newRow("start over, server up") << true << true << false;
}

// Takes each row through the plain function first and then through a live shell, where the two
// inputs arrive one after the other.
void TestHomeShell::failureRule()
{
    QFETCH(bool, startDone);
    QFETCH(bool, running);
    QFETCH(bool, failed);
    QCOMPARE(serverFailed(startDone, running), failed);

    // The same through the shell, which learns both from the services.
    Shell s(running);
    // Holds in all four rows, as the start is not done yet when the shell is built, whether or not
    // a server runs.
    QVERIFY(!s.controller.isServerFailed());
    QSignalSpy changed(&s.controller, &HomeShellController::serverFailedChanged);
    if (startDone)
        s.markStartDone();
    QCOMPARE(s.controller.serverStartDone(), startDone);
    QCOMPARE(s.controller.isServerFailed(), failed);
    // A server that comes up clears the failure; one that stops after the start brings it.
    s.network->setRunning(true);
    QVERIFY(!s.controller.isServerFailed());
    s.network->setRunning(false);
    // The server is down here, so the result depends on the start alone: a failure if it is done,
    // none if it is not.
    QCOMPARE(s.controller.isServerFailed(), startDone);
    // A shell built after the start knows it at once.
    HomeShellController later;
    later.begin(*s.f.ui);
    QCOMPARE(later.isServerFailed(), startDone);
    // With the start done, the stop above turns the failure on at least once, even in the row
    // where the server was up. With the start not done, nothing is demanded of the count.
    QVERIFY(changed.size() > 0 || !startDone);
}

void TestHomeShell::failureEntryOpensOnlyTheSheet_data()
{
    QTest::addColumn<bool>("rail");
    QTest::addColumn<double>("width");
    QTest::newRow("wide rail") << true << 1000.0;
    QTest::newRow("compact drawer") << false << 500.0;
}

// Choosing the failure entry must not count as choosing a tab: history stays selected in both
// copies and no move is signalled.
void TestHomeShell::failureEntryOpensOnlyTheSheet()
{
    QFETCH(bool, rail);
    QFETCH(double, width);
    Shell s(false, width);
    s.markStartDone();
    s.controller.selectHomeTab(1);
    QSignalSpy drawer(&s.controller, &HomeShellController::closeDrawerRequested);
    QSignalSpy moved(&s.controller, &HomeShellController::currentTabChanged);
    // Launched and not run to its end, because the task waits for the sheet to be closed and the
    // test has to do that itself. The flag tells when it has finished.
    auto done = test::launch(s.controller.destinationSelected(failureDestination, rail));
    QTRY_COMPARE(s.topFile(), u"ConfirmSheet.qml"_s);
    QCOMPARE(s.top()->routeSpec().properties.value(u"title"_s).toString(), u"Server Failure"_s);
    // Closed without an answer, which counts as dismissing it, so the network must see no call.
    s.top()->close();
    QTRY_VERIFY(*done);
    // The rail has no drawer to close; from the drawer exactly one request is expected.
    QCOMPARE(drawer.size(), rail ? 0 : 1);
    QCOMPARE(moved.size(), 0);
    QCOMPARE(s.controller.tab(), HomeTab::history);
    QCOMPARE(s.provided(), HomeTab::history);
    QVERIFY(s.network->calls.isEmpty());
}

// A successful restart is followed by a quick scan. A failed one stops there and shows the error
// text itself as the notice. An invalid QVariant stands for a dismissed sheet, which calls nothing
// and leaves the failure in place.
void TestHomeShell::failureSheet_data()
{
    QTest::addColumn<QVariant>("answer");
    QTest::addColumn<QString>("restartError");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<bool>("failedAfter");
    QTest::newRow("restart") << QVariant(true) << QString() << QStringList{u"restart"_s, u"quickScan"_s}
                             << u"Server restarted"_s << false;
    QTest::newRow("restart fails") << QVariant(true) << u"Port 41285 is in use"_s << QStringList{u"restart"_s}
                                   << u"Port 41285 is in use"_s << true;
    QTest::newRow("dismissed") << QVariant() << QString() << QStringList{} << QString() << true;
}

void TestHomeShell::failureSheet()
{
    QFETCH(QVariant, answer);
    QFETCH(QString, restartError);
    QFETCH(QStringList, calls);
    QFETCH(QString, notice);
    QFETCH(bool, failedAfter);
    Shell s(false);
    s.markStartDone();
    // Set before the sheet is answered, since the fake gives this as the outcome of the restart;
    // an empty string means success.
    s.network->restartError = restartError;
    QVERIFY(s.controller.isServerFailed());
    auto done = test::launch(s.controller.serverFailureDialog());
    QTRY_COMPARE(s.topFile(), u"ConfirmSheet.qml"_s);
    const QVariantMap shown = s.top()->routeSpec().properties;
    QCOMPARE(shown.value(u"message"_s).toString(),
             u"Other devices cannot connect. Select \"Restart Server\" to fix this."_s);
    QCOMPARE(shown.value(u"confirmLabel"_s).toString(), u"Restart Server"_s);
    QCOMPARE(shown.value(u"destructive"_s).toBool(), true);
    s.top()->close(answer);
    QTRY_VERIFY(*done);
    // The whole list is compared, so the order and any extra call count as well.
    QCOMPARE(s.network->calls, calls);
    QCOMPARE(s.notice(), notice);
    // A dismissed sheet shows no snack bar, so there is no icon to check in that row.
    if (!notice.isEmpty())
        QCOMPARE(s.f.ui->snackBars().icon(), restartError.isEmpty() ? u"info"_s : u"error"_s);
    // A failed restart leaves the entry for another try.
    QCOMPARE(s.controller.isServerFailed(), failedAfter);
}

void TestHomeShell::drawerPushesSettingsAndAbout_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("page");
    QTest::newRow("settings") << 3 << u"SettingsPage.qml"_s;
    QTest::newRow("about") << 4 << u"AboutPage.qml"_s;
}

// In the compact layout settings and about are pages above the shell and not tabs, so opening them
// must leave the tab beneath unchanged.
void TestHomeShell::drawerPushesSettingsAndAbout()
{
    QFETCH(int, index);
    QFETCH(QString, page);
    Shell s(true, 500);
    s.controller.selectHomeTab(2);
    test::runTask(s.controller.destinationSelected(index, false));
    QCOMPARE(s.topFile(), page);
    QCOMPARE(s.top()->kind(), RouteKind::Page);
    // Tells the page that it was pushed on its own and is not shown as a tab inside the shell.
    QCOMPARE(s.top()->routeSpec().properties.value(u"standalone"_s), QVariant(true));
    // The bottom bar keeps the previous tab.
    QCOMPARE(s.controller.tab(), HomeTab::devices);
    QCOMPARE(s.controller.bottomBarIndex(), 2);
}

// History is left out because its button asks for confirmation and waits for the answer;
// clearButtonUsesTheRememberedFilter() covers it.
void TestHomeShell::floatingButtonOpens_data()
{
    QTest::addColumn<HomeTab>("tab");
    QTest::addColumn<QString>("view");
    QTest::addColumn<RouteKind>("kind");
    QTest::newRow("quick options") << HomeTab::power << u"QuickOptionsSheet.qml"_s << RouteKind::Sheet;
    QTest::newRow("add device") << HomeTab::devices << u"AddDeviceDialog.qml"_s << RouteKind::Dialog;
}

void TestHomeShell::floatingButtonOpens()
{
    QFETCH(HomeTab, tab);
    QFETCH(QString, view);
    QFETCH(RouteKind, kind);
    Shell s;
    s.controller.selectHomeTab(int(tab));
    test::runTask(s.controller.floatingButtonPressed());
    QCOMPARE(s.topFile(), view);
    QCOMPARE(s.top()->kind(), kind);
    // Settings and about have no button: nothing opens.
    s.top()->close();
    // Polled, because closing a route may take a few turns of the event loop. The depth must be 0
    // before the next press, or a leftover route would hide whether something opened.
    QTRY_COMPARE(s.f.ui->navigator().depth(), 0);
    s.controller.selectHomeTab(int(HomeTab::settings));
    test::runTask(s.controller.floatingButtonPressed());
    QCOMPARE(s.f.ui->navigator().depth(), 0);
}

// The button reads the history page's chip at the moment of the tap, even after the page is gone.
void TestHomeShell::clearButtonUsesTheRememberedFilter()
{
    Shell s;
    // A reference to the notifier in the container, so the state read at the end is the one the
    // button has changed.
    PowerHistoryNotifier &history = s.f.container.read(powerHistoryProvider);
    // Two entries with different fingerprints give two device chips, so clearing one device can be
    // told from clearing everything.
    test::runTask(history.addHistoryEntry(
        PowerHistoryRecord{PowerAction::sleep, PowerHistoryDirection::outgoing, PowerHistoryResult::performed,
                           HistoryDetails{.alias = u"Office"_s, .fingerprint = u"aaaa"_s}}));
    test::runTask(history.addHistoryEntry(
        PowerHistoryRecord{PowerAction::lock, PowerHistoryDirection::outgoing, PowerHistoryResult::performed,
                           HistoryDetails{.alias = u"Studio"_s, .fingerprint = u"bbbb"_s}}));
    {
        // The page lives in this block alone. Its destructor has run before the button is pressed,
        // so the chosen chip must have been kept outside the page.
        HistoryPageController page;
        page.begin(*s.f.ui);
        QCOMPARE(page.deviceFilters().size(), 2);
        // Looks the chip up by name, so the test does not depend on which device is listed first.
        const int office = page.deviceFilters().at(0).name == u"Office"_s ? 0 : 1;
        page.selectFilter(office);
    }
    s.controller.selectHomeTab(1);
    // The task waits for the answer to the dialog, so it is launched and finished further down
    // with close(true).
    auto done = test::launch(s.controller.floatingButtonPressed());
    QTRY_COMPARE(s.topFile(), u"ConfirmDialog.qml"_s);
    QCOMPARE(s.top()->routeSpec().properties.value(u"title"_s).toString(), u"Clear history for Office?"_s);
    s.top()->close(true);
    QTRY_VERIFY(*done);
    // The Office entry with fingerprint aaaa is gone and the Studio entry with bbbb is left.
    QCOMPARE(history.state().size(), 1);
    QCOMPARE(history.state().first().fingerprint, std::optional<QString>(u"bbbb"_s));
    QCOMPARE(s.notice(), u"History cleared for Office"_s);
    // The remembered filter outlives the shell, so it is reset here; otherwise the next test in
    // this process would start with the Office chip chosen.
    selectedHistoryFilter() = SelectedHistoryFilter{};
}

// The size grows with the ratio: 256 pixels at 1 and 512 at 2. At 3 it would take 768, which 512
// does not cover, so 1024 is expected.
void TestHomeShell::aboutIconFollowsThePixelRatio_data()
{
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QString>("asset");
    QTest::newRow("1") << 1.0 << u"assets/img/app_icon-256.png"_s;
    QTest::newRow("2") << 2.0 << u"assets/img/app_icon-512.png"_s;
    QTest::newRow("3") << 3.0 << u"assets/img/app_icon-1024.png"_s;
}

void TestHomeShell::aboutIconFollowsThePixelRatio()
{
    QFETCH(double, ratio);
    QFETCH(QString, asset);
    Shell s;
    s.controller.setDevicePixelRatio(ratio);
    QCOMPARE(s.controller.appIconAsset(), asset);
}

void TestHomeShell::everyControlIsNamed_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("failed");
    QTest::newRow("wide") << QSize(1000, 720) << false;
    QTest::newRow("wide, server failed") << QSize(1000, 720) << true;
    QTest::newRow("compact") << QSize(500, 720) << false;
    QTest::newRow("compact, server failed") << QSize(500, 720) << true;
}

// Builds its own fixture and not a Shell, because the loaded view brings its own controller and a
// second one would act on the same providers.
void TestHomeShell::everyControlIsNamed()
{
    QFETCH(QSize, size);
    QFETCH(bool, failed);
    test::UiFixture f;
    auto network = std::make_shared<test::FakeHomeNetwork>();
    network->running = !failed;
    test::supplyPageServices(f.container, *f.network, f.clock, f.timers);
    f.container.override(homeNetworkProvider, std::shared_ptr<HomeNetwork>(network));
    // Done before the view is loaded, so that the failure rows show their entry from the start and
    // not after a later change.
    f.container.read(serverStartDoneProvider).markServerStartDone();
    f.attach();
    QQuickItem *shell = f.loadView(u"HomeShell.qml"_s, {}, size);
    // The controller the view made, read through its QML property, so the checks below steer what
    // is actually on screen.
    auto *controller = shell->property("controller").value<HomeShellController *>();
    QVERIFY(controller);
    QCOMPARE(controller->compact(), size.width() < 700);
    QCOMPARE(controller->isServerFailed(), failed);
    const bool compact = size.width() < 700;
    // The layouts exclude each other: the rail shows when wide, and the bottom bar and app bar
    // when compact.
    QCOMPARE(f.findItem(u"homeRail"_s)->isVisible(), !compact);
    QCOMPARE(f.findItem(u"homeBottomBar"_s)->isVisible(), compact);
    QCOMPARE(f.findItem(u"homeAppBar"_s)->isVisible(), compact);
    QCOMPARE(f.findItem(u"railFailure"_s)->isVisible(), !compact && failed);
    // In the compact app bar the failure button is expected when the server has failed and the
    // settings button otherwise.
    if (compact)
        QVERIFY(f.findItem(failed ? u"failureButton"_s : u"settingsButton"_s));
    for (int tab = 0; tab < homeTabCount; ++tab) {
        controller->selectHomeTab(tab);
        QTRY_VERIFY(f.window()->isExposed());
        // Lets the view catch up with the new tab, so that the check sees its controls and not
        // those of the tab before.
        QCoreApplication::processEvents();
        // On failure the message starts with the tab index and lists the controls without a name,
        // so the row and the message together locate them.
        QVERIFY2(test::unnamedControls(f.window()).isEmpty(),
                 qPrintable(QString::number(tab) + u": "_s + test::unnamedControls(f.window()).join(u"; "_s)));
    }
}

QTEST_MAIN(TestHomeShell)
} // namespace tst_home_shell

#include "tst_home_shell.moc"
