/*
 * Carries out power actions on this machine and puts the steps around the host call in order.
 * Requests from paired devices run through performRequested, which records no outcome itself; the
 * local user's actions run through performOwn, which writes its entries with OwnPowerHistory. Both
 * share the keep-awake service, the exit announcement and one executor built on the native
 * channel. A failed write of a local entry is logged here, while a failure of the action itself
 * reaches the caller as an exception.
 */
#include "net/power/power_performer.h"

#include "core/coro.h"
#include "core/log.h"
#include "net/power/power_failure.h"

#include <stdexcept>

namespace vv {

namespace {
const Logger &performerLogger() { return loggers::powerController(); }

// The history reason of a failure here: the host's code, else "request-failed".
QString ownFailureReason(const std::exception_ptr &error)
{
    return PowerFailure::of(error).codeOr(QStringLiteral("request-failed"));
}
} // namespace

HistoryDetails OwnPowerHistory::details(std::optional<qint64> seconds, std::optional<QString> reason) const
{
    HistoryDetails d;
    d.alias = favorite.displayName();
    d.deviceType = favorite.deviceType;
    d.ip = favorite.ip;
    d.seconds = seconds;
    d.reason = std::move(reason);
    return d;
}

QCoro::Task<void> OwnPowerHistory::record(PowerAction action, PowerHistoryResult result, std::optional<qint64> seconds,
                                          std::optional<QString> reason)
{
    PowerHistoryRecord entry{action, PowerHistoryDirection::local, result, details(seconds, std::move(reason))};
    // captured() turns a throw from the store into a value, so a failed write ends in the warning
    // below and performOwn still goes on to report the action's own result.
    const auto written = co_await captured(history.addHistoryEntry(std::move(entry)));
    if (const std::exception_ptr *error = std::get_if<std::exception_ptr>(&written))
        performerLogger().warning(QStringLiteral("Recording a local power action failed"), log::describe(*error));
}

// The entry already says "performed" although the host has not been asked yet. No id means the
// store failed, and performOwn then has no entry to mend.
QCoro::Task<std::optional<QString>> OwnPowerHistory::recordAhead(PowerAction action, std::optional<qint64> seconds)
{
    PowerHistoryRecord entry{action, PowerHistoryDirection::local, PowerHistoryResult::performed,
                             details(seconds, std::nullopt)};
    auto written = co_await captured(history.addHistoryEntryWithId(std::move(entry)));
    if (const std::exception_ptr *error = std::get_if<std::exception_ptr>(&written)) {
        performerLogger().warning(QStringLiteral("Recording a local power action failed"), log::describe(*error));
        co_return std::nullopt;
    }
    co_return std::get<0>(written);
}

QCoro::Task<void> OwnPowerHistory::markFailed(QString id, QString reason)
{
    // Changes the stored entry in place, so a failed action leaves one history line rather than a
    // performed one and a failed one. The other fields keep their values.
    const auto written = co_await captured(history.updateHistoryEntry(id, [reason](PowerHistoryEntry e) {
        e.result = PowerHistoryResult::failed;
        e.reason = reason;
        return e;
    }));
    if (const std::exception_ptr *error = std::get_if<std::exception_ptr>(&written))
        performerLogger().warning(QStringLiteral("Recording a local power failure failed"), log::describe(*error));
}

// services_ is declared before executor_, so it is already filled when executor_ takes the channel
// from it.
PowerPerformer::PowerPerformer(PowerPerformerServices services)
    : services_(std::move(services)), executor_(services_.channel)
{}

QCoro::Task<bool> PowerPerformer::performRequested(PowerAction action, std::optional<qint64> seconds,
                                                   QString requestedBy)
{
    // Kept in the coroutine frame, which can outlive the performer. It must be tested after an
    // await before members are used again.
    const std::weak_ptr<bool> alive = alive_;
    switch (action) {
    case PowerAction::keepAwake:
        co_await services_.keepAwake.startKeepAwake(std::chrono::seconds(seconds.value_or(defaultKeepAwakeSeconds)),
                                                    requestedBy);
        co_return true;
    case PowerAction::keepAwakeStop:
        co_return co_await services_.keepAwake.stopKeepAwake();
    case PowerAction::sleep:
    case PowerAction::restart:
    case PowerAction::shutdown:
    case PowerAction::logout:
        if (services_.sendExitAnnouncement)
            co_await services_.sendExitAnnouncement();
        if (alive.expired())
            throw std::runtime_error("power controller gone");
        // Nothing recorded may wait for its window while the machine goes away.
        co_await captured(services_.history.flush());
        // The flush suspends as well, so the performer may be gone by now. A failed flush is
        // dropped by captured() and does not hold back the action.
        if (alive.expired())
            throw std::runtime_error("power controller gone");
        co_await executor_.invokeNativePowerAction(action, seconds);
        co_return true;
    default:
        co_await executor_.invokeNativePowerAction(action, seconds);
        co_return true;
    }
}

QCoro::Task<void> PowerPerformer::performOwn(PowerAction action, std::optional<qint64> seconds, OwnPowerHistory local,
                                             std::function<QCoro::Task<void>()> announceAgain)
{
    if (action == PowerAction::keepAwake) {
        const auto started = co_await captured(
            services_.keepAwake.startKeepAwake(std::chrono::seconds(seconds.value_or(defaultKeepAwakeSeconds))));
        // The failure is recorded first and rethrown afterwards, so the caller still sees the
        // original exception.
        if (const std::exception_ptr *error = std::get_if<std::exception_ptr>(&started)) {
            co_await local.record(action, PowerHistoryResult::failed, seconds, ownFailureReason(*error));
            std::rethrow_exception(*error);
        }
        co_await local.record(action, PowerHistoryResult::performed, seconds);
        co_return;
    }
    if (!isGoingAway(action)) {
        const auto done = co_await captured(executor_.invokeNativePowerAction(action, seconds));
        if (const std::exception_ptr *error = std::get_if<std::exception_ptr>(&done)) {
            // The entry carries no duration here, though the host was given one.
            co_await local.record(action, PowerHistoryResult::failed, std::nullopt, ownFailureReason(*error));
            std::rethrow_exception(*error);
        }
        co_await local.record(action, PowerHistoryResult::performed);
        co_return;
    }
    bool announced = false;
    std::optional<QString> entry;
    std::exception_ptr failure;
    try {
        co_await services_.keepAwake.stopKeepAwakeForAction(action);
        // Set before the announcement is awaited: if sending fails halfway, some peers may already
        // have heard it. A failure while ending keep-awake leaves it false, and peers are told
        // nothing.
        announced = true;
        co_await services_.sendExitAnnouncement();
        entry = co_await local.recordAhead(action, std::nullopt);
        co_await executor_.invokeNativePowerAction(action, seconds);
    } catch (...) {
        // C++ does not allow co_await inside a catch block, so the exception is kept and handled
        // below.
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // No id covers two cases: an earlier step threw before recordAhead ran, or the store refused
    // the entry. A new failed entry is written then.
    if (entry)
        co_await local.markFailed(*entry, ownFailureReason(failure));
    else
        co_await local.record(action, PowerHistoryResult::failed, std::nullopt, ownFailureReason(failure));
    // Peers dropped this machine on its exit announcement; it stays after all.
    if (announced && announceAgain)
        startDetached(announceAgain(), performerLogger(), QStringLiteral("Announcing this device again failed"));
    std::rethrow_exception(failure);
}

} // namespace vv
