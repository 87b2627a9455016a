#include "trials/routines.h"
#include "trials/trialtables.h"

#include "run/externalrun.h"
#include "run/sidebyside.h"
#include "run/trialrow.h"
#include "run/verify.h"
#include "shared/seams.h"
#include "shared/settingwords.h"
#include "shared/state.h"

using namespace shared;

namespace trials {
namespace {

// Solid archives of the whole item pay only when it has several groups.
bool SeveralGroups() { return ThisItem().groupCount > 1; }

template <int LevelSwitches::*level>
bool LevelOn()
{
    return ThisLevel().*level != 0;
}

// A solid run, only while its level switch is on: its caption as the step
// text, the run when the item has several groups, the elapsed time; no
// pause, no measure.
constexpr TrialRow Solid(std::string_view caption, std::string_view args, Gate when)
{
    return {.run = {caption, {}, args, SeveralGroups, Measure::None},
            .timing = NoPauseTiming,
            .captionAt = CaptionAt::Step,
            .when = when};
}

// The whole work folder in one archive: lzma with "exe" or "exe2" and delta,
// then the "-mx" preset without and with "-mc:exe/exe2"; all but the first
// leave out the thread switch while LZMA may take more threads.
// clang-format off
constexpr SolidRun SolidRuns[] = {
    {Solid("Final compression - solid mx e1", "a -mx {CommonArcSwitches} {RepPrefix}+exe+delta+tempfile+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize} {ThreadSwitch} {TrialArchive}_solid_lz1.arc @{MasterListFile}",
           LevelOn<&LevelSwitches::solid1>), "lzma1"},
    {Solid("Final compression - solid mx e2", "a -mx -mc:exe/exe2 {CommonArcSwitches} {RepPrefix}+exe2+delta+tempfile+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize} {LzmaThreadSwitch} {TrialArchive}_solid_lz2.arc @{MasterListFile}",
           LevelOn<&LevelSwitches::solid2>), "lzma2"},
    {Solid("Final compression - solid mx e3", "a -mx {SizeSwitches} {CommonArcSwitches} {LzmaThreadSwitch} {TrialArchive}_solid_lz3.arc @{MasterListFile}",
           LevelOn<&LevelSwitches::solid3>), "lzma3"},
    {Solid("Final compression - solid mx e4", "a -mx -mc:exe/exe2 {SizeSwitches} {CommonArcSwitches} {LzmaThreadSwitch} {TrialArchive}_solid_lz4.arc @{MasterListFile}",
           LevelOn<&LevelSwitches::solid4>), "lzma4"},
};
// clang-format on

} // namespace

std::span<const SolidRun> SolidRunTable() { return SolidRuns; }

std::vector<PlannedRun> SolidPlan()
{
    std::vector<PlannedRun> planned;
    for (const SolidRun& run : SolidRuns)
        if (run.row.when())
            planned.push_back({ExpandArgs(run.row.run.args), SolidOutput(run), run.row.run.gate});
    return planned;
}

QString SolidOutput(const SolidRun& run)
{
    const QStringList args = ExpandArgs(run.row.run.args);
    return args.value(args.size() - 2);
}

void RunFinalSolidTests()
{
    // The archive assembled part by part is the one to beat.
    const QString assembled = ThisItem().trialArchive;
    QString bestArchive = assembled;
    ThisItem().finalMethod = "tmp4";
    ThisItem().finalSize = SizeOf(assembled);

    // The solid archives do not depend on one another: side by side they
    // are all started at once (or were already, beside the finals).
    PlanRuns(SolidPlan());
    for (const SolidRun& run : SolidRuns)
        RunTrialRow(run.row);
    DropEarlyRuns();
    Pause(200);
    shared::RunProgress().Trial(QStringLiteral("Finish"));

    // A solid archive replaces the kept one only when strictly smaller and
    // when it holds the work folder intact, as the result must.
    for (const SolidRun& run : SolidRuns) {
        if (!run.row.when())
            continue;
        const QString candidate = SolidOutput(run);
        const qint64 size = SizeOf(candidate);
        if (size < ThisItem().finalSize && size > 0 &&
            ArchiveHoldsFolder(candidate, ThisItem().absExtractDir)) {
            ThisItem().finalMethod = Text(run.label);
            ThisItem().finalSize = size;
            Remove(bestArchive);
            bestArchive = candidate;
        } else {
            Remove(candidate);
        }
    }
    ThisItem().trialArchive = bestArchive;
}

} // namespace trials
