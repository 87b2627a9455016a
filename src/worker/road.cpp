#include "worker/road.h"

#include "platform/desktop.h"
#include "platform/filesystem.h"
#include "platform/launcher.h"
#include "platform/programdir.h"
#include "run/externalrun.h"
#include "run/sidebyside.h"
#include "shared/clocktext.h"
#include "shared/seams.h"
#include "shared/state.h"
#include "worker/phases.h"

#include <QLocale>

#include <array>
#include <string_view>

namespace worker {

using namespace shared;

namespace {

// The unpacking runs of the unpacking-only mode.
constexpr std::string_view SevenZipUnpackBeside =
    "x {SevenZipThreadSwitch} {CurrentItemPath} -o{CurrentItemPath}_ext";
constexpr std::string_view ArcUnpackBeside = "x {CurrentItemPath} -dp{CurrentItemPath}_ext {ThreadSwitch}";

QDateTime Now() { return platform::CurrentDesktop().Now(); }

// The archiver's runs of one item share a cache of chunk encodings (the
// trials pack the same files again and again, the final assembly once more
// with the winner's chain). The folder goes with the item's other temporary
// files; this scope removes it once more when the item ends however it ends
// (a run started ahead may still have written to it) and takes the variables
// away, so that runs outside an item work as before.
//
// The trials' archives are only measured: what the item keeps is packed
// again by the final parts (--append, tested as they are packed, taking a
// winner's chunks from the cache) or, for a solid trial that wins, tested
// whole before it is used, and the finished archive is tested once more.
// So the trials leave their -t to the run that keeps their chunks
// (ARC_TEST_WHEN_KEPT): a context-mixing trial then codes without a
// decoder beside it, half the work and half the memory, and the pool fits
// more trials side by side. The bytes written are the same.
class ItemCacheScope {
public:
    explicit ItemCacheScope(const QString& dir) : dir_(dir)
    {
        if (dir_.isEmpty())
            return;
        platform::SetChildVariable("ARC_CACHE_DIR", dir_);
        platform::SetChildVariable("ARC_TEST_WHEN_KEPT", QStringLiteral("1"));
    }
    ~ItemCacheScope()
    {
        if (dir_.isEmpty())
            return;
        platform::SetChildVariable("ARC_CACHE_DIR", {});
        platform::SetChildVariable("ARC_TEST_WHEN_KEPT", {});
        platform::DeleteTree(dir_);
    }
    ItemCacheScope(const ItemCacheScope&) = delete;
    ItemCacheScope& operator=(const ItemCacheScope&) = delete;

private:
    QString dir_;
};

// The unpacking-only mode: the archive is unpacked beside itself into
// "<path>_ext"; the input stays untouched.
void UnpackOnly()
{
    RunProgress().ItemName(ThisItem().itemFileName);
    RunProgress().Step("Extract...");
    const QString ext = AsciiUpper(ThisItem().itemExt);
    bool ok = true, encrypted = false;
    if (IsRarItem()) {
        const QString dir = ThisItem().currentItemPath + "_ext";
        if (platform::MakeDirs(dir)) {
            ok = UnpackRarItem(dir, &encrypted);
        } else {
            ok = false;
            ThisItem().unpackError = "cannot make the folder " + dir;
        }
        ThisItem().itemUnpacked = ok;
        ElapsedTimeUpdate();
    } else if (IsArchiveExtension(ext)) {
        ExternalRun("res/7z", ExpandArgs(SevenZipUnpackBeside));
        ok = LastRunStatus() == 0;
        encrypted = !ok && SevenZipSaysEncrypted();
        ElapsedTimeUpdate();
    } else if (ext == ".ARC") {
        ExternalRun(ThisItem().arcExe, ExpandArgs(ArcUnpackBeside));
        ok = LastRunStatus() == 0;
    }
    ElapsedTimeUpdate();
    if (!ok) {
        ThisItem().failure = encrypted ? ItemFailure::Encrypted : ItemFailure::NotUnpacked;
        // A RAR item's reason names the member that failed.
        ThisItem().failureName = ThisItem().unpackError;
        ++ThisRun().failedCount;
    }
    QString line = ThisItem().itemLine + " - " +
                   (ok ? Words().doneText
                       : Words().failedText + FailureText(ThisItem().failure, ThisItem().failureName));
    ShowItemLine(line);
    line = FinishedLine(
        line + QStringLiteral(" (%1s) - ").arg(ThisItem().itemStart.secsTo(ThisRun().lastStepTime)),
        MegabyteText(platform::FileSize(ThisItem().currentItemPath), 3));
    ShowItemLine(line);
    RunProgress().Step("Finish");
    platform::CurrentDesktop().SleepMs(200);
}

// The full road of a file or folder item, from the list files on.
void FullRoad()
{
    // Read at the item's start: a change of the box during an item counts
    // from the next item.
    const bool ticked = RunOptions().On(Switch::ParallelTasks);
    const SideBySideItem sideBySide(ticked ? Words().taskCount : 1, Words().memLimitCompressMb, ticked);
    ListFileSetup();
    RunProgress().ItemName(ThisItem().itemFileName);
    // An item whose result has nowhere to go is not unpacked at all; one
    // whose files no archive can stand for gets no trial.
    const bool unpacked = ThisItem().failure == ItemFailure::None && ItemExtraction();
    ThisItem().itemUnpacked = unpacked;
    if (unpacked)
        CheckWorkFolderFiles();
    const bool usable = ThisItem().failure == ItemFailure::None;
    if (usable) {
        MethodPrefixSetup();
        ExtensionScan();
        GroupLoop();
        FinalAssembly();
    }
    TempCleanup();
    ResultPlacement(usable);
    ItemStatistics();
    WorkFolderRemoval();
    RunProgress().Step("Finish");
    // The item is finished: a stop now is honoured at the next item's run.
    if (!PausesSkipped())
        platform::CurrentDesktop().SleepMs(200);
}

} // namespace

QString MegabyteText(qint64 bytes, int decimals)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(double(bytes) / 1024 / 1024, 'f', decimals);
}

namespace {
const QLatin1String FinishedUnit(" Mb");
} // namespace

QString FinishedLine(const QString& text, const QString& amount) { return text + amount + FinishedUnit; }

bool IsFinishedLine(const QString& line) { return line.endsWith(FinishedUnit); }

void ShowItemLine(const QString& text)
{
    ThisItem().itemLine = text;
    RunProgress().Line(ThisRun().queueIndex, text);
}

void ItemReset()
{
    ThisItem() = ItemState{};
    ThisItem().itemStart = Now();
}

void DeriveItemNames(const QString& path)
{
    ThisItem().currentItemPath = path;
    ThisItem().originalItemPath = path;
    // A dropped folder may end in "/"; its name is the last real component.
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith('/'))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf('/');
    ThisItem().itemFileName = slash < 0 ? trimmed : trimmed.mid(slash + 1);
    ThisItem().itemDir = slash < 0 ? QString() : trimmed.left(slash + 1);
    const qsizetype dot = ThisItem().itemFileName.lastIndexOf('.');
    ThisItem().itemExt = dot < 0 ? QString() : ThisItem().itemFileName.mid(dot);
    ThisItem().itemBaseName = dot < 0 ? ThisItem().itemFileName : ThisItem().itemFileName.left(dot);
    ThisItem().arcExe = "res/arc";
}

void ItemRoad()
{
    ItemReset();
    const QString line = ThisRun().queueItems.value(ThisRun().queueIndex);
    ThisItem().itemLine = line;
    if (IsFinishedLine(line))
        return;
    DeriveItemNames(line);
    ThisItem().itemIsFolder = platform::DirExists(ThisItem().currentItemPath);
    if (ThisItem().itemIsFolder) {
        ThisItem().originalSize = GetDirSize(ThisItem().currentItemPath);
        ThisItem().sourceSize = GetDirSize(ThisItem().currentItemPath);
    } else {
        ThisItem().originalSize = platform::FileSize(ThisItem().currentItemPath);
        ThisItem().sourceSize = ThisItem().originalSize;
    }
    ShowItemLine(line + " - " + Words().runningText);
    RunProgress().ItemsLeft(int(ThisRun().queueItems.size()) - ThisRun().queueIndex);
    const QString stamp = "~tmp_velmora_" + Now().toString("MM-dd-yy-HH-mm-ss");
    const bool unpackOnly = shared::RunOptions().On(shared::Switch::UnpackOnly);
    // The unpacking-only mode writes nothing to res/.
    ThisItem().tempBaseName = unpackOnly ? stamp : ClaimTempBaseName(stamp);

    ThisItem().extractDir.clear();
    if (ThisItem().itemIsFolder) {
        QString dir = ThisItem().currentItemPath;
        while (dir.size() > 1 && dir.endsWith('/'))
            dir.chop(1);
        ThisItem().extractDir = dir;
        ThisItem().absExtractDir = dir;
    } else {
        ThisItem().extractDir = "res/" + ThisItem().tempBaseName;
        ThisItem().absExtractDir = platform::WorkPath(ThisItem().extractDir);
    }
    ThisItem().absExtractDirMask = ThisItem().absExtractDir + "/*";
    ThisItem().trialArchive = "res/" + ThisItem().tempBaseName + ".arc";

    // The unpacking-only mode packs nothing.
    const ItemCacheScope cache(unpackOnly ? QString() : FilePath(ItemCacheDir()));
    try {
        if (unpackOnly) {
            // A folder item is left alone in this mode.
            if (!ThisItem().itemIsFolder)
                UnpackOnly();
            return;
        }
        PlanResultName();
        if (!ThisItem().itemIsFolder)
            CreateWorkFolder();
        FullRoad();
    } catch (const StopError&) {
        // A stopped item places nothing and leaves its input as it was; what
        // it made so far goes, and its line shows the path again.
        RemoveItemTempFiles();
        try {
            ShowItemLine(line);
        } catch (...) {
            // the window may be gone already
        }
        throw;
    }
}

void RunQueue(const Options& options, Progress& progress, const QStringList& items)
{
    RoadState state;
    RunQueue(options, progress, items, state);
}

void RunQueue(const Options& options, Progress& progress, const QStringList& items, RoadState& state)
{
    const SeamsScope seams(options, progress);
    const RoadScope road(state);
    state.run = RunState{};
    state.run.queueItems = items;
    state.run.queueCount = int(items.size());
    const int count = state.run.queueCount;
    try {
        for (ThisRun().queueIndex = 0; ThisRun().queueIndex < count; ++ThisRun().queueIndex)
            ItemRoad();
    } catch (const StopError&) {
        // What earlier items saved is kept on disk; no "Done!" box.
        WriteStatisticsFiles();
        try {
            RunProgress().StartCaption(Words().startCaption);
        } catch (...) {
        }
        return;
    }
    QueueEnd(count);
}

void QueueEnd(int count)
{
    WriteStatisticsFiles();
    ThisRun().lastStepTime = Now();
    RunProgress().Elapsed(
        " " + ClockText(ThisRun().lastStepTime.time()) +
        QStringLiteral(" (%1s)").arg(Session().sessionStart.secsTo(ThisRun().lastStepTime)));
    RunProgress().ItemsLeft(0);
    // Failed items are counted where the run's end is shown.
    const int failed = ThisRun().failedCount;
    const QString failedText = Words().someFailedText.arg(failed);
    RunProgress().Status(failed > 0 ? failedText : Words().finishedText);
    RunProgress().Step("Finish");
    RunProgress().StartCaption(Words().startCaption);
    if (count >= 1)
        RunProgress().QueueDone(failed > 0 ? failedText : Words().doneText);
}

} // namespace worker
