/*
 * Fills the item with the surface colour and lays a translucent three-colour gradient over it; a
 * change of any property schedules a repaint.
 */
#include "ui/page_backdrop.h"

#include "ui/layout.h"

#include <QLinearGradient>
#include <QPainter>

namespace vv::ui {

std::array<GradientStop, 3> pageGradientStops(QColor primary, QColor surface, QColor secondary, bool dark)
{
    // The alpha set here replaces whatever alpha the caller's colour had.
    primary.setAlphaF(0.10f);
    surface.setAlphaF(dark ? 0.06f : 0.04f);
    secondary.setAlphaF(dark ? 0.03f : 0.02f);
    return {GradientStop{0.0, primary}, GradientStop{0.32, surface}, GradientStop{1.0, secondary}};
}

PageBackdrop::PageBackdrop(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    connect(this, &PageBackdrop::changed, this, [this] { update(); });
}

void PageBackdrop::paint(QPainter *painter)
{
    const QRectF area(0, 0, width(), height());
    painter->fillRect(area, surface_);
    const double bw = bodyWidth_ > 0 ? bodyWidth_ : width();
    const double bh = bodyHeight_ > 0 ? bodyHeight_ : height();
    // In this item's coordinates the body starts at minus the offset: an offsetY of 50 puts its
    // top 50 above the item, which then shows the gradient from there on.
    const QRectF body(-offsetX_, -offsetY_, bw, bh);
    const auto line = pageGradientLine(body, rightToLeft_);
    QLinearGradient gradient(line.start, line.end);
    gradient.setSpread(QGradient::PadSpread);
    for (const auto &stop : pageGradientStops(primary_, surface_, secondary_, dark_))
        gradient.setColorAt(stop.position, stop.color);
    painter->fillRect(area, gradient);
}

} // namespace vv::ui
