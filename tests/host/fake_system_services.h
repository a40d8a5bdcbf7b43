/*
 * Answers for the system in tests: requests that act on it append their name, with any bool
 * argument, to one list, and replies come from public fields the test sets beforehand. The power
 * and session requests and the keep-awake hold share one helper, so a single login result answers
 * them all. The window, accessibility and autostart getters leave no trace in the list.
 */
#pragma once
// System services that record each call and answer from fields the test sets.
#include "host/macos/system_services.h"

#include <QStringList>

namespace vv::test {

class FakeSystemServices final : public host::SystemServices {
public:
    QCoro::Task<host::LoginResult> suspend() override { co_return record(QStringLiteral("suspend")); }
    QCoro::Task<host::LoginResult> reboot() override { co_return record(QStringLiteral("reboot")); }
    QCoro::Task<host::LoginResult> powerOff() override { co_return record(QStringLiteral("powerOff")); }
    QCoro::Task<host::LoginResult> lockSession() override { co_return record(QStringLiteral("lockSession")); }
    QCoro::Task<host::LoginResult> terminateSession() override { co_return record(QStringLiteral("terminateSession")); }

    QCoro::Task<host::LoginResult> holdKeepAwake() override
    {
        held = false;
        const host::LoginResult result = record(QStringLiteral("holdKeepAwake"));
        // Held follows the latest answer: a refused request after a granted one ends as not held.
        held = result.ok();
        co_return result;
    }
    void releaseKeepAwake() override
    {
        calls << QStringLiteral("releaseKeepAwake");
        held = false;
    }
    bool keepAwakeHeld() const override { return held; }

    QCoro::Task<bool> setDisplayOn(bool on) override
    {
        calls << QStringLiteral("setDisplayOn ") + (on ? QStringLiteral("true") : QStringLiteral("false"));
        // Success only means a display is present. The field keeps its value, so a later
        // isDisplayOn still answers what the test set.
        co_return display.has_value();
    }
    QCoro::Task<std::optional<bool>> isDisplayOn() override
    {
        calls << QStringLiteral("isDisplayOn");
        co_return display;
    }

    bool isAccessibilityTrusted() override { return true; }
    bool isAppWindowOnTop() override { return windowOnTop; }
    bool launchAtLoginIsEnabled() override { return launchAtLogin; }
    bool setLaunchAtLogin(bool enable) override
    {
        calls << QStringLiteral("setLaunchAtLogin ") + (enable ? QStringLiteral("true") : QStringLiteral("false"));
        if (launchAtLoginWritable)
            launchAtLogin = enable;
        return launchAtLoginWritable;
    }

    host::LoginResult login; // the answer of every login-manager request
    bool held = false;
    // True is on, false is asleep, and empty is no display at all, which also makes setDisplayOn
    // fail.
    std::optional<bool> display = true;
    bool windowOnTop = false;
    bool launchAtLogin = false;
    bool launchAtLoginWritable = true;
    QStringList calls;

private:
    host::LoginResult record(const QString &name)
    {
        calls << name;
        return login;
    }
};

} // namespace vv::test
