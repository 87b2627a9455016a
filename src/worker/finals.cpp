// The final assembly: after the last group, the item's archive is built part
// by part, one part per method list that won a group, around the routines
// that pack the remainder, tune the LZMA methods and try solid archives.
#include "worker/finaltables.h"
#include "worker/phases.h"

#include "shared/externalrun.h"
#include "shared/seams.h"
#include "shared/state.h"
#include "shared/trialrow.h"
#include "trials/routines.h"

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
    RunTrialRows(worker::ExeFinals);

    ThisItem().lzmaMatchCycles = QStringLiteral("mc0");
    ElapsedTimeUpdate();
    TuneLzmaGroup(1);
    ElapsedTimeUpdate();

    shared::RunProgress().Trial(QStringLiteral("1/1"));
    RunTrialRows(worker::GeneralFinals);
    RunTrialRows(worker::StrongFinals);

    // Adds every file that no part holds yet.
    FinalCheckRun();
    RunFinalSolidTests();
    ElapsedTimeUpdate();
}
