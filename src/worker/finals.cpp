// The final assembly: after the last group, the item's archive is built part
// by part, one part per method list that won a group, around the routines
// that pack the remainder, tune the LZMA methods and try solid archives.
#include "worker/finaltables.h"
#include "worker/phases.h"

#include "run/externalrun.h"
#include "run/trialrow.h"
#include "shared/seams.h"
#include "shared/state.h"
#include "trials/routines.h"
#include "trials/trialtables.h"

#include <initializer_list>
#include <span>
#include <vector>

namespace worker {
namespace {

// Side by side, the finals of the methods that won start early, each into an
// archive of its own that its turn joins to the item's archive, and the
// solid runs after them: none of them depends on another one's result.
void PlanFinals(std::initializer_list<std::span<const shared::TrialRow>> tables)
{
    if (!shared::SideBySide())
        return;
    std::vector<shared::PlanRow> plan;
    for (std::span<const shared::TrialRow> rows : tables)
        shared::AddPlanRows(rows, &plan, true);
    shared::PlanRows(std::move(plan));
    shared::PlanRuns(trials::SolidPlan());
}

// The rows whose arguments the LZMA tuning sets (word size, delta, match
// cycles): started early they would pack with the values before it.
bool TunedLater(const shared::TrialRow& row)
{
    for (const trials::TuneSet* set : {&trials::TuneSetLzma(), &trials::TuneSetLz2(), &trials::TuneSetLz02()})
        if (row.run.tag == set->tag)
            return true;
    return false;
}

} // namespace

void OfferExeFinalEarly() { shared::OfferFinalsEarly(worker::ExeFinals, TunedLater); }

void FinalAssembly()
{
    using namespace shared;
    // Every method list is complete now: the finals that no tuning changes
    // start beside the remainder runs and the tuning, the strong (slow) ones
    // first.
    OfferFinalsEarly(worker::StrongFinals, TunedLater);
    OfferFinalsEarly(worker::ExeFinals, TunedLater);
    OfferFinalsEarly(worker::GeneralFinals, TunedLater);
    // The remainder first: its archive is the first part.
    trials::RunAdditionalTests();
    ElapsedTimeUpdate();
    trials::TuneExeGroupLz2(2);
    ElapsedTimeUpdate();
    trials::TuneExeGroupLz02(3);
    ElapsedTimeUpdate();
    // The general finals' first row (lzma) takes what TuneLzmaGroup finds:
    // it joins the plan after that.
    PlanFinals({worker::ExeFinals, std::span(worker::GeneralFinals).subspan(1), worker::StrongFinals});
    RunTrialRows(worker::ExeFinals);

    ThisItem().lzmaMatchCycles = QStringLiteral("mc0");
    ElapsedTimeUpdate();
    trials::TuneLzmaGroup(1);
    ElapsedTimeUpdate();
    PlanFinals({worker::GeneralFinals, worker::StrongFinals});

    shared::RunProgress().Trial(QStringLiteral("1/1"));
    RunTrialRows(worker::GeneralFinals);
    RunTrialRows(worker::StrongFinals);
    EndEarlyFinals();

    // Adds every file that no part holds yet.
    FinalCheckRun();
    trials::RunFinalSolidTests();
    ElapsedTimeUpdate();
}

} // namespace worker
