/*
 * Holds one item's side-by-side state in a file-level object that the constructor fills and the
 * destructor clears. With one task or fewer nothing is set, so every other function returns early
 * or passes its arguments through unchanged. Planners store the ordered rows or runs expected
 * next. OfferFrom and OfferPlanned find the entry about to be decided, then walk forward, starting
 * runs through RunAhead while fewer than the task count are pending.
 */
#include "shared/sidebyside.h"

#include "platform/launcher.h"
#include "shared/seams.h"
#include "shared/state.h"

#include <memory>

namespace shared {
namespace {

struct Current {
    std::unique_ptr<RunAhead> ahead;
    std::vector<PlanRow> plan;
    std::vector<PlannedRun> runs;
    qint64 shareMb = 0;
};

// Only the worker thread reaches it.
Current current;

} // namespace

SideBySideItem::SideBySideItem(int tasks, qint64 limitMb)
{
    current = {};
    if (tasks <= 1)
        return;
    // Each task's share of the limit is floored at 1: 2000 MB over 3 tasks gives 666, and 2 MB
    // over 4 tasks gives 1 rather than 0.
    current.shareMb = std::max<qint64>(limitMb / tasks, 1);
    current.ahead = std::make_unique<RunAhead>(
        tasks, limitMb * 1048576, [] { platform::CurrentLauncher().StopCurrent(); },
        [] {
            // The launcher's stop is cleared only when the session has no stop request, so a close
            // during a run stays in force.
            if (!Session().stopRequested.load())
                platform::CurrentLauncher().ClearStop();
        });
}

SideBySideItem::~SideBySideItem() { current = {}; }

bool SideBySide() { return current.ahead != nullptr; }

void PlanRows(std::vector<PlanRow> rows)
{
    if (SideBySide())
        current.plan = std::move(rows);
}

void DropEarlyRuns()
{
    if (!SideBySide())
        return;
    current.plan.clear();
    current.runs.clear();
    current.ahead->DropAll();
}

QStringList TrialArgs(QStringList args)
{
    if (!SideBySide())
        return args;
    for (QString& arg : args)
        if (arg.startsWith(QLatin1String("-lc")) && arg.endsWith(QLatin1String("mb")))
            arg = QStringLiteral("-lc%1mb").arg(current.shareMb);
    return args;
}

void OfferFrom(const TrialRun& row)
{
    if (!SideBySide())
        return;
    size_t k = 0;
    // When the row is not in the plan, k ends at the plan's size and nothing starts.
    while (k < current.plan.size() && current.plan[k].run != &row)
        ++k;
    const bool hidden = RunOptions().On(Switch::RunHidden);
    for (; k < current.plan.size() && current.ahead->Pending() < current.ahead->Tasks(); ++k) {
        const PlanRow& next = current.plan[k];
        // A row whose gate is closed now is skipped, and the walk goes on past it.
        if ((next.also && !next.also()) || (next.run->gate && !next.run->gate()))
            continue;
        const QStringList args = TrialArgs(ExpandArgs(next.run->args, next.run->tag));
        if (!args.isEmpty())
            current.ahead->Start(ThisItem().arcExe, args, ThisGroup().extTrialArchive[next.run->tag], hidden);
    }
}

void PlanRuns(std::vector<PlannedRun> runs)
{
    if (SideBySide())
        current.runs = std::move(runs);
}

void OfferPlanned(const QStringList& args)
{
    if (!SideBySide())
        return;
    size_t k = 0;
    // Runs are matched by equal argument lists, and the first match is taken.
    while (k < current.runs.size() && current.runs[k].args != args)
        ++k;
    const bool hidden = RunOptions().On(Switch::RunHidden);
    for (; k < current.runs.size() && current.ahead->Pending() < current.ahead->Tasks(); ++k) {
        const PlannedRun& next = current.runs[k];
        if (!next.gate || next.gate())
            current.ahead->Start(ThisItem().arcExe, next.args, next.output, hidden);
    }
}

// Needs SideBySide() to be true, since it uses the runner directly.
int RunSideBySide(const QString& program, const QStringList& args, bool hidden)
{
    return current.ahead->Run(program, args, hidden);
}

} // namespace shared
