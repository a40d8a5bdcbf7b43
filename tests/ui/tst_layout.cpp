#include "ui/layout.h"
#include "ui/page_backdrop.h"

#include <QtTest>
#include <limits>

using namespace vv::ui;

namespace tst_layout {

class TestLayout : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void contentColumn_data();
    void contentColumn();
    void pageInsetsUseEndSideOnlyBesideTheRail();
    void contentPadding();
    void tileSlots_data();
    void tileSlots();
    void appIcon_data();
    void appIcon();
    void gradientIsMirroredForRightToLeft();
};

void TestLayout::contentColumn_data()
{
    QTest::addColumn<double>("available");
    QTest::addColumn<QMarginsF>("padding");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("right");
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("wide") << 1000.0 << QMarginsF() << 500.0 << 250.0 << 250.0;
    QTest::newRow("narrow") << 300.0 << QMarginsF() << 300.0 << 0.0 << 0.0;
    QTest::newRow("padding wider than the space") << 100.0 << QMarginsF(80, 0, 80, 0) << 0.0 << 80.0 << 80.0;
    QTest::newRow("infinite") << inf << QMarginsF() << 500.0 << 0.0 << 0.0;
    QTest::newRow("not a number") << std::nan("") << QMarginsF(10, 0, 20, 0) << 500.0 << 10.0 << 20.0;
    QTest::newRow("uneven padding") << 800.0 << QMarginsF(100, 0, 0, 0) << 500.0 << 200.0 << 100.0;
}

void TestLayout::contentColumn()
{
    QFETCH(double, available);
    QFETCH(QMarginsF, padding);
    QFETCH(double, width);
    QFETCH(double, left);
    QFETCH(double, right);
    const auto insets = ContentColumnInsets::from(available, padding);
    QCOMPARE(insets.width, width);
    QCOMPARE(insets.left, left);
    QCOMPARE(insets.right, right);
}

void TestLayout::pageInsetsUseEndSideOnlyBesideTheRail()
{
    const QMarginsF view(30, 5, 40, 5);
    const double inf = std::numeric_limits<double>::infinity();
    // Alone: the full view padding; infinite constraints fall back to the window width.
    QCOMPARE(ContentColumnInsets::forPage(inf, 1070, view, false, false), (ContentColumnInsets{500, 280, 290}));
    // In the shell: only the end side, which is the left one for right-to-left text.
    QCOMPARE(ContentColumnInsets::forPage(1040, 0, view, true, false), (ContentColumnInsets{500, 250, 290}));
    QCOMPARE(ContentColumnInsets::forPage(1030, 0, view, true, true), (ContentColumnInsets{500, 280, 250}));
    QCOMPARE(endViewPadding(view, true), QMarginsF(30, 0, 0, 0));
    QCOMPARE(endViewPadding(view, false), QMarginsF(0, 0, 40, 0));
}

void TestLayout::contentPadding()
{
    const ContentColumnInsets narrow{300, 0, 0};
    QCOMPARE(contentPaddingFor(narrow, 0, 16, 16), QMarginsF(16, 16, 16, 0));
    const ContentColumnInsets wide{500, 250, 250};
    QCOMPARE(contentPaddingFor(wide, 16), QMarginsF(266, 0, 266, 0));
}

void TestLayout::tileSlots_data()
{
    QTest::addColumn<QSizeF>("tile");
    QTest::addColumn<QSizeF>("primary");
    QTest::addColumn<bool>("hasSecondary");
    QTest::addColumn<QSizeF>("secondary");
    QTest::addColumn<QRectF>("primaryRect");
    QTest::addColumn<QRectF>("secondaryRect");
    QTest::newRow("label only") << QSizeF(140, 112) << QSizeF(100, 60) << false << QSizeF(140, 20)
                                << QRectF(20, 26, 100, 60) << QRectF();
    // bottom 86, band 86..112: centre 99, top 99 - 7 = 92.
    QTest::newRow("secondary in the band") << QSizeF(140, 112) << QSizeF(100, 60) << true << QSizeF(140, 14)
                                           << QRectF(20, 26, 100, 60) << QRectF(0, 92, 140, 14);
    // 30 high in a band of 26: the primary rises by 4, and the secondary fills the band under it
    // (never over the primary, never past the bottom).
    QTest::newRow("never over the primary") << QSizeF(140, 112) << QSizeF(100, 60) << true << QSizeF(120, 30)
                                            << QRectF(20, 22, 100, 60) << QRectF(10, 82, 120, 30);
    // Taller than the band: centred, it would end at 136; the primary rises by 24 so both fit.
    QTest::newRow("taller than the band") << QSizeF(140, 112) << QSizeF(100, 60) << true << QSizeF(140, 50)
                                          << QRectF(20, 2, 100, 60) << QRectF(0, 62, 140, 50);
    // A label on two lines (88) and a hint (18): both inside the tile, the hint under the label.
    QTest::newRow("two-line label and hint") << QSizeF(125, 112) << QSizeF(125, 88) << true << QSizeF(125, 18)
                                             << QRectF(0, 6, 125, 88) << QRectF(0, 94, 125, 18);
    // Taller together than the tile: the primary at the top, the secondary still under it.
    QTest::newRow("pair taller than the tile") << QSizeF(140, 112) << QSizeF(100, 80) << true << QSizeF(140, 40)
                                               << QRectF(20, 0, 100, 80) << QRectF(0, 80, 140, 40);
    // Children larger than the tile are measured loosely: at most the tile.
    QTest::newRow("oversized primary") << QSizeF(100, 80) << QSizeF(120, 100) << true << QSizeF(100, 10)
                                       << QRectF(0, 0, 100, 80) << QRectF(0, 80, 100, 10);
}

void TestLayout::tileSlots()
{
    QFETCH(QSizeF, tile);
    QFETCH(QSizeF, primary);
    QFETCH(bool, hasSecondary);
    QFETCH(QSizeF, secondary);
    QFETCH(QRectF, primaryRect);
    QFETCH(QRectF, secondaryRect);
    const auto slots = actionTileLayout(tile, primary, hasSecondary, secondary);
    QCOMPARE(slots.primary, primaryRect);
    QCOMPARE(slots.secondary, secondaryRect);
    QVERIFY(actionTileNeedsRelayout(false, true));
    QVERIFY(!actionTileNeedsRelayout(true, true));
}

void TestLayout::appIcon_data()
{
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QString>("asset");
    const QString a256 = QStringLiteral("assets/img/app_icon-256.png");
    const QString a512 = QStringLiteral("assets/img/app_icon-512.png");
    const QString a1024 = QStringLiteral("assets/img/app_icon-1024.png");
    QTest::newRow("1.0") << 1.0 << a256;
    QTest::newRow("1.5") << 1.5 << a512;
    QTest::newRow("2.0") << 2.0 << a512;
    QTest::newRow("2.5") << 2.5 << a1024;
    QTest::newRow("3.0") << 3.0 << a1024;
    QTest::newRow("not a number") << std::nan("") << a1024;
}

void TestLayout::appIcon()
{
    QFETCH(double, ratio);
    QFETCH(QString, asset);
    QCOMPARE(appIconAsset(ratio), asset);
    // The asset is drawn at build time into the resources.
    QVERIFY(QFile::exists(QStringLiteral(":/") + asset));
}

void TestLayout::gradientIsMirroredForRightToLeft()
{
    const QRectF rect(0, 0, 200, 400);
    const auto ltr = pageGradientLine(rect, false);
    const auto rtl = pageGradientLine(rect, true);
    // Turned by 15 degrees about the centre: the ends move sideways by sin(15) * half height.
    const double dx = std::sin(pageGradientRotation) * 200;
    QVERIFY(qAbs(ltr.end.x() - (100 + dx)) < 1e-9);
    QVERIFY(qAbs(rtl.end.x() - (100 - dx)) < 1e-9);
    QCOMPARE(ltr.start.y(), rtl.start.y());
    QVERIFY(ltr.start.y() < ltr.end.y());
    const auto stops = pageGradientStops(Qt::red, Qt::white, Qt::blue, true);
    QCOMPARE(stops[1].position, 0.32);
    QVERIFY(qAbs(stops[1].color.alphaF() - 0.06f) < 1e-3f);
    QVERIFY(qAbs(pageGradientStops(Qt::red, Qt::white, Qt::blue, false)[2].color.alphaF() - 0.02f) < 1e-3f);
}

QTEST_MAIN(TestLayout)
} // namespace tst_layout

#include "tst_layout.moc"
