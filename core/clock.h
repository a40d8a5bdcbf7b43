#pragma once
// Time and timers as services, so tests can move time by hand.
#include <QtGlobal>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

namespace vv {

using Micros = std::chrono::microseconds;
using Millis = std::chrono::milliseconds;

class Clock {
public:
    virtual ~Clock() = default;
    // Wall time in microseconds since the Unix epoch (UTC).
    virtual qint64 nowMicros() const = 0;
    // Monotonic milliseconds, for deadlines and ages; unaffected by wall-clock changes.
    virtual qint64 monotonicMs() const = 0;
    qint64 nowMs() const { return nowMicros() / 1000; }
};

class SystemClock final : public Clock {
public:
    qint64 nowMicros() const override;
    qint64 monotonicMs() const override;
};

// A scheduled callback; destroying or cancelling the handle stops it.
class TimerHandle {
public:
    virtual ~TimerHandle() = default;
    virtual void cancel() = 0;
    virtual bool active() const = 0;
};

class Timers {
public:
    virtual ~Timers() = default;
    // Calls fn once after delay on the event loop, unless the handle is gone or cancelled first.
    [[nodiscard]] virtual std::unique_ptr<TimerHandle> singleShot(Millis delay, std::function<void()> fn) = 0;
    // Calls fn every interval until the handle is gone or cancelled.
    [[nodiscard]] virtual std::unique_ptr<TimerHandle> repeating(Millis interval, std::function<void()> fn) = 0;

    struct SleepAwaiter {
        Timers *timers;
        Millis delay;
        std::unique_ptr<TimerHandle> handle;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h)
        {
            handle = timers->singleShot(delay, [h] { h.resume(); });
        }
        void await_resume() noexcept {}
    };
    // co_await timers.sleep(ms): the timer dies with the coroutine frame, so a destroyed
    // coroutine is never resumed.
    SleepAwaiter sleep(Millis delay) { return SleepAwaiter{this, delay, nullptr}; }
};

class QtTimers final : public Timers {
public:
    std::unique_ptr<TimerHandle> singleShot(Millis delay, std::function<void()> fn) override;
    std::unique_ptr<TimerHandle> repeating(Millis interval, std::function<void()> fn) override;
};

// Process-wide defaults, replaced in tests.
Clock &systemClock();
Timers &qtTimers();

} // namespace vv
