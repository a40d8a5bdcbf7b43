#pragma once
// Files only this user can reach, written so that nothing another account planted in the way (a
// link, a file, a folder) is followed, overwritten through or used.
#include <QByteArray>
#include <QString>

namespace vv::files {

// Makes the missing folders of `dir`, each owner-only; folders that exist stay as they are.
// Throws std::runtime_error.
void makePrivateFolders(const QString &dir);

// Why another account could change what `dir` holds: it, or a folder above it, belongs to someone
// else (not root), or can be written by others, by a group that is not its owner's own, or through
// an access list by another user or group (a folder above it not when its sticky bit is set); or a
// link on the way belongs to someone else.
// Empty when only this user (and root) can.
QString unsafeFolderReason(const QString &dir);

// The same for a folder of the program's own: first `dir`, and the folders between it and `base`
// (when it lies below `base`), are made owner-only where this user owns them but its group or
// others may write them, as an earlier tool or a umask may have left them; the reason also when
// one of those held an entry of another account's.
QString secureOwnFolder(const QString &dir, const QString &base);

// Replaces `path` with `bytes` through a new owner-only file beside it, renamed over it: a link at
// `path` is replaced, never written through. Throws std::runtime_error.
void replaceFile(const QString &path, const QByteArray &bytes);

// Creates `path` owner-only and writes `bytes`; false when something (a file, a link) is already
// there. Throws std::runtime_error on any other failure, leaving no partial file behind.
bool writeNewFile(const QString &path, const QByteArray &bytes);

// A new owner-only folder in `parent`, its name `prefix` and six random characters. Throws
// std::runtime_error.
QString makeFreshFolder(const QString &parent, const QString &prefix);

} // namespace vv::files
