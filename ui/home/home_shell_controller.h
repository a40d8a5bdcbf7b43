#pragma once
// The home shell's state: the tab in front, the compact or wide layout, the history page's
// selection mode, whether the service start is over and whether the server then failed. The view
// only lays these out; every rule of which navigation, button or failure entry shows lives here.
#include "core/notifier.h"
#include "core/providers.h"
#include "ui/home/home_tab.h"
#include "ui/page_controller.h"

#include <QCoroTask>
#include <QVariantList>
#include <optional>

namespace vv::ui {

class HomeNetwork;

// Narrower than this (logical pixels of window width) is the compact layout.
inline constexpr double compactWidthLimit = 700.0;
inline bool isCompactWidth(double windowWidth) { return windowWidth < compactWidthLimit; }

// The compact bottom bar holds power, history and devices; on settings or about it shows power.
int bottomBarIndex(HomeTab tab);

// A compact layout never stays on settings or about: the tab it moves to, if any.
std::optional<HomeTab> tabForLayout(bool compact, HomeTab tab);

enum class FloatingButton { none, quickOptions, clearHistory, add };
FloatingButton floatingButtonFor(HomeTab tab, bool historySelectionActive);

// A failure only once the start attempt is over: a server still starting is no failure.
inline bool serverFailed(bool serverStartDone, bool serverRunning) { return serverStartDone && !serverRunning; }

// The navigation list's index of the failure entry, after the five tabs.
inline constexpr int failureDestination = homeTabCount;

// What choosing an entry of the rail (permanentPanel) or the drawer does, in this order.
struct DestinationPlan {
    bool closeDrawer = false;
    bool failureSheet = false;
    std::optional<HomeTab> selectTab;
    bool pushSettings = false;
    bool pushAbout = false;
    bool operator==(const DestinationPlan &) const = default;
};
DestinationPlan destinationPlan(int index, bool permanentPanel);

// Set once by the start sequence when its server start attempt is over; the shell may be built
// before or after, so the mark is kept in the container.
class ServerStartDoneNotifier : public StateNotifier<bool> {
    Q_OBJECT
public:
    ServerStartDoneNotifier() : StateNotifier(false) {}
    void markServerStartDone()
    {
        if (!state())
            setState(true);
    }
};

inline const Provider<ServerStartDoneNotifier> serverStartDoneProvider{
    QStringLiteral("serverStartDoneProvider"),
    [](ProviderContainer &) { return std::make_shared<ServerStartDoneNotifier>(); }};

class HomeShellController : public PageController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int currentTab READ currentTab NOTIFY currentTabChanged)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    // The view hands in the window's width (not its own); zero or less is ignored.
    Q_PROPERTY(double windowWidth READ windowWidth WRITE setWindowWidth NOTIFY layoutChanged)
    Q_PROPERTY(bool compact READ compact NOTIFY layoutChanged)
    Q_PROPERTY(double devicePixelRatio READ devicePixelRatio WRITE setDevicePixelRatio NOTIFY devicePixelRatioChanged)
    // The application icon for that ratio: the view keeps it loaded, so the about page shows it
    // at once.
    Q_PROPERTY(QString appIconAsset READ appIconAsset NOTIFY devicePixelRatioChanged)
    Q_PROPERTY(int bottomBarIndex READ bottomBarIndex NOTIFY currentTabChanged)
    Q_PROPERTY(bool historySelectionActive READ historySelectionActive NOTIFY floatingButtonChanged)
    // FloatingButton as an int (0 none, 1 quick options, 2 clear history, 3 add), its glyph and tooltip.
    Q_PROPERTY(int floatingButton READ floatingButtonInt NOTIFY floatingButtonChanged)
    Q_PROPERTY(QString floatingIcon READ floatingIcon NOTIFY floatingButtonChanged)
    Q_PROPERTY(QString floatingTooltip READ floatingTooltip NOTIFY floatingButtonChanged)
    Q_PROPERTY(bool serverStartDone READ serverStartDone NOTIFY serverFailedChanged)
    Q_PROPERTY(bool serverFailed READ isServerFailed NOTIFY serverFailedChanged)
    // One entry per tab in order: {label, icon, selectedIcon, outlined}.
    // Changes only with the language: the navigation lists are not rebuilt when the tab changes.
    Q_PROPERTY(QVariantList tabs READ tabs NOTIFY tabsChanged)
public:
    explicit HomeShellController(QObject *parent = nullptr);
    ~HomeShellController() override;

    int currentTab() const { return int(currentTab_); }
    HomeTab tab() const { return currentTab_; }
    QString title() const;
    double windowWidth() const { return windowWidth_; }
    void setWindowWidth(double width);
    bool compact() const { return compact_; }
    double devicePixelRatio() const { return devicePixelRatio_; }
    void setDevicePixelRatio(double ratio);
    QString appIconAsset() const;
    int bottomBarIndex() const { return ui::bottomBarIndex(currentTab_); }
    bool historySelectionActive() const { return historySelectionActive_; }
    FloatingButton floatingButton() const { return floatingButtonFor(currentTab_, historySelectionActive_); }
    int floatingButtonInt() const { return int(floatingButton()); }
    QString floatingIcon() const;
    QString floatingTooltip() const;
    bool serverStartDone() const { return serverStartDone_; }
    bool isServerFailed() const { return serverFailed(serverStartDone_, serverRunning_); }
    QVariantList tabs() const;

    // Makes the tab of that index (0..4) current in the notifier and here, and moves the pages
    // at once; any other index is ignored.
    Q_INVOKABLE void selectHomeTab(int index);
    // The history page's selection mode started or ended.
    Q_INVOKABLE void setHistorySelectionActive(bool active);
    Q_INVOKABLE void onDestinationSelected(int index, bool permanentPanel);
    Q_INVOKABLE void showServerFailureDialog();
    // The compact app bar's settings button: the settings page over the shell.
    Q_INVOKABLE void openSettingsPage();
    Q_INVOKABLE void pressFloatingButton();

    // The handlers behind the invokables, for tests to await.
    QCoro::Task<void> destinationSelected(int index, bool permanentPanel);
    QCoro::Task<void> serverFailureDialog();
    QCoro::Task<void> floatingButtonPressed();

Q_SIGNALS:
    void currentTabChanged();
    void titleChanged();
    void tabsChanged();
    void layoutChanged();
    void devicePixelRatioChanged();
    void floatingButtonChanged();
    void serverFailedChanged();
    // The view closes its drawer.
    void closeDrawerRequested();

protected:
    void start() override;

private:
    void setCurrentTab(HomeTab tab);
    void applyLayoutRule();
    void refreshServer();

    HomeTab currentTab_ = HomeTab::power;
    double windowWidth_ = 0;
    bool compact_ = false;
    double devicePixelRatio_ = 1;
    bool historySelectionActive_ = false;
    bool serverStartDone_ = false;
    bool serverRunning_ = false;
    HomeNetwork *network_ = nullptr;
};

} // namespace vv::ui
