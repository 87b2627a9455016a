#include "run/sidebyside.h"

#include "platform/capture.h"
#include "platform/launcher.h"
#include "shared/seams.h"
#include "shared/state.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <thread>

namespace shared {
namespace {

struct LaterGroup {
    int group = -1;
    std::function<void()> enter;
    std::function<std::vector<PlanRow>()> plan;
};

} // namespace

struct SideBySideItem::State {
    std::unique_ptr<RunAhead> ahead; // none with one task
    std::vector<PlanRow> plan;
    std::vector<PlannedRun> runs;
    std::vector<LaterGroup> later;
    std::vector<PlanRow> finals; // OfferFinalsEarly's, not started yet
    bool noPauses = false;
    int aloneThreads = 0; // one task, ticked: the threads a run alone gets (0: as designed)
};

namespace {

std::atomic<int> coresSet{0};

// The state of the item whose SideBySideItem lives (none: every run goes at
// once, every pause is made). Only the worker thread reaches it.
SideBySideItem::State* current = nullptr;

// Marks the early runs of the final assembly (groups count from 0).
constexpr int kFinalsMark = -2;
// Marks the finals started before the final assembly (OfferFinalsEarly).
constexpr int kEarlyFinalsMark = -3;

// Early runs offered per task. The road offers runs only as it comes to a
// row, and waits for the run of that row; the pool starts the runs offered
// after it as slots and memory free up meanwhile, so a slow run in its turn
// does not leave the other slots idle once the few runs after it are done.
constexpr int kAheadPerTask = 3;

// Whether runs[at] adds (-u) to an archive that a run before it, from
// `from` on and so still to come, writes: started now it would pack
// everything into an archive of its own, and in its turn it adds to the
// archive the earlier run left, so it would never be used.
bool UpdatesEarlierOutput(const std::vector<PlannedRun>& runs, size_t from, size_t at)
{
    if (!runs[at].args.contains(QStringLiteral("-u")))
        return false;
    for (size_t k = from; k < at; ++k)
        if (runs[k].output == runs[at].output)
            return true;
    return false;
}

// The run's options while runs are offered, each read from the live ones
// once: in the window every read waits for the window thread, and offering
// the rows of a few groups expands hundreds of command lines. A value changed
// meanwhile only makes an early run's arguments differ from those of its
// turn, which are read live, and such a run is not used.
class OptionsOnce final : public Options {
public:
    explicit OptionsOnce(const Options& live) : live_(live) {}
    bool On(Switch which) const override
    {
        auto it = on_.find(which);
        if (it == on_.end())
            it = on_.emplace(which, live_.On(which)).first;
        return it->second;
    }
    double Value(Number which) const override
    {
        auto it = values_.find(which);
        if (it == values_.end())
            it = values_.emplace(which, live_.Value(which)).first;
        return it->second;
    }

private:
    const Options& live_;
    mutable std::map<Switch, bool> on_;
    mutable std::map<Number, double> values_;
};

// Installs OptionsOnce over the run's options while it lives.
class OfferScope {
public:
    OfferScope() : once_(RunOptions()), seams_(once_, RunProgress()) {}

private:
    OptionsOnce once_;
    SeamsScope seams_;
};

// Whether a row's gate closes once the chain flag is raised: only such a
// row waits for the stronger mode before it (a mode that runs whatever the
// stronger one gave, as MCM 0.83's max after 0.84's, is started at once).
// The flag is raised on the road's own state for the question alone.
bool ClosesOnFlag(const PlanRow& row, bool GroupState::*flag)
{
    const bool was = ThisGroup().*flag;
    ThisGroup().*flag = true;
    const bool open = (!row.also || row.also()) && (!row.run->gate || row.run->gate()) &&
                      (!row.runIf || row.runIf(*row.run));
    ThisGroup().*flag = was;
    return !open;
}

// Starts what OfferFinalsEarly holds, in its order, while there is room; a
// row whose conditions do not hold now never will (its tag did not win) and
// leaves the list, as does one started or going already.
void StartEarlyFinals(bool hidden)
{
    std::vector<PlanRow> waiting;
    for (const PlanRow& row : current->finals) {
        if ((row.also && !row.also()) || (row.run->gate && !row.run->gate()) ||
            (row.runIf && !row.runIf(*row.run)))
            continue;
        const QStringList args = ExpandArgs(row.run->args, row.run->tag);
        if (args.isEmpty())
            continue;
        // Started now, or going already with its list as it is now.
        if (current->ahead->Start(ThisItem().arcExe, args, ThisItem().trialArchive, hidden, kEarlyFinalsMark,
                                  true) ||
            current->ahead->Has(ThisItem().arcExe, args))
            continue;
        waiting.push_back(row);
    }
    current->finals = std::move(waiting);
}

// A planned run's packing limit as the pool counts it (0: the item's).
qint64 PlannedBytes(const PlannedRun& run) { return qint64(run.packingMb) * 1048576; }

// The run of ExternalRun with one task: with the box ticked an archiver run
// that may take more threads gets the most (it goes alone).
int RunAlone(const SideBySideItem::State& item, const QString& program, const QStringList& args, bool hidden)
{
    if (item.aloneThreads > 0) {
        const ThreadSwitchAt at = ArchiverThreads(ThisItem().arcExe, program, args);
        if (at.at >= 0 && item.aloneThreads > at.threads)
            return platform::CurrentLauncher().Run(
                program, WithThreads(args, at, std::min(item.aloneThreads, at.most)), hidden);
    }
    return platform::CurrentLauncher().Run(program, args, hidden);
}

} // namespace

SideBySideItem::SideBySideItem(int tasks, qint64 limitMb, bool ticked)
    : state_(std::make_unique<State>()), previous_(current), way_(*this)
{
    current = state_.get();
    state_->noPauses = ticked;
    const int cores = ticked ? RunCores() : 0;
    if (tasks <= 1) {
        state_->aloneThreads = std::min(cores, kMostRunThreads);
        return;
    }
    state_->ahead = std::make_unique<RunAhead>(
        tasks, limitMb * 1048576, [] { platform::CurrentLauncher().StopCurrent(); },
        [] {
            if (!Session().stopRequested.load())
                platform::CurrentLauncher().ClearStop();
        },
        [arcExe = ThisItem().arcExe](const QString& program, const QStringList& args, qint64 declared) {
            return ArchiverNeed(arcExe, program, args, declared);
        },
        kAheadPerTask * tasks,
        [arcExe = ThisItem().arcExe](const QString& program, const QStringList& args) {
            return ArchiverThreads(arcExe, program, args);
        },
        cores);
}

SideBySideItem::~SideBySideItem()
{
    current = previous_;
    // The early runs nobody took go with state_ (RunAhead's end).
}

int SideBySideItem::Run(const QString& program, const QStringList& args, bool hidden)
{
    if (!state_->ahead)
        return RunAlone(*state_, program, args, hidden);
    // A run the loop planned keeps the packing limit it was planned with.
    for (const PlannedRun& planned : state_->runs)
        if (planned.args == args)
            return state_->ahead->Run(program, args, hidden, PlannedBytes(planned));
    return state_->ahead->Run(program, args, hidden);
}

void SideBySideItem::Passed(const QString& program, const QStringList& args)
{
    if (state_->ahead)
        state_->ahead->Drop(program, args);
}

bool SideBySideItem::PausesSkipped() const { return state_->noPauses; }

bool SideBySide() { return current && current->ahead; }

bool PausesSkipped() { return current && current->noPauses; }

void SetRunCores(int cores) { coresSet.store(std::max(cores, 0)); }

int RunCores()
{
    const int set = coresSet.load();
    return set > 0 ? set : std::max(1, int(std::thread::hardware_concurrency()));
}

ThreadSwitchAt ArchiverThreads(const QString& arcExe, const QString& program, const QStringList& args)
{
    ThreadSwitchAt at;
    at.prefix = QStringLiteral("-mt");
    int found = -1;
    bool several = false, keep = false;
    for (qsizetype k = 0; k < args.size(); ++k) {
        const QString& arg = args[k];
        if (arg.startsWith(QLatin1String("-mt")) || arg.startsWith(QLatin1String("-mmt"))) {
            if (found < 0) {
                found = int(k);
                bool ok = false;
                const int n = arg.mid(arg.indexOf(QLatin1String("mt")) + 2).toInt(&ok);
                at.threads = ok && n > 0 ? n : 1;
            } else {
                several = true;
            }
            continue;
        }
        // A method ("-m=CHAIN" or the chain alone): its grzip stage takes
        // the grzip switch's count through -mt; a zpaq stage without "-t"
        // passes -mt on to the zpaq program.
        const bool method = arg.startsWith(QLatin1String("-m=")) || !arg.startsWith(QLatin1Char('-'));
        const QString chain = arg.startsWith(QLatin1String("-m=")) ? arg.mid(3) : arg;
        if (method &&
            (chain.startsWith(QLatin1String("grzip:")) || chain.contains(QLatin1String("+grzip:")) ||
             (chain.contains(QLatin1String("zpaq:")) && !chain.contains(QLatin1String("-t")))))
            keep = true;
    }
    if (program != arcExe || args.value(0) != QLatin1String("a") || found < 0 || several || keep)
        return at;
    const QStringList designed = ExpandArgs("{ThreadSwitch}");
    if (designed.size() != 1 || args[found] != designed[0] || at.threads <= 1)
        return at;
    at.at = found;
    at.most = kMostRunThreads;
    return at;
}

void PlanRows(std::vector<PlanRow> rows)
{
    if (SideBySide()) {
        current->plan = std::move(rows);
        current->later.clear();
    }
}

void PlanLaterGroup(int group, std::function<void()> enter, std::function<std::vector<PlanRow>()> plan)
{
    if (SideBySide())
        current->later.push_back({group, std::move(enter), std::move(plan)});
}

void DropEarlyRuns()
{
    if (!SideBySide())
        return;
    current->plan.clear();
    current->runs.clear();
    std::vector<int> keep{kEarlyFinalsMark};
    for (const LaterGroup& later : current->later)
        keep.push_back(later.group);
    current->later.clear();
    current->ahead->DropAllBut(keep);
}

qint64 ArchiverNeed(const QString& arcExe, const QString& program, const QStringList& args, qint64 declared)
{
    if (program != arcExe || args.value(0) != QLatin1String("a"))
        return declared;
    QByteArray answer;
    if (platform::CurrentCapturer().Run(program, args + QStringList{QStringLiteral("--need")}, &answer) != 0)
        return declared;
    // The figure is the last line; -di puts each stage's reckoning before it.
    const QList<QByteArray> lines = answer.trimmed().split('\n');
    bool ok = false;
    const qint64 need = lines.isEmpty() ? 0 : lines.last().trimmed().toLongLong(&ok);
    return ok && need > 0 ? std::min(need, declared) : declared;
}

void OfferFrom(const TrialRun& row)
{
    if (!SideBySide())
        return;
    const OfferScope options;
    size_t k = 0;
    while (k < current->plan.size() && current->plan[k].run != &row)
        ++k;
    const bool hidden = RunOptions().On(Switch::RunHidden);
    StartEarlyFinals(hidden);
    // The chain flags the rows still to come that are expected to run raise.
    std::vector<bool GroupState::*> raised;
    auto offer = [&](const PlanRow& row) {
        if ((row.also && !row.also()) || (row.run->gate && !row.run->gate()) ||
            (row.runIf && !row.runIf(*row.run)))
            return;
        if (bool GroupState::*flag = row.produced) {
            const bool alternative = std::find(raised.begin(), raised.end(), flag) != raised.end();
            raised.push_back(flag);
            if (alternative && !(ThisGroup().*flag) && ClosesOnFlag(row, flag))
                return;
        }
        const QStringList args = ExpandArgs(row.run->args, row.run->tag);
        if (args.isEmpty())
            return;
        if (row.appends)
            current->ahead->Start(ThisItem().arcExe, args, ThisItem().trialArchive, hidden, kFinalsMark,
                                  true);
        else
            current->ahead->Start(ThisItem().arcExe, args, ThisGroup().extTrialArchive[row.run->tag], hidden,
                                  ThisGroup().groupIndex);
    };
    auto room = [] { return current->ahead->Pending() < current->ahead->Ahead(); };
    for (; k < current->plan.size() && room(); ++k)
        offer(current->plan[k]);
    for (size_t r = 0; r < current->runs.size() && room(); ++r) {
        const PlannedRun& next = current->runs[r];
        if ((!next.gate || next.gate()) && !UpdatesEarlierOutput(current->runs, 0, r))
            current->ahead->Start(ThisItem().arcExe, next.args, next.output, hidden, kFinalsMark, false,
                                  PlannedBytes(next));
    }
    // The groups after this one, as they will start: each on a copy of the
    // state, so that nothing of this group changes. Rows already going are
    // not offered twice (RunAhead::Start).
    auto roomLater = [] {
        return current->ahead->Pending() < current->ahead->Ahead() - current->ahead->Tasks();
    };
    for (const LaterGroup& later : current->later) {
        if (!roomLater())
            return;
        RoadState copy{ThisRun(), ThisItem(), ThisGroup()};
        const RoadScope scope(copy);
        later.enter();
        raised.clear();
        for (const PlanRow& row : later.plan()) {
            if (!roomLater())
                break;
            offer(row);
        }
    }
}

void OfferFinalsEarly(const std::vector<PlanRow>& rows)
{
    if (!SideBySide())
        return;
    for (PlanRow row : rows) {
        const bool held = std::any_of(current->finals.begin(), current->finals.end(),
                                      [&row](const PlanRow& p) { return p.run == row.run; });
        row.appends = true;
        if (!held)
            current->finals.push_back(row);
    }
}

void EndEarlyFinals()
{
    if (!SideBySide())
        return;
    current->finals.clear();
    current->ahead->DropMarked(kEarlyFinalsMark);
}

void PlanRuns(std::vector<PlannedRun> runs)
{
    if (SideBySide())
        current->runs = std::move(runs);
}

void OfferPlanned(const QStringList& args)
{
    if (!SideBySide())
        return;
    const OfferScope options;
    size_t k = 0;
    while (k < current->runs.size() && current->runs[k].args != args)
        ++k;
    const bool hidden = RunOptions().On(Switch::RunHidden);
    StartEarlyFinals(hidden);
    for (size_t r = k; r < current->runs.size() && current->ahead->Pending() < current->ahead->Ahead(); ++r) {
        const PlannedRun& next = current->runs[r];
        if ((!next.gate || next.gate()) && !UpdatesEarlierOutput(current->runs, k, r))
            current->ahead->Start(ThisItem().arcExe, next.args, next.output, hidden, 0, false,
                                  PlannedBytes(next));
    }
}

} // namespace shared
