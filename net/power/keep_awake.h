#pragma once
// The one keep-awake period of this machine: the host holds the machine awake, we decide when
// the period ends and record how it ended.
#include "core/clock.h"
#include "core/datetime.h"
#include "core/models/enums.h"
#include "core/notifier.h"
#include "core/providers.h"
#include "core/stores/power_history.h"
#include "net/power/power_channel.h"
#include "net/power/power_notices.h"
#include "net/power/power_texts.h"

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vv {

// All fields absent: idle.
struct KeepAwakeState {
    std::optional<DateTime> startedAt;  // UTC
    std::optional<DateTime> until;      // UTC
    std::optional<QString> requestedBy; // the paired device that asked; none for a local start

    bool operator==(const KeepAwakeState &) const = default;
};

// What the banner and the device sheet show.
struct KeepAwakeStatus {
    bool active = false;
    std::optional<DateTime> until{}; // local time

    bool operator==(const KeepAwakeStatus &) const = default;
};

// This machine as the history names it.
struct OwnDeviceInfo {
    DeviceType deviceType = DeviceType::mac;
    QString ip = QStringLiteral("-");
};

class KeepAwakeNotifier : public StateNotifier<KeepAwakeState> {
    Q_OBJECT
public:
    static constexpr qint64 minSeconds = 60;
    static constexpr qint64 maxSeconds = 86'400;
    // The end timer never waits longer than this before looking at the wall clock again: timers
    // stand still while the machine sleeps, the period's end does not.
    static constexpr Millis endCheckInterval{15'000};
    // After a failed native cancel at the period's end, the next attempt.
    static constexpr Millis cancelRetryDelay{60'000};

    KeepAwakeNotifier(NativeChannel &channel, PowerHistorySink &history, PowerNoticeNotifier &notices,
                      const PowerTexts &texts, std::function<OwnDeviceInfo()> ownDevice, const Clock &clock,
                      Timers &timers, QObject *parent = nullptr);
    // Drops the timer and releases the host's hold, ignoring a failure; the state stays.
    ~KeepAwakeNotifier() override;

    // Ends a running period first (natively too, without a history entry), then holds the machine
    // awake for the duration clamped to 60..86400 s. A failure of either step passes on; the
    // period is published only once the host holds the machine.
    QCoro::Task<void> startKeepAwake(std::chrono::seconds duration, std::optional<QString> requestedBy = std::nullopt);
    // Releases the host's hold (also when idle) and answers whether a period was active. When the
    // release fails the state and the end timer stay and the failure passes on.
    QCoro::Task<bool> stopKeepAwake();
    // Before sleep, restart, shut down or log out: ends an active period and records it.
    QCoro::Task<void> stopKeepAwakeForAction(PowerAction action);
    // At exit: ends an active period and records it.
    QCoro::Task<void> stopKeepAwakeOnExit();

    bool isKeepAwakeActive() const { return isKeepAwakeActive(state()); }
    bool isKeepAwakeActive(const KeepAwakeState &state) const;
    KeepAwakeStatus status() const;
    Millis keepAwakeRemaining(const KeepAwakeStatus &status) const;
    // The clamped length of the running period.
    std::optional<qint64> seconds() const { return seconds_; }
    bool endTimerRunning() const { return endTimer_ && endTimer_->active(); }

private:
    void armEndTimer(std::optional<Millis> delay = std::nullopt);
    void onEndTimer();
    QCoro::Task<void> elapsed();
    QCoro::Task<void> stopAndRecord(QString reason, QString failureReason);
    QCoro::Task<void> recordLocalStop(QString reason, std::optional<qint64> seconds, PowerHistoryResult result);

    MacosPowerChannel bridge_;
    PowerHistorySink &history_;
    PowerNoticeNotifier &notices_;
    const PowerTexts &texts_;
    std::function<OwnDeviceInfo()> ownDevice_;
    const Clock &clock_;
    Timers &timers_;
    std::unique_ptr<TimerHandle> endTimer_;
    std::optional<qint64> seconds_;
    int stopsInFlight_ = 0;
    bool elapsedRunning_ = false;
    bool elapsedFailureReported_ = false;
};

// What the own device record says about this machine: its first local address, "-" without one.
OwnDeviceInfo ownDeviceInfoFrom(ProviderContainer &container);

inline const Provider<KeepAwakeNotifier> keepAwakeProvider{
    QStringLiteral("keepAwakeProvider"), [](ProviderContainer &c) {
        return std::make_shared<KeepAwakeNotifier>(
            c.read(nativeChannelProvider), c.read(powerHistorySinkProvider), c.read(powerNoticeProvider),
            c.read(powerTextsProvider), [&c] { return ownDeviceInfoFrom(c); }, systemClock(), qtTimers());
    }};

} // namespace vv
