/*
 * Renders a reply as text for debug output and test failures; toString reuses the stream operator,
 * so both read the same.
 */
#include "core/native/native_channel.h"

#include <QByteArray>

namespace vv {

QDebug operator<<(QDebug debug, const NativeReply &reply)
{
    QDebugStateSaver saver(debug);
    switch (reply.kind()) {
    case NativeReply::Kind::Value:
        debug.nospace() << "NativeReply(value " << reply.value() << ')';
        break;
    case NativeReply::Kind::Error:
        debug.nospace() << "NativeReply(error " << reply.code() << ", " << reply.message() << ')';
        break;
    case NativeReply::Kind::NotImplemented:
        debug.nospace() << "NativeReply(not implemented)";
        break;
    }
    return debug;
}

char *toString(const NativeReply &reply)
{
    QString text;
    // The temporary QDebug writes out its text when destroyed at the end of this statement.
    QDebug(&text) << reply;
    // qstrdup allocates with new[], so the caller owns the result and frees it with delete[].
    return qstrdup(text.toUtf8().constData());
}

} // namespace vv
