#include "worker/road.h"

#include "platform/desktop.h"
#include "platform/filesystem.h"
#include "platform/programdir.h"
#include "shared/controls.h"
#include "shared/externalrun.h"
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
    SetCaption("Label22", "Clean temp files");
    Delete(MasterListFile);
    for (size_t i = 0; i < MethodTags.size(); ++i)
        Delete(MethodListFile.at(i));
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

void ResultPlacement(bool usable)
{
    SetCaption("Label24", QString());
    BestSize = platform::FileSize(FilePath(TrialArchive));
    const bool keepInput = Checked("CheckBox3");
    const bool smaller = BestSize > 0 && BestSize < OriginalSize;
    // The new archive counts only when it holds every file of the work
    // folder and passes its own test; else the input stays as it was.
    const bool gain = usable && smaller && VerifyResultArchive();
    const bool noResult = !usable || (smaller && !gain);

    if (ItemIsFolder) {
        // A folder is never renamed, moved or deleted: its archive goes
        // beside it when that name is free.
        QString folder = CurrentItemPath;
        while (folder.size() > 1 && folder.endsWith('/'))
            folder.chop(1);
        ResultArchive = folder + (keepInput ? "_optimized.arc" : ".arc");
        bool placed = false;
        if (gain && !Exists(ResultArchive)) {
            SetCaption("Label22", "Copy result archive");
            Pause(200);
            placed = platform::MoveFileNoReplace(FilePath(TrialArchive), ResultArchive);
        }
        if (!placed) {
            SetCaption("Label22", "Clean temp files");
            Delete(TrialArchive);
            if (!gain && !noResult) {
                SetCaption("Label22", "Copy result archive");
                Pause(200);
            }
        }
        ResultSize = placed ? platform::FileSize(ResultArchive) : OriginalSize;
        return;
    }

    ResultArchive = ItemDir + ItemBaseName + (keepInput ? "_optimized.arc" : ".arc");
    NoGainCopy = ItemDir + ItemBaseName + "_optimized" + ItemExt;
    BackupPath = OriginalItemPath + ".bak";

    if (gain && keepInput) {
        SetCaption("Label22", "Copy result archive");
        Pause(200);
        if (platform::MoveFileNoReplace(FilePath(TrialArchive), ResultArchive)) {
            ResultSize = platform::FileSize(ResultArchive);
            return;
        }
    } else if (gain) {
        // The input goes only once the new archive is in place; no name the
        // user already has is taken over.
        const bool targetFree = ResultArchive == OriginalItemPath || !Exists(ResultArchive);
        if (targetFree && !Exists(BackupPath) && platform::RenameNoReplace(OriginalItemPath, BackupPath)) {
            // While the input is under its backup name nothing may end the
            // road before it is back or the new archive is in place.
            bool moved = false;
            try {
                SetCaption("Label22", "Copy result archive");
                platform::CurrentDesktop().SleepMs(200);
                moved = platform::MoveFileNoReplace(FilePath(TrialArchive), ResultArchive);
            } catch (...) {
                platform::RenameNoReplace(BackupPath, OriginalItemPath);
                throw;
            }
            if (moved) {
                platform::DeleteFile(BackupPath);
                SetCaption("Label22", "Clean temp files");
                ResultSize = platform::FileSize(ResultArchive);
                return;
            }
            platform::RenameNoReplace(BackupPath, OriginalItemPath);
        }
    } else if (!noResult) {
        // No gain. With the input kept, an unchanged copy goes under the
        // result name, when that name is free.
        if (keepInput)
            platform::CopyFileKeepTime(OriginalItemPath, NoGainCopy);
        SetCaption("Label22", "Clean temp files");
        Delete(TrialArchive);
        SetCaption("Label22", "Copy result archive");
        Pause(200);
    }
    // Nothing placed: the new archive goes, and the item counts nothing.
    Delete(TrialArchive);
    SetResultSizeFromOriginal();
}

void ItemStatistics()
{
    QString line = ListLine(QueueIndex) + " - " + DoneText;
    SetListLine(QueueIndex, line);
    SavedBytes = OriginalSize - ResultSize;
    if (SavedBytes > 0) {
        ++TotalOptimizedFiles;
        ++SessionOptimizedFiles;
    }
    SetCaption("Label13", QString::number(TotalOptimizedFiles));
    SetCaption("Label14", QString::number(SessionOptimizedFiles));
    const qint64 share =
        OriginalSize > 0 ? std::llround(100.0 - double(ResultSize) / double(OriginalSize) * 100.0) : 0;
    SetCaption("Label9", MegabyteText(SavedBytes, 3) + " (" + QString::number(share) + "%)");
    SessionSavedBytes += SavedBytes;
    SetCaption("Label10", MegabyteText(SessionSavedBytes, 2));
    TotalSavedBytes += SavedBytes;
    SetCaption("Label11", MegabyteText(TotalSavedBytes, 2));
    LastStepTime = platform::CurrentDesktop().Now();
    line += QStringLiteral(" (%1s)").arg(ItemStart.secsTo(LastStepTime)) + " - " + SavedSpaceText +
            Caption("Label9") + " Mb";
    SetListLine(QueueIndex, line);
}

void WorkFolderRemoval()
{
    SetCaption("Label22", "Clean temp files");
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
        if (!entry.fileName().startsWith(TempBaseName))
            continue;
        if (entry.isDir() && !entry.isSymLink()) {
            if (!ItemIsFolder && entry.fileName() == TempBaseName)
                platform::DeleteTree(entry.filePath());
        } else {
            platform::DeleteFile(entry.filePath());
        }
    }
}

void WriteStatisticsFiles()
{
    if (!platform::WriteTextLines(platform::ProgramPath("res/size.txt"),
                                  {QString::number(TotalSavedBytes)}) ||
        !platform::WriteTextLines(platform::ProgramPath("res/numbers.txt"),
                                  {QString::number(TotalOptimizedFiles)}))
        throw std::runtime_error("cannot write the statistics files");
}

} // namespace worker
