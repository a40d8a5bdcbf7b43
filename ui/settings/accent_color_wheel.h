#pragma once
// The custom page's colour wheel: hue around the circle, saturation from the centre out, drawn at
// the brightness of the slider under it. A tap or drag picks the colour under the pointer; the
// wheel keeps its own hue and saturation, so a colour without hue (black, grey) does not move the
// marker to the centre while the brightness is changed.
#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace vv::ui {

class AccentColorWheel : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // The colour in effect; a colour other than the wheel's own moves the marker to it.
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    // 0 to 1: the value of the colours drawn and picked.
    Q_PROPERTY(qreal brightness READ brightness NOTIFY colorChanged)
    Q_PROPERTY(QPointF marker READ marker NOTIFY colorChanged)
public:
    explicit AccentColorWheel(QQuickItem *parent = nullptr);

    QColor color() const;
    void setColor(const QColor &color);
    qreal brightness() const { return value_; }
    // The marker's centre in item coordinates.
    QPointF marker() const;

    // Picks the colour under the point (outside the circle: on its edge).
    Q_INVOKABLE void pickAt(qreal x, qreal y);
    Q_INVOKABLE void pickBrightness(qreal brightness);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void colorChanged();
    // A colour the user chose on the wheel or the slider.
    void picked(const QColor &color);

private:
    qreal radius() const;
    QPointF centre() const;

    qreal hue_ = 0;        // 0 to 1
    qreal saturation_ = 1; // 0 to 1
    qreal value_ = 1;      // 0 to 1
};

} // namespace vv::ui
