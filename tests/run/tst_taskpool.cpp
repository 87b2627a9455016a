// The task pool with jobs that wait on events: the test decides which running
// job ends next (a shuffled order from a fixed seed) and waits for it, so the
// order the jobs finish in is the test's choice and never a matter of timing.
#include "run/taskpool.h"
#include "testsupport.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

using shared::TaskPool;

namespace {

// An event a job waits on; the wait is bounded so a stuck pool ends the test
// with a message instead of hanging it.
class Event {
public:
    void Set()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            set_ = true;
        }
        changed_.notify_all();
    }
    bool WaitSet()
    {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::milliseconds(testsupport::LongWaitMs),
                                 [this] { return set_; });
    }
    bool IsSet()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return set_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool set_ = false;
};

// What the fake jobs share: a release event per job, and the memory the jobs
// that are inside their bodies declared together, as the jobs themselves see it.
struct FakeJobs {
    explicit FakeJobs(size_t count) : release(count), entered(count), ended(count) {}
    std::vector<Event> release;
    std::vector<Event> entered;
    std::vector<Event> ended;
    std::atomic<qint64> inside{0};
    std::atomic<qint64> mostInside{0};
    std::atomic<int> bodiesRun{0};
    std::atomic<bool> releaseTimedOut{false};

    std::function<void()> Job(int index, qint64 memory, std::vector<int>* results, bool throws = false)
    {
        return [this, index, memory, results, throws] {
            ++bodiesRun;
            const qint64 now = inside += memory;
            qint64 most = mostInside.load();
            while (now > most && !mostInside.compare_exchange_weak(most, now)) {
            }
            entered[size_t(index)].Set();
            if (!release[size_t(index)].WaitSet())
                releaseTimedOut = true;
            inside -= memory;
            ended[size_t(index)].Set();
            if (throws)
                throw std::runtime_error("job " + std::to_string(index) + " failed");
            (*results)[size_t(index)] = index * index + 7;
        };
    }
};

// Which jobs a pool of `slotCount` slots with `limit` should have started, given which
// have ended: the jobs start in order, each once it fits beside the running
// ones (or alone, when nothing runs).
std::vector<bool> ExpectedStarted(const std::vector<qint64>& memory, const std::vector<bool>& ended,
                                  int slotCount, qint64 limit)
{
    std::vector<bool> started(memory.size(), false);
    int running = 0;
    qint64 used = 0;
    for (size_t i = 0; i < memory.size(); ++i) {
        if (ended[i]) {
            started[i] = true;
            continue;
        }
        const bool fits = running == 0 || (running < slotCount && used <= limit && memory[i] <= limit - used);
        if (!fits)
            break;
        started[i] = true;
        ++running;
        used += memory[i];
    }
    return started;
}

} // namespace

class TaskPoolTest : public QObject {
    Q_OBJECT

private slots:
    void outcomesByIndex_data()
    {
        QTest::addColumn<int>("slotCount");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QList<qint64>>("memory");
        QTest::addColumn<int>("throwing"); // index of the job that throws, -1 none
        QTest::addColumn<uint>("seed");

        const QList<qint64> none(12, 0);
        QTest::newRow("one slot") << 1 << qint64(0) << none << -1 << 1u;
        QTest::newRow("two slots") << 2 << qint64(0) << none << -1 << 2u;
        QTest::newRow("four slots, a failing job") << 4 << qint64(0) << none << 5 << 3u;
        QTest::newRow("six slots, more than the jobs") << 6 << qint64(0) << QList<qint64>(4, 0) << -1 << 4u;
        QTest::newRow("six slots, the first job fails") << 6 << qint64(0) << none << 0 << 5u;
        // The memory gate: the limit, not the slots, decides how many run.
        QTest::newRow("memory before slots")
            << 6 << qint64(100) << QList<qint64>{60, 40, 50, 50, 10, 90, 20, 30, 30, 30} << -1 << 6u;
        QTest::newRow("a job over the limit runs alone")
            << 4 << qint64(100) << QList<qint64>{30, 30, 150, 30, 30, 101, 10} << -1 << 11u;
        QTest::newRow("exactly the limit fits")
            << 3 << qint64(90) << QList<qint64>{30, 30, 30, 90, 45, 45} << 4 << 8u;
        QTest::newRow("slots before memory") << 3 << qint64(1000) << QList<qint64>(9, 10) << -1 << 9u;
        QTest::newRow("nothing fits beside another")
            << 2 << qint64(0) << QList<qint64>{1, 0, 1, 0} << -1 << 10u;
    }

    // Whatever order the jobs end in: they start in order, as many as the
    // slots and the memory allow and no more, and each outcome (its result or
    // its exception) is found under its own index.
    void outcomesByIndex()
    {
        QFETCH(int, slotCount);
        QFETCH(qint64, limit);
        QFETCH(QList<qint64>, memory);
        QFETCH(int, throwing);
        QFETCH(uint, seed);

        const std::vector<qint64> mem(memory.begin(), memory.end());
        const size_t count = mem.size();
        FakeJobs fakes(count);
        std::vector<int> results(count, -1);
        qint64 largest = 0;
        for (qint64 m : mem)
            largest = std::max(largest, m);

        std::mt19937 random(seed);
        std::vector<bool> ended(count, false);
        std::vector<int> endOrder;
        bool sideBySide = false;
        {
            // A failed check leaves the scope with jobs held: the pool's
            // cancel lets them go rather than waiting for the long bound.
            TaskPool pool(slotCount, limit, [&] {
                for (Event& e : fakes.release)
                    e.Set();
            });
            QCOMPARE(pool.Slots(), slotCount);
            for (size_t i = 0; i < count; ++i)
                QCOMPARE(pool.Submit(mem[i], fakes.Job(int(i), mem[i], &results, int(i) == throwing)),
                         int(i));

            for (size_t step = 0; step < count; ++step) {
                // The pool has started exactly what fits, in order.
                const std::vector<bool> expected = ExpectedStarted(mem, ended, slotCount, limit);
                std::vector<int> runningNow;
                qint64 declared = 0;
                for (size_t i = 0; i < count; ++i) {
                    QVERIFY2(pool.Started(int(i)) == expected[i],
                             qPrintable(QString("job %1 started: %2").arg(i).arg(pool.Started(int(i)))));
                    if (expected[i] && !ended[i]) {
                        runningNow.push_back(int(i));
                        declared += mem[i];
                    }
                }
                QCOMPARE(pool.Running(), int(runningNow.size()));
                QCOMPARE(pool.MemoryInUse(), declared);
                QVERIFY(int(runningNow.size()) <= slotCount);
                QVERIFY(runningNow.size() == 1 || declared <= limit);
                sideBySide = sideBySide || runningNow.size() > 1;

                // End one running job of the test's choice, and wait for it.
                const int next =
                    runningNow[std::uniform_int_distribution<size_t>(0, runningNow.size() - 1)(random)];
                QVERIFY(fakes.entered[size_t(next)].WaitSet());
                fakes.release[size_t(next)].Set();
                QVERIFY(fakes.ended[size_t(next)].WaitSet());
                if (next == throwing)
                    QVERIFY_THROWS_EXCEPTION(std::runtime_error, pool.Wait(next));
                else
                    QVERIFY(pool.Wait(next));
                ended[size_t(next)] = true;
                endOrder.push_back(next);
            }
            if (throwing >= 0)
                QVERIFY_THROWS_EXCEPTION(std::runtime_error, pool.WaitAll());
            else
                pool.WaitAll();
            QCOMPARE(pool.Running(), 0);
            QCOMPARE(pool.MemoryInUse(), qint64(0));
            if (largest <= limit)
                QVERIFY(pool.PeakMemory() <= limit);
        }
        QVERIFY(!fakes.releaseTimedOut);
        if (largest <= limit)
            QVERIFY(fakes.mostInside.load() <= limit);
        for (size_t i = 0; i < count; ++i)
            QCOMPARE(results[i], int(i) == throwing ? -1 : int(i * i + 7));
        // Where jobs ran side by side the seeds do end them out of order, so
        // the outcomes above were not read in finish order by luck.
        if (sideBySide) {
            bool outOfOrder = false;
            for (size_t k = 1; k < endOrder.size(); ++k)
                outOfOrder = outOfOrder || endOrder[k] < endOrder[k - 1];
            QVERIFY(outOfOrder);
        }
    }

    // The window's Stop: the running jobs are told to end and Cancel returns
    // only once they have; queued jobs and jobs submitted later never run, and
    // a thread waiting on a queued job is let go.
    void cancelEndsRunningAndSkipsQueued()
    {
        const size_t count = 6;
        FakeJobs fakes(count);
        std::vector<int> results(count, -1);
        std::atomic<int> stopCalls{0};
        std::unique_ptr<TaskPool> pool = std::make_unique<TaskPool>(2, 0, [&] {
            ++stopCalls;
            for (Event& e : fakes.release)
                e.Set();
        });
        for (size_t i = 0; i < count; ++i)
            pool->Submit(0, fakes.Job(int(i), 0, &results));
        // Job 0 ends on its own, so job 2 takes its slot beside job 1.
        QVERIFY(fakes.entered[0].WaitSet());
        fakes.release[0].Set();
        QVERIFY(pool->Wait(0));
        QVERIFY(fakes.entered[1].WaitSet());
        QVERIFY(fakes.entered[2].WaitSet());

        // A thread waits on job 4, still queued, while another cancels.
        std::atomic<int> waitedFor4{-1};
        std::thread waiter([&] { waitedFor4 = pool->Wait(4) ? 1 : 0; });
        std::thread stopper([&] { pool->Cancel(); });
        stopper.join();
        // Cancel has returned: the two running jobs have ended.
        QVERIFY(fakes.ended[1].IsSet());
        QVERIFY(fakes.ended[2].IsSet());
        QCOMPARE(pool->Running(), 0);
        waiter.join();
        QCOMPARE(waitedFor4.load(), 0);
        QCOMPARE(stopCalls.load(), 1);
        QVERIFY(pool->Cancelled());

        const int late = pool->Submit(0, fakes.Job(5, 0, &results));
        QVERIFY(!pool->Wait(late));
        QVERIFY(!pool->Wait(3));
        QVERIFY(!pool->Started(3));
        pool->Cancel(); // again, with nothing running: no second stop call
        QCOMPARE(stopCalls.load(), 1);
        pool.reset();
        QCOMPARE(fakes.bodiesRun.load(), 3);
        QCOMPARE(results[0], 7);
        QCOMPARE(results[3], -1);
        QCOMPARE(results[4], -1);
        QCOMPARE(results[5], -1);
    }

    // A job whose memory is reckoned by a slow sizer: Submit returns at
    // once, the job and every job after it wait for the size, the size then
    // gates it like any other, a sizer that fails counts as the whole limit,
    // and a job cancelled while its size is reckoned never runs.
    void sizedByTheSizer()
    {
        const size_t count = 4;
        FakeJobs fakes(count);
        std::vector<int> results(count, -1);
        Event sizing0, size0, size3, sizing3;
        auto pool = std::make_unique<TaskPool>(3, 100, [&] {
            for (Event& e : fakes.release)
                e.Set();
        });
        QCOMPARE(pool->Submit(
                     [&] {
                         sizing0.Set();
                         size0.WaitSet();
                         return qint64(60);
                     },
                     fakes.Job(0, 60, &results)),
                 0);
        QCOMPARE(pool->Submit(qint64(50), fakes.Job(1, 50, &results)), 1);
        // The caller got here while the size of job 0 is still being reckoned.
        QVERIFY(sizing0.WaitSet());
        QVERIFY(!pool->Started(0));
        QVERIFY(!pool->Started(1)); // it fits alone, but may not pass job 0
        size0.Set();
        QVERIFY(fakes.entered[0].WaitSet());
        QVERIFY(!pool->Started(1)); // 60 + 50 is over the limit
        QCOMPARE(pool->MemoryInUse(), qint64(60));

        QCOMPARE(pool->Submit([]() -> qint64 { throw std::runtime_error("no answer"); },
                              fakes.Job(2, 100, &results)),
                 2);
        fakes.release[0].Set();
        QVERIFY(pool->Wait(0));
        QVERIFY(fakes.entered[1].WaitSet());
        QVERIFY(!pool->Started(2)); // the whole limit does not fit beside job 1
        fakes.release[1].Set();
        QVERIFY(pool->Wait(1));
        QVERIFY(fakes.entered[2].WaitSet());
        QCOMPARE(pool->MemoryInUse(), qint64(100));

        QCOMPARE(pool->Submit(
                     [&] {
                         sizing3.Set();
                         size3.WaitSet();
                         return qint64(1);
                     },
                     fakes.Job(3, 1, &results)),
                 3);
        QVERIFY(sizing3.WaitSet());
        std::thread stopper([&] { pool->Cancel(); });
        stopper.join();
        QVERIFY(!pool->Wait(3));
        size3.Set();
        pool.reset();
        QCOMPARE(fakes.bodiesRun.load(), 3);
        QCOMPARE(results[2], 2 * 2 + 7);
        QCOMPARE(results[3], -1);
        QVERIFY(!fakes.releaseTimedOut);
    }

    // The road waiting for one run: a hurried job starts before those queued
    // ahead of it, as soon as a slot and its memory allow, holds back the
    // rest until it has; its size is reckoned before the others still to
    // size; and a cancel does not count it as skipped once it started.
    void hurriedJobGoesFirst()
    {
        const size_t count = 8;
        FakeJobs fakes(count);
        std::vector<int> results(count, -1);
        std::mutex orderLock;
        std::vector<int> sizedOrder;
        Event sizing5, size5;
        auto sizer = [&](int index, qint64 memory) {
            return [&, index, memory] {
                if (index == 5) {
                    sizing5.Set();
                    size5.WaitSet();
                }
                std::lock_guard<std::mutex> guard(orderLock);
                sizedOrder.push_back(index);
                return memory;
            };
        };
        auto pool = std::make_unique<TaskPool>(2, 100, [&] {
            for (Event& e : fakes.release)
                e.Set();
        });
        pool->Submit(50, fakes.Job(0, 50, &results));
        pool->Submit(60, fakes.Job(1, 60, &results)); // 50 + 60: waits
        pool->Submit(10, fakes.Job(2, 10, &results));
        pool->Submit(40, fakes.Job(3, 40, &results));
        pool->Submit(10, fakes.Job(4, 10, &results));
        QVERIFY(fakes.entered[0].WaitSet());
        QVERIFY(!pool->Started(1));
        pool->Hurry(3); // fits beside job 0
        QVERIFY(fakes.entered[3].WaitSet());
        QVERIFY(!pool->Started(1));
        QVERIFY(!pool->Started(2));
        pool->Hurry(4); // no slot: it waits, and so does everything else
        pool->Hurry(2);
        fakes.release[0].Set();
        QVERIFY(pool->Wait(0));
        QVERIFY(fakes.entered[4].WaitSet());
        QVERIFY(!pool->Started(1));
        QVERIFY(!pool->Started(2));
        fakes.release[4].Set();
        QVERIFY(pool->Wait(4));
        QVERIFY(fakes.entered[2].WaitSet());
        QVERIFY(!pool->Started(1));
        fakes.release[2].Set();
        QVERIFY(pool->Wait(2));
        fakes.release[3].Set();
        QVERIFY(pool->Wait(3));
        QVERIFY(fakes.entered[1].WaitSet());

        // Sizes: 5 is being reckoned when 7 is hurried past 6.
        pool->Submit(sizer(5, 1), fakes.Job(5, 1, &results));
        pool->Submit(sizer(6, 1), fakes.Job(6, 1, &results));
        pool->Submit(sizer(7, 1), fakes.Job(7, 1, &results));
        QVERIFY(sizing5.WaitSet());
        pool->Hurry(7);
        size5.Set();
        QVERIFY(fakes.entered[7].WaitSet());
        QVERIFY(!pool->Started(6));
        {
            std::lock_guard<std::mutex> guard(orderLock);
            // 6 may have been sized since; it was not before 7.
            QVERIFY(sizedOrder.size() >= 2);
            QCOMPARE(sizedOrder[0], 5);
            QCOMPARE(sizedOrder[1], 7);
        }
        std::thread stopper([&] { pool->Cancel(); });
        stopper.join();
        QVERIFY(pool->Wait(7));
        QVERIFY(pool->Wait(1));
        QVERIFY(!pool->Wait(5));
        QVERIFY(!pool->Wait(6));
        pool.reset();
        QCOMPARE(results[7], 7 * 7 + 7);
        QCOMPARE(results[6], -1);
        QVERIFY(!fakes.releaseTimedOut);
    }

    // Threads for the jobs that may take more: a job alone gets what it may
    // take of the cores, one that starts beside others the cores they leave,
    // shared with the jobs waiting for the free slots, never below its
    // designed threads; its memory for more threads must fit, and is what it
    // holds then. Each job is told, as it starts, what it got.
    void threadsFromSpareCores()
    {
        const size_t count = 9;
        FakeJobs fakes(count);
        std::vector<int> results(count, -1);
        std::vector<std::atomic<int>> told(count);
        auto job = [&](int index) {
            return [&, index, body = fakes.Job(index, 0, &results)](int threads) {
                told[size_t(index)] = threads;
                body();
            };
        };
        auto pool = std::make_unique<TaskPool>(
            4, 100,
            [&] {
                for (Event& e : fakes.release)
                    e.Set();
            },
            8);
        QCOMPARE(pool->Cores(), 8);
        // Alone: the most it may take, on the memory it declared for them.
        pool->SubmitThreaded(shared::JobNeed{10, 2, 6, 40}, job(0));
        QVERIFY(fakes.entered[0].WaitSet());
        QCOMPARE(told[0].load(), 6);
        QCOMPARE(pool->Threads(0), 6);
        QCOMPARE(pool->MemoryInUse(), qint64(40));
        // Beside it: the two cores left.
        pool->SubmitThreaded(shared::JobNeed{10, 1, 8, 20}, job(1));
        QVERIFY(fakes.entered[1].WaitSet());
        QCOMPARE(told[1].load(), 2);
        QCOMPARE(pool->ThreadsInUse(), 8);
        QCOMPARE(pool->MemoryInUse(), qint64(60));
        // No core left: its designed threads and memory.
        pool->SubmitThreaded(shared::JobNeed{10, 2, 8, 20}, job(2));
        QVERIFY(fakes.entered[2].WaitSet());
        QCOMPARE(told[2].load(), 2);
        QCOMPARE(pool->ThreadsInUse(), 10);
        QCOMPARE(pool->MemoryInUse(), qint64(70));
        fakes.release[0].Set();
        QVERIFY(pool->Wait(0));
        QCOMPARE(pool->ThreadsInUse(), 4);
        QCOMPARE(pool->MemoryInUse(), qint64(30));
        // Four cores spare, but its memory for more threads does not fit
        // beside the others (30 + 80): as designed.
        pool->SubmitThreaded(shared::JobNeed{10, 2, 8, 80}, job(3));
        QVERIFY(fakes.entered[3].WaitSet());
        QCOMPARE(told[3].load(), 2);
        QCOMPARE(pool->MemoryInUse(), qint64(40));
        for (int k : {1, 2, 3}) {
            fakes.release[size_t(k)].Set();
            QVERIFY(pool->Wait(k));
        }
        QCOMPARE(pool->ThreadsInUse(), 0);

        // Four jobs held behind one whose size is being reckoned, then
        // started at once: the first does not take every core, the eight
        // are shared among the four slots.
        Event size4;
        pool->SubmitThreaded(
            [&] {
                size4.WaitSet();
                return shared::JobNeed{1, 1, 8, 1};
            },
            job(4));
        for (int k = 5; k < 8; ++k)
            pool->SubmitThreaded(shared::JobNeed{1, 1, 8, 1}, job(k));
        QVERIFY(!pool->Started(5));
        size4.Set();
        for (int k = 4; k < 8; ++k) {
            QVERIFY(fakes.entered[size_t(k)].WaitSet());
            QCOMPARE(told[size_t(k)].load(), 2);
        }
        // A job that may not take more keeps its own, also alone.
        for (int k = 4; k < 8; ++k) {
            fakes.release[size_t(k)].Set();
            QVERIFY(pool->Wait(k));
        }
        pool->SubmitThreaded(shared::JobNeed{1, 3, 0, 0}, job(8));
        QVERIFY(fakes.entered[8].WaitSet());
        QCOMPARE(told[8].load(), 3);
        fakes.release[8].Set();
        QVERIFY(pool->Wait(8));
        pool.reset();
        QVERIFY(!fakes.releaseTimedOut);
    }

    // Without cores to hand out every job keeps its designed threads.
    void noCoresNoMoreThreads()
    {
        FakeJobs fakes(1);
        std::vector<int> results(1, -1);
        std::atomic<int> told{0};
        TaskPool pool(2, 100, [&] { fakes.release[0].Set(); });
        pool.SubmitThreaded(shared::JobNeed{10, 2, 8, 20},
                            [&, body = fakes.Job(0, 0, &results)](int threads) {
                                told = threads;
                                body();
                            });
        QVERIFY(fakes.entered[0].WaitSet());
        QCOMPARE(told.load(), 2);
        QCOMPARE(pool.MemoryInUse(), qint64(10));
        fakes.release[0].Set();
        QVERIFY(pool.Wait(0));
    }

    // Closing the window during a run: the pool ends with jobs still running
    // and queued, without waiting for them to end on their own.
    void destroyWhileRunning()
    {
        const size_t count = 4;
        FakeJobs fakes(count);
        std::vector<int> results(count, -1);
        {
            TaskPool pool(3, 0, [&] {
                for (Event& e : fakes.release)
                    e.Set();
            });
            for (size_t i = 0; i < count; ++i)
                pool.Submit(0, fakes.Job(int(i), 0, &results));
            QVERIFY(fakes.entered[2].WaitSet());
        }
        for (size_t i = 0; i < 3; ++i)
            QVERIFY(fakes.ended[i].IsSet());
        QCOMPARE(fakes.bodiesRun.load(), 3);
        QVERIFY(!fakes.releaseTimedOut);
    }
};

QTEST_GUILESS_MAIN(TaskPoolTest)
#include "tst_taskpool.moc"
