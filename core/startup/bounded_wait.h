#pragma once
// Waiting for a group of tasks with an upper bound: the shell's close and exit steps must not
// hang on a slow peer or store.
#include "core/clock.h"

#include <QCoroTask>
#include <vector>

namespace vv {

// Runs the tasks together; true when all of them finished without an exception within the
// limit. Tasks still running at the limit go on by themselves and are not waited for.
QCoro::Task<bool> allFinishWithin(Timers &timers, Millis limit, std::vector<QCoro::Task<void>> tasks);

} // namespace vv
