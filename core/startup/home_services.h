#pragma once
// The ordered start of the services once the home shell stands, and the handler of the system's
// sleep, wake and termination events.
#include "core/clock.h"

#include <QCoroTask>
#include <QObject>
#include <functional>
#include <memory>

namespace vv {

class SystemEvents;

// What the start and the event handler reach; each is awaited in turn.
struct HomeServiceHooks {
    bool desktop = true;
    std::function<void()> selectPowerTab;
    std::function<QCoro::Task<void>()> applyThemeBrightness;
    std::function<QCoro::Task<void>()> refreshNetworkState;
    // Whether the home shell's view is still there to show notices.
    std::function<bool()> mounted;
    // Throws when the server does not start.
    std::function<QCoro::Task<void>()> startServerFromSettings;
    std::function<bool()> portMigrated;
    std::function<QString()> portChangedText;
    std::function<void(const QString &)> showErrorSnackBar;
    std::function<void(const QString &)> showInfoSnackBar;
    std::function<QCoro::Task<void>()> smartScanInitial;
    // The `autostart` setting as it stands when the delayed sync runs.
    std::function<bool()> autostartSetting;
    std::function<QCoro::Task<bool>(bool enable)> syncAutoStart;
    std::function<void()> markServerStartDone;

    std::function<QCoro::Task<void>()> sendExitAnnouncement;
    std::function<QCoro::Task<void>()> restartDiscovery;
    std::function<QCoro::Task<void>()> quickScan;
    // Never fails (stopKeepAwakeWhileExiting).
    std::function<QCoro::Task<void>()> stopKeepAwakeWhileExiting;
};

class HomeServices : public QObject {
    Q_OBJECT
public:
    static constexpr Millis autoStartSyncDelay{2'000};

    HomeServices(HomeServiceHooks hooks, SystemEvents &events, Timers &timers = qtTimers(), QObject *parent = nullptr);
    ~HomeServices() override;

    // Runs once: power tab, event handler, startServices, then the server-start-done mark.
    QCoro::Task<void> initHomeServices();
    QCoro::Task<void> startServices();
    // "sleep", "woke_up" and "terminate_app"; any other name does nothing.
    QCoro::Task<void> onSystemSleepEvent(QString event);

    bool autoStartSyncScheduled() const { return autoStartTimer_ && autoStartTimer_->active(); }

private:
    QCoro::Task<void> delayedAutoStartSync();
    static QCoro::Task<void> runLogged(std::function<QCoro::Task<void>()> step, QString what);

    HomeServiceHooks hooks_;
    SystemEvents &events_;
    Timers &timers_;
    std::unique_ptr<TimerHandle> autoStartTimer_;
    bool started_ = false;
};

} // namespace vv
