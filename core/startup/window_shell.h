#pragma once
// The desktop window's life: geometry kept across runs, close turned into hide-to-tray or exit,
// the exit sequence run once within a bound, the window's brightness, and the show, hide and
// on-top operations that the tray, the show route and pairing share.
#include "core/clock.h"
#include "core/models/enums.h"
#include "core/startup/window_manager.h"

#include <QCoroTask>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

namespace vv {

class NativeChannel;

// Where the geometry is kept: "window_dimensions" and the legacy keys of the preferences.
class WindowGeometryStore {
public:
    virtual ~WindowGeometryStore() = default;
    virtual std::optional<QString> windowDimensions() const = 0;
    virtual LegacyWindowKeys legacyWindowKeys() const = 0;
    // Throws when the store refuses the write.
    virtual QCoro::Task<void> setWindowDimensions(QString json) = 0;
};

struct WindowShellEnvironment {
    bool desktop = true;
    bool macOS = false;
    // Reads the setting at each close; may throw.
    std::function<bool()> closeToTray;
    // Without a tray to return to, a close exits instead of hiding the window out of reach.
    std::function<bool()> trayAvailable;
    std::function<ThemeMode()> themeMode;
    std::function<Brightness()> systemBrightness;
    // The three exit clean-ups, run together.
    std::function<QCoro::Task<void>()> stopKeepAwakeOnExit;
    std::function<QCoro::Task<void>()> destroyTray;
    std::function<QCoro::Task<void>()> sendExitAnnouncement;
    // Reached only when destroying the window did not end the application.
    std::function<void(int code)> endProcess;
    NativeChannel *channel = nullptr; // for the on-top question; none: focus decides
};

// Never fails: a failure of the keep-awake stop is logged.
QCoro::Task<void> stopKeepAwakeWhileExiting(std::function<QCoro::Task<void>()> stopKeepAwakeOnExit);

class WindowShell : public QObject {
    Q_OBJECT
public:
    static constexpr Millis persistDelay{300};
    static constexpr Millis closePersistLimit{250};
    static constexpr Millis exitCleanupLimit{400};

    WindowShell(WindowManager &window, WindowShellEnvironment env, Timers &timers = qtTimers(),
                QObject *parent = nullptr);
    ~WindowShell() override;

    // The geometry store appears once the preferences are loaded; persisting waits for it.
    void setGeometryStore(WindowGeometryStore *store) { store_ = store; }

    // Window-manager events by name: "moved", "resized", "focus" and "close"; others are ignored.
    void windowEvent(const QString &name);
    void onWindowMoved();
    void onWindowResized();
    QCoro::Task<void> handleWindowClose();
    QCoro::Task<void> exitApp(bool windowAlreadyHidden = false);
    QCoro::Task<void> persistWindowDimensions();
    void enablePreventClose();

    // Minimum size, size and position from the store; errors reach the caller.
    void restoreWindowGeometry(const WindowGeometryStore &store);

    void onPlatformBrightnessChanged();
    void updateWindowBrightness();
    // Errors reach the caller.
    void applySystemBrightness(Brightness brightness);

    QCoro::Task<void> showWindow();
    QCoro::Task<void> hideToTray();
    QCoro::Task<bool> windowIsOnTop();

    bool closing() const { return closing_; }
    bool exiting() const { return exiting_; }
    bool persistScheduled() const { return persistTimer_ && persistTimer_->active(); }

Q_SIGNALS:
    // The window gained focus; views that depend on it rebuild.
    void focusChanged();

private:
    void schedulePersist();

    WindowManager &window_;
    WindowShellEnvironment env_;
    Timers &timers_;
    WindowGeometryStore *store_ = nullptr;
    std::unique_ptr<TimerHandle> persistTimer_;
    std::optional<QPointF> lastPosition_;
    std::optional<QSizeF> lastSize_;
    bool closing_ = false;
    bool exiting_ = false;
};

} // namespace vv
