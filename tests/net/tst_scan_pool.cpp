/*
 * Checks the bounded task pool with jobs that block on one-shot gates, so a test decides the order
 * in which jobs finish and can look at the pool in between. A reader coroutine drains the pool's
 * stream into a list that the test compares. The remaining tests cover the text form of IPv4
 * ranges and the cursor that walks them.
 */
#include "core/oneshot.h"
#include "net/discovery/bounded_task_pool.h"
#include "net/scan/ip_range.h"
#include "support/run_task.h"

#include <QTest>

using namespace vv;
using vv::test::waitUntil;

namespace tst_scan_pool {

namespace {

using Pool = BoundedTaskPool<int>;

// Jobs that finish when the test says so.
struct GatedJobs {
    // One gate per job, at the job's index; `run` looks its gate up here when it starts, so the
    // gates must exist before the pool starts the job.
    QList<std::shared_ptr<OneShot<int>>> gates;
    // Indexes in the order the pool started them, which need not be the order of the results.
    QList<int> started;

    QList<Pool::Job> make(int count)
    {
        QList<Pool::Job> jobs;
        for (int i = 0; i < count; ++i) {
            gates.append(std::make_shared<OneShot<int>>());
            // The job keeps a plain pointer to this object, so it has to outlive every pool built
            // from the list. The coroutine is the static `run`, whose arguments live in its own
            // frame, not in the lambda.
            jobs.append([this, i]() { return run(this, i); });
        }
        return jobs;
    }
    static QCoro::Task<int> run(GatedJobs *self, int i)
    {
        self->started.append(i);
        const auto gate = self->gates.at(i);
        const auto value = co_await gate->receive();
        // A closed gate yields no value and turns into an exception, which is how a test makes a
        // job fail.
        if (!value)
            throw std::runtime_error("gate closed");
        co_return *value;
    }
    // Sends the index itself, so each result tells which job produced it.
    void finish(int i) { gates.at(i)->send(i); }
};

// Reads the whole stream into `out`; `ended` once it closes.
QCoro::Task<void> collect(std::shared_ptr<Pool> pool, QList<int> *out, bool *ended)
{
    // The coroutine owns a share of the pool, so callers may drop the returned task: it already
    // runs and goes on until the stream closes.
    while (true) {
        const auto next = co_await pool->next();
        if (!next)
            break;
        out->append(*next);
    }
    *ended = true;
}

} // namespace

class TestScanPool : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void resultsInFinishingOrderWithinLimit();
    void cancelDropsQueuedAndRunning();
    void cancelWithNothingRunningEndsAtOnce();
    void emptyPoolEndsAtOnce();
    void failingTaskIsDroppedOthersGoOn();
    void sourceIsDrawnLazily();
    void parseIpRange_data();
    void parseIpRange();
    void cursorReachesTheTopAddress();
};

// With a limit of 2 and five jobs, the gates open in the order 1, 2, 0, 4, 3, and the results must
// follow that order rather than the queue's.
void TestScanPool::resultsInFinishingOrderWithinLimit()
{
    GatedJobs jobs;
    auto pool = Pool::create(2, jobs.make(5));
    QList<int> results;
    bool ended = false;
    collect(pool, &results, &ended);

    // Compared without waiting: the first two jobs run up to their gates while the pool is being
    // created.
    QCOMPARE(jobs.started, (QList<int>{0, 1}));
    QCOMPARE(pool->running(), 2);
    jobs.finish(1);
    QVERIFY(waitUntil([&] { return results.size() == 1; }));
    // The freed worker takes the next task in queue order.
    QCOMPARE(jobs.started, (QList<int>{0, 1, 2}));
    jobs.finish(2);
    jobs.finish(0);
    QVERIFY(waitUntil([&] { return results.size() == 3; }));
    // Two slots came free, so 3 and 4 have started and the queue is empty; the stream stays open
    // because both still run.
    QCOMPARE(jobs.started, (QList<int>{0, 1, 2, 3, 4}));
    QVERIFY(!ended);
    jobs.finish(4);
    jobs.finish(3);
    QVERIFY(waitUntil([&] { return ended; }));
    QCOMPARE(results, (QList<int>{1, 2, 0, 4, 3}));
    QCOMPARE(pool->running(), 0);
}

// After job 0 the freed slot goes to job 2, so 1 and 2 run and 3 to 5 are queued when the cancel
// comes.
void TestScanPool::cancelDropsQueuedAndRunning()
{
    GatedJobs jobs;
    auto pool = Pool::create(2, jobs.make(6));
    QList<int> results;
    bool ended = false;
    collect(pool, &results, &ended);
    jobs.finish(0);
    QVERIFY(waitUntil([&] { return results.size() == 1; }));
    QCOMPARE(jobs.started, (QList<int>{0, 1, 2}));

    pool->cancel();
    // Two tasks still run: the stream ends when the first of them stops.
    QVERIFY(!ended);
    jobs.finish(2);
    QVERIFY(waitUntil([&] { return ended; }));
    jobs.finish(1);
    // A missing result can't be waited for, so job 1's late value gets 20 ms in which it could
    // wrongly appear.
    QTest::qWait(20);
    QCOMPARE(results, (QList<int>{0}));
    QCOMPARE(jobs.started, (QList<int>{0, 1, 2}));
}

// Nobody reads here, so the values 0 and 1 stay in the pool while it runs dry and closes.
void TestScanPool::cancelWithNothingRunningEndsAtOnce()
{
    GatedJobs jobs;
    auto pool = Pool::create(1, jobs.make(2));
    jobs.finish(0);
    jobs.finish(1);
    QVERIFY(waitUntil([&] { return pool->running() == 0; }));
    QVERIFY(pool->closed());
    pool->cancel();
    QList<int> results;
    bool ended = false;
    collect(pool, &results, &ended);
    // Results not read before the cancel are dropped with it.
    QVERIFY(ended);
    QVERIFY(results.isEmpty());
}

void TestScanPool::emptyPoolEndsAtOnce()
{
    auto pool = Pool::create(4, QList<Pool::Job>{});
    QVERIFY(pool->createdWithoutTasks());
    QList<int> results;
    bool ended = false;
    collect(pool, &results, &ended);
    QVERIFY(ended);
}

// With a limit of 1, job 1 can start only if the failed job 0 gave its slot back; the failure
// leaves no entry in the results.
void TestScanPool::failingTaskIsDroppedOthersGoOn()
{
    GatedJobs jobs;
    auto pool = Pool::create(1, jobs.make(3));
    QList<int> results;
    bool ended = false;
    collect(pool, &results, &ended);
    jobs.gates.at(0)->close(); // the job throws
    QVERIFY(waitUntil([&] { return jobs.started.size() == 2; }));
    jobs.finish(1);
    jobs.finish(2);
    QVERIFY(waitUntil([&] { return ended; }));
    QCOMPARE(results, (QList<int>{1, 2}));
}

void TestScanPool::sourceIsDrawnLazily()
{
    GatedJobs jobs;
    // Called only to fill the gates; the returned jobs are dropped.
    jobs.make(4);
    qint64 drawn = 0;
    // A source of a billion tasks: only the running ones and one look-ahead are ever formed.
    auto pool = Pool::create(3, [&]() -> std::optional<Pool::Job> {
        if (drawn == 1'000'000'000)
            return std::nullopt;
        // Draws 0 to 3 get gates 0 to 3. Any further draw would reuse gate 3, so a pool that draws
        // too much fails the count and not the index.
        const int i = int(std::min<qint64>(drawn++, 3));
        return Pool::Job([&jobs, i]() { return GatedJobs::run(&jobs, i); });
    });
    QCOMPARE(pool->running(), 3);
    QCOMPARE(drawn, 4);
    pool->cancel();
    for (int i = 0; i < 3; ++i)
        jobs.finish(i);
    QVERIFY(waitUntil([&] { return pool->running() == 0; }));
    // The slots freed after the cancel must not draw again: still 3 running plus 1 look-ahead.
    QCOMPARE(drawn, 4);
}

void TestScanPool::parseIpRange_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last"); // empty: invalid
    auto row = [](const char *name, const char *text, const char *first, const char *last) {
        QTest::newRow(name) << QString::fromLatin1(text) << QString::fromLatin1(first) << QString::fromLatin1(last);
    };
    row("full form", "192.168.1.10-192.168.1.20", "192.168.1.10", "192.168.1.20");
    row("short form", "192.168.1.10-20", "192.168.1.10", "192.168.1.20");
    row("spaces around both sides", "  192.168.1.10 -  20 ", "192.168.1.10", "192.168.1.20");
    row("spaces full form", " 10.0.0.0 - 10.0.1.255 ", "10.0.0.0", "10.0.1.255");
    // Equal ends are a valid range of one address; only an end below the start is refused.
    row("single address range", "10.0.0.7-7", "10.0.0.7", "10.0.0.7");
    row("across networks", "10.0.0.250-10.0.2.3", "10.0.0.250", "10.0.2.3");
    row("whole space", "0.0.0.0-255.255.255.255", "0.0.0.0", "255.255.255.255");
    // `010` must give 10, not the 8 an octal reading would give.
    row("leading zeros are decimal", "192.168.001.010-012", "192.168.1.10", "192.168.1.12");
    row("short end reversed", "192.168.1.20-10", "", "");
    row("full end reversed", "192.168.1.20-192.168.1.10", "", "");
    row("no end", "192.168.1.10", "", "");
    row("three parts", "192.168.1-192.168.1.20", "", "");
    row("letters", "192.168.a.1-20", "", "");
    row("short end .300", "192.168.1.10-300", "", "");
    row("full end .300", "192.168.1.1-192.168.1.300", "", "");
    row("start octet 300", "192.168.1.300-192.168.2.1", "", "");
    row("end with three parts", "192.168.1.1-192.168.2", "", "");
    row("negative end", "192.168.1.10--300", "", "");
    row("space inside a number", "192.168.1.1 0-20", "", "");
    row("empty", "", "", "");
    row("two dashes", "10.0.0.1-10.0.0.5-9", "", "");
    // Common number parsing accepts a leading sign, so this needs a check of its own.
    row("plus sign", "10.0.0.1-+9", "", "");
}

void TestScanPool::parseIpRange()
{
    QFETCH(QString, text);
    QFETCH(QString, first);
    QFETCH(QString, last);
    const auto range = vv::parseIpRange(text);
    // An empty `first` marks the rows that must be refused.
    if (first.isEmpty()) {
        QVERIFY2(!range, qPrintable(text));
        return;
    }
    QVERIFY2(range, qPrintable(text));
    QCOMPARE(ipv4Text(range->first), first);
    QCOMPARE(ipv4Text(range->second), last);
}

void TestScanPool::cursorReachesTheTopAddress()
{
    // One past 0xFFFFFFFF wraps to 0 in 32 bits, so the cursor can't find its end by stepping
    // beyond the last address.
    Ipv4Cursor cursor(0xFFFFFFFEu, 0xFFFFFFFFu);
    QCOMPARE(cursor.next(), std::optional<quint32>(0xFFFFFFFEu));
    QCOMPARE(cursor.next(), std::optional<quint32>(0xFFFFFFFFu));
    QCOMPARE(cursor.next(), std::nullopt);
}

QTEST_GUILESS_MAIN(TestScanPool)
} // namespace tst_scan_pool

#include "tst_scan_pool.moc"
