#pragma once
// The application side of the host's power methods: one call per action, with the host's
// failures turned into exceptions the callers tell apart.
#include "core/models/enums.h"
#include "core/native/native_channel.h"
#include "core/providers.h"

#include <QCoroTask>
#include <QString>
#include <QVariant>
#include <exception>
#include <optional>
#include <stdexcept>

namespace vv {

// A native power method failed on the host; code and message as the host gave them.
class PowerActionException : public std::exception {
public:
    PowerActionException(QString code, QString message);
    const QString &code() const { return code_; }
    const QString &message() const { return message_; }
    // "PowerActionException(<code>): <message>"
    const char *what() const noexcept override { return what_.constData(); }

private:
    QString code_, message_;
    QByteArray what_;
};

// The action cannot be performed on this machine at all.
class UnsupportedPowerActionError : public std::runtime_error {
public:
    explicit UnsupportedPowerActionError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// The host answered something other than success ("<method> failed").
class NativeCallError : public std::runtime_error {
public:
    explicit NativeCallError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// The host does not know the method.
class NativeNotImplementedError : public std::runtime_error {
public:
    explicit NativeNotImplementedError(const QString &method)
        : std::runtime_error(QStringLiteral("%1 is not implemented by the host").arg(method).toStdString())
    {}
};

class MacosPowerChannel {
public:
    explicit MacosPowerChannel(NativeChannel &channel) : channel_(channel) {}

    // Succeeds only on the reply true: any other value fails with NativeCallError "<method> failed",
    // a host error becomes a PowerActionException, not-implemented a NativeNotImplementedError.
    QCoro::Task<void> invokeNative(QString method, QVariant arguments = {});
    // Wake fails with UnsupportedPowerActionError and makes no call; the seconds are not passed on.
    QCoro::Task<void> invokeNativePowerAction(PowerAction action, std::optional<qint64> seconds = std::nullopt);
    QCoro::Task<void> nativeSetDisplayOn(bool on);
    // The host's answer as it is: true, false, or none when it gave no Bool; failures as above.
    QCoro::Task<std::optional<bool>> isDisplayOn();

    NativeChannel &channel() const { return channel_; }

private:
    NativeChannel &channel_;
};

// The host's method channel; supplied at start-up.
inline const Provider<NativeChannel> nativeChannelProvider{QStringLiteral("nativeChannelProvider"), nullptr};

} // namespace vv
