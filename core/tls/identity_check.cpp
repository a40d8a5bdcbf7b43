#include "core/tls/identity_check.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <stdexcept>

namespace vv {

QString backupIdentityBeside(const QString &storePath, const StoredSecurityContext &old, qint64 nowMs)
{
    const QString dir = QFileInfo(storePath).absolutePath();
    if (!QDir().mkpath(dir))
        throw std::runtime_error(QStringLiteral("cannot create %1 for the identity backup").arg(dir).toStdString());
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
        QFile file(QDir(dir).filePath(name));
        // A new file only, made owner-only before the key goes in.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (file.exists())
                continue;
            break;
        }
        const bool written = file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                             && file.write(bytes) == bytes.size() && file.flush();
        file.close();
        if (written)
            return file.fileName();
        file.remove();
        break;
    }
    throw std::runtime_error(QStringLiteral("cannot write the identity backup in %1").arg(dir).toStdString());
}

} // namespace vv
