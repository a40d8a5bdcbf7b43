#include "core/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringList>
#include <stdexcept>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vv::files {

namespace {

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

[[noreturn]] void fail(const QString &what, const QString &path, int error)
{
    throw std::runtime_error(QStringLiteral("%1 %2: %3").arg(what, path, errorText(error)).toStdString());
}

QString modeText(mode_t mode) { return QString::number(mode & 07777, 8).rightJustified(4, QLatin1Char('0')); }

bool trustedOwner(uid_t owner) { return owner == ::getuid() || owner == 0; }

// A group is the owner's own only as `useradd` makes one: the owner's primary group, under the
// owner's name, listing no one else. Anything else counts as shared, also when a directory service
// lists no members or accounts at all; a group that cannot be looked up too.
bool groupIsOwners(gid_t gid, uid_t owner)
{
    const passwd *ownerEntry = ::getpwuid(owner);
    if (!ownerEntry || ownerEntry->pw_gid != gid)
        return false;
    const QByteArray ownerName(ownerEntry->pw_name);
    const group *g = ::getgrgid(gid);
    if (!g || ownerName != g->gr_name)
        return false;
    for (char **member = g->gr_mem; member && *member; ++member)
        if (ownerName != *member)
            return false;
    // Accounts that can be listed and share it as their primary group make it shared as well.
    bool own = true;
    ::setpwent();
    while (const passwd *user = ::getpwent()) {
        if (user->pw_gid == gid && user->pw_uid != owner) {
            own = false;
            break;
        }
    }
    ::endpwent();
    return own;
}

// Who besides the owner may write `path` through its group class: the owning group, or with an
// access list, each named user and group entry, all as far as the list's mask lets them (with a
// list, the mode's group bits show the mask, not the owning group).
bool groupClassWritableByOthers(const QString &path, const struct stat &st)
{
    if (!(st.st_mode & S_IWGRP)) // neither the owning group nor, through the mask, any entry
        return false;
    acl_t acl = ::acl_get_file(QFile::encodeName(path).constData(), ACL_TYPE_ACCESS);
    if (!acl) // no lists on this file system: the mode says it all
        return !groupIsOwners(st.st_gid, st.st_uid);
    bool maskWrites = true;
    bool groupWrites = false;
    QList<uid_t> users;
    QList<gid_t> groups;
    acl_entry_t entry;
    for (int next = ACL_FIRST_ENTRY; ::acl_get_entry(acl, next, &entry) == 1; next = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t permissions;
        if (::acl_get_tag_type(entry, &tag) != 0 || ::acl_get_permset(entry, &permissions) != 0)
            continue;
        const bool writes = ::acl_get_perm(permissions, ACL_WRITE) == 1;
        if (tag == ACL_MASK) {
            maskWrites = writes;
        } else if (tag == ACL_GROUP_OBJ) {
            groupWrites = writes;
        } else if ((tag == ACL_USER || tag == ACL_GROUP) && writes) {
            if (void *qualifier = ::acl_get_qualifier(entry)) {
                if (tag == ACL_USER)
                    users << *static_cast<uid_t *>(qualifier);
                else
                    groups << *static_cast<gid_t *>(qualifier);
                ::acl_free(qualifier);
            } else {
                users << uid_t(-1); // an entry we cannot read names someone
            }
        }
    }
    ::acl_free(acl);
    if (!maskWrites)
        return false;
    for (const uid_t user : std::as_const(users))
        if (!trustedOwner(user) && user != st.st_uid)
            return true;
    for (const gid_t g : std::as_const(groups))
        if (!groupIsOwners(g, st.st_uid))
            return true;
    return groupWrites && !groupIsOwners(st.st_gid, st.st_uid);
}

// Whether an account other than the owner (and root) may add, rename or remove entries. The sticky
// bit leaves each entry to its owner.
bool writableByOthers(const QString &path, const struct stat &st, bool stickyCounts)
{
    if (stickyCounts && (st.st_mode & S_ISVTX))
        return false;
    return (st.st_mode & S_IWOTH) || groupClassWritableByOthers(path, st);
}

// Makes one folder of our own owner-only if its group or others may write it. Once shut, nothing
// that another account may have put in meanwhile may stay: the reason if something did.
QString tightenFolder(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return QString(); // not ours to change: the check says why
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || !(st.st_mode & (S_IWGRP | S_IWOTH))) {
        ::close(fd);
        return QString();
    }
    if (::fchmod(fd, S_IRWXU) != 0) {
        const int error = errno;
        ::close(fd);
        return QStringLiteral("%1 cannot be made private (%2)").arg(path, errorText(error));
    }
    DIR *entries = ::fdopendir(fd); // takes fd
    if (!entries) {
        ::close(fd);
        return QStringLiteral("%1 cannot be read (%2)").arg(path, errorText(errno));
    }
    QString reason;
    while (const dirent *entry = ::readdir(entries)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat inner {};
        if (::fstatat(::dirfd(entries), entry->d_name, &inner, AT_SYMLINK_NOFOLLOW) == 0
            && inner.st_uid != ::getuid()) {
            reason = QStringLiteral("%1 holds %2, which belongs to another user")
                         .arg(path, QFile::decodeName(entry->d_name));
            break;
        }
    }
    ::closedir(entries);
    return reason;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Writes, syncs and closes fd; the error number of the first failure, else 0.
int finish(int fd, const QByteArray &bytes)
{
    int error = 0;
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0)
        error = errno ? errno : EIO;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

} // namespace

void makePrivateFolders(const QString &dir)
{
    const QString path = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    if (QFileInfo::exists(path) || path == QStringLiteral("/"))
        return;
    makePrivateFolders(QFileInfo(path).absolutePath());
    if (::mkdir(QFile::encodeName(path).constData(), S_IRWXU) != 0 && errno != EEXIST)
        fail(QStringLiteral("Cannot create the folder"), path, errno);
}

QString unsafeFolderReason(const QString &dir)
{
    // The path as given: a link on it that someone else owns could be turned elsewhere.
    const QString absolute = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    QString prefix;
    for (const QString &part : absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        prefix += QLatin1Char('/') + part;
        struct stat st {};
        if (::lstat(QFile::encodeName(prefix).constData(), &st) != 0)
            return QStringLiteral("%1 cannot be read (%2)").arg(prefix, errorText(errno));
        if (S_ISLNK(st.st_mode) && !trustedOwner(st.st_uid))
            return QStringLiteral("the link %1 belongs to another user").arg(prefix);
    }
    // Then the folders it really is in.
    const QString real = QFileInfo(absolute).canonicalFilePath();
    struct stat st {};
    if (real.isEmpty() || ::stat(QFile::encodeName(real).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return QStringLiteral("%1 is not a folder").arg(absolute);
    if (st.st_uid != ::getuid())
        return QStringLiteral("%1 belongs to another user").arg(real);
    if (writableByOthers(real, st, false))
        return QStringLiteral("%1 can be written by others (mode %2)").arg(real, modeText(st.st_mode));
    // Whoever can write a folder above can swap what is below it; the sticky bit stops that.
    for (QString up = QFileInfo(real).absolutePath(); !up.isEmpty(); up = QFileInfo(up).absolutePath()) {
        if (::stat(QFile::encodeName(up).constData(), &st) != 0)
            return QStringLiteral("%1 cannot be read (%2)").arg(up, errorText(errno));
        if (!trustedOwner(st.st_uid))
            return QStringLiteral("%1, a folder above it, belongs to another user").arg(up);
        if (writableByOthers(up, st, true))
            return QStringLiteral("%1, a folder above it, can be written by others (mode %2)")
                .arg(up, modeText(st.st_mode));
        if (up == QStringLiteral("/"))
            break;
    }
    return QString();
}

QString secureOwnFolder(const QString &dir, const QString &base)
{
    const QString absolute = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    const QString top = base.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(base).absoluteFilePath());
    // The folder itself, and those above it up to the base, are ours by their place.
    const bool below = !top.isEmpty() && absolute.startsWith(top + QLatin1Char('/'));
    QStringList own{absolute};
    for (QString up = QFileInfo(absolute).absolutePath(); below && up != top; up = QFileInfo(up).absolutePath())
        own.prepend(up);
    for (const QString &folder : std::as_const(own))
        if (const QString reason = tightenFolder(folder); !reason.isEmpty())
            return reason;
    return unsafeFolderReason(absolute);
}

void replaceFile(const QString &path, const QByteArray &bytes)
{
    const QFileInfo target(path);
    // mkostemp makes the file new (never through a link) and owner-only.
    QByteArray temporary =
        QFile::encodeName(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        fail(QStringLiteral("Cannot create a file in"), target.absolutePath(), errno);
    int error = finish(fd, bytes);
    // rename replaces whatever is at the name, a link included, and never writes through it.
    if (error == 0 && ::rename(temporary.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.constData());
        fail(QStringLiteral("Cannot write"), path, error);
    }
}

bool writeNewFile(const QString &path, const QByteArray &bytes)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        if (errno == EEXIST)
            return false;
        fail(QStringLiteral("Cannot create"), path, errno);
    }
    if (const int error = finish(fd, bytes)) {
        ::unlink(name.constData());
        fail(QStringLiteral("Cannot write"), path, error);
    }
    return true;
}

QString makeFreshFolder(const QString &parent, const QString &prefix)
{
    QByteArray name = QFile::encodeName(parent + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
    if (!::mkdtemp(name.data()))
        fail(QStringLiteral("Cannot create a folder in"), parent, errno);
    return QFile::decodeName(name);
}

} // namespace vv::files
