/*
 * Turns window events into saved geometry, a hide to the tray or the end of the application. Moves
 * and resizes cache the latest values and put off one delayed write that stores position and size
 * together. A close drops that pending write, hides the window, writes at once within a bound and
 * then either stays in the tray or goes on to exitApp. closing_ and exiting_ keep each sequence
 * from being entered again while it is under way. Coroutines that wait hold a QPointer to the
 * shell and check it before they use a member again.
 */
#include "core/startup/window_shell.h"

#include "core/coro.h"
#include "core/log.h"
#include "core/native/native_channel.h"
#include "core/startup/bounded_wait.h"

#include <QPointer>

namespace vv {

namespace {
// Only meaningful inside a catch block; elsewhere std::current_exception() is null.
QString currentError() { return log::describe(std::current_exception()); }

// A step of several calls stops at the first that throws: what ran before stays done, the rest is
// skipped, and the result is false. The step must do its work synchronously, since an error inside
// a task it merely started would not be caught here.
template <typename F> bool attempt(const Logger &logger, const QString &message, F &&step)
{
    try {
        step();
        return true;
    } catch (...) {
        logger.warning(message, currentError());
        return false;
    }
}

// Taking fn by value keeps the callable, with its captures, in this coroutine's frame until the
// task it made has finished. An empty function counts as success; an error passes through to the
// awaiting side.
QCoro::Task<void> callTask(std::function<QCoro::Task<void>()> fn)
{
    if (fn)
        co_await fn();
}
} // namespace

QCoro::Task<void> stopKeepAwakeWhileExiting(std::function<QCoro::Task<void>()> stopKeepAwakeOnExit)
{
    try {
        if (stopKeepAwakeOnExit)
            co_await stopKeepAwakeOnExit();
    } catch (...) {
        const QString error = currentError();
        loggers::trayHelper().warning(QStringLiteral("Failed to stop keep awake while exiting"), error, error);
    }
}

WindowShell::WindowShell(WindowManager &window, WindowShellEnvironment env, Timers &timers, QObject *parent)
    : QObject(parent), window_(window), env_(std::move(env)), timers_(timers)
{}

WindowShell::~WindowShell() = default;

void WindowShell::windowEvent(const QString &name)
{
    if (name == QLatin1String("moved"))
        onWindowMoved();
    else if (name == QLatin1String("resized"))
        onWindowResized();
    else if (name == QLatin1String("focus"))
        Q_EMIT focusChanged();
    else if (name == QLatin1String("close"))
        startDetached(handleWindowClose(), loggers::windowWatcher(), QStringLiteral("Failed to close window"));
}

// The position is read at the event and cached, so the later write need not ask the window. When
// reading fails, the earlier cached value stays and no write is scheduled.
void WindowShell::onWindowMoved()
{
    if (attempt(loggers::windowWatcher(), QStringLiteral("Failed to read window position"),
                [&] { lastPosition_ = window_.position(); }))
        schedulePersist();
}

void WindowShell::onWindowResized()
{
    if (attempt(loggers::windowWatcher(), QStringLiteral("Failed to read window size"),
                [&] { lastSize_ = window_.size(); }))
        schedulePersist();
}

void WindowShell::schedulePersist()
{
    // The close sequence does its own write, so a move or resize reported meanwhile only updates
    // the cache.
    if (closing_)
        return;
    // The new handle replaces the pending one, so a drag with events 50 ms apart leads to one
    // write, 300 ms after the last event.
    persistTimer_ = timers_.singleShot(persistDelay, [this] {
        startDetached(persistWindowDimensions(), loggers::windowWatcher(),
                      QStringLiteral("Failed to persist window dimensions"));
    });
}

QCoro::Task<void> WindowShell::persistWindowDimensions()
{
    // A value with no event behind it yet is read from the window: after a resize alone, the size
    // comes from the cache and the position from the window. These reads are not guarded, so a
    // throw fails the task.
    const QPointF position = lastPosition_ ? *lastPosition_ : window_.position();
    const QSizeF size = lastSize_ ? *lastSize_ : window_.size();
    lastPosition_ = position;
    lastSize_ = size;
    if (!store_)
        co_return;
    // A position on no display would bring the window back out of sight.
    if (!isOnDisplay(position, window_.displays()))
        co_return;
    co_await store_->setWindowDimensions(windowDimensionsJson(position, size));
}

QCoro::Task<void> WindowShell::handleWindowClose()
{
    if (!env_.desktop || closing_)
        co_return;
    closing_ = true;
    // The write below stores the same geometry now, so the delayed one is not needed.
    persistTimer_.reset();
    QPointer<WindowShell> self(this);
    const Logger &log = loggers::windowWatcher();

    // Hiding comes before the write, so the user does not look at a closing window for up to 250
    // ms.
    const bool hidden = attempt(log, QStringLiteral("Failed to hide window while closing"), [&] { window_.hide(); });

    std::vector<QCoro::Task<void>> persist;
    persist.push_back(persistWindowDimensions());
    const std::optional<QString> notPersisted =
        co_await allFinishWithin(timers_, closePersistLimit, std::move(persist));
    // The shell may have been destroyed during the wait, and from here on members are used again.
    if (!self)
        co_return;
    if (notPersisted)
        log.warning(QStringLiteral("Failed to persist window dimensions while closing"), *notPersisted);

    // Stays false when reading throws, so the close then exits. An unset closeToTray also means
    // exit, while an unset trayAvailable counts as a tray being there.
    bool toTray = false;
    attempt(log, QStringLiteral("Failed to read close-to-tray setting"),
            [&] { toTray = env_.closeToTray && env_.closeToTray() && (!env_.trayAvailable || env_.trayAvailable()); });
    if (!toTray) {
        co_await exitApp(hidden); // closing stays set: the exit has started
        co_return;
    }
    if (hidden && env_.macOS)
        attempt(log, QStringLiteral("Failed to remove hidden window from taskbar"),
                [&] { window_.setSkipTaskbar(true); });
    // A window that could not be hidden is at least minimised, so the close still takes it out of
    // the way.
    if (!hidden)
        attempt(log, QStringLiteral("Failed to minimize window after hide failure"), [&] { window_.minimize(); });
    // Reset on the tray path only, so that the next close is handled and moves are stored again
    // once the window is back.
    closing_ = false;
}

QCoro::Task<void> WindowShell::exitApp(bool windowAlreadyHidden)
{
    // exiting_ is not cleared again, so a second caller returns at once, without waiting for the
    // first to finish.
    if (exiting_)
        co_return;
    exiting_ = true;
    QPointer<WindowShell> self(this);
    const Logger &log = loggers::trayHelper();

    if (env_.desktop && !windowAlreadyHidden)
        attempt(log, QStringLiteral("Failed to hide window while exiting"), [&] { window_.hide(); });

    // The tasks share one limit of 400 ms rather than having one each. The keep-awake stop logs
    // its own failure, so an error from it does not show up in the text returned here.
    std::vector<QCoro::Task<void>> cleanup;
    cleanup.push_back(stopKeepAwakeWhileExiting(env_.stopKeepAwakeOnExit));
    cleanup.push_back(callTask(env_.destroyTray));
    cleanup.push_back(callTask(env_.sendExitAnnouncement));
    const std::optional<QString> incomplete = co_await allFinishWithin(timers_, exitCleanupLimit, std::move(cleanup));
    if (!self)
        co_return;
    if (incomplete)
        log.warning(QStringLiteral("Exit cleanup did not complete"), *incomplete);

    // Both calls are one step: if lifting the close guard throws, destroy() is not reached and
    // endProcess below takes over, as it does without a desktop window.
    if (env_.desktop && attempt(log, QStringLiteral("Failed to destroy window while exiting"), [&] {
            window_.setPreventClose(false);
            window_.destroy();
        }))
        co_return;
    if (env_.endProcess)
        env_.endProcess(0);
}

void WindowShell::enablePreventClose()
{
    attempt(loggers::windowWatcher(), QStringLiteral("Failed to set prevent close"),
            [&] { window_.setPreventClose(true); });
}

// The size is set before the position, so that center() works on the restored size. A throw leaves
// the steps after it undone.
void WindowShell::restoreWindowGeometry(const WindowGeometryStore &store)
{
    window_.setMinimumSize(QSizeF(minimumWindowWidth, minimumWindowHeight));
    const DisplayInfo primary = window_.primaryDisplay();
    const WindowDimensions saved = readWindowDimensions(store.windowDimensions(), store.legacyWindowKeys());
    const WindowRestorePlan plan = planWindowRestore(saved, primary, window_.displays());
    window_.setSize(plan.size);
    if (plan.position)
        window_.setPosition(*plan.position);
    else
        window_.center();
}

void WindowShell::onPlatformBrightnessChanged()
{
    if (!env_.desktop)
        return;
    // Stays false when reading the mode throws, which leaves the decoration as it is. An unset
    // themeMode counts as following the system.
    bool system = false;
    attempt(loggers::windowWatcher(), QStringLiteral("Failed to read theme mode"),
            [&] { system = !env_.themeMode || env_.themeMode() == ThemeMode::system; });
    if (system)
        updateWindowBrightness();
}

void WindowShell::updateWindowBrightness()
{
    attempt(loggers::windowWatcher(), QStringLiteral("Failed to update window brightness"),
            [&] { window_.setBrightness(env_.systemBrightness ? env_.systemBrightness() : Brightness::light); });
}

void WindowShell::applySystemBrightness(Brightness brightness)
{
    if (env_.desktop)
        window_.setBrightness(brightness);
}

QCoro::Task<void> WindowShell::showWindow()
{
    attempt(loggers::trayHelper(), QStringLiteral("Failed to show window"), [&] {
        window_.show();
        window_.focus();
        window_.setSkipTaskbar(false);
    });
    co_return;
}

QCoro::Task<void> WindowShell::hideToTray()
{
    // hide() goes first: if it throws, the taskbar entry is kept and the user can still reach the
    // window.
    attempt(loggers::trayHelper(), QStringLiteral("Failed to hide window to tray"), [&] {
        window_.hide();
        window_.setSkipTaskbar(true);
    });
    co_return;
}

QCoro::Task<bool> WindowShell::windowIsOnTop()
{
    QPointer<WindowShell> self(this);
    try {
        if (!window_.isVisible() || window_.isMinimized())
            co_return false;
    } catch (...) {
        loggers::trayHelper().warning(QStringLiteral("Failed to read window state"), currentError());
        co_return false;
    }
    // The native answer decides when there is one; a reply without a value falls through to the
    // focus test.
    if (env_.channel) {
        const NativeReply reply = co_await env_.channel->invokeMethod(QString(native::isAppWindowOnTop));
        if (reply.isValue())
            co_return reply.isTrue();
    }
    if (!self)
        co_return false;
    try {
        co_return window_.isFocused();
    } catch (...) {
        loggers::trayHelper().warning(QStringLiteral("Failed to read window focus"), currentError());
        co_return false;
    }
}

} // namespace vv
