#include "worker/road.h"

#include "platform/desktop.h"
#include "platform/filesystem.h"
#include "platform/programdir.h"
#include "shared/externalrun.h"
#include "shared/seams.h"
#include "shared/state.h"
#include "shared/sidebyside.h"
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

void SetResultSizeFromOriginal() { ThisItem().resultSize = ThisItem().originalSize; }

} // namespace

void TempCleanup()
{
    shared::RunProgress().Step("Clean temp files");
    Delete(ThisItem().masterListFile);
    for (size_t i = 0; i < MethodTags.size(); ++i)
        Delete(ThisItem().methodListFile.at(i));
    // The cache of chunk encodings goes once the result is checked
    // (ResultPlacement): the check takes what the packing's test learnt.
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
    const QString dir = FilePath(ThisItem().absExtractDir);
    return HoldsOnlyFilesAndFolders(dir) && ArchiveHoldsFolder(ThisItem().trialArchive, dir);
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
    ThisItem().finalSize = platform::FileSize(FilePath(ThisItem().trialArchive));
    const bool keepInput = shared::RunOptions().On(shared::Switch::KeepInput);
    const bool smaller = ThisItem().finalSize > 0 && ThisItem().finalSize < ThisItem().originalSize;
    // The new archive counts only when it holds every file of the work
    // folder and passes its own test; else the input stays as it was.
    const bool gain = usable && smaller && VerifyResultArchive();
    if (!ItemCacheDir().isEmpty())
        platform::DeleteTree(FilePath(ItemCacheDir()));
    SetResultSizeFromOriginal();

    QString folder = ThisItem().currentItemPath;
    while (folder.size() > 1 && folder.endsWith('/'))
        folder.chop(1);
    if (ThisItem().itemIsFolder) {
        ThisItem().resultArchive = folder + (keepInput ? "_optimized.arc" : ".arc");
    } else {
        ThisItem().resultArchive = ThisItem().itemDir + ThisItem().itemBaseName + (keepInput ? "_optimized.arc" : ".arc");
        ThisItem().noGainCopy = ThisItem().itemDir + ThisItem().itemBaseName + "_optimized" + ThisItem().itemExt;
        ThisItem().backupPath = ThisItem().originalItemPath + ".bak";
    }

    if (!smaller) {
        // No gain. With the input kept, an unchanged copy goes under the
        // result name (an input that could not be unpacked gets none).
        if (!ThisItem().itemIsFolder && keepInput && usable)
            platform::CopyFileKeepTime(ThisItem().originalItemPath, ThisItem().noGainCopy);
        shared::RunProgress().Step("Clean temp files");
        Delete(ThisItem().trialArchive);
        ShowCopyStep();
        return;
    }
    if (!gain) {
        // Smaller but refused (it failed its check, or the unpacking did):
        // it is no archive of the input, so it goes.
        ShowCopyStep();
        Delete(ThisItem().trialArchive);
        return;
    }

    if (ThisItem().itemIsFolder || keepInput) {
        // A folder is never renamed, moved or deleted; a kept input neither.
        ShowCopyStep();
        // A failed move (the name is taken, the disk refuses) leaves the new
        // archive in res/ under its temporary name.
        if (platform::MoveFileNoReplace(FilePath(ThisItem().trialArchive), ThisItem().resultArchive))
            ThisItem().resultSize = platform::FileSize(ThisItem().resultArchive);
        return;
    }

    // The input goes only once the new archive is in place; no name the
    // user already has is taken over.
    const bool targetFree = ThisItem().resultArchive == ThisItem().originalItemPath || !Exists(ThisItem().resultArchive);
    if (!targetFree || Exists(ThisItem().backupPath) || !platform::RenameNoReplace(ThisItem().originalItemPath, ThisItem().backupPath)) {
        // As a failed move: the input stays, the new archive stays in res/.
        ShowCopyStep();
        return;
    }
    // While the input is under its backup name nothing may end the road
    // before it is back or the new archive is in place.
    bool moved = false;
    try {
        shared::RunProgress().Step("Copy result archive");
        if (!shared::PausesSkipped())
            platform::CurrentDesktop().SleepMs(200);
        moved = platform::MoveFileNoReplace(FilePath(ThisItem().trialArchive), ThisItem().resultArchive);
    } catch (...) {
        platform::RenameNoReplace(ThisItem().backupPath, ThisItem().originalItemPath);
        throw;
    }
    if (!moved) {
        // The input is back; the new archive stays in res/.
        platform::RenameNoReplace(ThisItem().backupPath, ThisItem().originalItemPath);
        return;
    }
    platform::DeleteFile(ThisItem().backupPath);
    shared::RunProgress().Step("Clean temp files");
    ThisItem().resultSize = platform::FileSize(ThisItem().resultArchive);
}

void ItemStatistics()
{
    QString line = ThisItem().itemLine + " - " + Words().doneText;
    ShowItemLine(line);
    ThisItem().savedBytes = ThisItem().originalSize - ThisItem().resultSize;
    if (ThisItem().savedBytes > 0) {
        ++Session().totalOptimizedFiles;
        ++Session().sessionOptimizedFiles;
    }
    Progress& progress = RunProgress();
    progress.OptimizedFiles(Session().totalOptimizedFiles, Session().sessionOptimizedFiles);
    const qint64 share =
        ThisItem().originalSize > 0 ? std::llround(100.0 - double(ThisItem().resultSize) / double(ThisItem().originalSize) * 100.0) : 0;
    const QString itemSaving = MegabyteText(ThisItem().savedBytes, 3) + " (" + QString::number(share) + "%)";
    Session().sessionSavedBytes += ThisItem().savedBytes;
    Session().totalSavedBytes += ThisItem().savedBytes;
    progress.SavedSpace(itemSaving, MegabyteText(Session().sessionSavedBytes, 2), MegabyteText(Session().totalSavedBytes, 2));
    ThisRun().lastStepTime = platform::CurrentDesktop().Now();
    line += QStringLiteral(" (%1s)").arg(ThisItem().itemStart.secsTo(ThisRun().lastStepTime)) + " - " + Words().savedSpaceText + itemSaving +
            " Mb";
    ShowItemLine(line);
}

void WorkFolderRemoval()
{
    shared::RunProgress().Step("Clean temp files");
    if (!ThisItem().itemIsFolder)
        platform::DeleteTree(FilePath(ThisItem().extractDir));
}

void RemoveItemTempFiles()
{
    if (ThisItem().tempBaseName.isEmpty())
        return;
    const QDir res(platform::ProgramPath("res"));
    const QFileInfoList entries = res.entryInfoList(
        {ThisItem().tempBaseName + "*"}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // "NAME-2..." is another run's.
        if (!IsTempNameOf(entry.fileName(), ThisItem().tempBaseName))
            continue;
        if (entry.isDir() && !entry.isSymLink()) {
            const bool workFolder = !ThisItem().itemIsFolder && entry.fileName() == ThisItem().tempBaseName;
            if (workFolder || entry.fileName() == ThisItem().tempBaseName + "_cache")
                platform::DeleteTree(entry.filePath());
        } else {
            platform::DeleteFile(entry.filePath());
        }
    }
}

QString ItemCacheDir()
{
    const QString& base = ThisItem().tempBaseName;
    return base.isEmpty() ? QString() : "res/" + base + "_cache";
}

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
    if (Session().statisticsFolder.isEmpty())
        return;
    if (!platform::WriteTextLines(platform::ProgramPath(Session().statisticsFolder + "/size.txt"),
                                  {QString::number(Session().totalSavedBytes)}) ||
        !platform::WriteTextLines(platform::ProgramPath(Session().statisticsFolder + "/numbers.txt"),
                                  {QString::number(Session().totalOptimizedFiles)}))
        throw std::runtime_error("cannot write the statistics files");
}

} // namespace worker
