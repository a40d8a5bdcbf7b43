/*
 * Holds the preset palette and the rules that turn a stored colour into the one shown, its kind
 * and its hex text. The functions keep no changing state, and an empty optional stands for
 * "nothing stored" throughout. hexCode and parseHexCode undo each other for opaque colours.
 */
#include "ui/settings/accent_colors.h"

namespace vv::ui {

namespace {
// Gives 0 to 15, or -1 for any other character; only ASCII counts, so digits of other scripts are
// refused.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}
} // namespace

const QList<QRgb> &accentSwatches()
{
    static const QList<QRgb> swatches{
        0xFFF44336, // red
        0xFFE91E63, // pink
        0xFF9C27B0, // purple
        0xFF673AB7, // deep purple
        0xFF3F51B5, // indigo
        0xFF2196F3, // blue
        0xFF03A9F4, // light blue
        0xFF00BCD4, // cyan
        0xFF009688, // teal
        0xFF4CAF50, // green
        0xFF8BC34A, // light green
        0xFFCDDC39, // lime
        0xFFFFEB3B, // yellow
        0xFFFFC107, // amber
        0xFFFF9800, // orange
        0xFFFF5722, // deep orange
        0xFF795548, // brown
        0xFF607D8B, // blue grey
        0xFF212121, // near black
        0xFFF5F5F5, // near white
    };
    return swatches;
}

QRgb shownAccentColor(std::optional<quint32> stored, std::optional<quint32> dynamic)
{
    return QRgb(stored.value_or(dynamic.value_or(standardAccentColor)));
}

AccentKind accentKindOf(std::optional<quint32> stored)
{
    if (!stored)
        return AccentKind::dynamic;
    // The alpha takes part in the comparison: 0x00E64A19 would count as custom.
    return *stored == standardAccentColor ? AccentKind::standard : AccentKind::custom;
}

// Padding to six places keeps leading zeros: 0xFF009688 gives "009688".
QString hexCode(QRgb color) { return QStringLiteral("%1").arg(color & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper(); }

std::optional<QRgb> parseHexCode(const QString &text)
{
    QStringView digits = QStringView(text).trimmed();
    if (digits.startsWith(QLatin1Char('#')))
        digits = digits.mid(1);
    else if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    // Checked after one prefix is removed; eight digits at most also means that the shifts below
    // lose no bits of the 32.
    if (digits.size() != 6 && digits.size() != 8)
        return std::nullopt;
    quint32 value = 0;
    for (const QChar c : digits) {
        const int d = hexDigit(c);
        if (d < 0)
            return std::nullopt;
        value = (value << 4) | quint32(d);
    }
    // A typed alpha is read but replaced: "#80FF0000" gives 0xFFFF0000.
    return QRgb(0xFF000000u | (value & 0xFFFFFFu));
}

} // namespace vv::ui
