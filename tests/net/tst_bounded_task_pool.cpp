/*
 * Checks that a task pool runs no more tasks at once than its limit, hands results over in the
 * order tasks finish, and drops what is left on cancel. Each task waits at a gate that the test
 * opens by number, so the test decides the finishing order. A reader coroutine collects results
 * until the pool has no more, while the gates record what started and how many ran together.
 */
#include "core/oneshot.h"
#include "net/discovery/bounded_task_pool.h"
#include "support/run_task.h"

#include <QTest>
#include <map>
#include <memory>

using namespace vv;
using namespace vv::test;

namespace tst_bounded_task_pool {

namespace {

// Tasks that finish when the test opens their gate; counts how many run at once.
struct Gates {
    std::map<int, std::shared_ptr<OneShot<bool>>> gates;
    QList<int> started;
    int running = 0;
    int maxRunning = 0;

    BoundedTaskPool<int>::TaskFn task(int n)
    {
        gates[n] = std::make_shared<OneShot<bool>>();
        // Holds a plain pointer to this object, so the Gates must outlive the tasks.
        return [this, n]() -> QCoro::Task<int> { return run(this, n, gates[n]); };
    }
    // The gate is passed by value so that the coroutine keeps it alive while waiting.
    static QCoro::Task<int> run(Gates *g, int n, std::shared_ptr<OneShot<bool>> gate)
    {
        g->started << n;
        g->maxRunning = std::max(g->maxRunning, ++g->running);
        co_await *gate;
        --g->running;
        co_return n;
    }
    void open(int n) { gates[n]->send(true); }
};

QCoro::Task<QList<int>> readAll(std::shared_ptr<BoundedTaskPool<int>> pool)
{
    QList<int> out;
    while (auto r = co_await pool->next())
        out << *r;
    co_return out;
}

} // namespace

class TestBoundedTaskPool : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void limitAndFinishingOrder();
    void cancelDropsTheRest();
};

void TestBoundedTaskPool::limitAndFinishingOrder()
{
    Gates g;
    QList<BoundedTaskPool<int>::TaskFn> tasks;
    for (int i = 1; i <= 5; ++i)
        tasks << g.task(i);
    auto pool = BoundedTaskPool<int>::create(2, tasks);
    QCOMPARE(g.started, (QList<int>{1, 2}));
    auto reading = readAll(pool);
    g.open(2);
    QVERIFY(waitUntil([&] { return g.started.size() == 3; }));
    g.open(3);
    // 3 was opened before 1, and the results must keep that order.
    g.open(1);
    QVERIFY(waitUntil([&] { return g.started.size() == 5; }));
    g.open(5);
    g.open(4);
    QCOMPARE(runTask(std::move(reading)), (QList<int>{2, 3, 1, 5, 4}));
    QCOMPARE(g.maxRunning, 2);
    QVERIFY(pool->isClosed());
}

void TestBoundedTaskPool::cancelDropsTheRest()
{
    Gates g;
    QList<BoundedTaskPool<int>::TaskFn> tasks;
    for (int i = 1; i <= 4; ++i)
        tasks << g.task(i);
    auto pool = BoundedTaskPool<int>::create(2, tasks);
    auto reading = readAll(pool);
    g.open(1);
    // Task 3 starts only once 1 has finished and freed its place.
    QVERIFY(waitUntil([&] { return g.started.size() == 3; }));
    pool->cancel();
    g.open(2);
    g.open(3);
    QCOMPARE(runTask(std::move(reading)), QList<int>{1}); // results of running tasks are dropped
    QCOMPARE(g.started, (QList<int>{1, 2, 3}));           // the queued one never started
}

QTEST_GUILESS_MAIN(TestBoundedTaskPool)
} // namespace tst_bounded_task_pool

#include "tst_bounded_task_pool.moc"
