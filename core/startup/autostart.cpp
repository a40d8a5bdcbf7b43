/*
 * Asks the host whether the program starts at login and sends a change only when the answer
 * differs from the wanted setting. Both calls count as successful only when the reply carries a
 * value; other replies are logged and end in false.
 */
#include "core/startup/autostart.h"

#include "core/log.h"
#include "core/native/native_channel.h"

#include <QVariantMap>

namespace vv {

namespace {
// Meant for replies without a value, to give the log a reason, either "not implemented" or "code:
// message".
QString replyProblem(const NativeReply &reply)
{
    if (reply.isNotImplemented())
        return QStringLiteral("not implemented");
    return reply.code() + QStringLiteral(": ") + reply.message();
}
} // namespace

QCoro::Task<bool> syncAutoStart(NativeChannel &channel, bool enable)
{
    const Logger &log = loggers::autoStartHelper();
    const NativeReply state = co_await channel.invokeMethod(QString(native::launchAtLoginIsEnabled));
    if (!state.isValue()) {
        log.warning(QStringLiteral("Could not init auto start"), replyProblem(state));
        co_return false;
    }
    if (state.isTrue() == enable)
        co_return true;
    const QVariantMap arguments{{QString(native::enableKey), enable}};
    const NativeReply changed = co_await channel.invokeMethod(QString(native::launchAtLoginEnable), arguments);
    // A value reply is taken as success; the state is not queried again.
    if (!changed.isValue()) {
        log.warning(QStringLiteral("Could not init auto start"), replyProblem(changed));
        co_return false;
    }
    co_return true;
}

} // namespace vv
