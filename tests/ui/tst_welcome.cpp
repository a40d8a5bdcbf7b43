/*
 * Exercises the three welcome slides at three levels: the controller called directly, the QML page
 * in a test window, and the whole root view with the home shell behind it. Time comes from fake
 * timers, so a slide move ends when a test advances them by welcomeSlideDuration, while results
 * that need the event loop are awaited with QTRY checks. Completing either stores a flag and hides
 * the pages, or closes the route when the page was pushed from the settings. The selected language
 * is shared by the whole process, so it is put back to English around the tests.
 */
#include "core/l10n/app_locale.h"
#include "core/l10n/locale_settings.h"
#include "core/l10n/translations.h"
#include "core/settings/persistence_service.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "support/view_checks.h"
#include "ui/info/welcome_controller.h"
#include "ui/navigator.h"
#include "ui/root_controller.h"
#include "ui/root_view.h"
#include "ui/settings/settings_page_controller.h"
#include "ui/ui_services.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QQuickWindow>
#include <QWheelEvent>
#include <QtTest>

using namespace vv;
using namespace vv::ui;

namespace tst_welcome {

namespace {

// A controller over the fixture's services, its pager attached as the view attaches it.
struct WelcomeFixture {
    // Leaves the controller on slide 0 with the welcome still to be completed, which the tests
    // below take as their starting point.
    WelcomeFixture()
    {
        f.attach();
        controller.setPagerAttached(true);
        controller.begin(*f.ui);
    }
    // Ends a running move at once, without real waiting. Until this is called the controller stays
    // in its animating state, in which further presses are ignored.
    void finishMove() { f.timers.advance(welcomeSlideDuration); }
    // Declared before the controller, so it is destroyed after it: the controller was begun on
    // this fixture's services and must not outlive them.
    test::UiFixture f;
    WelcomePageController controller;
};

} // namespace

class TestWelcome : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before each test and each data row. It is needed because keysTurnSlides
    // leaves Arabic selected, and later tests compare English labels such as "Next" or expect the
    // Right key to go forward.
    void init() { test::runTask(LocaleSettings::instance().selectLocale(AppLocale::en)); }
    // Nothing runs init() after the last test, so the shared language is put back here.
    void cleanupTestCase() { test::runTask(LocaleSettings::instance().selectLocale(AppLocale::en)); }
    void wheelTurnsSlides_data();
    void wheelTurnsSlides();
    void nextThenGetStarted();
    void nextScrollsToTheTopWhenAway_data();
    void nextScrollsToTheTopWhenAway();
    void keysTurnSlides_data();
    void keysTurnSlides();
    void secondTapWhileFinishingIsIgnored();
    void failedCompletionLeavesThePage();
    void pushedPageClosesItsRoute();
    void closeButtonCompletesFromAnySlide();
    void languageMenuNamesEachLanguage();
    void welcomeHidesTheShell();
    void chosenLanguageIsStoredAndShown();
    void welcomePageInTheView();
    void nextOnAScrolledPageGoesBackToTheTop();
    void fromSettingsEveryOpeningStartsOnTheFirstSlide();
};

// Slides are numbered from 0 in the columns but from 1 in the row names. "claimed" says whether
// the wheel event is consumed or left for the page to scroll with; a target of -1 means that no
// slide is turned.
void TestWelcome::wheelTurnsSlides_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<double>("dx");
    QTest::addColumn<double>("dy");
    QTest::addColumn<bool>("overPager");
    QTest::addColumn<bool>("pageCanScroll");
    QTest::addColumn<bool>("animating");
    QTest::addColumn<bool>("claimed");
    QTest::addColumn<int>("target");
    // The toolkit's dy is negative for a scroll down (towards the user): that goes forward.
    QTest::newRow("down on slide 1") << 0 << 0.0 << -120.0 << true << false << false << true << 1;
    QTest::newRow("up on slide 3") << 2 << 0.0 << 120.0 << true << true << false << true << 1;
    // At either end there is no slide to turn to, so the event stays unclaimed even over the
    // pager. This leaves a scrollable page free to move.
    QTest::newRow("down on slide 3: nothing, unclaimed") << 2 << 0.0 << -120.0 << true << true << false << false << -1;
    QTest::newRow("up on slide 1: nothing") << 0 << 0.0 << 120.0 << true << false << false << false << -1;
    QTest::newRow("off the pager, page scrolls") << 0 << 0.0 << -120.0 << false << true << false << false << -1;
    // Outside the pager the page's own scrolling comes first; with nothing to scroll, the wheel
    // turns slides there too.
    QTest::newRow("off the pager, nothing to scroll") << 0 << 0.0 << -120.0 << false << false << false << true << 1;
    // 90 is larger than 30, so dx decides, and a negative delta goes forward: slide 1 to 2. Had dy
    // decided, its positive value would have gone back to 0.
    QTest::newRow("horizontal wins when larger") << 1 << -90.0 << 30.0 << true << false << false << true << 2;
    // At 60 against 60 the vertical delta decides: positive goes back, 1 to 0. The horizontal one
    // would have given 2.
    QTest::newRow("equal: the vertical one") << 1 << -60.0 << 60.0 << true << false << false << true << 0;
    QTest::newRow("zero delta") << 1 << 0.0 << 0.0 << true << false << false << false << -1;
    // The same wheel turn on the last slide is unclaimed when nothing moves. During a move it is
    // swallowed, so the page does not scroll under the animation.
    QTest::newRow("during a move: claimed, no target") << 2 << 0.0 << -120.0 << true << false << true << true << -1;
}

// The decision is a plain function of its arguments, so no fixture or window is needed. Both
// result fields are compared together, since a claimed event may still have no target.
void TestWelcome::wheelTurnsSlides()
{
    QFETCH(int, current);
    QFETCH(double, dx);
    QFETCH(double, dy);
    QFETCH(bool, overPager);
    QFETCH(bool, pageCanScroll);
    QFETCH(bool, animating);
    QFETCH(bool, claimed);
    QFETCH(int, target);
    QCOMPARE(welcomeWheel(current, dx, dy, overPager, pageCanScroll, animating), (WelcomeWheel{claimed, target}));
}

// "Next" moves one slide over 700 ms; a press during the move does nothing; the last slide's
// button completes through the root view: the flag stored, then the welcome pages hidden.
void TestWelcome::nextThenGetStarted()
{
    WelcomeFixture w;
    WelcomePageController &c = w.controller;
    QSignalSpy moves(&c, &WelcomePageController::slideAnimationStarted);
    QVERIFY(w.f.ui->root().showWelcome());
    QVERIFY(!c.lastPage());

    // The argument is how far the page is scrolled down, 0 being its top. The current page changes
    // when the move starts, not when it ends.
    c.primaryAction(0);
    QCOMPARE(c.currentPage(), 1);
    QVERIFY(c.animating());
    c.primaryAction(0); // during the move
    QCOMPARE(c.currentPage(), 1);
    QCOMPARE(moves.size(), 1);
    // One millisecond short of the duration the move must still be running; the next one ends it.
    // Together they pin the length at exactly 700 ms.
    w.f.timers.advance(Millis(699));
    QVERIFY(c.animating());
    w.f.timers.advance(Millis(1));
    QVERIFY(!c.animating());

    c.primaryAction(0);
    w.finishMove();
    QCOMPARE(c.currentPage(), 2);
    QVERIFY(c.lastPage());
    QCOMPARE(moves.size(), 2);
    // The signal carries the target slide, whether the page scrolls to its top, and the duration
    // in milliseconds.
    QCOMPARE(moves.at(1).at(0).toInt(), 2);
    QCOMPARE(moves.at(1).at(2).toInt(), 700);

    // On the last slide the same call completes the welcome and starts no move, so the signal
    // count stays at 2 below.
    c.primaryAction(0);
    QTRY_VERIFY(!w.f.ui->root().showWelcome());
    QVERIFY(w.f.persistence.service->isWelcomeCompleted());
    QCOMPARE(moves.size(), 2);
    QVERIFY(!c.finishing());
}

// The limit is one whole pixel, inclusive: 0.99 counts as being at the top, 1.0 already asks for
// the scroll.
void TestWelcome::nextScrollsToTheTopWhenAway_data()
{
    QTest::addColumn<double>("scrolledBy");
    QTest::addColumn<bool>("scrolls");
    QTest::newRow("at the top") << 0.0 << false;
    QTest::newRow("under a pixel down") << 0.99 << false;
    QTest::newRow("a pixel down") << 1.0 << true;
    QTest::newRow("far down") << 420.0 << true;
}

void TestWelcome::nextScrollsToTheTopWhenAway()
{
    QFETCH(double, scrolledBy);
    QFETCH(bool, scrolls);
    WelcomeFixture w;
    QSignalSpy moves(&w.controller, &WelcomePageController::slideAnimationStarted);
    // The controller starts on slide 0, so this press starts a move whatever the distance; only
    // the signal's second argument differs between the rows.
    w.controller.primaryAction(scrolledBy);
    QCOMPARE(moves.size(), 1);
    QCOMPARE(moves.at(0).at(1).toBool(), scrolls);
}

void TestWelcome::keysTurnSlides_data()
{
    QTest::addColumn<AppLocale>("language");
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QList<int>>("pages"); // the slide after each key, its move finished
    const QList<int> right{Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Left};
    // From slide 0, Right gives 1, then 2; the third Right stays on 2 as there is no further
    // slide, and Left goes back to 1.
    QTest::newRow("left to right") << AppLocale::en << right << QList<int>{1, 2, 2, 1};
    // Arabic reads from right to left, so the keys swap: Left goes forward, 0 to 1 to 2, and Right
    // goes back, 2 to 1 to 0.
    QTest::newRow("right to left") << AppLocale::ar
                                   << QList<int>{Qt::Key_Left, Qt::Key_Left, Qt::Key_Right, Qt::Key_Right}
                                   << QList<int>{1, 2, 1, 0};
    QTest::newRow("left on the first slide") << AppLocale::en << QList<int>{Qt::Key_Left} << QList<int>{0};
}

void TestWelcome::keysTurnSlides()
{
    QFETCH(AppLocale, language);
    QFETCH(QList<int>, keys);
    QFETCH(QList<int>, pages);
    // Selected before the fixture is built, so the controller has the reading direction of this
    // row from its first key on.
    test::runTask(LocaleSettings::instance().selectLocale(language));
    WelcomeFixture w;
    for (int i = 0; i < keys.size(); ++i) {
        // An arrow key counts as handled even at an end where the slide stays put. Up, checked
        // after the loop, is not handled and remains free for other uses.
        QVERIFY(w.controller.key(keys[i]));
        w.finishMove();
        QCOMPARE(w.controller.currentPage(), pages[i]);
    }
    QVERIFY(!w.controller.key(Qt::Key_Up));
}

void TestWelcome::secondTapWhileFinishingIsIgnored()
{
    WelcomeFixture w;
    // Goes straight to the last slide, where the button completes instead of turning.
    w.controller.settle(2);
    // Holding the write keeps the completion pending, which gives a window of time in which the
    // second tap and the close button can be tried.
    w.f.persistence.store->holdWrites(true);
    w.controller.primaryAction(0);
    QVERIFY(w.controller.finishing());
    w.controller.primaryAction(0);
    w.controller.close();
    test::settle();
    // A single waiting write shows that neither the second tap nor close() started another
    // completion.
    QCOMPARE(w.f.persistence.store->waitingWrites(), 1);
    QVERIFY(w.f.ui->root().showWelcome()); // only once the flag is stored
    w.f.persistence.store->holdWrites(false);
    w.f.persistence.store->release();
    QTRY_VERIFY(!w.f.ui->root().showWelcome());
    QCOMPARE(w.f.persistence.store->writeCount(), 1);
    QVERIFY(!w.controller.finishing());
}

// A store that fails must not strand the user: the error reaches the caller, the pages stay up,
// and finishing is reset. Left set, it would make the button ignore every later tap.
void TestWelcome::failedCompletionLeavesThePage()
{
    WelcomeFixture w;
    w.controller.settle(2);
    w.f.persistence.store->setFailing(true);
    const auto outcome = test::runTaskOutcome(w.controller.finishWelcome());
    QCOMPARE(outcome.index(), std::size_t(1));
    QVERIFY(!w.controller.finishing());
    QVERIFY(w.f.ui->root().showWelcome());
    // Once the store works again, the button does its job.
    w.f.persistence.store->setFailing(false);
    test::runTask(w.controller.finishWelcome());
    QVERIFY(!w.f.ui->root().showWelcome());
}

// "Show welcome again" pushes the page: completing closes the route with true and stores nothing.
void TestWelcome::pushedPageClosesItsRoute()
{
    // Starts with the welcome already completed, as it is when the page is opened again from the
    // settings.
    test::UiFixture f(PrefMap{{prefkey::welcomeCompleted, PrefValue(true)}});
    f.attach();
    Navigator &nav = f.ui->navigator();
    Route *route = nav.open(
        RouteSpec{RouteKind::Page, Navigator::kitUrl(QStringLiteral("WelcomePage.qml")), {}, PageTransition::Fade});
    WelcomePageController c;
    c.setRoute(route);
    c.begin(*f.ui);
    // Writes made while setting up must not count, as the test expects exactly zero from the
    // completion itself.
    f.persistence.store->resetCounts();
    // Fetched while the route is still open; completing the welcome closes it and makes this
    // result ready.
    const auto result = Navigator::resultOf(route);
    test::runTask(c.finishWelcome());
    QVERIFY(result.await_ready());
    QCOMPARE(result.await_resume(), std::optional<QVariant>(true));
    QCOMPARE(f.persistence.store->writeCount(), 0);
    QVERIFY(!c.mounted());
}

void TestWelcome::closeButtonCompletesFromAnySlide()
{
    WelcomeFixture w;
    QCOMPARE(w.controller.currentPage(), 0);
    // Slide 0 is enough: closing stores the same flag as the last slide's button, without passing
    // through the other slides.
    w.controller.close();
    QTRY_VERIFY(!w.f.ui->root().showWelcome());
    QVERIFY(w.f.persistence.service->isWelcomeCompleted());
}

void TestWelcome::languageMenuNamesEachLanguage()
{
    test::UiFixture f;
    f.attach();
    LanguageSelectorController selector;
    selector.begin(*f.ui);
    // Loading starts with the page; every language ends up named in its own words.
    QTRY_VERIFY_WITH_TIMEOUT(LocaleSettings::instance().loadedLocales().size() == appLocaleCount, 20000);
    // Read after the wait above, because the list is a copy and would not pick up names loaded
    // later.
    const QVariantList entries = selector.entries();
    QCOMPARE(entries.size(), appLocaleCount);
    // Rows follow the order of the AppLocale values, so a locale's number is its row. The selected
    // and shown indexes rely on the same order.
    const auto entry = [&entries](AppLocale l) { return entries.at(int(l)).toMap(); };
    QCOMPARE(entry(AppLocale::en).value(QStringLiteral("code")).toString(), QStringLiteral("EN"));
    QCOMPARE(entry(AppLocale::de).value(QStringLiteral("name")).toString(), QStringLiteral("Deutsch"));
    QCOMPARE(entry(AppLocale::zhHans).value(QStringLiteral("code")).toString(), QStringLiteral("ZH"));
    // Both Chinese variants show the code "ZH", so the tag and the name have to tell them apart.
    QCOMPARE(entry(AppLocale::zhHant).value(QStringLiteral("code")).toString(), QStringLiteral("ZH"));
    QCOMPARE(entry(AppLocale::zhHant).value(QStringLiteral("tag")).toString(), QStringLiteral("zh-Hant"));
    QVERIFY(entry(AppLocale::zhHans).value(QStringLiteral("name"))
            != entry(AppLocale::zhHant).value(QStringLiteral("name")));
    for (int i = 0; i < appLocaleCount; ++i)
        QCOMPARE(entries.at(i).toMap().value(QStringLiteral("name")).toString(),
                 LocaleSettings::instance().languageNameOf(AppLocale(i)));
    // Following the device's language: nothing marked, the current language's row shown.
    QCOMPARE(selector.selectedIndex(), -1);
    QCOMPARE(selector.shownIndex(), int(LocaleSettings::instance().currentAppLocale()));
}

void TestWelcome::chosenLanguageIsStoredAndShown()
{
    test::UiFixture f;
    f.attach();
    f.loadView(QStringLiteral("WelcomePage.qml"), {}, QSize(699, 800));
    QQuickItem *button = nullptr;
    QTRY_VERIFY((button = f.findItem(QStringLiteral("welcomeDone"))));
    // A second selector, separate from the one in the loaded page. Changing the language through
    // it shows that the page follows the shared setting and not just its own menu.
    LanguageSelectorController selector;
    selector.begin(*f.ui);
    test::runTask(selector.changeLanguage(QStringLiteral("de")));
    QCOMPARE(f.persistence.store->values().value(prefkey::locale), PrefValue(QStringLiteral("de")));
    QCOMPARE(LocaleSettings::instance().currentAppLocale(), AppLocale::de);
    QCOMPARE(selector.selectedIndex(), int(AppLocale::de));
    QCOMPARE(selector.shownIndex(), int(AppLocale::de));
    // The page in the new language at once.
    const auto de = LocaleSettings::instance().currentTranslations();
    QCOMPARE(button->property("text").toString(), de->welcome().next());
    QQuickItem *menu = f.findItem(QStringLiteral("languageSelector"));
    QCOMPARE(menu->property("currentIndex").toInt(), int(AppLocale::de));
    QCOMPARE(menu->property("displayText").toString(), QStringLiteral("Deutsch"));
    // Changing back checks that an open page follows a second change as well, and that the stored
    // value is replaced.
    test::runTask(selector.changeLanguage(QStringLiteral("en")));
    QCOMPARE(f.persistence.store->values().value(prefkey::locale), PrefValue(QStringLiteral("en")));
    QCOMPARE(button->property("text").toString(), QStringLiteral("Next"));
}

// The view: Next turns the pager and the dots, and the last slide's button reads "Get started".
void TestWelcome::welcomePageInTheView()
{
    test::UiFixture f;
    f.attach();
    // A wide and a narrow window; each pass loads the page anew, so the button must read "Next"
    // again although the previous pass ended on the last slide.
    for (const QSize size : {QSize(1280, 800), QSize(360, 640)}) {
        f.loadView(QStringLiteral("WelcomePage.qml"), {}, size);
        QQuickItem *button = nullptr;
        QTRY_VERIFY((button = f.findItem(QStringLiteral("welcomeDone"))));
        QQuickItem *pager = f.findItem(QStringLiteral("welcomePager"));
        QCOMPARE(button->property("text").toString(), QStringLiteral("Next"));
        for (int page = 1; page < 3; ++page) {
            // Emits the button's signal directly, so the test does not depend on where the layout
            // puts the button.
            QMetaObject::invokeMethod(button, "clicked");
            f.timers.advance(welcomeSlideDuration);
            QTRY_COMPARE(pager->property("currentIndex").toInt(), page);
        }
        QCOMPARE(button->property("text").toString(), QStringLiteral("Get started"));

        // Back by the keyboard, then forward by the wheel over the pager.
        QTest::keyClick(f.window(), Qt::Key_Left);
        f.timers.advance(welcomeSlideDuration);
        QTRY_COMPARE(pager->property("currentIndex").toInt(), 1);
        const QPointF centre = pager->mapToScene(QPointF(pager->width() / 2, pager->height() / 2));
        QTest::mouseMove(f.window(), centre.toPoint());
        // An angle delta of -120 is one notch of the wheel downwards, which goes forward from
        // slide 1 to 2. The position is the pager's centre, so the event counts as over the pager.
        QWheelEvent down(centre, f.window()->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(f.window(), &down);
        f.timers.advance(welcomeSlideDuration);
        QTRY_COMPARE(pager->property("currentIndex").toInt(), 2);
    }
}

// A window too low for the slides: "Next" at the end of the page or half-way down turns the slide
// and brings the page back to its top with it.
void TestWelcome::nextOnAScrolledPageGoesBackToTheTop()
{
    test::UiFixture f;
    f.attach();
    f.loadView(QStringLiteral("WelcomePage.qml"), {}, QSize(360, 320));
    QQuickItem *button = nullptr;
    QTRY_VERIFY((button = f.findItem(QStringLiteral("welcomeDone"))));
    QQuickItem *scroller = f.findItem(QStringLiteral("welcomeScroller"));
    QQuickItem *pager = f.findItem(QStringLiteral("welcomePager"));
    // The greatest distance the page can scroll. The check below makes sure the window really is
    // too low; otherwise the test would pass without having scrolled at all.
    const double range = scroller->property("contentHeight").toDouble() - scroller->height();
    QVERIFY2(range > 100, qPrintable(QString::number(range)));
    // A Flickable's content need not start at 0, so positions are set and compared relative to its
    // origin.
    const double top = scroller->property("originY").toDouble();
    int page = 0;
    // With a range of 400, for example, the page is put 400 and then 200 below its top. Two rounds
    // take the pager from slide 0 to 2, and a third would complete the welcome instead.
    for (const double down : {range, range / 2}) {
        scroller->setProperty("contentY", top + down);
        QMetaObject::invokeMethod(button, "clicked");
        f.timers.advance(welcomeSlideDuration);
        ++page;
        QTRY_COMPARE(pager->property("currentIndex").toInt(), page);
        QTRY_COMPARE(scroller->property("contentY").toDouble(), top);
    }
}

// On a first start the root view shows the welcome pages over a running home shell: the shell is
// hidden from the keyboard and from screen readers, focus starts on the first welcome control and
// Tab stays on the welcome pages; once they are done the shell is back.
void TestWelcome::welcomeHidesTheShell()
{
    test::UiFixture f;
    RootView view;
    // The services are installed on the engine before the view loads, so its QML can find them
    // from the start.
    UiServices &ui = UiServices::install(&view.engine(), f.timers, f.clock);
    ui.attach(f.container);
    QVERIFY(view.load());
    auto *window = qobject_cast<QQuickWindow *>(view.engine().rootObjects().first());
    QVERIFY(window);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(ui.root().showWelcome());
    QQuickItem *shell = nullptr;
    QTRY_VERIFY((shell = test::findItemIn(window->contentItem(), QStringLiteral("homeShell"))));
    QQuickItem *welcome = test::findItemIn(window->contentItem(), QStringLiteral("welcomeScroller"));
    QVERIFY(welcome);
    QVERIFY(!shell->isVisible());
    QQuickItem *selector = test::findItemIn(window->contentItem(), QStringLiteral("languageSelector"));
    // The focus may sit on the selector itself or on an item inside it, so both are accepted.
    QTRY_VERIFY(window->activeFocusItem()
                && (window->activeFocusItem() == selector || selector->isAncestorOf(window->activeFocusItem())));
    // Checked after each Tab and not just at the end, since focus could slip into the shell and
    // come back. The failure message gives the number of the press.
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(window, Qt::Key_Tab);
        QQuickItem *focused = window->activeFocusItem();
        QVERIFY2(focused && !shell->isAncestorOf(focused), qPrintable(QString::number(i)));
    }

    QMetaObject::invokeMethod(&ui.root(), "completeWelcome");
    QTRY_VERIFY(!ui.root().showWelcome());
    // The same item as found before, so the shell was hidden and shown again, not built anew.
    QVERIFY(shell->isVisible());
    window->close();
}

// "Show welcome again" opens the pages on their first slide each time, however the last opening
// was left.
void TestWelcome::fromSettingsEveryOpeningStartsOnTheFirstSlide()
{
    test::UiFixture f;
    f.attach();
    f.loadView(QStringLiteral("SettingsPage.qml"), {}, QSize(1000, 720));
    // The second round is the real check: the first one leaves the pager on its last slide, and
    // the next opening must still begin at 0.
    for (int opening = 0; opening < 2; ++opening) {
        // Far down the page: reached with the keyboard, which scrolls it into view.
        QQuickItem *tile = f.findItem(QStringLiteral("showWelcomeTile"));
        QVERIFY(tile);
        tile->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(f.window(), Qt::Key_Space);
        QTRY_COMPARE(f.ui->navigator().depth(), 1);
        QQuickItem *next = nullptr;
        QTRY_VERIFY((next = f.findItem(QStringLiteral("welcomeDone"))) && next->isVisible());
        QQuickItem *pager = f.findItem(QStringLiteral("welcomePager"));
        // Looked up again in each round, as the page and its controller belong to one opening.
        auto *welcome = test::findObject<WelcomePageController>(f.window()->contentItem());
        QVERIFY(welcome && pager);
        // The controller and the pager are checked separately, because either could keep an old
        // slide while the other starts afresh.
        QVERIFY2(welcome->currentPage() == 0 && pager->property("currentIndex").toInt() == 0,
                 qPrintable(QStringLiteral("opening %1 on slide %2").arg(opening).arg(welcome->currentPage())));
        QCOMPARE(next->property("text").toString(), QStringLiteral("Next"));
        for (int slide = 1; slide < welcomeSlideCount; ++slide) {
            test::clickItem(f.window(), next);
            f.timers.advance(welcomeSlideDuration);
            QTRY_COMPARE(pager->property("currentIndex").toInt(), slide);
        }
        QCOMPARE(next->property("text").toString(), QStringLiteral("Get started"));
        test::clickItem(f.window(), f.findItem(QStringLiteral("welcomeClose")));
        QTRY_COMPARE(f.ui->navigator().depth(), 0);
        // The route can be gone before its items are. Waiting for the pager to disappear keeps the
        // next round from finding the old one by name.
        QTRY_VERIFY(!f.findItem(QStringLiteral("welcomePager")));
    }
}

QTEST_MAIN(TestWelcome)
} // namespace tst_welcome

#include "tst_welcome.moc"
