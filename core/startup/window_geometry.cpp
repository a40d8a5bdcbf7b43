/*
 * Carries window geometry from its stored form to a restore plan and back. Reading yields an
 * optional size and position, planning keeps them only if the position lies on a display, and
 * writing produces the JSON that reading accepts. The functions hold no state, and missing or
 * unusable input ends as an empty optional or a default size.
 */
#include "core/startup/window_geometry.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <algorithm>
#include <cmath>

namespace vv {

namespace {
QSizeF visibleExtent(const DisplayInfo &d) { return d.visibleSize.value_or(d.size); }

QString jsonNumber(double v)
{
    // QJsonDocument drops ".0"; the stored form keeps a fractional part on every number.
    QString text = QString::number(v, 'f', QLocale::FloatingPointShortest);
    // 820 becomes "820.0", while 12.5 stays as it is.
    if (std::isfinite(v) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}
} // namespace

bool isOnDisplay(const std::optional<QPointF> &position, const QList<DisplayInfo> &displays)
{
    if (!position)
        return false;
    const double x = position->x();
    const double y = position->y();
    if (std::isnan(x) || std::isnan(y))
        return false;
    for (const auto &d : displays) {
        const QPointF origin = d.visiblePosition.value_or(QPointF(0, 0));
        const QSizeF extent = visibleExtent(d);
        // With displays 1920 wide side by side, x = 1920 belongs to the right one only, so a
        // shared edge is never counted twice. Just this one point is tested; the window may still
        // reach past the display.
        if (origin.x() <= x && x < origin.x() + extent.width() && origin.y() <= y && y < origin.y() + extent.height())
            return true;
    }
    return false;
}

QSizeF defaultWindowSize(const DisplayInfo &primary)
{
    const QSizeF extent = visibleExtent(primary);
    // The minimum is applied last and wins: a visible area of 360 by 640 gives 400 by 640, wider
    // than the display.
    return QSizeF(std::max(minimumWindowWidth, std::min(820.0, extent.width())),
                  std::max(minimumWindowHeight, std::min(680.0, extent.height())));
}

WindowDimensions readWindowDimensions(const std::optional<QString> &json, const LegacyWindowKeys &legacy)
{
    if (json) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(json->toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && doc.isObject()) {
            const QJsonObject o = doc.object();
            const QJsonValue x = o.value(QLatin1String("x")), y = o.value(QLatin1String("y"));
            const QJsonValue w = o.value(QLatin1String("width")), h = o.value(QLatin1String("height"));
            // All four must be JSON numbers. An object without height, or with "900" as a string,
            // is dropped whole and the legacy keys are read instead.
            if (x.isDouble() && y.isDouble() && w.isDouble() && h.isDouble())
                return {QSizeF(w.toDouble(), h.toDouble()), QPointF(x.toDouble(), y.toDouble())};
        }
    }
    WindowDimensions out;
    // Each pair stands alone, so a size can come back without a position; planWindowRestore then
    // does not use it.
    if (legacy.width && legacy.height)
        out.size = QSizeF(*legacy.width, *legacy.height);
    if (legacy.x && legacy.y)
        out.position = QPointF(*legacy.x, *legacy.y);
    return out;
}

QString windowDimensionsJson(const QPointF &position, const QSizeF &size)
{
    // Written by hand because QJsonObject would sort the keys.
    return QStringLiteral("{\"x\":%1,\"y\":%2,\"width\":%3,\"height\":%4}")
        .arg(jsonNumber(position.x()), jsonNumber(position.y()), jsonNumber(size.width()), jsonNumber(size.height()));
}

WindowRestorePlan planWindowRestore(const WindowDimensions &saved, const DisplayInfo &primary,
                                    const QList<DisplayInfo> &displays)
{
    WindowRestorePlan plan;
    const bool onDisplay = isOnDisplay(saved.position, displays);
    // With one 1920 by 1080 display at the origin, a window saved at (2500, 100) gets the default
    // 820 by 680 and no position. A position on a display without a saved size is kept, with the
    // default size.
    plan.size = onDisplay && saved.size ? *saved.size : defaultWindowSize(primary);
    if (onDisplay)
        plan.position = saved.position;
    return plan;
}

} // namespace vv
