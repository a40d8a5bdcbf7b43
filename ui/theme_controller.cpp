/*
 * Keeps a light and a dark colour scheme built from one seed and hands out the one that applies
 * now. Colour inputs go through rebuildSchemes(), which remakes both schemes and ends in select().
 * Mode and brightness inputs go straight to select(), which copies the chosen scheme and emits
 * changed(). The setters return early on an equal value, so a repeated input causes no signal.
 */
#include "ui/theme_controller.h"

#include "core/models/enums.h"

#include "ui/ui_services.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace vv::ui {

QFont typeScaleFont(TypeStyle style, const QFont &base)
{
    struct TypeStyleMetrics {
        int size;
        QFont::Weight weight;
        double tracking;
    };
    static constexpr TypeStyleMetrics metrics[] = {
        {57, QFont::Normal, -0.25}, {45, QFont::Normal, 0},    {36, QFont::Normal, 0},   // display
        {32, QFont::Normal, 0},     {28, QFont::Normal, 0},    {24, QFont::Normal, 0},   // headline
        {22, QFont::Normal, 0},     {16, QFont::Medium, 0.15}, {14, QFont::Medium, 0.1}, // title
        {14, QFont::Medium, 0.1},   {12, QFont::Medium, 0.5},  {11, QFont::Medium, 0.5}, // label
        {16, QFont::Normal, 0.5},   {14, QFont::Normal, 0.25}, {12, QFont::Normal, 0.4}, // body
    };
    // The enum value is the row index, so the rows must stay in TypeStyle order: titleMediumStyle
    // is 7 and picks 16 px, medium, 0.15 tracking.
    const TypeStyleMetrics &s = metrics[int(style)];
    QFont f = base;
    f.setPixelSize(s.size);
    f.setWeight(s.weight);
    f.setLetterSpacing(QFont::AbsoluteSpacing, s.tracking);
    return f;
}

ThemeController::ThemeController(QObject *parent) : QObject(parent), mode_(ThemeMode::system)
{
    systemDark_ = paletteIsDark();
    if (qApp)
        qApp->installEventFilter(this);
    rebuildSchemes();
}

ThemeController::~ThemeController()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

ThemeController *ThemeController::create(QQmlEngine *qmlEngine, QJSEngine *)
{
    // The theme belongs to UiServices, so forQml() keeps the QML engine from deleting it.
    return forQml(&UiServices::forEngine(qmlEngine).theme());
}

bool ThemeController::paletteIsDark()
{
    // With a plain QCoreApplication there is no palette to read, and the system then counts as
    // light.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    return QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
}

bool ThemeController::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application object also sees events sent to other objects; the watched check
    // lets through just the application's own palette event.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        setSystemDark(paletteIsDark());
    return QObject::eventFilter(watched, event);
}

void ThemeController::setThemeMode(ThemeMode mode)
{
    if (mode_ == mode)
        return;
    mode_ = mode;
    select();
}

void ThemeController::setCustomPrimary(std::optional<QRgb> color)
{
    if (custom_ == color)
        return;
    custom_ = color;
    rebuildSchemes();
}

void ThemeController::setDynamicPrimary(std::optional<QRgb> color)
{
    if (dynamic_ == color)
        return;
    dynamic_ = color;
    rebuildSchemes();
}

void ThemeController::setSystemDark(bool dark)
{
    if (systemDark_ == dark)
        return;
    systemDark_ = dark;
    select();
}

void ThemeController::rebuildSchemes()
{
    // The seed must be settled first, since both schemes derive from it, and select() comes last
    // because it copies one of them.
    seed_ = seedColor(custom_, dynamic_);
    light_ = colorSchemeFromSeed(seed_, false);
    dark_ = colorSchemeFromSeed(seed_, true);
    select();
}

void ThemeController::select()
{
    // An explicit mode wins over the system: on a dark system, light mode gives false and system
    // mode gives true.
    const bool dark = mode_ == ThemeMode::dark || (mode_ == ThemeMode::system && systemDark_);
    scheme_ = dark ? dark_ : light_;
    Q_EMIT changed();
}

QColor ThemeController::raisedSurface() const { return surfaceAtElevation(scheme_.surface, scheme_.surfaceTint, 5.0); }

QFont ThemeController::typeScale(TypeStyle style) const
{
    return typeScaleFont(style, qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::font()
                                                                                              : QFont());
}

} // namespace vv::ui
