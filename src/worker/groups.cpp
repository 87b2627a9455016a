#include "worker/road.h"

#include "platform/filesystem.h"
#include "shared/externalrun.h"
#include "shared/runtable.h"
#include "shared/seams.h"
#include "shared/sidebyside.h"
#include "shared/state.h"
#include "worker/laddertrials.h"
#include "worker/phases.h"

#include <array>
#include <stdexcept>

namespace worker {

using namespace shared;

namespace {

// Executables and libraries are tried together, once per item.
constexpr std::array<const char*, 5> ExeExtensions = {".EXE", ".DLL", ".OCX", ".SFX", ".SYS"};

bool IsExeExtension(const QString& ext)
{
    for (const char* e : ExeExtensions)
        if (ext == QLatin1String(e))
            return true;
    return false;
}

// The step text of group j.
QString GroupStep(int j) { return QStringLiteral("Test - %1 / %2").arg(j + 1).arg(GroupCount); }

void GroupHead(int j)
{
    shared::RunProgress().Step(GroupStep(j));
    for (size_t i = 0; i < MethodTags.size(); ++i)
        ExtTrialArchive.at(i) = TrialArchive + "_" + Text(MethodTags[i].tag) + QString::number(j) + ".arc";
    GroupListFile = "res/" + TempBaseName + "_" + QString::number(j) + "_in.txt";
    if (!platform::WriteTextLines(FilePath(GroupListFile), {AbsExtractDir + "/*" + GroupExt[j]}))
        throw std::runtime_error("cannot write " + GroupListFile.toStdString());
}

void GroupReset()
{
    MmHelps = 0;
    Exe2Helps = 0;
    DeltaHelps = 0;
    DictHelps = 0;
    MmC1Better = 0;
    MmLc8Better = 0;
    FastLzmaSize = 0;
    BestMethod = "lzma";
}

void GroupEnd()
{
    DropEarlyRuns();
    platform::DeleteFile(FilePath(GroupListFile));
    platform::DeleteFile(FilePath(ExeGroupListFile));
}

bool MmHelpsNow() { return MmHelps == 1; }

// The rows the general trials below come to, for the runs side by side: the
// same tables in the same order under the same level and extension tests.
void PlanGroupTrials()
{
    if (!SideBySide())
        return;
    std::vector<PlanRow> plan;
    auto add = [&](std::span<const LadderTrial> rows) {
        for (const LadderTrial& row : rows)
            plan.push_back({&row.run});
    };
    const bool fast = CompressionLevel == Level::Fast;
    if (!fast)
        for (const ProbeRow& probe : ProbeTable())
            plan.push_back({&probe.run, probe.onlyWhenMmHelps ? &MmHelpsNow : nullptr});
    for (const FixedRow& row : FixedTrialTable())
        if (!row.fromGood || (!fast && CompressionLevel != Level::Normal))
            plan.push_back({&row.run});
    add(SlowCompressorTable());
    add(NumberedFirstTable());
    if (!fast) {
        add(NumberedSecondTable());
        if (GroupExtIn(ImageExtensions()))
            add(ImageFilterTable());
        if (GroupExtIn(AudioLikeExtensions()))
            add(AudioLikeFilterTable());
        if (GroupExtIn(RawPhotoExtensions()))
            add(RawPhotoFilterTable());
        add(MmFilterTable());
        if (CompressionLevel != Level::Normal) {
            if (GroupExtIn(BitmapFilterExtensions()))
                add(BitmapFilterTable());
            // The rungs go from "good" up, one level each, to the level's own.
            for (int rung = 0; rung < LadderRungCount; ++rung) {
                add(LadderRungTable(rung));
                if (CompressionLevel == Level(int(Level::Good) + rung))
                    break;
            }
        }
    }
    PlanRows(std::move(plan));
}

// The general trials of one group and its choice, as far as the level goes.
void GeneralPhases(int j)
{
    if (IsExeExtension(GroupExt[j]))
        GroupExt[j].clear(); // its files belong to the executable group
    if (CompressionLevel == Level::Fastest)
        return;
    for (size_t i = 0; i < MethodTags.size(); ++i)
        if (MethodTags[i].triedOn != TriedOn::ExeGroup)
            TrialSize.at(i) = 0;
    MmSize = 0;
    MmC1Size = 0;
    PlanGroupTrials();
    if (CompressionLevel != Level::Fast)
        FilterProbes();
    FixedTrials();
    SlowCompressorTrials();
    NumberedTrialsFirst();
    if (CompressionLevel != Level::Fast) {
        NumberedTrialsSecond();
        if (CompressionLevel != Level::Normal)
            LevelLadder();
    }
    TrialCollection();
    BestMethodSelection();
    MethodAssignment();
}

} // namespace

void ExtensionScan()
{
    shared::RunProgress().Step("Scan...");
    QStringList found = platform::ListFilesRecursive(FilePath(ExtractDir));
    FileExts = QStringList(found.size(), QString());
    ElapsedTimeUpdate();
    for (qsizetype k = 0; k < found.size(); ++k) {
        const QString& path = found[k];
        const QString name = path.mid(path.lastIndexOf('/') + 1);
        const qsizetype dot = name.lastIndexOf('.');
        if (dot >= 0)
            FileExts[k] = AsciiUpper(name.mid(dot));
    }
    found.clear();
    GroupExt.clear();
    for (const QString& ext : FileExts)
        if (!GroupExt.contains(ext))
            GroupExt.append(ext);
    ExeGroupDone = 0;
    GroupCount = int(GroupExt.size());
}

void GroupLoop()
{
    const int count = GroupCount;
    for (int j = 0; j < count; ++j) {
        GroupIndex = j;
        GroupHead(j);
        GroupReset();
        if (IsExeExtension(GroupExt[j]) && ExeGroupDone == 0) {
            shared::RunProgress().Step(GroupStep(j) + " - EXE");
            ExeGroupDone = 1;
            ExeGroupTrials();
            ExeMethodAssignment();
        }
        GeneralPhases(j);
        GroupEnd();
    }
}

} // namespace worker
