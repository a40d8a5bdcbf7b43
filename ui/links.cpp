/*
 * Turns a link into a local file and hands it to the desktop's URL opener. linkResource picks the
 * bundled resource; linkUrl reads it, or renders the licence list to HTML, and writes it into a
 * new folder under the cache; openLink opens the result. The failures handled here are logged and
 * come back as an invalid URL, which openLink turns into false. Each successful call leaves a new
 * copy, and a later call clears copies more than a day old.
 */
#include "ui/links.h"

#include "core/clock.h"
#include "core/log.h"
#include "core/private_files.h"
#include "ui/info/licenses.h"

#include <QDesktopServices>
#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QStandardPaths>
#include <stdexcept>

namespace vv::ui {

QString linkResource(Link link)
{
    switch (link) {
    case Link::feedback:
        return QStringLiteral(":/assets/docs/feedback.html");
    case Link::guide:
        return QStringLiteral(":/assets/docs/guide.html");
    case Link::wakeOnLanHelp:
        return QStringLiteral(":/assets/docs/wake-on-lan.html");
    case Link::website:
        return QStringLiteral(":/assets/docs/about.html");
    case Link::privacyPolicy:
        return QStringLiteral(":/assets/docs/privacy.html");
    case Link::termsOfUse:
        return QStringLiteral(":/assets/docs/terms.html");
    case Link::licenses:
        return licenseListResource;
    }
    return QString();
}

namespace {

// A browser has long read a document written a day ago.
void removeOldDocuments(const QString &dir)
{
    // The clock gives microseconds and QDateTime takes milliseconds, hence the division by 1000.
    const QDateTime before = QDateTime::fromMSecsSinceEpoch(systemClock().nowMicros() / 1000, Qt::UTC).addDays(-1);
    const QFileInfoList entries =
        QDir(dir).entryInfoList({QStringLiteral("open-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    // Symbolic links are skipped so that the recursive removal does not reach into a folder
    // elsewhere.
    for (const QFileInfo &entry : entries)
        if (!entry.isSymLink() && entry.lastModified().toUTC() < before)
            QDir(entry.absoluteFilePath()).removeRecursively();
}

} // namespace

QUrl linkUrl(Link link)
{
    const QString resource = linkResource(link);
    QByteArray content;
    // The part after the last slash, such as guide.html for the guide; it becomes the name of the
    // written file.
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
    // The browser opens the document by its name: only a folder no other account can change
    // is used, and in it a fresh folder and file of our own, so nothing planted is what opens.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/docs");
    try {
        files::makePrivateFolders(dir);
        const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        // An empty reason means the folder may be used. The check has to come before the cleanup
        // and the write, so that neither touches a folder that failed it.
        if (const QString reason = files::secureOwnFolder(dir, base); !reason.isEmpty()) {
            loggers::init().warning(QStringLiteral("Documents are not written to ") + dir, reason);
            return QUrl();
        }
        removeOldDocuments(dir);
        const QString path = files::makeFreshFolder(dir, QStringLiteral("open-")) + QLatin1Char('/') + name;
        // A false return becomes an exception so that it takes the same logged way out as the
        // errors caught below.
        if (!files::writeNewFile(path, content))
            throw std::runtime_error(QStringLiteral("%1 already exists").arg(path).toStdString());
        return QUrl::fromLocalFile(path);
    } catch (const std::runtime_error &e) {
        loggers::init().warning(QStringLiteral("Could not write ") + name, QString::fromUtf8(e.what()));
        return QUrl();
    }
}

bool openLink(Link link)
{
    const QUrl url = linkUrl(link);
    return url.isValid() && QDesktopServices::openUrl(url);
}

} // namespace vv::ui
