#include "core/startup/init_app.h"

#include "core/log.h"

namespace vv {

QCoro::Task<std::unique_ptr<ProviderContainer>> initApp(QStringList arguments, StartupSteps steps)
{
    const Logger &log = loggers::init();
    log::setRootLevel(log::levelForArguments(arguments));

    std::shared_ptr<StartupStore> store = co_await steps.loadPersistence();
    if (steps.installPluralRules)
        co_await steps.installPluralRules();

    if (steps.desktop) {
        if (steps.handOffToRunningInstance && co_await steps.handOffToRunningInstance(*store)) {
            log.info(QStringLiteral("Another instance is running; it was asked to show its window"));
            co_return std::unique_ptr<ProviderContainer>();
        }
        // Two starts in the same moment both miss a server that is not listening yet.
        if (steps.acquireInstanceLock && !steps.acquireInstanceLock()) {
            log.info(QStringLiteral("Another instance is starting; this one ends"));
            co_return std::unique_ptr<ProviderContainer>();
        }
        try {
            if (steps.initTray)
                co_await steps.initTray();
        } catch (...) {
            log.warning(QStringLiteral("Initializing tray failed: ") + log::describe(std::current_exception()));
        }
        if (steps.initWindowManager)
            steps.initWindowManager();
        if (steps.applyWindowBrightness)
            steps.applyWindowBrightness(store->themeMode());
        if (steps.restoreWindowGeometry)
            steps.restoreWindowGeometry();
        // Without a tray a hidden start would leave the program out of reach.
        const bool trayAvailable = !steps.trayAvailable || steps.trayAvailable();
        if ((!startsHidden(arguments) || !trayAvailable) && steps.showWindow)
            steps.showWindow();
    }

    if (steps.setImageCacheLimit)
        steps.setImageCacheLimit();
    if (steps.desktop && steps.setDesktopPageTransition)
        steps.setDesktopPageTransition();

    auto container = std::make_unique<ProviderContainer>();
    store->supplyTo(*container);
    const DeviceInfo info = steps.loadPlatformInfo ? co_await steps.loadPlatformInfo() : co_await loadPlatformInfo();
    container->override(deviceRawInfoProvider, std::make_shared<DeviceInfo>(info));
    container->override(commandLineArgsProvider, std::make_shared<QStringList>(arguments));
    const OptionalDynamicColors colours =
        steps.loadDynamicColors ? co_await steps.loadDynamicColors() : co_await loadDynamicColors();
    container->override(dynamicColorsProvider, std::make_shared<OptionalDynamicColors>(colours));
    co_return container;
}

} // namespace vv
