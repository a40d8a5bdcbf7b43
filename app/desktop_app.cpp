#include "app/desktop_app.h"

#include "app/network_wiring.h"
#include "core/coro.h"
#include "core/l10n/locale_settings.h"
#include "core/l10n/translations.h"
#include "core/log.h"
#include "core/prefs/json_file_store.h"
#include "core/native/system_events.h"
#include "core/settings/settings_notifier.h"
#include "core/startup/bounded_wait.h"
#include "core/startup/home_services.h"
#include "core/startup/init_app.h"
#include "core/startup/instance_lock.h"
#include "core/startup/tray.h"
#include "core/startup/window_shell.h"
#include "core/tls/security_context.h"
#include "net/discovery/nearby_devices.h"
#include "net/discovery/network_state.h"
#include "net/http/show_handoff.h"
#include "net/power/keep_awake.h"
#include "net/power/power_notices.h"
#include "net/power/power_permissions.h"
#include "net/power/power_texts.h"
#include "net/scan/scan_service.h"
#include "ui/devices/pairing_request_page.h"
#include "ui/home/home_shell_controller.h"
#include "ui/home/home_tab.h"
#include "ui/icons.h"
#include "ui/navigator.h"
#include "ui/permission_prompt.h"
#include "ui/root_controller.h"
#include "ui/root_view.h"
#include "ui/snack_bar.h"
#include "ui/theme_controller.h"
#include "ui/ui_services.h"
#include "ui/shell/qt_tray_icon.h"
#include "ui/shell/qt_window_manager.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmapCache>
#include <QPointer>
#include <QQuickWindow>
#include <QWindow>

#include <cstdio>

namespace vv {

// The store: opened once the instance lock is held; peeked at while another instance holds it.

class StoredWindowGeometry final : public WindowGeometryStore {
public:
    explicit StoredWindowGeometry(std::shared_ptr<PersistenceService> persistence)
        : persistence_(std::move(persistence))
    {}
    std::optional<QString> windowDimensions() const override { return persistence_->getWindowDimensions(); }
    LegacyWindowKeys legacyWindowKeys() const override
    {
        const LegacyWindowGeometry g = persistence_->getLegacyWindowGeometry();
        return LegacyWindowKeys{g.x, g.y, g.width, g.height};
    }
    QCoro::Task<void> setWindowDimensions(QString json) override
    {
        co_await persistence_->setWindowDimensions(std::move(json));
    }

private:
    std::shared_ptr<PersistenceService> persistence_;
};

namespace {

// The opened settings store as start-up reads it.
class PersistenceStartupStore final : public StartupStore {
public:
    explicit PersistenceStartupStore(std::shared_ptr<PersistenceService> persistence)
        : persistence_(std::move(persistence))
    {}
    qint64 port() const override { return persistence_->getPort(); }
    std::optional<StoredSecurityContext> securityContext() const override
    {
        try {
            return persistence_->getSecurityContext();
        } catch (...) {
            return std::nullopt;
        }
    }
    ThemeMode themeMode() const override { return persistence_->getThemeMode(); }
    void supplyTo(ProviderContainer &container) override { container.override(persistenceProvider, persistence_); }
    QString singleInstanceToken() const { return persistence_->getSingleInstanceToken(); }

private:
    std::shared_ptr<PersistenceService> persistence_;
};

QCoro::Task<std::shared_ptr<StartupStore>> openStore(DesktopShell *d)
{
    PersistenceHooks hooks = standardPersistenceHooks();
    hooks.defaultAlias = [] { return defaultDeviceAlias(); };
    d->persistence = co_await loadPersistence(std::move(hooks));
    d->geometry = std::make_unique<StoredWindowGeometry>(d->persistence);
    co_return std::make_shared<PersistenceStartupStore>(d->persistence);
}

std::shared_ptr<StartupStore> peekStore()
{
    auto prefs =
        std::shared_ptr<PreferencesStore>(JsonFilePreferencesStore::open(JsonFilePreferencesStore::defaultPath()));
    return std::make_shared<PersistenceStartupStore>(std::make_shared<PersistenceService>(std::move(prefs), false));
}

// The hand-off: the running instance of this installation presents the stored certificate, so
// only it is asked.
QCoro::Task<bool> handOff(const StartupStore &store)
{
    ShowHandoff handoff;
    const qint64 port = store.port();
    handoff.port = port > 0 && port <= 65535 ? quint16(port) : 0;
    if (const auto stored = store.securityContext()) {
        handoff.fingerprint = stored->certificateHash;
        handoff.identity = loadSecurityContext(*stored);
    }
    if (const auto *ours = dynamic_cast<const PersistenceStartupStore *>(&store))
        handoff.token = ours->singleInstanceToken();
    co_return co_await askRunningInstanceToShow(std::move(handoff));
}

// The tray: its labels in the current language.
TrayTexts currentTrayTexts()
{
    return {[] { return LocaleSettings::instance().currentTranslations()->tray().show(); },
            [] { return LocaleSettings::instance().currentTranslations()->tray().quit(); }};
}

// The window manager: the scene is built when the window is shown and given back when it hides.

bool hasDisplay()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// The brightness of the theme as it now stands: the chosen mode, or the system's under "system".
void applyThemeBrightness(WindowShell &shell, const ui::ThemeController &theme)
{
    shell.applySystemBrightness(theme.isDark() ? Brightness::dark : Brightness::light);
}

QWindow *buildScene(DesktopShell &d)
{
    loggers::init().fine(QStringLiteral("Building the window's scene"));
    d.rootView = ui::startRootView(d.ui.get());
    if (!d.rootView)
        throw std::runtime_error("the main view did not load");
    const auto roots = d.rootView->engine().rootObjects();
    auto *window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
    if (!window) {
        d.rootView.reset();
        throw std::runtime_error("the main view has no window");
    }
    return window;
}

void releaseScene(DesktopShell &d)
{
    // The engine takes its components, items, JavaScript heap and the window's graph with it.
    d.rootView.reset();
    ui::releaseFonts();
    loggers::init().fine(QStringLiteral("Released the window's scene"));
}

} // namespace

// The shell over the window and the tray, built before start-up runs.

DesktopShell::DesktopShell() = default;
DesktopShell::~DesktopShell() = default;

void buildDesktopShell(DesktopShell &d, const HostServices *host)
{
    d.ui = std::make_unique<ui::UiServices>(qtTimers(), systemClock());
    WindowShellEnvironment services;
    services.desktop = isDesktop();
    services.macOS = currentPlatform() == TargetPlatform::macOS;
    services.closeToTray = [&d] { return !d.container || d.container->read(settingsProvider).state().closeToTray; };
    services.trayAvailable = [&d] { return d.tray.available(); };
    services.themeMode = [&d] {
        return d.container ? d.container->read(settingsProvider).state().themeMode : ThemeMode::system;
    };
    services.systemBrightness = [&d] {
        return d.ui && d.ui->theme().systemDark() ? Brightness::dark : Brightness::light;
    };
    services.stopKeepAwakeOnExit = [&d]() -> QCoro::Task<void> {
        if (!d.container)
            return []() -> QCoro::Task<void> { co_return; }();
        return d.container->read(keepAwakeProvider).stopKeepAwakeOnExit();
    };
    services.sendExitAnnouncement = [&d]() -> QCoro::Task<void> {
        if (!d.container)
            return []() -> QCoro::Task<void> { co_return; }();
        return d.container->read(nearbyDevicesProvider).sendExitAnnouncement();
    };
    services.destroyTray = [&d]() -> QCoro::Task<void> { return d.trayController->destroyTray(); };
    services.endProcess = [](int code) { QCoreApplication::exit(code); };
    services.channel = host ? &host->channel : nullptr;
    d.shell = std::make_unique<WindowShell>(d.window, services);
    d.window.onEvent = [&d](const QString &name) { d.shell->windowEvent(name); };
    const TargetPlatform platform = currentPlatform();
    const TrayIconKind trayIcon = platform == TargetPlatform::windows ? TrayIconKind::windowsIcon
                                  : platform == TargetPlatform::macOS ? TrayIconKind::menuBarTemplate
                                                                      : TrayIconKind::coloured;
    d.trayController =
        std::make_unique<TrayController>(d.tray, *d.shell, currentTrayTexts(), services.desktop, trayIcon);
}

// The start-up steps, in the order initApp runs them.
StartupSteps desktopStartupSteps(DesktopShell &d)
{
    StartupSteps steps;
    steps.desktop = isDesktop();
    steps.acquireInstanceLock = [&d] { return d.lock.acquire(InstanceLock::defaultPath()); };
    steps.peekPersistence = [] { return peekStore(); };
    steps.handOffToRunningInstance = [](const StartupStore &store) { return handOff(store); };
    steps.pause = [](Millis delay) -> QCoro::Task<void> { co_await qtTimers().sleep(delay); };
    steps.loadPersistence = [&d] { return openStore(&d); };
    steps.installPluralRules = [] { return LocaleSettings::instance().installStartupPluralRules(); };
    steps.initTray = [&d] { return d.trayController->initTray(); };
    // Without a display (offscreen) there is no one to reach: a hidden start stays hidden.
    steps.trayAvailable = [&d] { return d.trayController->available() || !hasDisplay(); };
    // The scene is built when the window is first shown, and given back when it is hidden again.
    steps.initWindowManager = [&d] {
        d.window.buildWindow = [&d] { return buildScene(d); };
        d.window.releaseWindow = [&d] { releaseScene(d); };
        ui::holdSceneWhileRoutesOpen(d.window, d.ui->navigator());
        d.shell->enablePreventClose();
        // The system's brightness is watched from here on; it matters only under "system".
        ui::ThemeController *theme = &d.ui->theme();
        QObject::connect(theme, &ui::ThemeController::changed, &d.window,
                         [&d, theme, systemDark = theme->systemDark()]() mutable {
                             if (theme->systemDark() == systemDark)
                                 return;
                             systemDark = theme->systemDark();
                             d.shell->onPlatformBrightnessChanged();
                         });
    };
    steps.applyWindowBrightness = [&d](ThemeMode mode) {
        ui::ThemeController &theme = d.ui->theme();
        theme.setThemeMode(mode);
        applyThemeBrightness(*d.shell, theme);
    };
    steps.restoreWindowGeometry = [&d] {
        if (!d.geometry)
            return;
        d.shell->setGeometryStore(d.geometry.get());
        d.shell->restoreWindowGeometry(*d.geometry);
    };
    steps.showWindow = [&d] {
        startDetached(d.shell->showWindow(), loggers::init(), QStringLiteral("Showing the window failed"));
    };
    // QPixmapCache counts in KiB.
    steps.setImageCacheLimit = [] { QPixmapCache::setCacheLimit(int(imageCacheLimitBytes / 1024)); };
    return steps;
}

// The container, out of the steps; the start-up values reach the theme once it exists.

namespace {

void applyStartupValues(DesktopShell &d)
{
    if (!d.container || !d.ui)
        return;
    const OptionalDynamicColors colours = d.container->read(dynamicColorsProvider);
    d.ui->theme().setDynamicPrimary(colours ? std::optional<QRgb>(QRgb(colours->primaryArgb)) : std::nullopt);
}

} // namespace

QCoro::Task<bool> initDesktop(DesktopShell *d, QStringList arguments, StartupSteps steps)
{
    d->container = co_await initApp(std::move(arguments), std::move(steps));
    if (!d->container)
        co_return false;
    applyStartupValues(*d);
    co_return true;
}

namespace {

// The network services: the host's channel, the window to bring forward and the pairing views.
NetworkWiring desktopNetworkWiring(DesktopShell *d, const HostServices *host, bool desktop)
{
    NetworkWiring wiring;
    wiring.channel = &host->channel;
    wiring.showWindow = [d] {
        startDetached(d->shell->showWindow(), loggers::init(), QStringLiteral("Showing the window failed"));
    };
    wiring.desktop = desktop;
    wiring.pairingUi = ui::navigatorPairingUi(*d->ui);
    wiring.pairingPrompt = std::make_shared<ui::ViewPairingPrompt>(d->ui->navigator());
    return wiring;
}

// The root view reaches the services; the tray labels follow the language.
void connectRootView(DesktopShell &d)
{
    ui::UiServices &ui = *d.ui;
    WindowShell *shell = d.shell.get();
    ui.root().setExitApp(
        [shell] { startDetached(shell->exitApp(), loggers::init(), QStringLiteral("Exiting failed")); });
    ui::ThemeController *theme = &ui.theme();
    ui.root().setApplyThemeBrightness([shell, theme] { applyThemeBrightness(*shell, *theme); });
    followNetworkChanges(*d.container, &ui);
    ui.attach(*d.container);
    QObject::connect(&LocaleSettings::instance(), &LocaleSettings::translationsChanged, &d.tray, [&d] {
        startDetached(d.trayController->initTray(), loggers::trayHelper(), QStringLiteral("Failed to init tray"));
    });
}

constexpr Millis firstFrameLimit{500};
constexpr Millis firstFramePoll{10};

// The first frame of a shown window goes out before the services start: nothing they do is on it.
// Bounded, since a window that is never exposed sends no frame.
QCoro::Task<void> firstFrameSent(QQuickWindow *shown)
{
    QPointer<QQuickWindow> window(shown);
    if (!window || !window->isVisible())
        co_return;
    auto sent = std::make_shared<bool>(false);
    const QMetaObject::Connection connection = QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [sent] { *sent = true; }, Qt::QueuedConnection);
    for (Millis waited{0}; !*sent && window && waited < firstFrameLimit; waited += firstFramePoll)
        co_await qtTimers().sleep(firstFramePoll);
    QObject::disconnect(connection);
}

// The home services: the network services' hooks, and the user interface's.
HomeServiceHooks desktopHomeServiceHooks(DesktopShell *d, bool desktop)
{
    HomeServiceHooks hooks = networkHomeServiceHooks(*d->container, desktop);
    ui::UiServices *ui = d->ui.get();
    hooks.applyThemeBrightness = [d]() -> QCoro::Task<void> {
        applyThemeBrightness(*d->shell, d->ui->theme());
        co_return;
    };
    // The home shell's state lives in the controllers, shown or not.
    hooks.mounted = [d] { return d->ui != nullptr; };
    hooks.portChangedText = [] { return LocaleSettings::instance().currentTranslations()->notice().portMigrated(); };
    hooks.showErrorSnackBar = [ui](const QString &text) { ui->snackBars().showError(text); };
    hooks.showInfoSnackBar = [ui](const QString &text) { ui->snackBars().showInfo(text); };
    ProviderContainer *c = d->container.get();
    hooks.selectPowerTab = [c] { c->read(ui::homeTabProvider).dispatch(ui::SelectHomeTabAction{ui::HomeTab::power}); };
    hooks.markServerStartDone = [c] { c->read(ui::serverStartDoneProvider).markServerStartDone(); };
    return hooks;
}

// Queued: start-up may end before the event loop runs, and an exit asked for then is ignored.
void endProcessSoon(int code)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

// An autostart has no terminal: where there is a display the reason is shown as well.
void reportStartupFailure(const QString &reason)
{
    const QByteArray line = "Velvane could not start: " + reason.toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    if (qobject_cast<QApplication *>(QCoreApplication::instance()) && hasDisplay())
        QMessageBox::critical(nullptr, QStringLiteral("Velvane"),
                              QStringLiteral("Velvane could not start.\n\n") + reason);
}

} // namespace

QCoro::Task<void> startDesktop(DesktopShell *d, QStringList arguments, StartupSteps steps, const HostServices *host,
                               bool desktop)
{
    Outcome<bool> result = co_await captured(initDesktop(d, std::move(arguments), std::move(steps)));
    if (result.index() == 1) {
        const QString reason = log::describe(std::get<1>(result));
        loggers::init().warning(QStringLiteral("Start-up failed"), reason);
        reportStartupFailure(reason);
        endProcessSoon(1);
        co_return;
    }
    if (!std::get<0>(result)) {
        endProcessSoon(0); // another instance runs: nothing was built
        co_return;
    }

    const NetworkWiring wiring = desktopNetworkWiring(d, host, desktop);
    wireNetworkServices(*d->container, wiring);
    d->wired = true;
    connectRootView(*d);
    co_await firstFrameSent(qobject_cast<QQuickWindow *>(d->window.window()));

    const HomeServiceHooks hooks = desktopHomeServiceHooks(d, desktop);
    d->homeServices = std::make_unique<HomeServices>(hooks, host->systemEvents);
    co_await d->homeServices->initHomeServices();
}

// The exit.

namespace {

// The task's failure is logged; runLoopUntilDone only waits.
QCoro::Task<void> logged(QCoro::Task<void> task, QString what)
{
    try {
        co_await std::move(task);
    } catch (...) {
        loggers::init().warning(what, log::describe(std::current_exception()));
    }
}

} // namespace

void stopDesktop(DesktopShell &d)
{
    // The server and the listener close before the services they use go away.
    if (d.container && d.wired)
        runLoopUntilDone(logged(stopNetworkServices(*d.container), QStringLiteral("Stopping the services failed")),
                         Millis(2000));
    d.homeServices.reset();
    // The scene goes before the services it reads.
    d.window.releaseWindow = nullptr;
    d.window.attach(nullptr);
    d.rootView.reset();
    // Open routes (an incoming pairing page answers no as it closes) still reach the services.
    d.ui->detach();
    d.ui.reset();
    d.container.reset();
}

} // namespace vv
