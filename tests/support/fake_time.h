#pragma once
// A clock and timers that move only when the test advances them.
#include "core/clock.h"

#include <map>
#include <memory>

namespace vv::test {

class FakeClock final : public Clock {
public:
    explicit FakeClock(qint64 startMicros = 1'700'000'000'000'000) : micros_(startMicros) {}
    qint64 nowMicros() const override { return micros_; }
    qint64 monotonicMs() const override { return monotonic_; }
    void advance(Millis by)
    {
        micros_ += by.count() * 1000;
        monotonic_ += by.count();
    }
    void setWallMicros(qint64 micros) { micros_ = micros; }

private:
    qint64 micros_;
    qint64 monotonic_ = 1'000'000;
};

class FakeTimers final : public Timers {
public:
    explicit FakeTimers(FakeClock &clock) : clock_(clock) {}
    std::unique_ptr<TimerHandle> singleShot(Millis delay, std::function<void()> fn) override;
    std::unique_ptr<TimerHandle> repeating(Millis interval, std::function<void()> fn) override;

    // Moves the clock forward, firing every timer that falls due on the way, in due order.
    void advance(Millis by);
    int pending() const { return int(entries_.size()); }

private:
    struct Entry {
        qint64 due;
        qint64 interval; // 0: single shot
        std::function<void()> fn;
    };
    class Handle;
    FakeClock &clock_;
    std::map<std::pair<qint64, quint64>, Entry> entries_; // (due, sequence)
    std::map<quint64, std::pair<qint64, quint64>> byId_;
    quint64 next_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::unique_ptr<TimerHandle> add(Millis delay, qint64 interval, std::function<void()> fn);
    void cancel(quint64 id);
    bool isActive(quint64 id) const { return byId_.count(id) != 0; }
    void schedule(quint64 id, qint64 due, qint64 interval, std::function<void()> fn);

public:
    ~FakeTimers() override { *alive_ = false; }
};

} // namespace vv::test
