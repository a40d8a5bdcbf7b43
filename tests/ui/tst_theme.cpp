// moc predefines "linux", which enums.h uses as a value name.
#ifndef Q_MOC_RUN
#    include "core/models/enums.h"
#endif
#include "ui/settings/accent_colors.h"
#include "ui/theme/color_scheme.h"
#include "ui/theme/hct.h"
#include "ui/theme_controller.h"

#include <QtTest>
#include <cmath>

using namespace vv;
using namespace vv::ui;

namespace tst_theme {

// Checks the colour chain from bottom to top: conversion between RGB and hue, chroma and tone, the
// choice of the seed colour, the schemes built from a seed, and the ThemeController that hands the
// colours to the views. Tones and hues are measured back from the finished RGB values, with small
// tolerances for 8-bit channels. The contrast tests share one set of rows, each seed in light and
// dark, so a new seed or accent swatch is tested against all their colour pairs. The tests keep no
// common state and can run in any order.
class TestTheme : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void hctOfKnownColours_data();
    void hctOfKnownColours();
    void solverKeepsHueAndTone_data();
    void solverKeepsHueAndTone();
    void seedPriority();
    void rolesFollowTheBrightness_data();
    void rolesFollowTheBrightness();
    void onColoursContrast_data();
    void onColoursContrast();
    // Qt Test finds a test's rows by the name with _data added, so a test that reuses another's
    // rows still needs a slot of its own.
    void focusRingStandsOut_data() { onColoursContrast_data(); }
    void focusRingStandsOut();
    void textRolesReadableOnTheirSurfaces_data();
    void textRolesReadableOnTheirSurfaces();
    void elevationTint();
    void controllerSelectsScheme();
};

void TestTheme::hctOfKnownColours_data()
{
    QTest::addColumn<uint>("rgb");
    QTest::addColumn<double>("hue");
    QTest::addColumn<double>("chroma");
    QTest::addColumn<double>("tone");
    QTest::newRow("red") << 0xFFFF0000u << 27.408 << 113.358 << 53.241;
    QTest::newRow("green") << 0xFF00FF00u << 142.140 << 108.410 << 87.737;
    QTest::newRow("blue") << 0xFF0000FFu << 282.788 << 87.231 << 32.302;
    // White has no meaningful hue; the -1 tells the test to leave the hue unchecked. Its chroma is
    // small but not zero in this model.
    QTest::newRow("white") << 0xFFFFFFFFu << -1.0 << 2.869 << 100.0;
}

void TestTheme::hctOfKnownColours()
{
    QFETCH(uint, rgb);
    QFETCH(double, hue);
    QFETCH(double, chroma);
    QFETCH(double, tone);
    const Hct h = hctFromRgb(rgb);
    // A plain difference is enough here, as the expected hues (27, 142 and 283) are far from the
    // 0/360 seam.
    if (hue >= 0)
        QVERIFY2(std::fabs(h.hue - hue) < 0.5, qPrintable(QString::number(h.hue)));
    QVERIFY2(std::fabs(h.chroma - chroma) < 0.5, qPrintable(QString::number(h.chroma)));
    QVERIFY2(std::fabs(h.tone - tone) < 0.1, qPrintable(QString::number(h.tone)));
}

void TestTheme::solverKeepsHueAndTone_data()
{
    QTest::addColumn<uint>("seed");
    QTest::newRow("default") << uint(defaultSeedColor);
    QTest::newRow("blue") << 0xFF1E88E5u;
    QTest::newRow("yellow") << 0xFFFFEB3Bu;
    QTest::newRow("teal") << 0xFF009688u;
}

void TestTheme::solverKeepsHueAndTone()
{
    QFETCH(uint, seed);
    const Hct key = hctFromRgb(seed);
    // A colour sRGB can show comes back as itself.
    const QRgb back = rgbFromHct(key.hue, key.chroma, key.tone);
    QVERIFY(std::abs(qRed(back) - qRed(seed)) <= 1);
    QVERIFY(std::abs(qGreen(back) - qGreen(seed)) <= 1);
    QVERIFY(std::abs(qBlue(back) - qBlue(seed)) <= 1);
    // An out-of-gamut chroma keeps the tone exactly and the hue closely.
    const TonalPalette palette(key.hue, 200.0);
    for (double t : {10.0, 20.0, 30.0, 40.0, 50.0, 60.0, 70.0, 80.0, 90.0, 95.0}) {
        const Hct got = hctFromRgb(palette.tone(t));
        QVERIFY2(std::fabs(got.tone - t) < 0.6, qPrintable(QStringLiteral("tone %1 -> %2").arg(t).arg(got.tone)));
        double dh = std::fabs(got.hue - key.hue);
        // Hue is a circle, so the shorter way round counts: 359 against 1 differs by 358 one way
        // and by 2 the other.
        dh = std::min(dh, 360.0 - dh);
        QVERIFY2(dh < 3.0, qPrintable(QStringLiteral("tone %1 hue %2 vs %3").arg(t).arg(got.hue).arg(key.hue)));
    }
}

void TestTheme::seedPriority()
{
    // The first argument wins over the second, and the default seed is used when both are empty.
    // The two colours differ, so a swapped order would fail.
    QCOMPARE(seedColor(std::nullopt, std::nullopt), defaultSeedColor);
    QCOMPARE(seedColor(std::nullopt, 0xFF00FF00u), 0xFF00FF00u);
    QCOMPARE(seedColor(0xFF0000FFu, 0xFF00FF00u), 0xFF0000FFu);
    // Both schemes come from the default seed when nothing is chosen.
    const auto light = buildColorScheme(false, std::nullopt, std::nullopt);
    QCOMPARE(light.primary, colorSchemeFromSeed(defaultSeedColor, false).primary);
    const auto custom = buildColorScheme(false, 0xFF1E88E5u, 0xFF00FF00u);
    QCOMPARE(custom.primary, colorSchemeFromSeed(0xFF1E88E5u, false).primary);
    // Without this, a scheme builder that ignored its seed would pass both comparisons above.
    QVERIFY(custom.primary != light.primary);
}

void TestTheme::rolesFollowTheBrightness_data()
{
    QTest::addColumn<uint>("seed");
    QTest::newRow("default") << uint(defaultSeedColor);
    QTest::newRow("custom blue") << 0xFF1E88E5u;
}

void TestTheme::rolesFollowTheBrightness()
{
    QFETCH(uint, seed);
    const auto light = colorSchemeFromSeed(seed, false);
    const auto dark = colorSchemeFromSeed(seed, true);
    QVERIFY(!light.dark && dark.dark);
    // Tone is the L* lightness, from 0 for black to 100 for white, read back from the finished
    // colour.
    auto tone = [](const QColor &c) { return lstarFromRgb(c.rgb()); };
    struct Case {
        const char *role;
        QColor light, dark;
        double lightTone, darkTone;
    };
    // The expected tones are the same for both seeds: a seed decides hue and chroma, the
    // brightness decides the tone. The primary, for example, has tone 40 in light and 80 in dark
    // whatever the seed. A change to a role's tone in the scheme has to be made here as well.
    const Case cases[] = {
        {"primary", light.primary, dark.primary, 40, 80},
        {"onPrimary", light.onPrimary, dark.onPrimary, 100, 20},
        {"primaryContainer", light.primaryContainer, dark.primaryContainer, 90, 30},
        // Darker than the standard 30 in dark, so texts of every colour read on selected rows.
        {"secondaryContainer", light.secondaryContainer, dark.secondaryContainer, 90, 20},
        {"surface", light.surface, dark.surface, 98, 6},
        {"surfaceContainerLow", light.surfaceContainerLow, dark.surfaceContainerLow, 96, 10},
        {"onSurfaceVariant", light.onSurfaceVariant, dark.onSurfaceVariant, 30, 80},
        {"outline", light.outline, dark.outline, 50, 60},
        // Darker than the standard 40 in light, for "Offline" on a paired device's card.
        {"error", light.error, dark.error, 35, 80},
        {"errorContainer", light.errorContainer, dark.errorContainer, 90, 30},
        {"inversePrimary", light.inversePrimary, dark.inversePrimary, 80, 40},
    };
    for (const auto &c : cases) {
        QVERIFY2(std::fabs(tone(c.light) - c.lightTone) < 0.6, c.role);
        QVERIFY2(std::fabs(tone(c.dark) - c.darkTone) < 0.6, c.role);
    }
    // The primary keeps the seed's hue; the neutrals are untinted greys.
    const double seedHue = hctFromRgb(seed).hue;
    for (const auto *s : {&light, &dark}) {
        double dh = std::fabs(hctFromRgb(s->primary.rgb()).hue - seedHue);
        QVERIFY(std::min(dh, 360.0 - dh) < 3.0);
        QCOMPARE(s->surface.red(), s->surface.green());
        QCOMPARE(s->surface.green(), s->surface.blue());
        QCOMPARE(s->surfaceTint, s->primary);
    }
    // Both have tone 80 in the table above, and this asks for the very same colour, not just the
    // same lightness.
    QCOMPARE(light.inversePrimary, dark.primary);
}

void TestTheme::onColoursContrast_data()
{
    QTest::addColumn<uint>("seed");
    QTest::addColumn<bool>("dark");
    // A few seeds of every kind, then each preset swatch of the accent colour dialog.
    QList<uint> seeds{uint(defaultSeedColor), 0xFF1E88E5u, 0xFFFFEB3Bu, 0xFF808080u};
    // A swatch that is already among the seeds is left out, as it would add a second pair of rows
    // with the same names.
    for (const QRgb swatch : accentSwatches())
        if (!seeds.contains(uint(swatch)))
            seeds.append(uint(swatch));
    for (uint seed : seeds) {
        // The seed in hex names the row, so 0xFF1E88E5 gives "ff1e88e5 light" and "ff1e88e5 dark"
        // and a failure can be traced to its colour.
        const QByteArray name = QByteArray::number(seed, 16);
        QTest::newRow((name + " light").constData()) << seed << false;
        QTest::newRow((name + " dark").constData()) << seed << true;
    }
}

void TestTheme::onColoursContrast()
{
    QFETCH(uint, seed);
    QFETCH(bool, dark);
    const auto s = colorSchemeFromSeed(seed, dark);
    // A failure names a pair by its position from 0, so "pair 3" is onSecondaryContainer on
    // secondaryContainer. Inserting a pair shifts the numbers after it.
    const std::pair<QColor, QColor> pairs[] = {
        {s.onPrimary, s.primary},
        {s.onPrimaryContainer, s.primaryContainer},
        {s.onSecondary, s.secondary},
        {s.onSecondaryContainer, s.secondaryContainer},
        {s.onTertiaryContainer, s.tertiaryContainer},
        {s.onError, s.error},
        {s.onErrorContainer, s.errorContainer},
        {s.onSurface, s.surface},
        {s.onSurface, s.surfaceContainerHighest},
        {s.onSurfaceVariant, s.surfaceVariant},
        {s.onSurfaceVariant, s.surfaceContainerLow},
        {s.onInverseSurface, s.inverseSurface},
    };
    int i = 0;
    for (const auto &[on, base] : pairs) {
        const double ratio = contrastRatio(on.rgb(), base.rgb());
        // 4.5 to 1 is the WCAG AA minimum for text of normal size. The first pair below it ends
        // the row.
        QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("pair %1: %2").arg(i).arg(ratio)));
        ++i;
    }
}

void TestTheme::focusRingStandsOut()
{
    QFETCH(uint, seed);
    QFETCH(bool, dark);
    const auto s = colorSchemeFromSeed(seed, dark);
    const QColor ring = focusRingColor(s);
    // The ratios below are taken from rgb(), which drops the alpha, so they hold for the drawn
    // ring only if it is opaque.
    QCOMPARE(ring.alpha(), 255);
    // The page's gradient is at most a tenth of the primary colour over the surface.
    const QColor pageTop = QColor::fromRgbF(s.surface.redF() * 0.9f + s.primary.redF() * 0.1f,
                                            s.surface.greenF() * 0.9f + s.primary.greenF() * 0.1f,
                                            s.surface.blueF() * 0.9f + s.primary.blueF() * 0.1f);
    const QColor behind[] = {s.surface,
                             s.surfaceDim,
                             s.surfaceBright,
                             s.surfaceContainerLowest,
                             s.surfaceContainerLow,
                             s.surfaceContainer,
                             s.surfaceContainerHigh,
                             s.surfaceContainerHighest,
                             s.surfaceVariant,
                             s.primaryContainer,
                             s.secondaryContainer,
                             surfaceAtElevation(s.surface, s.surfaceTint, 5),
                             pageTop};
    int i = 0;
    for (const QColor &base : behind) {
        const double ratio = contrastRatio(ring.rgb(), base.rgb());
        // 3 to 1 is the WCAG minimum for parts of the interface that are not text, lower than the
        // 4.5 asked of texts.
        QVERIFY2(ratio >= 3.0, qPrintable(QStringLiteral("surface %1: %2").arg(i).arg(ratio)));
        ++i;
    }
}

// A translucent colour as drawn over an opaque one.
QColor over(const QColor &top, const QColor &below)
{
    // Each channel moves from the lower colour towards the upper one by the upper one's alpha:
    // black at 0.1 over white gives 1 + (0 - 1) * 0.1 = 0.9. The result is opaque, and the alpha
    // of the lower colour is ignored, so that one has to be opaque already.
    const float a = top.alphaF();
    auto mix = [a](float t, float b) { return b + (t - b) * a; };
    return QColor::fromRgbF(mix(top.redF(), below.redF()), mix(top.greenF(), below.greenF()),
                            mix(top.blueF(), below.blueF()));
}

QColor withAlpha(QColor c, float a)
{
    // Replaces the alpha the colour had rather than scaling it; c is a copy, so the caller's
    // colour stays as it was.
    c.setAlphaF(a);
    return c;
}

void TestTheme::textRolesReadableOnTheirSurfaces_data() { onColoursContrast_data(); }

// Every text colour the views use, on every surface the views draw it on, as the Theme singleton
// hands them out.
void TestTheme::textRolesReadableOnTheirSurfaces()
{
    QFETCH(uint, seed);
    QFETCH(bool, dark);
    ThemeController t(nullptr);
    t.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    t.setCustomPrimary(seed);
    // The pills below choose their opacity by the row's dark flag, so the controller must really
    // be showing that scheme.
    QCOMPARE(t.isDark(), dark);

    // Gathers every pair that is too faint, so one run of a row reports them all instead of
    // stopping at the first.
    QStringList low;
    // Blends the text onto its base before measuring, so a translucent text colour is judged as it
    // appears; an opaque one comes through unchanged. The base must be opaque, which is why tinted
    // bases are passed through over() first.
    auto check = [&low](const QString &what, const QColor &text, const QColor &base) {
        const double ratio = contrastRatio(over(text, base).rgb(), base.rgb());
        if (ratio < 4.5)
            low << QStringLiteral("%1 %2").arg(what).arg(ratio, 0, 'f', 2);
    };
    using Role = std::pair<const char *, QColor>;
    // Checks every text against every base, so the first call below with its 8 texts and 8
    // surfaces makes 64 checks. A text that is never drawn on one of the bases belongs in a
    // separate call.
    auto checkAll = [&check](std::initializer_list<Role> texts, std::initializer_list<Role> bases) {
        for (const auto &[textName, text] : texts)
            for (const auto &[baseName, base] : bases)
                check(QStringLiteral("%1 on %2").arg(QLatin1String(textName), QLatin1String(baseName)), text, base);
    };
    const Role onSurface{"onSurface", t.onSurface()}, onSurfaceVariant{"onSurfaceVariant", t.onSurfaceVariant()},
        muted{"onSurfaceMuted", t.onSurfaceMuted()}, disabled{"disabled", t.disabled()},
        primary{"primary", t.primary()}, error{"error", t.error()}, success{"success", t.success()},
        warning{"warning", t.warning()};
    const Role page{"surface", t.surface()}, gradient{"pageGradient", over(withAlpha(t.primary(), 0.10f), t.surface())},
        selectedRow{"selectedRow", t.secondaryContainer()};

    // Pages, sheets, dialogs, menus, raised tiles and the tinted start of the page gradient.
    checkAll({onSurface, onSurfaceVariant, muted, disabled, primary, error, success, warning},
             {page,
              gradient,
              {"surfaceContainerLowest", t.surfaceContainerLowest()},
              {"surfaceContainerLow", t.surfaceContainerLow()},
              {"surfaceContainer", t.surfaceContainer()},
              {"surfaceContainerHigh", t.surfaceContainerHigh()},
              {"surfaceContainerHighest", t.surfaceContainerHighest()},
              {"raisedSurface", t.raisedSurface()}});
    // Device cards, their base tinted by 11 %, plain and highlighted for a paired device: name,
    // model and address, "Online" and "Offline".
    checkAll({onSurface, onSurfaceVariant, success, error},
             {{"deviceCard", over(withAlpha(t.surfaceTint(), 0.11f), t.surfaceContainer())},
              {"pairedDeviceCard", over(withAlpha(t.surfaceTint(), 0.11f), t.secondaryContainer())}});
    // History rows, plain, hovered (8 % of the text colour) and selected, and their result pills:
    // the colour's text on the same colour at 12 % (22 % dark) over the row.
    const Role row{"historyRow", t.surfaceContainerLow()},
        hoveredRow{"hoveredHistoryRow", over(withAlpha(t.onSurface(), 0.08f), t.surfaceContainerLow())};
    checkAll({onSurface, onSurfaceVariant, primary}, {row, hoveredRow, selectedRow});
    // A pill's fill is mixed from its own text colour, so more opacity brings the two closer and
    // lowers the contrast. Each text is therefore paired with its own fill over each of the five
    // bases, which checkAll cannot express.
    for (const auto &[textName, text] : {success, warning, error})
        for (const auto &[baseName, base] : {page, gradient, row, hoveredRow, selectedRow})
            check(QStringLiteral("%1 pill on %2").arg(QLatin1String(textName), QLatin1String(baseName)), text,
                  over(withAlpha(text, dark ? 0.22f : 0.12f), base));
    // Filled and inverse parts: buttons, selected rows, tooltips, snack bars, destructive sheets.
    check(QStringLiteral("onPrimary on primary"), t.onPrimary(), t.primary());
    check(QStringLiteral("onSecondaryContainer on secondaryContainer"), t.onSecondaryContainer(),
          t.secondaryContainer());
    check(QStringLiteral("onPrimaryContainer on primaryContainer"), t.onPrimaryContainer(), t.primaryContainer());
    check(QStringLiteral("onError on error"), t.onError(), t.error());
    check(QStringLiteral("onErrorContainer on errorContainer"), t.onErrorContainer(), t.errorContainer());
    check(QStringLiteral("onInverseSurface on inverseSurface"), t.onInverseSurface(), t.inverseSurface());
    check(QStringLiteral("onSurface on inversePrimary"), t.onSurface(), t.inversePrimary());
    QVERIFY2(low.isEmpty(), qPrintable(low.join(QStringLiteral("; "))));
}

void TestTheme::elevationTint()
{
    QCOMPARE(surfaceTintOpacity(0), 0.0);
    QCOMPARE(surfaceTintOpacity(-1), 0.0);
    // The tint is 10 % at elevation 5 and reaches 14 % at 12, where it stays: 40 gives the same as
    // 12. Zero and negative elevations give no tint.
    QVERIFY(qFuzzyCompare(surfaceTintOpacity(5), 0.10));
    QVERIFY(qFuzzyCompare(surfaceTintOpacity(12), 0.14));
    QVERIFY(qFuzzyCompare(surfaceTintOpacity(40), 0.14));
    const QColor raised = surfaceAtElevation(QColor(255, 255, 255), QColor(0, 0, 255), 5);
    // At 10 % blue over white, red falls to 255 * 0.9 = 229.5, rounded to 230, while blue is 255
    // in both colours and does not move.
    QCOMPARE(raised.red(), 230);
    QCOMPARE(raised.blue(), 255);
}

void TestTheme::controllerSelectsScheme()
{
    ThemeController theme(nullptr);
    // Sets a known start before the spy is attached, so that switching to dark below is a real
    // change on any machine.
    theme.setSystemDark(false);
    QSignalSpy changed(&theme, &ThemeController::changed);
    theme.setSystemDark(true);
    // No theme mode has been chosen yet, so the system's brightness decides.
    QVERIFY(theme.isDark());
    QCOMPARE(theme.primary(), theme.darkScheme().primary);
    QCOMPARE(theme.focusRing(), focusRingColor(theme.darkScheme()));
    theme.setThemeMode(ThemeMode::light);
    QVERIFY(!theme.isDark());
    theme.setThemeMode(ThemeMode::dark);
    // A chosen mode outranks the system: the system turns light here, yet the theme must stay
    // dark.
    theme.setSystemDark(false);
    QVERIFY(theme.isDark());
    theme.setCustomPrimary(0xFF1E88E5u);
    QCOMPARE(theme.seed(), QColor(0xFF1E88E5u));
    // The dark mode is still in force, hence the dark scheme of the new seed.
    QCOMPARE(theme.primary(), colorSchemeFromSeed(0xFF1E88E5u, true).primary);
    // An empty value removes the custom colour and brings back the default seed.
    theme.setCustomPrimary(std::nullopt);
    QCOMPARE(theme.seed(), QColor(defaultSeedColor));
    // Six setters have run since the spy was attached, but turning the system light under a fixed
    // dark mode alters no colour, so a signal from every call is not demanded.
    QVERIFY(changed.count() >= 4);
    QCOMPARE(theme.labelSmall().pixelSize(), 11);
    QCOMPARE(theme.headlineSmall().pixelSize(), 24);
}

QTEST_MAIN(TestTheme)
} // namespace tst_theme

#include "tst_theme.moc"
