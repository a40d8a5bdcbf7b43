/*
 * Holds the home shell's tab, layout and server state, and turns input from the view into signals
 * and navigation. Free functions make the decisions from plain values, and the controller carries
 * them out. A tab choice goes through selectHomeTab into the shared notifier and on to
 * setCurrentTab, which the notifier's own changes also reach. Tab changes and crossings of the
 * compact limit both end in applyLayoutRule, which may select another tab. start() must run before
 * the server state or the failure sheet is used, because it sets network_.
 */
#include "ui/home/home_shell_controller.h"

#include "core/coro.h"
#include "core/l10n/locale_settings.h"
#include "core/l10n/translations.h"
#include "core/log.h"
#include "ui/current_texts.h"
#include "ui/dialogs.h"
#include "ui/history/history_actions.h"
#include "ui/home/home_network.h"
#include "ui/layout.h"
#include "ui/navigator.h"
#include "ui/settings/settings_actions.h"
#include "ui/snack_bar.h"

#include <QPointer>

namespace vv::ui {

namespace {

bool compactOnly(HomeTab tab) { return tab == HomeTab::settings || tab == HomeTab::about; }
} // namespace

// The cast needs the bar's order to match the enum values of its tabs.
int bottomBarIndex(HomeTab tab) { return compactOnly(tab) ? 0 : int(tab); }

// nullopt means the tab may stay; applyLayoutRule then does nothing, which ends its chain of
// calls.
std::optional<HomeTab> tabForLayout(bool compact, HomeTab tab)
{
    if (compact && compactOnly(tab))
        return HomeTab::power;
    return std::nullopt;
}

FloatingButton floatingButtonFor(HomeTab tab, bool historySelectionActive)
{
    switch (tab) {
    case HomeTab::power:
        return FloatingButton::quickOptions;
    case HomeTab::history:
        // Clearing the history is not offered while entries are being selected.
        return historySelectionActive ? FloatingButton::none : FloatingButton::clearHistory;
    case HomeTab::devices:
        return FloatingButton::add;
    case HomeTab::settings:
    case HomeTab::about:
        return FloatingButton::none;
    }
    return FloatingButton::none;
}

DestinationPlan destinationPlan(int index, bool permanentPanel)
{
    DestinationPlan plan;
    // Set before the index is checked, so a drawer closes even when the entry leads nowhere.
    plan.closeDrawer = !permanentPanel;
    if (index >= failureDestination) {
        // The failure entry opens its sheet and nothing else: there is no tab behind it.
        plan.failureSheet = true;
        return plan;
    }
    const std::optional<HomeTab> tab = homeTabAt(index);
    if (!tab)
        return plan;
    // In the drawer case settings and about open as pages over the shell: as tabs, the compact
    // rule would send them straight back to power. Choosing settings there gives closeDrawer and
    // pushSettings with no selectTab, while the permanent panel gives selectTab alone.
    if (permanentPanel || !compactOnly(*tab))
        plan.selectTab = tab;
    else if (*tab == HomeTab::settings)
        plan.pushSettings = true;
    else
        plan.pushAbout = true;
    return plan;
}

HomeShellController::HomeShellController(QObject *parent) : PageController(parent) {}

HomeShellController::~HomeShellController() = default;

void HomeShellController::start()
{
    HomeTabNotifier &tabs = read(homeTabProvider);
    // The start sequence sets the notifier to power; whoever sets it, the shell follows.
    connect(&tabs, &Notifier::changed, this, [this, &tabs] { setCurrentTab(tabs.state()); });
    ServerStartDoneNotifier &startDone = read(serverStartDoneProvider);
    connect(&startDone, &Notifier::changed, this, &HomeShellController::refreshServer);
    // Set before the refreshServer() call at the end, which returns early while this is null.
    network_ = &read(homeNetworkProvider);
    connect(network_, &HomeNetwork::serverChanged, this, &HomeShellController::refreshServer);
    // Title, tab labels and tooltip are built from the current texts at each read, so these
    // signals are enough to bring in the new language.
    connect(&LocaleSettings::instance(), &LocaleSettings::translationsChanged, this, [this] {
        Q_EMIT titleChanged();
        Q_EMIT tabsChanged();
        Q_EMIT floatingButtonChanged();
    });
    // The start sequence selects power; a scene built again shows the tab the notifier kept.
    selectHomeTab(int(tabs.state()));
    // The connections report later changes only; this picks up a server that started or failed
    // before the shell was built.
    refreshServer();
}

QString HomeShellController::title() const { return homeTabLabel(*texts(), currentTab_); }

void HomeShellController::setWindowWidth(double width)
{
    // Until the first positive width arrives, the layout counts as wide.
    if (width <= 0 || width == windowWidth_)
        return;
    windowWidth_ = width;
    const bool wasCompact = compact_;
    compact_ = isCompactWidth(width);
    Q_EMIT layoutChanged();
    // The rule runs only when the limit is crossed. Going from 800 to 690 makes the layout compact
    // and moves settings to power; going on to 600 emits layoutChanged and nothing more.
    if (compact_ != wasCompact)
        applyLayoutRule();
}

void HomeShellController::setDevicePixelRatio(double ratio)
{
    if (ratio <= 0 || ratio == devicePixelRatio_)
        return;
    devicePixelRatio_ = ratio;
    Q_EMIT devicePixelRatioChanged();
}

QString HomeShellController::appIconAsset() const { return ui::appIconAsset(devicePixelRatio_); }

QString HomeShellController::floatingIcon() const
{
    switch (floatingButton()) {
    case FloatingButton::quickOptions:
        return QStringLiteral("tune");
    case FloatingButton::clearHistory:
        return QStringLiteral("delete_sweep");
    case FloatingButton::add:
        return QStringLiteral("add");
    case FloatingButton::none:
        break;
    }
    return QString();
}

QString HomeShellController::floatingTooltip() const
{
    const TranslationsPtr t = texts();
    switch (floatingButton()) {
    case FloatingButton::quickOptions:
        return t->power().quickOptions();
    case FloatingButton::clearHistory:
        return t->history().clear();
    case FloatingButton::add:
        return t->devices().add();
    case FloatingButton::none:
        break;
    }
    return QString();
}

QVariantList HomeShellController::tabs() const
{
    const TranslationsPtr t = texts();
    QVariantList out;
    // An entry's position is its HomeTab value, the same index that selectHomeTab takes.
    for (int i = 0; i < homeTabCount; ++i) {
        const HomeTab tab = HomeTab(i);
        out << QVariantMap{{QStringLiteral("label"), homeTabLabel(*t, tab)},
                           {QStringLiteral("icon"), homeTabIcon(tab)},
                           {QStringLiteral("selectedIcon"), homeTabSelectedIcon(tab)},
                           {QStringLiteral("outlined"), homeTabHasOutlinedIcon(tab)}};
    }
    return out;
}

void HomeShellController::selectHomeTab(int index)
{
    const std::optional<HomeTab> tab = homeTabAt(index);
    if (!tab)
        return;
    // If the notifier's changed signal has already led to setCurrentTab, the direct call below
    // finds the tab in place and returns. If the notifier held this tab before, the direct call is
    // what moves the shell.
    read(homeTabProvider).dispatch(SelectHomeTabAction{*tab});
    setCurrentTab(*tab);
}

void HomeShellController::setCurrentTab(HomeTab tab)
{
    // Also stops the recursion through applyLayoutRule and selectHomeTab once the tab has settled.
    if (tab == currentTab_)
        return;
    // Taken before the tab changes, to signal only a real difference: settings to about has no
    // button on either side and stays silent, while history to devices swaps one button for
    // another.
    const FloatingButton before = floatingButton();
    currentTab_ = tab;
    Q_EMIT currentTabChanged();
    Q_EMIT titleChanged();
    if (floatingButton() != before)
        Q_EMIT floatingButtonChanged();
    // Comes last, as it can change the tab again: the signals for the first change are out before
    // those for the move to power.
    applyLayoutRule();
}

void HomeShellController::applyLayoutRule()
{
    // Runs on a change of layout or tab only: once on power, the rule holds and nothing repeats.
    if (const std::optional<HomeTab> next = tabForLayout(compact_, currentTab_))
        selectHomeTab(int(*next));
}

void HomeShellController::setHistorySelectionActive(bool active)
{
    // A late call from the history page is dropped when this controller is not mounted.
    if (!mounted() || active == historySelectionActive_)
        return;
    historySelectionActive_ = active;
    Q_EMIT floatingButtonChanged();
}

void HomeShellController::refreshServer()
{
    if (!network_)
        return;
    // The old values are kept because the failure depends on two fields. A server that comes up
    // before the start is over changes serverRunning_ but not the failure, so nothing is emitted;
    // one that stops afterwards turns the failure on.
    const bool wasFailed = isServerFailed();
    const bool wasDone = serverStartDone_;
    serverStartDone_ = read(serverStartDoneProvider).state();
    serverRunning_ = network_->serverRunning();
    if (wasFailed != isServerFailed() || wasDone != serverStartDone_)
        Q_EMIT serverFailedChanged();
}

void HomeShellController::onDestinationSelected(int index, bool permanentPanel)
{
    startDetached(destinationSelected(index, permanentPanel), loggers::init(), QStringLiteral("Navigation failed"));
}

QCoro::Task<void> HomeShellController::destinationSelected(int index, bool permanentPanel)
{
    const DestinationPlan plan = destinationPlan(index, permanentPanel);
    // The drawer is told to close before the sheet is awaited; otherwise it would stay open for as
    // long as the sheet does.
    if (plan.closeDrawer)
        Q_EMIT closeDrawerRequested();
    if (plan.failureSheet) {
        co_await serverFailureDialog();
        co_return;
    }
    // A plan sets at most one of selectTab, pushSettings and pushAbout, so no more than one of
    // these steps runs.
    if (plan.selectTab)
        selectHomeTab(int(*plan.selectTab));
    if (plan.pushSettings)
        openSettingsPage();
    if (plan.pushAbout)
        ui().navigator().open(RouteSpec{RouteKind::Page,
                                        Navigator::kitUrl(QStringLiteral("AboutPage.qml")),
                                        {{QStringLiteral("standalone"), true}},
                                        PageTransition::Material});
}

void HomeShellController::openSettingsPage()
{
    ui().navigator().open(RouteSpec{RouteKind::Page,
                                    Navigator::kitUrl(QStringLiteral("SettingsPage.qml")),
                                    {{QStringLiteral("standalone"), true}},
                                    PageTransition::Material});
}

void HomeShellController::showServerFailureDialog()
{
    startDetached(serverFailureDialog(), loggers::server(), QStringLiteral("Server restart failed"));
}

QCoro::Task<void> HomeShellController::serverFailureDialog()
{
    // The controller can be destroyed while the sheet, the restart or the scan is awaited, so self
    // is checked after a wait before the controller is used.
    QPointer<HomeShellController> self(this);
    const TranslationsPtr t = texts();
    const std::optional<bool> answer =
        co_await showConfirmSheet(ui().navigator(), t->serverFailure().title(), t->serverFailure().body(),
                                  t->serverFailure().restartServer(), true);
    // A sheet closed without an answer gives nullopt and counts as a refusal.
    if (!self || !answer.value_or(false))
        co_return;
    // Copied while the controller is known to exist: the scan after the restart then runs without
    // reading a member, even if the controller is gone by that time.
    HomeNetwork *network = network_;
    std::exception_ptr failure;
    try {
        co_await network->restartFromSettings();
        // The notice needs a mounted page, but the scan below runs either way.
        if (stillMounted(self))
            self->ui().snackBars().showInfo(texts()->notice().serverRestarted());
        co_await network->quickScan();
    } catch (...) {
        // Either step can end here. A restart that throws skips both the notice and the scan; a
        // scan that throws does so after the notice may have been shown.
        failure = std::current_exception();
    }
    // self.data() is null here if the controller was destroyed during the wait.
    if (failure)
        reportRestartFailure(self.data(), failure);
}

void HomeShellController::pressFloatingButton()
{
    startDetached(floatingButtonPressed(), loggers::init(), QStringLiteral("The floating button failed"));
}

QCoro::Task<void> HomeShellController::floatingButtonPressed()
{
    // The button is worked out again at the press from the current tab and selection mode, by the
    // same function that gives the icon and tooltip. The clear case waits for its confirmation;
    // the sheet and the dialog are just opened.
    switch (floatingButton()) {
    case FloatingButton::quickOptions:
        ui().navigator().open(RouteSpec{RouteKind::Sheet,
                                        Navigator::kitUrl(QStringLiteral("QuickOptionsSheet.qml")),
                                        {},
                                        PageTransition::Material});
        break;
    case FloatingButton::clearHistory:
        // The filter as the history page left it at the moment of the tap.
        co_await confirmClearHistory(this, selectedHistoryFilter());
        break;
    case FloatingButton::add:
        ui().navigator().open(RouteSpec{
            RouteKind::Dialog, Navigator::kitUrl(QStringLiteral("AddDeviceDialog.qml")), {}, PageTransition::Material});
        break;
    case FloatingButton::none:
        break;
    }
}

} // namespace vv::ui
