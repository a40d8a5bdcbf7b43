/*
 * Checks how saved window geometry is read, written, tested against the connected displays and
 * turned into a plan for restoring the window. Most cases are tables: a function ending in _data
 * fills rows, and Qt Test runs the function of the same name once per row. The inputs are literal
 * displays and JSON text, so no window or screen is needed. The restore cases rest on the earlier
 * rules: the on-display test decides whether saved values are used, and the default size fills in
 * when they are not.
 */
#include "core/startup/window_geometry.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <cmath>
#include <limits>

using namespace vv;

namespace tst_window_geometry {

namespace {
// Ordered comparisons with NaN are false, so a test written as "reject if x < left" would let it
// through. The NaN rows catch that.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// A 1920 × 1080 display whose visible area starts under a 25 px bar, and one left of it at a
// negative origin without a known visible area.
QList<DisplayInfo> twoDisplays()
{
    // The second display has no known position and so reads as starting at (0, 0). It overlaps the
    // first and covers x 0 to 1280 and y 0 to 1024, including the strip under the bar.
    return {DisplayInfo{QSizeF(1920, 1080), QPointF(0, 25), QSizeF(1920, 1055)},
            DisplayInfo{QSizeF(1280, 1024), std::nullopt, std::nullopt}};
}
QList<DisplayInfo> negativeLeft()
{
    // The second display spans x from -1280 up to 0, where the first one begins.
    return {DisplayInfo{QSizeF(1920, 1080), QPointF(0, 0), QSizeF(1920, 1080)},
            DisplayInfo{QSizeF(1280, 1024), QPointF(-1280, 0), QSizeF(1280, 1024)}};
}
} // namespace

class TestWindowGeometry : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void onDisplay_data()
    {
        // Qt Test checks the type of each value against its column, and QFETCH must name the same
        // type. That is why the rows spell out std::optional instead of passing a bare QPointF.
        QTest::addColumn<QList<DisplayInfo>>("displays");
        QTest::addColumn<std::optional<QPointF>>("position");
        QTest::addColumn<bool>("expected");
        QTest::newRow("no position") << twoDisplays() << std::optional<QPointF>() << false;
        QTest::newRow("no displays") << QList<DisplayInfo>() << std::optional(QPointF(10, 10)) << false;
        QTest::newRow("top-left corner of visible area") << twoDisplays() << std::optional(QPointF(0, 25)) << true;
        // Uses the first display alone: the second one would contain (100, 24.9) and make the
        // result true.
        QTest::newRow("under the bar") << QList<DisplayInfo>{twoDisplays()[0]} << std::optional(QPointF(100, 24.9))
                                       << false;
        // The visible area ends at x 1920 and y 25 + 1055 = 1080. The other display stops at 1280
        // × 1024, so only the first can hold this point.
        QTest::newRow("last pixel inside") << twoDisplays() << std::optional(QPointF(1919.5, 1079.5)) << true;
        QTest::newRow("right edge excluded") << negativeLeft() << std::optional(QPointF(1920, 10)) << false;
        QTest::newRow("bottom edge excluded") << twoDisplays() << std::optional(QPointF(10, 1080)) << false;
        // Unknown visible position reads as (0, 0), unknown visible size as the full size.
        QTest::newRow("unknown visible area")
            << QList<DisplayInfo>{twoDisplays()[1]} << std::optional(QPointF(1279, 1023)) << true;
        QTest::newRow("unknown visible area, outside")
            << QList<DisplayInfo>{twoDisplays()[1]} << std::optional(QPointF(1280, 0)) << false;
        QTest::newRow("negative origin inside") << negativeLeft() << std::optional(QPointF(-1280, 0)) << true;
        QTest::newRow("negative origin, left of it") << negativeLeft() << std::optional(QPointF(-1280.5, 0)) << false;
        // x lies within the left display, but y is above both.
        QTest::newRow("negative y") << negativeLeft() << std::optional(QPointF(-10, -1)) << false;
        QTest::newRow("NaN x") << twoDisplays() << std::optional(QPointF(notANumber, 100)) << false;
        QTest::newRow("NaN y") << twoDisplays() << std::optional(QPointF(100, notANumber)) << false;
        // Infinity passes the left-edge test, so it has to fail at the right edge.
        QTest::newRow("infinite x") << twoDisplays()
                                    << std::optional(QPointF(std::numeric_limits<double>::infinity(), 100)) << false;
    }
    void onDisplay()
    {
        QFETCH(QList<DisplayInfo>, displays);
        QFETCH(std::optional<QPointF>, position);
        QFETCH(bool, expected);
        QCOMPARE(isOnDisplay(position, displays), expected);
    }

    void defaultSize_data()
    {
        QTest::addColumn<DisplayInfo>("primary");
        QTest::addColumn<QSizeF>("expected");
        // The default of 820 × 680 is cut to the visible size: min(820, 1280) = 820 and min(680,
        // 600) = 600. The full height of 640 plays no part.
        QTest::newRow("1280x600 visible")
            << DisplayInfo{QSizeF(1280, 640), QPointF(0, 40), QSizeF(1280, 600)} << QSizeF(820, 600);
        // The cut gives 300 × 400, then the minimum raises it to 400 × 500. The minimum wins, even
        // though the window is then larger than the display.
        QTest::newRow("300x400 visible") << DisplayInfo{QSizeF(300, 400), std::nullopt, QSizeF(300, 400)}
                                         << QSizeF(400, 500);
        QTest::newRow("large") << DisplayInfo{QSizeF(2560, 1440), std::nullopt, QSizeF(2560, 1415)} << QSizeF(820, 680);
        QTest::newRow("visible size unknown: full size")
            << DisplayInfo{QSizeF(700, 560), std::nullopt, std::nullopt} << QSizeF(700, 560);
    }
    void defaultSize()
    {
        QFETCH(DisplayInfo, primary);
        QFETCH(QSizeF, expected);
        QCOMPARE(defaultWindowSize(primary), expected);
    }

    void read_data()
    {
        QTest::addColumn<std::optional<QString>>("json");
        QTest::addColumn<bool>("withLegacy");
        QTest::addColumn<WindowDimensions>("expected");
        // Must match the values read() puts into the legacy keys, which are in the order x, y,
        // width, height.
        const WindowDimensions legacyBoth{QSizeF(640, 520), QPointF(5, 6)};
        const auto j = [](const char *s) { return std::optional<QString>(QString::fromLatin1(s)); };
        QTest::newRow("fractional") << j(R"({"x":120.5,"y":80.0,"width":820.0,"height":680.25})") << true
                                    << WindowDimensions{QSizeF(820, 680.25), QPointF(120.5, 80)};
        QTest::newRow("integers accepted") << j(R"({"x":10,"y":20,"width":900,"height":700})") << true
                                           << WindowDimensions{QSizeF(900, 700), QPointF(10, 20)};
        // Without legacy keys the result can only have come from the JSON.
        QTest::newRow("negative origin") << j(R"({"x":-1200,"y":-5.5,"width":900,"height":700})") << false
                                         << WindowDimensions{QSizeF(900, 700), QPointF(-1200, -5.5)};
        QTest::newRow("absent: legacy") << std::optional<QString>() << true << legacyBoth;
        QTest::newRow("bad JSON: legacy") << j(R"({"x":10,)") << true << legacyBoth;
        QTest::newRow("not an object: legacy") << j("[1,2,3,4]") << true << legacyBoth;
        // One unusable key drops the whole object: the good x and y are not mixed with legacy
        // values.
        QTest::newRow("key missing: legacy") << j(R"({"x":1,"y":2,"width":3})") << true << legacyBoth;
        QTest::newRow("text number: legacy") << j(R"({"x":"1","y":2,"width":3,"height":4})") << true << legacyBoth;
        QTest::newRow("null: legacy") << j(R"({"x":null,"y":2,"width":3,"height":4})") << true << legacyBoth;
        QTest::newRow("bad JSON, no legacy") << j("nonsense") << false << WindowDimensions{};
    }
    void read()
    {
        QFETCH(std::optional<QString>, json);
        QFETCH(bool, withLegacy);
        QFETCH(WindowDimensions, expected);
        LegacyWindowKeys legacy;
        if (withLegacy)
            legacy = {5, 6, 640, 520};
        QCOMPARE(readWindowDimensions(json, legacy), expected);
    }

    void legacyPairsNeedBothHalves()
    {
        // Position and size are judged as separate pairs. A lone x, or a y with only a width,
        // gives nothing; width and height together still give a size when y is missing.
        QCOMPARE(readWindowDimensions(std::nullopt, {.x = 3}), WindowDimensions{});
        QCOMPARE(readWindowDimensions(std::nullopt, {.y = 3, .width = 700}), WindowDimensions{});
        const WindowDimensions sizeOnly = readWindowDimensions(std::nullopt, {.x = 3, .width = 700, .height = 600});
        QCOMPARE(sizeOnly, (WindowDimensions{QSizeF(700, 600), std::nullopt}));
    }

    void writtenWithFractionalPartsInKeyOrder()
    {
        // Compared as exact text. QJsonObject sorts its keys and QJsonDocument prints 120 without
        // a fraction, so writing through them would change both the order and the ".0".
        QCOMPARE(windowDimensionsJson(QPointF(120, 80), QSizeF(820, 680)),
                 QStringLiteral(R"({"x":120.0,"y":80.0,"width":820.0,"height":680.0})"));
        // Large values are written out in full, not as 1e+06, and 0.1 keeps its short form.
        const QString odd = windowDimensionsJson(QPointF(-7.25, 0.1), QSizeF(1e6, 400.5));
        QCOMPARE(odd, QStringLiteral(R"({"x":-7.25,"y":0.1,"width":1000000.0,"height":400.5})"));
        // What is written reads back to the same geometry.
        QCOMPARE(readWindowDimensions(odd, {}), (WindowDimensions{QSizeF(1e6, 400.5), QPointF(-7.25, 0.1)}));
    }

    void restorePlan_data()
    {
        QTest::addColumn<WindowDimensions>("saved");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<std::optional<QPointF>>("position");
        // 3000 is wider than the display and 200 is below the minimum height of 500, yet both are
        // kept.
        QTest::newRow("saved on a display: used unclamped") << WindowDimensions{QSizeF(3000, 200), QPointF(100, 100)}
                                                            << QSizeF(3000, 200) << std::optional(QPointF(100, 100));
        // The saved size is dropped along with the position. An empty position in the plan means
        // the window is to be centred.
        QTest::newRow("display disconnected: default, centred")
            << WindowDimensions{QSizeF(900, 700), QPointF(5000, 100)} << QSizeF(820, 680) << std::optional<QPointF>();
        QTest::newRow("position but no size: default at position")
            << WindowDimensions{std::nullopt, QPointF(40, 50)} << QSizeF(820, 680) << std::optional(QPointF(40, 50));
        // A saved size counts only together with a position that is on a display.
        QTest::newRow("size but no position: default, centred")
            << WindowDimensions{QSizeF(900, 700), std::nullopt} << QSizeF(820, 680) << std::optional<QPointF>();
        QTest::newRow("nothing saved") << WindowDimensions{} << QSizeF(820, 680) << std::optional<QPointF>();
    }
    void restorePlan()
    {
        QFETCH(WindowDimensions, saved);
        QFETCH(QSizeF, size);
        QFETCH(std::optional<QPointF>, position);
        const QList<DisplayInfo> displays = twoDisplays();
        // The primary display shows 1920 × 1055, so the default stays at its full 820 × 680 in
        // these rows.
        const WindowRestorePlan plan = planWindowRestore(saved, displays[0], displays);
        QCOMPARE(plan.minimumSize, QSizeF(400, 500));
        QCOMPARE(plan.size, size);
        QCOMPARE(plan.position, position);
    }
};

QTEST_GUILESS_MAIN(TestWindowGeometry)
} // namespace tst_window_geometry

#include "tst_window_geometry.moc"
