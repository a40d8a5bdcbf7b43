/*
 * Writes one record through the sink and turns a failed write into a logged warning.
 */
#include "net/power/power_history_sink.h"

#include "core/coro.h"
#include "core/log.h"

namespace vv {

QCoro::Task<void> recordHistory(PowerHistorySink &sink, PowerHistoryRecord record)
{
    // Copied out first, because the record is moved away before the warning needs its action.
    const PowerAction action = record.action;
    const auto outcome = co_await captured(sink.addHistoryEntry(std::move(record)));
    if (outcome.index() == 1)
        loggers::powerController().warning(QStringLiteral("Failed to record history of %1").arg(wireName(action)),
                                           log::describe(std::get<1>(outcome)));
}

} // namespace vv
