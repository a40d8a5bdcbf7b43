#pragma once
// Waiting for a group of tasks with an upper bound: the shell's close and exit steps must not
// hang on a slow peer or store.
#include "core/clock.h"

#include <QCoroTask>
#include <QString>
#include <optional>
#include <vector>

namespace vv {

// Runs the tasks together; none when all of them finished without an exception within the
// limit, else what went wrong (the first task's error, or the limit passing) for the log. Tasks
// still running at the limit go on by themselves and are not waited for.
QCoro::Task<std::optional<QString>> allFinishWithin(Timers &timers, Millis limit, std::vector<QCoro::Task<void>> tasks);

// Runs the event loop until the task ends or the bound passes, sleeping between events; false
// when it did not end (it goes on by itself). For the steps after the main loop has returned. The
// task reports its own errors: one that throws counts as ended.
bool runLoopUntilDone(QCoro::Task<void> task, Millis bound);

} // namespace vv
