#pragma once
// Runs asynchronous operations one after another on the event loop. An operation starts only when
// every one queued before it has finished, successfully or not; its caller gets its own result or
// error, and a failure never blocks or fails the operations behind it.
#include <QCoroTask>
#include <QObject>
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>

namespace vv {

class SerialQueue {
public:
    SerialQueue() = default;
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    template <typename T> QCoro::Task<T> run(std::function<QCoro::Task<T>()> op)
    {
        co_await Turn{this};
        Release release{alive_, this};
        co_return co_await op();
    }

    bool idle() const { return !busy_; }
    int waiting() const { return int(waiting_.size()); }

private:
    struct Turn {
        SerialQueue *queue;
        bool await_ready() const noexcept
        {
            if (queue->busy_)
                return false;
            queue->busy_ = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> h) { queue->waiting_.push_back(h); }
        void await_resume() const noexcept {}
    };
    // Hands the turn to the next operation when an operation ends, also by an exception.
    struct Release {
        std::shared_ptr<bool> alive;
        SerialQueue *queue;
        ~Release()
        {
            if (*alive)
                queue->next();
        }
    };
    void next()
    {
        if (waiting_.empty()) {
            busy_ = false;
            return;
        }
        const auto h = waiting_.front();
        waiting_.pop_front();
        // Resumed from the event loop, not from inside the finishing operation: a long run of
        // operations that complete at once then cannot grow the stack.
        QMetaObject::invokeMethod(
            &context_, [h] { h.resume(); }, Qt::QueuedConnection);
    }

    bool busy_ = false;
    std::deque<std::coroutine_handle<>> waiting_;
    QObject context_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

public:
    ~SerialQueue() { *alive_ = false; }
};

} // namespace vv
