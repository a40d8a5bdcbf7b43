#include "core/startup/instance_lock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QStandardPaths>

#include <unistd.h>

namespace vv {

InstanceLock::InstanceLock() = default;

InstanceLock::~InstanceLock() { release(); }

QString InstanceLock::nameFor(const QString &configDirectory)
{
    const QByteArray key = QDir(configDirectory).absolutePath().toUtf8() + '\0' + QByteArray::number(uint(::getuid()));
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24);
    return QStringLiteral("velvane-instance-") + QString::fromLatin1(digest);
}

QString InstanceLock::defaultName()
{
    return nameFor(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
}

bool InstanceLock::acquire(const QString &name)
{
    if (held())
        return true;
    auto server = std::make_unique<QLocalServer>();
    // The abstract namespace refuses a second listener instead of replacing its socket file.
    server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    if (!server->listen(name))
        return false;
    server_ = std::move(server);
    return true;
}

bool InstanceLock::held() const { return server_ && server_->isListening(); }

void InstanceLock::release()
{
    if (server_)
        server_->close();
    server_.reset();
}

} // namespace vv
