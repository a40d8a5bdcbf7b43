#pragma once
// Runs request tasks with at most `limit` in flight and hands their results on in the order they
// finish. Tasks are drawn from a source one at a time, so a sweep of millions of addresses holds
// only the requests in flight.
#include "core/log.h"

#include <QCoroTask>
#include <QList>
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace vv {

template <typename T> class BoundedTaskPool : public std::enable_shared_from_this<BoundedTaskPool<T>> {
public:
    using Job = std::function<QCoro::Task<T>()>;
    using TaskFn = Job;
    // The next task, or none when there are no more.
    using Source = std::function<std::optional<Job>()>;

    static std::shared_ptr<BoundedTaskPool> create(int limit, Source source)
    {
        auto pool = std::shared_ptr<BoundedTaskPool>(new BoundedTaskPool(limit, std::move(source)));
        pool->spawnWorkers();
        return pool;
    }

    static std::shared_ptr<BoundedTaskPool> create(int limit, QList<Job> jobs)
    {
        auto list = std::make_shared<QList<Job>>(std::move(jobs));
        qsizetype next = 0;
        return create(limit, [list, next]() mutable -> std::optional<Job> {
            if (next >= list->size())
                return std::nullopt;
            return std::exchange((*list)[next++], Job{});
        });
    }

    // The next result; none once the stream has ended (all tasks done, or cancelled). One reader.
    QCoro::Task<std::optional<T>> next()
    {
        auto self = this->shared_from_this();
        while (true) {
            if (!results_.empty()) {
                T value = std::move(results_.front());
                results_.pop_front();
                co_return value;
            }
            if (closed_)
                co_return std::nullopt;
            ResultWait wait{this};
            co_await wait;
        }
    }

    // Drops the tasks not started and the results of the running ones; the stream ends.
    void cancel()
    {
        cancelled_ = true;
        source_ = {};
        pending_.reset();
        results_.clear();
        if (running_ == 0)
            close();
    }

    bool cancelled() const { return cancelled_; }
    bool closed() const { return closed_; }
    bool isClosed() const { return closed_; }
    int running() const { return running_; }
    int limit() const { return limit_; }
    bool createdWithoutTasks() const { return createdEmpty_; }

private:
    BoundedTaskPool(int limit, Source source) : limit_(limit < 1 ? 1 : limit), source_(std::move(source))
    {
        pending_ = source_ ? source_() : std::nullopt;
        createdEmpty_ = !pending_;
    }

    struct ResultWait {
        BoundedTaskPool *pool;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { pool->reader_ = h; }
        void await_resume() const noexcept {}
    };

    std::optional<Job> take()
    {
        if (!pending_)
            return std::nullopt;
        std::optional<Job> job = std::move(pending_);
        pending_ = source_ ? source_() : std::nullopt;
        if (!pending_)
            source_ = {};
        return job;
    }

    void spawnWorkers()
    {
        if (createdEmpty_) {
            close();
            return;
        }
        while (pending_ && running_ < limit_ && !closed_) {
            ++running_;
            worker(this->shared_from_this(), *take());
        }
    }

    static QCoro::Task<void> worker(std::shared_ptr<BoundedTaskPool> self, Job first)
    {
        std::optional<Job> job = std::move(first);
        while (job) {
            std::optional<T> result;
            try {
                QCoro::Task<T> task = (*job)();
                result = co_await std::move(task);
            } catch (...) {
                // Tasks turn their failures into empty results; one that does not costs its result only.
                loggers::nearbyDevices().warning(QStringLiteral("Pool task failed"),
                                                 log::describe(std::current_exception()));
            }
            if (self->cancelled_ || self->closed_)
                break;
            if (result)
                self->push(std::move(*result));
            if (self->cancelled_ || self->closed_)
                break;
            job = self->take();
        }
        --self->running_;
        if (self->cancelled_ || self->running_ == 0)
            self->close();
    }

    void push(T value)
    {
        results_.push_back(std::move(value));
        wakeReader();
    }

    void close()
    {
        if (closed_)
            return;
        closed_ = true;
        wakeReader();
    }

    void wakeReader()
    {
        if (auto h = std::exchange(reader_, {}))
            h.resume();
    }

    int limit_;
    Source source_;
    std::optional<Job> pending_;
    std::deque<T> results_;
    std::coroutine_handle<> reader_;
    int running_ = 0;
    bool cancelled_ = false;
    bool closed_ = false;
    bool createdEmpty_ = false;
};

} // namespace vv
