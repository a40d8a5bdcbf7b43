/*
 * Parses the JSON list of third-party components and turns it into readable text or one HTML
 * document. bundledLicenses() reads the built-in resource through fromJson() and keeps the result
 * for the life of the process; fullText() and toHtml() work on a list without changing it.
 * Components refer to shared licence texts by name, so those are stored once and joined in by
 * fullText().
 */
#include "ui/info/licenses.h"

#include "core/log.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <stdexcept>

namespace vv::ui {

namespace {

// A value that is missing or not an array gives an empty list, and an element that is not a string
// gives an empty string.
QStringList texts(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &v : value.toArray())
        out << v.toString();
    return out;
}

} // namespace

LicenseList LicenseList::fromJson(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // Only the outer shape is checked. Inside it a missing or mistyped field becomes empty, so one
    // bad entry does not reject the whole list.
    if (error.error != QJsonParseError::NoError || !doc.isObject()
        || !doc.object().value(QLatin1String("components")).isArray())
        throw std::runtime_error("not a licence list");
    LicenseList list;
    for (const QJsonValue &v : doc.object().value(QLatin1String("components")).toArray()) {
        const QJsonObject o = v.toObject();
        list.components << LicenseComponent{
            .name = o.value(QLatin1String("name")).toString(),
            .source = o.value(QLatin1String("source")).toString(),
            .version = o.value(QLatin1String("version")).toString(),
            .packages = texts(o.value(QLatin1String("packages"))),
            .libraries = texts(o.value(QLatin1String("libraries"))),
            .licenses = texts(o.value(QLatin1String("licenses"))),
            .text = o.value(QLatin1String("text")).toString(),
            .commonLicenses = texts(o.value(QLatin1String("commonLicenses"))),
        };
    }
    const QJsonObject common = doc.object().value(QLatin1String("commonLicenses")).toObject();
    for (auto it = common.begin(); it != common.end(); ++it)
        list.commonLicenses.insert(it.key(), it.value().toString());
    return list;
}

QString LicenseList::fullText(const LicenseComponent &component) const
{
    QString out = component.text;
    for (const QString &name : component.commonLicenses) {
        const auto it = commonLicenses.constFind(name);
        if (it == commonLicenses.cend())
            continue;
        // The heading is underlined to its own length, five signs for GPL-2. The licence text is
        // added after arg() has run, so a %1 inside it stays as written.
        out += QStringLiteral("\n\n%1\n%2\n\n").arg(name, QString(name.size(), QLatin1Char('='))) + *it;
    }
    return out;
}

QString LicenseList::toHtml() const
{
    QString out = QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                                 "<title>Velvane: licenses</title></head><body>\n<h1>Velvane: licenses</h1>\n<ul>\n");
    for (int i = 0; i < components.size(); ++i)
        out += QStringLiteral("<li><a href=\"#c%1\">%2</a> %3: %4</li>\n")
                   .arg(QString::number(i), components[i].name.toHtmlEscaped(), components[i].version.toHtmlEscaped(),
                        components[i].licenses.join(QStringLiteral(", ")).toHtmlEscaped());
    out += QStringLiteral("</ul>\n");
    // The number is the component's position, which matches the links above even when two
    // components share a name. All values go in with one arg() call, so a percent sign and digit
    // in a licence text are not taken for a place to fill.
    for (int i = 0; i < components.size(); ++i)
        out += QStringLiteral("<h2 id=\"c%1\">%2 %3</h2>\n<pre>%4</pre>\n")
                   .arg(QString::number(i), components[i].name.toHtmlEscaped(), components[i].version.toHtmlEscaped(),
                        fullText(components[i]).toHtmlEscaped());
    return out + QStringLiteral("</body></html>\n");
}

const LicenseList &bundledLicenses()
{
    // A failed read is logged and leaves an empty list, which is kept too: the initialiser runs
    // once, so there is no second attempt.
    static const LicenseList list = [] {
        QFile file(licenseListResource);
        try {
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error("missing");
            return LicenseList::fromJson(file.readAll());
        } catch (const std::exception &e) {
            loggers::init().warning(QStringLiteral("The licence list could not be read: ")
                                    + QString::fromUtf8(e.what()));
            return LicenseList{};
        }
    }();
    return list;
}

} // namespace vv::ui
