/*
 * Implements the clock and timer services on std::chrono and QTimer. Both timer factories build
 * the same handle, which owns its QTimer, so dropping the returned pointer ends the schedule;
 * callbacks run only while the creating thread's event loop does.
 */
#include "core/clock.h"

#include <QElapsedTimer>
#include <QTimer>

namespace vv {

qint64 SystemClock::nowMicros() const
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

qint64 SystemClock::monotonicMs() const
{
    using namespace std::chrono;
    // The start point is arbitrary, so only differences between readings mean anything.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace {
class QtTimerHandle final : public TimerHandle {
public:
    QtTimerHandle(Millis delay, bool repeat, std::function<void()> fn)
    {
        timer_.setSingleShot(!repeat);
        // Qt's default coarse timer may be off by 5%, 50 ms on a 1000 ms delay.
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this, fn = std::move(fn)] {
            // fn may destroy this handle; copy what we need first.
            auto call = fn;
            call();
        });
        timer_.start(delay);
    }
    void cancel() override { timer_.stop(); }
    // Already false inside a single-shot callback, since QTimer stops before emitting timeout; a
    // repeating timer still reads true there.
    bool active() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};
} // namespace

std::unique_ptr<TimerHandle> QtTimers::singleShot(Millis delay, std::function<void()> fn)
{
    return std::make_unique<QtTimerHandle>(delay, false, std::move(fn));
}

std::unique_ptr<TimerHandle> QtTimers::repeating(Millis interval, std::function<void()> fn)
{
    return std::make_unique<QtTimerHandle>(interval, true, std::move(fn));
}

Clock &systemClock()
{
    static SystemClock clock;
    return clock;
}

Timers &qtTimers()
{
    static QtTimers timers;
    return timers;
}

} // namespace vv
