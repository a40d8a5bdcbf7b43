#include "core/models/log_entry.h"

#include <QHashFunctions>

namespace vv {

QString LogEntry::toString() const
{
    return QStringLiteral("LogEntry(timestamp: %1, log: %2)").arg(timestamp.toIsoUtc(), log);
}

size_t qHash(const LogEntry &e, size_t seed) { return qHashMulti(seed, e.timestamp, e.log); }

} // namespace vv
