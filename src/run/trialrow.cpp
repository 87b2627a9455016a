#include "run/trialrow.h"

#include "platform/filesystem.h"
#include "run/externalrun.h"
#include "run/sidebyside.h"
#include "shared/seams.h"

namespace shared {
namespace {

bool Open() { return true; }
bool Closed() { return false; }

void ShowCaption(const TrialRow& row)
{
    const TrialRun& run = row.run;
    if (run.caption.empty() || (row.captionIf && !row.captionIf(run)))
        return;
    const QString text = ExpandText(run.caption, run.tag);
    if (row.captionAt == CaptionAt::Step)
        RunProgress().Step(text);
    else
        RunProgress().Trial(text);
}

// The run itself; true when the program was started.
bool Start(const TrialRow& row, const QStringList& args)
{
    if (args.isEmpty())
        return false;
    const TrialRun& run = row.run;
    if (row.timing.beforeRun == 0 && !row.runIf)
        return ExternalRun(ThisItem().arcExe, args, run.gate);
    // A pause between the gate and the start, or a test of the row besides
    // the gate: the gate is decided here and handed on as a constant (what
    // they read does not change in between).
    const bool open = (!run.gate || run.gate()) && (!row.runIf || row.runIf(run));
    if (open && row.timing.beforeRun > 0)
        Pause(row.timing.beforeRun);
    return ExternalRun(ThisItem().arcExe, args, open ? &Open : &Closed);
}

// The row as the runs side by side plan it.
PlanRow Planned(const TrialRow& row, bool appends)
{
    return {&row.run, row.when, row.runIf, row.produced, appends};
}

} // namespace

bool TagWon(const TrialRun& run) { return ThisItem().methodWonFlag[run.tag]; }

void RunTrialRow(const TrialRow& row)
{
    const TrialRun& run = row.run;
    if (row.when && !row.when())
        return;
    if (row.before)
        row.before(row);
    ShowCaption(row);

    OfferFrom(run);
    const QStringList args = ExpandArgs(run.args, run.tag);
    OfferPlanned(args);
    const bool started = Start(row, args);
    if (started && row.timing.afterRun > 0)
        Pause(row.timing.afterRun);
    if (started && row.marksLaunched)
        ThisGroup().mcmLaunched = true;

    if (!row.timing.timeAfterMeasure)
        ElapsedTimeUpdate();
    if (row.timing.beforeMeasure > 0)
        Pause(row.timing.beforeMeasure);
    if (row.produced && platform::FileSize(FilePath(ThisGroup().extTrialArchive[run.tag])) >= 1)
        ThisGroup().*row.produced = true;
    MeasureRow(run);
    if (row.timing.timeAfterMeasure)
        ElapsedTimeUpdate();
    if (row.after)
        row.after(row);
}

void RunTrialRows(std::span<const TrialRow> rows)
{
    for (const TrialRow& row : rows) {
        RunTrialRow(row);
        if (row.lastAtLevel == Words().level)
            return;
    }
}

void AddPlanRows(std::span<const TrialRow> rows, std::vector<PlanRow>* plan, bool appends)
{
    for (const TrialRow& row : rows) {
        plan->push_back(Planned(row, appends));
        if (row.lastAtLevel == Words().level)
            return;
    }
}

void OfferFinalsEarly(std::span<const TrialRow> rows, bool (*skip)(const TrialRow&))
{
    std::vector<PlanRow> plan;
    for (const TrialRow& row : rows)
        if (!skip || !skip(row))
            plan.push_back(Planned(row, true));
    OfferFinalsEarly(plan);
}

} // namespace shared
