#pragma once
// One run of an operation that later callers join instead of starting a second one.
#include "core/oneshot.h"

#include <QCoroTask>
#include <exception>
#include <functional>
#include <memory>

namespace vv {

class SharedRun {
public:
    // Starts `task` at once. `onEnd` is called when it ends, before any joiner resumes; it may
    // run inside start() when the task never suspends, so check finished() before keeping it.
    static std::shared_ptr<SharedRun> start(QCoro::Task<void> task, std::function<void(SharedRun *)> onEnd = {})
    {
        auto run = std::shared_ptr<SharedRun>(new SharedRun);
        drive(run, std::move(task), std::move(onEnd));
        return run;
    }

    bool finished() const { return result_->isFinished(); }

    // Waits for the run; its failure is rethrown to every joiner.
    QCoro::Task<void> join() const { return joinOn(result_); }

private:
    struct Result {
        std::exception_ptr error;
    };
    SharedRun() = default;

    static void drive(std::shared_ptr<SharedRun> run, QCoro::Task<void> task, std::function<void(SharedRun *)> onEnd)
    {
        [](std::shared_ptr<SharedRun> r, QCoro::Task<void> t,
           std::function<void(SharedRun *)> end) -> QCoro::Task<void> {
            Result result;
            try {
                co_await std::move(t);
            } catch (...) {
                result.error = std::current_exception();
            }
            if (end)
                end(r.get());
            r->result_->send(std::move(result));
        }(std::move(run), std::move(task), std::move(onEnd));
    }

    static QCoro::Task<void> joinOn(std::shared_ptr<OneShot<Result>> result)
    {
        const auto value = co_await result->receive();
        if (value && value->error)
            std::rethrow_exception(value->error);
    }

    std::shared_ptr<OneShot<Result>> result_ = std::make_shared<OneShot<Result>>();
};

} // namespace vv
