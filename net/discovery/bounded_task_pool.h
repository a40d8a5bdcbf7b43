#pragma once
// Runs a list of request tasks with at most `limit` of them running at once and hands their
// results to one reader in the order they finish.
#include "core/log.h"

#include <QCoroTask>
#include <QList>
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace vv {

template <typename T>
class BoundedTaskPool {
public:
    using TaskFn = std::function<QCoro::Task<T>()>;

    // Starts as many workers as the limit allows at once.
    static std::shared_ptr<BoundedTaskPool> create(int limit, QList<TaskFn> tasks)
    {
        std::shared_ptr<BoundedTaskPool> pool(new BoundedTaskPool);
        auto &s = *pool->state_;
        s.limit = std::max(1, limit);
        s.createdEmpty = tasks.isEmpty();
        for (auto &t : tasks)
            s.queue.push_back(std::move(t));
        if (s.createdEmpty)
            State::close(pool->state_);
        while (!s.queue.empty() && s.running < s.limit && !s.closed) {
            ++s.running;
            work(pool->state_);
        }
        return pool;
    }

    struct NextAwaiter {
        std::shared_ptr<typename BoundedTaskPool::State> state;
        bool await_ready() const noexcept { return !state->results.empty() || state->closed; }
        void await_suspend(std::coroutine_handle<> h) { state->reader = h; }
        std::optional<T> await_resume()
        {
            state->reader = {};
            if (state->results.empty())
                return std::nullopt;
            T value = std::move(state->results.front());
            state->results.pop_front();
            return value;
        }
    };
    // The next result in finishing order; none once the stream has ended (all done, or cancelled).
    NextAwaiter next() { return NextAwaiter{state_}; }

    // Drops the tasks not yet started and the results of those running; the stream ends.
    void cancel()
    {
        state_->cancelled = true;
        state_->queue.clear();
        state_->results.clear();
        if (state_->running == 0)
            State::close(state_);
    }

    bool isClosed() const { return state_->closed; }
    int running() const { return state_->running; }

private:
    struct State {
        int limit = 1;
        int running = 0;
        bool cancelled = false;
        bool closed = false;
        bool createdEmpty = false;
        std::deque<TaskFn> queue;
        std::deque<T> results;
        std::coroutine_handle<> reader;

        static void wakeReader(const std::shared_ptr<State> &s)
        {
            if (auto h = std::exchange(s->reader, {}))
                h.resume();
        }
        static void close(const std::shared_ptr<State> &s)
        {
            if (s->closed)
                return;
            s->closed = true;
            wakeReader(s);
        }
    };

    BoundedTaskPool() : state_(std::make_shared<State>()) {}

    static QCoro::Task<void> work(std::shared_ptr<State> s)
    {
        while (!s->queue.empty() && !s->cancelled) {
            TaskFn fn = std::move(s->queue.front());
            s->queue.pop_front();
            std::optional<T> result;
            try {
                result = co_await fn();
            } catch (...) {
                // Callers' tasks turn failures into empty results; one that does not costs its result only.
                loggers::nearbyDevices().warning(QStringLiteral("Pool task failed"),
                                                 log::describe(std::current_exception()));
            }
            if (s->cancelled || s->closed)
                break;
            if (result) {
                s->results.push_back(std::move(*result));
                State::wakeReader(s);
            }
        }
        --s->running;
        if (s->cancelled || s->running == 0)
            State::close(s);
    }

    std::shared_ptr<State> state_;
};

} // namespace vv
