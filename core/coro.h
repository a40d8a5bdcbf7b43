#pragma once
// Coroutine helpers; see CONTRIBUTING.md for the rules they exist for.
#include "core/log.h"

#include <QCoroTask>
#include <exception>
#include <utility>
#include <variant>

namespace vv {

// A value or the exception that ended the task. Index 1 must be built with in_place_index:
// returning an exception_ptr by conversion makes QCoro rethrow it.
template <typename T> using Outcome = std::variant<T, std::exception_ptr>;

struct Done {};

template <typename T> QCoro::Task<Outcome<T>> captured(QCoro::Task<T> task)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            co_return Outcome<T>(std::in_place_index<0>);
        } else {
            co_return Outcome<T>(std::in_place_index<0>, co_await std::move(task));
        }
    } catch (...) {
        co_return Outcome<T>(std::in_place_index<1>, std::current_exception());
    }
}

inline QCoro::Task<Outcome<Done>> captured(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
        co_return Outcome<Done>(std::in_place_index<0>, Done{});
    } catch (...) {
        co_return Outcome<Done>(std::in_place_index<1>, std::current_exception());
    }
}

// Starts a task nobody awaits. An exception would be swallowed by QCoro: it is logged instead.
inline void startDetached(QCoro::Task<void> task, const Logger &logger, QString what)
{
    [](QCoro::Task<void> t, const Logger *l, QString w) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
            l->warning(w, log::describe(std::current_exception()));
        }
    }(std::move(task), &logger, std::move(what));
}

} // namespace vv
