#pragma once
// The power history: one entry per power action received, sent or performed here, newest first,
// bounded by the user's history depth. Every change runs through one serial queue and starts from
// the list as the change before it left it.
#include "core/clock.h"
#include "core/ids.h"
#include "core/models/power_history_entry.h"
#include "core/notifier.h"
#include "core/serial_queue.h"
#include "core/settings/persistence_service.h"
#include "core/settings/settings_notifier.h"

#include <QList>
#include <list>
#include <functional>
#include <optional>

namespace vv {

inline constexpr qint64 minHistoryLimit = 10;
inline constexpr qint64 maxHistoryLimit = 1000;

// The optional fields of a new entry.
struct HistoryDetails {
    std::optional<QString> alias{};
    std::optional<DeviceType> deviceType{};
    std::optional<QString> ip{};
    std::optional<QString> fingerprint{};
    std::optional<qint64> seconds{};
    std::optional<qint64> statusCode{};
    std::optional<QString> reason{};

    bool operator==(const HistoryDetails &) const = default;
};

// A new entry as the power routes, the peer client and the keep-awake period write it.
struct PowerHistoryRecord {
    PowerAction action = PowerAction::wake;
    PowerHistoryDirection direction = PowerHistoryDirection::incoming;
    PowerHistoryResult result = PowerHistoryResult::performed;
    HistoryDetails details{};

    bool operator==(const PowerHistoryRecord &) const = default;
};

// Where history entries are written; the history itself, or a fake in tests.
class PowerHistorySink {
public:
    virtual ~PowerHistorySink() = default;
    // Completes once the entry is stored, or fails with the store's error.
    virtual QCoro::Task<void> addHistoryEntry(PowerHistoryRecord record) = 0;
    // Stores at once what waits to be stored with others: before the machine goes away.
    virtual QCoro::Task<void> flush() { co_return; }
};

// Writes a record, logging (not passing on) a failure: a lost history line must not change what
// a power action does or answers.
QCoro::Task<void> recordHistory(PowerHistorySink &sink, PowerHistoryRecord record);

using HistoryList = QList<PowerHistoryEntry>;

class PowerHistoryNotifier : public StateNotifier<HistoryList>, public PowerHistorySink {
    Q_OBJECT
public:
    // Changes that arrive within this long of the last store are stored together, once.
    static constexpr Millis defaultCoalesceWindow{0};

    PowerHistoryNotifier(PersistenceService &persistence, const SettingsNotifier &settings,
                         const Clock &clock = systemClock(), Timers &timers = qtTimers(),
                         Millis coalesceWindow = defaultCoalesceWindow, QObject *parent = nullptr);
    ~PowerHistoryNotifier() override;

    // Each completes after the changed list is stored and published, or with the error that
    // stopped it; a failure leaves the published list and the operations queued after it alone.
    // Nothing is recorded while history is switched off.
    QCoro::Task<void> addHistoryEntry(PowerHistoryRecord record) override;
    // The same, answering the new entry's id; none while history is switched off.
    QCoro::Task<std::optional<QString>> addHistoryEntryWithId(PowerHistoryRecord record);
    QCoro::Task<void> flush() override;
    // Replaces the entry with that id by what `change` makes of it; nothing when it is gone.
    QCoro::Task<void> updateHistoryEntry(QString id, std::function<PowerHistoryEntry(PowerHistoryEntry)> change);
    QCoro::Task<void> removeHistoryEntry(QString id);
    QCoro::Task<void> removeHistoryWhere(std::function<bool(const PowerHistoryEntry &)> predicate);
    QCoro::Task<void> clearHistory();

    // Runs op after every operation queued before it has finished; op's own result or error.
    QCoro::Task<void> enqueueHistoryWrite(std::function<QCoro::Task<void>()> op);

    // Stores the changes still waiting for their window at once; completes when they are stored
    // (or failed). Before the machine goes away and at the exit.
    QCoro::Task<void> flushHistory();

private:
    // A change of the list: the next list, or none when it changes nothing and need not store.
    using Change = std::function<std::optional<HistoryList>(const HistoryList &)>;
    struct Batch;
    // Queues a change with the others of its window; completes when the window's store did.
    QCoro::Task<void> change(Change fn);
    static QCoro::Task<void> finish(QCoro::Task<std::optional<std::exception_ptr>> waiter);
    void scheduleBatch();
    void startBatch();
    QCoro::Task<void> runBatch(Batch *batch);
    QCoro::Task<void> applyBatch(Batch *batch);
    std::optional<PowerHistoryEntry> newEntry(PowerAction action, PowerHistoryDirection direction,
                                              PowerHistoryResult result, HistoryDetails details);
    QCoro::Task<void> prepend(PowerHistoryEntry entry);
    // Stores next and publishes it, unless a clearing of the store overtook the write.
    QCoro::Task<void> storeAndPublish(HistoryList next);

    PersistenceService &persistence_;
    const SettingsNotifier &settings_;
    const Clock &clock_;
    Timers &timers_;
    const Millis window_;
    TimeUuidGenerator ids_;
    SerialQueue queue_;
    std::unique_ptr<Batch> batch_;              // changes waiting for their window; none when none wait
    std::list<std::unique_ptr<Batch>> running_; // being stored
    std::unique_ptr<TimerHandle> due_;          // ends the current window
    std::optional<qint64> lastStoreAt_;         // monotonic ms
};

inline const Provider<PowerHistoryNotifier> powerHistoryProvider{
    QStringLiteral("powerHistoryProvider"), [](ProviderContainer &c) {
        return std::make_shared<PowerHistoryNotifier>(c.read(persistenceProvider), c.read(settingsProvider));
    }};

// The history, unless a test puts a fake in its place.
inline const Provider<PowerHistorySink> powerHistorySinkProvider{
    QStringLiteral("powerHistorySinkProvider"), [](ProviderContainer &c) {
        return std::shared_ptr<PowerHistorySink>(std::shared_ptr<void>(), &c.read(powerHistoryProvider));
    }};

// The reasons the history views test.
bool isPowerActionReason(const PowerHistoryEntry &e); // "power-action"
bool isAppExitReason(const PowerHistoryEntry &e);     // "app-exit"
bool isKeepAwakeElapsed(const PowerHistoryEntry &e);  // a keep-awake stop because its time ran out

} // namespace vv
