#include "worker/laddertrials.h"

#include "platform/filesystem.h"
#include "shared/externalrun.h"
#include "shared/seams.h"
#include "shared/sidebyside.h"
#include "shared/state.h"

namespace worker {
namespace {

bool Open() { return true; }
bool Closed() { return false; }

} // namespace

qint64 RepSize() { return shared::ThisItem().trialSize["rep"]; }
qint64 CopySize() { return shared::ThisItem().trialSize["copy"]; }

bool PpmdBudget(qint64 size) { return shared::SizeBudgetGate(shared::Number::PpmdLimitMb, shared::ThisItem().budgets.ppmd, size); }

bool GrzipBudget(qint64 size) { return shared::SizeBudgetGate(shared::Number::GrzipLimitMb, shared::ThisItem().budgets.grzip, size); }

bool GroupExtIn(std::span<const std::string_view> list)
{
    const QString ext = shared::ThisItem().groupExt.value(shared::ThisGroup().groupIndex);
    if (ext.isEmpty())
        return false;
    for (std::string_view entry : list)
        if (ext == QLatin1StringView(entry.data(), qsizetype(entry.size())))
            return true;
    return false;
}

void RunLadderTrial(const LadderTrial& row)
{
    const shared::TrialRun& run = row.run;
    if (row.chainStart)
        row.chainStart();

    // An empty caption keeps the one shown; a row with a caption box shows
    // its caption only while that box is ticked.
    if (!run.caption.empty() && (!row.captionBox || shared::RunOptions().On(*row.captionBox)))
        shared::RunProgress().Trial(shared::ExpandText(run.caption, run.tag));

    shared::OfferFrom(run);
    const QStringList args = shared::ExpandArgs(run.args, run.tag);
    bool started;
    if (row.timing.beforeRun > 0) {
        // The pause lies between the gate and the start, so the gate is
        // decided here and handed on as a constant.
        const bool open = !run.gate || run.gate();
        if (open)
            shared::Pause(row.timing.beforeRun);
        started = shared::ExternalRun(shared::ThisItem().arcExe, args, open ? &Open : &Closed);
    } else {
        started = shared::ExternalRun(shared::ThisItem().arcExe, args, run.gate);
    }
    if (started && row.timing.afterRun > 0)
        shared::Pause(row.timing.afterRun);
    if (started && row.marksLaunched)
        shared::ThisGroup().mcmLaunched = true;

    if (!row.timing.timeAfterMeasure)
        shared::ElapsedTimeUpdate();
    if (row.timing.beforeMeasure > 0)
        shared::Pause(row.timing.beforeMeasure);
    if (row.produced && platform::FileSize(shared::FilePath(shared::ThisGroup().extTrialArchive[run.tag])) >= 1)
        shared::ThisGroup().*row.produced = true;
    shared::MeasureRow(run);
    if (row.timing.timeAfterMeasure)
        shared::ElapsedTimeUpdate();
}

void RunLadderTrials(std::span<const LadderTrial> rows)
{
    for (const LadderTrial& row : rows)
        RunLadderTrial(row);
}

} // namespace worker
