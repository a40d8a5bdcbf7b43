/*
 * Paints a small set of named icons in one colour with vector calls, so they stay sharp at any
 * size. paint() maps a 24 x 24 grid onto the item, sets a round stroke pen as the default and then
 * picks the shapes by name; filled icons replace that pen and brush. A change of the item's
 * properties reaches paint() through changed() and update().
 */
#include "ui/kit_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace vv::ui {

KitIcon::KitIcon(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setImplicitWidth(24);
    setImplicitHeight(24);
    // The item keeps its painted picture until update() asks for a new one.
    connect(this, &KitIcon::changed, this, [this] { update(); });
}

void KitIcon::paint(QPainter *p)
{
    const double s = std::min(width(), height());
    if (s <= 0)
        return;
    p->setRenderHint(QPainter::Antialiasing);
    // The offset is in item pixels and so comes before the scaling: an item of 40 x 24 gives s =
    // 24 and moves the grid 8 to the right.
    p->translate((width() - s) / 2, (height() - s) / 2);
    p->scale(s / 24.0, s / 24.0);
    // The width is in grid units and scales along: 2 at 24 pixels, 4 at 48.
    QPen pen(color_, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p->setPen(pen);
    p->setBrush(Qt::NoBrush);
    const QString &n = name_;
    if (n == QLatin1String("info") || n == QLatin1String("error")) {
        p->setPen(Qt::NoPen);
        p->setBrush(color_);
        p->drawEllipse(QPointF(12, 12), 10, 10);
        p->setPen(QPen(Qt::transparent));
        // Clear mode cuts the sign out of the disc painted before, so the background shows
        // through. The black brush merely marks the area; its colour is not seen.
        p->setCompositionMode(QPainter::CompositionMode_Clear);
        p->setBrush(Qt::black);
        if (n == QLatin1String("info")) {
            p->drawEllipse(QPointF(12, 7.5), 1.4, 1.4);
            p->drawRoundedRect(QRectF(10.8, 10.5, 2.4, 7), 1, 1);
        } else {
            p->drawRoundedRect(QRectF(10.8, 6, 2.4, 7.5), 1, 1);
            p->drawEllipse(QPointF(12, 16.8), 1.4, 1.4);
        }
    } else if (n == QLatin1String("close")) {
        p->drawLine(QPointF(6, 6), QPointF(18, 18));
        p->drawLine(QPointF(18, 6), QPointF(6, 18));
    } else if (n == QLatin1String("power")) {
        // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock. From 120
        // over 300 degrees it ends at 60, leaving a gap at the top for the line.
        p->drawArc(QRectF(4, 4.5, 16, 16), 120 * 16, 300 * 16);
        p->drawLine(QPointF(12, 3), QPointF(12, 11));
    } else if (n == QLatin1String("sleep")) {
        QPainterPath moon;
        moon.addEllipse(QPointF(12, 12), 8.5, 8.5);
        QPainterPath bite;
        bite.addEllipse(QPointF(16.5, 8.5), 7, 7);
        // Subtracting the second circle leaves a crescent, drawn as an outline because no brush is
        // set.
        p->drawPath(moon.subtracted(bite));
    } else if (n == QLatin1String("lock")) {
        p->drawRoundedRect(QRectF(5, 10.5, 14, 10), 2, 2);
        // The upper half of the ellipse ends at y = 9; the two lines carry it down to the body at
        // 10.5.
        p->drawArc(QRectF(8, 4, 8, 10), 0, 180 * 16);
        p->drawLine(QPointF(8, 9), QPointF(8, 10.5));
        p->drawLine(QPointF(16, 9), QPointF(16, 10.5));
    } else if (n == QLatin1String("restart")) {
        // The gap lies between 0 and 60 degrees. The arc starts at about (15.75, 5.5), where both
        // strokes of the arrowhead meet.
        p->drawArc(QRectF(4.5, 4.5, 15, 15), 60 * 16, 300 * 16);
        p->drawLine(QPointF(15.75, 5.5), QPointF(16.5, 1.8));
        p->drawLine(QPointF(15.75, 5.5), QPointF(19.5, 6.3));
    } else if (n == QLatin1String("display")) {
        p->drawRoundedRect(QRectF(3, 4.5, 18, 12), 1.5, 1.5);
        p->drawLine(QPointF(9, 20), QPointF(15, 20));
        p->drawLine(QPointF(12, 16.5), QPointF(12, 20));
    } else if (n == QLatin1String("wake")) {
        p->drawEllipse(QPointF(12, 12), 4, 4);
        for (int i = 0; i < 8; ++i) {
            // Saved and restored per ray, so the angles run 0, 45, 90 instead of adding up.
            p->save();
            p->translate(12, 12);
            p->rotate(45 * i);
            p->drawLine(QPointF(0, -7), QPointF(0, -9.5));
            p->restore();
        }
    } else if (n == QLatin1String("coffee")) {
        p->drawRoundedRect(QRectF(4, 9, 12, 10), 2, 2);
        // The right half of an ellipse centred on x = 16, the cup's right edge.
        p->drawArc(QRectF(13, 10.5, 6, 5.5), -90 * 16, 180 * 16);
        p->drawLine(QPointF(8, 3.5), QPointF(8, 6.5));
        p->drawLine(QPointF(12, 3.5), QPointF(12, 6.5));
    } else {
        // An unknown or empty name gives a filled dot.
        p->setPen(Qt::NoPen);
        p->setBrush(color_);
        p->drawEllipse(QPointF(12, 12), 4, 4);
    }
}

} // namespace vv::ui
