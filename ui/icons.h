#pragma once
// The one icon set of the pages: the Material Icons font, by glyph name ("settings"). The font is
// bundled as a resource; the names come from the font package's own table at build time.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <cstddef>

class QQmlEngine;
class QJSEngine;

namespace vv {
enum class PowerAction;
enum class DeviceType;
} // namespace vv

namespace vv::ui {

struct IconCodepoint {
    const char *name;
    char32_t codepoint;
};
extern const IconCodepoint iconCodepoints[]; // sorted by name
extern const std::size_t iconCodepointCount;

// The glyph of an icon name; empty for a name the font does not have.
QString iconGlyph(QStringView name);
// The icon of each action and device type, shared by every page that shows one.
QString powerActionIconName(PowerAction action);
QString deviceTypeIconName(DeviceType type);
// Adds the bundled font when the font database lacks it; its family name.
QString iconFontFamily();
// Gives back the font database, the cached font engines and their glyphs, while no window shows
// text; the icon font is added again by the next scene.
void releaseFonts();

class Icons : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString family READ family CONSTANT)
public:
    using QObject::QObject;
    static Icons *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);
    QString family() const { return iconFontFamily(); }
    Q_INVOKABLE QString glyph(const QString &name) const { return iconGlyph(name); }
    Q_INVOKABLE QString action(int action) const;
    Q_INVOKABLE QString deviceType(int type) const;
};

} // namespace vv::ui
