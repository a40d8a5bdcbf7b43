/*
 * Answers named method calls by passing each to services_ and wrapping the outcome in a
 * NativeReply. invokeMethod compares the name with the known ones and ends in a not-implemented
 * reply when none fits. Lock, restart, shutdown and logout go on through loginAction, where a
 * failed LoginResult is logged and then turned into an error code and text. Sleep and keep-awake
 * log their failures too, but reply with a plain Bool.
 */
#include "host/macos/host_channel.h"

#include "host/macos/host_log.h"

#include <QVariantMap>

namespace vv::host {
namespace {

// A Bool under key in a map argument, else nothing.
std::optional<bool> boolArgument(const QVariant &arguments, QLatin1String key)
{
    if (arguments.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = arguments.toMap();
    const auto it = map.constFind(key);
    // The type must be exactly Bool: QVariant would also convert a number or a string, so an int 1
    // gives nothing here instead of true.
    if (it == map.constEnd() || it->typeId() != QMetaType::Bool)
        return std::nullopt;
    return it->toBool();
}

NativeReply boolReply(bool value) { return NativeReply::withValue(value); }

// Gives the words that complete "did not allow Velvane to ..." in loginFailureReply. Other names,
// restart among them, are put in unchanged.
QString verbOf(const QString &method)
{
    if (method == native::lock)
        return QStringLiteral("lock the screen");
    if (method == native::shutdown)
        return QStringLiteral("shut down");
    if (method == native::logout)
        return QStringLiteral("log out");
    return method;
}

// The detail goes to the log only; the reply built by loginFailureReply does not carry it.
void logLoginFailure(const QString &method, const LoginResult &result)
{
    logPowerFailure(QStringLiteral("Login manager request failed"),
                    method + QStringLiteral(" (") + result.detail + QLatin1Char(')'));
}

} // namespace

// Takes successful results as well, so loginAction can hand over whatever it got without checking
// first.
NativeReply loginFailureReply(const QString &method, const LoginResult &result)
{
    using S = LoginResult::Status;
    switch (result.status) {
    case S::Ok:
        return NativeReply::withValue(true);
    case S::NotPermitted:
        return NativeReply::failure(
            native::loginManagerNotPermitted,
            QStringLiteral("The login manager did not allow Velvane to %1.").arg(verbOf(method)));
    case S::Unavailable:
        return NativeReply::failure(native::loginManagerUnavailable,
                                    QStringLiteral("The login manager is not available."));
    case S::Timeout:
        return NativeReply::failure(native::loginManagerTimeout,
                                    QStringLiteral("The login manager did not answer in time."));
    // Leaves the switch for the general failure replies below. A status added without its own case
    // would end up there too.
    case S::Failed:
        break;
    }
    if (method == native::lock)
        return NativeReply::failure(native::lockFailed, QStringLiteral("Lock failed"));
    return NativeReply::failure(native::loginManagerFailed, method + QStringLiteral(" failed"));
}

// Expects one of the four names invokeMethod lets through: the last branch takes any other name as
// a logout and ends the session.
QCoro::Task<NativeReply> HostChannel::loginAction(QString method)
{
    LoginResult result;
    if (method == native::lock)
        result = co_await services_.lockSession();
    else if (method == native::restart)
        result = co_await services_.reboot();
    else if (method == native::shutdown)
        result = co_await services_.powerOff();
    else
        result = co_await services_.terminateSession();
    if (!result.ok())
        logLoginFailure(method, result);
    co_return loginFailureReply(method, result);
}

// Both parameters are taken by value because the coroutine may suspend; references could outlive
// the caller's objects.
QCoro::Task<NativeReply> HostChannel::invokeMethod(QString method, QVariant arguments)
{
    if (method == native::isAppWindowOnTop)
        co_return boolReply(services_.isAppWindowOnTop());
    if (method == native::isDisplayOn) {
        const std::optional<bool> on = co_await services_.isDisplayOn();
        // An unknown display state is sent as a reply without a value, so the caller can tell it
        // from false.
        co_return on ? boolReply(*on) : NativeReply::withValue();
    }
    if (method == native::isAccessibilityTrusted)
        co_return boolReply(services_.isAccessibilityTrusted());
    if (method == native::openAccessibilitySettings)
        // Nothing to open here: trusted answers true, as it does where the settings exist.
        co_return boolReply(services_.isAccessibilityTrusted());
    if (method == native::openAutomationSettings)
        co_return boolReply(true);
    if (method == native::setDisplayOn) {
        const std::optional<bool> on = boolArgument(arguments, native::displayOnKey);
        // Without a Bool argument the display is left alone and the answer is false.
        if (!on)
            co_return boolReply(false);
        co_return boolReply(co_await services_.setDisplayOn(*on));
    }
    if (method == native::sleep) {
        const LoginResult result = co_await services_.suspend();
        if (!result.ok())
            logLoginFailure(method, result);
        co_return boolReply(result.ok());
    }
    if (method == native::keepAwake) {
        const LoginResult result = co_await services_.holdKeepAwake();
        if (!result.ok())
            logLoginFailure(method, result);
        // The answer is what is held now, not whether this request succeeded, so a failed request
        // can still be answered with true.
        co_return boolReply(services_.keepAwakeHeld());
    }
    if (method == native::cancelKeepAwake) {
        services_.releaseKeepAwake();
        co_return boolReply(true);
    }
    // A name added here needs its own branch in loginAction, or it would log the user out.
    if (method == native::lock || method == native::restart || method == native::shutdown || method == native::logout)
        co_return co_await loginAction(method);
    if (method == native::launchAtLoginIsEnabled)
        co_return boolReply(services_.launchAtLoginIsEnabled());
    if (method == native::launchAtLoginEnable) {
        const std::optional<bool> enable = boolArgument(arguments, native::enableKey);
        // Without a Bool argument nothing is changed and the reply is the same valueless one as
        // after a successful change.
        if (enable && !services_.setLaunchAtLogin(*enable)) {
            logPowerFailure(QStringLiteral("Launch at login could not be changed"));
            co_return NativeReply::failure(native::launchAtLoginFailed,
                                           QStringLiteral("Launch at login could not be changed"));
        }
        co_return NativeReply::withValue();
    }
    co_return NativeReply::notImplemented();
}

} // namespace vv::host
