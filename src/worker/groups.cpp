#include "worker/road.h"

#include "platform/filesystem.h"
#include "run/externalrun.h"
#include "run/runtable.h"
#include "run/sidebyside.h"
#include "run/trialrow.h"
#include "shared/seams.h"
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
QString GroupStep(int j) { return QStringLiteral("Test - %1 / %2").arg(j + 1).arg(ThisItem().groupCount); }

QString GroupListFile(int j)
{
    return "res/" + ThisItem().tempBaseName + "_" + QString::number(j) + "_in.txt";
}

// Group j's list file, naming its files; written whole or not at all, so a
// run started early on it reads the one text either way.
bool WriteGroupList(int j)
{
    return platform::WriteTextLines(FilePath(GroupListFile(j)),
                                    {ThisItem().absExtractDir + "/*" + ThisItem().groupExt[j]});
}

// The names group j's trials write and read.
void GroupNames(int j)
{
    for (size_t i = 0; i < MethodTags.size(); ++i)
        ThisGroup().extTrialArchive.at(i) =
            ThisItem().trialArchive + "_" + Text(MethodTags[i].tag) + QString::number(j) + ".arc";
    ThisGroup().groupListFile = GroupListFile(j);
}

void GroupHead(int j)
{
    shared::RunProgress().Step(GroupStep(j));
    GroupNames(j);
    if (!WriteGroupList(j))
        throw std::runtime_error("cannot write " + ThisGroup().groupListFile.toStdString());
}

void GroupEnd()
{
    DropEarlyRuns();
    platform::DeleteFile(FilePath(ThisGroup().groupListFile));
    platform::DeleteFile(FilePath(ThisItem().exeGroupListFile));
}

// What a group's general trials start from: the sizes of its own trials
// not measured yet.
void GeneralStart()
{
    for (size_t i = 0; i < MethodTags.size(); ++i)
        if (MethodTags[i].triedOn != TriedOn::ExeGroup)
            ThisItem().trialSize.at(i) = 0;
    ThisGroup().mmSize = 0;
    ThisGroup().mmC1Size = 0;
}

// The rows the general trials below come to, for the runs side by side: the
// same tables in the same order under the same level and extension tests.
std::vector<PlanRow> GroupTrialPlan()
{
    std::vector<PlanRow> plan;
    auto add = [&](std::span<const TrialRow> rows) { AddPlanRows(rows, &plan); };
    const bool fast = Words().level == Level::Fast;
    if (!fast)
        add(ProbeTable());
    add(FixedTrialTable());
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
        if (Words().level != Level::Normal) {
            if (GroupExtIn(BitmapFilterExtensions()))
                add(BitmapFilterTable());
            // The rungs go from "good" up, one level each, to the level's own.
            for (int rung = 0; rung < LadderRungCount; ++rung) {
                add(LadderRungTable(rung));
                if (Words().level == Level(int(Level::Good) + rung))
                    break;
            }
        }
    }
    return plan;
}

// Groups after this one planned for early runs at once. Each costs the road
// a pass over its rows whenever it offers runs, and the early runs they may
// hold together are bounded anyway (PlanLaterGroup).
constexpr int kLaterGroups = 4;

// The trials of the next few groups may start early while this group's last
// ones run, up to the next executable group (its own trials come first, and
// set the filter).
void PlanLaterGroups(int j)
{
    for (int later = j + 1; later < ThisItem().groupCount && later <= j + kLaterGroups; ++later) {
        if (IsExeExtension(ThisItem().groupExt[later]) || !WriteGroupList(later))
            return;
        shared::PlanLaterGroup(
            later,
            [later] {
                ThisGroup() = GroupState{};
                ThisGroup().groupIndex = later;
                GroupNames(later);
                GeneralStart();
            },
            GroupTrialPlan);
    }
}

void PlanGroupTrials(int j)
{
    if (!SideBySide())
        return;
    PlanRows(GroupTrialPlan());
    PlanLaterGroups(j);
}

// The general trials of one group and its choice, as far as the level goes.
void GeneralPhases(int j)
{
    if (IsExeExtension(ThisItem().groupExt[j]))
        ThisItem().groupExt[j].clear(); // its files belong to the executable group
    if (Words().level == Level::Fastest)
        return;
    GeneralStart();
    PlanGroupTrials(j);
    if (Words().level != Level::Fast)
        FilterProbes();
    FixedTrials();
    SlowCompressorTrials();
    NumberedTrialsFirst();
    if (Words().level != Level::Fast) {
        NumberedTrialsSecond();
        if (Words().level != Level::Normal)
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
    QStringList found = platform::ListFilesRecursive(FilePath(ThisItem().extractDir));
    ThisItem().fileExts = QStringList(found.size(), QString());
    ElapsedTimeUpdate();
    for (qsizetype k = 0; k < found.size(); ++k) {
        const QString& path = found[k];
        const QString name = path.mid(path.lastIndexOf('/') + 1);
        const qsizetype dot = name.lastIndexOf('.');
        if (dot >= 0)
            ThisItem().fileExts[k] = AsciiUpper(name.mid(dot));
    }
    found.clear();
    ThisItem().groupExt.clear();
    for (const QString& ext : ThisItem().fileExts)
        if (!ThisItem().groupExt.contains(ext))
            ThisItem().groupExt.append(ext);
    ThisItem().exeGroupDone = false;
    ThisItem().groupCount = int(ThisItem().groupExt.size());
}

void GroupLoop()
{
    const int count = ThisItem().groupCount;
    for (int j = 0; j < count; ++j) {
        // Before the head, which names the group's files.
        ThisGroup() = GroupState{};
        ThisGroup().groupIndex = j;
        GroupHead(j);
        if (IsExeExtension(ThisItem().groupExt[j]) && !ThisItem().exeGroupDone) {
            shared::RunProgress().Step(GroupStep(j) + " - EXE");
            ThisItem().exeGroupDone = true;
            ExeGroupTrials();
            ExeMethodAssignment();
            OfferExeFinalEarly();
        }
        GeneralPhases(j);
        GroupEnd();
    }
}

} // namespace worker
