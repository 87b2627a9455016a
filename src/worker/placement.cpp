#include "worker/road.h"

#include "platform/desktop.h"
#include "platform/filesystem.h"
#include "platform/programdir.h"
#include "shared/externalrun.h"
#include "shared/seams.h"
#include "shared/state.h"
#include "shared/verify.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <cmath>
#include <stdexcept>

namespace worker {

using namespace shared;

namespace {

bool Exists(const QString& path)
{
    // A dangling link takes the name as well.
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

void Delete(const QString& path) { platform::DeleteFile(FilePath(path)); }

void SetResultSizeFromOriginal() { ResultSize = OriginalSize; }

} // namespace

void TempCleanup()
{
    shared::RunProgress().Step("Clean temp files");
    Delete(MasterListFile);
    for (size_t i = 0; i < MethodTags.size(); ++i)
        Delete(MethodListFile.at(i));
    if (!ItemCacheDir().isEmpty())
        platform::DeleteTree(FilePath(ItemCacheDir()));
}

// The archiver keeps regular files only: an item whose work folder holds a
// link or a special file cannot be stood for by any archive of it.
bool HoldsOnlyFilesAndFolders(const QString& dir)
{
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo entry = it.fileInfo();
        if (entry.isSymLink() || (!entry.isFile() && !entry.isDir()))
            return false;
    }
    return true;
}

bool VerifyResultArchive()
{
    const QString dir = FilePath(AbsExtractDir);
    return HoldsOnlyFilesAndFolders(dir) && ArchiveHoldsFolder(TrialArchive, dir);
}

namespace {
// "Copy result archive" and its pause come in every case, whether or not a
// new archive is then moved.
void ShowCopyStep()
{
    shared::RunProgress().Step("Copy result archive");
    Pause(200);
}
} // namespace

void ResultPlacement(bool usable)
{
    shared::RunProgress().Trial(QString());
    BestSize = platform::FileSize(FilePath(TrialArchive));
    const bool keepInput = shared::RunOptions().On(shared::Switch::KeepInput);
    const bool smaller = BestSize > 0 && BestSize < OriginalSize;
    // The new archive counts only when it holds every file of the work
    // folder and passes its own test; else the input stays as it was.
    const bool gain = usable && smaller && VerifyResultArchive();
    SetResultSizeFromOriginal();

    QString folder = CurrentItemPath;
    while (folder.size() > 1 && folder.endsWith('/'))
        folder.chop(1);
    if (ItemIsFolder) {
        ResultArchive = folder + (keepInput ? "_optimized.arc" : ".arc");
    } else {
        ResultArchive = ItemDir + ItemBaseName + (keepInput ? "_optimized.arc" : ".arc");
        NoGainCopy = ItemDir + ItemBaseName + "_optimized" + ItemExt;
        BackupPath = OriginalItemPath + ".bak";
    }

    if (!smaller) {
        // No gain. With the input kept, an unchanged copy goes under the
        // result name (an input that could not be unpacked gets none).
        if (!ItemIsFolder && keepInput && usable)
            platform::CopyFileKeepTime(OriginalItemPath, NoGainCopy);
        shared::RunProgress().Step("Clean temp files");
        Delete(TrialArchive);
        ShowCopyStep();
        return;
    }
    if (!gain) {
        // Smaller but refused (it failed its check, or the unpacking did):
        // it is no archive of the input, so it goes.
        ShowCopyStep();
        Delete(TrialArchive);
        return;
    }

    if (ItemIsFolder || keepInput) {
        // A folder is never renamed, moved or deleted; a kept input neither.
        ShowCopyStep();
        // A failed move (the name is taken, the disk refuses) leaves the new
        // archive in res/ under its temporary name.
        if (platform::MoveFileNoReplace(FilePath(TrialArchive), ResultArchive))
            ResultSize = platform::FileSize(ResultArchive);
        return;
    }

    // The input goes only once the new archive is in place; no name the
    // user already has is taken over.
    const bool targetFree = ResultArchive == OriginalItemPath || !Exists(ResultArchive);
    if (!targetFree || Exists(BackupPath) || !platform::RenameNoReplace(OriginalItemPath, BackupPath)) {
        // As a failed move: the input stays, the new archive stays in res/.
        ShowCopyStep();
        return;
    }
    // While the input is under its backup name nothing may end the road
    // before it is back or the new archive is in place.
    bool moved = false;
    try {
        shared::RunProgress().Step("Copy result archive");
        platform::CurrentDesktop().SleepMs(200);
        moved = platform::MoveFileNoReplace(FilePath(TrialArchive), ResultArchive);
    } catch (...) {
        platform::RenameNoReplace(BackupPath, OriginalItemPath);
        throw;
    }
    if (!moved) {
        // The input is back; the new archive stays in res/.
        platform::RenameNoReplace(BackupPath, OriginalItemPath);
        return;
    }
    platform::DeleteFile(BackupPath);
    shared::RunProgress().Step("Clean temp files");
    ResultSize = platform::FileSize(ResultArchive);
}

void ItemStatistics()
{
    QString line = ItemLine + " - " + DoneText;
    ShowItemLine(line);
    SavedBytes = OriginalSize - ResultSize;
    if (SavedBytes > 0) {
        ++TotalOptimizedFiles;
        ++SessionOptimizedFiles;
    }
    Progress& progress = RunProgress();
    progress.OptimizedFiles(TotalOptimizedFiles, SessionOptimizedFiles);
    const qint64 share =
        OriginalSize > 0 ? std::llround(100.0 - double(ResultSize) / double(OriginalSize) * 100.0) : 0;
    const QString itemSaving = MegabyteText(SavedBytes, 3) + " (" + QString::number(share) + "%)";
    SessionSavedBytes += SavedBytes;
    TotalSavedBytes += SavedBytes;
    progress.SavedSpace(itemSaving, MegabyteText(SessionSavedBytes, 2), MegabyteText(TotalSavedBytes, 2));
    LastStepTime = platform::CurrentDesktop().Now();
    line += QStringLiteral(" (%1s)").arg(ItemStart.secsTo(LastStepTime)) + " - " + SavedSpaceText + itemSaving +
            " Mb";
    ShowItemLine(line);
}

void WorkFolderRemoval()
{
    shared::RunProgress().Step("Clean temp files");
    if (!ItemIsFolder)
        platform::DeleteTree(FilePath(ExtractDir));
}

void RemoveItemTempFiles()
{
    if (TempBaseName.isEmpty())
        return;
    const QDir res(platform::ProgramPath("res"));
    const QFileInfoList entries = res.entryInfoList(
        {TempBaseName + "*"}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // "NAME-2..." is another run's.
        if (!IsTempNameOf(entry.fileName(), TempBaseName))
            continue;
        if (entry.isDir() && !entry.isSymLink()) {
            const bool workFolder = !ItemIsFolder && entry.fileName() == TempBaseName;
            if (workFolder || entry.fileName() == TempBaseName + "_cache")
                platform::DeleteTree(entry.filePath());
        } else {
            platform::DeleteFile(entry.filePath());
        }
    }
}

QString ItemCacheDir() { return TempBaseName.isEmpty() ? QString() : "res/" + TempBaseName + "_cache"; }

bool IsTempNameOf(const QString& name, const QString& base)
{
    if (!name.startsWith(base))
        return false;
    return name.size() == base.size() || name[base.size()] == '_' || name[base.size()] == '.';
}

QString ClaimTempBaseName(const QString& stamp)
{
    const QDir res(platform::ProgramPath("res"));
    auto inUse = [&](const QString& base) {
        // The archiver's own temporary files are ".NAME.arctmp-PID".
        const QStringList names =
            res.entryList({base + "*", "." + base + "*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
        for (const QString& name : names)
            if (IsTempNameOf(name, base) || (name.startsWith('.') && IsTempNameOf(name.mid(1), base)))
                return true;
        return false;
    };
    // Another window may claim the same name between the look and the claim:
    // the claim is an exclusive creation, so only one of them wins.
    for (int n = 1; n < 1000; ++n) {
        const QString base = n == 1 ? stamp : stamp + "-" + QString::number(n);
        if (inUse(base))
            continue;
        const QString claim = res.filePath(base + "_in.txt");
        if (platform::CreateNewFile(claim) || !platform::FileExists(claim))
            return base;
    }
    return stamp;
}

void WriteStatisticsFiles()
{
    if (StatisticsFolder.isEmpty())
        return;
    if (!platform::WriteTextLines(platform::ProgramPath(StatisticsFolder + "/size.txt"),
                                  {QString::number(TotalSavedBytes)}) ||
        !platform::WriteTextLines(platform::ProgramPath(StatisticsFolder + "/numbers.txt"),
                                  {QString::number(TotalOptimizedFiles)}))
        throw std::runtime_error("cannot write the statistics files");
}

} // namespace worker
