/*
 * Runs the start-up steps of the home screen once and then reacts to the host's sleep, wake and
 * termination events. Start-up awaits its hooks one after another: theme, network state, server,
 * notices, first scan, and on desktop a delayed autostart sync. Hooks are optional, and after each
 * wait the code checks that this object still exists before it goes on. Errors from the server
 * start and from the event steps are logged, so that the steps after them still run.
 */
#include "core/startup/home_services.h"

#include "core/coro.h"
#include "core/log.h"
#include "core/native/system_events.h"

#include <QPointer>

namespace vv {

namespace {
// Without a mounted hook the screen counts as mounted.
bool isMounted(const HomeServiceHooks &hooks) { return !hooks.mounted || hooks.mounted(); }

QCoro::Task<void> awaitHook(const std::function<QCoro::Task<void>()> &hook)
{
    if (hook)
        co_await hook();
}
} // namespace

HomeServices::HomeServices(HomeServiceHooks hooks, SystemEvents &events, Timers &timers, QObject *parent)
    : QObject(parent), hooks_(std::move(hooks)), events_(events), timers_(timers)
{}

HomeServices::~HomeServices()
{
    // The handler is removed only if this object installed one, so an instance that never started
    // leaves another's handler in place.
    if (started_)
        events_.setHandler({});
}

QCoro::Task<void> HomeServices::initHomeServices()
{
    if (started_)
        co_return;
    // Set before the first wait, so a second call during start-up returns at once, without waiting
    // for the first.
    started_ = true;
    QPointer<HomeServices> self(this);
    if (hooks_.selectPowerTab)
        hooks_.selectPowerTab();
    // Registered before the start so that a termination during the first scan still reaches a
    // handler and gets its acknowledgement.
    events_.setHandler([self](QString event) -> QCoro::Task<void> {
        if (self)
            co_await self->onSystemSleepEvent(std::move(event));
    });
    co_await startServices();
    if (!self)
        co_return;
    // Also reached when the server failed to start, since startServices() handles that error
    // itself.
    if (isMounted(hooks_) && hooks_.markServerStartDone)
        hooks_.markServerStartDone();
}

QCoro::Task<void> HomeServices::startServices()
{
    QPointer<HomeServices> self(this);
    co_await awaitHook(hooks_.applyThemeBrightness);
    if (!self)
        co_return;
    co_await awaitHook(hooks_.refreshNetworkState);
    if (!self || !isMounted(hooks_))
        co_return;

    // A failed server start is logged and shown, but the port notice and the first scan still
    // follow.
    try {
        co_await awaitHook(hooks_.startServerFromSettings);
    } catch (...) {
        const QString error = log::describe(std::current_exception());
        loggers::server().warning(QStringLiteral("Starting the server failed"), error);
        if (self && isMounted(hooks_) && hooks_.showErrorSnackBar)
            hooks_.showErrorSnackBar(error);
    }
    if (!self)
        co_return;

    if (hooks_.portMigrated && hooks_.portMigrated() && isMounted(hooks_) && hooks_.showInfoSnackBar)
        hooks_.showInfoSnackBar(hooks_.portChangedText ? hooks_.portChangedText() : QString());

    co_await awaitHook(hooks_.smartScanInitial);
    if (!self)
        co_return;

    if (hooks_.desktop)
        autoStartTimer_ = timers_.singleShot(autoStartSyncDelay, [this] {
            startDetached(delayedAutoStartSync(), loggers::autoStartHelper(),
                          QStringLiteral("Could not init auto start"));
        });
}

QCoro::Task<void> HomeServices::delayedAutoStartSync()
{
    if (!hooks_.syncAutoStart)
        co_return;
    // A missing setting hook counts as off, so the sync is then called with false.
    const bool enable = hooks_.autostartSetting && hooks_.autostartSetting();
    co_await hooks_.syncAutoStart(enable);
}

// Takes the step by value: awaitHook only holds a reference, and this copy lives in the coroutine
// frame until the step ends.
QCoro::Task<void> HomeServices::runLogged(std::function<QCoro::Task<void>()> step, QString what)
{
    try {
        co_await awaitHook(step);
    } catch (...) {
        loggers::init().warning(what, log::describe(std::current_exception()));
    }
}

QCoro::Task<void> HomeServices::onSystemSleepEvent(QString event)
{
    QPointer<HomeServices> self(this);
    if (event == SystemEvents::sleepEvent()) {
        co_await runLogged(hooks_.sendExitAnnouncement, QStringLiteral("Exit announcement before sleep failed"));
    } else if (event == SystemEvents::wokeUpEvent()) {
        // The order matters: the network state is refreshed before discovery restarts, and the
        // scan comes last. A step that fails is logged and does not stop the next.
        co_await runLogged(hooks_.refreshNetworkState, QStringLiteral("Refreshing the network after wake failed"));
        if (!self)
            co_return;
        co_await runLogged(hooks_.restartDiscovery, QStringLiteral("Restarting discovery after wake failed"));
        if (!self)
            co_return;
        co_await runLogged(hooks_.quickScan, QStringLiteral("Scan after wake failed"));
    } else if (event == SystemEvents::terminateEvent()) {
        // Hooks copied: the acknowledgement must go out even if this object goes first.
        const auto hooks = hooks_;
        // Bound before the first wait, so the last line needs no member of this object.
        SystemEvents &events = events_;
        co_await runLogged(hooks.stopKeepAwakeWhileExiting, QStringLiteral("Failed to stop keep awake while exiting"));
        co_await runLogged(hooks.sendExitAnnouncement, QStringLiteral("Exit announcement failed"));
        // Comes after both steps have ended. runLogged() catches their exceptions, so a failing
        // step does not prevent the acknowledgement.
        events.acknowledgeTermination();
    }
}

} // namespace vv
