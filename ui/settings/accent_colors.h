#pragma once
// The accent colour as the settings page and its dialog show it: the preset swatches, the colour
// in effect, its label, and its hex code as typed, pasted and copied.
#include <QColor>
#include <QList>
#include <QString>
#include <optional>

namespace vv::ui {

// The colour of a first start, also what "Dynamic color" stores when no colour is stored.
inline constexpr QRgb standardAccentColor = 0xFFE64A19;

// The palette page: the material primary swatches, then a near-black and a near-white one.
const QList<QRgb> &accentSwatches();

// The stored colour, else the system's dynamic colour, else the standard one.
QRgb shownAccentColor(std::optional<quint32> stored, std::optional<quint32> dynamic);

enum class AccentKind { dynamic, standard, custom };
// Nothing stored: dynamic; exactly the standard colour: standard; any other: custom.
AccentKind accentKindOf(std::optional<quint32> stored);

// "RRGGBB" in upper case; the alpha is not shown.
QString hexCode(QRgb color);
// Six hexadecimal digits, or eight with the alpha first, with an optional "#" or "0x" and blanks
// around; the colour is opaque. None for anything else.
std::optional<QRgb> parseHexCode(const QString &text);

} // namespace vv::ui
