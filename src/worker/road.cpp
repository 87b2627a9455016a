#include "worker/road.h"

#include "platform/desktop.h"
#include "platform/filesystem.h"
#include "platform/launcher.h"
#include "platform/programdir.h"
#include "shared/clocktext.h"
#include "shared/externalrun.h"
#include "shared/seams.h"
#include "shared/sidebyside.h"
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
// (a run started ahead may still have written to it) and takes the variable
// away, so that runs outside an item work as before.
class ItemCacheScope {
public:
    explicit ItemCacheScope(const QString& dir) : dir_(dir)
    {
        if (!dir_.isEmpty())
            platform::SetChildVariable("ARC_CACHE_DIR", dir_);
    }
    ~ItemCacheScope()
    {
        if (dir_.isEmpty())
            return;
        platform::SetChildVariable("ARC_CACHE_DIR", {});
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
    RunProgress().ItemName(ItemFileName);
    RunProgress().Step("Extract...");
    const QString ext = AsciiUpper(ItemExt);
    if (IsRarItem()) {
        const QString dir = CurrentItemPath + "_ext";
        if (platform::MakeDirs(dir))
            UnpackRarItem(dir);
        ElapsedTimeUpdate();
    } else if (IsArchiveExtension(ext)) {
        ExternalRun("res/7z", ExpandArgs(SevenZipUnpackBeside));
        ElapsedTimeUpdate();
    } else if (ext == ".ARC") {
        ExternalRun(ArcExe, ExpandArgs(ArcUnpackBeside));
    }
    ElapsedTimeUpdate();
    QString line = ItemLine + " - " + DoneText;
    ShowItemLine(line);
    line += QStringLiteral(" (%1s) - ").arg(ItemStart.secsTo(LastStepTime)) +
            MegabyteText(platform::FileSize(CurrentItemPath), 3) + " Mb";
    ShowItemLine(line);
    RunProgress().Step("Finish");
    platform::CurrentDesktop().SleepMs(200);
}

// The full road of a file or folder item, from the list files on.
void FullRoad()
{
    // Read at the item's start: a change of the box during an item counts
    // from the next item.
    const SideBySideItem sideBySide(RunOptions().On(Switch::ParallelTasks) ? TaskCount : 1,
                                    MemLimitCompress.toLongLong());
    ListFileSetup();
    RunProgress().ItemName(ItemFileName);
    const bool unpacked = ItemExtraction();
    ItemUnpacked = unpacked ? 1 : 0;
    if (unpacked) {
        MethodPrefixSetup();
        ExtensionScan();
        GroupLoop();
        FinalAssembly();
    }
    TempCleanup();
    ResultPlacement(unpacked);
    ItemStatistics();
    WorkFolderRemoval();
    RunProgress().Step("Finish");
    // The item is finished: a stop now is honoured at the next item's run.
    platform::CurrentDesktop().SleepMs(200);
}

} // namespace

QString MegabyteText(qint64 bytes, int decimals)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(double(bytes) / 1024 / 1024, 'f', decimals);
}

void ShowItemLine(const QString& text)
{
    ItemLine = text;
    RunProgress().Line(QueueIndex, text);
}

void ItemReset()
{
    ItemStart = Now();
    GroupCount = 0;
    ResetCompressorBudgets();
    MethodWonFlag.fill(0);
    LzmaDeltaOn = 1;
    Lz2DeltaOn = 1;
    Lz02DeltaOn = 1;
}

void DeriveItemNames(const QString& path)
{
    CurrentItemPath = path;
    OriginalItemPath = path;
    // A dropped folder may end in "/"; its name is the last real component.
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith('/'))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf('/');
    ItemFileName = slash < 0 ? trimmed : trimmed.mid(slash + 1);
    ItemDir = slash < 0 ? QString() : trimmed.left(slash + 1);
    const qsizetype dot = ItemFileName.lastIndexOf('.');
    ItemExt = dot < 0 ? QString() : ItemFileName.mid(dot);
    ItemBaseName = dot < 0 ? ItemFileName : ItemFileName.left(dot);
    ArcExe = "res/arc";
}

void ItemRoad()
{
    ItemReset();
    const QString line = QueueItems.value(QueueIndex);
    ItemLine = line;
    ItemTail = line.right(3);
    if (ItemTail == " Mb")
        return;
    DeriveItemNames(line);
    ItemIsFolder = platform::DirExists(CurrentItemPath) ? 1 : 0;
    if (ItemIsFolder) {
        OriginalSize = GetDirSize(CurrentItemPath);
        SourceSize = GetDirSize(CurrentItemPath);
    } else {
        OriginalSize = platform::FileSize(CurrentItemPath);
        SourceSize = OriginalSize;
    }
    ShowItemLine(line + " - " + RunningText);
    RunProgress().ItemsLeft(int(QueueItems.size()) - QueueIndex);
    const QString stamp = "~tmp_velmora_" + Now().toString("MM-dd-yy-HH-mm-ss");
    const bool unpackOnly = shared::RunOptions().On(shared::Switch::UnpackOnly);
    // The unpacking-only mode writes nothing to res/.
    TempBaseName = unpackOnly ? stamp : ClaimTempBaseName(stamp);

    ExtractDir.clear();
    if (ItemIsFolder) {
        QString dir = CurrentItemPath;
        while (dir.size() > 1 && dir.endsWith('/'))
            dir.chop(1);
        ExtractDir = dir;
        AbsExtractDir = dir;
    } else {
        ExtractDir = "res/" + TempBaseName;
        AbsExtractDir = platform::ProgramPath(ExtractDir);
    }
    AbsExtractDirMask = AbsExtractDir + "/*";
    TrialArchive = "res/" + TempBaseName + ".arc";

    // The unpacking-only mode packs nothing.
    const ItemCacheScope cache(unpackOnly ? QString() : FilePath(ItemCacheDir()));
    try {
        if (unpackOnly) {
            // A folder item is left alone in this mode.
            if (!ItemIsFolder)
                UnpackOnly();
            return;
        }
        if (!ItemIsFolder)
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
    const SeamsScope seams(options, progress);
    QueueItems = items;
    QueueCount = int(items.size());
    const int count = QueueCount;
    try {
        for (QueueIndex = 0; QueueIndex < count; ++QueueIndex)
            ItemRoad();
    } catch (const StopError&) {
        // What earlier items saved is kept on disk; no "Done!" box.
        WriteStatisticsFiles();
        try {
            RunProgress().StartCaption(StartCaption);
        } catch (...) {
        }
        return;
    }
    QueueEnd(count);
}

void QueueEnd(int count)
{
    WriteStatisticsFiles();
    LastStepTime = Now();
    RunProgress().Elapsed(" " + ClockText(LastStepTime.time()) +
                          QStringLiteral(" (%1s)").arg(SessionStart.secsTo(LastStepTime)));
    RunProgress().ItemsLeft(0);
    RunProgress().Status(FinishedText);
    RunProgress().Step("Finish");
    RunProgress().StartCaption(StartCaption);
    if (count >= 1)
        RunProgress().QueueDone(DoneText);
}

} // namespace worker
