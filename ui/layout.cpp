#include "ui/layout.h"

#include <algorithm>
#include <cmath>

namespace vv::ui {

ContentColumnInsets ContentColumnInsets::from(double availableWidth, QMarginsF padding)
{
    const double usable = std::isfinite(availableWidth)
                              ? std::max(0.0, availableWidth - padding.left() - padding.right())
                              : contentColumnMaxWidth;
    ContentColumnInsets insets;
    insets.width = std::min(usable, contentColumnMaxWidth);
    const double half = std::max(0.0, (usable - insets.width) / 2.0);
    insets.left = padding.left() + half;
    insets.right = padding.right() + half;
    return insets;
}

ContentColumnInsets ContentColumnInsets::forPage(double maxWidth, double windowWidth, QMarginsF viewPadding,
                                                 bool endSideOnly, bool rightToLeft)
{
    const double available = std::isfinite(maxWidth) ? maxWidth : windowWidth;
    return from(available, endSideOnly ? endViewPadding(viewPadding, rightToLeft) : viewPadding);
}

QMarginsF endViewPadding(QMarginsF viewPadding, bool rightToLeft)
{
    return rightToLeft ? QMarginsF(viewPadding.left(), 0, 0, 0) : QMarginsF(0, 0, viewPadding.right(), 0);
}

QMarginsF contentPaddingFor(const ContentColumnInsets &insets, double extra, double minSideInset, double top,
                            double bottom)
{
    return {std::max(insets.left, minSideInset) + extra, top, std::max(insets.right, minSideInset) + extra, bottom};
}

TileSlots actionTileLayout(QSizeF tile, QSizeF primary, bool hasSecondary, QSizeF secondary)
{
    const double w = tile.width();
    const double h = tile.height();
    // Children are measured loosely: never larger than the tile.
    const QSizeF p = primary.boundedTo(tile);
    TileSlots slots;
    slots.primary = QRectF(QPointF((w - p.width()) / 2.0, (h - p.height()) / 2.0), p);
    if (!hasSecondary)
        return slots;
    const QSizeF s = secondary.boundedTo(tile);
    // A secondary taller than the band under the primary (a label on two lines and a hint) would
    // run past the tile's bottom and be cut: the primary rises by as much, never above the top.
    const double overflow = slots.primary.bottom() + s.height() - h;
    if (overflow > 0)
        slots.primary.moveTop(std::max(0.0, slots.primary.top() - overflow));
    const double bottom = slots.primary.bottom();
    const double centred = (h - bottom) / 2.0 + bottom - s.height() / 2.0;
    // Should the pair be taller than the tile, the secondary still starts at the primary's bottom
    // rather than over it.
    const double top = std::max(bottom, std::min(centred, h - s.height()));
    slots.secondary = QRectF(QPointF((w - s.width()) / 2.0, top), s);
    return slots;
}

GradientLine pageGradientLine(const QRectF &rect, bool rightToLeft)
{
    // In screen coordinates (y down) a positive angle turns clockwise.
    const double angle = rightToLeft ? pageGradientRotation : -pageGradientRotation;
    const QPointF c = rect.center();
    const double half = rect.height() / 2.0;
    // The vector (0, half) turned by angle.
    const QPointF d(-std::sin(angle) * half, std::cos(angle) * half);
    return {c - d, c + d};
}

QString appIconAsset(double devicePixelRatio)
{
    const double physical = 256.0 * devicePixelRatio;
    if (std::isnan(physical) || physical > 512.0)
        return QStringLiteral("assets/img/app_icon-1024.png");
    if (physical > 256.0)
        return QStringLiteral("assets/img/app_icon-512.png");
    return QStringLiteral("assets/img/app_icon-256.png");
}

} // namespace vv::ui
