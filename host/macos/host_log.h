#pragma once
// The host's own failure lines: "[Velvane] message[: detail]", written as plain text.
#include <QString>
#include <functional>
#include <optional>

namespace vv::host {

void logPowerFailure(const QString &message, const std::optional<QString> &detail = std::nullopt);

// Replaces where the lines go (standard error by default); returns the previous sink.
using HostLogSink = std::function<void(const QString &line)>;
HostLogSink setHostLogSink(HostLogSink sink);

} // namespace vv::host
