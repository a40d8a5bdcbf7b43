/*
 * Bounds the wait for tasks in two settings: inside a coroutine, where members and a timer report
 * to one shared state, and outside one, where a local event loop is run. The limit ends the
 * waiting and not the work, so whatever a task touches when it finishes is shared or guarded.
 */
#include "core/startup/bounded_wait.h"

#include "core/log.h"
#include "core/oneshot.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <memory>

namespace vv {

namespace {
struct GroupState {
    int remaining = 0;
    std::optional<QString> problem;
    OneShot<bool> done;
};

QCoro::Task<void> runMember(QCoro::Task<void> task, std::shared_ptr<GroupState> state)
{
    try {
        co_await std::move(task);
    } catch (...) {
        // Keeps the error that occurred first in time, whatever the order of the list.
        if (!state->problem)
            state->problem = log::describe(std::current_exception());
    }
    if (--state->remaining == 0)
        state->done.send(true);
}
} // namespace

QCoro::Task<std::optional<QString>> allFinishWithin(Timers &timers, Millis limit, std::vector<QCoro::Task<void>> tasks)
{
    auto state = std::make_shared<GroupState>();
    // The full count is set before any member starts. A task that never suspends ends inside the
    // loop below, and counting up there would reach zero after the first one.
    state->remaining = int(tasks.size());
    // With no members nothing would ever report completion, and the wait would last the whole
    // limit.
    if (tasks.empty())
        co_return std::nullopt;
    auto timer = timers.singleShot(limit, [state] { state->done.send(false); });
    for (auto &task : tasks)
        runMember(std::move(task), state); // detached: a member past the limit finishes on its own
    const std::optional<bool> finished = co_await state->done.receive();
    if (!finished.value_or(false))
        co_return QStringLiteral("not finished within %1 ms").arg(limit.count());
    co_return state->problem;
}

bool runLoopUntilDone(QCoro::Task<void> task, Millis bound)
{
    QEventLoop loop;
    auto done = std::make_shared<bool>(false);
    // The flag is shared and the loop guarded because the task may end after this function has
    // returned.
    auto body = [](QCoro::Task<void> t, std::shared_ptr<bool> flag, QPointer<QEventLoop> waiting) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
        }
        *flag = true;
        if (waiting)
            waiting->quit();
    };
    auto running = body(std::move(task), done, &loop);
    // A task that never suspended has already ended. Its quit() came before exec() and would not
    // stop it, so the loop would run for the whole bound.
    if (!*done) {
        QTimer::singleShot(bound, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return *done;
}

} // namespace vv
