#include "worker/road.h"

#include "platform/desktop.h"
#include "platform/filesystem.h"
#include "platform/programdir.h"
#include "run/externalrun.h"
#include "run/sidebyside.h"
#include "run/verify.h"
#include "shared/seams.h"
#include "shared/state.h"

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

// The archiver keeps regular files, folders and symbolic links (as links,
// never followed): an item whose work folder holds a FIFO, a device or a
// socket cannot be stood for by any archive of it.
bool HoldsOnlyFilesFoldersAndLinks(const QString& dir)
{
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo entry = it.fileInfo();
        if (!entry.isSymLink() && !entry.isFile() && !entry.isDir())
            return false;
    }
    return true;
}

bool VerifyResultArchive()
{
    const QString dir = FilePath(ThisItem().absExtractDir);
    return HoldsOnlyFilesFoldersAndLinks(dir) && ArchiveHoldsFolder(ThisItem().trialArchive, dir);
}

namespace {
// "Copy result archive" and its pause come in every case, whether or not a
// new archive is then moved.
void ShowCopyStep()
{
    shared::RunProgress().Step("Copy result archive");
    Pause(200);
}

void Fail(ItemFailure failure, const QString& name = {})
{
    ThisItem().failure = failure;
    ThisItem().failureName = name;
}

QString FileNameOf(const QString& path) { return QFileInfo(path).fileName(); }

// The item's path without the "/" a dropped folder may end in.
QString TrimmedItemPath()
{
    QString path = ThisItem().currentItemPath;
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

// The folder the result goes to, with its trailing "/" ("" for the working
// folder).
QString OutputFolder()
{
    if (!ThisItem().itemIsFolder)
        return ThisItem().itemDir;
    const QString path = TrimmedItemPath();
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QString() : path.left(slash + 1);
}

// The folder as the failures name it: absolute, without its trailing "/".
QString OutputFolderName()
{
    QString dir =
        QFileInfo(OutputFolder().isEmpty() ? QStringLiteral(".") : OutputFolder()).absoluteFilePath();
    while (dir.size() > 1 && dir.endsWith('/'))
        dir.chop(1);
    return dir;
}

// The name the result has when nothing of that name is in its way.
QString FirstResultName()
{
    const bool keepInput = shared::RunOptions().On(shared::Switch::KeepInput);
    const QString suffix = keepInput ? "_optimized.arc" : ".arc";
    if (ThisItem().itemIsFolder)
        return TrimmedItemPath() + suffix;
    return ThisItem().itemDir + ThisItem().itemBaseName + suffix;
}

// Beside the input when the result's own names cannot be made (a name
// longer than the file system takes).
QString FallbackResultName() { return OutputFolder() + "zembrick_result.arc"; }

constexpr int MaxNumber = 9999;

// The first of path, path-2 ... that a new file could be made under now;
// empty when none (*refusal says why the last one could not).
QString FirstFreeName(const QString& path, platform::NewName* refusal)
{
    for (int n = 1; n <= MaxNumber; ++n) {
        const QString name = NumberedName(path, n);
        const platform::NewName outcome = platform::TryNewName(name);
        if (outcome == platform::NewName::Free)
            return name;
        *refusal = outcome;
        if (outcome != platform::NewName::Taken)
            return {};
    }
    return {};
}

// Moves the new archive to the first name of the family of first (first,
// first-2 ...) that is free when it is moved, beginning with planned (one of
// them, or empty); never over anything. False when no name of the family
// takes it for another reason than being taken.
bool MoveToFreeName(const QString& trial, const QString& first, const QString& planned, QString* placed)
{
    if (!planned.isEmpty() && !Exists(planned) && platform::MoveFileNoReplace(trial, planned)) {
        *placed = planned;
        return true;
    }
    for (int n = 1; n <= MaxNumber; ++n) {
        const QString name = NumberedName(first, n);
        if (Exists(name))
            continue;
        if (platform::MoveFileNoReplace(trial, name)) {
            *placed = name;
            return true;
        }
        if (!Exists(name))
            return false; // not taken: the folder or the name refuses it
    }
    return false;
}

// The item's line says why the result does not go under its first name.
void NoteResultName(const QString& first, const QString& name, bool tooLong)
{
    const QString& text = tooLong ? Words().nameTooLongText : Words().nameTakenText;
    ThisItem().resultNote = text.arg(FileNameOf(first), FileNameOf(name));
    ShowItemLine(ThisItem().itemLine + " - " + ThisItem().resultNote);
}

// Puts the checked new archive in place under a free name; on success
// ThisItem().resultArchive is where it went and the line says so when that
// is not its first name.
bool PlaceNewArchive()
{
    const QString trial = FilePath(ThisItem().trialArchive);
    const QString first = FirstResultName();
    const QString planned = ThisItem().resultArchive;
    QString placed;
    if (!MoveToFreeName(trial, first, planned, &placed) &&
        !MoveToFreeName(trial, FallbackResultName(), {}, &placed))
        return false;
    ThisItem().resultArchive = placed;
    // Not the name the line announced: it says where the result went.
    if (placed != planned && placed != first)
        NoteResultName(first, placed, platform::TryNewName(first) == platform::NewName::TooLong);
    return true;
}

} // namespace

QString NumberedName(const QString& path, int n)
{
    if (n <= 1)
        return path;
    const qsizetype slash = path.lastIndexOf('/');
    const qsizetype dot = path.lastIndexOf('.');
    const QString number = "-" + QString::number(n);
    if (dot <= slash + 1)
        return path + number;
    return path.left(dot) + number + path.mid(dot);
}

void PlanResultName()
{
    const QString first = FirstResultName();
    ThisItem().resultArchive = first;
    ThisItem().resultNote.clear();
    // A replaced input that is its own result name (an .arc input) is moved
    // aside first: that name must be free instead.
    const bool replacesItself = !ThisItem().itemIsFolder && first == ThisItem().originalItemPath;
    platform::NewName refusal = platform::NewName::Refused;
    QString name = FirstFreeName(replacesItself ? ThisItem().originalItemPath + ".bak" : first, &refusal);
    const bool tooLong = name.isEmpty() && refusal == platform::NewName::TooLong;
    if (tooLong)
        name = FirstFreeName(FallbackResultName(), &refusal);
    if (name.isEmpty()) {
        Fail(ItemFailure::FolderRefuses, OutputFolderName());
        return;
    }
    if (replacesItself) {
        ThisItem().backupPath = name;
        return;
    }
    ThisItem().resultArchive = name;
    if (name != first)
        NoteResultName(first, name, tooLong);
}

void ResultPlacement(bool usable)
{
    shared::RunProgress().Trial(QString());
    ThisItem().finalSize = platform::FileSize(FilePath(ThisItem().trialArchive));
    const bool keepInput = shared::RunOptions().On(shared::Switch::KeepInput);
    const bool smaller = ThisItem().finalSize > 0 && ThisItem().finalSize < ThisItem().originalSize;
    if (!usable && ThisItem().failure == ItemFailure::None)
        Fail(ItemFailure::NotUnpacked);
    // The new archive counts only when it holds every file of the work
    // folder and passes its own test; else the input stays as it was.
    const bool gain = usable && smaller && VerifyResultArchive();
    if (usable && smaller && !gain) {
        bool unreadable = false;
        const QString odd = platform::FirstUnpackableEntry(FilePath(ThisItem().absExtractDir), &unreadable);
        if (odd.isEmpty())
            Fail(ItemFailure::TestFailed);
        else
            Fail(unreadable ? ItemFailure::Unreadable : ItemFailure::LinkOrSpecial, odd);
    }
    if (!ItemCacheDir().isEmpty())
        platform::DeleteTree(FilePath(ItemCacheDir()));
    SetResultSizeFromOriginal();

    if (ThisItem().resultArchive.isEmpty())
        ThisItem().resultArchive = FirstResultName();
    if (!ThisItem().itemIsFolder) {
        ThisItem().noGainCopy =
            ThisItem().itemDir + ThisItem().itemBaseName + "_optimized" + ThisItem().itemExt;
        if (ThisItem().backupPath.isEmpty())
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

    const bool replacesItself = !ThisItem().itemIsFolder && FirstResultName() == ThisItem().originalItemPath;
    if (!replacesItself) {
        // A folder is never renamed, moved or deleted; a kept input neither.
        // A replaced input goes only once the new archive is in place.
        ShowCopyStep();
        if (!PlaceNewArchive()) {
            Delete(ThisItem().trialArchive);
            Fail(ItemFailure::NotPlaced, OutputFolderName());
            return;
        }
        if (!ThisItem().itemIsFolder && !keepInput)
            platform::DeleteFile(ThisItem().originalItemPath);
        ThisItem().resultSize = platform::FileSize(ThisItem().resultArchive);
        return;
    }

    // The input takes the result's name: it goes aside under a free backup
    // name until the new archive is in place.
    for (int n = 2; Exists(ThisItem().backupPath) && n <= MaxNumber; ++n)
        ThisItem().backupPath = NumberedName(ThisItem().originalItemPath + ".bak", n);
    if (Exists(ThisItem().backupPath) ||
        !platform::RenameNoReplace(ThisItem().originalItemPath, ThisItem().backupPath)) {
        ShowCopyStep();
        Delete(ThisItem().trialArchive);
        Fail(ItemFailure::NotPlaced, OutputFolderName());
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
        // The input is back; the new archive goes beside it under a free name.
        platform::RenameNoReplace(ThisItem().backupPath, ThisItem().originalItemPath);
        ThisItem().resultArchive.clear();
        if (!PlaceNewArchive()) {
            Delete(ThisItem().trialArchive);
            Fail(ItemFailure::NotPlaced, OutputFolderName());
            return;
        }
        platform::DeleteFile(ThisItem().originalItemPath);
        ThisItem().resultSize = platform::FileSize(ThisItem().resultArchive);
        return;
    }
    platform::DeleteFile(ThisItem().backupPath);
    shared::RunProgress().Step("Clean temp files");
    ThisItem().resultSize = platform::FileSize(ThisItem().resultArchive);
}

void ItemStatistics()
{
    const bool failed = ThisItem().failure != ItemFailure::None;
    QString line = ThisItem().itemLine + " - " +
                   (failed ? Words().failedText + FailureText(ThisItem().failure, ThisItem().failureName)
                           : Words().doneText);
    ShowItemLine(line);
    if (failed) {
        // A failed item saved nothing, whatever it left.
        ThisItem().resultSize = ThisItem().originalSize;
        ++ThisRun().failedCount;
    }
    ThisItem().savedBytes = ThisItem().originalSize - ThisItem().resultSize;
    if (ThisItem().savedBytes > 0) {
        ++Session().totalOptimizedFiles;
        ++Session().sessionOptimizedFiles;
    }
    Progress& progress = RunProgress();
    progress.OptimizedFiles(Session().totalOptimizedFiles, Session().sessionOptimizedFiles);
    const qint64 share =
        ThisItem().originalSize > 0
            ? std::llround(100.0 - double(ThisItem().resultSize) / double(ThisItem().originalSize) * 100.0)
            : 0;
    const QString itemSaving = MegabyteText(ThisItem().savedBytes, 3) + " (" + QString::number(share) + "%)";
    Session().sessionSavedBytes += ThisItem().savedBytes;
    Session().totalSavedBytes += ThisItem().savedBytes;
    progress.SavedSpace(itemSaving, MegabyteText(Session().sessionSavedBytes, 2),
                        MegabyteText(Session().totalSavedBytes, 2));
    ThisRun().lastStepTime = platform::CurrentDesktop().Now();
    line = FinishedLine(
        line + QStringLiteral(" (%1s)").arg(ThisItem().itemStart.secsTo(ThisRun().lastStepTime)) + " - " +
            Words().savedSpaceText,
        itemSaving);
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
    const QDir res(platform::WorkPath("res"));
    const QFileInfoList entries =
        res.entryInfoList({ThisItem().tempBaseName + "*"},
                          QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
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
    const QDir res(platform::WorkPath("res"));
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
    if (!platform::WriteTextLines(platform::KeptPath(Session().statisticsFolder + "/size.txt"),
                                  {QString::number(Session().totalSavedBytes)}) ||
        !platform::WriteTextLines(platform::KeptPath(Session().statisticsFolder + "/numbers.txt"),
                                  {QString::number(Session().totalOptimizedFiles)}))
        throw std::runtime_error("cannot write the statistics files");
}

} // namespace worker
