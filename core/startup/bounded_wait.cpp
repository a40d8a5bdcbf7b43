#include "core/startup/bounded_wait.h"

#include "core/oneshot.h"

#include <memory>

namespace vv {

namespace {
struct GroupState {
    int remaining = 0;
    bool failed = false;
    OneShot<bool> done;
};

QCoro::Task<void> runMember(QCoro::Task<void> task, std::shared_ptr<GroupState> state)
{
    try {
        co_await std::move(task);
    } catch (...) {
        state->failed = true;
    }
    if (--state->remaining == 0)
        state->done.send(!state->failed);
}
} // namespace

QCoro::Task<bool> allFinishWithin(Timers &timers, Millis limit, std::vector<QCoro::Task<void>> tasks)
{
    auto state = std::make_shared<GroupState>();
    state->remaining = int(tasks.size());
    if (tasks.empty())
        co_return true;
    auto timer = timers.singleShot(limit, [state] { state->done.send(false); });
    for (auto &task : tasks)
        runMember(std::move(task), state); // detached: a member past the limit finishes on its own
    const std::optional<bool> finished = co_await state->done.receive();
    co_return finished.value_or(false);
}

} // namespace vv
