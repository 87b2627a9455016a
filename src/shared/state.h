#pragma once
// The program's shared state: the setting words and level switches that
// "Start!" fills, the statistics, and the per-item state of the worker that
// the trial routines share. All of it belongs to the worker while a run is in
// progress; the window writes the setting words only when no run is.
#include "shared/options.h"
#include "shared/tags.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cassert>
#include <string_view>

namespace shared {

// A family of values keyed by method tag: TrialSize["rep"].
template <class T>
class TagFamily {
public:
    T& operator[](std::string_view tag)
    {
        int i = TagIndex(tag);
        assert(i >= 0 && "unknown method tag");
        return values_.at(size_t(i));
    }
    T& at(size_t index) { return values_.at(index); }
    void fill(const T& value) { values_.fill(value); }

private:
    std::array<T, MethodTags.size()> values_{};
};

// Setting words, set by "Start!" (the preset box and "Use Defaults" rewrite
// CompressionLevel too).
extern Level CompressionLevel;
extern QString LzmaDict;           // "d64mb" .. "d1536mb"
extern QString LzmaWordSize;       // "fb64" .. "fb273"
extern QString PpmdMem;            // "mem64mb" .. "mem2048mb"
extern QString PpmdOrder;          // "o2" .. "o32"
extern QString MemLimitCompress;   // megabytes, decimal text
extern QString MemLimitDecompress; // megabytes, decimal text
extern QString RepDictMb;          // megabytes, decimal text
extern int TaskCount;

// Language and the status texts the worker shows.
extern QString UiLanguage; // "eng" or "rus"
extern QString RunningText;
extern QString DoneText;
extern QString FinishedText;
extern QString SavedSpaceText;
extern QString StartCaption; // "Start!" or its Russian text, restored after a run

// Level switches derived from CompressionLevel by "Start!" (1 = on).
extern int TrialTotal;
extern int ExeTrialTotal;
extern int LevelNormalOrHigher;
extern int LevelGoodOrHigher;
extern int SolidTest1Enabled;
extern int SolidTest2Enabled;
extern int SolidTest3Enabled;
extern int SolidTest4Enabled;
extern int Mc1000Enabled;

// The queue: the items the run was given, their number, the one in progress.
extern QStringList QueueItems;
extern int QueueCount;
extern int QueueIndex;

// Times: "Start!" and the last step.
extern QDateTime SessionStart;
extern QDateTime LastStepTime;

// Statistics: all-time (res/size.txt, res/numbers.txt) and since start.
extern qint64 TotalSavedBytes;
extern qint64 TotalOptimizedFiles;
extern qint64 SessionSavedBytes;
extern qint64 SessionOptimizedFiles;

// Set by the window when the user closes it during a run; the worker stops
// between runs and places nothing for the item in progress.
extern std::atomic<bool> StopRequested;

// Per-item names. Paths are relative to the program's folder ("res/...")
// except the absolute work folder and the item's own path.
extern QDateTime ItemStart;      // local time the item was taken
extern QString ItemTail;         // last three characters of the queue line
extern QString ItemLine;         // the item's queue line as shown now
extern QString CurrentItemPath;  // the dropped path
extern QString OriginalItemPath; // the same path; the placement moves or copies it
extern QString ItemFileName;     // the path's last component
extern QString ItemExt;          // the name's extension with its dot, as written
extern QString ItemBaseName;     // the name without its extension
extern QString ItemDir;          // the path's folder part with its trailing "/"
extern int ItemIsFolder;
extern QString AbsExtractDirMask; // AbsExtractDir + "/*"
extern QString ArcExe;            // "res/arc"
extern QString TempBaseName;
extern QString ExtractDir;
extern QString AbsExtractDir;
extern QString TrialArchive;
extern QString MasterListFile;
extern QString GroupListFile;
extern QString ExeGroupListFile;

// Per-item sizes in bytes.
extern qint64 SourceSize;
extern qint64 OriginalSize;
extern qint64 ResultSize;
extern qint64 SavedBytes;

// Result names of the item (placement).
extern QString ResultArchive; // <dir><base>_optimized.arc or <dir><base>.arc
extern QString NoGainCopy;    // <dir><base>_optimized<ext>
extern QString BackupPath;    // the input + ".bak"

// Method heads, rebuilt per item.
extern QString RepPrefix;
extern QString RepL8192Prefix;
extern QString RepTail;
extern QString PrecompRepPrefix;

// Families keyed by method tag.
extern TagFamily<QString> MethodListFile;
extern TagFamily<int> MethodWonFlag;
extern TagFamily<qint64> TrialSize; // 0 not measured, -1 no archive
extern TagFamily<QString> ExtTrialArchive;

// The size budgets charged by the method assignment, reset per item
// (together: CompressorBudgetUsed).
extern qint64 KanziTpaqGroupSize;
extern qint64 KanziTpaqxGroupSize;
extern qint64 KanziCmBwtsGroupSize;
extern qint64 PpmdGroupSize;
extern qint64 GrzipGroupSize;
extern qint64 McmMaxGroupSize;
extern qint64 McmHighGroupSize;
extern qint64 McmMidGroupSize;
extern qint64 McmFastGroupSize;
extern qint64 ZpaqM1GroupSize;
extern qint64 ZpaqM2GroupSize;
extern qint64 ZpaqM3GroupSize;
extern qint64 ZpaqM4GroupSize;
extern qint64 ZpaqM5GroupSize;
extern qint64 Paq8pxGroupSize;
extern qint64 Lpaq8GroupSize;
extern qint64 Fp8GroupSize;
extern qint64 RazorGroupSize;
void ResetCompressorBudgets();

// Extension groups of the item.
extern QStringList FileExts; // one per found file, in listing order
extern QStringList GroupExt; // upper-cased with the dot; "" for no extension
extern int ExeGroupDone;     // the executable group was entered for this item
extern int GroupIndex;
extern int GroupCount;

// Probe results of the current group.
extern qint64 FastLzmaSize;
extern qint64 MmSize;
extern qint64 MmC1Size;
extern int MmHelps;
extern int MmC1Better;
extern int MmLc8Better;
extern int DeltaHelps;
extern int DictHelps;
extern int Exe2Helps;

// Chain flags of the slow compressors.
extern int TpaqxProduced;
extern int ZpaqProduced;
extern int McmProduced;
extern int McmLaunched;

// The executable filter chosen once per item: "exe" or "exe2".
extern QString ExeFilter;

// Selection scratch.
extern QString BestMethod;
extern qint64 BestSize;

// Tuned values the routines leave for the final steps.
extern QString LzmaBestWordSize;
extern QString LzmaMatchCycles;
extern QString Lz2BestWordSize;
extern QString Lz02BestWordSize;
extern int LzmaDeltaOn;
extern int Lz2DeltaOn;
extern int Lz02DeltaOn;

} // namespace shared
