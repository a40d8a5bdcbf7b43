/*
 * Collects facts about the process, system and screens through Qt's static functions and turns
 * them into brace texts for the diagnostic summary. The provider hands the device model and type
 * to QtSystemFacts, which puts them ahead of Qt's own values whenever it is asked. The free
 * functions at the end build on one another: a display's text is a map whose sizes and position
 * are maps again.
 */
#include "ui/info/system_facts.h"

#include "core/models/enums.h"
#include "core/startup/platform.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QSysInfo>

namespace vv::ui {

QString QtSystemFacts::executablePath() const { return QCoreApplication::applicationFilePath(); }

QStringList QtSystemFacts::osLines() const
{
    // The system this runs on as it names itself ("Debian GNU/Linux 12 (bookworm)", "macOS Sonoma
    // (14.4)"), its kernel, and the system locale.
    return {QSysInfo::prettyProductName(), QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion(),
            QLocale::system().name()};
}

NamedValues QtSystemFacts::deviceInfo() const
{
    // Appends to a copy, so repeated calls give the same list and the stored values keep their
    // place at the front.
    NamedValues values = device_;
    values << qMakePair(QStringLiteral("productType"), QSysInfo::productType())
           << qMakePair(QStringLiteral("productVersion"), QSysInfo::productVersion())
           << qMakePair(QStringLiteral("kernelType"), QSysInfo::kernelType())
           << qMakePair(QStringLiteral("kernelVersion"), QSysInfo::kernelVersion())
           << qMakePair(QStringLiteral("cpuArchitecture"), QSysInfo::currentCpuArchitecture())
           << qMakePair(QStringLiteral("buildAbi"), QSysInfo::buildAbi())
           << qMakePair(QStringLiteral("hostName"), QSysInfo::machineHostName())
           << qMakePair(QStringLiteral("qtVersion"), QString::fromLatin1(qVersion()));
    return values;
}

QList<DisplayFacts> QtSystemFacts::displays() const
{
    QList<DisplayFacts> out;
    // Screens exist only under a QGuiApplication; with a plain QCoreApplication, or none at all,
    // the list is empty.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return out;
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i) {
        const QScreen *s = screens[i];
        const double ratio = s->devicePixelRatio();
        // Qt gives the geometry in logical pixels, so the full size is multiplied by the ratio:
        // 1440 x 900 at ratio 2 becomes 2880 x 1800. The available area stays logical. The id is
        // the index in the current screen list and can shift when a screen is added or removed.
        out << DisplayFacts{QString::number(i),
                            s->name(),
                            QSizeF(s->geometry().size()) * ratio,
                            QPointF(s->availableGeometry().topLeft()),
                            QSizeF(s->availableGeometry().size()),
                            ratio};
    }
    return out;
}

const Provider<SystemFacts> systemFactsProvider{
    QStringLiteral("systemFactsProvider"), [](ProviderContainer &c) {
        NamedValues device;
        // Without the start-up description the list stays empty, and deviceInfo() then begins with
        // productType.
        if (c.has(deviceRawInfoProvider)) {
            const DeviceInfo &info = c.read(deviceRawInfoProvider);
            device << qMakePair(QStringLiteral("deviceModel"), info.deviceModel)
                   << qMakePair(QStringLiteral("deviceType"), valueName(info.deviceType));
        }
        return std::make_shared<QtSystemFacts>(std::move(device));
    }};

QString fixedFontFamily() { return QFontDatabase::systemFont(QFontDatabase::FixedFont).family(); }

// Twelve significant digits, trailing zeros dropped: 1920.0 gives "1920" and 1.25 gives "1.25".
// From 1e12 upwards the exponent form appears.
QString numberText(double value) { return QString::number(value, 'g', 12); }

QString mapText(const NamedValues &values)
{
    // Keys and values go in unescaped, which is what lets a value be a map text itself. An empty
    // list gives "{}".
    QStringList parts;
    for (const auto &[key, value] : values)
        parts << key + QStringLiteral(": ") + value;
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

QString displayText(const DisplayFacts &d)
{
    const auto size = [](QSizeF s) {
        return mapText(
            {{QStringLiteral("width"), numberText(s.width())}, {QStringLiteral("height"), numberText(s.height())}});
    };
    return mapText(
        {{QStringLiteral("id"), d.id},
         {QStringLiteral("name"), d.name},
         {QStringLiteral("size"), size(d.size)},
         {QStringLiteral("visiblePosition"), mapText({{QStringLiteral("dx"), numberText(d.visiblePosition.x())},
                                                      {QStringLiteral("dy"), numberText(d.visiblePosition.y())}})},
         {QStringLiteral("visibleSize"), size(d.visibleSize)},
         {QStringLiteral("scaleFactor"), numberText(d.scaleFactor)}});
}

} // namespace vv::ui
