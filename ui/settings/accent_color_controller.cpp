/*
 * Backs the accent colour view: it reads the colour to show from the settings each time and stores
 * every choice at once. Picks, swatches, hex codes and the dynamic toggle all end in store(),
 * which writes the setting without the caller waiting for it. A setting without a colour selects
 * the dynamic one. Since choices take effect before the view closes, cancel() has to write the
 * initial colour back, while confirm() only closes the route.
 */
#include "ui/settings/accent_color_controller.h"

#include "core/startup/platform.h"
#include "ui/settings/accent_colors.h"

#include <QClipboard>
#include <QGuiApplication>

namespace vv::ui {

AccentColorController::AccentColorController(QObject *parent) : SettingsViewController(parent) {}

QVariant AccentColorController::initialColor() const { return initial_ ? QVariant(qint64(*initial_)) : QVariant(); }

void AccentColorController::setInitialColor(const QVariant &color)
{
    bool isNumber = false;
    // Invalid, null and non-numeric values all end up as no colour. The value is read as 64 bits
    // because an opaque ARGB such as 0xFF000000 (4278190080) does not fit a signed 32-bit int.
    const qint64 value = color.isValid() && !color.isNull() ? color.toLongLong(&isNumber) : 0;
    const std::optional<quint32> next = isNumber ? std::optional<quint32>(quint32(value)) : std::nullopt;
    if (next == initial_)
        return;
    initial_ = next;
    Q_EMIT initialColorChanged();
}

QColor AccentColorController::color() const
{
    std::optional<quint32> dynamic;
    // The container is read only once the controller has started, and has() comes first because
    // dynamic colours may not be provided; dynamic then stays empty.
    if (started() && ui().container().has(dynamicColorsProvider))
        if (const OptionalDynamicColors &colors = ui().container().read(dynamicColorsProvider))
            dynamic = colors->primaryArgb;
    return QColor::fromRgba(shownAccentColor(settings().primaryColor, dynamic));
}

QString AccentColorController::hexCode() const { return ui::hexCode(color().rgba()); }

QVariantList AccentColorController::swatches() const
{
    QVariantList list;
    for (const QRgb swatch : accentSwatches())
        list.append(QColor::fromRgba(swatch));
    return list;
}

int AccentColorController::selectedSwatch() const
{
    const std::optional<quint32> stored = settings().primaryColor;
    // The result is -1 without a stored colour and also for a stored colour that is not among the
    // swatches, as indexOf() returns -1 for a miss.
    return stored ? int(accentSwatches().indexOf(QRgb(*stored))) : -1;
}

void AccentColorController::store(std::optional<quint32> argb) { storeDetached(notifier().setPrimaryColor(argb)); }

void AccentColorController::pick(const QColor &color)
{
    if (color.isValid())
        store(quint32(color.rgb())); // opaque: the theme has no use for the alpha
}

void AccentColorController::pickSwatch(int index)
{
    if (index >= 0 && index < accentSwatches().size())
        store(quint32(accentSwatches().at(index)));
}

bool AccentColorController::applyHexCode(const QString &text)
{
    // Text that does not parse leaves the setting alone. A true result says that the text was a
    // colour, not that storing it has finished.
    const std::optional<QRgb> parsed = parseHexCode(text);
    if (parsed)
        store(quint32(*parsed));
    return parsed.has_value();
}

void AccentColorController::copyHexCode() const { QGuiApplication::clipboard()->setText(hexCode()); }

bool AccentColorController::pasteHexCode() { return applyHexCode(QGuiApplication::clipboard()->text()); }

void AccentColorController::toggleDynamicColor()
{
    // Turning the dynamic colour off needs a concrete colour in its place, because an empty
    // setting would turn it on again.
    store(dynamicColor() ? std::optional<quint32>(standardAccentColor) : std::nullopt);
}

void AccentColorController::cancel()
{
    closeRoute();
    // An empty initial_ is written back too, which returns the setting to the dynamic colour.
    store(initial_);
}

void AccentColorController::confirm()
{
    // The route may be unset or already closed, in which case there is nothing left to confirm.
    if (route() && route()->isMounted())
        route()->close(true);
}

} // namespace vv::ui
