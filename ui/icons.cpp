#include "ui/icons.h"

#include "core/models/enums.h"

#include <QFontDatabase>
#include <QResource>
#include <QQmlEngine>
#include <algorithm>
#include <cstring>

namespace vv::ui {

QString iconGlyph(QStringView name)
{
    const QByteArray key = name.toLatin1();
    const IconCodepoint *end = iconCodepoints + iconCodepointCount;
    const IconCodepoint *found =
        std::lower_bound(iconCodepoints, end, key, [](const IconCodepoint &c, const QByteArray &k) {
            return std::strcmp(c.name, k.constData()) < 0;
        });
    if (found == end || key != found->name)
        return QString();
    return QString::fromUcs4(&found->codepoint, 1);
}

QString powerActionIconName(PowerAction action)
{
    switch (action) {
    case PowerAction::wake:
        return QStringLiteral("wb_sunny");
    case PowerAction::sleep:
        return QStringLiteral("bedtime");
    case PowerAction::lock:
        return QStringLiteral("lock");
    case PowerAction::displayOn:
        return QStringLiteral("monitor");
    case PowerAction::displayOff:
        return QStringLiteral("desktop_access_disabled");
    case PowerAction::restart:
        return QStringLiteral("restart_alt");
    case PowerAction::shutdown:
        return QStringLiteral("power_settings_new");
    case PowerAction::logout:
        return QStringLiteral("logout");
    case PowerAction::keepAwake:
        return QStringLiteral("coffee");
    case PowerAction::keepAwakeStop:
        return QStringLiteral("stop_circle");
    }
    return QString();
}

QString deviceTypeIconName(DeviceType type)
{
    switch (type) {
    case DeviceType::android:
        return QStringLiteral("phone_android");
    case DeviceType::ios:
        return QStringLiteral("phone_iphone");
    case DeviceType::mac:
        return QStringLiteral("laptop_mac");
    case DeviceType::windows:
        return QStringLiteral("desktop_windows");
    case DeviceType::linux:
        return QStringLiteral("computer");
    case DeviceType::unknown:
        return QStringLiteral("devices_other");
    case DeviceType::thisDevice:
        return QStringLiteral("computer");
    }
    return QString();
}

namespace {
// The bundled font's id in the font database; -1 while it is not there.
int iconFontId = -1;
} // namespace

QString iconFontFamily()
{
    static QString family = QStringLiteral("Material Icons");
    if (iconFontId >= 0)
        return family;
    // Added from the resource's own bytes: added by its path, the font would be read into
    // memory twice (for the database and for the face) and kept there for good.
    const QResource font(QStringLiteral(":/assets/fonts/MaterialIcons-Regular.ttf"));
    const QByteArray bytes = font.compressionAlgorithm() == QResource::NoCompression
                                 ? QByteArray::fromRawData(reinterpret_cast<const char *>(font.data()), font.size())
                                 : font.uncompressedData();
    iconFontId = QFontDatabase::addApplicationFontFromData(bytes);
    const QStringList families = QFontDatabase::applicationFontFamilies(iconFontId);
    if (!families.isEmpty())
        family = families.first();
    return family;
}

void releaseFonts()
{
    // Removing the application fonts empties the font database and drops every cached font
    // engine with its glyphs; the next use reads the system's fonts again.
    QFontDatabase::removeAllApplicationFonts();
    iconFontId = -1;
}

Icons *Icons::create(QQmlEngine *qmlEngine, QJSEngine *)
{
    iconFontFamily(); // each scene's engine makes its own; the font may have been released since
    return new Icons(qmlEngine);
}

QString Icons::action(int action) const
{
    if (action < 0 || action > int(PowerAction::keepAwakeStop))
        return QString();
    return iconGlyph(powerActionIconName(PowerAction(action)));
}

QString Icons::deviceType(int type) const
{
    if (type < 0 || type > int(DeviceType::thisDevice))
        return QString();
    return iconGlyph(deviceTypeIconName(DeviceType(type)));
}

} // namespace vv::ui
