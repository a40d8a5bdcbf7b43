/*
 * Builds the table of calls through which the home services reach the network services. Each
 * closure looks its service up in the container when it runs, so nothing is read while the table
 * is filled. The closures hold the container by reference, so it must outlive them; stopDesktop
 * therefore drops the home services before the container.
 */
#include "app/home_hooks.h"

#include "core/coro.h"
#include "core/settings/persistence_service.h"
#include "core/settings/settings_notifier.h"
#include "core/startup/autostart.h"
#include "core/startup/window_shell.h"
#include "core/stores/power_history.h"
#include "net/discovery/nearby_devices.h"
#include "net/discovery/network_state.h"
#include "net/power/keep_awake.h"
#include "net/power/power_channel.h"
#include "net/scan/scan_service.h"
#include "net/server/server_notifier.h"

namespace vv {

HomeServiceHooks networkHomeServiceHooks(ProviderContainer &c, bool desktop)
{
    HomeServiceHooks hooks;
    hooks.desktop = desktop;
    // The task ends once refresh() returns; work that call may leave running is not awaited.
    hooks.refreshNetworkState = [&c]() -> QCoro::Task<void> {
        c.read(networkStateProvider).refresh();
        co_return;
    };
    hooks.startServerFromSettings = [&c]() -> QCoro::Task<void> {
        co_await c.read(serverProvider).startFromSettings();
    };
    hooks.portMigrated = [&c] { return c.read(persistenceProvider).portMigrated(); };
    hooks.smartScanInitial = [&c] { return c.read(scanServiceProvider).smartScan(true); };
    hooks.autostartSetting = [&c] { return c.read(settingsProvider).state().autostart; };
    hooks.syncAutoStart = [&c](bool enable) { return syncAutoStart(c.read(nativeChannelProvider), enable); };
    hooks.sendExitAnnouncement = [&c]() -> QCoro::Task<void> {
        // Going away: the history waiting for its window is stored first.
        co_await captured(c.read(powerHistoryProvider).flushHistory());
        // captured() turns a failed flush into a result that is dropped, so the announcement still
        // follows. The container is reached through the closure after a suspension, so the hook
        // must stay alive until the task ends.
        co_await c.read(nearbyDevicesProvider).sendExitAnnouncement();
    };
    hooks.restartDiscovery = [&c] { return c.read(scanServiceProvider).restartDiscovery(); };
    hooks.quickScan = [&c] { return c.read(scanServiceProvider).quickScan(); };
    // The stop is passed as a function, so the keep-awake provider is read only when the helper
    // calls it.
    hooks.stopKeepAwakeWhileExiting = [&c] {
        return stopKeepAwakeWhileExiting([&c] { return c.read(keepAwakeProvider).stopKeepAwakeOnExit(); });
    };
    return hooks;
}

} // namespace vv
