#pragma once
// Keeps Tab and Shift+Tab inside the item it is placed in (a sheet or a dialog while it is open):
// the keys go round that item's controls instead of on to the rest of the window. It watches the
// window's key presses itself, so it works whichever control has the focus and whether or not the
// window is the active one.
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QQuickWindow;

namespace vv::ui {

class FocusTrap : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)
public:
    explicit FocusTrap(QQuickItem *parent = nullptr);
    ~FocusTrap() override;

    bool isActive() const { return active_; }
    void setActive(bool active);

    // The next stop of the window's Tab chain inside the trap's parent, after the focused control
    // (or the first or last one when the focus is outside); null when the parent holds none.
    Q_INVOKABLE QQuickItem *nextStop(bool forward) const;

Q_SIGNALS:
    void activeChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void watch(QQuickWindow *window);
    bool holds(const QQuickItem *item) const;

    bool active_ = true;
    QPointer<QQuickWindow> window_;
};

} // namespace vv::ui
