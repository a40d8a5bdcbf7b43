#pragma once
#include "core/models/record_support.h"
#include "core/datetime.h"

#include <QString>

namespace vv {

// One line of the in-app network log.
struct LogEntry {
    DateTime timestamp{}; // local
    QString log{};

    bool operator==(const LogEntry &) const = default;
    QString toString() const;
};

size_t qHash(const LogEntry &e, size_t seed = 0);

} // namespace vv
