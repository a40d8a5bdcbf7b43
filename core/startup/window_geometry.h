#pragma once
// Window geometry rules over display rectangles, kept free of any window system so they can be
// checked by table: which positions lie on a display, the default size, the stored JSON form and
// the restore plan.
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <optional>

namespace vv {

inline constexpr double minimumWindowWidth = 400;
inline constexpr double minimumWindowHeight = 500;

struct DisplayInfo {
    QSizeF size;
    std::optional<QPointF> visiblePosition; // none: unknown, read as (0, 0)
    std::optional<QSizeF> visibleSize;      // none: unknown, the full size is used
};

struct WindowDimensions {
    std::optional<QSizeF> size;
    std::optional<QPointF> position;
    bool operator==(const WindowDimensions &) const = default;
};

// The older separate keys, read only when "window_dimensions" gives nothing usable.
struct LegacyWindowKeys {
    std::optional<double> x{}, y{}, width{}, height{};
};

// True when the position lies inside the visible area of some display (left and top edges
// inclusive, right and bottom exclusive). A coordinate that is not a number is on no display.
bool isOnDisplay(const std::optional<QPointF> &position, const QList<DisplayInfo> &displays);

// max(400, min(820, visible width)) by max(500, min(680, visible height)) of the primary display.
QSizeF defaultWindowSize(const DisplayInfo &primary);

// "window_dimensions" when it is a JSON object with numeric x, y, width and height; otherwise
// the legacy keys, each pair only when both halves exist.
WindowDimensions readWindowDimensions(const std::optional<QString> &json, const LegacyWindowKeys &legacy);

// {"x":…,"y":…,"width":…,"height":…} in this order, every number with a fractional part.
QString windowDimensionsJson(const QPointF &position, const QSizeF &size);

struct WindowRestorePlan {
    QSizeF minimumSize{minimumWindowWidth, minimumWindowHeight};
    QSizeF size;
    std::optional<QPointF> position; // none: centre the window
    bool operator==(const WindowRestorePlan &) const = default;
};

// A saved size is used only together with a saved position that is on a display; a position on
// no display is dropped and the window is centred at the default size.
WindowRestorePlan planWindowRestore(const WindowDimensions &saved, const DisplayInfo &primary,
                                    const QList<DisplayInfo> &displays);

} // namespace vv
