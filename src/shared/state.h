#pragma once
// The program's shared state, one object per lifetime:
//  - SettingWords: what "Start!" writes (the setting words, the level
//    switches, the language texts); the program's, reached through Words().
//  - SessionState: the statistics, the session's start and the stop request;
//    the program's, reached through Session().
//  - RunState, ItemState, GroupState: one queue run, one queue line, one
//    extension group. The worker's entry owns them (RoadState) and installs
//    them for the run's length (RoadScope); ThisRun(), ThisItem() and
//    ThisGroup() reach the installed ones.
// Each is reset by assigning a fresh one, so its defaults are written once,
// below. The window writes the setting words only when no run is in progress.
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

// Why an item got no result; None: it did not fail. The words of each are
// the setting words' failureTexts, in this order.
enum class ItemFailure {
    None,
    NotUnpacked,   // 7-Zip, libarchive or the archiver could not unpack the input
    Encrypted,     // the input is a password-protected archive
    NoFiles,       // the input holds no file to pack
    LinkOrSpecial, // a FIFO, device or socket among the files (named); links are kept
    Unreadable,    // a file or folder that cannot be read (named)
    FolderRefuses, // the folder the result goes to refuses writing (named)
    TestFailed,    // the new archive did not pass its test
    NotPlaced,     // the new archive could not be written beside the input (named)
};
constexpr size_t ItemFailureCount = size_t(ItemFailure::NotPlaced) + 1;

// A family of values keyed by method tag: trialSize["rep"].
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

// Set by "Start!" (the preset box and "Use Defaults" rewrite the level too).
// What the level turns on is its row's (shared/settingwords.h: ThisLevel()).
struct SettingWords {
    Level level = Level::Normal;
    QString lzmaDict = QStringLiteral("d128mb");    // "d64mb" .. "d1536mb"
    QString lzmaWordSize = QStringLiteral("fb128"); // "fb64" .. "fb273"
    QString ppmdMem = QStringLiteral("mem512mb");   // "mem64mb" .. "mem2048mb"
    QString ppmdOrder = QStringLiteral("o16");      // "o2" .. "o32"
    int memLimitCompressMb = 2000;                  // the archiver's -lc, in megabytes
    int memLimitDecompressMb = 1600;                // its -ld, in megabytes
    QString repDictMb;                              // megabytes, decimal text
    int taskCount = 1;

    // Language and the status texts the worker shows.
    QString uiLanguage = QStringLiteral("eng"); // "eng" or "rus"
    QString runningText = QStringLiteral("Running...");
    QString doneText = QStringLiteral("Done!");
    QString finishedText = QStringLiteral("Done!");
    QString savedSpaceText = QStringLiteral("Saved space: ");
    QString startCaption = QStringLiteral("Start!"); // restored after a run
    // A failed item's line: "<failedText><reason> (Ns) - <savedSpaceText>0.000
    // (0%) Mb"; the reason is failureTexts[ItemFailure], %1 the file or folder
    // it names. The command line prints the same English words.
    QString failedText = QStringLiteral("Failed: ");
    std::array<QString, ItemFailureCount> failureTexts = {
        QString(),
        QStringLiteral("the input could not be unpacked"),
        QStringLiteral("encrypted archive"),
        QStringLiteral("the input holds no files"),
        QStringLiteral("a special file: %1"),
        QStringLiteral("cannot be read: %1"),
        QStringLiteral("the folder refuses writing: %1"),
        QStringLiteral("the new archive failed its test, so it was dropped"),
        QStringLiteral("the new archive could not be written beside the input: %1"),
    };
    // On the item's line when the result's name is taken: %1 the name, %2
    // the free one the result goes to.
    QString nameTakenText = QStringLiteral("%1: the name is taken, the result goes to %2");
    QString nameTooLongText = QStringLiteral("%1: the name is too long, the result goes to %2");
    // The status and the end box when items of the run failed: %1 of them.
    QString someFailedText = QStringLiteral("Done! Items failed: %1");
};

// What outlives every run: the statistics, all-time (res/size.txt,
// res/numbers.txt, or the user's config folder: platform::KeptPath) and since
// the program started, and the stop request.
struct SessionState {
    QDateTime sessionStart; // "Start!"
    qint64 totalSavedBytes = 0;
    qint64 totalOptimizedFiles = 0;
    qint64 sessionSavedBytes = 0;
    qint64 sessionOptimizedFiles = 0;
    // The folder of the all-time statistics files below the program's
    // folder: "res", the window's; empty: a run without a window that keeps
    // its statistics apart writes none.
    QString statisticsFolder = QStringLiteral("res");
    // Set by the window when the user closes it during a run (from the
    // window's thread); the worker stops between runs and places nothing for
    // the item in progress.
    std::atomic<bool> stopRequested{false};
};

// One queue run: the items it was given, their number, the one in progress.
struct RunState {
    QStringList queueItems;
    int queueCount = 0;
    int queueIndex = 0;
    int failedCount = 0;    // items of the run that failed
    QDateTime lastStepTime; // the last step's local time
};

// One queue line, from its reset to its statistics. Paths are relative to the
// folder of the work files ("res/...", platform::WorkDir()) except the
// absolute paths of the item's work folder and of the item itself; the
// archiver "res/arc" is the program folder's.
struct ItemState {
    QDateTime itemStart;      // local time the item was taken
    QString itemLine;         // the item's queue line as shown now
    QString currentItemPath;  // the dropped path
    QString originalItemPath; // the same path; the placement moves or copies it
    QString itemFileName;     // the path's last component
    QString itemExt;          // the name's extension with its dot, as written
    QString itemBaseName;     // the name without its extension
    QString itemDir;          // the path's folder part with its trailing "/"
    bool itemIsFolder = false;
    bool itemUnpacked = false; // the item's files reached its work folder
    QString unpackError;       // why a RAR item could not be unpacked; empty when it was
    // Why the item gets no result, and the file or folder that names it
    // (relative to the item for its files, absolute for a folder).
    ItemFailure failure = ItemFailure::None;
    QString failureName;
    QString absExtractDirMask; // absExtractDir + "/*"
    QString arcExe = QStringLiteral("res/arc");
    QString tempBaseName;
    QString extractDir;
    QString absExtractDir;
    QString trialArchive;
    QString masterListFile;
    QString exeGroupListFile;
    // The exit status of the last program the item's road started
    // (ExternalRun); -1 when its last run started nothing.
    int lastRunStatus = -1;

    // Sizes in bytes.
    qint64 sourceSize = 0;
    qint64 originalSize = 0;
    qint64 resultSize = 0;
    qint64 savedBytes = 0;

    // Result names (placement).
    QString resultArchive; // <dir><base>_optimized.arc or <dir><base>.arc
    QString noGainCopy;    // <dir><base>_optimized<ext>
    QString backupPath;    // the input + ".bak"
    QString
        resultNote;  // what the line says when the result's first name could not be had; empty: it was free
    QString tarNote; // why the tar under a .tar.gz ... was packed whole; empty: it was unpacked (or there was
                     // none)

    // Method heads.
    QString repPrefix;
    QString repL8192Prefix;
    QString repTail;
    QString precompRepPrefix;

    // Families keyed by method tag.
    TagFamily<QString> methodListFile;
    TagFamily<bool> methodWonFlag;
    TagFamily<qint64> trialSize; // 0 not measured, -1 no archive

    CompressorBudgets budgets;

    // Extension groups.
    QStringList fileExts;      // one per found file, in listing order
    QStringList groupExt;      // upper-cased with the dot; "" for no extension
    bool exeGroupDone = false; // the executable group was entered
    int groupCount = 0;

    // The executable filter chosen once per item: "exe" or "exe2".
    QString exeFilter = QStringLiteral("exe");

    // Tuned values the routines leave for the final steps; each delta stage
    // is on until its tuning turns it off.
    QString lzmaBestWordSize;
    QString lzmaMatchCycles = QStringLiteral("mc0");
    QString lz2BestWordSize;
    QString lz02BestWordSize;
    bool lzmaDeltaOn = true;
    bool lz2DeltaOn = true;
    bool lz02DeltaOn = true;

    // The choice among the final candidates (the remainder's, the solid
    // archives') and the size of the archive to place.
    QString finalMethod;
    qint64 finalSize = 0;
};

// One extension group of the item in progress, from its reset to its end.
struct GroupState {
    int groupIndex = 0;
    QString groupListFile;
    TagFamily<QString> extTrialArchive;

    // Probe results.
    qint64 fastLzmaSize = 0;
    qint64 mmSize = 0;
    qint64 mmC1Size = 0;
    bool mmHelps = false;
    bool mmC1Better = false;
    bool mmLc8Better = false;
    bool deltaHelps = false;
    bool dictHelps = false;
    bool exe2Helps = false;

    // Chain flags of the slow compressors, cleared at each chain's start.
    bool tpaqxProduced = false;
    bool zpaqProduced = false;
    bool mcmProduced = false;
    bool mcmLaunched = false;

    // The group's choice.
    QString bestMethod = QStringLiteral("lzma");
    qint64 bestSize = 0;
};

// The state a run owns.
struct RoadState {
    RunState run;
    ItemState item;
    GroupState group;
};

SettingWords& Words();

// The words of an item's failure in the setting words' language; empty for
// ItemFailure::None.
QString FailureText(ItemFailure failure, const QString& name);
SessionState& Session();

// The installed road state; each throws std::logic_error when none is.
RunState& ThisRun();
ItemState& ThisItem();
GroupState& ThisGroup();

// Installs a road state while it lives, then puts back the earlier one.
class RoadScope {
public:
    explicit RoadScope(RoadState& state);
    ~RoadScope();
    RoadScope(const RoadScope&) = delete;
    RoadScope& operator=(const RoadScope&) = delete;

private:
    RoadState* previous_;
};

} // namespace shared
