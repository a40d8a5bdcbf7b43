#pragma once
// One running instance per installation and user: a local server on a Linux abstract socket
// name. A second listen on the same name fails, and nothing stale stays behind after a crash.
#include <QString>
#include <memory>

class QLocalServer;

namespace vv {

class InstanceLock {
public:
    InstanceLock();
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // The name for an installation: its config directory and the user decide it.
    static QString nameFor(const QString &configDirectory);
    static QString defaultName();

    // True when this process now holds the lock (or already did); false when another holds it.
    bool acquire(const QString &name);
    bool held() const;
    void release();

private:
    std::unique_ptr<QLocalServer> server_;
};

} // namespace vv
