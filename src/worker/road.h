#pragma once
// The steps of one item's road and the queue around them, in the order the
// worker takes them. They read and write the shared state and reach the
// run's options and progress through shared/seams.h; tests call them one by
// one.
#include "shared/options.h"
#include "shared/progress.h"
#include "shared/state.h"

#include <QString>
#include <QStringList>

namespace worker {

// The worker's entry: every item (a dropped path, or a line ending " Mb",
// which is skipped), then the queue end, with the options read and the
// progress shown through the given seams. Errors escape (Execute catches
// them).
void RunQueue(const shared::Options& options, shared::Progress& progress, const QStringList& items);
// The same with the run's state owned by the caller, who may read what the
// last item left in it (its names, sizes and result) afterwards.
void RunQueue(const shared::Options& options, shared::Progress& progress, const QStringList& items,
              shared::RoadState& state);
// One queue line, from the reset to the end of the item.
void ItemRoad();

// The per-item reset at the start of every line.
void ItemReset();
// The names derived from the dropped path (ItemFileName, ItemExt, ...).
void DeriveItemNames(const QString& path);
// The item's queue line := text, shown.
void ShowItemLine(const QString& text);
// The statistics files, the captions and the "Done!" box.
void QueueEnd(int count);

// Work folder, list files, extraction and method heads.
// A file item's work folder, created empty (one left by an earlier run is
// emptied first).
void CreateWorkFolder();
void ListFileSetup();
// Fills the work folder and sets SourceSize; false when the unpacking or
// the copy failed (the item then gets no result and its failure says why:
// an input that cannot be read, an encrypted archive, any other failure).
bool ItemExtraction();
// After the unpacking: a link, a special file or one that cannot be read
// below the work folder (the first of them named), or no file at all, fails
// the item before any trial.
void CheckWorkFolderFiles();
void MethodPrefixSetup();
// Total size of the regular files below dir; folders whose names begin with
// "." are not entered and links are never followed.
qint64 GetDirSize(const QString& dir);

// Extension groups.
void ExtensionScan();
void GroupLoop();

// Before the item's first step: where its result will go
// (ThisItem().resultArchive), the first free one of NAME_optimized.arc,
// NAME_optimized-2.arc ... (NAME.arc, NAME-2.arc ... when the input is
// replaced), shown on the item's line when the first was taken. A folder
// that lets no file be made there fails the item at once.
void PlanResultName();
// path with "-n" before its extension ("x_optimized.arc", 2:
// "x_optimized-2.arc"); path itself for n 1.
QString NumberedName(const QString& path, int n);

// After the final assembly.
void TempCleanup();
// The new archive passes "arc t" and holds exactly the work folder's files
// with their sizes.
bool VerifyResultArchive();
// Places the result; usable is false when the item must get no result
// (it failed before), whatever the archive's size. "Copy result archive" and
// its pause come in every case. A smaller archive goes under the planned
// name, or when that was taken meanwhile the next free one, or else a free
// "zembrick_result.arc" beside the input; one that cannot be placed at all
// is removed and fails the item, never left in res/. The archiver's cache
// goes once the archive is checked (the check reads it).
void ResultPlacement(bool usable);
void ItemStatistics();
void WorkFolderRemoval();
// The temporary base name of an item that starts at the time stamp
// "~tmp_velmora_MM-dd-yy-HH-mm-ss": the stamp itself, or when something in
// res/ already goes by it (another window's item of the same second, a new
// archive left by a failed move) the first free "STAMP-2", "STAMP-3" ...
// The name is claimed by creating its master list file.
QString ClaimTempBaseName(const QString& stamp);
// True when a file name in res/ belongs to base: base itself, or base
// followed by "_" or "." ("BASE-2_in.txt" does not).
bool IsTempNameOf(const QString& name, const QString& base);
// Everything the item left in res/ (list files, trial archives, the
// archiver's cache folder, its work folder when it is a file item); used
// when the item was stopped.
void RemoveItemTempFiles();
// The archiver's cache of chunk encodings shared by the item's runs:
// "res/<TempBaseName>_cache", named to every run by ARC_CACHE_DIR (the
// arguments stay as they are); "" before an item has its name.
QString ItemCacheDir();
void WriteStatisticsFiles();

// Text helpers shared by the statistics and the queue lines.
// bytes / 1 MiB in fixed point with the locale's decimal separator.
QString MegabyteText(qint64 bytes, int decimals);
// A queue line is finished when it ends in its megabytes: FinishedLine puts
// the amount (megabytes, and the share saved after them) and its unit at the
// end of a line's text, and a later run passes by a line that IsFinishedLine.
QString FinishedLine(const QString& text, const QString& amount);
bool IsFinishedLine(const QString& line);

// a-z turned into A-Z, every other character kept.
QString AsciiUpper(const QString& text);
// One of the upper-cased extensions that 7-Zip unpacks (".7Z", ".ZIP" ...).
bool IsArchiveExtension(const QString& upperExt);

// A ".rar" item that is a RAR archive: unpacked through libarchive, as
// Debian's 7-Zip cannot, with the outcomes of a 7-Zip unpacking (a failed or
// encrypted archive gives no result).
bool IsRarItem();
// Unpacks the item into dir (made already); false when it failed, with the
// reason (which member, and why) in ThisItem().unpackError; *encrypted, when
// given, tells whether it failed for a password. A stop request throws
// StopError.
bool UnpackRarItem(const QString& dir, bool* encrypted = nullptr);
// Asked once 7-Zip has failed to unpack the item: whether it is an archive
// locked by a password.
bool SevenZipSaysEncrypted();

} // namespace worker
