/*
 * Uses an open file descriptor as the mark of the running instance. Acquiring prepares the folder,
 * opens the lock file, checks it and takes a lock on it without waiting; the descriptor in fd_ is
 * then both the lock and the state that held() reports. A lock held elsewhere gives false, while
 * other failures throw.
 */
#include "core/startup/instance_lock.h"

#include "core/private_files.h"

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
    // An object holds one lock at a time: once held, a further call answers true without looking
    // at its path.
    if (held())
        return true;
    const QString folder = QFileInfo(path).absolutePath();
    files::makePrivateFolders(folder);
    // The folder holds the private key and the paired devices: one another account can change
    // is not used at all.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (const QString reason = files::secureOwnFolder(folder, base); !reason.isEmpty())
        throw std::runtime_error(QStringLiteral("The configuration folder %1 is not safe to use: %2. Make the folder "
                                                "named there yours and writable by no one else (chmod go-w), or "
                                                "start with XDG_CONFIG_HOME pointing elsewhere.")
                                     .arg(folder, reason)
                                     .toStdString());
    // No link followed and no file of someone else's taken: the lock must be this user's own.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // A symbolic link in the file's place ends here too, because O_NOFOLLOW makes open fail on it.
    if (fd < 0)
        fail(QStringLiteral("Cannot open the instance lock"), path, errno);
    // The check goes through the descriptor and not the path, so it describes the very file that
    // is locked below, even if the name is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        ::close(fd);
        throw std::runtime_error(
            QStringLiteral("The instance lock %1 is not a file of this user's own").arg(path).toStdString());
    }
    // The lock belongs to this opening of the file, so a second InstanceLock on the same path is
    // refused even within one process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close may overwrite errno.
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
    // Resetting makes a repeated release harmless: the destructor after an explicit release does
    // not close a descriptor number that has since been reused.
    fd_ = -1;
}

} // namespace vv
