#pragma once
// Pure geometry shared by the views: the content column, the action-tile slots, the page
// gradient's line and the icon asset for a pixel ratio.
#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

namespace vv::ui {

inline constexpr double contentColumnMaxWidth = 500.0;

struct ContentColumnInsets {
    double width = 0;
    double left = 0;
    double right = 0;

    // A column at most 500 wide, centred in what the padding leaves of the available width.
    static ContentColumnInsets from(double availableWidth, QMarginsF padding = {});
    // For a page body: constraints' width (else the window's), padded by the full view padding
    // when the page stands alone, else by the end-side padding only.
    static ContentColumnInsets forPage(double maxWidth, double windowWidth, QMarginsF viewPadding, bool endSideOnly,
                                       bool rightToLeft);
    bool operator==(const ContentColumnInsets &) const = default;
};

// The view padding of the end side only (right for left-to-right text, left otherwise).
QMarginsF endViewPadding(QMarginsF viewPadding, bool rightToLeft);

QMarginsF contentPaddingFor(const ContentColumnInsets &insets, double extra, double minSideInset = 0, double top = 0,
                            double bottom = 0);

// Where the two slots of a power-action tile go.
struct TileSlots {
    QRectF primary;
    QRectF secondary; // empty without a secondary slot
};
TileSlots actionTileLayout(QSizeF tile, QSizeF primary, bool hasSecondary, QSizeF secondary = {});
// A new layout pass is needed only when the presence of the secondary slot changes.
inline bool actionTileNeedsRelayout(bool oldHasSecondary, bool hasSecondary) { return oldHasSecondary != hasSecondary; }

// Start and end of the page gradient over rect: top centre to bottom centre, turned by 15 degrees
// about the centre, mirrored for right-to-left text.
struct GradientLine {
    QPointF start;
    QPointF end;
};
GradientLine pageGradientLine(const QRectF &rect, bool rightToLeft);
inline constexpr double pageGradientRotation = 0.2617993877991494;

// Asset path of the 256-logical-pixel application icon for the device pixel ratio.
QString appIconAsset(double devicePixelRatio);

} // namespace vv::ui
