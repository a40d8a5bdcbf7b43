#include "core/stores/power_history.h"

#include "core/settings/settings_notifier.h"

#include <QPointer>
#include <algorithm>

namespace vv {

PowerHistoryNotifier::PowerHistoryNotifier(PersistenceService &persistence, const SettingsNotifier &settings,
                                           const Clock &clock, QObject *parent)
    : StateNotifier<HistoryList>(persistence.getHistory(), parent)
    , persistence_(persistence)
    , settings_(settings)
    , clock_(clock)
    , ids_(clock)
{
    // The stored list is gone: a change after this must not write the old entries back.
    connect(&persistence_, &PersistenceService::cleared, this, [this] { setState({}); });
}

QCoro::Task<void> PowerHistoryNotifier::enqueueHistoryWrite(std::function<QCoro::Task<void>()> op)
{
    return queue_.run<void>(std::move(op));
}

QCoro::Task<void> PowerHistoryNotifier::storeAndPublish(HistoryList next)
{
    QPointer<PowerHistoryNotifier> self(this);
    const quint64 generation = persistence_.clearGeneration();
    co_await persistence_.setHistory(next);
    if (self && self->persistence_.clearGeneration() == generation)
        self->setState(std::move(next));
}

std::optional<PowerHistoryEntry> PowerHistoryNotifier::newEntry(PowerAction action, PowerHistoryDirection direction,
                                                                PowerHistoryResult result, HistoryDetails details)
{
    if (!settings_.state().saveHistory)
        return std::nullopt;
    PowerHistoryEntry entry;
    entry.id = ids_.next();
    entry.action = action;
    entry.direction = direction;
    entry.result = result;
    entry.timestamp = DateTime::fromMicros(clock_.nowMicros(), true);
    entry.fingerprint = std::move(details.fingerprint);
    entry.alias = std::move(details.alias);
    entry.deviceType = details.deviceType;
    entry.ip = std::move(details.ip);
    entry.seconds = details.seconds;
    entry.statusCode = details.statusCode;
    entry.reason = std::move(details.reason);
    return entry;
}

QCoro::Task<void> PowerHistoryNotifier::prepend(PowerHistoryEntry entry)
{
    return enqueueHistoryWrite([this, entry = std::move(entry)]() -> QCoro::Task<void> {
        // The depth is read when the entry's turn comes; lowering it trims here, never on reading.
        const qint64 limit = std::clamp(settings_.state().historyDepth, minHistoryLimit, maxHistoryLimit);
        HistoryList next;
        next.reserve(qsizetype(limit));
        next.append(entry);
        const HistoryList &current = state();
        for (qsizetype i = 0; i < current.size() && next.size() < limit; ++i)
            next.append(current.at(i));
        return storeAndPublish(std::move(next));
    });
}

QCoro::Task<void> PowerHistoryNotifier::addHistoryEntry(PowerAction action, PowerHistoryDirection direction,
                                                        PowerHistoryResult result, HistoryDetails details)
{
    std::optional<PowerHistoryEntry> entry = newEntry(action, direction, result, std::move(details));
    if (!entry)
        return []() -> QCoro::Task<void> { co_return; }();
    return prepend(std::move(*entry));
}

QCoro::Task<std::optional<QString>> PowerHistoryNotifier::addHistoryEntryWithId(PowerAction action,
                                                                                PowerHistoryDirection direction,
                                                                                PowerHistoryResult result,
                                                                                HistoryDetails details)
{
    std::optional<PowerHistoryEntry> entry = newEntry(action, direction, result, std::move(details));
    if (!entry)
        co_return std::nullopt;
    const QString id = entry->id;
    co_await prepend(std::move(*entry));
    co_return id;
}

QCoro::Task<void> PowerHistoryNotifier::updateHistoryEntry(QString id,
                                                           std::function<PowerHistoryEntry(PowerHistoryEntry)> change)
{
    return enqueueHistoryWrite([this, id = std::move(id), change = std::move(change)]() -> QCoro::Task<void> {
        HistoryList next = state();
        for (auto &e : next) {
            if (e.id == id) {
                e = change(e);
                return storeAndPublish(std::move(next));
            }
        }
        return []() -> QCoro::Task<void> { co_return; }();
    });
}

QCoro::Task<void> PowerHistoryNotifier::removeHistoryEntry(QString id)
{
    return removeHistoryWhere([id](const PowerHistoryEntry &e) { return e.id == id; });
}

QCoro::Task<void> PowerHistoryNotifier::removeHistoryWhere(std::function<bool(const PowerHistoryEntry &)> predicate)
{
    return enqueueHistoryWrite([this, predicate = std::move(predicate)]() -> QCoro::Task<void> {
        HistoryList next;
        for (const auto &e : state())
            if (!predicate(e))
                next.append(e);
        return storeAndPublish(std::move(next));
    });
}

QCoro::Task<void> PowerHistoryNotifier::clearHistory()
{
    return enqueueHistoryWrite([this]() { return storeAndPublish({}); });
}

bool isPowerActionReason(const PowerHistoryEntry &e) { return e.reason == QStringLiteral("power-action"); }
bool isAppExitReason(const PowerHistoryEntry &e) { return e.reason == QStringLiteral("app-exit"); }
bool isKeepAwakeElapsed(const PowerHistoryEntry &e)
{
    return e.action == PowerAction::keepAwakeStop && e.reason == QStringLiteral("keep-awake-elapsed");
}

} // namespace vv
