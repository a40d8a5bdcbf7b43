#include "support/fake_time.h"
#include "support/run_task.h"
#include "ui/dialogs.h"
#include "ui/navigator.h"

#include <QtTest>

using namespace vv;
using namespace vv::ui;

namespace tst_navigator {

namespace {
RouteSpec dialogSpec() { return {RouteKind::Dialog, Navigator::kitUrl(QStringLiteral("ConfirmDialog.qml")), {}, {}}; }

// Opens a route through push, closes it with the given step once it is on the stack, and returns
// what push gave.
std::optional<QVariant> pushAndClose(Navigator &nav, RouteSpec routeSpec, const std::function<void(Route *)> &close)
{
    QTimer::singleShot(0, &nav, [&nav, close] { close(nav.top()); });
    return test::runTask(nav.push(std::move(routeSpec)));
}
} // namespace

class TestNavigator : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void results_data();
    void results();
    void confirmHelpers();
    void firstCloseWins();
    void escapePopsTopOnly();
    void mountedGuardAfterClose();
    void exitAnimationKeepsRowUntilViewIsDone();
    void awaitingCallerGetsNoneWhenNavigatorGoes();
};

void TestNavigator::results_data()
{
    QTest::addColumn<QVariant>("closeWith");
    QTest::addColumn<bool>("hasResult");
    QTest::newRow("dismissed") << QVariant() << false;
    QTest::newRow("ok") << QVariant(true) << true;
    QTest::newRow("cancel is false, not none") << QVariant(false) << true;
    QTest::newRow("text") << QVariant(QStringLiteral("repeat")) << true;
}

void TestNavigator::results()
{
    QFETCH(QVariant, closeWith);
    QFETCH(bool, hasResult);
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    Navigator nav(timers);
    const auto result = pushAndClose(nav, dialogSpec(), [&](Route *r) { r->close(closeWith); });
    QCOMPARE(result.has_value(), hasResult);
    if (hasResult)
        QCOMPARE(*result, closeWith);
    QCOMPARE(nav.rowCount(), 0);
    QVERIFY(!nav.canPop());
}

void TestNavigator::confirmHelpers()
{
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    Navigator nav(timers);
    auto dialog = [&](QVariant v) {
        QTimer::singleShot(0, &nav, [&nav, v] { nav.top()->close(v); });
        return test::runTask(showConfirmDialog(nav, QStringLiteral("Clear history?"), QStringLiteral("Sure?")));
    };
    QCOMPARE(dialog(true), std::optional<bool>(true));
    QCOMPARE(dialog(false), std::optional<bool>(false));
    QCOMPARE(dialog(QVariant()), std::nullopt);
    // A sheet answers true or nothing.
    auto sheet = [&](QVariant v) {
        QTimer::singleShot(0, &nav, [&nav, v] {
            QCOMPARE(nav.top()->kind(), RouteKind::Sheet);
            QCOMPARE(nav.top()->routeSpec().properties.value(QStringLiteral("confirmLabel")).toString(),
                     QStringLiteral("Restart"));
            nav.top()->close(v);
        });
        return test::runTask(
            showConfirmSheet(nav, QStringLiteral("t"), QStringLiteral("m"), QStringLiteral("Restart"), true));
    };
    QCOMPARE(sheet(true), std::optional<bool>(true));
    QCOMPARE(sheet(QVariant()), std::nullopt);
    QCOMPARE(sheet(false), std::nullopt);
}

void TestNavigator::firstCloseWins()
{
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    Navigator nav(timers);
    const auto result = pushAndClose(nav, dialogSpec(), [](Route *r) {
        r->close(true);
        r->close(false); // a second tap while it closes
    });
    QCOMPARE(result, std::optional<QVariant>(true));
}

void TestNavigator::escapePopsTopOnly()
{
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    Navigator nav(timers);
    QVERIFY(!nav.maybePop());
    Route *page = nav.pushPage(QUrl(QStringLiteral("qrc:/p.qml")), {}, int(PageTransition::Fade));
    Route *sheet = nav.pushBottomSheet(QUrl(QStringLiteral("qrc:/s.qml")));
    QCOMPARE(nav.depth(), 2);
    QCOMPARE(nav.top(), sheet);
    QSignalSpy finished(sheet, &Route::finished);
    QVERIFY(nav.maybePop());
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(1).toBool(), false); // no result
    QCOMPARE(nav.top(), page);
    QCOMPARE(page->transition(), PageTransition::Fade);
    QVERIFY(nav.maybePop());
    QVERIFY(!nav.canPop());
    QVERIFY(!nav.maybePop());
}

void TestNavigator::mountedGuardAfterClose()
{
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    Navigator nav(timers);
    Route *page = nav.pushPage(QUrl(QStringLiteral("qrc:/p.qml")));
    MountedGuard mounted(page);
    QVERIFY(mounted());
    page->close();
    QVERIFY(!mounted());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!mounted()); // and after the route is gone
}

void TestNavigator::exitAnimationKeepsRowUntilViewIsDone()
{
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    Navigator nav(timers);
    nav.setHasView(true);
    Route *fade = nav.pushPage(QUrl(QStringLiteral("qrc:/p.qml")), {}, int(PageTransition::Fade));
    Route *none = nav.pushPage(QUrl(QStringLiteral("qrc:/q.qml")), {}, int(PageTransition::None));
    none->close();
    QCOMPARE(nav.rowCount(), 1); // no animation: gone at once
    fade->close();
    QCOMPARE(nav.rowCount(), 1);
    QVERIFY(nav.data(nav.index(0), Navigator::ClosingRole).toBool());
    QVERIFY(!nav.canPop());
    nav.finishClose(fade);
    QCOMPARE(nav.rowCount(), 0);
    // A view that never reports back: the row goes after the exit time anyway.
    Route *sheet = nav.pushBottomSheet(QUrl(QStringLiteral("qrc:/s.qml")));
    sheet->close();
    QCOMPARE(nav.rowCount(), 1);
    timers.advance(Millis(exitDurationMs(RouteKind::Sheet, PageTransition::Material) + 500));
    QCOMPARE(nav.rowCount(), 0);
}

void TestNavigator::awaitingCallerGetsNoneWhenNavigatorGoes()
{
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    auto nav = std::make_unique<Navigator>(timers);
    QTimer::singleShot(0, [&nav] { nav.reset(); });
    const auto result = test::runTask(nav->push(dialogSpec()));
    QVERIFY(!result);
}

QTEST_MAIN(TestNavigator)
} // namespace tst_navigator

#include "tst_navigator.moc"
