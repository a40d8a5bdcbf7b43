#pragma once
// The operating-system services behind the native channel. The Linux build implements them over
// the login manager, X11 and the XDG autostart directory; tests use a fake.
#include <QCoroTask>
#include <QString>
#include <optional>

namespace vv::host {

// The outcome of a request to the login manager.
struct LoginResult {
    enum class Status { Ok, NotPermitted, Unavailable, Timeout, Failed };
    Status status = Status::Ok;
    QString detail; // the bus error's name and message, for the host log

    bool ok() const { return status == Status::Ok; }
    static LoginResult success() { return {}; }
};

class SystemServices {
public:
    virtual ~SystemServices() = default;

    // Each answers only once the login manager has answered.
    virtual QCoro::Task<LoginResult> suspend() = 0;
    virtual QCoro::Task<LoginResult> reboot() = 0;
    virtual QCoro::Task<LoginResult> powerOff() = 0;
    virtual QCoro::Task<LoginResult> lockSession() = 0;
    virtual QCoro::Task<LoginResult> terminateSession() = 0;

    // Blocks idle sleep until released; a new hold replaces the held one, so at most one exists.
    virtual QCoro::Task<LoginResult> holdKeepAwake() = 0;
    virtual void releaseKeepAwake() = 0;
    virtual bool keepAwakeHeld() const = 0;

    // False when it could not be done (no display server that supports it).
    virtual QCoro::Task<bool> setDisplayOn(bool on) = 0;
    // None when there is no display to ask.
    virtual QCoro::Task<std::optional<bool>> isDisplayOn() = 0;

    virtual bool isAccessibilityTrusted() = 0;
    virtual bool isAppWindowOnTop() = 0;

    virtual bool launchAtLoginIsEnabled() = 0;
    // False when the registration could not be written or removed.
    virtual bool setLaunchAtLogin(bool enable) = 0;
};

} // namespace vv::host
