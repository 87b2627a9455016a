/*
 * Runs the pool with one worker thread per slot and, from the first sizer on, one sizing thread,
 * all sharing `lock_` and the condition variable `changed_`. Each submitted job keeps its place in
 * `jobs_` under its index. `StartWhatFits`, always called with the lock held, moves jobs that are
 * sized and fit to Running, charges their slot, memory and threads, and puts them on `ready_`. A
 * worker takes them from there and runs them without the lock, then records the outcome, releases
 * the charge and starts what now fits. `SizerLoop` works the same way for sizers: it reckons each
 * one without the lock, then records the need and tries to start jobs.
 */
#include "run/taskpool.h"

#include <algorithm>

namespace shared {

// Slots are clamped to at least 1, and the limit and cores to at least 0. The workers start at
// once and sleep until `ready_` holds a job.
TaskPool::TaskPool(int slots, qint64 memoryLimit, std::function<void()> stopRunning, int cores)
    : slots_(std::max(slots, 1)), memoryLimit_(std::max<qint64>(memoryLimit, 0)),
      stopRunning_(std::move(stopRunning)), cores_(std::max(cores, 0))
{
    workers_.reserve(size_t(slots_));
    for (int i = 0; i < slots_; ++i)
        workers_.emplace_back([this] { WorkerLoop(); });
}

TaskPool::~TaskPool()
{
    // Cancel runs first, so no queued job starts and `running_` is 0 before `closing_` lets the
    // workers leave their loops.
    Cancel();
    {
        std::lock_guard<std::mutex> guard(lock_);
        closing_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
    if (sizer_.joinable())
        sizer_.join();
}

bool TaskPool::Fits(const Job& job) const
{
    // While a job above the whole limit runs alone, `memoryInUse_` exceeds the limit and nothing
    // else fits until it ends.
    if (running_ == 0)
        return true; // also a job larger than the whole limit: it runs alone
    if (running_ >= slots_)
        return false;
    // For example, with a limit of 1000, 600 in use and a job needing 500: 500 > 400, so the job
    // waits.
    return memoryInUse_ <= memoryLimit_ && job.need.memory <= memoryLimit_ - memoryInUse_;
}

int TaskPool::ThreadsFor(size_t index) const
{
    const JobNeed& need = jobs_[index].need;
    const int designed = std::max(need.threads, 1);
    if (cores_ == 0 || need.most <= designed)
        return designed;
    // The spare cores are shared with the jobs waiting that could start in
    // the slots left free beside this one: a job that starts a moment before
    // the next few does not take them all.
    int waiting = 0;
    // `running_` does not yet count the job being started, so this is the number of slots left
    // beside it.
    const int free = slots_ - running_ - 1;
    // Only queued jobs from `nextToStart_` on are counted, at most `free` of them. Example: 8
    // cores, 2 threads in use, 4 slots, 1 running and two jobs waiting gives free = 2 and share =
    // 6 / 3 = 2.
    for (size_t k = nextToStart_; k < jobs_.size() && waiting < free; ++k)
        if (k != index && jobs_[k].state == State::Queued)
            ++waiting;
    const int share = (cores_ - threadsInUse_) / (1 + waiting);
    // When the running jobs hold every core, the share is 0 or less and the job keeps its designed
    // threads.
    if (share <= designed)
        return designed;
    // The memory it holds on more threads must fit beside the running jobs
    // as well; a job alone runs whatever it declares.
    const qint64 wide = std::max(need.memory, need.wideMemory);
    if (running_ > 0 && (memoryInUse_ > memoryLimit_ || wide > memoryLimit_ - memoryInUse_))
        return designed;
    return std::min(share, need.most);
}

void TaskPool::StartJob(size_t index)
{
    Job& job = jobs_[index];
    // `ThreadsFor` must run before `running_` and `threadsInUse_` are raised, because it reads
    // them as they stood without this job.
    job.threads = ThreadsFor(index);
    // The wider memory is charged only when the job got more threads than designed.
    job.memory = job.threads > std::max(job.need.threads, 1) ? std::max(job.need.memory, job.need.wideMemory)
                                                             : job.need.memory;
    job.state = State::Running;
    ++running_;
    threadsInUse_ += job.threads;
    memoryInUse_ += job.memory;
    peakMemory_ = std::max(peakMemory_, memoryInUse_);
    // The caller notifies `changed_` so that a worker picks the job up.
    ready_.push_back(int(index));
}

void TaskPool::StartWhatFits()
{
    bool started = false;
    // A hurried job that cannot start yet holds back every other.
    while (!hurried_.empty()) {
        const size_t index = size_t(hurried_.front());
        Job& job = jobs_[index];
        if (job.state != State::Queued) {
            hurried_.erase(hurried_.begin());
            continue;
        }
        // A hurried job that is unsized or does not fit also stops the second loop, which runs
        // only once `hurried_` is empty.
        if (!job.sized || !Fits(job))
            break;
        StartJob(index);
        hurried_.erase(hurried_.begin());
        started = true;
    }
    while (hurried_.empty() && nextToStart_ < jobs_.size()) {
        Job& job = jobs_[nextToStart_];
        // A hurried job that already started is Running, so it is skipped here without starting
        // twice.
        if (job.state != State::Queued) { // withdrawn while it waited, or hurried
            ++nextToStart_;
            continue;
        }
        if (!job.sized || !Fits(job))
            break;
        StartJob(nextToStart_);
        ++nextToStart_;
        started = true;
    }
    if (started)
        changed_.notify_all();
}

int TaskPool::Submit(qint64 memory, std::function<void()> job)
{
    // `JobNeed{memory}` has `most` 0, so such a job is never given more than its one designed
    // thread.
    return SubmitThreaded(JobNeed{memory}, [job = std::move(job)](int) { job(); });
}

int TaskPool::Submit(std::function<qint64()> sizer, std::function<void()> job)
{
    return SubmitThreaded([sizer = std::move(sizer)] { return JobNeed{sizer()}; },
                          [job = std::move(job)](int) { job(); });
}

int TaskPool::SubmitThreaded(JobNeed need, std::function<void(int threads)> job)
{
    Job entry;
    entry.need = need;
    entry.need.memory = std::max<qint64>(need.memory, 0);
    entry.work = std::move(job);
    return Queue(std::move(entry));
}

int TaskPool::SubmitThreaded(std::function<JobNeed()> sizer, std::function<void(int threads)> job)
{
    Job entry;
    // While unsized, this job blocks itself and every job after it in `StartWhatFits`.
    entry.sized = false;
    entry.sizer = std::move(sizer);
    entry.work = std::move(job);
    return Queue(std::move(entry));
}

int TaskPool::Queue(Job entry)
{
    std::lock_guard<std::mutex> guard(lock_);
    const int index = int(jobs_.size());
    // After Cancel the job is kept as Skipped, so its index still answers `Wait` and `Ended`,
    // which return at once.
    if (cancelled_) {
        entry.state = State::Skipped;
        entry.sizer = nullptr;
        jobs_.push_back(std::move(entry));
        nextToStart_ = jobs_.size();
        changed_.notify_all();
        return index;
    }
    const bool sized = entry.sized;
    jobs_.push_back(std::move(entry));
    if (sized) {
        StartWhatFits();
        return index;
    }
    toSize_.push_back(index);
    // The sizing thread is started lazily; the destructor joins it only when it was started.
    if (!sizer_.joinable())
        sizer_ = std::thread([this] { SizerLoop(); });
    changed_.notify_all();
    return index;
}

void TaskPool::SizerLoop()
{
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return closing_ || !toSize_.empty(); });
        if (closing_)
            return;
        // The front of `toSize_` goes first, and `Hurry` moves a job there.
        const int index = toSize_.front();
        toSize_.erase(toSize_.begin());
        Job& waiting = jobs_[size_t(index)];
        // The sizer is moved out before the state check, so a withdrawn or cancelled job still
        // releases it.
        std::function<JobNeed()> sizer = std::move(waiting.sizer);
        waiting.sizer = nullptr;
        if (waiting.state != State::Queued)
            continue; // cancelled or withdrawn: its size no longer matters
        // Sizing runs without the lock. `Queue` may then grow `jobs_` and invalidate `waiting`, so
        // the job is looked up again after relocking.
        guard.unlock();
        JobNeed need;
        try {
            need = sizer();
        } catch (...) {
            // A sizer that throws is charged the whole limit, so its job runs alone unless nothing
            // else is running.
            need = JobNeed{memoryLimit_};
        }
        sizer = nullptr;
        guard.lock();
        Job& job = jobs_[size_t(index)];
        job.need = need;
        job.need.memory = std::max<qint64>(need.memory, 0);
        job.sized = true;
        // The job may have been withdrawn or cancelled while its sizer ran; then it is not
        // started.
        if (!cancelled_ && job.state == State::Queued)
            StartWhatFits();
        changed_.notify_all();
    }
}

void TaskPool::WorkerLoop()
{
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return closing_ || !ready_.empty(); });
        // A worker returns only when closing and no started job is left untaken.
        if (ready_.empty())
            return; // closing, and nothing started is left to run
        // The oldest started job first, so threads pick jobs up in order.
        const int index = ready_.front();
        ready_.erase(ready_.begin());
        // The work and its thread count are read under the lock, and the work is run after
        // unlocking.
        std::function<void(int)> work = std::move(jobs_[size_t(index)].work);
        const int threads = jobs_[size_t(index)].threads;
        guard.unlock();
        std::exception_ptr error;
        try {
            work(threads);
        } catch (...) {
            error = std::current_exception();
        }
        work = nullptr; // what the job holds is released before it counts as ended
        guard.lock();
        // `jobs_` may have reallocated while the job ran, so the reference is taken afresh.
        Job& job = jobs_[size_t(index)];
        job.state = error ? State::Failed : State::Done;
        job.error = error;
        --running_;
        // The charges released are the job's own recorded ones, matching what `StartJob` added.
        threadsInUse_ -= job.threads;
        memoryInUse_ -= job.memory;
        if (!cancelled_)
            StartWhatFits();
        changed_.notify_all();
    }
}

bool TaskPool::Wait(int index)
{
    std::unique_lock<std::mutex> guard(lock_);
    // An index never handed out is answered false without waiting.
    if (index < 0 || size_t(index) >= jobs_.size())
        return false;
    changed_.wait(guard, [&] {
        const State state = jobs_[size_t(index)].state;
        return state == State::Done || state == State::Failed || state == State::Skipped;
    });
    const Job& job = jobs_[size_t(index)];
    // The stored exception is kept, so each `Wait` on a failed job throws it again.
    if (job.state == State::Failed)
        std::rethrow_exception(job.error);
    return job.state == State::Done;
}

void TaskPool::WaitAll()
{
    int count;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Only jobs submitted before this point are waited for.
        count = int(jobs_.size());
    }
    std::exception_ptr first;
    for (int i = 0; i < count; ++i) {
        // Every job is waited for even after one throws, so all have ended before the first error
        // is rethrown.
        try {
            Wait(i);
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

void TaskPool::Cancel()
{
    bool anyRunning;
    {
        std::lock_guard<std::mutex> guard(lock_);
        cancelled_ = true;
        // Jobs below `nextToStart_` have already left the queue, and a started hurried job above
        // it is Running, so only waiting jobs become Skipped.
        for (size_t i = nextToStart_; i < jobs_.size(); ++i)
            if (jobs_[i].state == State::Queued)
                jobs_[i].state = State::Skipped;
        nextToStart_ = jobs_.size();
        hurried_.clear();
        anyRunning = running_ > 0;
        changed_.notify_all();
    }
    // `stopRunning_` is called without `lock_` held, so the ending jobs' workers can take the lock
    // to record their end.
    if (anyRunning && stopRunning_)
        stopRunning_();
    std::unique_lock<std::mutex> guard(lock_);
    // Workers do not start anything new once `cancelled_` is set, so this wait ends when the
    // running jobs return.
    changed_.wait(guard, [this] { return running_ == 0; });
}

bool TaskPool::Withdraw(int index)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (index < 0 || size_t(index) >= jobs_.size() || jobs_[size_t(index)].state != State::Queued)
        return false;
    // Its index may remain in `toSize_` or `hurried_`; `SizerLoop` and `StartWhatFits` drop it on
    // their state checks.
    jobs_[size_t(index)].state = State::Skipped;
    jobs_[size_t(index)].work = nullptr;
    jobs_[size_t(index)].sizer = nullptr;
    // A withdrawn job at the head may have been holding back the jobs after it.
    if (!cancelled_)
        StartWhatFits();
    changed_.notify_all();
    return true;
}

void TaskPool::Hurry(int index)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (cancelled_ || index < 0 || size_t(index) >= jobs_.size() ||
        jobs_[size_t(index)].state != State::Queued)
        return;
    // A job hurried twice keeps its first place.
    if (std::find(hurried_.begin(), hurried_.end(), index) != hurried_.end())
        return;
    hurried_.push_back(index);
    const auto sizing = std::find(toSize_.begin(), toSize_.end(), index);
    // An unsized hurried job is sized next, since it cannot start before its size is known.
    if (sizing != toSize_.end()) {
        toSize_.erase(sizing);
        toSize_.insert(toSize_.begin(), index);
    }
    StartWhatFits();
}

bool TaskPool::Ended(int index) const
{
    std::lock_guard<std::mutex> guard(lock_);
    // An unknown index counts as ended, so a caller polling it does not wait forever.
    if (index < 0 || size_t(index) >= jobs_.size())
        return true;
    const State state = jobs_[size_t(index)].state;
    return state == State::Done || state == State::Failed || state == State::Skipped;
}

bool TaskPool::Cancelled() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return cancelled_;
}

bool TaskPool::Started(int index) const
{
    std::lock_guard<std::mutex> guard(lock_);
    if (index < 0 || size_t(index) >= jobs_.size())
        return false;
    const State state = jobs_[size_t(index)].state;
    // A Skipped job never took a slot, so it does not count as started.
    return state == State::Running || state == State::Done || state == State::Failed;
}

int TaskPool::Threads(int index) const
{
    std::lock_guard<std::mutex> guard(lock_);
    if (index < 0 || size_t(index) >= jobs_.size())
        return 0;
    const Job& job = jobs_[size_t(index)];
    // Waiting and skipped jobs report 0 threads, since `threads` is set only in `StartJob`.
    return job.state == State::Queued || job.state == State::Skipped ? 0 : job.threads;
}

int TaskPool::ThreadsInUse() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return threadsInUse_;
}

int TaskPool::Running() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return running_;
}

qint64 TaskPool::MemoryInUse() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return memoryInUse_;
}

qint64 TaskPool::PeakMemory() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return peakMemory_;
}

} // namespace shared
