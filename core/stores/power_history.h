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
};

using HistoryList = QList<PowerHistoryEntry>;

class PowerHistoryNotifier : public StateNotifier<HistoryList> {
    Q_OBJECT
public:
    PowerHistoryNotifier(PersistenceService &persistence, const SettingsNotifier &settings,
                         const Clock &clock = systemClock(), QObject *parent = nullptr);

    // Each completes after the changed list is stored and published, or with the error that
    // stopped it; a failure leaves the published list and the operations queued after it alone.
    // Nothing is recorded while history is switched off.
    QCoro::Task<void> addHistoryEntry(PowerAction action, PowerHistoryDirection direction, PowerHistoryResult result,
                                      HistoryDetails details = {});
    // The same, answering the new entry's id; none while history is switched off.
    QCoro::Task<std::optional<QString>> addHistoryEntryWithId(PowerAction action, PowerHistoryDirection direction,
                                                              PowerHistoryResult result, HistoryDetails details = {});
    // Replaces the entry with that id by what `change` makes of it; nothing when it is gone.
    QCoro::Task<void> updateHistoryEntry(QString id, std::function<PowerHistoryEntry(PowerHistoryEntry)> change);
    QCoro::Task<void> removeHistoryEntry(QString id);
    QCoro::Task<void> removeHistoryWhere(std::function<bool(const PowerHistoryEntry &)> predicate);
    QCoro::Task<void> clearHistory();

    // Runs op after every operation queued before it has finished; op's own result or error.
    QCoro::Task<void> enqueueHistoryWrite(std::function<QCoro::Task<void>()> op);

private:
    std::optional<PowerHistoryEntry> newEntry(PowerAction action, PowerHistoryDirection direction,
                                              PowerHistoryResult result, HistoryDetails details);
    QCoro::Task<void> prepend(PowerHistoryEntry entry);
    // Stores next and publishes it, unless a clearing of the store overtook the write.
    QCoro::Task<void> storeAndPublish(HistoryList next);

    PersistenceService &persistence_;
    const SettingsNotifier &settings_;
    const Clock &clock_;
    TimeUuidGenerator ids_;
    SerialQueue queue_;
};

inline const Provider<PowerHistoryNotifier> powerHistoryProvider{
    QStringLiteral("powerHistoryProvider"), [](ProviderContainer &c) {
        return std::make_shared<PowerHistoryNotifier>(c.read(persistenceProvider), c.read(settingsProvider));
    }};

// The reasons the history views test.
bool isPowerActionReason(const PowerHistoryEntry &e); // "power-action"
bool isAppExitReason(const PowerHistoryEntry &e);     // "app-exit"
bool isKeepAwakeElapsed(const PowerHistoryEntry &e);  // a keep-awake stop because its time ran out

} // namespace vv
