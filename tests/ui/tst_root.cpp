#include "support/fake_time.h"
#include "support/run_task.h"
#include "ui/navigator.h"
#include "ui/root_controller.h"
#include "ui/snack_bar.h"

#include <QtTest>
#include <stdexcept>

using namespace vv;
using namespace vv::ui;

using Notice = std::optional<NoticeView>;
Q_DECLARE_METATYPE(Notice)

class TestRoot : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void snackBarDurations_data();
    void snackBarDurations();
    void newSnackBarReplacesTheVisibleOne();
    void staleDismissIsIgnored();
    void notices_data();
    void notices();
    void noticeWithoutNavigatorIsDropped();
    void welcomeFadesAfterTheStore();
    void welcomeStaysWhenTheStoreFails();
    void networkChangeRestartsDiscovery();
};

void TestRoot::snackBarDurations_data()
{
    QTest::addColumn<bool>("error");
    QTest::addColumn<int>("ms");
    QTest::newRow("info") << false << 4000;
    QTest::newRow("error") << true << 10000;
}

void TestRoot::snackBarDurations()
{
    QFETCH(bool, error);
    QFETCH(int, ms);
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    SnackBarController bars(timers);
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

void TestRoot::newSnackBarReplacesTheVisibleOne()
{
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    SnackBarController bars(timers);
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
    QCOMPARE(timers.pending(), 0);
}

void TestRoot::staleDismissIsIgnored()
{
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    SnackBarController bars(timers);
    bars.showInfo(QStringLiteral("a"));
    const int old = bars.serial();
    bars.showInfo(QStringLiteral("b"));
    bars.dismiss(old); // the close icon of a bar already replaced
    QVERIFY(bars.isVisible());
    bars.dismiss(bars.serial());
    QVERIFY(!bars.isVisible());
}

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

void TestRoot::notices()
{
    QFETCH(Notice, previous);
    QFETCH(Notice, next);
    QFETCH(QString, snack);
    QFETCH(bool, errorBar);
    QFETCH(QString, permission);
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    Navigator nav(timers);
    nav.setHasView(true);
    SnackBarController bars(timers);
    RootController root(nav, bars);
    QStringList prompts;
    root.setPermissionHandler([&](const QString &code) { prompts << code; });
    root.showNotice(previous, next);
    QCOMPARE(bars.isVisible(), !snack.isEmpty());
    if (!snack.isEmpty()) {
        QCOMPARE(bars.message(), snack);
        QCOMPARE(bars.icon(), errorBar ? QStringLiteral("error") : QStringLiteral("info"));
    }
    QCOMPARE(prompts, permission.isEmpty() ? QStringList() : QStringList{permission});
}

void TestRoot::noticeWithoutNavigatorIsDropped()
{
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    Navigator nav(timers);
    SnackBarController bars(timers);
    RootController root(nav, bars);
    root.showNotice(std::nullopt, NoticeView{1, QStringLiteral("hello"), false, {}});
    QVERIFY(!bars.isVisible());
}

void TestRoot::welcomeFadesAfterTheStore()
{
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    Navigator nav(timers);
    SnackBarController bars(timers);
    RootController root(nav, bars);
    root.setWelcomeCompleted(false);
    QVERIFY(root.showWelcome());
    root.setWelcomeCompleted(true); // read once: a later value changes nothing
    QVERIFY(root.showWelcome());
    bool stored = false;
    bool shownWhileStoring = false;
    root.setWelcomeStore([&]() -> QCoro::Task<void> {
        co_await timers.sleep(Millis(10));
        shownWhileStoring = root.showWelcome();
        stored = true;
    });
    QTimer::singleShot(0, [&] { timers.advance(Millis(10)); });
    test::runTask(root.onWelcomeCompleted());
    QVERIFY(stored);
    QVERIFY(shownWhileStoring);
    QVERIFY(!root.showWelcome());
}

void TestRoot::welcomeStaysWhenTheStoreFails()
{
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    Navigator nav(timers);
    SnackBarController bars(timers);
    RootController root(nav, bars);
    root.setWelcomeCompleted(false);
    root.setWelcomeStore([]() -> QCoro::Task<void> {
        throw std::runtime_error("disk full");
        co_return;
    });
    const auto outcome = test::runTaskOutcome(root.onWelcomeCompleted());
    QCOMPARE(outcome.index(), std::size_t(1));
    QVERIFY(root.showWelcome());
}

void TestRoot::networkChangeRestartsDiscovery()
{
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    Navigator nav(timers);
    SnackBarController bars(timers);
    RootController root(nav, bars);
    int restarts = 0;
    root.setRestartDiscovery([&] { ++restarts; });
    root.networkStateChanged();
    root.networkStateChanged();
    QCOMPARE(restarts, 2);
    root.setLocale(AppLocale::ar);
    QVERIFY(root.rightToLeft());
    QCOMPARE(root.localeTag(), QStringLiteral("ar"));
}

QTEST_MAIN(TestRoot)
#include "tst_root.moc"
