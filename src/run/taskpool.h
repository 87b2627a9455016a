#pragma once
// Runs jobs side by side: at most `slots` at once, and the memory the running
// jobs declared together within a limit. Jobs start strictly in the order they
// were submitted (a job that does not fit holds back the ones after it), but
// for the jobs a caller hurries, which go before every job still waiting; and
// each job's outcome is kept under its index, so a caller that reads the
// outcomes by index sees the same thing whatever order the jobs finish in.
//
// A job that declares more than the whole limit runs alone: it starts once
// nothing else runs, and nothing starts beside it.
//
// Given the machine's cores, the pool also hands out threads: a job that may
// take more than its designed threads gets, when it starts, its share of the
// cores the running jobs leave (shared with the jobs waiting that could start
// in the free slots beside it), as long as the memory it declares for that
// many threads fits as well. What a job does with them is its own affair;
// the pool only counts them.
#include <QtGlobal>

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace shared {

// What a job declares: its memory at its designed threads and, for a job
// that may take more threads when cores are spare, the most it may take and
// its memory then.
struct JobNeed {
    qint64 memory = 0;
    int threads = 1;       // as designed; counted while it runs
    int most = 0;          // at most this many (not above `threads`: never more)
    qint64 wideMemory = 0; // the memory at `most` threads
};

class TaskPool {
public:
    // slots: jobs at once (at least 1). memoryLimit: bytes the running jobs
    // may declare together. stopRunning: called (from the thread that
    // cancels) to end the jobs that are running, e.g. to stop their child
    // processes; the pool then waits for them.
    // cores: the threads the running jobs may share (0: none are handed out,
    // every job keeps its designed threads).
    TaskPool(int slots, qint64 memoryLimit, std::function<void()> stopRunning = {}, int cores = 0);
    // Cancels what has not finished and waits for the running jobs.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Queues a job that needs `memory` bytes while it runs (negative counts
    // as 0); returns its index, 0 for the first job. Whether the job starts
    // at once is decided before Submit returns. After Cancel the job is
    // recorded as cancelled and never runs.
    int Submit(qint64 memory, std::function<void()> job);
    // The same for a job whose memory takes a while to reckon: `sizer` runs
    // on the pool's sizing thread (one sizer at a time, in the order
    // submitted), so the caller goes on at once. Until its size is known the
    // job does not start, and neither do the jobs after it, so jobs still
    // start strictly in order. A sizer that throws counts as the whole limit.
    // A job cancelled or withdrawn before its sizer ran never runs it.
    int Submit(std::function<qint64()> sizer, std::function<void()> job);
    // The same for a job that is told, as it starts, how many threads it got
    // (JobNeed: its designed ones, or more when cores were spare).
    int SubmitThreaded(JobNeed need, std::function<void(int threads)> job);
    int SubmitThreaded(std::function<JobNeed()> sizer, std::function<void(int threads)> job);

    // Waits for job `index` to end. True when it ran to its end; false when it
    // was cancelled before it started; an exception the job threw is thrown
    // again here (every time it is asked).
    bool Wait(int index);
    // Waits for every job submitted so far; then throws the exception of the
    // lowest-indexed job that threw, if any.
    void WaitAll();

    // Jobs not yet started never start; stopRunning is called when any job
    // runs; returns once no job runs any more. Later Submits are cancelled
    // at once. Safe to call from any thread, more than once.
    void Cancel();
    bool Cancelled() const;

    // Takes back job `index` when it has not started: it never runs (Wait
    // says false) and the jobs after it may start in its place. False when
    // it has started, or has ended, already.
    bool Withdraw(int index);
    // Job `index` is wanted now: when it waits, it starts before every job
    // still waiting but those hurried before it (and nothing else starts
    // before it does), and its size is reckoned next. No effect on a job
    // that has started, ended or been cancelled.
    void Hurry(int index);
    // True once job `index` has ended, ran or not; does not wait.
    bool Ended(int index) const;

    // What the pool has done so far, for callers that report progress and for
    // the tests: the job has been started (its slot and memory are taken).
    bool Started(int index) const;
    int Running() const;
    qint64 MemoryInUse() const;
    // The most memory the running jobs declared together at any moment.
    qint64 PeakMemory() const;
    // The threads job `index` got when it started (0 while it waits or when
    // it never ran), and those the running jobs hold together.
    int Threads(int index) const;
    int ThreadsInUse() const;
    int Cores() const { return cores_; }
    int Slots() const { return slots_; }
    qint64 MemoryLimit() const { return memoryLimit_; }

private:
    enum class State { Queued, Running, Done, Failed, Skipped };
    struct Job {
        JobNeed need;
        qint64 memory = 0; // charged while it runs
        int threads = 0;   // given when it started
        bool sized = true;
        std::function<JobNeed()> sizer;
        std::function<void(int)> work;
        State state = State::Queued;
        std::exception_ptr error;
    };

    int Queue(Job entry);
    void StartWhatFits();               // with lock_ held
    void StartJob(size_t index);        // with lock_ held
    int ThreadsFor(size_t index) const; // with lock_ held, just before it starts
    bool Fits(const Job& job) const;
    void WorkerLoop();
    void SizerLoop();

    const int slots_;
    const qint64 memoryLimit_;
    const std::function<void()> stopRunning_;
    const int cores_;

    mutable std::mutex lock_;
    std::condition_variable changed_; // a job started, ended or was cancelled
    std::vector<Job> jobs_;
    size_t nextToStart_ = 0;   // every job below it has left the queue
    std::vector<int> hurried_; // jobs to start first, in the order hurried
    std::vector<int> ready_;   // started, not yet taken by a worker thread
    std::vector<int> toSize_;  // submitted with a sizer that has not run
    int running_ = 0;
    qint64 memoryInUse_ = 0;
    qint64 peakMemory_ = 0;
    int threadsInUse_ = 0;
    bool cancelled_ = false;
    bool closing_ = false;
    std::vector<std::thread> workers_;
    std::thread sizer_; // started with the first sizer
};

} // namespace shared
