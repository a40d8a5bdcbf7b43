/*
 * Builds one plain-text failure line and passes it to a replaceable sink, kept in a function-local
 * static so that it exists on first use.
 */
#include "host/macos/host_log.h"

#include <cstdio>

namespace vv::host {
namespace {
void writeStderr(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}
HostLogSink &sink()
{
    static HostLogSink s = writeStderr;
    return s;
}
} // namespace

void logPowerFailure(const QString &message, const std::optional<QString> &detail)
{
    QString line = QStringLiteral("[Velvane] ") + message;
    if (detail)
        line += QStringLiteral(": ") + *detail;
    sink()(line);
}

HostLogSink setHostLogSink(HostLogSink next)
{
    // The move leaves the stored function unspecified, so it is assigned anew; an empty argument
    // restores standard error.
    HostLogSink previous = std::move(sink());
    sink() = next ? std::move(next) : HostLogSink(writeStderr);
    return previous;
}

} // namespace vv::host
