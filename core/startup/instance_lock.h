#pragma once
// One running instance per installation and user: an exclusive lock on a file in the user's own
// configuration folder. Another account can neither create nor open it there (the folder is made
// owner-only), and the kernel drops the lock with its process, so nothing stale stays behind.
#include <QString>

namespace vv {

class InstanceLock {
public:
    InstanceLock();
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // The lock file of an installation: "instance.lock" in its config directory.
    static QString pathFor(const QString &configDirectory);
    static QString defaultPath();

    // True when this process now holds the lock (or already did); false when another process
    // holds it. Throws when the lock file cannot be made or is not this user's own plain file.
    bool acquire(const QString &path);
    bool held() const;
    void release();

private:
    int fd_ = -1;
};

} // namespace vv
