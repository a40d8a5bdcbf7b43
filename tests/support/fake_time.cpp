/*
 * Runs callbacks on a clock that only the test moves: one map holds the pending timers by due time
 * and id, and a second finds an entry by id for cancelling. Advancing takes the earliest entry,
 * sets the clock to its due time and calls it, until nothing is due by the target.
 */
#include "support/fake_time.h"

#include <QCoreApplication>

namespace vv::test {

class FakeTimers::Handle final : public TimerHandle {
public:
    // Shares the owner's flag, which turns false in the owner's destructor, so a handle that
    // outlives its timers does nothing.
    Handle(FakeTimers *owner, quint64 id) : owner_(owner), id_(id), alive_(owner->alive_) {}
    ~Handle() override { cancel(); }
    void cancel() override
    {
        if (*alive_)
            owner_->cancel(id_);
    }
    bool active() const override { return *alive_ && owner_->isActive(id_); }

private:
    FakeTimers *owner_;
    quint64 id_;
    std::shared_ptr<bool> alive_;
};

std::unique_ptr<TimerHandle> FakeTimers::singleShot(Millis delay, std::function<void()> fn)
{
    return add(delay, 0, std::move(fn));
}

std::unique_ptr<TimerHandle> FakeTimers::repeating(Millis interval, std::function<void()> fn)
{
    // Zero marks a single shot, so a repeating interval is at least 1 ms, which also lets
    // advance() reach its target.
    return add(interval, std::max<qint64>(1, interval.count()), std::move(fn));
}

std::unique_ptr<TimerHandle> FakeTimers::add(Millis delay, qint64 interval, std::function<void()> fn)
{
    const quint64 id = next_++;
    schedule(id, clock_.monotonicMs() + std::max<qint64>(0, delay.count()), interval, std::move(fn));
    return std::make_unique<Handle>(this, id);
}

void FakeTimers::schedule(quint64 id, qint64 due, qint64 interval, std::function<void()> fn)
{
    const auto key = std::make_pair(due, id);
    entries_.emplace(key, Entry{due, interval, std::move(fn)});
    byId_[id] = key;
}

void FakeTimers::cancel(quint64 id)
{
    auto it = byId_.find(id);
    if (it == byId_.end())
        return;
    entries_.erase(it->second);
    byId_.erase(it);
}

void FakeTimers::advance(Millis by)
{
    const qint64 target = clock_.monotonicMs() + by.count();
    for (;;) {
        QCoreApplication::processEvents();
        if (entries_.empty() || entries_.begin()->first.first > target)
            break;
        auto node = entries_.extract(entries_.begin());
        const quint64 id = node.key().second;
        Entry entry = std::move(node.mapped());
        byId_.erase(id);
        clock_.advance(Millis(entry.due - clock_.monotonicMs()));
        // Queued again before the call, so the callback can cancel its own handle. With an
        // interval of 10, advancing 25 fires at 10 and 20 and leaves 30 pending.
        if (entry.interval > 0)
            schedule(id, entry.due + entry.interval, entry.interval, entry.fn);
        entry.fn();
    }
    clock_.advance(Millis(target - clock_.monotonicMs()));
    QCoreApplication::processEvents();
}

} // namespace vv::test
