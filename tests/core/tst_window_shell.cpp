/*
 * Checks WindowShell over fakes: delayed saving of the geometry, closing to the tray or exiting,
 * restoring, visibility, the on-top question and brightness. A test sets up the fake window, store
 * or channel, calls the shell, then reads back recorded calls, writes and log lines. Time is fake,
 * so waiting means advancing the timers and then calling settle(), which lets the resumed
 * coroutines run before anything is checked. The one exception is the test of the main-loop wait,
 * which uses real time.
 */
#include "core/oneshot.h"
#include "core/startup/bounded_wait.h"
#include "core/startup/window_shell.h"
#include "support/fake_native_channel.h"
#include "support/fake_time.h"
#include "support/fake_window.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

using namespace vv;
using namespace vv::test;

namespace tst_window_shell {

namespace {
// One shell over fakes; the exit clean-ups record their start and may be made to hang.
struct Fixture {
    // The shell is declared last and so is destroyed first, while the fakes it refers to still
    // exist. The timers likewise come after the clock they use.
    FakeClock clock;
    FakeTimers timers{clock};
    FakeWindowManager window;
    FakeGeometryStore store;
    FakeNativeChannel channel;
    // This flag and trayAvailable are read through callbacks, so a test may change them at any
    // time.
    bool closeToTray = false;
    bool trayAvailable = true;
    // Copied into the environment by make(), so a change takes effect only after calling make()
    // again.
    bool macOS = false;
    QStringList cleanups;
    OneShot<bool> announcementGate; // the announcement waits on it while hangAnnouncement is set
    bool hangAnnouncement = false;
    // Exit codes handed to endProcess, recorded in place of ending the test process.
    QList<int> endedWith;
    std::unique_ptr<WindowShell> shell;

    Fixture() { make(); }
    void make()
    {
        // Safe to call again: the new shell is built first, then the assignment destroys the old
        // one.
        WindowShellEnvironment s;
        s.macOS = macOS;
        s.closeToTray = [this] { return closeToTray; };
        s.trayAvailable = [this] { return trayAvailable; };
        s.themeMode = [] { return ThemeMode::system; };
        s.systemBrightness = [] { return Brightness::dark; };
        // The co_return is what makes this lambda a coroutine. It finishes without suspending.
        s.stopKeepAwakeOnExit = [this]() -> QCoro::Task<void> {
            cleanups << QStringLiteral("keepAwake");
            co_return;
        };
        s.destroyTray = [this]() -> QCoro::Task<void> {
            cleanups << QStringLiteral("tray");
            co_return;
        };
        s.sendExitAnnouncement = [this]() -> QCoro::Task<void> {
            // Noted before the wait, so the list shows that the announcement was started even when
            // it hangs.
            cleanups << QStringLiteral("announce");
            if (hangAnnouncement)
                co_await announcementGate;
        };
        s.endProcess = [this](int code) { endedWith << code; };
        s.channel = &channel;
        shell = std::make_unique<WindowShell>(window, s, timers);
        shell->setGeometryStore(&store);
    }
    // Moves fake time in small steps, letting queued resumptions run, until the task is done.
    template <typename T> bool runFor(QCoro::Task<T> &task, Millis total, Millis step = Millis(10))
    {
        // A task that needs no timer finishes here, with no fake time spent.
        settle();
        // A timer armed by a resumed step starts counting only at the next advance, so one jump
        // over the whole time could leave it unfired. With steps of 10 ms it starts at most one
        // step late; 300 ms makes 30 steps. A task still pending at the end gives false.
        for (Millis t{0}; t < total && !task.isReady(); t += step) {
            timers.advance(step);
            settle();
        }
        return task.isReady();
    }
};

// The error logged with the first line of that message.
QString errorOf(const LogCapture &logs, const QString &message)
{
    // The two fallback texts differ, so a failed comparison tells a line logged without an error
    // from a line that was never logged.
    for (const LogRecord &r : logs.records)
        if (r.message == message)
            return r.error.value_or(QStringLiteral("(no error)"));
    return QStringLiteral("(not logged)");
}
} // namespace

class TestWindowShell : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void movesWithinDebounceWriteOnce()
    {
        Fixture f;
        f.window.pos = QPointF(10, 20);
        // The events come at 0, 100 and 200 ms, and each one restarts the 300 ms delay. The single
        // write is therefore due at 500 ms: nothing after another 299 ms, then the write 1 ms
        // later.
        f.shell->windowEvent(QStringLiteral("moved"));
        f.timers.advance(Millis(100));
        f.window.pos = QPointF(30, 40);
        f.shell->windowEvent(QStringLiteral("moved"));
        f.timers.advance(Millis(100));
        // The position changes too, but only a resize is reported. The write holds 30, 40 from the
        // last move and 900 × 700 from this event, so an event refreshes just its own half.
        f.window.pos = QPointF(50.5, 60);
        f.window.sz = QSizeF(900, 700);
        f.shell->windowEvent(QStringLiteral("resized"));
        f.timers.advance(Millis(299));
        settle();
        QCOMPARE(f.store.writes.size(), 0);
        f.timers.advance(Millis(1));
        settle();
        QCOMPARE(f.store.writes, QStringList{QStringLiteral(R"({"x":30.0,"y":40.0,"width":900.0,"height":700.0})")});

        // Ignored events schedule nothing; a later move writes again.
        f.shell->windowEvent(QStringLiteral("blur"));
        f.shell->windowEvent(QStringLiteral("maximize"));
        QVERIFY(!f.shell->persistScheduled());
        f.window.pos = QPointF(70, 80);
        f.shell->onWindowMoved();
        f.timers.advance(Millis(300));
        settle();
        QCOMPARE(f.store.writes.size(), 2);
    }

    void positionOnNoDisplayIsNotSaved()
    {
        Fixture f;
        // The delay runs out as usual, but a position outside the displays is not written, so it
        // cannot replace a usable saved one.
        f.window.pos = QPointF(-500, 20);
        f.shell->onWindowMoved();
        f.timers.advance(Millis(300));
        settle();
        QVERIFY(f.store.writes.isEmpty());
    }

    void persistWithoutStoreIsSkipped()
    {
        Fixture f;
        // A null store is allowed. The timer still fires and must not use it; the fixture's store
        // stays around to show that it received nothing.
        f.shell->setGeometryStore(nullptr);
        f.shell->onWindowMoved();
        f.timers.advance(Millis(300));
        settle();
        QVERIFY(f.store.writes.isEmpty());
    }

    void closeToTrayHidesAndKeepsRunning_data()
    {
        QTest::addColumn<bool>("macOS");
        QTest::addColumn<bool>("hideFails");
        QTest::addColumn<QStringList>("expectedCalls");
        // The lists are compared whole, so an extra window call fails the row as well as a missing
        // one.
        QTest::newRow("linux") << false << false << QStringList{QStringLiteral("hide")};
        QTest::newRow("macOS leaves the Dock")
            << true << false << QStringList{QStringLiteral("hide"), QStringLiteral("setSkipTaskbar")};
        // When hiding fails the window is minimised instead, and the application keeps running.
        QTest::newRow("hide fails: minimise")
            << false << true << QStringList{QStringLiteral("hide"), QStringLiteral("minimize")};
    }
    void closeToTrayHidesAndKeepsRunning()
    {
        QFETCH(bool, macOS);
        QFETCH(bool, hideFails);
        QFETCH(QStringList, expectedCalls);
        Fixture f;
        // The flag was copied when the fixture was built, so the shell has to be made again.
        f.macOS = macOS;
        f.make();
        f.closeToTray = true;
        f.window.visible = true;
        if (hideFails)
            f.window.failing << QStringLiteral("hide");
        LogCapture logs;
        // Drops calls made during set-up, so that the list covers the close alone.
        f.window.calls.clear();
        auto task = f.shell->handleWindowClose();
        QVERIFY(f.runFor(task, Millis(300)));
        QCOMPARE(f.window.calls, expectedCalls);
        // Outside macOS this path leaves the taskbar entry alone; hideToTray() does not.
        QCOMPARE(f.window.skipTaskbar, macOS);
        QVERIFY(f.cleanups.isEmpty());
        // Reset after hiding, so that the next close is handled too. After an exit it stays set.
        QVERIFY(!f.shell->closing());
        QVERIFY(!f.shell->exiting());
        // The close saves the geometry itself: no move or resize event came before it.
        QCOMPARE(f.store.writes.size(), 1);
        QCOMPARE(
            logs.lines(QStringLiteral("WindowWatcher")).contains(QStringLiteral("Failed to hide window while closing")),
            hideFails);
    }

    void closeExits_data()
    {
        QTest::addColumn<bool>("closeToTray");
        QTest::addColumn<bool>("trayAvailable");
        // Either condition alone leads to the exit: hiding needs the setting on and a tray to come
        // back from.
        QTest::newRow("close-to-tray off") << false << true;
        QTest::newRow("no tray to hide into") << true << false;
    }
    void closeExits()
    {
        QFETCH(bool, closeToTray);
        QFETCH(bool, trayAvailable);
        Fixture f;
        f.closeToTray = closeToTray;
        f.trayAvailable = trayAvailable;
        f.window.visible = true;
        // Set so that the check below shows the exit clearing it.
        f.window.preventClose = true;
        auto task = f.shell->handleWindowClose();
        // A second close and a tray "Quit" during the exit do nothing.
        auto second = f.shell->handleWindowClose();
        auto quit = f.shell->exitApp();
        QVERIFY(f.runFor(task, Millis(500)));
        // The extra calls finish instead of staying suspended, and the counts below show that they
        // repeated no step.
        QVERIFY(second.isReady() && quit.isReady());
        QCOMPARE(f.store.writes.size(), 1);
        // The order is fixed, and each clean-up starts once in spite of three requests.
        QCOMPARE(f.cleanups,
                 (QStringList{QStringLiteral("keepAwake"), QStringLiteral("tray"), QStringLiteral("announce")}));
        // Hidden once by the close; the exit does not hide again.
        QCOMPARE(f.window.calls.count(QStringLiteral("hide")), 1);
        QVERIFY(f.window.destroyed);
        QVERIFY(!f.window.preventClose);
        // Ending the process is kept for the case where destroying the window fails.
        QVERIFY(f.endedWith.isEmpty());
        QVERIFY(f.shell->closing());
    }

    void exitWithHangingAnnouncementEndsAfterBound()
    {
        Fixture f;
        f.hangAnnouncement = true;
        LogCapture logs;
        auto task = f.shell->exitApp();
        // Lets the exit reach its wait and arm the 400 ms timer. Without this the 399 ms could
        // pass before the timer exists, and the bound would seem longer.
        settle();
        f.timers.advance(Millis(399));
        settle();
        QVERIFY(!task.isReady());
        QVERIFY(!f.window.destroyed);
        // 399 + 1 = 400 ms: the bound is reached and the window is destroyed although the
        // announcement still hangs.
        f.timers.advance(Millis(1));
        settle();
        QVERIFY(task.isReady());
        QVERIFY(f.window.destroyed);
        QCOMPARE(errorOf(logs, QStringLiteral("Exit cleanup did not complete")),
                 QStringLiteral("not finished within 400 ms"));
        // The announcement finishing late touches nothing.
        f.announcementGate.send(true);
        settle();
        QCOMPARE(f.window.calls.count(QStringLiteral("destroy")), 1);
    }

    // After the main loop: the wait sleeps until the task ends or the bound passes, it does not
    // spin (a spinning wait used nearly all of a core). CPU time, not wall time, is compared.
    void loopWaitSleepsUntilDoneOrBound()
    {
        // Nothing sends on this gate, so the first wait can end only at its bound.
        OneShot<bool> never;
        // User plus system time of the whole process in milliseconds: seconds × 1000 plus
        // microseconds ÷ 1000.
        const auto cpuMs = [] {
            rusage u{};
            getrusage(RUSAGE_SELF, &u);
            return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0
                   + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
        };
        const double before = cpuMs();
        // The gate is a parameter because parameters are kept in the coroutine's frame. A capture
        // would live in the temporary lambda, which is gone at the end of the statement.
        QVERIFY(!runLoopUntilDone([](OneShot<bool> &gate) -> QCoro::Task<void> { co_await gate; }(never), Millis(500)));
        // A spinning wait would use close to 500 ms of processor time; 150 leaves room for other
        // work in the process.
        QVERIFY2(cpuMs() - before < 150, qPrintable(QString::number(cpuMs() - before)));
        QTimer later;
        later.setSingleShot(true);
        OneShot<bool> soon;
        QObject::connect(&later, &QTimer::timeout, [&] { soon.send(true); });
        // A real timer, which fires only if the wait keeps the event loop running.
        later.start(20);
        QElapsedTimer wall;
        wall.start();
        QVERIFY(runLoopUntilDone([](OneShot<bool> &gate) -> QCoro::Task<void> { co_await gate; }(soon), Millis(60000)));
        // The gate opens after about 20 ms. Ending well before the 60 s bound proves that the gate
        // ended the wait, and 30 s leaves slow machines plenty of room.
        QVERIFY(wall.elapsed() < 30000);
    }

    // The line says why, also when the store refused the write.
    void closeWithRefusingStoreLogsItsError()
    {
        Fixture f;
        f.closeToTray = true;
        f.window.visible = true;
        f.store.failWrites = true;
        LogCapture logs;
        auto task = f.shell->handleWindowClose();
        // The refused write does not hold up the close.
        QVERIFY(f.runFor(task, Millis(300)));
        QCOMPARE(errorOf(logs, QStringLiteral("Failed to persist window dimensions while closing")),
                 QStringLiteral("store refused the write"));
    }

    void failingStepsAreLoggedAndExitGoesOn()
    {
        Fixture f;
        // Only two members are set and no geometry store is given, so the exit also has to get by
        // without a tray, an announcement or a channel.
        WindowShellEnvironment s;
        s.stopKeepAwakeOnExit = []() -> QCoro::Task<void> {
            // In a coroutine the exception is kept in the task and appears where the task is
            // awaited. Without the co_return below, this would be a plain function that throws at
            // the call itself.
            throw std::runtime_error("no keep-awake service");
            co_return;
        };
        s.endProcess = [&f](int code) { f.endedWith << code; };
        f.shell = std::make_unique<WindowShell>(f.window, s, f.timers);
        f.window.failing << QStringLiteral("hide") << QStringLiteral("destroy");
        LogCapture logs;
        auto task = f.shell->exitApp();
        // 100 ms is well under the 400 ms bound, so a failing step must not make the exit wait for
        // it.
        QVERIFY(f.runFor(task, Millis(100)));
        const QStringList lines = logs.lines(QStringLiteral("TrayHelper"));
        QVERIFY(lines.contains(QStringLiteral("Failed to hide window while exiting")));
        QVERIFY(lines.contains(QStringLiteral("Failed to stop keep awake while exiting")));
        QVERIFY(lines.contains(QStringLiteral("Failed to destroy window while exiting")));
        // The keep-awake failure is caught where it happens, so the clean-up still counts as complete.
        QVERIFY(!lines.contains(QStringLiteral("Exit cleanup did not complete")));
        // The window could not be destroyed, so the process is ended directly, once and with code
        // 0.
        QCOMPARE(f.endedWith, QList<int>{0});
    }

    void restoreGeometry()
    {
        Fixture f;
        f.store.json = QStringLiteral(R"({"x":10,"y":20,"width":900,"height":700})");
        f.shell->restoreWindowGeometry(f.store);
        // The minimum is set as well as the size and position.
        QCOMPARE(f.window.minimum, QSizeF(400, 500));
        QCOMPARE(f.window.sz, QSizeF(900, 700));
        QCOMPARE(f.window.pos, QPointF(10, 20));
        QVERIFY(!f.window.centred);

        // A new fixture, because the fake window keeps its position and its list of calls.
        Fixture off;
        // x 4000 is outside the displays, so the saved size is dropped too and the default is
        // used.
        off.store.json = QStringLiteral(R"({"x":4000,"y":20,"width":900,"height":700})");
        off.shell->restoreWindowGeometry(off.store);
        QCOMPARE(off.window.sz, QSizeF(820, 680));
        QVERIFY(off.window.centred);
        // Setting a position as well would move the window away from the centre.
        QVERIFY(!off.window.calls.contains(QStringLiteral("setPosition")));
    }

    void showAndHideFollowSkipTaskbar()
    {
        Fixture f;
        f.window.minimized = true;
        // Checked without settle(): showing and hiding are done by the time the calls return.
        auto show = f.shell->showWindow();
        QVERIFY(f.window.visible && !f.window.minimized && f.window.focused && !f.window.skipTaskbar);
        auto hide = f.shell->hideToTray();
        // The taskbar entry goes even though macOS is false here, unlike when the window is closed
        // to the tray.
        QVERIFY(!f.window.visible && f.window.skipTaskbar);
    }

    void onTop_data()
    {
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("minimized");
        QTest::addColumn<bool>("focused");
        QTest::addColumn<int>("reply"); // 0 true, 1 false, 2 no value, 3 error, 4 not implemented
        QTest::addColumn<bool>("expected");
        QTest::addColumn<bool>("asked");
        // The host would answer true here, but a hidden window settles the question before it is
        // asked.
        QTest::newRow("hidden") << false << false << true << 0 << false << false;
        QTest::newRow("minimised") << true << true << true << 0 << false << false;
        // The host's answer outranks focus: this window is on top without being focused.
        QTest::newRow("host says on top") << true << false << false << 0 << true << true;
        QTest::newRow("host says not") << true << false << true << 1 << false << true;
        // A successful reply without a value means false. It is not an error, so focus is not
        // consulted.
        QTest::newRow("no value counts as not") << true << false << true << 2 << false << true;
        // After an error the answer is the window's focus: true here, false in the next row.
        QTest::newRow("error: focused") << true << false << true << 3 << true << true;
        QTest::newRow("error: not focused") << true << false << false << 3 << false << true;
        QTest::newRow("not implemented: focused") << true << false << true << 4 << true << true;
    }
    void onTop()
    {
        QFETCH(bool, visible);
        QFETCH(bool, minimized);
        QFETCH(bool, focused);
        QFETCH(int, reply);
        QFETCH(bool, expected);
        QFETCH(bool, asked);
        Fixture f;
        f.window.visible = visible;
        f.window.minimized = minimized;
        f.window.focused = focused;
        const QString method = QString(native::isAppWindowOnTop);
        switch (reply) {
        case 0:
            f.channel.setReply(method, NativeReply::withValue(true));
            break;
        case 1:
            f.channel.setReply(method, NativeReply::withValue(false));
            break;
        case 2:
            f.channel.setReply(method, NativeReply::withValue());
            break;
        case 3:
            f.channel.setReply(method, NativeReply::failure(QStringLiteral("x"), QStringLiteral("y")));
            break;
        // Covers 4: with no reply set, the fake channel acts as if the method were not
        // implemented.
        default:
            break;
        }
        QCOMPARE(runTask(f.shell->windowIsOnTop()), expected);
        // At most one question per check; a failure is not retried.
        QCOMPARE(f.channel.callCount(method), asked ? 1 : 0);
    }

    void brightnessFollowsSystemOnlyInSystemMode()
    {
        Fixture f;
        f.shell->onPlatformBrightnessChanged();
        // The fixture reports system mode and a dark system, so the event passes dark on to the
        // window.
        QCOMPARE(f.window.brightness, std::optional(Brightness::dark));
        f.window.failing << QStringLiteral("setBrightness");
        LogCapture logs;
        // This call catches the window's error and logs it, while applySystemBrightness() below
        // lets it through, so whoever calls that one directly must handle it.
        f.shell->updateWindowBrightness();
        QVERIFY(
            logs.lines(QStringLiteral("WindowWatcher")).contains(QStringLiteral("Failed to update window brightness")));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, f.shell->applySystemBrightness(Brightness::light));
    }
};

QTEST_GUILESS_MAIN(TestWindowShell)
} // namespace tst_window_shell

#include "tst_window_shell.moc"
