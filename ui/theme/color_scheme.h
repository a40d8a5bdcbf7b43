#pragma once
// Material 3 colour schemes generated from one seed colour.
#include <QColor>
#include <optional>

namespace vv::ui {

inline constexpr QRgb defaultSeedColor = 0xFFE64A19;

struct ColorScheme {
    bool dark = false;
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, surfaceVariant, onSurfaceVariant;
    QColor surfaceDim, surfaceBright, surfaceContainerLowest, surfaceContainerLow, surfaceContainer,
        surfaceContainerHigh, surfaceContainerHighest;
    QColor inverseSurface, onInverseSurface, inversePrimary;
    QColor outline, outlineVariant, shadow, scrim, surfaceTint;
    // Text roles of our own, toned to read at 4.5:1 on the surfaces they are drawn on: muted
    // and disabled texts, and the green and orange of good and ignored results.
    QColor onSurfaceMuted, disabled, success, warning;
};

// Green and orange of the material swatches; the schemes take their hues, not their tones.
inline constexpr QRgb successKeyColor = 0xFF4CAF50;
inline constexpr QRgb warningKeyColor = 0xFFFF9800;

// The custom colour when set, else the platform's dynamic primary colour, else the default.
QRgb seedColor(std::optional<QRgb> customPrimary, std::optional<QRgb> dynamicPrimary);

// Tonal palettes from the seed (primary, secondary, tertiary; untinted neutrals) and the
// standard tone of each role for the brightness.
ColorScheme colorSchemeFromSeed(QRgb seed, bool dark);
ColorScheme buildColorScheme(bool dark, std::optional<QRgb> customPrimary, std::optional<QRgb> dynamicPrimary);

// The keyboard focus ring: a tone of the secondary palette that stands out (3:1 or more) from
// every surface and container tone of the scheme.
QColor focusRingColor(const ColorScheme &scheme);

// Opacity of the surface tint over a surface raised to this elevation (logical pixels).
double surfaceTintOpacity(double elevation);
// The surface blended with the tint at the elevation.
QColor surfaceAtElevation(const QColor &surface, const QColor &tint, double elevation);

} // namespace vv::ui
