/*
 * Drives the root controller and the snack bar controller through Qt Test, covering bars, peer
 * notices, permission prompts, the welcome state and the labels of the confirmation dialog. The
 * bar tests build a controller directly on a fake clock and fake timers, so seconds of display
 * time pass without real waiting. The other tests go through a UI fixture, which has to be
 * attached before the root controller reacts to notices or stored settings. Dialogs and tasks need
 * the real event loop, hence the polling QTRY checks and the task helpers next to the hand-driven
 * timers.
 */
#include "core/l10n/locale_settings.h"
#include "core/l10n/translations.h"
#include "core/settings/persistence_service.h"
#include "net/power/power_notices.h"
#include "net/power/power_permissions.h"
#include "net/power/power_texts.h"
#include "support/fake_time.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "ui/dialogs.h"
#include "ui/navigator.h"
#include "ui/root_controller.h"
#include "ui/snack_bar.h"

#include <QQuickItem>
#include <QtTest>
#include <stdexcept>

using namespace vv;
using namespace vv::ui;

namespace tst_root {

using Notice = std::optional<NoticeView>;

// Qt Test runs the private slots in order of declaration and calls a slot ending in _data first,
// to supply the rows for its namesake. Each test builds its own controllers or fixture, but the
// locale settings and the permission dialog flag are reached without one, so tests that touch them
// put them back before ending.
class TestRoot : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void snackBarDurations_data();
    void snackBarDurations();
    void newSnackBarReplacesTheVisibleOne();
    void staleDismissIsIgnored();
    void notices_data();
    void notices();
    void noticesArriveFromTheNotifier();
    void noticeInTheTrayWaitsForTheWindow_data();
    void noticeInTheTrayWaitsForTheWindow();
    void welcomeIsReadOnceFromTheStore();
    void welcomeFadesAfterTheStore();
    void welcomeStaysWhenTheStoreFails();
    void kitTextsFollowTheLanguage();
};

void TestRoot::snackBarDurations_data()
{
    QTest::addColumn<bool>("error");
    QTest::addColumn<int>("ms");
    QTest::newRow("info") << false << 4000;
    QTest::newRow("error") << true << 10000;
}

// Checks both sides of the limit: an info bar is still up at 3999 ms and gone at 4000, an error
// bar at 9999 and 10000.
void TestRoot::snackBarDurations()
{
    QFETCH(bool, error);
    QFETCH(int, ms);
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    SnackBarController bars(timers, clock);
    // Set before the bar is shown, so the error row can expect red. The info row expects a default
    // QColor, which is invalid and stands for no colour of its own.
    bars.setErrorColors(Qt::red, Qt::white);
    error ? bars.showError(QStringLiteral("Invalid state")) : bars.showInfo(QStringLiteral("Server restarted"));
    QVERIFY(bars.isVisible());
    QCOMPARE(bars.durationMs(), ms);
    QCOMPARE(bars.icon(), error ? QStringLiteral("error") : QStringLiteral("info"));
    QCOMPARE(bars.background(), error ? QColor(Qt::red) : QColor());
    QCOMPARE(bars.foreground().isValid(), error);
    timers.advance(Millis(ms - 1));
    QVERIFY(bars.isVisible());
    timers.advance(Millis(1));
    QVERIFY(!bars.isVisible());
}

// On the fake clock the first bar would end at 10000 ms. The second starts at 3000 and so ends at
// 7000, which is why it is checked at 6999 and again at 7000.
void TestRoot::newSnackBarReplacesTheVisibleOne()
{
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    SnackBarController bars(timers, clock);
    bars.showError(QStringLiteral("first"));
    const int first = bars.serial();
    timers.advance(Millis(3000));
    bars.showInfo(QStringLiteral("second"));
    QVERIFY(bars.serial() != first);
    QCOMPARE(bars.message(), QStringLiteral("second"));
    QVERIFY(!bars.background().isValid()); // the info bar takes the default colours again
    // The first one's time no longer counts: the second stays its own 4 s.
    timers.advance(Millis(3999));
    QVERIFY(bars.isVisible());
    timers.advance(Millis(1));
    QVERIFY(!bars.isVisible());
    // With nothing pending, the replaced bar's timer is gone too, not merely waiting to fire at
    // 10000 ms.
    QCOMPARE(timers.pending(), 0);
}

// Each showing has its own serial, and a dismiss only counts if it carries the current one.
// Without that, a late click meant for "a" would close "b".
void TestRoot::staleDismissIsIgnored()
{
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    SnackBarController bars(timers, clock);
    bars.showInfo(QStringLiteral("a"));
    const int old = bars.serial();
    bars.showInfo(QStringLiteral("b"));
    bars.dismiss(old); // the close icon of a bar already replaced
    QVERIFY(bars.isVisible());
    bars.dismiss(bars.serial());
    QVERIFY(!bars.isVisible());
}

// An empty snack means no bar is expected, and an empty permission means no prompt. The "same id
// again" row changes the text to "x" but keeps id 1, so it fails if notices are told apart by
// message instead of id.
void TestRoot::notices_data()
{
    QTest::addColumn<Notice>("previous");
    QTest::addColumn<Notice>("next");
    QTest::addColumn<QString>("snack");
    QTest::addColumn<bool>("errorBar");
    QTest::addColumn<QString>("permission");
    const NoticeView info{1, QStringLiteral("Sleep requested by Office"), false, {}};
    const NoticeView error{2, QStringLiteral("Lock failed"), true, QStringLiteral("lock-failed")};
    const NoticeView automation{3, QStringLiteral("no"), true, QStringLiteral("automationNotPermitted")};
    const NoticeView accessibility{4, QStringLiteral("no"), true, QStringLiteral("accessibilityNotPermitted")};
    QTest::newRow("none") << Notice() << Notice() << QString() << false << QString();
    QTest::newRow("first info") << Notice() << Notice(info) << info.message << false << QString();
    QTest::newRow("error") << Notice(info) << Notice(error) << error.message << true << QString();
    QTest::newRow("same id again") << Notice(info) << Notice(NoticeView{1, QStringLiteral("x"), false, {}}) << QString()
                                   << false << QString();
    QTest::newRow("automation") << Notice(info) << Notice(automation) << QString() << false << automation.code;
    QTest::newRow("accessibility") << Notice() << Notice(accessibility) << QString() << false << accessibility.code;
}

// The permission codes open their prompt (a confirmation sheet over the navigator) instead of a bar.
void TestRoot::notices()
{
    QFETCH(Notice, previous);
    QFETCH(Notice, next);
    QFETCH(QString, snack);
    QFETCH(bool, errorBar);
    QFETCH(QString, permission);
    test::UiFixture f;
    f.channel->setReply(QStringLiteral("isAccessibilityTrusted"), NativeReply::withValue(false));
    f.attach();
    RootController &root = f.ui->root();
    SnackBarController &bars = f.ui->snackBars();
    if (previous) {
        root.showNotice(previous);
        // Takes the earlier bar away, so that one visible after the next call can only come from
        // the next notice. In the "same id again" row it would otherwise still be showing.
        bars.dismiss(bars.serial());
    }
    root.showNotice(next);
    QCOMPARE(bars.isVisible(), !snack.isEmpty());
    if (!snack.isEmpty()) {
        QCOMPARE(bars.message(), snack);
        QCOMPARE(bars.icon(), errorBar ? QStringLiteral("error") : QStringLiteral("info"));
    }
    Navigator &nav = f.ui->navigator();
    if (permission.isEmpty()) {
        QCOMPARE(nav.depth(), 0);
        return;
    }
    // Polls with the event loop running, because the prompt need not be open yet when showNotice
    // returns.
    QTRY_COMPARE(nav.depth(), 1);
    const PowerTexts &texts = f.container.read(powerTextsProvider);
    const PowerTexts::Prompt prompt =
        permission == QLatin1String("automationNotPermitted") ? texts.automationPrompt() : texts.accessibilityPrompt();
    QCOMPARE(nav.top()->routeSpec().properties.value(QStringLiteral("title")).toString(), prompt.title);
    nav.top()->close();
    // The flag belongs to the class, not to this fixture, so the row waits for it to clear; left
    // set, it would carry over into the next row.
    QTRY_VERIFY(!PowerPermissionHelper::dialogShowing());
}

// Posts through the notifier instead of calling showNotice, so the link made by attach is tested
// as well.
void TestRoot::noticesArriveFromTheNotifier()
{
    test::UiFixture f;
    f.attach();
    PowerNoticeNotifier &notices = f.container.read(powerNoticeProvider);
    notices.postNotice(true, QStringLiteral("Shut down failed"));
    QVERIFY(f.ui->snackBars().isVisible());
    QCOMPARE(f.ui->snackBars().message(), QStringLiteral("Shut down failed"));
    QCOMPARE(f.ui->snackBars().icon(), QStringLiteral("error"));
    f.ui->detach(); // a view that let go of the services shows nothing more
    // The fake timers have not moved, so the error bar is removed by hand; a bar seen after the
    // next post would then be the new one.
    f.ui->snackBars().dismiss(f.ui->snackBars().serial());
    notices.postInfoNotice(QStringLiteral("Lock requested by Office"));
    QVERIFY(!f.ui->snackBars().isVisible());
}

void TestRoot::noticeInTheTrayWaitsForTheWindow_data()
{
    QTest::addColumn<bool>("error");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("ms");         // the bar's time once shown; 0: a prompt instead
    QTest::addColumn<bool>("sceneKept"); // hidden with its scene (a route is open), or without one
    // Three kinds of notice times two ways of hiding give six rows, named for example "info, scene
    // kept".
    for (const bool kept : {false, true}) {
        const char *how = kept ? ", scene kept" : ", scene given back";
        QTest::addRow("info%s", how) << false << QString() << 4000 << kept;
        QTest::addRow("error%s", how) << true << QStringLiteral("invalid-state") << 10000 << kept;
        QTest::addRow("permission%s", how) << true << QStringLiteral("automationNotPermitted") << 0 << kept;
    }
}

// Closed to the tray the scene is given back, or kept hidden for an open route, not the program: a
// notice of a peer's action waits, and shows for its whole time once the window is back.
void TestRoot::noticeInTheTrayWaitsForTheWindow()
{
    QFETCH(bool, error);
    QFETCH(QString, code);
    QFETCH(int, ms);
    QFETCH(bool, sceneKept);
    test::UiFixture f;
    f.attach();
    // Both setters take the opposite sense, shown or has a view, hence the negation. Only one is
    // used per row, for hiding and for bringing back alike.
    auto hidden = [&](bool on) {
        if (sceneKept)
            f.ui->setWindowShown(!on);
        else
            f.ui->navigator().setHasView(!on);
    };
    hidden(true);
    f.container.read(powerNoticeProvider).postNotice(error, QStringLiteral("Lock command received from Office"), code);
    SnackBarController &bars = f.ui->snackBars();
    Navigator &nav = f.ui->navigator();
    // A minute is far beyond the longest bar time of 10 s, so a countdown that ran while hidden
    // would be over and the bar gone.
    f.timers.advance(Millis(60'000));
    test::settle();
    QCOMPARE(bars.isVisible(), ms > 0);
    // A permission notice does not wait for the window: its prompt is already on the navigator
    // while hidden, and is still there to be read afterwards.
    QCOMPARE(nav.depth(), ms > 0 ? 0 : 1);

    hidden(false);
    if (ms == 0) {
        const PowerTexts &texts = f.container.read(powerTextsProvider);
        QCOMPARE(nav.top()->routeSpec().properties.value(QStringLiteral("title")).toString(),
                 texts.automationPrompt().title);
        nav.top()->close();
        QTRY_VERIFY(!PowerPermissionHelper::dialogShowing());
        return;
    }
    QCOMPARE(bars.message(), QStringLiteral("Lock command received from Office"));
    QCOMPARE(bars.icon(), error ? QStringLiteral("error") : QStringLiteral("info"));
    // Counted from the return of the window: the hidden minute must not have used up any of the
    // 4000 or 10000 ms.
    f.timers.advance(Millis(ms - 1));
    QVERIFY(bars.isVisible());
    f.timers.advance(Millis(1));
    QVERIFY(!bars.isVisible());
}

void TestRoot::welcomeIsReadOnceFromTheStore()
{
    test::UiFixture first;
    first.attach();
    QVERIFY(first.ui->root().showWelcome()); // nothing stored: a first start
    // Run to its end before the second attach, so the changed value is really there to be found if
    // it were read again.
    test::runTask(first.persistence.service->setWelcomeCompleted());
    first.ui->detach();
    first.attach(); // read once: a later value changes nothing
    QVERIFY(first.ui->root().showWelcome());

    // A fresh fixture with the value stored beforehand shows the other half: the first read does
    // decide.
    test::UiFixture later(PrefMap{{prefkey::welcomeCompleted, PrefValue(true)}});
    later.attach();
    QVERIFY(!later.ui->root().showWelcome());
}

void TestRoot::welcomeFadesAfterTheStore()
{
    test::UiFixture f;
    f.attach();
    RootController &root = f.ui->root();
    QVERIFY(root.showWelcome());
    bool shownWhileStoring = false;
    f.persistence.store->holdWrites(true);
    // Queued before the task starts, since runTask returns only once the task is done. The
    // callback runs from the event loop in the meantime, notes that the welcome is still up with
    // exactly one write waiting, then lets that write go; without the release the task would stay
    // stuck on it.
    QTimer::singleShot(0, [&] {
        shownWhileStoring = root.showWelcome() && f.persistence.store->waitingWrites() == 1;
        f.persistence.store->holdWrites(false);
        f.persistence.store->release();
    });
    test::runTask(root.onWelcomeCompleted());
    QVERIFY(f.persistence.service->isWelcomeCompleted());
    QVERIFY(shownWhileStoring);
    QVERIFY(!root.showWelcome());
}

void TestRoot::welcomeStaysWhenTheStoreFails()
{
    test::UiFixture f;
    f.attach();
    RootController &root = f.ui->root();
    // Switched on after attach, so only the write made by onWelcomeCompleted meets the failing
    // store.
    f.persistence.store->setFailing(true);
    const auto outcome = test::runTaskOutcome(root.onWelcomeCompleted());
    // The index counts from 0, so 1 is the second alternative: the failure reaches the caller, and
    // the welcome stays up.
    QCOMPARE(outcome.index(), std::size_t(1));
    QVERIFY(root.showWelcome());
}

// The kit's own labels come from the current translations and change with the language at once.
void TestRoot::kitTextsFollowTheLanguage()
{
    test::UiFixture f;
    f.attach();
    f.loadView(QStringLiteral("PowerPage.qml"));
    // The answer is not awaited, as the dialog has to stay open while the language changes under
    // it.
    auto answer = showConfirmDialog(f.ui->navigator(), QStringLiteral("Clear history?"),
                                    QStringLiteral("This action cannot be undone."));
    QQuickItem *cancel = nullptr;
    // The assignment sits inside the condition so that every poll searches again until the button
    // exists.
    QTRY_VERIFY((cancel = f.findItem(QStringLiteral("cancelButton"))));
    LocaleSettings &locale = LocaleSettings::instance();
    // The cancel button found before the loop is reused for each language, so its text must change
    // in place; a dialog built anew would not do.
    for (const AppLocale language : {AppLocale::en, AppLocale::de, AppLocale::ja}) {
        test::runTask(locale.selectLocale(language));
        QCOMPARE(cancel->property("text").toString(), locale.currentTranslations()->common().cancel());
        QCOMPARE(f.findItem(QStringLiteral("okButton"))->property("text").toString(),
                 locale.currentTranslations()->common().ok());
    }
    // The locale settings are a single shared instance that outlives the fixture, so English is
    // restored for whatever runs next.
    test::runTask(locale.selectLocale(AppLocale::en));
    f.ui->navigator().maybePop();
}

QTEST_MAIN(TestRoot)
} // namespace tst_root

#include "tst_root.moc"
