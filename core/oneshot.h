#pragma once
// A one-shot channel: one value is sent once, or the channel is closed without one. Waiters
// (`co_await channel` or `co_await channel.receive()`) get the value, or none once closed.
// Waiters are resumed from the event loop, never inside send()/close(), so the sender's code runs
// to its end first. A waiter whose coroutine frame is destroyed while it waits is forgotten.
#include <QCoreApplication>
#include <QCoroTask>
#include <QList>
#include <coroutine>
#include <memory>
#include <optional>

namespace vv {

template <typename T> class OneShot {
    struct State;

public:
    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
        // Copies happen only before suspension (QCoro passes awaiters by value); never registered.
        Awaiter(const Awaiter &o) : state_(o.state_) {}
        Awaiter &operator=(const Awaiter &) = delete;
        ~Awaiter()
        {
            if (registered_)
                state_->waiters.removeOne(this);
        }

        bool await_ready() const noexcept { return state_->finished(); }
        void await_suspend(std::coroutine_handle<> h)
        {
            handle_ = h;
            registered_ = true;
            state_->waiters.append(this);
        }
        std::optional<T> await_resume() const { return state_->value; }

    private:
        friend struct State;
        std::shared_ptr<State> state_;
        std::coroutine_handle<> handle_;
        bool registered_ = false;
    };

    OneShot() : state_(std::make_shared<State>()) {}
    ~OneShot() { close(); }
    OneShot(const OneShot &) = delete;
    OneShot &operator=(const OneShot &) = delete;

    // Delivers `value`; false (and nothing happens) when a value was sent or the channel closed.
    bool send(T value)
    {
        if (state_->finished())
            return false;
        state_->value = std::move(value);
        State::wake(state_);
        return true;
    }

    // Ends the channel; waiters resume with none unless a value was sent.
    void close()
    {
        if (state_->finished())
            return;
        state_->closed = true;
        State::wake(state_);
    }

    bool isFinished() const { return state_->finished(); }
    std::optional<T> value() const { return state_->value; }

    Awaiter operator co_await() const { return Awaiter(state_); }

    // The same as awaiting the channel, as a task; it keeps the channel's state alive by itself.
    QCoro::Task<std::optional<T>> receive() const { return receiveFrom(state_); }

private:
    struct State {
        std::optional<T> value;
        bool closed = false;
        bool wakePosted = false;
        QList<Awaiter *> waiters;

        bool finished() const { return value.has_value() || closed; }

        static void wake(const std::shared_ptr<State> &self)
        {
            if (self->wakePosted || self->waiters.isEmpty())
                return;
            self->wakePosted = true;
            auto run = [self] {
                // Re-read the list each time: a resumed waiter may destroy another one.
                while (!self->waiters.isEmpty()) {
                    Awaiter *w = self->waiters.takeFirst();
                    w->registered_ = false;
                    w->handle_.resume();
                }
            };
            if (auto *app = QCoreApplication::instance())
                QMetaObject::invokeMethod(app, run, Qt::QueuedConnection);
            else
                run();
        }
    };

    static QCoro::Task<std::optional<T>> receiveFrom(std::shared_ptr<State> state)
    {
        co_return co_await Awaiter(state);
    }

    std::shared_ptr<State> state_;
};

} // namespace vv
