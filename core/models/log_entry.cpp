/*
 * Gives a log entry its text form and a hash over both compared fields, so equal entries hash
 * alike.
 */
#include "core/models/log_entry.h"

#include "core/models/record_support.h"

namespace vv {

QString LogEntry::toString() const
{
    return record::TextForm("LogEntry").field("timestamp", timestamp).field("log", log).done();
}

size_t qHash(const LogEntry &e, size_t seed) { return record::hashFields(seed, e.timestamp, e.log); }

} // namespace vv
