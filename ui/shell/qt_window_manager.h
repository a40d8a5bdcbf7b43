#pragma once
// The window operations over the application's QWindow, and its events turned into the
// shell's event names. The window may not exist: a hidden program keeps only its geometry and
// flags, builds the window on the first show and gives it back once hidden again.
#include "core/startup/window_manager.h"

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <functional>
#include <optional>

namespace vv::ui {

class Navigator;

QList<DisplayInfo> screenDisplays();
DisplayInfo primaryScreenDisplay();

class QtWindowManager final : public QObject, public WindowManager {
    Q_OBJECT
public:
    explicit QtWindowManager(QObject *parent = nullptr);
    ~QtWindowManager() override;

    // The window the operations act on; its move, resize, focus and close events go to onEvent.
    // The kept geometry and flags are applied to it.
    void attach(QWindow *window);
    QWindow *window() const { return window_; }
    std::function<void(const QString &name)> onEvent;
    // Builds the window when a show finds none; it may throw. Without it show needs an attached window.
    std::function<QWindow *()> buildWindow;
    // Called once the window is hidden and detached, after the event that hid it: drops it.
    std::function<void()> releaseWindow;
    // While it answers true a hidden window keeps its scene: what is open in it is the user's work.
    std::function<bool()> holdWindow;
    // The hold is over: a hidden window held by it is given back now.
    void releaseHeld();

    void show() override;
    void hide() override;
    void focus() override;
    void minimize() override;
    bool isVisible() const override;
    bool isMinimized() const override;
    bool isFocused() const override;
    QPointF position() const override;
    QSizeF size() const override;
    void setPosition(const QPointF &position) override;
    void setSize(const QSizeF &size) override;
    void setMinimumSize(const QSizeF &size) override;
    void center() override;
    void setSkipTaskbar(bool skip) override;
    void setPreventClose(bool prevent) override;
    // X11 and Wayland windows take their decoration from the desktop theme: only kept.
    void setBrightness(Brightness brightness) override { brightness_ = brightness; }
    Brightness brightness() const { return brightness_; }
    void destroy() override;
    DisplayInfo primaryDisplay() const override { return primaryScreenDisplay(); }
    QList<DisplayInfo> displays() const override { return screenDisplays(); }

    // Reached when destroy has closed the window; ends the event loop by default.
    std::function<void()> onDestroyed;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void emitEvent(const char *name);
    void keepGeometry();
    void release(quint64 hidden);

    QPointer<QWindow> window_;
    std::optional<QPointF> position_;
    std::optional<QSizeF> size_;
    std::optional<QSizeF> minimumSize_;
    bool skipTaskbar_ = false;
    quint64 shows_ = 0; // a release queued by a hide is void once the window is shown again
    bool held_ = false;
    bool preventClose_ = false;
    Brightness brightness_ = Brightness::light;
};

// A window closed to the tray keeps its scene while any route is open: a page's edits, a dialog's
// typed text and the answer its opener awaits all live in the scene. Once the last route closes,
// the hidden window gives its scene back.
void holdSceneWhileRoutesOpen(QtWindowManager &window, Navigator &navigator);

} // namespace vv::ui
