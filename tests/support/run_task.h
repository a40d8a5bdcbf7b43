#pragma once
// Runs a coroutine to completion from a test. QCoro::waitFor hangs when the task throws, and
// QVERIFY cannot be used inside a coroutine: the task's exception comes back as a value here.
#include "core/coro.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <memory>
#include <stdexcept>

namespace vv::test {

template <typename T>
Outcome<std::conditional_t<std::is_void_v<T>, Done, T>> runTaskOutcome(QCoro::Task<T> task, int timeoutMs = 30000)
{
    using R = std::conditional_t<std::is_void_v<T>, Done, T>;
    std::optional<Outcome<R>> result;
    auto wrapper = [](QCoro::Task<T> t, std::optional<Outcome<R>> *out) -> QCoro::Task<void> {
        *out = co_await captured(std::move(t));
    }(std::move(task), &result);
    QElapsedTimer elapsed;
    elapsed.start();
    while (!result) {
        if (elapsed.elapsed() > timeoutMs)
            throw std::runtime_error("task did not finish in time");
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return std::move(*result);
}

// The task's value; its exception is rethrown here, outside the coroutine.
template <typename T> T runTask(QCoro::Task<T> task, int timeoutMs = 30000)
{
    auto outcome = runTaskOutcome(std::move(task), timeoutMs);
    if (outcome.index() == 1)
        std::rethrow_exception(std::get<1>(outcome));
    if constexpr (!std::is_void_v<T>)
        return std::move(std::get<0>(outcome));
}

// Lets queued events and resumed coroutines run a few rounds, without waiting for more.
inline void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Spins the event loop until pred() holds or the time is up.
template <typename Pred> bool waitUntil(Pred pred, int timeoutMs = 5000)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!pred()) {
        if (elapsed.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// Starts a handler that the test answers step by step (its dialogs, its store); the flag turns
// true once the handler has ended, whatever its outcome.
inline std::shared_ptr<bool> launch(QCoro::Task<void> task)
{
    auto done = std::make_shared<bool>(false);
    [](QCoro::Task<void> t, std::shared_ptr<bool> d) -> QCoro::Task<void> {
        co_await captured(std::move(t));
        *d = true;
    }(std::move(task), done);
    return done;
}

} // namespace vv::test
