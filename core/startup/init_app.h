#pragma once
// The start-up sequence from the entry point to the provider container: log level, settings,
// plural rules, the single-instance hand-off and lock, tray and window, then the container with
// its four start-up values.
#include "core/clock.h"
#include "core/models/enums.h"
#include "core/models/stored_security_context.h"
#include "core/providers.h"
#include "core/startup/platform.h"

#include <QCoroTask>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace vv {

// What start-up reads from the opened settings store, and how the store enters the container.
class StartupStore {
public:
    virtual ~StartupStore() = default;
    virtual qint64 port() const = 0;
    // None when the store holds no complete identity.
    virtual std::optional<StoredSecurityContext> securityContext() const = 0;
    virtual ThemeMode themeMode() const = 0;
    // Supplies persistenceProvider.
    virtual void supplyTo(ProviderContainer &container) = 0;
};

struct StartupSteps {
    bool desktop = true;
    // Loads and migrates the settings store; an error ends start-up.
    std::function<QCoro::Task<std::shared_ptr<StartupStore>>()> loadPersistence;
    // Reads the store as it stands, writing nothing: what a start that waits for another reads.
    std::function<std::shared_ptr<StartupStore>()> peekPersistence;
    // Waits on the event loop; between the attempts of a start that waits for another.
    std::function<QCoro::Task<void>(Millis delay)> pause;
    std::function<QCoro::Task<void>()> installPluralRules;
    // Asks a running instance to show its window; true when one answered with success.
    std::function<QCoro::Task<bool>(const StartupStore &store)> handOffToRunningInstance;
    // Takes the per-installation lock, before anything writes the store; false when another
    // instance holds it.
    std::function<bool()> acquireInstanceLock;
    // Never fails.
    std::function<QCoro::Task<void>()> initTray;
    std::function<bool()> trayAvailable;
    // Window steps: an error ends start-up.
    std::function<void()> initWindowManager;
    std::function<void(ThemeMode mode)> applyWindowBrightness;
    std::function<void()> restoreWindowGeometry;
    std::function<void()> showWindow;
    std::function<void()> setImageCacheLimit;
    std::function<void()> setDesktopPageTransition;
    std::function<QCoro::Task<DeviceInfo>()> loadPlatformInfo;
    std::function<QCoro::Task<OptionalDynamicColors>()> loadDynamicColors;
};

inline constexpr qint64 imageCacheLimitBytes = 134'217'728;
// A start that finds the lock taken asks the holder to show itself this often, this many times.
inline constexpr Millis lockHolderRetryDelay{250};
inline constexpr int lockHolderAttempts = 80;

// None when another instance runs (or is starting): nothing was built and no service started.
QCoro::Task<std::unique_ptr<ProviderContainer>> initApp(QStringList arguments, StartupSteps steps);

} // namespace vv
