/*
 * Drives a KeepAwakeNotifier through starting, running, ending, failing and being destroyed, with
 * faked time, native channel and history in place of the real ones. A test builds its own Fixture,
 * so nothing carries over between tests or data rows. It then starts a period, moves the fake
 * time, and compares the notifier's state with the native calls, notices and history records left
 * behind. Work begun by a timer is detached, so settle() has to follow an advance() before its
 * results are checked.
 */
#include "net/power/keep_awake.h"
#include "support/fake_native_channel.h"
#include "support/fake_power.h"
#include "support/fake_time.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QTest>

using namespace vv;
using namespace std::chrono_literals;

namespace tst_keep_awake {

namespace {

// Queued as the reply to a cancel. Its code and message reappear in the error notice, so the
// expected texts below depend on these strings.
NativeReply hostError()
{
    return NativeReply::failure(QStringLiteral("cancelBroken"), QStringLiteral("cannot release"));
}

// Members are destroyed in reverse order, so keepAwake, declared last, goes first. Its destructor
// still makes a native call and needs the channel alive at that point.
struct Fixture {
    test::FakeClock clock;
    test::FakeTimers timers{clock};
    test::FakeNativeChannel channel;
    test::FakePowerHistory history;
    PowerNoticeNotifier notices;
    TranslatedPowerTexts texts;
    std::unique_ptr<KeepAwakeNotifier> keepAwake;

    Fixture()
    {
        // Standing replies that let holds and releases succeed. A reply queued with queueReply
        // takes precedence for one call, after which these apply again.
        channel.setTrue(native::keepAwake);
        channel.setTrue(native::cancelKeepAwake);
        keepAwake = std::make_unique<KeepAwakeNotifier>(
            channel, history, notices, texts,
            [] {
                // The device type and address end up in the history records, so localStop() must
                // repeat the same values.
                return OwnDeviceInfo{DeviceType::mac, QStringLiteral("192.168.1.20")};
            },
            clock, timers);
    }
    // Runs the task to its end, so a failed hold throws out of this call.
    void start(std::chrono::seconds s, std::optional<QString> by = std::nullopt)
    {
        test::runTask(keepAwake->startKeepAwake(s, std::move(by)));
    }
    // Builds the whole record a test expects. Seconds are set when a period ran out by itself and
    // are nullopt when a power action or the exit stopped it.
    PowerHistoryRecord localStop(const QString &reason, std::optional<qint64> seconds,
                                 PowerHistoryResult result = PowerHistoryResult::performed) const
    {
        return PowerHistoryRecord{.action = PowerAction::keepAwakeStop,
                                  .direction = PowerHistoryDirection::local,
                                  .result = result,
                                  .details = {.alias = QStringLiteral("This Device"),
                                              .deviceType = DeviceType::mac,
                                              .ip = QStringLiteral("192.168.1.20"),
                                              .seconds = seconds,
                                              .reason = reason}};
    }
    // Lets detached work (the elapsed path) run to its end.
    void settle() { QCoreApplication::processEvents(); }
};

} // namespace

class TestKeepAwake : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The length is clamped; the period runs exactly that long, then ends by itself with a
    // notice and a history entry.
    void periodRunsItsClampedLength_data()
    {
        // Lengths are held between 60 and 86400 seconds: 30 is raised to 60 and 172800 is cut to
        // 86400. The rows at exactly 60 and 86400 show that the limits themselves pass unchanged.
        QTest::addColumn<qint64>("requested");
        QTest::addColumn<qint64>("runs");
        QTest::newRow("30 s") << qint64(30) << qint64(60);
        QTest::newRow("60 s") << qint64(60) << qint64(60);
        QTest::newRow("10 min") << qint64(600) << qint64(600);
        QTest::newRow("a day") << qint64(86400) << qint64(86400);
        QTest::newRow("two days") << qint64(172800) << qint64(86400);
    }
    void periodRunsItsClampedLength()
    {
        QFETCH(qint64, requested);
        QFETCH(qint64, runs);
        Fixture f;
        // Fake time moves only when told to, so the start time can be compared for exact equality.
        const qint64 startedAt = f.clock.nowMicros();
        f.start(std::chrono::seconds(requested), QStringLiteral("Office"));
        const KeepAwakeState s = f.keepAwake->state();
        QCOMPARE(s.startedAt->microsSinceEpoch(), startedAt);
        QCOMPARE(s.until->microsSinceEpoch() - s.startedAt->microsSinceEpoch(), runs * 1'000'000);
        QCOMPARE(s.requestedBy, std::optional<QString>(QStringLiteral("Office")));
        QCOMPARE(f.keepAwake->seconds(), std::optional<qint64>(runs));
        // A start releases the host before taking the hold, even when no period was running.
        QCOMPARE(f.channel.methods(), (QStringList{QStringLiteral("cancelKeepAwake"), QStringLiteral("keepAwake")}));
        QCOMPARE(f.keepAwake->status(), (KeepAwakeStatus{true, s.until->toLocal()}));

        // Stops one millisecond short of the end. For the 60-second row that is 59999 ms, which
        // leaves exactly 1 ms remaining and nothing recorded yet.
        f.timers.advance(Millis(runs * 1000 - 1));
        f.settle();
        QVERIFY(f.keepAwake->isKeepAwakeActive());
        QCOMPARE(f.keepAwake->keepAwakeRemaining(f.keepAwake->status()), Millis(1));
        QVERIFY(f.history.records.isEmpty());

        f.timers.advance(1ms);
        f.settle();
        QCOMPARE(f.keepAwake->state(), KeepAwakeState{});
        QCOMPARE(f.keepAwake->status(), KeepAwakeStatus{});
        QCOMPARE(f.keepAwake->seconds(), std::optional<qint64>());
        // One cancel came from the start and one from the end of the period.
        QCOMPARE(f.channel.callCount(native::cancelKeepAwake), 2);
        QVERIFY(f.notices.state());
        QCOMPARE(f.notices.state()->message, QStringLiteral("Keep awake stopped automatically"));
        QVERIFY(!f.notices.state()->isError);
        // The record carries the clamped length, so a request for 30 seconds is recorded as 60.
        QCOMPARE(f.history.records, QList<PowerHistoryRecord>{f.localStop(QStringLiteral("keep-awake-elapsed"), runs)});
        QCOMPARE(f.timers.pending(), 0);
    }

    // Timers stand still while the machine sleeps; the period's end is its wall-clock time.
    void machineThatSleptEndsThePeriodOnWake()
    {
        Fixture f;
        f.start(1h);
        f.timers.advance(10s);
        // Moves the wall clock without firing timers. The time is now 10 + 7200 = 7210 seconds
        // after the start, 3610 past the end of the one-hour period.
        f.clock.setWallMicros(f.clock.nowMicros() + 2 * 3600 * qint64(1'000'000)); // slept two hours
        QVERIFY(!f.keepAwake->isKeepAwakeActive());
        // The state still holds its end time because no timer has fired yet. The remaining time is
        // floored at zero instead of going negative.
        QCOMPARE(f.keepAwake->keepAwakeRemaining(KeepAwakeStatus{true, f.keepAwake->state().until}), Millis(0));
        // The end is checked against the wall clock at intervals, so one interval is enough to
        // notice that it has passed.
        f.timers.advance(KeepAwakeNotifier::endCheckInterval);
        f.settle();
        QCOMPARE(f.keepAwake->state(), KeepAwakeState{});
        // The recorded length is the period's 3600 seconds, not the 7210 that went by.
        QCOMPARE(f.history.records, QList<PowerHistoryRecord>{f.localStop(QStringLiteral("keep-awake-elapsed"), 3600)});
    }

    void stopWhileIdleStillReleasesTheHost()
    {
        Fixture f;
        // The result tells whether a period was ended. The native cancel is sent either way.
        QCOMPARE(test::runTask(f.keepAwake->stopKeepAwake()), false);
        QCOMPARE(f.channel.methods(), QStringList{QStringLiteral("cancelKeepAwake")});
        QVERIFY(f.history.records.isEmpty());
        QVERIFY(!f.notices.state());
    }

    void stopWhileActiveEndsThePeriodWithoutHistory()
    {
        Fixture f;
        f.start(10min);
        QCOMPARE(test::runTask(f.keepAwake->stopKeepAwake()), true);
        QCOMPARE(f.keepAwake->state(), KeepAwakeState{});
        QVERIFY(!f.keepAwake->endTimerRunning());
        // Goes well past the original ten-minute end to prove that no leftover timer reports a
        // second stop.
        f.timers.advance(20min);
        f.settle();
        QVERIFY(f.history.records.isEmpty()); // the caller records a user's or peer's stop
        QVERIFY(!f.notices.state());
    }

    void failedHoldLeavesThePeriodIdle()
    {
        Fixture f;
        // The native call itself succeeds but answers false, which counts as a refused hold and
        // throws.
        f.channel.queueReply(native::keepAwake, NativeReply::withValue(false));
        QVERIFY_THROWS_EXCEPTION(NativeCallError, f.start(10min));
        QCOMPARE(f.keepAwake->state(), KeepAwakeState{});
        QVERIFY(!f.keepAwake->endTimerRunning());
    }

    // A new start replaces the running period, cancelling the old one natively, with no history.
    void startWhileActiveRestarts()
    {
        Fixture f;
        f.start(10min);
        f.timers.advance(100s);
        f.start(2min, QStringLiteral("Laptop"));
        QCOMPARE(f.channel.methods(), (QStringList{QStringLiteral("cancelKeepAwake"), QStringLiteral("keepAwake"),
                                                   QStringLiteral("cancelKeepAwake"), QStringLiteral("keepAwake")}));
        QCOMPARE(f.keepAwake->seconds(), std::optional<qint64>(120));
        QVERIFY(f.history.records.isEmpty());
        f.timers.advance(2min);
        f.settle();
        QCOMPARE(f.history.records, QList<PowerHistoryRecord>{f.localStop(QStringLiteral("keep-awake-elapsed"), 120)});
        // Now 100 + 120 + 600 = 820 seconds after the first start, beyond that period's end at
        // 600. The count stays at one, so the replaced period left no end of its own.
        f.timers.advance(10min);
        f.settle();
        QCOMPARE(f.history.records.size(), 1);
    }

    // A failed release leaves the hold in place: the state and the end timer stay, so the period
    // can still end.
    void failedStopKeepsTheEndTimer()
    {
        Fixture f;
        f.start(10min);
        const KeepAwakeState before = f.keepAwake->state();
        f.channel.queueReply(native::cancelKeepAwake, hostError());
        QVERIFY_THROWS_EXCEPTION(PowerActionException, test::runTask(f.keepAwake->stopKeepAwake()));
        QCOMPARE(f.keepAwake->state(), before);
        QVERIFY(f.keepAwake->endTimerRunning());
        // The queued failure was used up by the first stop, so the release at the period's end
        // succeeds.
        f.timers.advance(10min);
        f.settle();
        QCOMPARE(f.keepAwake->state(), KeepAwakeState{});
        QCOMPARE(f.history.records, QList<PowerHistoryRecord>{f.localStop(QStringLiteral("keep-awake-elapsed"), 600)});
    }

    // At the period's end nobody awaits the release: its failure is logged and noticed once, and
    // the release is tried again until it succeeds.
    void failedReleaseAtTheEndIsReportedAndRetried()
    {
        Fixture f;
        test::LogCapture logs;
        f.start(1min);
        // Queued after the start, because the start's own cancel would otherwise consume the first
        // failure. These two meet the release at the end and the first retry.
        f.channel.queueReply(native::cancelKeepAwake, hostError());
        f.channel.queueReply(native::cancelKeepAwake, hostError());
        f.timers.advance(1min);
        f.settle();
        QCOMPARE(logs.lines(QStringLiteral("PowerController")),
                 QStringList{QStringLiteral("Failed to stop keep awake automatically")});
        QVERIFY(f.notices.state());
        QVERIFY(f.notices.state()->isError);
        QCOMPARE(f.notices.state()->code, std::optional<QString>(QStringLiteral("cancelBroken")));
        QCOMPARE(f.notices.state()->message,
                 QStringLiteral("Keep awake off: PowerActionException(cancelBroken): cannot release"));
        QVERIFY(f.history.records.isEmpty());
        QVERIFY(f.keepAwake->endTimerRunning());

        f.timers.advance(KeepAwakeNotifier::cancelRetryDelay);
        f.settle();
        QCOMPARE(f.notices.state()->id, 1); // the second failure is only logged
        QCOMPARE(logs.lines(QStringLiteral("PowerController")).size(), 2);

        f.timers.advance(KeepAwakeNotifier::cancelRetryDelay);
        f.settle();
        QCOMPARE(f.keepAwake->state(), KeepAwakeState{});
        QCOMPARE(f.notices.state()->message, QStringLiteral("Keep awake stopped automatically"));
        // The time spent retrying is not added to the recorded length.
        QCOMPARE(f.history.records, QList<PowerHistoryRecord>{f.localStop(QStringLiteral("keep-awake-elapsed"), 60)});
        // The start, the failed release at the end, the failed retry and the retry that succeeded.
        QCOMPARE(f.channel.callCount(native::cancelKeepAwake), 4);
        QVERIFY(!f.keepAwake->endTimerRunning());
    }

    void goingAwayActionsEndAnActivePeriod_data()
    {
        QTest::addColumn<PowerAction>("action");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("ends");
        // These four end a running period, while lock and display-off leave it alone. When idle
        // they send no native cancel, unlike stopKeepAwake().
        for (PowerAction a : {PowerAction::sleep, PowerAction::restart, PowerAction::shutdown, PowerAction::logout}) {
            QTest::addRow("%s, active", qPrintable(wireName(a))) << a << true << true;
            QTest::addRow("%s, idle", qPrintable(wireName(a))) << a << false << false;
        }
        QTest::newRow("lock, active") << PowerAction::lock << true << false;
        QTest::newRow("display-off, active") << PowerAction::displayOff << true << false;
    }
    void goingAwayActionsEndAnActivePeriod()
    {
        QFETCH(PowerAction, action);
        QFETCH(bool, active);
        QFETCH(bool, ends);
        Fixture f;
        if (active)
            f.start(10min);
        // Starting has already cancelled once, so the count is compared with this baseline: 1 when
        // active, 0 when idle.
        const int cancels = f.channel.callCount(native::cancelKeepAwake);
        test::runTask(f.keepAwake->stopKeepAwakeForAction(action));
        QCOMPARE(f.channel.callCount(native::cancelKeepAwake), cancels + (ends ? 1 : 0));
        QCOMPARE(f.keepAwake->isKeepAwakeActive(), active && !ends);
        QCOMPARE(f.history.records,
                 ends ? QList<PowerHistoryRecord>{f.localStop(QStringLiteral("power-action"), std::nullopt)}
                      : QList<PowerHistoryRecord>{});
    }

    void failedStopsAreRecordedAndPassedOn_data()
    {
        // The reason expected for the failed attempt. A stop before an action changes its reason
        // to "power-action" once it succeeds, while a stop at exit uses "app-exit" for both
        // results.
        QTest::addColumn<bool>("onExit");
        QTest::addColumn<QString>("reason");
        QTest::newRow("before sleep") << false << "request-failed";
        QTest::newRow("at exit") << true << "app-exit";
    }
    void failedStopsAreRecordedAndPassedOn()
    {
        QFETCH(bool, onExit);
        QFETCH(QString, reason);
        Fixture f;
        f.start(10min);
        f.channel.queueReply(native::cancelKeepAwake, hostError());
        // Makes a new task on each call, since the stop is run three times.
        auto stop = [&] {
            return onExit ? f.keepAwake->stopKeepAwakeOnExit()
                          : f.keepAwake->stopKeepAwakeForAction(PowerAction::sleep);
        };
        // The failure is written to history and still thrown, so the caller learns that the hold
        // remains.
        QVERIFY_THROWS_EXCEPTION(PowerActionException, test::runTask(stop()));
        QCOMPARE(f.history.records,
                 QList<PowerHistoryRecord>{f.localStop(reason, std::nullopt, PowerHistoryResult::failed)});
        // The failed stop kept the period active, so a second attempt has something to end and
        // adds a "performed" record.
        test::runTask(stop());
        QCOMPARE(f.history.records.last(),
                 f.localStop(onExit ? QStringLiteral("app-exit") : QStringLiteral("power-action"), std::nullopt));
        QVERIFY(!f.keepAwake->isKeepAwakeActive());
        // Idle: nothing more to end or record.
        test::runTask(stop());
        QCOMPARE(f.history.records.size(), 2);
    }

    // A history store that cannot write loses the line, not the stop.
    void historyFailureDoesNotFailTheStop()
    {
        Fixture f;
        f.start(10min);
        f.history.failWrites = true;
        // An exception escaping from the history write would fail the test here.
        test::runTask(f.keepAwake->stopKeepAwakeOnExit());
        QVERIFY(!f.keepAwake->isKeepAwakeActive());
    }

    void disposalReleasesTheHost()
    {
        Fixture f;
        f.start(10min);
        // Makes the release fail during destruction, where no caller can receive the error.
        // Destruction must still finish and leave no timer pending.
        f.channel.queueReply(native::cancelKeepAwake, hostError());
        f.keepAwake.reset();
        QCOMPARE(f.channel.methods().last(), QStringLiteral("cancelKeepAwake"));
        QCOMPARE(f.timers.pending(), 0);
    }
};

// Creates a QCoreApplication, whose event loop settle() relies on, without needing a display.
QTEST_GUILESS_MAIN(TestKeepAwake)
} // namespace tst_keep_awake

#include "tst_keep_awake.moc"
