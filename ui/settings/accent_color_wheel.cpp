/*
 * Turns pointer positions and slider values into a hue, saturation and value, and paints the disc
 * that matches them. The colour and the marker are computed from these three numbers on demand.
 * pickAt and pickBrightness emit picked as well as colorChanged, while setColor emits colorChanged
 * alone, so a colour set from outside is not reported back as a choice.
 */
#include "ui/settings/accent_color_wheel.h"

#include <QConicalGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QtMath>

namespace vv::ui {

AccentColorWheel::AccentColorWheel(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    // The marker's place depends on the size and is announced by colorChanged, so a resize emits
    // it too.
    connect(this, &QQuickItem::widthChanged, this, &AccentColorWheel::colorChanged);
    connect(this, &QQuickItem::heightChanged, this, &AccentColorWheel::colorChanged);
}

QColor AccentColorWheel::color() const { return QColor::fromHsvF(float(hue_), float(saturation_), float(value_)); }

void AccentColorWheel::setColor(const QColor &color)
{
    // Compared as 8-bit RGB: the wheel's own colour coming back does not replace its finer hue and
    // saturation with rounded ones.
    if (!color.isValid() || color.rgb() == this->color().rgb())
        return;
    const QColor hsv = color.toHsv();
    // A colour without hue or saturation keeps the wheel's own.
    if (hsv.hsvHueF() >= 0 && hsv.hsvSaturationF() > 0)
        hue_ = hsv.hsvHueF();
    // Black keeps the saturation; white or grey sets it to 0, with the hue kept.
    if (hsv.valueF() > 0)
        saturation_ = hsv.hsvSaturationF();
    value_ = hsv.valueF();
    Q_EMIT colorChanged();
    update();
}

qreal AccentColorWheel::radius() const { return qMax(0.0, qMin(width(), height()) / 2 - 1); }

QPointF AccentColorWheel::centre() const { return {width() / 2, height() / 2}; }

QPointF AccentColorWheel::marker() const
{
    // Hue grows counter-clockwise from the right, as the wheel is drawn.
    const qreal angle = hue_ * 2 * M_PI;
    const qreal r = saturation_ * radius();
    return centre() + QPointF(r * qCos(angle), -r * qSin(angle));
}

void AccentColorWheel::pickAt(qreal x, qreal y)
{
    const QPointF offset = QPointF(x, y) - centre();
    const qreal r = radius();
    if (r <= 0)
        return;
    // y grows downwards, hence the minus. In a 100 x 100 item the radius is 49, and the point (50,
    // 1) gives a quarter turn: hue 0.25, saturation 1.
    qreal angle = qAtan2(-offset.y(), offset.x());
    if (angle < 0)
        angle += 2 * M_PI;
    hue_ = qBound(0.0, angle / (2 * M_PI), 1.0);
    if (hue_ >= 1)
        hue_ = 0;
    saturation_ = qMin(1.0, qSqrt(offset.x() * offset.x() + offset.y() * offset.y()) / r);
    Q_EMIT colorChanged();
    update();
    Q_EMIT picked(color());
}

void AccentColorWheel::pickBrightness(qreal brightness)
{
    const qreal next = qBound(0.0, brightness, 1.0);
    // qFuzzyCompare is unreliable near 0, so both sides are shifted by 1.
    if (qFuzzyCompare(next + 1, value_ + 1))
        return;
    value_ = next;
    Q_EMIT colorChanged();
    update();
    Q_EMIT picked(color());
}

void AccentColorWheel::paint(QPainter *painter)
{
    const qreal r = radius();
    if (r <= 0)
        return;
    const QPointF c = centre();
    const QRectF circle(c.x() - r, c.y() - r, 2 * r, 2 * r);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);

    QConicalGradient hues(c, 0);
    // Seven stops, 60 degrees apart; the last repeats red to close the circle without a seam.
    for (int i = 0; i <= 6; ++i)
        hues.setColorAt(i / 6.0, QColor::fromHsvF(i == 6 ? 0 : float(i / 6.0), 1, 1));
    painter->setBrush(hues);
    painter->drawEllipse(circle);

    QRadialGradient whiteCentre(c, r);
    whiteCentre.setColorAt(0, Qt::white);
    whiteCentre.setColorAt(1, QColor(255, 255, 255, 0));
    painter->setBrush(whiteCentre);
    painter->drawEllipse(circle);

    // Black at opacity 1 - value scales every channel by the value: at 0.25 the black is 75 %
    // opaque.
    if (value_ < 1) {
        painter->setBrush(QColor::fromRgbF(0, 0, 0, float(1 - value_)));
        painter->drawEllipse(circle);
    }
}

} // namespace vv::ui
