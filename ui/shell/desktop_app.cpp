/*
 * Builds the desktop shell, runs the start-up sequence and then the event loop until the program
 * ends. The window shell and tray controller come first, because the steps given to initApp() call
 * into them through the shared DesktopShell. The outcome decides what follows: an error returns 1,
 * an empty container returns 0, and a filled one leads on to the home services and exec(). After
 * the loop the services and the container are taken down before the rest of the shell.
 */
#include "ui/shell/desktop_app.h"

#include "core/coro.h"
#include "core/l10n/locale_settings.h"
#include "core/l10n/translations.h"
#include "core/startup/autostart.h"
#include "core/log.h"
#include "core/native/system_events.h"
#include "core/startup/home_services.h"
#include "core/startup/init_app.h"
#include "core/startup/instance_lock.h"
#include "core/startup/tray.h"
#include "core/startup/window_shell.h"
#include "ui/root_view.h"
#include "ui/shell/qt_tray_icon.h"
#include "ui/shell/qt_window_manager.h"

#include <QCoreApplication>
#include <QQuickWindow>

namespace vv::ui {

namespace {
// Until the settings store is part of the program: the defaults, and no stored identity, so the
// hand-off sends nothing and the lock alone keeps a second instance out.
class DefaultStartupStore final : public StartupStore {
public:
    qint64 port() const override { return 41285; }
    std::optional<StoredSecurityContext> securityContext() const override { return std::nullopt; }
    ThemeMode themeMode() const override { return ThemeMode::system; }
    void supplyTo(ProviderContainer &) override {}
};

// The parts of the desktop shell that live as long as the process.
struct DesktopShell {
    // The order of the members matters, since they are destroyed from the last to the first: the
    // tray controller and the window shell go before the tray and the window they were given.
    QtWindowManager window;
    QtTrayIcon tray;
    InstanceLock lock;
    std::unique_ptr<RootView> rootView;
    std::unique_ptr<WindowShell> shell;
    std::unique_ptr<TrayController> trayController;
    std::unique_ptr<HomeServices> homeServices;
    std::unique_ptr<ProviderContainer> container;
};

TrayTexts currentTrayTexts()
{
    // Functions instead of fixed strings, so the labels are looked up in the language current at
    // the time of each call.
    return {[] { return LocaleSettings::instance().currentTranslations()->tray().show(); },
            [] { return LocaleSettings::instance().currentTranslations()->tray().quit(); }};
}
} // namespace

int runDesktopApp(const QStringList &arguments, const HostServices &host)
{
    loggers::init().info(QStringLiteral("Velvane %1 starting").arg(QStringLiteral(VELVANE_VERSION)));
    auto desktop = std::make_unique<DesktopShell>();
    DesktopShell &d = *desktop;

    WindowShellServices services;
    services.desktop = isDesktop();
    services.macOS = currentPlatform() == TargetPlatform::macOS;
    services.closeToTray = [] { return true; };
    services.trayAvailable = [&d] { return d.tray.available(); };
    services.themeMode = [] { return ThemeMode::system; };
    services.systemBrightness = [] { return Brightness::light; };
    // The tray controller does not exist yet; the lambda reaches it through d only when called,
    // which must not happen before it is created below.
    services.destroyTray = [&d]() -> QCoro::Task<void> { return d.trayController->destroyTray(); };
    services.endProcess = [](int code) { QCoreApplication::exit(code); };
    services.channel = &host.channel;
    d.shell = std::make_unique<WindowShell>(d.window, services);
    d.window.onEvent = [&d](const QString &name) { d.shell->windowEvent(name); };
    d.trayController = std::make_unique<TrayController>(
        d.tray, *d.shell,
        currentTrayTexts(),
        services.desktop, currentPlatform() == TargetPlatform::windows);

    StartupSteps steps;
    steps.desktop = services.desktop;
    steps.loadPersistence = []() -> QCoro::Task<std::shared_ptr<StartupStore>> {
        co_return std::make_shared<DefaultStartupStore>();
    };
    steps.acquireInstanceLock = [&d] { return d.lock.acquire(InstanceLock::defaultName()); };
    steps.initTray = [&d] { return d.trayController->initTray(); };
    steps.trayAvailable = [&d] { return d.trayController->available(); };
    steps.initWindowManager = [&d] {
        d.rootView = startRootView();
        // An exception thrown in this step is meant to surface as the failed outcome of initApp(),
        // which ends the program with code 1.
        if (!d.rootView)
            throw std::runtime_error("the main view did not load");
        const auto roots = d.rootView->engine().rootObjects();
        auto *window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
        if (!window)
            throw std::runtime_error("the main view has no window");
        // The window has to be attached before the shell asks for closing to be intercepted on it.
        d.window.attach(window);
        d.shell->enablePreventClose();
    };
    steps.applyWindowBrightness = [&d](ThemeMode mode) {
        // Only dark gives a dark window; light and system both give a light one.
        d.shell->applySystemBrightness(mode == ThemeMode::dark ? Brightness::dark : Brightness::light);
    };
    steps.showWindow = [&d] { startDetached(d.shell->showWindow(), loggers::init(), QStringLiteral("Showing the window failed")); };

    std::optional<Outcome<std::unique_ptr<ProviderContainer>>> result;
    // Everything comes in as parameters, which are kept in the coroutine's frame. Captures would
    // belong to the lambda object, which is gone after this statement while the coroutine may
    // still be suspended.
    auto start = [](QStringList args, StartupSteps s,
                    std::optional<Outcome<std::unique_ptr<ProviderContainer>>> *out) -> QCoro::Task<void> {
        *out = co_await captured(initApp(std::move(args), std::move(s)));
    }(arguments, std::move(steps), &result);
    // exec() has not begun, so events are processed by hand here; suspended steps need them to
    // resume and finally fill the result.
    while (!result)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    if (result->index() == 1) {
        loggers::init().warning(QStringLiteral("Start-up failed"), log::describe(std::get<1>(*result)));
        return 1;
    }
    d.container = std::move(std::get<0>(*result));
    if (!d.container)
        return 0; // another instance runs: nothing was built

    // The tray labels follow the language.
    QObject::connect(&LocaleSettings::instance(), &LocaleSettings::translationsChanged, &d.tray, [&d] {
        // Running initTray() again makes the controller ask for its labels anew.
        startDetached(d.trayController->initTray(), loggers::trayHelper(), QStringLiteral("Failed to init tray"));
    });

    // The server, discovery and settings join these hooks as they become part of the program; the
    // autostart sync waits for the stored setting, so it cannot switch a login item off by default.
    HomeServiceHooks hooks;
    hooks.desktop = services.desktop;
    d.homeServices = std::make_unique<HomeServices>(hooks, host.systemEvents);
    startDetached(d.homeServices->initHomeServices(), loggers::init(), QStringLiteral("Starting the services failed"));

    const int code = QCoreApplication::exec();
    // The services go before the window and the tray they use.
    d.homeServices.reset();
    // Released explicitly after the services; the remaining parts go with the DesktopShell on
    // return.
    d.container.reset();
    return code;
}

} // namespace vv::ui
