#include "core/startup/instance_lock.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <stdexcept>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vv {

namespace {

[[noreturn]] void fail(const QString &what, const QString &path, int error)
{
    throw std::runtime_error(
        QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(error))).toStdString());
}

// The folder, made owner-only where this call creates it.
void makeFolder(const QString &dir)
{
    if (QFileInfo::exists(dir))
        return;
    makeFolder(QFileInfo(dir).absolutePath());
    if (::mkdir(QFile::encodeName(dir).constData(), S_IRWXU) != 0 && errno != EEXIST)
        fail(QStringLiteral("Cannot create the folder"), dir, errno);
}

} // namespace

InstanceLock::InstanceLock() = default;

InstanceLock::~InstanceLock() { release(); }

QString InstanceLock::pathFor(const QString &configDirectory)
{
    return QDir(configDirectory).absoluteFilePath(QStringLiteral("instance.lock"));
}

QString InstanceLock::defaultPath()
{
    return pathFor(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
}

bool InstanceLock::acquire(const QString &path)
{
    if (held())
        return true;
    makeFolder(QFileInfo(path).absolutePath());
    // No link followed and no file of someone else's taken: the lock must be this user's own.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        fail(QStringLiteral("Cannot open the instance lock"), path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        ::close(fd);
        throw std::runtime_error(
            QStringLiteral("The instance lock %1 is not a file of this user's own").arg(path).toStdString());
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return false;
        fail(QStringLiteral("Cannot lock"), path, error);
    }
    fd_ = fd;
    return true;
}

bool InstanceLock::held() const { return fd_ >= 0; }

void InstanceLock::release()
{
    if (fd_ >= 0)
        ::close(fd_); // drops the lock; the file stays for the next start
    fd_ = -1;
}

} // namespace vv
