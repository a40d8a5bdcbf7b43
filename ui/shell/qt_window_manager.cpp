/*
 * Drives the one application window, which may be absent: calls act on the live QWindow if there
 * is one, and geometry and flags are also kept so that attach() can apply them to the next window.
 * show() builds a window when none exists. hide() keeps the geometry and, if releaseWindow is set,
 * queues release(), which gives the window up unless a show came in between or holdWindow asks to
 * keep it. A held window waits until releaseHeld() queues release() again. The event filter that
 * attach() installs turns window events into onEvent names.
 */
#include "ui/shell/qt_window_manager.h"

#include "ui/navigator.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPixmapCache>
#include <QQuickWindow>
#include <QScreen>
#include <stdexcept>
#if defined(__GLIBC__)
#    include <malloc.h>
#endif

namespace vv::ui {

namespace {
// The size is that of the whole screen, the other two values that of the usable area. A 1920x1080
// screen with a 40 pixel panel on top gives size 1920x1080, position (0, 40) and visible size
// 1920x1040.
DisplayInfo displayOf(const QScreen *screen)
{
    const QRect visible = screen->availableGeometry();
    return DisplayInfo{QSizeF(screen->size()), QPointF(visible.topLeft()), QSizeF(visible.size())};
}

// Cached images go, and the freed pages of the graph or scene return to the system.
void giveBackFreedMemory()
{
    QPixmapCache::clear();
#if defined(__GLIBC__)
    // glibc keeps freed heap pages for reuse; an argument of 0 asks it to leave no spare room at
    // the top of the heap.
    malloc_trim(0);
#endif
}
} // namespace

QList<DisplayInfo> screenDisplays()
{
    QList<DisplayInfo> out;
    for (const QScreen *screen : QGuiApplication::screens())
        out << displayOf(screen);
    return out;
}

DisplayInfo primaryScreenDisplay()
{
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        return displayOf(screen);
    throw std::runtime_error("no primary display");
}

QtWindowManager::QtWindowManager(QObject *parent) : QObject(parent)
{
    // Assigning another handler replaces this one, and destroy() then no longer ends the event
    // loop by itself.
    onDestroyed = [] { QCoreApplication::exit(0); };
}

QtWindowManager::~QtWindowManager()
{
    // The QPointer is null if the window was deleted first, so no dead object is touched here.
    if (window_)
        window_->removeEventFilter(this);
}

void QtWindowManager::attach(QWindow *window)
{
    // The former window stops reporting but is not deleted; attach(nullptr) therefore just
    // detaches.
    if (window_)
        window_->removeEventFilter(this);
    window_ = window;
    if (!window_)
        return;
    if (minimumSize_)
        window_->setMinimumSize(minimumSize_->toSize());
    if (size_)
        window_->resize(size_->toSize());
    if (position_)
        window_->setPosition(position_->toPoint());
    if (skipTaskbar_)
        window_->setFlag(Qt::Tool, true);
    // Installed last, so events sent while the kept values are being applied do not reach onEvent.
    window_->installEventFilter(this);
}

void QtWindowManager::emitEvent(const char *name)
{
    // Calling an empty std::function would throw, so events without a listener are dropped.
    if (onEvent)
        onEvent(QString::fromLatin1(name));
}

bool QtWindowManager::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != window_)
        return false;
    switch (event->type()) {
    case QEvent::Move:
        emitEvent("moved");
        break;
    case QEvent::Resize:
        emitEvent("resized");
        break;
    case QEvent::FocusIn:
        emitEvent("focus");
        break;
    case QEvent::Close:
        // Returning true keeps the event from the window, and the ignored event refuses the close.
        // With preventClose_ off the close goes ahead and no "close" name is emitted.
        if (preventClose_) {
            // The shell decides: hide to the tray or exit.
            event->ignore();
            emitEvent("close");
            return true;
        }
        break;
    default:
        break;
    }
    return false;
}

void QtWindowManager::show()
{
    if (!window_) {
        if (!buildWindow)
            throw std::runtime_error("no application window");
        QWindow *built = buildWindow();
        if (!built)
            throw std::runtime_error("the application window was not built");
        // Only a QPointer is stored, so dropping the built window is left to releaseWindow.
        attach(built);
    }
    // Voids releases queued earlier: a hide that captured 3 is followed by a show that makes it 4,
    // and release(3) then returns at once.
    ++shows_;
    held_ = false;
    QWindow &w = *window_;
    // Only the minimised bit is cleared, so a maximised state stays as it was.
    if (w.windowStates() & Qt::WindowMinimized)
        w.setWindowStates(w.windowStates() & ~Qt::WindowMinimized);
    w.show();
}

void QtWindowManager::keepGeometry()
{
    if (!window_)
        return;
    position_ = QPointF(window_->position());
    size_ = QSizeF(window_->size());
}

void QtWindowManager::hide()
{
    if (!window_)
        return; // never built, or already given back: hidden
    QWindow &w = *window_;
    // Taken before the window can go: position() and size() answer from these values afterwards,
    // and the next attach() applies them.
    keepGeometry();
    // A window in the tray gives back its scene graph, graphics context and cached images.
    if (auto *quick = qobject_cast<QQuickWindow *>(&w)) {
        // Both hints are set before the hide, because Qt Quick may drop the graph and context of a
        // hidden window only when they are not persistent.
        quick->setPersistentSceneGraph(false);
        quick->setPersistentGraphics(false);
    }
    w.hide();
    if (auto *quick = qobject_cast<QQuickWindow *>(&w))
        quick->releaseResources();
    if (releaseWindow) {
        // Queued: the hide may run inside the window's own close event.
        QMetaObject::invokeMethod(
            this, [this, shown = shows_] { release(shown); }, Qt::QueuedConnection);
        return;
    }
    // Without releaseWindow the QWindow stays, and only its caches and freed memory are given
    // back.
    giveBackFreedMemory();
}

void QtWindowManager::release(quint64 shown)
{
    // Runs later than the hide that queued it, so the window may be gone, shown again, or shown
    // and hidden again; in the last case the newer hide has queued its own release.
    if (!window_ || shown != shows_ || window_->isVisible())
        return;
    if (holdWindow && holdWindow()) {
        // Remembered so that releaseHeld() knows a release is still owed; show() clears it.
        held_ = true;
        giveBackFreedMemory(); // the graph released at the hide
        return;
    }
    held_ = false;
    keepGeometry();
    window_->removeEventFilter(this);
    // Cleared before releaseWindow() runs, so that calls made from it find no window and use the
    // kept geometry.
    window_ = nullptr;
    releaseWindow();
    giveBackFreedMemory();
}

void QtWindowManager::releaseHeld()
{
    // Does nothing unless a release was put off. The queued release() asks holdWindow again, so a
    // hold that has resumed by then still counts.
    if (!held_)
        return;
    // Queued, as after a hide: the hold may end inside the handler of the view being closed.
    QMetaObject::invokeMethod(
        this, [this, shown = shows_] { release(shown); }, Qt::QueuedConnection);
}

void QtWindowManager::focus()
{
    if (!window_)
        return;
    window_->raise();
    window_->requestActivate();
}

void QtWindowManager::minimize()
{
    if (window_)
        window_->showMinimized();
}
bool QtWindowManager::isVisible() const { return window_ && window_->isVisible(); }
bool QtWindowManager::isMinimized() const { return window_ && (window_->windowStates() & Qt::WindowMinimized); }
bool QtWindowManager::isFocused() const { return window_ && window_->isActive(); }
QPointF QtWindowManager::position() const
{
    // Falls back to the kept position, then to (0, 0) if none was ever set.
    return window_ ? QPointF(window_->position()) : position_.value_or(QPointF());
}
QSizeF QtWindowManager::size() const { return window_ ? QSizeF(window_->size()) : size_.value_or(QSizeF()); }

void QtWindowManager::setPosition(const QPointF &p)
{
    // Kept even without a window, and unrounded: 10.6 stays 10.6 here while the window is moved to
    // 11.
    position_ = p;
    if (window_)
        window_->setPosition(p.toPoint());
}

void QtWindowManager::setSize(const QSizeF &s)
{
    size_ = s;
    if (window_)
        window_->resize(s.toSize());
}

void QtWindowManager::setMinimumSize(const QSizeF &s)
{
    minimumSize_ = s;
    if (window_)
        window_->setMinimumSize(s.toSize());
}

void QtWindowManager::center()
{
    const QScreen *screen = window_ && window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        throw std::runtime_error("no display to centre on");
    const QRect area = screen->availableGeometry();
    const QSize extent = size().toSize();
    // The area's own offset is added so that panels are respected: an 800x600 window in a
    // 1920x1040 area at (0, 40) goes to x = 0 + 1120 / 2 = 560 and y = 40 + 440 / 2 = 260.
    setPosition(
        QPointF(area.x() + (area.width() - extent.width()) / 2, area.y() + (area.height() - extent.height()) / 2));
}

void QtWindowManager::setSkipTaskbar(bool skip)
{
    skipTaskbar_ = skip;
    if (!window_)
        return;
    QWindow &w = *window_;
    // Leaves early when nothing changes, which spares a shown window the hide and show below.
    if (w.flags().testFlag(Qt::Tool) == skip)
        return;
    // A tool window carries the desktop's skip-taskbar hint; changing flags hides a shown window.
    const bool visible = w.isVisible();
    w.setFlag(Qt::Tool, skip);
    if (visible && !w.isVisible())
        w.show();
}

void QtWindowManager::setPreventClose(bool prevent) { preventClose_ = prevent; }

void QtWindowManager::destroy()
{
    // Must come first, or eventFilter() would swallow the close that follows.
    preventClose_ = false;
    if (window_) {
        window_->close();
        window_->destroy();
    }
    // Runs even when there was no window, so a program hidden in the tray can end too.
    if (onDestroyed)
        onDestroyed();
}

void holdSceneWhileRoutesOpen(QtWindowManager &window, Navigator &navigator)
{
    // The lambdas may outlive the navigator; once it is gone the pointer is null and nothing is
    // held.
    QPointer<Navigator> routes(&navigator);
    window.holdWindow = [routes] { return routes && routes->depth() > 0; };
    // With the window manager as context the connection ends when it is destroyed, so the captured
    // reference stays valid.
    QObject::connect(&navigator, &Navigator::stackChanged, &window, [&window, routes] {
        if (routes && routes->depth() == 0)
            window.releaseHeld();
    });
}

} // namespace vv::ui
