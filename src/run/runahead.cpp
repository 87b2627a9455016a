#include "run/runahead.h"

#include "platform/capture.h"
#include "platform/filesystem.h"
#include "platform/launcher.h"
#include "run/externalrun.h"

#include <algorithm>
#include <stdexcept>

namespace shared {

QStringList WithThreads(const QStringList& args, const ThreadSwitchAt& at, int threads)
{
    QStringList out = args;
    if (at.at >= 0 && at.at < out.size())
        out[at.at] = at.prefix + QString::number(threads);
    return out;
}

namespace {

// The lines of the list files a run names ("@LIST"), in argument order; a
// list that cannot be read counts as one line that no list holds.
QList<QStringList> ListLines(const QStringList& args)
{
    QList<QStringList> lists;
    for (const QString& arg : args) {
        if (!arg.startsWith(QLatin1Char('@')))
            continue;
        QStringList lines;
        if (!platform::ReadTextLines(FilePath(arg.mid(1)), &lines))
            lines = QStringList{QStringLiteral("\n")};
        lists.append(lines);
    }
    return lists;
}

} // namespace

RunAhead::RunAhead(int tasks, qint64 memoryLimit, std::function<void()> stopRuns,
                   std::function<void()> resume, RunNeed need, int ahead, RunThreads threads, int cores)
    : tasks_(std::max(tasks, 1)), ahead_(ahead > 0 ? ahead : tasks_), memoryLimit_(memoryLimit),
      stopRuns_(std::move(stopRuns)), resume_(std::move(resume)), need_(std::move(need)),
      threads_(std::move(threads)), cores_(std::max(cores, 0)), pool_(NewPool())
{
}

RunAhead::~RunAhead()
{
    try {
        DropAll();
    } catch (...) {
        // Only the archives of runs nobody asked for are lost here.
    }
}

std::unique_ptr<TaskPool> RunAhead::NewPool() const
{
    return std::make_unique<TaskPool>(tasks_, memoryLimit_, stopRuns_, cores_);
}

bool RunAhead::Has(const QString& program, const QStringList& args) const
{
    for (const Early& run : runs_)
        if (run.program == program && run.args == args)
            return true;
    return false;
}

ThreadSwitchAt RunAhead::SwitchOf(const QString& program, const QStringList& args) const
{
    ThreadSwitchAt at = threads_ ? threads_(program, args) : ThreadSwitchAt{};
    at.threads = std::max(at.threads, 1);
    if (at.at < 0 || at.at >= args.size() || cores_ == 0)
        at.most = 0;
    return at;
}

int RunAhead::Submit(const QString& program, const QStringList& args, const ThreadSwitchAt& threads,
                     bool hidden, qint64 declared, std::shared_ptr<int> status)
{
    if (declared <= 0)
        declared = memoryLimit_;
    auto job = [program, args, threads, hidden, status](int given) {
        const QStringList made = given == threads.threads ? args : WithThreads(args, threads, given);
        *status = platform::CurrentLauncher().Run(program, made, hidden);
    };
    const bool wider = threads.most > threads.threads;
    const QStringList wide = wider ? WithThreads(args, threads, threads.most) : QStringList();
    if (!need_) {
        return pool_->SubmitThreaded(JobNeed{declared, threads.threads, threads.most, wider ? declared : 0},
                                     std::move(job));
    }
    // Reckoning a run's need may take a second: the pool does it, so the
    // road goes on offering runs meanwhile. A run that may get more threads
    // declares what it needs on the most it may get as well (a stage may
    // hold more blocks at once on more threads, within -lc).
    return pool_->SubmitThreaded(
        [need = need_, program, args, wide, threads, declared] {
            JobNeed reckoned{need(program, args, declared), threads.threads, threads.most, 0};
            if (!wide.isEmpty())
                reckoned.wideMemory = need(program, wide, declared);
            return reckoned;
        },
        std::move(job));
}

bool RunAhead::Start(const QString& program, const QStringList& args, const QString& output, bool hidden,
                     int mark, bool appends, qint64 declared)
{
    SweepDropped();
    // The same run pending: kept while its lists read as they did; else it
    // packs files the run no longer names and gives its place to this one.
    for (size_t i = 0; i < runs_.size(); ++i) {
        if (runs_[i].program != program || runs_[i].args != args)
            continue;
        if (runs_[i].lists == ListLines(args))
            return false;
        const Early stale = runs_[i];
        runs_.erase(runs_.begin() + qsizetype(i));
        Abandon(stale);
        SweepDropped();
        break;
    }
    if (int(runs_.size()) >= ahead_)
        return false;
    const qsizetype at = args.indexOf(output);
    if (output.isEmpty() || at < 0 || args.indexOf(output, at + 1) >= 0)
        return false;
    // Under -u what a run adds depends on what the archive holds by then.
    if (appends && args.contains(QStringLiteral("-u")))
        return false;
    Early run;
    run.mark = mark;
    run.appends = appends;
    run.program = program;
    run.args = args;
    run.output = FilePath(output);
    const QString spare = QStringLiteral("%1.ahead%2.arc").arg(output).arg(++spareCount_);
    run.spare = FilePath(spare);
    if (!appends && platform::FileExists(run.output))
        return false;
    platform::DeleteFile(run.spare);
    QStringList early = args;
    early[at] = spare;
    run.earlyArgs = early;
    run.lists = ListLines(args);
    run.status = std::make_shared<int>(-1);
    run.threads = SwitchOf(program, early);
    run.declared = declared;
    run.index = Submit(program, early, run.threads, hidden, declared, run.status);
    runs_.push_back(std::move(run));
    return true;
}

int RunAhead::Run(const QString& program, const QStringList& args, bool hidden, qint64 declared)
{
    SweepDropped();
    for (size_t i = 0; i < runs_.size(); ++i) {
        if (runs_[i].program != program || runs_[i].args != args)
            continue;
        const Early run = runs_[i];
        runs_.erase(runs_.begin() + qsizetype(i));
        if (ListLines(args) != run.lists) {
            // It packs the files its lists named then: made again below.
            Abandon(run);
            SweepDropped();
            break;
        }
        bool ran;
        try {
            // The road waits for it: it goes before the runs offered after it.
            pool_->Hurry(run.index);
            ran = pool_->Wait(run.index);
        } catch (...) {
            platform::DeleteFile(run.spare);
            throw;
        }
        if (!ran) {
            // Dropped before it started (a stop): what a run would meet now.
            platform::DeleteFile(run.spare);
            throw platform::LaunchStopped(platform::CommandLineText(program, args));
        }
        if (run.appends && platform::FileExists(run.output)) {
            // The part the early run wrote is the one the run would add.
            const bool joined = *run.status == 0 && platform::FileExists(run.spare) &&
                                platform::CurrentCapturer().Run(
                                    program, {QStringLiteral("j"), run.output, run.spare}, nullptr) == 0;
            platform::DeleteFile(run.spare);
            if (joined)
                return 0;
            break; // the run in its turn, as with one task
        }
        if (run.appends && *run.status != 0) {
            platform::DeleteFile(run.spare);
            break;
        }
        if (platform::FileExists(run.output)) {
            // Another run left an archive under this name since: the run in
            // its turn adds to it, which the early run did not.
            platform::DeleteFile(run.spare);
            break;
        }
        // The output name was free when the run started early, and the road
        // writes no trial archive of another row under it.
        if (platform::FileExists(run.spare) && !platform::RenameNoReplace(run.spare, run.output))
            throw std::runtime_error("cannot move " + run.spare.toStdString() + " to " +
                                     run.output.toStdString());
        return *run.status;
    }
    auto status = std::make_shared<int>(-1);
    const int index = Submit(program, args, SwitchOf(program, args), hidden, declared, status);
    pool_->Hurry(index);
    if (!pool_->Wait(index))
        throw platform::LaunchStopped(platform::CommandLineText(program, args));
    return *status;
}

void RunAhead::DropAll()
{
    if (runs_.empty() && dropped_.empty())
        return;
    // Cancelling ends every run of the pool; none of the road's own is going.
    pool_->Cancel();
    pool_ = NewPool();
    for (const Early& run : runs_)
        platform::DeleteFile(run.spare);
    for (const Early& run : dropped_)
        platform::DeleteFile(run.spare);
    runs_.clear();
    dropped_.clear();
    if (resume_)
        resume_();
}

void RunAhead::DropAllBut(const std::vector<int>& keep)
{
    auto kept = [&keep](const Early& run) {
        return std::find(keep.begin(), keep.end(), run.mark) != keep.end();
    };
    std::vector<Early> staying;
    for (const Early& run : runs_)
        if (kept(run))
            staying.push_back(run);
    if (staying.empty()) {
        DropAll();
        return;
    }
    for (const Early& run : runs_)
        if (!kept(run))
            Abandon(run);
    runs_ = std::move(staying);
    SweepDropped();
}

void RunAhead::DropMarked(int mark)
{
    std::vector<int> keep = Marks();
    keep.erase(std::remove(keep.begin(), keep.end(), mark), keep.end());
    DropAllBut(keep);
}

std::vector<int> RunAhead::Marks() const
{
    std::vector<int> marks;
    for (const Early& run : runs_)
        if (std::find(marks.begin(), marks.end(), run.mark) == marks.end())
            marks.push_back(run.mark);
    return marks;
}

void RunAhead::Drop(const QString& program, const QStringList& args)
{
    for (size_t i = 0; i < runs_.size(); ++i) {
        if (runs_[i].program != program || runs_[i].args != args)
            continue;
        const Early run = runs_[i];
        runs_.erase(runs_.begin() + qsizetype(i));
        Abandon(run);
        break;
    }
    SweepDropped();
}

void RunAhead::Abandon(const Early& run)
{
    if (pool_->Withdraw(run.index)) {
        platform::DeleteFile(run.spare);
        return;
    }
    // Nothing waits for what it makes: it gives its cores and memory back.
    // It was made with the threads the pool gave it.
    const int given = pool_->Threads(run.index);
    platform::CurrentLauncher().StopRun(
        given > run.threads.threads ? WithThreads(run.earlyArgs, run.threads, given) : run.earlyArgs);
    dropped_.push_back(run);
}

void RunAhead::SweepDropped()
{
    std::vector<Early> going;
    for (const Early& run : dropped_) {
        if (pool_->Ended(run.index))
            platform::DeleteFile(run.spare);
        else
            going.push_back(run);
    }
    dropped_ = std::move(going);
}

} // namespace shared
