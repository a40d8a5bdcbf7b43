/*
 * Turns replies of the host's power methods into plain success or typed exceptions, and sorts such
 * exceptions back into a PowerFailure. Each call passes through checked(), which throws for host
 * errors and unknown methods; invokeNative then also insists on the value true. Callers catch what
 * comes out and classify it with PowerFailure::of.
 */
#include "net/power/power_channel.h"

#include "core/log.h"
#include "net/power/power_failure.h"

#include <QVariantMap>

namespace vv {

PowerActionException::PowerActionException(QString code, QString message)
    : code_(std::move(code)), message_(std::move(message)),
      what_(QStringLiteral("PowerActionException(%1): %2").arg(code_, message_).toUtf8())
{}

PowerFailure PowerFailure::of(const std::exception_ptr &error)
{
    PowerFailure f;
    // The text is filled for each kind of error; code and message only for one reported by the
    // host.
    f.text = log::describe(error);
    try {
        // Rethrowing is the way to learn the type behind an exception_ptr. Types not listed, such
        // as NativeCallError, keep the default kind and only the text.
        std::rethrow_exception(error);
    } catch (const UnsupportedPowerActionError &) {
        f.kind = Kind::unsupported;
    } catch (const PowerActionException &e) {
        f.kind = Kind::host;
        f.code = e.code();
        f.message = e.message();
    } catch (...) {
    }
    return f;
}

namespace {
NativeReply checked(const QString &method, NativeReply reply)
{
    // An empty host message is replaced by "<method> failed", so a notice or reply built from it
    // is not blank.
    if (reply.isError())
        throw PowerActionException(reply.code(),
                                   reply.message().isEmpty() ? method + QStringLiteral(" failed") : reply.message());
    if (reply.isNotImplemented())
        throw NativeNotImplementedError(method);
    return reply;
}
} // namespace

QCoro::Task<void> MacosPowerChannel::invokeNative(QString method, QVariant arguments)
{
    const NativeReply reply = checked(method, co_await channel_.invokeMethod(method, std::move(arguments)));
    // A reply of false, or one without a value, is a failure too; otherwise an action that the
    // host declined would be reported as performed.
    if (!reply.isTrue())
        throw NativeCallError(method + QStringLiteral(" failed"));
}

QCoro::Task<void> MacosPowerChannel::invokeNativePowerAction(PowerAction action, std::optional<qint64>)
{
    switch (action) {
    case PowerAction::wake:
        // This is a coroutine, so the exception reaches the caller when it awaits the task.
        throw UnsupportedPowerActionError(QStringLiteral("Wake is sent by the controller via Wake-on-LAN"));
    case PowerAction::sleep:
        co_return co_await invokeNative(native::sleep);
    case PowerAction::lock:
        co_return co_await invokeNative(native::lock);
    case PowerAction::displayOn:
        co_return co_await nativeSetDisplayOn(true);
    case PowerAction::displayOff:
        co_return co_await nativeSetDisplayOn(false);
    case PowerAction::restart:
        co_return co_await invokeNative(native::restart);
    case PowerAction::shutdown:
        co_return co_await invokeNative(native::shutdown);
    case PowerAction::logout:
        co_return co_await invokeNative(native::logout);
    case PowerAction::keepAwake:
        // The host gets no duration: the hold lasts until it is cancelled, and KeepAwakeNotifier
        // decides when that is.
        co_return co_await invokeNative(native::keepAwake);
    case PowerAction::keepAwakeStop:
        co_return co_await invokeNative(native::cancelKeepAwake);
    }
}

QCoro::Task<void> MacosPowerChannel::nativeSetDisplayOn(bool on)
{
    const QVariantMap arguments{{QString(native::displayOnKey), on}};
    co_await invokeNative(native::setDisplayOn, arguments);
}

QCoro::Task<std::optional<bool>> MacosPowerChannel::isDisplayOn()
{
    const NativeReply reply = checked(native::isDisplayOn, co_await channel_.invokeMethod(native::isDisplayOn));
    // The type is checked first because toBool() would turn a missing value into false, and
    // "unknown" would read as "off".
    if (reply.value().typeId() == QMetaType::Bool)
        co_return reply.value().toBool();
    co_return std::nullopt;
}

} // namespace vv
