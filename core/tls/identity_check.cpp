#include "core/tls/identity_check.h"

#include "core/private_files.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <stdexcept>

namespace vv {

QString backupIdentityBeside(const QString &storePath, const StoredSecurityContext &old, qint64 nowMs)
{
    const QString dir = QFileInfo(storePath).absolutePath();
    files::makePrivateFolders(dir);
    const QString stamp =
        QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC).toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
    // The store's own key names, so the values can be put back by hand.
    const QJsonObject body{{QStringLiteral("key"), old.privateKey},
                           {QStringLiteral("cert"), old.certificate},
                           {QStringLiteral("fingerprint"), old.certificateHash}};
    const QByteArray bytes = QJsonDocument(body).toJson();
    for (int n = 0; n < 100; ++n) {
        const QString name = n == 0 ? QStringLiteral("identity-backup-%1.json").arg(stamp)
                                    : QStringLiteral("identity-backup-%1-%2.json").arg(stamp).arg(n);
        // A new file only, never a link, created owner-only: the key is never readable by others.
        const QString path = QDir(dir).filePath(name);
        if (files::writeNewFile(path, bytes))
            return path;
    }
    throw std::runtime_error(QStringLiteral("cannot write the identity backup in %1").arg(dir).toStdString());
}

} // namespace vv
