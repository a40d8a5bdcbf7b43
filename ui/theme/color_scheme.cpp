/*
 * Turns one seed colour into a light or dark scheme and blends surfaces with a tint by elevation.
 * The seed is split into hue and chroma, six tonal palettes are made from fixed rules, and the
 * roles set here read a light or a dark tone from one of them. surfaceAtElevation() takes its
 * blend strength from surfaceTintOpacity().
 */
#include "ui/theme/color_scheme.h"

#include "ui/theme/hct.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vv::ui {

QRgb seedColor(std::optional<QRgb> customPrimary, std::optional<QRgb> dynamicPrimary)
{
    // The OR forces full opacity: 0x00123456 becomes 0xFF123456.
    if (customPrimary)
        return *customPrimary | 0xFF000000u;
    if (dynamicPrimary)
        return *dynamicPrimary | 0xFF000000u;
    return defaultSeedColor;
}

ColorScheme colorSchemeFromSeed(QRgb seed, bool dark)
{
    const Hct key = hctFromRgb(seed);
    // The floor keeps the primary colourful for a dull seed: chroma 10 is raised to 48, while 84
    // stays 84.
    const TonalPalette p(key.hue, std::max(48.0, key.chroma));
    const TonalPalette s(key.hue, 16.0);
    const TonalPalette t(key.hue + 60.0, 24.0);
    // Zero chroma makes the neutrals plain greys whatever the seed.
    const TonalPalette n(key.hue, 0.0);
    const TonalPalette nv(key.hue, 0.0);
    // Fixed hue and chroma, so the error colours do not follow the seed.
    const TonalPalette e(25.0, 84.0);
    // Tones of the roles in light and in dark.
    auto tone = [dark](const TonalPalette &pal, double light, double darkTone) {
        // The first number is the light tone, the second the dark one: 40, 80 gives tone 40 in
        // light and 80 in dark.
        return QColor::fromRgb(pal.tone(dark ? darkTone : light));
    };
    ColorScheme c;
    c.dark = dark;
    c.primary = tone(p, 40, 80);
    c.onPrimary = tone(p, 100, 20);
    c.primaryContainer = tone(p, 90, 30);
    c.onPrimaryContainer = tone(p, 10, 90);
    c.secondary = tone(s, 40, 80);
    c.onSecondary = tone(s, 100, 20);
    c.secondaryContainer = tone(s, 90, 30);
    c.onSecondaryContainer = tone(s, 10, 90);
    c.tertiary = tone(t, 40, 80);
    c.onTertiary = tone(t, 100, 20);
    c.tertiaryContainer = tone(t, 90, 30);
    c.onTertiaryContainer = tone(t, 10, 90);
    c.error = tone(e, 40, 80);
    c.onError = tone(e, 100, 20);
    c.errorContainer = tone(e, 90, 30);
    c.onErrorContainer = tone(e, 10, 90);
    c.surface = tone(n, 98, 6);
    c.onSurface = tone(n, 10, 90);
    c.surfaceVariant = tone(nv, 90, 30);
    c.onSurfaceVariant = tone(nv, 30, 80);
    c.surfaceDim = tone(n, 87, 6);
    c.surfaceBright = tone(n, 98, 24);
    c.surfaceContainerLowest = tone(n, 100, 4);
    c.surfaceContainerLow = tone(n, 96, 10);
    c.surfaceContainer = tone(n, 94, 12);
    c.surfaceContainerHigh = tone(n, 92, 17);
    c.surfaceContainerHighest = tone(n, 90, 22);
    c.inverseSurface = tone(n, 20, 90);
    c.onInverseSurface = tone(n, 95, 20);
    c.inversePrimary = tone(p, 80, 40);
    c.outline = tone(nv, 50, 60);
    c.outlineVariant = tone(nv, 80, 30);
    c.shadow = tone(n, 0, 0);
    c.scrim = tone(n, 0, 0);
    c.surfaceTint = c.primary;
    return c;
}

ColorScheme buildColorScheme(bool dark, std::optional<QRgb> customPrimary, std::optional<QRgb> dynamicPrimary)
{
    return colorSchemeFromSeed(seedColor(customPrimary, dynamicPrimary), dark);
}

double surfaceTintOpacity(double elevation)
{
    // The tint opacities of the elevation levels, linear in between.
    static constexpr std::array<std::pair<double, double>, 6> levels{
        {{0.0, 0.0}, {1.0, 0.05}, {3.0, 0.08}, {6.0, 0.11}, {8.0, 0.12}, {12.0, 0.14}}};
    // Written as a negation so that NaN gives 0 as well as zero and negative elevations.
    if (!(elevation > 0.0))
        return 0.0;
    for (std::size_t i = 1; i < levels.size(); ++i) {
        if (elevation < levels[i].first) {
            const auto [e0, o0] = levels[i - 1];
            const auto [e1, o1] = levels[i];
            // Elevation 2 lies between levels 1 and 3: 0.05 + 0.03 * (2 - 1) / (3 - 1) = 0.065.
            // The levels must stay in rising order for this search.
            return o0 + (o1 - o0) * (elevation - e0) / (e1 - e0);
        }
    }
    // From elevation 12 upwards the opacity stays at 0.14.
    return levels.back().second;
}

QColor focusRingColor(const ColorScheme &scheme) { return scheme.secondary; }

QColor surfaceAtElevation(const QColor &surface, const QColor &tint, double elevation)
{
    const double a = surfaceTintOpacity(elevation);
    // At elevation 3 the weight is 0.08, so a channel of 0.0 under a tint of 0.5 becomes 0.04.
    // Alpha is taken from the surface unblended.
    auto mix = [a](double base, double over) { return base + (over - base) * a; };
    return QColor::fromRgbF(float(mix(surface.redF(), tint.redF())), float(mix(surface.greenF(), tint.greenF())),
                            float(mix(surface.blueF(), tint.blueF())), surface.alphaF());
}

} // namespace vv::ui
