/*
 * Qt Test cases that run the power bridge and the permission helper against a fake native channel,
 * so no real machine is locked or put to sleep. Host replies are scripted on the channel, the call
 * under test is run to its end as a coroutine, and then both the outcome and the calls the channel
 * saw are compared. The helper's cases use a fake view that records the sheets it is asked to show
 * and holds its answer until the test gives one. The helper's "dialog showing" state is static and
 * therefore shared by all cases, so each case that raises an error waits for it to clear before it
 * ends.
 */
#include "net/power/power_channel.h"
#include "net/power/power_permissions.h"
#include "core/oneshot.h"
#include "support/fake_native_channel.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QTest>

using namespace vv;

namespace tst_power_channel {

namespace {

// What a failed call turned into.
struct Thrown {
    QString kind; // "none", "state", "power", "unsupported", "not-implemented", "other"
    // Stays empty for "none" and "other", which carry nothing to compare.
    QString text;
    // Filled for "power" alone, because the other kinds are caught without reading a code.
    QString code;
};

// Runs the task to its end and sorts the result into a plain struct that data rows can compare as
// strings. Index 0 of the outcome means the task finished; otherwise index 1 holds the exception.
Thrown outcomeOf(QCoro::Task<void> task)
{
    auto outcome = test::runTaskOutcome(std::move(task));
    if (outcome.index() == 0)
        return {QStringLiteral("none"), {}, {}};
    // A stored exception shows its type only when thrown again, so the catch clauses below do the
    // sorting.
    try {
        std::rethrow_exception(std::get<1>(outcome));
    } catch (const PowerActionException &e) {
        return {QStringLiteral("power"), e.message(), e.code()};
    } catch (const NativeCallError &e) {
        return {QStringLiteral("state"), QString::fromUtf8(e.what()), {}};
    } catch (const UnsupportedPowerActionError &e) {
        return {QStringLiteral("unsupported"), QString::fromUtf8(e.what()), {}};
    } catch (const NativeNotImplementedError &e) {
        return {QStringLiteral("not-implemented"), QString::fromUtf8(e.what()), {}};
    } catch (...) {
        // An unexpected type becomes its own kind, so the row fails on a readable comparison
        // instead of an exception escaping from the test.
        return {QStringLiteral("other"), {}, {}};
    }
}

// A view that answers its confirmation sheet when the test says so.
class FakePromptContext final : public PermissionPromptContext {
public:
    bool mounted() const override { return isMounted; }
    // Records the request first and then suspends on the answer, so a test can inspect the sheet
    // while it is still open.
    QCoro::Task<std::optional<bool>> showConfirmSheet(QString title, QString message, QString confirmLabel,
                                                      bool destructive) override
    {
        shown.append({title, message, confirmLabel});
        lastDestructive = destructive;
        // A sent value is the button pressed; closing the channel instead stands for a sheet
        // dismissed without a choice.
        co_return co_await answer;
    }
    // Set to false to act as a view that has gone away before the sheet could be shown.
    bool isMounted = true;
    QList<QStringList> shown;
    bool lastDestructive = false;
    // Has to be sent or closed once a sheet is up, or the helper's coroutine stays suspended and
    // its static flag stays set for the cases that follow.
    OneShot<bool> answer;
};

} // namespace

class TestPowerChannel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rows fix the rule that a host call succeeds only on the boolean true. A reply without an
    // error that is anything else becomes a "state" failure worded "<method> failed", while a host
    // error keeps its own code.
    void invokeNativeMapsReplies_data()
    {
        QTest::addColumn<NativeReply>("reply");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("code");
        QTest::newRow("true") << NativeReply::withValue(true) << "none"
                              << ""
                              << "";
        QTest::newRow("false") << NativeReply::withValue(false) << "state"
                               << "lock failed"
                               << "";
        QTest::newRow("no value") << NativeReply::withValue() << "state"
                                  << "lock failed"
                                  << "";
        // An integer 1 would turn into true under a loose conversion; expecting a failure here
        // ties the check to the type as well as the value.
        QTest::newRow("not a bool") << NativeReply::withValue(1) << "state"
                                    << "lock failed"
                                    << "";
        QTest::newRow("host error with message")
            << NativeReply::failure(QStringLiteral("accessibilityNotPermitted"), QStringLiteral("Needs permission"))
            << "power"
            << "Needs permission"
            << "accessibilityNotPermitted";
        // With an empty host message the text falls back to "lock failed", but the host's code
        // still has to come through, since callers tell permission errors apart by it.
        QTest::newRow("host error without message")
            << NativeReply::failure(QStringLiteral("lockFailed"), QString()) << "power"
            << "lock failed"
            << "lockFailed";
        QTest::newRow("not implemented") << NativeReply::notImplemented() << "not-implemented"
                                         << "lock is not implemented by the host"
                                         << "";
    }
    void invokeNativeMapsReplies()
    {
        QFETCH(NativeReply, reply);
        QFETCH(QString, kind);
        test::FakeNativeChannel channel;
        channel.setReply(native::lock, reply);
        MacosPowerChannel bridge(channel);
        const Thrown thrown = outcomeOf(bridge.invokeNative(native::lock));
        QCOMPARE(thrown.kind, kind);
        // QTEST compares with the named column of the current row, so these two need no fetched
        // variable.
        QTEST(thrown.text, "text");
        QTEST(thrown.code, "code");
        // One call in total, also for the failing replies: a failure is reported and not tried
        // again.
        QCOMPARE(channel.methods(), QStringList{QStringLiteral("lock")});
    }

    // An invalid QVariant in the last column means the method is called without arguments.
    void actionsCallTheirMethod_data()
    {
        QTest::addColumn<PowerAction>("action");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("arguments");
        // Both display actions share one host method and differ only in this flag, so a swapped
        // flag would turn the screen the wrong way without any error.
        const auto display = [](bool on) { return QVariant(QVariantMap{{QStringLiteral("displayOn"), on}}); };
        QTest::newRow("sleep") << PowerAction::sleep << "sleep" << QVariant();
        QTest::newRow("lock") << PowerAction::lock << "lock" << QVariant();
        QTest::newRow("display on") << PowerAction::displayOn << "setDisplayOn" << display(true);
        QTest::newRow("display off") << PowerAction::displayOff << "setDisplayOn" << display(false);
        QTest::newRow("restart") << PowerAction::restart << "restart" << QVariant();
        QTest::newRow("shutdown") << PowerAction::shutdown << "shutdown" << QVariant();
        QTest::newRow("logout") << PowerAction::logout << "logout" << QVariant();
        QTest::newRow("keep awake") << PowerAction::keepAwake << "keepAwake" << QVariant();
        // The host's name for stopping is not the action's name, so the method cannot be derived
        // from the enumerator.
        QTest::newRow("keep awake stop") << PowerAction::keepAwakeStop << "cancelKeepAwake" << QVariant();
    }
    void actionsCallTheirMethod()
    {
        QFETCH(PowerAction, action);
        QFETCH(QString, method);
        QFETCH(QVariant, arguments);
        test::FakeNativeChannel channel;
        // Answers true to whatever is called, so a wrong method name shows up in the comparison of
        // the calls and not as a failed action.
        channel.responder = [](const QString &, const QVariant &) { return NativeReply::withValue(true); };
        MacosPowerChannel bridge(channel);
        // The 600 seconds are given for each action, keep awake included, to show that the
        // duration stays on this side.
        QCOMPARE(outcomeOf(bridge.invokeNativePowerAction(action, 600)).kind, QStringLiteral("none"));
        QCOMPARE(channel.calls.size(), 1);
        QCOMPARE(channel.calls[0].method, method);
        QCOMPARE(channel.calls[0].arguments, arguments); // the seconds are not passed on
    }

    // Waking has no host method: the action has to fail with its own exception type before the
    // channel is touched, which lets callers answer "unsupported" and not "failed".
    void wakeIsUnsupportedWithoutACall()
    {
        test::FakeNativeChannel channel;
        MacosPowerChannel bridge(channel);
        const Thrown thrown = outcomeOf(bridge.invokeNativePowerAction(PowerAction::wake));
        QCOMPARE(thrown.kind, QStringLiteral("unsupported"));
        QCOMPARE(thrown.text, QStringLiteral("Wake is sent by the controller via Wake-on-LAN"));
        QVERIFY(channel.calls.isEmpty());
    }

    // The three queued replies are used up in order, one for each query: off, unknown, error.
    void displayQueryPassesTheReply()
    {
        test::FakeNativeChannel channel;
        MacosPowerChannel bridge(channel);
        channel.queueReply(native::isDisplayOn, NativeReply::withValue(false));
        channel.queueReply(native::isDisplayOn, NativeReply::withValue());
        channel.queueReply(native::isDisplayOn, NativeReply::failure(QStringLiteral("x"), QStringLiteral("broken")));
        QCOMPARE(test::runTask(bridge.isDisplayOn()), std::optional<bool>(false));
        // No value has to stay distinct from false, or an unknown display state would be reported
        // as a display that is off.
        QCOMPARE(test::runTask(bridge.isDisplayOn()), std::optional<bool>());
        QVERIFY_THROWS_EXCEPTION(PowerActionException, test::runTask(bridge.isDisplayOn()));
    }

    // The near misses, one with a trailing space and one with a capital letter, keep the
    // comparison exact: codes are neither trimmed nor folded.
    void permissionCodes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isPermission");
        QTest::newRow("accessibility") << "accessibilityNotPermitted" << true;
        QTest::newRow("automation") << "automationNotPermitted" << true;
        QTest::newRow("other code") << "lockFailed" << false;
        QTest::newRow("not exact") << "accessibilityNotPermitted " << false;
        QTest::newRow("other case") << "AutomationNotPermitted" << false;
    }
    void permissionCodes()
    {
        QFETCH(QString, text);
        QFETCH(bool, isPermission);
        QCOMPARE(permissionErrorCode(text).has_value(), isPermission);
        // The overload that takes an exception has to judge by its code; the message "m" is there
        // to be ignored.
        QCOMPARE(permissionErrorCode(PowerActionException(text, QStringLiteral("m"))).has_value(), isPermission);
        test::FakeNativeChannel channel;
        TranslatedPowerTexts texts;
        PowerPermissionHelper helper(channel, texts);
        auto context = std::make_shared<FakePromptContext>();
        // The return value tells the caller whether the helper has taken over the error. For a
        // code such as "lockFailed" it is false and the caller still has to report it.
        QCOMPARE(helper.handlePermissionError(context, text), isPermission);
        // Only a recognised code can lead to a sheet that waits for an answer; false declines it.
        if (isPermission)
            context->answer.send(false);
        // Without this wait a sheet still open would suppress the sheet of the next case.
        QVERIFY(test::waitUntil([] { return !PowerPermissionHelper::dialogShowing(); }));
    }

    // Two errors in quick succession give one sheet; a cancelled sheet opens no settings.
    void oneDialogAtATime()
    {
        test::FakeNativeChannel channel;
        // The third error below is an accessibility one, which first asks the host; "not trusted"
        // is what lets it reach its sheet.
        channel.setReply(native::isAccessibilityTrusted, NativeReply::withValue(false));
        TranslatedPowerTexts texts;
        PowerPermissionHelper helper(channel, texts);
        auto first = std::make_shared<FakePromptContext>();
        auto second = std::make_shared<FakePromptContext>();
        QVERIFY(
            helper.handlePermissionError(first, PowerActionException(QStringLiteral("automationNotPermitted"), {})));
        // Returns true although no sheet follows: true means the error was recognised, not that
        // something was shown.
        QVERIFY(helper.handlePermissionError(second, QStringLiteral("accessibilityNotPermitted")));
        // Lets work that the helper has put on the event loop run, so that a second sheet would
        // have appeared by now.
        QCoreApplication::processEvents();
        QCOMPARE(first->shown.size(), 1);
        QCOMPARE(first->shown[0],
                 (QStringList{QStringLiteral("Automation Access"),
                              QStringLiteral("Grant Automation permission so Velvane can restart, shut "
                                             "down, and log out this Mac through System Events."),
                              QStringLiteral("Open Settings")}));
        QVERIFY(first->lastDestructive);
        QVERIFY(second->shown.isEmpty());
        // Dismisses the sheet without a choice, which has to free the static flag just as an
        // answer does.
        first->answer.close();
        QVERIFY(test::waitUntil([] { return !PowerPermissionHelper::dialogShowing(); }));
        QCOMPARE(channel.callCount(native::openAutomationSettings), 0);

        // Free again: the next error shows its sheet, and confirming opens the settings.
        auto third = std::make_shared<FakePromptContext>();
        QVERIFY(helper.handlePermissionError(third, QStringLiteral("accessibilityNotPermitted")));
        // The sheet comes after the reply to the trust query, so it is waited for and not expected
        // at once.
        QVERIFY(test::waitUntil([&] { return third->shown.size() == 1; }));
        QCOMPARE(third->shown[0].first(), QStringLiteral("Accessibility Access"));
        third->answer.send(true);
        QVERIFY(test::waitUntil([&] { return channel.callCount(native::openAccessibilitySettings) == 1; }));
        QVERIFY(test::waitUntil([] { return !PowerPermissionHelper::dialogShowing(); }));
    }

    // The host is asked again before the accessibility sheet is shown, since the permission may
    // have been given after the error arose.
    void accessibilityCheckComesFirst_data()
    {
        QTest::addColumn<NativeReply>("trusted");
        QTest::addColumn<bool>("mounted");
        QTest::addColumn<bool>("sheet");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("granted meanwhile") << NativeReply::withValue(true) << true << false << "";
        QTest::newRow("denied") << NativeReply::withValue(false) << true << true << "Accessibility permission denied";
        // The denial is logged although the view is gone; only the sheet is dropped.
        QTest::newRow("denied, view gone")
            << NativeReply::withValue(false) << false << false << "Accessibility permission denied";
        // A query that fails says nothing about the permission, so no sheet asks for it, and the
        // log line differs from the one for a denial.
        QTest::newRow("check failed") << NativeReply::failure(QStringLiteral("x"), QStringLiteral("y")) << true << false
                                      << "Failed to check Accessibility permission";
    }
    void accessibilityCheckComesFirst()
    {
        QFETCH(NativeReply, trusted);
        QFETCH(bool, mounted);
        QFETCH(bool, sheet);
        QFETCH(QString, logLine);
        test::LogCapture logs;
        test::FakeNativeChannel channel;
        channel.setReply(native::isAccessibilityTrusted, trusted);
        TranslatedPowerTexts texts;
        PowerPermissionHelper helper(channel, texts);
        auto context = std::make_shared<FakePromptContext>();
        context->isMounted = mounted;
        QVERIFY(helper.handlePermissionError(context, QStringLiteral("accessibilityNotPermitted")));
        QCoreApplication::processEvents();
        QCOMPARE(context->shown.size(), sheet ? 1 : 0);
        // Filtered by the helper's log category, so lines of other components cannot disturb the
        // comparison.
        QCOMPARE(logs.lines(QStringLiteral("MacosPowerPermissionHelper")),
                 logLine.isEmpty() ? QStringList() : QStringList{logLine});
        // Closed in the rows without a sheet too, so one ending serves all four rows.
        context->answer.close();
        QVERIFY(test::waitUntil([] { return !PowerPermissionHelper::dialogShowing(); }));
    }
};

// No GUI application is needed, since the sheets are fakes.
QTEST_GUILESS_MAIN(TestPowerChannel)
} // namespace tst_power_channel

#include "tst_power_channel.moc"
