#include "ui/links.h"

#include "core/log.h"
#include "ui/info/licenses.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace vv::ui {

QString linkResource(Link link)
{
    switch (link) {
    case Link::feedback: return QStringLiteral(":/assets/docs/feedback.html");
    case Link::guide: return QStringLiteral(":/assets/docs/guide.html");
    case Link::wakeOnLanHelp: return QStringLiteral(":/assets/docs/wake-on-lan.html");
    case Link::website: return QStringLiteral(":/assets/docs/about.html");
    case Link::privacyPolicy: return QStringLiteral(":/assets/docs/privacy.html");
    case Link::termsOfUse: return QStringLiteral(":/assets/docs/terms.html");
    case Link::licenses: return licenseListResource;
    }
    return QString();
}

QUrl linkUrl(Link link)
{
    const QString resource = linkResource(link);
    QByteArray content;
    QString name = resource.section(QLatin1Char('/'), -1);
    if (link == Link::licenses) {
        // The licence list the licences page shows, as one document.
        content = bundledLicenses().toHtml().toUtf8();
        name = QStringLiteral("licenses.html");
    } else {
        QFile source(resource);
        if (!source.open(QIODevice::ReadOnly)) {
            loggers::init().warning(QStringLiteral("Missing document ") + resource);
            return QUrl();
        }
        content = source.readAll();
    }
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/docs");
    if (!QDir().mkpath(dir))
        return QUrl();
    const QString path = dir + QLatin1Char('/') + name;
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(content) < 0 || !out.commit()) {
        loggers::init().warning(QStringLiteral("Could not write ") + path);
        return QUrl();
    }
    return QUrl::fromLocalFile(path);
}

bool openLink(Link link)
{
    const QUrl url = linkUrl(link);
    return url.isValid() && QDesktopServices::openUrl(url);
}

} // namespace vv::ui
