#include "trials/routines.h"
#include "trials/trialtables.h"

#include "shared/externalrun.h"
#include "shared/seams.h"
#include "shared/sidebyside.h"
#include "shared/state.h"
#include "shared/verify.h"

using namespace shared;

namespace trials {
namespace {

// Solid archives of the whole item pay only when it has several groups.
bool SeveralGroups() { return ThisItem().groupCount > 1; }

// The whole work folder in one archive: lzma with "exe" or "exe2" and delta,
// then the "-mx" preset without and with "-mc:exe/exe2".
// clang-format off
constexpr SolidRun SolidRuns[] = {
    // switch             caption                             suffix             label    exe    size   method                                                                                  off w/ CB4
    {&SettingWords::solidTest1Enabled, "Final compression - solid mx e1", "_solid_lz1.arc", "lzma1", false, false, "{RepPrefix}+exe+delta+tempfile+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize}",  false},
    {&SettingWords::solidTest2Enabled, "Final compression - solid mx e2", "_solid_lz2.arc", "lzma2", true,  false, "{RepPrefix}+exe2+delta+tempfile+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize}", true},
    {&SettingWords::solidTest3Enabled, "Final compression - solid mx e3", "_solid_lz3.arc", "lzma3", false, true,  "",                                                                                      true},
    {&SettingWords::solidTest4Enabled, "Final compression - solid mx e4", "_solid_lz4.arc", "lzma4", true,  true,  "",                                                                                      true},
};
// clang-format on

QStringList SolidArgs(const SolidRun& run, const QString& output)
{
    QStringList args{"a", "-mx"};
    if (run.exeSwitch)
        args << "-mc:exe/exe2";
    if (run.sizeSwitches)
        args += SizeSwitches(SizeForm::First);
    args += ExpandArgs("{CommonArcSwitches}");
    if (!run.method.empty())
        args += ExpandArgs(run.method);
    if (!(run.threadOffWithManyLzmaThreads && shared::RunOptions().On(shared::Switch::ManyLzmaThreads)))
        args += ExpandArgs("{ThreadSwitch}");
    args << output;
    args << "@" + ThisItem().masterListFile;
    return args;
}

} // namespace

std::span<const SolidRun> SolidRunTable() { return SolidRuns; }

} // namespace trials

using namespace trials;

void RunFinalSolidTests()
{
    // The archive assembled part by part is the one to beat.
    const QString assembled = ThisItem().trialArchive;
    QString bestArchive = assembled;
    ThisItem().finalMethod = "tmp4";
    ThisItem().finalSize = SizeOf(assembled);

    // The solid archives do not depend on one another: side by side they
    // are all started at once.
    std::vector<PlannedRun> planned;
    for (const SolidRun& run : SolidRuns)
        if (Words().*run.enabled)
            planned.push_back({SolidArgs(run, assembled + Text(run.suffix)), assembled + Text(run.suffix), SeveralGroups});
    PlanRuns(planned);
    for (const SolidRun& run : SolidRuns) {
        if (!(Words().*run.enabled))
            continue;
        shared::RunProgress().Step(Text(run.caption));
        const QStringList args = SolidArgs(run, assembled + Text(run.suffix));
        OfferPlanned(args);
        ExternalRun(ThisItem().arcExe, args, SeveralGroups);
        ElapsedTimeUpdate();
    }
    DropEarlyRuns();
    Pause(200);
    shared::RunProgress().Trial(QStringLiteral("Finish"));

    // A solid archive replaces the kept one only when strictly smaller and
    // when it holds the work folder intact, as the result must.
    for (const SolidRun& run : SolidRuns) {
        if (!(Words().*run.enabled))
            continue;
        const QString candidate = assembled + Text(run.suffix);
        const qint64 size = SizeOf(candidate);
        if (size < ThisItem().finalSize && size > 0 && ArchiveHoldsFolder(candidate, ThisItem().absExtractDir)) {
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
