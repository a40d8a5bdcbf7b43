#pragma once
// The Linux layer: logind for power, session and keep-awake; X11 DPMS for the display; the XDG
// autostart directory for launch at login.
#include "host/macos/autostart_entry.h"
#include "host/macos/logind_client.h"
#include "host/macos/system_services.h"
#include "core/shared_run.h"

#include <QDBusUnixFileDescriptor>
#include <functional>
#include <memory>
#include <optional>

namespace vv::host {

class LinuxSystemServices final : public SystemServices {
public:
    struct Options {
        QString xsetProgram; // absolute path; empty: no DPMS control
        QString display;     // X display name; empty: no display
        int commandTimeoutMs = 5000;
        std::function<bool()> windowOnTop; // the main window is visible, not minimised and focused
    };

    LinuxSystemServices(LogindClient &logind, AutostartEntry autostart, Options options);

    // Options from this process's environment: DISPLAY, and xset at its installed path (never
    // looked up in PATH).
    static Options optionsFromEnvironment();

    QCoro::Task<LoginResult> suspend() override;
    QCoro::Task<LoginResult> reboot() override;
    QCoro::Task<LoginResult> powerOff() override;
    QCoro::Task<LoginResult> lockSession() override;
    QCoro::Task<LoginResult> terminateSession() override;

    QCoro::Task<LoginResult> holdKeepAwake() override;
    void releaseKeepAwake() override;
    bool keepAwakeHeld() const override { return keepAwake_.isValid(); }

    QCoro::Task<bool> setDisplayOn(bool on) override;
    QCoro::Task<std::optional<bool>> isDisplayOn() override;

    bool isAccessibilityTrusted() override { return true; }
    bool isAppWindowOnTop() override { return options_.windowOnTop && options_.windowOnTop(); }

    bool launchAtLoginIsEnabled() override { return autostart_.exists(); }
    bool setLaunchAtLogin(bool enable) override { return autostart_.setEnabled(enable); }

private:
    struct CommandResult {
        bool ok = false;
        QByteArray output;
    };
    QCoro::Task<CommandResult> runXset(QStringList arguments);
    // `xset q`, one at a time: whoever asks while one runs gets its answer. A peer may ask for the
    // display state as often as it likes.
    QCoro::Task<CommandResult> queryXset();

    LogindClient &logind_;
    AutostartEntry autostart_;
    Options options_;
    struct Query {
        std::shared_ptr<SharedRun> run;
        std::shared_ptr<CommandResult> result;
    };
    std::optional<Query> query_; // the query running now
    QDBusUnixFileDescriptor keepAwake_;
    quint64 keepAwakeGeneration_ = 0;
};

// The window test used by isAppWindowOnTop: a visible, not minimised, active top-level window.
bool applicationWindowOnTop();

} // namespace vv::host
