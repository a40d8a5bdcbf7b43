/*
 * Runs the power history against a fake store, clock and timers. A test starts operations as
 * coroutine tasks and then compares the published list, the stored texts and the number of writes.
 * The operations line up: each starts from the list its predecessor left, and the published list
 * changes once the store has accepted it. With a window of zero each change is written by itself;
 * with a longer one, changes made while it is open are written together when the fake timers reach
 * its end.
 */
#include "core/settings/settings_notifier.h"
#include "core/stores/power_history.h"
#include "support/fake_persistence.h"
#include "support/fake_time.h"
#include "support/run_task.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <vector>

using namespace vv;

namespace tst_power_history {

class TestPowerHistory : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void entryIsBuiltFromArgumentsAndStored();
    void switchedOffRecordsNothing();
    void depthLimit_data();
    void depthLimit();
    void loweredDepthTrimsOnNextAdd();
    void overlappingChangesAllSurvive();
    void failedWriteFailsOnlyItsOperation();
    void removalsAlwaysStore();
    void unreadableEntriesSurviveChanges();
    void entryReplacedByIdInPlace();
    void changesWithinTheWindowAreStoredOnce();
    void flushStoresTheWindowAtOnce();
    void reasons_data();
    void reasons();
};

namespace {
// The order of the members matters. They are built from top to bottom, so the clock exists before
// the timers that use it, and the persistence before the settings and the history. They are
// destroyed in reverse, so the history goes first and can still write what waits, which the end of
// flushStoresTheWindowAtOnce relies on.
struct Fixture {
    // Without a window every change is stored on its own, at once.
    explicit Fixture(PrefMap initial = {}, Millis window = Millis(0))
        : p(std::move(initial)), settings(*p.service, [](std::optional<AppLocale>) -> QCoro::Task<void> { co_return; }),
          history(*p.service, settings, clock, timers, window)
    {}
    // The odd 123 microseconds make a timestamp that was cut to milliseconds fail the comparison
    // in the first test.
    test::FakeClock clock{1'735'689'600'000'123}; // 2025-01-01T00:00:00.000123Z
    test::FakeTimers timers{clock};
    test::FakePersistence p;
    SettingsNotifier settings;
    PowerHistoryNotifier history;

    // Marks each entry through its seconds: 0 for the first added, n - 1 for the last, so tests
    // can tell which ones were kept. It waits for each store before the next, so in a fixture with
    // a window call it when no window is open.
    void add(int n, PowerAction action = PowerAction::sleep)
    {
        for (int i = 0; i < n; ++i)
            test::runTask(history.addHistoryEntry(PowerHistoryRecord{
                action, PowerHistoryDirection::outgoing, PowerHistoryResult::performed, {.seconds = i}}));
    }
};

// A missing key and a stored empty list look alike here. A test that has to tell them apart asks
// the store with contains().
QStringList storedTexts(const test::FakePersistence &p)
{
    return p.store->getStringList(prefkey::history).value_or(QStringList{});
}
} // namespace

void TestPowerHistory::entryIsBuiltFromArgumentsAndStored()
{
    Fixture f;
    QSignalSpy spy(&f.history, &Notifier::changed);
    test::runTask(f.history.addHistoryEntry(PowerHistoryRecord{PowerAction::keepAwake,
                                                               PowerHistoryDirection::incoming,
                                                               PowerHistoryResult::failed,
                                                               {.alias = QStringLiteral("Lab"),
                                                                .deviceType = DeviceType::mac,
                                                                .ip = QStringLiteral("192.168.1.5"),
                                                                .fingerprint = QStringLiteral("ff"),
                                                                .seconds = 3600,
                                                                .statusCode = 500,
                                                                .reason = QStringLiteral("server-error")}}));
    // One change is announced once, after the task has finished.
    QCOMPARE(spy.size(), 1);
    QCOMPARE(f.history.state().size(), 1);
    const PowerHistoryEntry e = f.history.state().first();
    // The id is 32 lower-case hex digits without dashes: twelve, then a fixed 1, then nineteen
    // more.
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{12}1[0-9a-f]{19}$"));
    QVERIFY2(form.match(e.id).hasMatch(), qPrintable(e.id));
    QVERIFY(e.action == PowerAction::keepAwake);
    QVERIFY(e.direction == PowerHistoryDirection::incoming);
    QVERIFY(e.result == PowerHistoryResult::failed);
    QCOMPARE(e.timestamp, DateTime::fromMicros(f.clock.nowMicros(), true));
    QCOMPARE(e.alias, std::optional<QString>(QStringLiteral("Lab")));
    QVERIFY(e.deviceType == DeviceType::mac);
    QCOMPARE(e.ip, std::optional<QString>(QStringLiteral("192.168.1.5")));
    QCOMPARE(e.fingerprint, std::optional<QString>(QStringLiteral("ff")));
    QCOMPARE(e.seconds, std::optional<qint64>(3600));
    QCOMPARE(e.statusCode, std::optional<qint64>(500));
    QCOMPARE(e.reason, std::optional<QString>(QStringLiteral("server-error")));
    // Reads the list back from the store, so the entry has to survive being written as text with
    // every field, down to the microseconds of its time.
    QCOMPARE(f.p.service->getHistory(), f.history.state());

    // Only the required fields: the others are stored as null and read back equal.
    test::runTask(f.history.addHistoryEntry(
        PowerHistoryRecord{PowerAction::lock, PowerHistoryDirection::local, PowerHistoryResult::performed}));
    // The newest entry is stored first, so this is the one just added and not the full one from
    // above.
    const QString text = storedTexts(f.p).first();
    QVERIFY2(text.contains(QStringLiteral("\"reason\":null")) && text.contains(QStringLiteral("\"alias\":null")),
             qPrintable(text));
    QCOMPARE(f.p.service->getHistory(), f.history.state());
}

// Switching the history off isn't an error for the caller: the task ends normally, but nothing is
// written and no change is announced.
void TestPowerHistory::switchedOffRecordsNothing()
{
    Fixture f({{prefkey::saveHistory, false}});
    QSignalSpy spy(&f.history, &Notifier::changed);
    // runTaskOutcome() catches what the task throws; index 0 means it succeeded, index 1 that it
    // failed.
    const auto outcome = test::runTaskOutcome(f.history.addHistoryEntry(
        PowerHistoryRecord{PowerAction::sleep, PowerHistoryDirection::incoming, PowerHistoryResult::performed}));
    QCOMPARE(outcome.index(), size_t(0));
    QCOMPARE(f.p.store->writeCount(), 0);
    QCOMPARE(spy.size(), 0);
}

// The depth from the settings is held between 10 and 1000: 5 and -3 count as 10, 200 is taken as
// it is, and 5000 counts as 1000. Each row adds enough entries to go past its limit.
void TestPowerHistory::depthLimit_data()
{
    QTest::addColumn<qint64>("depth");
    QTest::addColumn<int>("stored"); // entries already stored, never trimmed on reading
    QTest::addColumn<int>("added");
    QTest::addColumn<int>("kept");
    QTest::newRow("5 keeps 10") << qint64(5) << 0 << 12 << 10;
    QTest::newRow("negative keeps 10") << qint64(-3) << 0 << 11 << 10;
    QTest::newRow("200 keeps 200") << qint64(200) << 199 << 3 << 200;
    QTest::newRow("5000 keeps 1000") << qint64(5000) << 1200 << 2 << 1000;
}

void TestPowerHistory::depthLimit()
{
    QFETCH(qint64, depth);
    QFETCH(int, stored);
    QFETCH(int, added);
    QFETCH(int, kept);
    QStringList texts;
    // Stored entries get negative seconds to tell them from those add() makes. With 199 stored,
    // the newest is -1 and the oldest -199.
    for (int i = stored - 1; i >= 0; --i) { // newest first
        PowerHistoryEntry e;
        e.id = QStringLiteral("old%1").arg(i);
        e.seconds = -1 - (stored - 1 - i); // -1 newest ... -stored oldest
        texts << e.toJson();
    }
    Fixture f({{prefkey::historyDepth, depth}, {prefkey::history, texts}});
    // Reading takes the list as it is: the last row loads all 1200 entries although its limit is
    // 1000.
    QCOMPARE(f.history.state().size(), stored);
    f.add(added);
    QCOMPARE(f.history.state().size(), kept);
    QCOMPARE(storedTexts(f.p).size(), kept);
    // Newest first: the last one added leads, the oldest ones went.
    QCOMPARE(f.history.state().first().seconds, std::optional<qint64>(added - 1));
    // If the new entries alone fill the limit, the oldest kept is one of them: 12 added and 10
    // kept leaves number 2. Otherwise old ones remain: with 3 added and 200 kept, 197 of the 199
    // old ones stay and the last is -197.
    const qint64 oldestKept = kept <= added ? added - kept : -(kept - added);
    QCOMPARE(f.history.state().last().seconds, std::optional<qint64>(oldestKept));
}

void TestPowerHistory::loweredDepthTrimsOnNextAdd()
{
    Fixture f({{prefkey::historyDepth, qint64(300)}});
    f.add(300);
    // Changing the setting doesn't touch the list; the new depth is applied by the next addition.
    test::runTask(f.settings.setHistoryDepth(100));
    QCOMPARE(f.history.state().size(), 300); // never trimmed on its own
    test::runTask(f.history.addHistoryEntry(
        PowerHistoryRecord{PowerAction::wake, PowerHistoryDirection::outgoing, PowerHistoryResult::performed}));
    QCOMPARE(f.history.state().size(), 100);
    QVERIFY(f.history.state().first().action == PowerAction::wake);
    // Of the 100 kept, one is the new entry and 99 are old ones, numbers 299 down to 201.
    QCOMPARE(f.history.state().at(1).seconds, std::optional<qint64>(299));
    QCOMPARE(f.history.state().last().seconds, std::optional<qint64>(201));
}

// Starts three changes before the first is written. If each read the list when it was called, the
// last write would undo the other two; all three effects have to be in the result.
void TestPowerHistory::overlappingChangesAllSurvive()
{
    Fixture f;
    f.add(2);
    const QString oldest = f.history.state().last().id;
    // Holding the writes keeps the first operation unfinished while the others are queued behind
    // it.
    f.p.store->holdWrites(true);
    auto removal = f.history.removeHistoryEntry(oldest);
    auto first = f.history.addHistoryEntry(
        PowerHistoryRecord{PowerAction::lock, PowerHistoryDirection::local, PowerHistoryResult::performed});
    auto second = f.history.addHistoryEntry(
        PowerHistoryRecord{PowerAction::restart, PowerHistoryDirection::local, PowerHistoryResult::ignored});
    // Each round expects exactly one waiting write, which shows that an operation doesn't reach
    // the store before the one ahead of it is done.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(test::waitUntil([&] { return f.p.store->waitingWrites() == 1; }));
        f.p.store->release();
    }
    test::runTask(std::move(removal));
    test::runTask(std::move(first));
    test::runTask(std::move(second));
    const auto &list = f.history.state();
    QCOMPARE(list.size(), 3);
    QVERIFY(list.at(0).action == PowerAction::restart); // the later one first
    QVERIFY(list.at(1).action == PowerAction::lock);
    // Entry 0 was the oldest and was removed, so entry 1 is what remains of the two added first.
    QCOMPARE(list.at(2).seconds, std::optional<qint64>(1));
    QCOMPARE(f.p.service->getHistory(), list);
}

// A change whose write fails is dropped from the list as well, and the change queued behind it
// builds on the last list that was stored. The result is therefore the new wake entry in front of
// the old one, without the lock entry.
void TestPowerHistory::failedWriteFailsOnlyItsOperation()
{
    Fixture f;
    f.add(1);
    const auto before = f.history.state();
    f.p.store->failNextWrites(1);
    auto failing = f.history.addHistoryEntry(
        PowerHistoryRecord{PowerAction::lock, PowerHistoryDirection::local, PowerHistoryResult::performed});
    auto next = f.history.addHistoryEntry(
        PowerHistoryRecord{PowerAction::wake, PowerHistoryDirection::local, PowerHistoryResult::performed});
    // The error reaches the caller of the failed change alone; the next task ends normally.
    QCOMPARE(test::runTaskOutcome(std::move(failing)).index(), size_t(1));
    QCOMPARE(test::runTaskOutcome(std::move(next)).index(), size_t(0));
    QCOMPARE(f.history.state().size(), 2);
    QVERIFY(f.history.state().first().action == PowerAction::wake);
    QCOMPARE(f.history.state().at(1), before.first());

    // The queue's own operations report their errors too, and the queue goes on.
    auto op = f.history.enqueueHistoryWrite([]() -> QCoro::Task<void> {
        // The co_return after it is never reached, but it makes the lambda a coroutine. The
        // exception is then kept in the task for whoever awaits it instead of leaving the call
        // itself.
        throw std::runtime_error("boom");
        co_return;
    });
    QCOMPARE(test::runTaskOutcome(std::move(op)).index(), size_t(1));
    test::runTask(f.history.clearHistory());
    QVERIFY(f.history.state().isEmpty());
}

// A removal writes the list even if it matched nothing, in contrast to updateHistoryEntry(), which
// writes nothing for an unknown id.
void TestPowerHistory::removalsAlwaysStore()
{
    Fixture f;
    f.add(4);
    f.p.store->resetCounts();
    test::runTask(f.history.removeHistoryWhere([](const PowerHistoryEntry &) { return false; }));
    QCOMPARE(f.p.store->writeCount(), 1);
    QCOMPARE(f.history.state().size(), 4);
    // Removes entries 0 and 2 of the four and leaves 3 and 1, the newest still in front.
    test::runTask(
        f.history.removeHistoryWhere([](const PowerHistoryEntry &e) { return e.seconds.value_or(0) % 2 == 0; }));
    QCOMPARE(f.history.state().size(), 2);
    QCOMPARE(f.history.state().at(0).seconds, std::optional<qint64>(3)); // order kept
    QCOMPARE(f.history.state().at(1).seconds, std::optional<qint64>(1));
    test::runTask(f.history.removeHistoryEntry(QStringLiteral("no-such-id")));
    // Three writes since the reset: the removal that matched nothing, the one of the even entries,
    // and the one for an unknown id.
    QCOMPARE(f.p.store->writeCount(), 3);
    test::runTask(f.history.clearHistory());
    QVERIFY(f.history.state().isEmpty());
    QCOMPARE(storedTexts(f.p), QStringList{});
    // Clearing stores an empty list and keeps the key, which storedTexts() alone couldn't show.
    QVERIFY(f.p.store->contains(prefkey::history));
}

// An entry this version cannot read stays through every change of the list, in its place; only
// the user's clearing of the history removes it.
void TestPowerHistory::unreadableEntriesSurviveChanges()
{
    // One text is valid JSON with an action that can't be read, the other breaks off in the
    // middle. Both have to be left out of the published list and kept in the store.
    const QString newer = QStringLiteral("{\"id\":\"n1\",\"action\":\"hibernate\"}");
    const QString damaged = QStringLiteral("{\"id\":");
    Fixture f({{prefkey::history, QStringList{newer, damaged}}});
    QVERIFY(f.history.state().isEmpty());
    f.add(2);
    QCOMPARE(f.history.state().size(), 2);
    QStringList stored = storedTexts(f.p);
    QCOMPARE(stored.size(), 4);
    // The two new entries are stored behind the unreadable ones. A position in the published list
    // is therefore not a position in the stored one.
    QCOMPARE(stored.mid(0, 2), (QStringList{newer, damaged}));
    test::runTask(f.history.removeHistoryEntry(f.history.state().first().id));
    stored = storedTexts(f.p);
    QCOMPARE(stored.size(), 3);
    QVERIFY(stored.contains(newer) && stored.contains(damaged));
    // Reading again skips the unreadable texts once more, so the two lists agree although the
    // store holds two texts more.
    QCOMPARE(f.p.service->getHistory(), f.history.state());
    test::runTask(f.history.clearHistory());
    QCOMPARE(storedTexts(f.p), QStringList{});
}

// An entry written before an outcome is known is later changed where it stands, stored again.
void TestPowerHistory::entryReplacedByIdInPlace()
{
    Fixture f;
    f.add(1);
    // Gives back the id of the new entry so the caller can find it later, even when newer entries
    // have moved it down the list.
    const std::optional<QString> id =
        test::runTask(f.history.addHistoryEntryWithId(PowerHistoryRecord{PowerAction::shutdown,
                                                                         PowerHistoryDirection::local,
                                                                         PowerHistoryResult::performed,
                                                                         {.alias = QStringLiteral("Desk")}}));
    QVERIFY(id.has_value());
    QCOMPARE(f.history.state().first().id, *id);
    f.add(1, PowerAction::lock); // a newer entry goes in front of it
    const PowerHistoryEntry before = f.history.state().at(1);
    // Moves the clock so that an update which stamped the entry anew would show in the timestamp.
    f.clock.advance(Millis(5000));
    // The function gets a copy of the entry and returns the one to store in its place; what it
    // doesn't change stays.
    test::runTask(f.history.updateHistoryEntry(*id, [](PowerHistoryEntry e) {
        e.result = PowerHistoryResult::failed;
        e.reason = QStringLiteral("automationNotPermitted");
        return e;
    }));
    const auto &list = f.history.state();
    QCOMPARE(list.size(), 3);
    const PowerHistoryEntry after = list.at(1);
    QCOMPARE(after.id, *id);
    QVERIFY(after.result == PowerHistoryResult::failed);
    QCOMPARE(after.reason, std::optional<QString>(QStringLiteral("automationNotPermitted")));
    QCOMPARE(after.timestamp, before.timestamp); // the time of the attempt stays
    QCOMPARE(after.alias, before.alias);
    QCOMPARE(f.p.service->getHistory(), list);

    // Gone meanwhile: nothing changes and nothing is written.
    test::runTask(f.history.removeHistoryEntry(*id));
    f.p.store->resetCounts();
    test::runTask(f.history.updateHistoryEntry(*id, [](PowerHistoryEntry e) { return e; }));
    QCOMPARE(f.p.store->writeCount(), 0);
    QCOMPARE(f.history.state().size(), 2);

    // Switched off: no entry and no id.
    test::runTask(f.settings.setSaveHistory(false));
    // The caller gets an empty optional instead of an id, so it has to check before planning a
    // later update.
    QCOMPARE(test::runTask(f.history.addHistoryEntryWithId(
                 PowerHistoryRecord{PowerAction::sleep, PowerHistoryDirection::local, PowerHistoryResult::performed})),
             std::optional<QString>());
    QCOMPARE(f.history.state().size(), 2);
}

// A burst of changes costs one store per window: the first goes at once, the rest of its
// window wait and are stored together, each reading the list as the one before it left it.
void TestPowerHistory::changesWithinTheWindowAreStoredOnce()
{
    Fixture f({}, Millis(250));
    // No window is open yet, so this goes straight to the store and opens one.
    f.add(1); // stored at once
    QCOMPARE(f.p.store->writeCount(), 1);
    // The tasks are kept and not awaited yet, as none of them can finish before the window ends.
    std::vector<QCoro::Task<void>> burst;
    for (int i = 0; i < 40; ++i)
        burst.push_back(f.history.addHistoryEntry(PowerHistoryRecord{
            PowerAction::lock, PowerHistoryDirection::incoming, PowerHistoryResult::ignored, {.seconds = i}}));
    // Queued last, so it has to see the entries added just before it, though none of them is
    // stored yet.
    burst.push_back(f.history.removeHistoryWhere([](const PowerHistoryEntry &e) { return e.seconds == 7; }));
    // Lets the event loop run for real, so a write that came too early would show. The window
    // follows the fake timers and stays open.
    QTest::qWait(20);
    QCOMPARE(f.p.store->writeCount(), 1);
    QCOMPARE(f.history.state().size(), 1); // nothing published before it is stored
    // One millisecond short of the window nothing may be written; the next step completes the 250.
    f.timers.advance(Millis(249));
    QTest::qWait(20);
    QCOMPARE(f.p.store->writeCount(), 1);
    f.timers.advance(Millis(1));
    for (auto &t : burst)
        test::runTask(std::move(t));
    // Two writes for 42 changes: the first addition, then 40 additions and the removal together.
    QCOMPARE(f.p.store->writeCount(), 2);
    // The first entry and 40 more, less number 7.
    QCOMPARE(f.history.state().size(), 40);
    QCOMPARE(f.history.state().first().seconds, std::optional<qint64>(39));
    QCOMPARE(storedTexts(f.p).size(), 40);

    // A store failure fails the changes of its window only.
    f.p.store->failNextWrites(1);
    // The store above has opened a new window, so both additions wait in it and share one write.
    // When that write fails, both tasks fail and the list keeps its 40 entries.
    auto a = f.history.addHistoryEntry(
        PowerHistoryRecord{PowerAction::lock, PowerHistoryDirection::local, PowerHistoryResult::performed});
    auto b = f.history.addHistoryEntry(
        PowerHistoryRecord{PowerAction::lock, PowerHistoryDirection::local, PowerHistoryResult::performed});
    f.timers.advance(Millis(250));
    QCOMPARE(test::runTaskOutcome(std::move(a)).index(), size_t(1));
    QCOMPARE(test::runTaskOutcome(std::move(b)).index(), size_t(1));
    QCOMPARE(f.history.state().size(), 40);
    // Lets time pass again so that the addition below doesn't wait in an open window.
    f.timers.advance(Millis(250));
    f.add(1);
    QCOMPARE(f.history.state().size(), 41);
}

// Before the machine goes away nothing waits for its window.
void TestPowerHistory::flushStoresTheWindowAtOnce()
{
    Fixture f({}, Millis(250));
    f.add(1);
    auto waiting = f.history.addHistoryEntry(
        PowerHistoryRecord{PowerAction::sleep, PowerHistoryDirection::incoming, PowerHistoryResult::performed});
    QTest::qWait(20);
    QCOMPARE(f.p.store->writeCount(), 1);
    // Writes what waits without the timers having moved at all.
    test::runTask(f.history.flushHistory());
    QCOMPARE(f.p.store->writeCount(), 2);
    QCOMPARE(storedTexts(f.p).size(), 2);
    // The task held back by the window is finished by the flush and doesn't need the timers
    // either.
    test::runTask(std::move(waiting));
    test::runTask(f.history.flushHistory()); // nothing waits: nothing stored
    QCOMPARE(f.p.store->writeCount(), 2);

    // At the exit, what waits is stored as the history goes.
    auto last = std::make_unique<Fixture>(PrefMap{}, Millis(250));
    last->add(1);
    auto lost = last->history.addHistoryEntry(
        PowerHistoryRecord{PowerAction::lock, PowerHistoryDirection::local, PowerHistoryResult::performed});
    Q_UNUSED(lost);
    // Holds the store by itself, so it can still be read when the fixture is gone.
    auto store = last->p.store;
    // Destroys the history with a change still waiting. Both entries have to be in the store
    // afterwards, though neither timers nor a flush were used.
    last.reset();
    QCOMPARE(store->getStringList(prefkey::history).value_or(QStringList{}).size(), 2);
}

// At most one of the three questions is answered with yes for a row. The action travels as an int
// and is turned back into the enum in the test.
void TestPowerHistory::reasons_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<std::optional<QString>>("reason");
    QTest::addColumn<bool>("powerAction");
    QTest::addColumn<bool>("appExit");
    QTest::addColumn<bool>("elapsed");
    const int stop = int(PowerAction::keepAwakeStop);
    QTest::newRow("power-action") << stop << std::optional<QString>(QStringLiteral("power-action")) << true << false
                                  << false;
    QTest::newRow("app-exit") << stop << std::optional<QString>(QStringLiteral("app-exit")) << false << true << false;
    QTest::newRow("elapsed stop") << stop << std::optional<QString>(QStringLiteral("keep-awake-elapsed")) << false
                                  << false << true;
    // The elapsed reason counts only together with keepAwakeStop; the same text on a keepAwake
    // entry is not a match.
    QTest::newRow("elapsed on another action")
        << int(PowerAction::keepAwake) << std::optional<QString>(QStringLiteral("keep-awake-elapsed")) << false << false
        << false;
    QTest::newRow("no reason") << stop << std::optional<QString>() << false << false << false;
    // Reasons are compared with their case, so "App-Exit" is not "app-exit".
    QTest::newRow("other case") << stop << std::optional<QString>(QStringLiteral("App-Exit")) << false << false
                                << false;
}

void TestPowerHistory::reasons()
{
    QFETCH(int, action);
    QFETCH(std::optional<QString>, reason);
    QFETCH(bool, powerAction);
    QFETCH(bool, appExit);
    QFETCH(bool, elapsed);
    PowerHistoryEntry e;
    e.action = PowerAction(action);
    e.reason = reason;
    QCOMPARE(isPowerActionReason(e), powerAction);
    QCOMPARE(isAppExitReason(e), appExit);
    QCOMPARE(isKeepAwakeElapsed(e), elapsed);
}

QTEST_GUILESS_MAIN(TestPowerHistory)
} // namespace tst_power_history

#include "tst_power_history.moc"
