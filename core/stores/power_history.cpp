/*
 * Keeps the power history and gathers changes that come close together into batches, each stored
 * with at most one write. change() adds a function to the open batch and waits for that batch's
 * outcome; scheduleBatch starts it at once or when the rest of the window has passed. runBatch
 * then sends it through queue_, where applyBatch runs the functions in order over the current
 * list, stores the result and publishes it. Adding, updating, removing and clearing are all such
 * functions, so they work on the list as it is at their turn.
 */
#include "core/stores/power_history.h"

#include "core/settings/settings_notifier.h"

#include "core/coro.h"
#include "core/log.h"
#include "core/oneshot.h"

#include <QPointer>
#include <algorithm>

namespace vv {

// The changes of a batch share one outcome: if the write fails, every waiter gets that error. The
// batch is held by batch_ while it collects and by running_ once started.
struct PowerHistoryNotifier::Batch {
    QList<Change> changes;
    OneShot<std::exception_ptr> done; // null: stored
};

PowerHistoryNotifier::PowerHistoryNotifier(PersistenceService &persistence, const SettingsNotifier &settings,
                                           const Clock &clock, Timers &timers, Millis coalesceWindow, QObject *parent)
    : StateNotifier<HistoryList>(persistence.getHistory(), parent), persistence_(persistence), settings_(settings),
      clock_(clock), timers_(timers), window_(coalesceWindow), ids_(clock)
{
    // The stored list is gone: a change after this must not write the old entries back.
    connect(&persistence_, &PersistenceService::cleared, this, [this] { setState({}); });
}

PowerHistoryNotifier::~PowerHistoryNotifier()
{
    // Whatever still waits for its window is stored now; the write starts before we are gone.
    if (batch_) {
        // Dropped first, since the timer's callback uses this object.
        due_.reset();
        HistoryList next = state();
        for (const Change &fn : std::as_const(batch_->changes))
            if (auto changed = fn(next))
                next = std::move(*changed);
        // Goes straight to persistence_, because queue_ is about to be destroyed with this object.
        startDetached(persistence_.setHistory(std::move(next)), loggers::init(),
                      QStringLiteral("History not stored at exit"));
        // Nobody is left to report the write's outcome, so the waiters are released without one
        // and finish() turns that into an error.
        batch_->done.close();
    }
}

QCoro::Task<void> PowerHistoryNotifier::change(Change fn)
{
    if (!batch_)
        batch_ = std::make_unique<Batch>();
    batch_->changes.append(std::move(fn));
    // Waiting starts before the batch may run (and be gone): at once when nothing was stored lately.
    auto waiter = batch_->done.receive();
    scheduleBatch();
    return finish(std::move(waiter));
}

// Uses no member, so it can complete after the notifier is gone. No value means the batch was
// closed unsent, a null pointer means success, and anything else is the error to rethrow.
QCoro::Task<void> PowerHistoryNotifier::finish(QCoro::Task<std::optional<std::exception_ptr>> waiter)
{
    const std::optional<std::exception_ptr> error = co_await std::move(waiter);
    if (!error)
        throw std::runtime_error("history closed before the change was stored");
    if (*error)
        std::rethrow_exception(*error);
}

void PowerHistoryNotifier::scheduleBatch()
{
    // A timer already running will take the open batch with it, including the change just added.
    if (due_ || !batch_)
        return;
    const qint64 now = clock_.monotonicMs();
    // With a window of 1000 ms and a last store at 5000, a change at 5300 waits 700 ms, and one at
    // 6200 gives -200 and goes at once. The monotonic clock keeps this right when the wall clock
    // is set.
    const qint64 wait = lastStoreAt_ ? *lastStoreAt_ + window_.count() - now : 0;
    if (wait <= 0 || window_.count() <= 0) {
        // Nothing stored lately: this change goes at once, and the window starts with it.
        startBatch();
        return;
    }
    due_ = timers_.singleShot(Millis(wait), [this] {
        // Cleared before the batch starts, because scheduleBatch does nothing while due_ is set.
        due_.reset();
        startBatch();
    });
}

void PowerHistoryNotifier::startBatch()
{
    if (!batch_)
        return;
    // The move leaves batch_ empty, so a change arriving while this one is being written opens a
    // new batch. Ownership in running_ keeps the raw pointer given to runBatch valid.
    running_.push_back(std::move(batch_));
    startDetached(runBatch(running_.back().get()), loggers::init(), QStringLiteral("History write failed"));
}

QCoro::Task<void> PowerHistoryNotifier::runBatch(Batch *batch)
{
    QPointer<PowerHistoryNotifier> self(this);
    // Set at the start so that changes during the write already wait, and again at the end so that
    // the window counts from there. With a 500 ms window, a start at 1000 and an end at 1300, a
    // change at 1400 waits 400 ms.
    lastStoreAt_ = clock_.monotonicMs();
    // An error is caught as a value here, so the waiters can be told of it below instead of being
    // left waiting.
    const auto outcome = co_await captured(enqueueHistoryWrite([this, batch]() { return applyBatch(batch); }));
    if (!self)
        co_return; // its batches went with it, their waiters told so
    lastStoreAt_ = clock_.monotonicMs();
    batch->done.send(outcome.index() == 0 ? std::exception_ptr() : std::get<1>(outcome));
    // Destroys the batch, so it must come after the send and be the last use of the pointer.
    running_.remove_if([batch](const std::unique_ptr<Batch> &b) { return b.get() == batch; });
}

QCoro::Task<void> PowerHistoryNotifier::applyBatch(Batch *batch)
{
    // Every change reads the list as the one before it left it, when its store's turn comes.
    HistoryList next = state();
    bool changed = false;
    // A change that returns nothing leaves the list for the next one as it was. One that throws
    // ends the loop, so nothing of the batch is stored and all its waiters get the error.
    for (const Change &fn : std::as_const(batch->changes)) {
        if (auto n = fn(next)) {
            next = std::move(*n);
            changed = true;
        }
    }
    if (changed)
        co_await storeAndPublish(std::move(next));
}

QCoro::Task<void> PowerHistoryNotifier::flushHistory()
{
    // Without an open batch there is nothing to start, and the returned task is already complete.
    if (!batch_)
        return []() -> QCoro::Task<void> { co_return; }();
    // Taken before startBatch, since the batch may finish and be destroyed within that call.
    auto waiter = batch_->done.receive();
    due_.reset();
    startBatch();
    return finish(std::move(waiter));
}

QCoro::Task<void> PowerHistoryNotifier::enqueueHistoryWrite(std::function<QCoro::Task<void>()> op)
{
    return queue_.run<void>(std::move(op));
}

QCoro::Task<void> PowerHistoryNotifier::storeAndPublish(HistoryList next)
{
    QPointer<PowerHistoryNotifier> self(this);
    // A clear while the write is under way raises the generation; the list is then not published,
    // or the entries just cleared would reappear.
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
    // Stamped when the entry is made, so waiting for the batch does not shift its time.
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
    return change([this, entry = std::move(entry)](const HistoryList &current) -> std::optional<HistoryList> {
        // The depth is read when the entry's turn comes; lowering it trims here, never on reading.
        const qint64 limit = std::clamp(settings_.state().historyDepth, minHistoryLimit, maxHistoryLimit);
        HistoryList next;
        next.reserve(qsizetype(limit));
        next.append(entry);
        // Newest first, and the oldest fall off the end: with a limit of 3, adding d to [c, b, a]
        // gives [d, c, b].
        for (qsizetype i = 0; i < current.size() && next.size() < limit; ++i)
            next.append(current.at(i));
        return next;
    });
}

QCoro::Task<void> recordHistory(PowerHistorySink &sink, PowerHistoryRecord record)
{
    // Read before the record is moved away, as the warning below needs it.
    const PowerAction action = record.action;
    const auto outcome = co_await captured(sink.addHistoryEntry(std::move(record)));
    if (outcome.index() == 1)
        loggers::powerController().warning(QStringLiteral("Failed to record history of %1").arg(wireName(action)),
                                           log::describe(std::get<1>(outcome)));
}

QCoro::Task<void> PowerHistoryNotifier::flush() { return flushHistory(); }

QCoro::Task<void> PowerHistoryNotifier::addHistoryEntry(PowerHistoryRecord record)
{
    std::optional<PowerHistoryEntry> entry =
        newEntry(record.action, record.direction, record.result, std::move(record.details));
    // With history saving off, the caller gets a completed task and no error.
    if (!entry)
        return []() -> QCoro::Task<void> { co_return; }();
    return prepend(std::move(*entry));
}

QCoro::Task<std::optional<QString>> PowerHistoryNotifier::addHistoryEntryWithId(PowerHistoryRecord record)
{
    std::optional<PowerHistoryEntry> entry =
        newEntry(record.action, record.direction, record.result, std::move(record.details));
    if (!entry)
        co_return std::nullopt;
    // Copied before the entry is moved. The id is returned only once the entry is stored; a failed
    // write throws instead.
    const QString id = entry->id;
    co_await prepend(std::move(*entry));
    co_return id;
}

QCoro::Task<void> PowerHistoryNotifier::updateHistoryEntry(QString id,
                                                           std::function<PowerHistoryEntry(PowerHistoryEntry)> change)
{
    // An id that is not in the list, perhaps trimmed already, causes no write and still completes
    // normally. The this-> is needed because the parameter hides the method.
    return this->change(
        [id = std::move(id), change = std::move(change)](const HistoryList &current) -> std::optional<HistoryList> {
            HistoryList next = current;
            for (auto &e : next) {
                if (e.id == id) {
                    e = change(e);
                    return next;
                }
            }
            return std::nullopt;
        });
}

QCoro::Task<void> PowerHistoryNotifier::removeHistoryEntry(QString id)
{
    return removeHistoryWhere([id](const PowerHistoryEntry &e) { return e.id == id; });
}

QCoro::Task<void> PowerHistoryNotifier::removeHistoryWhere(std::function<bool(const PowerHistoryEntry &)> predicate)
{
    // The predicate runs at the batch's turn, which may be after the caller has moved on, so
    // whatever it refers to must still exist then.
    return change([predicate = std::move(predicate)](const HistoryList &current) -> std::optional<HistoryList> {
        HistoryList next;
        for (const auto &e : current)
            if (!predicate(e))
                next.append(e);
        return next;
    });
}

QCoro::Task<void> PowerHistoryNotifier::clearHistory()
{
    // Takes its place among the other changes: add, clear and add in one batch leave just the
    // second entry.
    return change([](const HistoryList &) -> std::optional<HistoryList> { return HistoryList{}; });
}

// These tests compare with the exact text stored in the entries, so changing a literal here would
// stop older entries from matching.
bool isPowerActionReason(const PowerHistoryEntry &e) { return e.reason == QStringLiteral("power-action"); }
bool isAppExitReason(const PowerHistoryEntry &e) { return e.reason == QStringLiteral("app-exit"); }
bool isKeepAwakeElapsed(const PowerHistoryEntry &e)
{
    // The reason alone is not enough: the entry must also be a keep-awake stop.
    return e.action == PowerAction::keepAwakeStop && e.reason == QStringLiteral("keep-awake-elapsed");
}

} // namespace vv
