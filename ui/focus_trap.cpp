#include "ui/focus_trap.h"

#include <QKeyEvent>
#include <QQuickWindow>

namespace vv::ui {

FocusTrap::FocusTrap(QQuickItem *parent) : QQuickItem(parent) {}

FocusTrap::~FocusTrap()
{
    if (window_)
        window_->removeEventFilter(this);
}

void FocusTrap::setActive(bool active)
{
    if (active_ == active)
        return;
    active_ = active;
    Q_EMIT activeChanged();
}

void FocusTrap::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemSceneChange)
        watch(value.window);
    QQuickItem::itemChange(change, value);
}

void FocusTrap::watch(QQuickWindow *window)
{
    if (window_ == window)
        return;
    if (window_)
        window_->removeEventFilter(this);
    window_ = window;
    if (window_)
        window_->installEventFilter(this);
}

bool FocusTrap::holds(const QQuickItem *item) const
{
    const QQuickItem *scope = parentItem();
    return scope && item && item != scope && scope->isAncestorOf(item);
}

QQuickItem *FocusTrap::nextStop(bool forward) const
{
    if (!window_ || !parentItem())
        return nullptr;
    QQuickItem *focused = window_->activeFocusItem();
    QQuickItem *from = holds(focused) ? focused : parentItem();
    // The window's chain comes round to the start again; a bound, in case it holds no stop here.
    QQuickItem *item = from;
    for (int i = 0; i < 1000; ++i) {
        item = item->nextItemInFocusChain(forward);
        if (!item || item == from)
            break;
        if (holds(item))
            return item;
    }
    return holds(focused) ? focused : nullptr;
}

bool FocusTrap::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != window_ || event->type() != QEvent::KeyPress || !active_ || !isVisible() || !isEnabled())
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const bool backward =
        key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
    if (!backward && key->key() != Qt::Key_Tab)
        return false;
    // The trap that holds the focus claims the key (a covered sheet's trap is inactive), and an
    // active one takes a focus that was lost back in.
    QQuickItem *focused = window_->activeFocusItem();
    if (!holds(focused) && focused && focused != window_->contentItem())
        return false;
    if (QQuickItem *next = nextStop(!backward))
        next->forceActiveFocus(backward ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    return true;
}

} // namespace vv::ui
