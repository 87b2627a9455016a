/*
 * Gates and chain starts shared by the trial tables. RepSize and CopySize read the current item's
 * recorded REP and copy sizes. The two budget gates pass such a size, together with the item's
 * PPMD or GRZip budget, to shared::SizeBudgetGate. GroupExtIn tests the current group's extension
 * against a list, and the chain starts clear the current group's produced and launched flags.
 */
#include "worker/laddertrials.h"

#include "run/externalrun.h"
#include "shared/seams.h"
#include "shared/state.h"

namespace worker {

qint64 RepSize() { return shared::ThisItem().trialSize["rep"]; }
qint64 CopySize() { return shared::ThisItem().trialSize["copy"]; }

bool PpmdBudget(qint64 size)
{
    return shared::SizeBudgetGate(shared::Number::PpmdLimitMb, shared::ThisItem().budgets.ppmd, size);
}

bool GrzipBudget(qint64 size)
{
    return shared::SizeBudgetGate(shared::Number::GrzipLimitMb, shared::ThisItem().budgets.grzip, size);
}

bool GroupExtIn(std::span<const std::string_view> list)
{
    const QString ext = shared::ThisItem().groupExt.value(shared::ThisGroup().groupIndex);
    // An empty extension matches no list, so a group without one fails every GroupExtIn test.
    if (ext.isEmpty())
        return false;
    for (std::string_view entry : list)
        if (ext == QLatin1StringView(entry.data(), qsizetype(entry.size())))
            return true;
    return false;
}

void KanziStart(const shared::TrialRow&) { shared::ThisGroup().tpaqxProduced = false; }
void ZpaqStart(const shared::TrialRow&) { shared::ThisGroup().zpaqProduced = false; }
void Mcm084Start(const shared::TrialRow&)
{
    shared::ThisGroup().mcmProduced = false;
    shared::ThisGroup().mcmLaunched = false;
}
void Mcm083Start(const shared::TrialRow&) { shared::ThisGroup().mcmLaunched = false; }

} // namespace worker
