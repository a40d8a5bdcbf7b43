#include "ui/shell/qt_window_manager.h"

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
DisplayInfo displayOf(const QScreen *screen)
{
    const QRect visible = screen->availableGeometry();
    return DisplayInfo{QSizeF(screen->size()), QPointF(visible.topLeft()), QSizeF(visible.size())};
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
    onDestroyed = [] { QCoreApplication::exit(0); };
}

QtWindowManager::~QtWindowManager()
{
    if (window_)
        window_->removeEventFilter(this);
}

void QtWindowManager::attach(QWindow *window)
{
    if (window_)
        window_->removeEventFilter(this);
    window_ = window;
    if (window_)
        window_->installEventFilter(this);
}

QWindow &QtWindowManager::need() const
{
    if (!window_)
        throw std::runtime_error("no application window");
    return *window_;
}

void QtWindowManager::emitEvent(const char *name)
{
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
    QWindow &w = need();
    if (w.windowStates() & Qt::WindowMinimized)
        w.setWindowStates(w.windowStates() & ~Qt::WindowMinimized);
    w.show();
}

void QtWindowManager::hide()
{
    QWindow &w = need();
    // A window in the tray gives back its scene graph, graphics context and cached images; the
    // items and their state stay, and the next show builds the graph again.
    if (auto *quick = qobject_cast<QQuickWindow *>(&w)) {
        quick->setPersistentSceneGraph(false);
        quick->setPersistentGraphics(false);
    }
    w.hide();
    if (auto *quick = qobject_cast<QQuickWindow *>(&w))
        quick->releaseResources();
    QPixmapCache::clear();
#if defined(__GLIBC__)
    malloc_trim(0); // the freed graph's pages go back to the system
#endif
}

void QtWindowManager::focus()
{
    QWindow &w = need();
    w.raise();
    w.requestActivate();
}

void QtWindowManager::minimize() { need().showMinimized(); }
bool QtWindowManager::isVisible() const { return need().isVisible(); }
bool QtWindowManager::isMinimized() const { return need().windowStates() & Qt::WindowMinimized; }
bool QtWindowManager::isFocused() const { return need().isActive(); }
QPointF QtWindowManager::position() const { return QPointF(need().position()); }
QSizeF QtWindowManager::size() const { return QSizeF(need().size()); }
void QtWindowManager::setPosition(const QPointF &p) { need().setPosition(p.toPoint()); }
void QtWindowManager::setSize(const QSizeF &s) { need().resize(s.toSize()); }
void QtWindowManager::setMinimumSize(const QSizeF &s) { need().setMinimumSize(s.toSize()); }

void QtWindowManager::center()
{
    QWindow &w = need();
    const QScreen *screen = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        throw std::runtime_error("no display to centre on");
    const QRect area = screen->availableGeometry();
    w.setPosition(area.x() + (area.width() - w.width()) / 2, area.y() + (area.height() - w.height()) / 2);
}

void QtWindowManager::setSkipTaskbar(bool skip)
{
    QWindow &w = need();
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
    QWindow &w = need();
    preventClose_ = false;
    w.close();
    w.destroy();
    if (onDestroyed)
        onDestroyed();
}

} // namespace vv::ui
