/*
 * Runs start-up as one coroutine with three outcomes: a filled container, a null pointer when
 * another instance took the request over, or an exception. On the desktop the lock comes before
 * the store is loaded, and the hand-off before tray and window, so a start that gives way leaves
 * nothing on screen. The work arrives as callbacks, and an unset one is skipped or replaced by a
 * default; only loadPersistence is called without a check.
 */
#include "core/startup/init_app.h"

#include "core/log.h"

#include <stdexcept>

namespace vv {

QCoro::Task<std::unique_ptr<ProviderContainer>> initApp(QStringList arguments, StartupSteps steps)
{
    const Logger &log = loggers::init();
    log::setRootLevel(log::levelForArguments(arguments));

    // Two starts in the same moment: only the holder of the lock may migrate the store or make an
    // identity. The other asks it to show itself once its server answers, and takes over if it dies.
    if (steps.desktop && steps.acquireInstanceLock && !steps.acquireInstanceLock()) {
        bool acquired = false;
        // Each round asks the holder, waits, then tries the lock, so the waits alone come to 80
        // times 250 ms, or 20 s. The time the hand-offs take is added to that.
        for (int attempt = 0; attempt < lockHolderAttempts && !acquired; ++attempt) {
            if (steps.peekPersistence && steps.handOffToRunningInstance) {
                // Read afresh each round, since the holder may still be writing its settings.
                // Loading here instead could migrate the store without the lock.
                const std::shared_ptr<StartupStore> current = steps.peekPersistence();
                if (co_await steps.handOffToRunningInstance(*current)) {
                    log.info(QStringLiteral("Another instance is running; it was asked to show its window"));
                    co_return std::unique_ptr<ProviderContainer>();
                }
            }
            if (steps.pause)
                co_await steps.pause(lockHolderRetryDelay);
            acquired = steps.acquireInstanceLock();
        }
        // Said, and a failure: a start that gives up is not one that handed over to a window.
        if (!acquired)
            throw std::runtime_error(QStringLiteral("Another instance holds the instance lock and did not answer "
                                                    "within %1 s")
                                         .arg((lockHolderAttempts * lockHolderRetryDelay).count() / 1000)
                                         .toStdString());
    }

    std::shared_ptr<StartupStore> store = co_await steps.loadPersistence();
    if (steps.installPluralRules)
        co_await steps.installPluralRules();
    log.fine(QStringLiteral("Settings loaded"));

    if (steps.desktop) {
        // Asked even with the lock in hand, now with the loaded store: an instance that answers
        // ends this start before any tray or window exists.
        if (steps.handOffToRunningInstance && co_await steps.handOffToRunningInstance(*store)) {
            log.info(QStringLiteral("Another instance is running; it was asked to show its window"));
            co_return std::unique_ptr<ProviderContainer>();
        }
        log.fine(QStringLiteral("No other instance answered"));
        // A failing tray is logged and start-up goes on without it, while an exception from the
        // window steps below leaves initApp.
        try {
            if (steps.initTray)
                co_await steps.initTray();
        } catch (...) {
            log.warning(QStringLiteral("Initializing tray failed: ") + log::describe(std::current_exception()));
        }
        log.fine(QStringLiteral("Tray set up"));
        if (steps.initWindowManager)
            steps.initWindowManager();
        if (steps.applyWindowBrightness)
            steps.applyWindowBrightness(store->themeMode());
        if (steps.restoreWindowGeometry)
            steps.restoreWindowGeometry();
        // Without a tray a hidden start would leave the program out of reach.
        const bool trayAvailable = !steps.trayAvailable || steps.trayAvailable();
        // With "/startup" and a tray the window stays hidden; with the same argument and no tray
        // it is shown. An unset trayAvailable counts as a tray being there.
        if ((!startsHidden(arguments) || !trayAvailable) && steps.showWindow)
            steps.showWindow();
        log.fine(QStringLiteral("Window set up"));
    }

    if (steps.setImageCacheLimit)
        steps.setImageCacheLimit();
    if (steps.desktop && steps.setDesktopPageTransition)
        steps.setDesktopPageTransition();

    auto container = std::make_unique<ProviderContainer>();
    store->supplyTo(*container);
    const DeviceInfo info = steps.loadPlatformInfo ? co_await steps.loadPlatformInfo() : co_await loadPlatformInfo();
    // deviceRawInfoProvider and dynamicColorsProvider are declared with a null builder, so their
    // values have to be supplied here.
    container->override(deviceRawInfoProvider, std::make_shared<DeviceInfo>(info));
    container->override(commandLineArgsProvider, std::make_shared<QStringList>(arguments));
    const OptionalDynamicColors colours =
        steps.loadDynamicColors ? co_await steps.loadDynamicColors() : co_await loadDynamicColors();
    // The optional itself is wrapped, so having no colours is still a supplied value and not a
    // null pointer.
    container->override(dynamicColorsProvider, std::make_shared<OptionalDynamicColors>(colours));
    co_return container;
}

} // namespace vv
