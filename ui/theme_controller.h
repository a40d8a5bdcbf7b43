/*
 * Presents one theme object to QML, whose properties read the selected colour scheme, the seed or
 * a font worked out on demand. The setters store an input and lead to select(), which overwrites
 * scheme_ and emits changed(), the notify signal the properties share, so bindings read again
 * after a single emission. The light and the dark scheme are both kept, so a switch of brightness
 * needs no new colour computation. UiServices owns the engine's instance and feeds it the
 * settings.
 */
#pragma once
// The current theme for the views: the Material 3 colour roles of the light or dark scheme and the
// type scale. Inputs are the theme mode, the custom primary colour and the platform's dynamic
// colour (none on Linux); the system's brightness is read from the application palette.
#include "ui/theme/color_scheme.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace vv {
// core/models/enums.h; not included here, moc cannot read it.
enum class ThemeMode;
} // namespace vv

namespace vv::ui {

// The order matters: typeScaleFont() uses the value as an index into its table of 15 rows, from 0
// (displayLargeStyle) to 14 (bodySmallStyle). Adding, removing or moving a style needs the same
// change there.
enum class TypeStyle {
    displayLargeStyle,
    displayMediumStyle,
    displaySmallStyle,
    headlineLargeStyle,
    headlineMediumStyle,
    headlineSmallStyle,
    titleLargeStyle,
    titleMediumStyle,
    titleSmallStyle,
    // Labels come before bodies, in the metrics table too; swapping the groups here alone would
    // give labels the body sizes, weights and tracking.
    labelLargeStyle,
    labelMediumStyle,
    labelSmallStyle,
    bodyLargeStyle,
    bodyMediumStyle,
    bodySmallStyle
};
// Size, line height and weight of the Material 3 type scale, over the default font.
QFont typeScaleFont(TypeStyle style, const QFont &base);

// A new colour role needs a property with NOTIFY changed and an accessor that reads scheme_.
// Without the signal, bindings would keep the old colour after a theme switch.
class ThemeController : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON
    Q_PROPERTY(bool dark READ isDark NOTIFY changed)
    Q_PROPERTY(QColor seed READ seed NOTIFY changed)
    Q_PROPERTY(QColor primary READ primary NOTIFY changed)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY changed)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer NOTIFY changed)
    Q_PROPERTY(QColor onPrimaryContainer READ onPrimaryContainer NOTIFY changed)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY changed)
    Q_PROPERTY(QColor onSecondary READ onSecondary NOTIFY changed)
    Q_PROPERTY(QColor secondaryContainer READ secondaryContainer NOTIFY changed)
    Q_PROPERTY(QColor onSecondaryContainer READ onSecondaryContainer NOTIFY changed)
    Q_PROPERTY(QColor tertiary READ tertiary NOTIFY changed)
    Q_PROPERTY(QColor onTertiary READ onTertiary NOTIFY changed)
    Q_PROPERTY(QColor tertiaryContainer READ tertiaryContainer NOTIFY changed)
    Q_PROPERTY(QColor onTertiaryContainer READ onTertiaryContainer NOTIFY changed)
    Q_PROPERTY(QColor error READ error NOTIFY changed)
    Q_PROPERTY(QColor onError READ onError NOTIFY changed)
    Q_PROPERTY(QColor errorContainer READ errorContainer NOTIFY changed)
    Q_PROPERTY(QColor onErrorContainer READ onErrorContainer NOTIFY changed)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor onSurface READ onSurface NOTIFY changed)
    Q_PROPERTY(QColor surfaceVariant READ surfaceVariant NOTIFY changed)
    Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant NOTIFY changed)
    Q_PROPERTY(QColor surfaceDim READ surfaceDim NOTIFY changed)
    Q_PROPERTY(QColor surfaceBright READ surfaceBright NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerLowest READ surfaceContainerLowest NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerLow READ surfaceContainerLow NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainer READ surfaceContainer NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerHigh READ surfaceContainerHigh NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerHighest READ surfaceContainerHighest NOTIFY changed)
    Q_PROPERTY(QColor inverseSurface READ inverseSurface NOTIFY changed)
    Q_PROPERTY(QColor onInverseSurface READ onInverseSurface NOTIFY changed)
    Q_PROPERTY(QColor inversePrimary READ inversePrimary NOTIFY changed)
    Q_PROPERTY(QColor outline READ outline NOTIFY changed)
    Q_PROPERTY(QColor outlineVariant READ outlineVariant NOTIFY changed)
    Q_PROPERTY(QColor shadow READ shadow NOTIFY changed)
    Q_PROPERTY(QColor scrim READ scrim NOTIFY changed)
    Q_PROPERTY(QColor surfaceTint READ surfaceTint NOTIFY changed)
    // Derived colours the kit shares.
    Q_PROPERTY(QColor raisedSurface READ raisedSurface NOTIFY changed)
    Q_PROPERTY(QColor disabled READ disabled NOTIFY changed)
    Q_PROPERTY(QColor onSurfaceMuted READ onSurfaceMuted NOTIFY changed)
    Q_PROPERTY(QColor focusRing READ focusRing NOTIFY changed)
    Q_PROPERTY(QColor success READ success NOTIFY changed)
    Q_PROPERTY(QColor warning READ warning NOTIFY changed)
    Q_PROPERTY(QFont displayLarge READ displayLarge NOTIFY changed)
    Q_PROPERTY(QFont displayMedium READ displayMedium NOTIFY changed)
    Q_PROPERTY(QFont displaySmall READ displaySmall NOTIFY changed)
    Q_PROPERTY(QFont headlineLarge READ headlineLarge NOTIFY changed)
    Q_PROPERTY(QFont headlineMedium READ headlineMedium NOTIFY changed)
    Q_PROPERTY(QFont headlineSmall READ headlineSmall NOTIFY changed)
    Q_PROPERTY(QFont titleLarge READ titleLarge NOTIFY changed)
    Q_PROPERTY(QFont titleMedium READ titleMedium NOTIFY changed)
    Q_PROPERTY(QFont titleSmall READ titleSmall NOTIFY changed)
    Q_PROPERTY(QFont labelLarge READ labelLarge NOTIFY changed)
    Q_PROPERTY(QFont labelMedium READ labelMedium NOTIFY changed)
    Q_PROPERTY(QFont labelSmall READ labelSmall NOTIFY changed)
    Q_PROPERTY(QFont bodyLarge READ bodyLarge NOTIFY changed)
    Q_PROPERTY(QFont bodyMedium READ bodyMedium NOTIFY changed)
    Q_PROPERTY(QFont bodySmall READ bodySmall NOTIFY changed)
public:
    // No default argument: QML must take the engine's instance through create().
    explicit ThemeController(QObject *parent);
    // Takes the event filter off the application if one still exists.
    ~ThemeController() override;
    // Called by the QML engine to get the singleton. It returns the theme of that engine's
    // UiServices, so QML and C++ share one object.
    static ThemeController *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    // Settings inputs (theme mode, custom colour) and the platform's dynamic colour.
    void setThemeMode(ThemeMode mode);
    // The mode as it was set, possibly system; isDark() gives the resolved result.
    ThemeMode themeMode() const { return mode_; }
    // An empty optional clears the custom colour. A different value computes the seed again from
    // this and the dynamic colour and rebuilds both schemes.
    void setCustomPrimary(std::optional<QRgb> color);
    // Stored apart from the custom colour, so clearing one leaves the other in place for the next
    // seed.
    void setDynamicPrimary(std::optional<QRgb> color);
    // The system's preference; normally read from the application palette.
    void setSystemDark(bool dark);
    // Tracked in light and dark mode as well, so a return to system mode is right at once.
    bool systemDark() const { return systemDark_; }

    // Comes from the selected scheme, so system mode is already resolved.
    bool isDark() const { return scheme_.dark; }
    // QColor::fromRgb() ignores the alpha bits, so the result is opaque.
    QColor seed() const { return QColor::fromRgb(seed_); }
    // Refers to the member that select() overwrites: a caller that holds the reference sees the
    // new colours after a switch, and one that needs the old ones must copy them.
    const ColorScheme &scheme() const { return scheme_; }
    // Available whichever scheme is selected; a colour change rebuilds it, a mode change does not.
    const ColorScheme &lightScheme() const { return light_; }
    const ColorScheme &darkScheme() const { return dark_; }
    // This and the role accessors below return a copy of the colour in scheme_, so a stored value
    // goes stale at the next changed().
    QColor primary() const { return scheme_.primary; }
    QColor onPrimary() const { return scheme_.onPrimary; }
    QColor primaryContainer() const { return scheme_.primaryContainer; }
    QColor onPrimaryContainer() const { return scheme_.onPrimaryContainer; }
    QColor secondary() const { return scheme_.secondary; }
    QColor onSecondary() const { return scheme_.onSecondary; }
    QColor secondaryContainer() const { return scheme_.secondaryContainer; }
    QColor onSecondaryContainer() const { return scheme_.onSecondaryContainer; }
    QColor tertiary() const { return scheme_.tertiary; }
    QColor onTertiary() const { return scheme_.onTertiary; }
    QColor tertiaryContainer() const { return scheme_.tertiaryContainer; }
    QColor onTertiaryContainer() const { return scheme_.onTertiaryContainer; }
    // UiServices hands this and onError() to the snack bars at start and again on each changed().
    QColor error() const { return scheme_.error; }
    QColor onError() const { return scheme_.onError; }
    QColor errorContainer() const { return scheme_.errorContainer; }
    QColor onErrorContainer() const { return scheme_.onErrorContainer; }
    QColor surface() const { return scheme_.surface; }
    QColor onSurface() const { return scheme_.onSurface; }
    QColor surfaceVariant() const { return scheme_.surfaceVariant; }
    QColor onSurfaceVariant() const { return scheme_.onSurfaceVariant; }
    QColor surfaceDim() const { return scheme_.surfaceDim; }
    QColor surfaceBright() const { return scheme_.surfaceBright; }
    QColor surfaceContainerLowest() const { return scheme_.surfaceContainerLowest; }
    QColor surfaceContainerLow() const { return scheme_.surfaceContainerLow; }
    QColor surfaceContainer() const { return scheme_.surfaceContainer; }
    QColor surfaceContainerHigh() const { return scheme_.surfaceContainerHigh; }
    QColor surfaceContainerHighest() const { return scheme_.surfaceContainerHighest; }
    QColor inverseSurface() const { return scheme_.inverseSurface; }
    QColor onInverseSurface() const { return scheme_.onInverseSurface; }
    QColor inversePrimary() const { return scheme_.inversePrimary; }
    QColor outline() const { return scheme_.outline; }
    QColor outlineVariant() const { return scheme_.outlineVariant; }
    QColor shadow() const { return scheme_.shadow; }
    QColor scrim() const { return scheme_.scrim; }
    QColor surfaceTint() const { return scheme_.surfaceTint; }
    // Not a field of the scheme: computed at each read from surface and surfaceTint at elevation
    // 5, so it follows a switch without being stored.
    QColor raisedSurface() const;
    // The keyboard focus ring, drawn just outside a control over the surfaces behind it.
    QColor focusRing() const { return focusRingColor(scheme_); }
    // This and the three accessors below come ready-made from the scheme, unlike raisedSurface()
    // and focusRing(), which are computed at each read.
    QColor disabled() const { return scheme_.disabled; }
    QColor onSurfaceMuted() const { return scheme_.onSurfaceMuted; }
    QColor success() const { return scheme_.success; }
    QColor warning() const { return scheme_.warning; }
    // The font getters build a new QFont at each call: the base font with its size, weight and
    // tracking replaced. This one gives 57 px, normal, -0.25 tracking.
    QFont displayLarge() const { return typeScale(TypeStyle::displayLargeStyle); }
    QFont displayMedium() const { return typeScale(TypeStyle::displayMediumStyle); }
    QFont displaySmall() const { return typeScale(TypeStyle::displaySmallStyle); }
    QFont headlineLarge() const { return typeScale(TypeStyle::headlineLargeStyle); }
    QFont headlineMedium() const { return typeScale(TypeStyle::headlineMediumStyle); }
    QFont headlineSmall() const { return typeScale(TypeStyle::headlineSmallStyle); }
    QFont titleLarge() const { return typeScale(TypeStyle::titleLargeStyle); }
    QFont titleMedium() const { return typeScale(TypeStyle::titleMediumStyle); }
    QFont titleSmall() const { return typeScale(TypeStyle::titleSmallStyle); }
    // Has the same metrics as titleSmall(): 14 px, medium, 0.1 tracking.
    QFont labelLarge() const { return typeScale(TypeStyle::labelLargeStyle); }
    QFont labelMedium() const { return typeScale(TypeStyle::labelMediumStyle); }
    QFont labelSmall() const { return typeScale(TypeStyle::labelSmallStyle); }
    QFont bodyLarge() const { return typeScale(TypeStyle::bodyLargeStyle); }
    QFont bodyMedium() const { return typeScale(TypeStyle::bodyMediumStyle); }
    // The last table row, index 14: 12 px, normal, 0.4 tracking.
    QFont bodySmall() const { return typeScale(TypeStyle::bodySmallStyle); }

    // Brightness of a palette: dark when its window colour is.
    static bool paletteIsDark();

Q_SIGNALS:
    // Emitted by select() once scheme_ is replaced, so receivers read the new values. It can come
    // without a visible difference, as when the mode goes from light to system on a light system.
    void changed();

protected:
    // Watches for a changed application palette and then returns the base class's result, so the
    // event still reaches the application.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Uses the application font as the base, or a default QFont when no QGuiApplication exists.
    QFont typeScale(TypeStyle style) const;
    // Needed after a change to custom_ or dynamic_; calls select() itself, so callers must not add
    // a second call, which would emit changed() twice.
    void rebuildSchemes();
    // Must run after a change to mode_, systemDark_, light_ or dark_, or scheme_ stays behind.
    void select();

    // Has no default here because the enum is merely declared in this header and its enumerators
    // are unknown; the constructor sets system.
    ThemeMode mode_;
    // Empty means that no custom colour is set. The setter compares the optionals, so going from a
    // colour to empty counts as a change.
    std::optional<QRgb> custom_;
    std::optional<QRgb> dynamic_;
    // Replaced by paletteIsDark() in the constructor before the first schemes are built.
    bool systemDark_ = false;
    QRgb seed_ = defaultSeedColor;
    // scheme_ is a full copy of light_ or dark_ and is written by select() alone.
    ColorScheme light_, dark_, scheme_;
};

} // namespace vv::ui
