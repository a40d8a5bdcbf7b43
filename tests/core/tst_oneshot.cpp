/*
 * Exercises OneShot<bool>, a channel that finishes once, with a value or by closing, and passes
 * that outcome to the coroutines awaiting it. A typical test lets a coroutine suspend on the
 * channel, finishes the channel, and then turns the event loop, because waiters are resumed from
 * there and not inside send(). Some waiters are QCoro tasks using receive(); others are bare
 * coroutines whose frames a test can destroy while they wait.
 */
#include "core/oneshot.h"
#include "support/run_task.h"

#include <QTest>

using namespace vv;

namespace tst_oneshot {

namespace {

// A bare coroutine whose frame the test destroys by hand while it waits.
struct Manual {
    struct promise_type {
        Manual get_return_object() { return Manual{std::coroutine_handle<promise_type>::from_promise(*this)}; }
        // The body runs within the call up to its first co_await, so the waiter is already
        // suspended on the channel when waitInto() returns.
        std::suspend_never initial_suspend() noexcept { return {}; }
        // Keeps the frame after the body has ended; otherwise done() and destroy() would touch
        // freed memory.
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
    // Copies share one frame and nothing here frees it, so a test has to call destroy() exactly
    // once.
    std::coroutine_handle<promise_type> handle;
};

Manual waitInto(std::shared_ptr<OneShot<bool>> channel, int *resumed)
{
    co_await *channel;
    ++*resumed;
}

QCoro::Task<std::optional<bool>> receiveTwice(std::shared_ptr<OneShot<bool>> channel, int *first)
{
    // Writes -1 for a closed channel and 0 or 1 for a value.
    const auto a = co_await channel->receive();
    *first = a.has_value() ? int(*a) : -1;
    co_return co_await *channel; // already finished: no suspension
}

} // namespace

class TestOneShot : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void valueSentBeforeWaiting();
    void valueSentWhileWaitingResumesLater();
    void closeGivesNone_data();
    void closeGivesNone();
    void onlyTheFirstOutcomeCounts();
    void everyWaiterGetsTheValue();
    void destroyedWaiterIsNotResumed();
};

void TestOneShot::valueSentBeforeWaiting()
{
    OneShot<bool> channel;
    QVERIFY(channel.send(false));
    QCOMPARE(test::runTask(channel.receive()), std::optional<bool>(false));
}

void TestOneShot::valueSentWhileWaitingResumesLater()
{
    auto channel = std::make_shared<OneShot<bool>>();
    int first = -2;
    std::optional<std::optional<bool>> second;
    // The lambda takes parameters instead of captures: the closure dies with this statement, while
    // the coroutine goes on.
    auto task = [](std::shared_ptr<OneShot<bool>> c, int *f,
                   std::optional<std::optional<bool>> *out) -> QCoro::Task<void> {
        *out = co_await receiveTwice(c, f);
    }(channel, &first, &second);
    QCOMPARE(first, -2);
    QVERIFY(channel->send(true));
    QCOMPARE(first, -2); // not resumed inside send()
    QVERIFY(test::waitUntil([&] { return second.has_value(); }));
    QCOMPARE(first, 1);
    QCOMPARE(*second, std::optional<bool>(true));
}

void TestOneShot::closeGivesNone_data()
{
    QTest::addColumn<bool>("destroyChannel");
    QTest::newRow("close") << false;
    QTest::newRow("channel destroyed") << true;
}

// In "got" the outer optional tells that the task has ended, the inner one what it received.
void TestOneShot::closeGivesNone()
{
    QFETCH(bool, destroyChannel);
    auto channel = std::make_unique<OneShot<bool>>();
    std::optional<std::optional<bool>> got;
    auto task = [](QCoro::Task<std::optional<bool>> t, std::optional<std::optional<bool>> *out) -> QCoro::Task<void> {
        *out = co_await std::move(t);
    }(channel->receive(), &got);
    if (destroyChannel)
        channel.reset();
    else
        channel->close();
    QVERIFY(test::waitUntil([&] { return got.has_value(); }));
    QCOMPARE(*got, std::optional<bool>());
}

void TestOneShot::onlyTheFirstOutcomeCounts()
{
    OneShot<bool> sent;
    QVERIFY(sent.send(true));
    QVERIFY(!sent.send(false));
    sent.close(); // a closed channel keeps the value it got
    QCOMPARE(sent.value(), std::optional<bool>(true));
    QCOMPARE(test::runTask(sent.receive()), std::optional<bool>(true));

    OneShot<bool> closed;
    closed.close();
    QVERIFY(closed.isFinished());
    QVERIFY(!closed.send(true));
    QCOMPARE(test::runTask(closed.receive()), std::optional<bool>());
}

void TestOneShot::everyWaiterGetsTheValue()
{
    auto channel = std::make_shared<OneShot<bool>>();
    int resumed = 0;
    Manual a = waitInto(channel, &resumed);
    Manual b = waitInto(channel, &resumed);
    channel->send(true);
    QVERIFY(test::waitUntil([&] { return resumed == 2; }));
    QVERIFY(a.handle.done() && b.handle.done());
    a.handle.destroy();
    b.handle.destroy();
}

void TestOneShot::destroyedWaiterIsNotResumed()
{
    auto channel = std::make_shared<OneShot<bool>>();
    int resumed = 0;
    Manual gone = waitInto(channel, &resumed);
    Manual kept = waitInto(channel, &resumed);
    gone.handle.destroy(); // e.g. its owner went away while the dialog was open
    channel->send(false);
    QVERIFY(test::waitUntil([&] { return kept.handle.done(); }));
    // Gives a wrongly queued resumption of the destroyed waiter a chance to run before counting.
    QCoreApplication::processEvents();
    QCOMPARE(resumed, 1);
    kept.handle.destroy();

    // Destroyed after the wake-up was queued but before it ran.
    auto late = std::make_shared<OneShot<bool>>();
    Manual w = waitInto(late, &resumed);
    late->close();
    w.handle.destroy();
    // Drops the last reference, so the queued wake-up must cope without both channel and waiter.
    late.reset();
    QCoreApplication::processEvents();
    QCOMPARE(resumed, 1);
}

QTEST_GUILESS_MAIN(TestOneShot)
} // namespace tst_oneshot

#include "tst_oneshot.moc"
