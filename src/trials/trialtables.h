#pragma once
// The run tables of the trial and tuning routines, exposed so the tests can
// walk them whole, and the small file steps the routines share.
#include "run/runtable.h"
#include "run/sizeswitches.h"
#include "run/trialrow.h"
#include "shared/options.h"
#include "shared/state.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace trials {

using shared::Text;

// Size of a file as the runs name it ("res/..."), -1 when it is missing.
qint64 SizeOf(const QString& path);
// Deletes a file as the runs name it; a missing file is no error.
void Remove(const QString& path);

// The size switches of the "-mx" runs (run/sizeswitches.h).
using shared::SizeForm;
using shared::SizeSwitches;
using shared::SizeSwitchRow;
using shared::SizeSwitchTable;
using shared::SizeTest;

// ---- remainder trials -------------------------------------------------------

enum class McSwitches {
    None,
    SizeFirst,        // the size switches, first form
    SizeSecond,       // the size switches, second form
    ExeThenSizeFirst, // "-mc:exe/exe2", then the size switches, first form
};

struct RemainderRun {
    std::string_view caption; // the step and the trial text
    std::string_view suffix;  // output: TrialArchive + suffix
    bool update;              // "-u": adds to the archive of run 1
    std::string_view lead;    // "-mx" or "-m0"
    McSwitches mc;
    std::string_view memory;                  // template: the common switches or fixed ones
    std::string_view method;                  // template of one argument; empty: none
    std::string_view thread;                  // template of the thread switch
    bool threadOffWithManyLzmaThreads;        // the thread switch is left out when ManyLzmaThreads is on
    shared::Gate gate;                        // nullptr: the archiver always starts
    std::optional<shared::Level> lastAtLevel; // the routine stops after this run at this level
};
std::span<const RemainderRun> RemainderRunTable();

// The 98 "-x@" lists, in the order passed; some only once their tag won a group.
struct ExclusionRow {
    std::string_view tag;
    bool onlyWhenWon;
};
std::span<const ExclusionRow> ExclusionTable();
QStringList ExclusionArgs();

// The candidates: measured (and deleted) in this order.
std::span<const std::string_view> CandidateMeasureOrder();
// Tried after "lzma" in this order; the first tier is skipped at "fastest",
// the second at "fastest" and "fast".
struct ChoiceRow {
    std::string_view label;
    int tier; // 1 or 2
};
std::span<const ChoiceRow> CandidateChoiceOrder();

// ---- group tuning -----------------------------------------------------------

struct TuneStep {
    std::string_view set;           // the tag of the set whose step it is
    std::string_view suffix;        // trial archive: TrialArchive + suffix
    std::string_view methodDelta;   // template while the set's delta word is 1
    std::string_view methodNoDelta; // template while it is 0
    std::string_view word;          // word size judged by the word-size decision
    shared::Gate gate;              // nullptr: always
};

enum class TuneDecision { Delta, WordSize, MatchCycles };

struct TuneSet {
    std::string_view tag; // the method list packed
    bool shared::ItemState::*deltaOn;
    QString shared::ItemState::*bestWordSize;
    std::string_view captionFormat;  // the step text; %1 is the step number
    std::span<const TuneStep> steps; // 1 and 2 (delta), word sizes, match cycles
    qint64 acceptAbove;              // a candidate must be larger than this
    bool waitForWorkingFiles;        // pause and look for the archiver's .tmp files after the word sizes
};
const TuneSet& TuneSetLzma();
const TuneSet& TuneSetLz2();
const TuneSet& TuneSetLz02();
void RunTuneSet(const TuneSet& set);

// How long a tuning pass waits at most for the archiver's working files: the
// number of rounds of three 200 ms waits.
inline constexpr int WorkingFileRounds = 8;

// ---- final solid trials -----------------------------------------------------

struct SolidRun {
    shared::TrialRow row;   // its level switch the row's condition, its output in its arguments
    std::string_view label; // BestMethod when it wins
};
std::span<const SolidRun> SolidRunTable();
// The archive a solid run writes: the argument before its list.
QString SolidOutput(const SolidRun& run);
// The solid runs this item makes, for the runs side by side.
std::vector<shared::PlannedRun> SolidPlan();

} // namespace trials
