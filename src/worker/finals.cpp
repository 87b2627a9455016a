// The final assembly: after the last group, the item's archive is built part
// by part, one part per method list that won a group, around the routines
// that pack the remainder, tune the LZMA methods and try solid archives.
#include "worker/finaltables.h"
#include "worker/phases.h"

#include "shared/externalrun.h"
#include "shared/seams.h"
#include "shared/state.h"
#include "trials/routines.h"

namespace worker {
namespace {

// The tag of the step being run, for its gate.
std::string_view stepTag;

bool WonGate() { return shared::ThisItem().methodWonFlag[stepTag]; }

void RunStep(const shared::FinalStep& row, bool showCaption)
{
    if (showCaption)
        shared::RunProgress().Step(shared::ExpandText(row.caption, row.tag));
    QStringList args = shared::ExpandArgs(row.args, row.tag);
    stepTag = row.tag;
    shared::ExternalRun(shared::ThisItem().arcExe, args, WonGate);
    shared::ElapsedTimeUpdate();
}

} // namespace

void RunFinalSteps(std::span<const shared::FinalStep> rows)
{
    for (const shared::FinalStep& row : rows)
        RunStep(row, true);
}

void RunStrongFinalSteps(std::span<const StrongFinalStep> rows)
{
    for (const StrongFinalStep& row : rows)
        RunStep(row.step, row.shown == CaptionShown::Always || shared::ThisItem().methodWonFlag[row.step.tag]);
}

} // namespace worker

void FinalAssembly()
{
    using namespace shared;
    // The remainder first: its archive is the first part.
    RunAdditionalTests();
    ElapsedTimeUpdate();
    TuneExeGroupLz2(2);
    ElapsedTimeUpdate();
    TuneExeGroupLz02(3);
    ElapsedTimeUpdate();
    worker::RunFinalSteps(worker::ExeFinals);

    ThisItem().lzmaMatchCycles = QStringLiteral("mc0");
    ElapsedTimeUpdate();
    TuneLzmaGroup(1);
    ElapsedTimeUpdate();

    shared::RunProgress().Trial(QStringLiteral("1/1"));
    worker::RunFinalSteps(worker::GeneralFinals);
    worker::RunStrongFinalSteps(worker::StrongFinals);

    // Adds every file that no part holds yet.
    FinalCheckRun();
    RunFinalSolidTests();
    ElapsedTimeUpdate();
}
