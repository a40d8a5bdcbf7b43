/*
 * Runs one timed period during which the host keeps the machine awake, and ends it by wall clock.
 * A start first stops what is running, then asks the host, then publishes the state and arms a
 * timer that re-checks the clock in short steps. Explicit stops and the timer both go through
 * stopKeepAwake, which clears the state only after the host has let go. Each coroutine guards
 * itself with a QPointer, because the notifier may be destroyed while it waits.
 */
#include "net/power/keep_awake.h"

#include "core/coro.h"
#include "core/log.h"
#include "net/discovery/network_state.h"
#include "net/power/power_failure.h"

#include <QPointer>
#include <algorithm>

namespace vv {

OwnDeviceInfo ownDeviceInfoFrom(ProviderContainer &container)
{
    OwnDeviceInfo info;
    // Without a local address the default "-" from OwnDeviceInfo stays.
    const QStringList &ips = container.read(networkStateProvider).state().localIps;
    if (!ips.isEmpty())
        info.ip = ips.first();
    return info;
}

KeepAwakeNotifier::KeepAwakeNotifier(NativeChannel &channel, PowerHistorySink &history, PowerNoticeNotifier &notices,
                                     const PowerTexts &texts, std::function<OwnDeviceInfo()> ownDevice,
                                     const Clock &clock, Timers &timers, QObject *parent)
    : StateNotifier(KeepAwakeState{}, parent), bridge_(channel), history_(history), notices_(notices), texts_(texts),
      ownDevice_(std::move(ownDevice)), clock_(clock), timers_(timers)
{}

KeepAwakeNotifier::~KeepAwakeNotifier()
{
    // The timer goes first because its callback holds a plain pointer to this object.
    endTimer_.reset();
    // The host's channel lives as long as the process.
    startDetached(
        [](NativeChannel &channel) -> QCoro::Task<void> {
            // The channel is a parameter and not a capture: captures would die with the temporary
            // lambda at the first suspension, and the members of this object are gone by then too.
            co_await channel.invokeMethod(native::cancelKeepAwake);
        }(bridge_.channel()),
        loggers::powerController(), QStringLiteral("Keep-awake release at disposal failed"));
}

bool KeepAwakeNotifier::isKeepAwakeActive(const KeepAwakeState &state) const
{
    // Only the clock decides, so a period past its end counts as idle even while the host still
    // has to be released. The end instant itself is already outside the period.
    return state.until && clock_.nowMicros() < state.until->microsSinceEpoch();
}

KeepAwakeStatus KeepAwakeNotifier::status() const
{
    if (!isKeepAwakeActive())
        return {};
    return KeepAwakeStatus{true, state().until->toLocal()};
}

Millis KeepAwakeNotifier::keepAwakeRemaining(const KeepAwakeStatus &status) const
{
    if (!status.until)
        return Millis(0);
    const qint64 left = status.until->microsSinceEpoch() - clock_.nowMicros();
    // Rounds down to whole milliseconds: 1,500,900 µs left give 1500 ms, and an end in the past
    // gives 0.
    return Millis(std::max<qint64>(0, left / 1000));
}

QCoro::Task<void> KeepAwakeNotifier::startKeepAwake(std::chrono::seconds duration, std::optional<QString> requestedBy)
{
    QPointer<KeepAwakeNotifier> self(this);
    // If this stop throws, the old period with its timer remains and no new one begins.
    co_await stopKeepAwake();
    if (!self)
        co_return;
    // A request for 30 s becomes 60 s, and one for 100,000 s becomes 86,400 s.
    const qint64 s = std::clamp<qint64>(duration.count(), minSeconds, maxSeconds);
    co_await bridge_.invokeNative(native::keepAwake);
    if (!self)
        co_return;
    // The clock is read after the host has answered, so the wait for it does not shorten the
    // period.
    const qint64 now = clock_.nowMicros();
    elapsedFailureReported_ = false;
    setState(KeepAwakeState{DateTime::fromMicros(now, true), DateTime::fromMicros(now + s * 1'000'000, true),
                            std::move(requestedBy)});
    seconds_ = s;
    armEndTimer();
}

QCoro::Task<bool> KeepAwakeNotifier::stopKeepAwake()
{
    QPointer<KeepAwakeNotifier> self(this);
    const bool wasActive = isKeepAwakeActive();
    // A counter and not a flag, since several stops can overlap; onEndTimer holds back while it is
    // above zero.
    ++stopsInFlight_;
    // Capturing the failure lets the counter go down again before the error is passed on.
    const auto outcome = co_await captured(bridge_.invokeNative(native::cancelKeepAwake));
    if (!self)
        co_return wasActive;
    --stopsInFlight_;
    if (const std::exception_ptr *error = std::get_if<std::exception_ptr>(&outcome))
        std::rethrow_exception(*error); // the hold stays, and so does its end timer
    endTimer_.reset();
    seconds_.reset();
    setState(KeepAwakeState{});
    co_return wasActive;
}

QCoro::Task<void> KeepAwakeNotifier::stopKeepAwakeForAction(PowerAction action)
{
    if (!isGoingAway(action) || !isKeepAwakeActive())
        co_return;
    // The second reason is the one recorded when the release fails.
    co_await stopAndRecord(QStringLiteral("power-action"), QStringLiteral("request-failed"));
}

QCoro::Task<void> KeepAwakeNotifier::stopKeepAwakeOnExit()
{
    if (!isKeepAwakeActive())
        co_return;
    co_await stopAndRecord(QStringLiteral("app-exit"), QStringLiteral("app-exit"));
}

QCoro::Task<void> KeepAwakeNotifier::stopAndRecord(QString reason, QString failureReason)
{
    QPointer<KeepAwakeNotifier> self(this);
    const auto outcome = co_await captured(stopKeepAwake());
    if (!self)
        co_return;
    const std::exception_ptr *error = std::get_if<std::exception_ptr>(&outcome);
    if (!error) {
        co_await recordLocalStop(reason, std::nullopt, PowerHistoryResult::performed);
        co_return;
    }
    // The failed stop is recorded before the error goes on to the caller, which may give up its
    // action because of it.
    co_await recordLocalStop(failureReason, std::nullopt, PowerHistoryResult::failed);
    std::rethrow_exception(*error);
}

void KeepAwakeNotifier::armEndTimer(std::optional<Millis> delay)
{
    if (!delay) {
        // Rounds up, so that the timer does not fire just before the end: 1 µs left gives (1 +
        // 999) / 1000 = 1 ms, not 0.
        const qint64 leftMs = state().until ? (state().until->microsSinceEpoch() - clock_.nowMicros() + 999) / 1000
                                            : (seconds_.value_or(0) * 1000);
        // A 60 s period is thus waited out in steps of at most 15 s, and an end already past fires
        // at once. A delay passed in by the caller skips this cap.
        delay = Millis(std::clamp<qint64>(leftMs, 0, endCheckInterval.count()));
    }
    endTimer_ = timers_.singleShot(*delay, [this] { onEndTimer(); });
}

void KeepAwakeNotifier::onEndTimer()
{
    if (stopsInFlight_ > 0 || elapsedRunning_) {
        // A stop is under way; should it fail, the period still needs ending.
        armEndTimer(endCheckInterval);
        return;
    }
    // Just a check on the way, or the clock was set back: wait for what is left.
    if (state().until && clock_.nowMicros() < state().until->microsSinceEpoch()) {
        armEndTimer();
        return;
    }
    startDetached(elapsed(), loggers::powerController(), QStringLiteral("Keep-awake end failed"));
}

QCoro::Task<void> KeepAwakeNotifier::elapsed()
{
    QPointer<KeepAwakeNotifier> self(this);
    // Copied now, because a successful stop clears seconds_ and the history entry needs the
    // length.
    const std::optional<qint64> seconds = seconds_;
    elapsedRunning_ = true;
    const auto outcome = co_await captured(stopKeepAwake());
    if (!self)
        co_return;
    elapsedRunning_ = false;
    if (const std::exception_ptr *failed = std::get_if<std::exception_ptr>(&outcome)) {
        // Nobody awaits this stop: report it here, and try again, since the host still holds
        // the machine awake.
        const PowerFailure failure = PowerFailure::of(*failed);
        const QString error = failure.text;
        loggers::powerController().warning(QStringLiteral("Failed to stop keep awake automatically"), error);
        // The user is told once per period, while each failed attempt is logged; startKeepAwake
        // resets the flag.
        if (!elapsedFailureReported_) {
            elapsedFailureReported_ = true;
            const std::optional<QString> code = failure.isHost() ? std::optional(failure.code) : std::nullopt;
            notices_.postNotice(true, texts_.actionLabel(PowerAction::keepAwakeStop) + QStringLiteral(": ") + error,
                                code);
        }
        armEndTimer(cancelRetryDelay);
        co_return;
    }
    // No length means that no period was on record when this stop began, so there is nothing to
    // announce or record.
    if (!seconds)
        co_return;
    notices_.postInfoNotice(texts_.keepAwakeStoppedAutomatically());
    co_await recordLocalStop(QStringLiteral("keep-awake-elapsed"), seconds, PowerHistoryResult::performed);
}

QCoro::Task<void> KeepAwakeNotifier::recordLocalStop(QString reason, std::optional<qint64> seconds,
                                                     PowerHistoryResult result)
{
    // Asked at the time of recording, so the entry carries the address the machine has now.
    const OwnDeviceInfo own = ownDevice_ ? ownDevice_() : OwnDeviceInfo{};
    PowerHistoryRecord record{
        .action = PowerAction::keepAwakeStop,
        .direction = PowerHistoryDirection::local,
        .result = result,
        .details = {.alias = texts_.thisDeviceName(),
                    .deviceType = own.deviceType,
                    .ip = own.ip,
                    .seconds = seconds,
                    .reason = reason},
    };
    co_await recordHistory(history_, std::move(record));
}

} // namespace vv
