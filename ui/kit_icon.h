#pragma once
// Simple line icons drawn by the kit, so no icon font or image plugin is needed.
#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace vv::ui {

class KitIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // info, error, close, power, sleep, lock, restart, display, wake, coffee; anything else: a dot.
    Q_PROPERTY(QString name MEMBER name_ NOTIFY changed)
    Q_PROPERTY(QColor color MEMBER color_ NOTIFY changed)
public:
    explicit KitIcon(QQuickItem *parent = nullptr);
    void paint(QPainter *painter) override;

Q_SIGNALS:
    void changed();

private:
    QString name_;
    QColor color_ = Qt::black;
};

} // namespace vv::ui
