#pragma once
// The rows of an extension group's later trials (slow compressors, numbered
// trials and extension filters, level ladder) and the one runner that walks
// them. Each row is a shared::TrialRun plus the few things some rows do
// differently: where the pauses fall, when the caption shows, which chain
// flag an archive raises.
#include "shared/options.h"
#include "shared/runtable.h"
#include "shared/state.h"
#include "worker/grouptables.h"

#include <optional>
#include <span>
#include <string_view>

namespace worker {

// Where the fixed pauses of one row fall, in milliseconds; the pause after
// measuring is TrialRun::pauseMs.
struct RowTiming {
    int beforeRun;         // after the gate held, before the program starts
    int afterRun;          // after a program that was started
    int beforeMeasure;     // after the elapsed-time caption, before measuring
    bool timeAfterMeasure; // elapsed time after measuring instead of before
};

// The usual row: pause after the run, elapsed time, then measure.
inline constexpr RowTiming UsualTiming{0, 100, 0, false};
// The pause comes before the program starts, none after it.
inline constexpr RowTiming PauseFirstTiming{100, 0, 0, false};
// No pause after the run; the archive settles before it is measured.
inline constexpr RowTiming Settle100Timing{0, 0, 100, false};
inline constexpr RowTiming Settle200Timing{0, 0, 200, false};
// Slow compressors: measure, then elapsed time.
inline constexpr RowTiming SlowTiming{0, 100, 0, true};

struct LadderTrial {
    shared::TrialRun run;
    RowTiming timing = UsualTiming;
    // When set, the caption shows only while this switch is on.
    std::optional<shared::Switch> captionBox;
    // Chain flag raised by an archive of at least 1 byte.
    bool shared::GroupState::*produced = nullptr;
    // Chain start: flags set back to 0 before the row.
    void (*chainStart)() = nullptr;
    // An MCM row: McmLaunched := 1 once its program has been started.
    bool marksLaunched = false;
};

// Carries out one row: caption, arguments, gate, run, pauses, elapsed time,
// measuring and chain flags.
void RunLadderTrial(const LadderTrial& row);
void RunLadderTrials(std::span<const LadderTrial> rows);

// The sizes the budgets are measured on: the REP trial and the stored copy.
qint64 RepSize();
qint64 CopySize();

// The group's gates (with GroupHasExtension).
bool PpmdBudget(qint64 size);  // the PPMD limit with PpmdGroupSize
bool GrzipBudget(qint64 size); // the GRZip limit with GrzipGroupSize
bool GroupExtIn(std::span<const std::string_view> list);

// The tables, in run order (for the tests that walk them).
std::span<const LadderTrial> SlowCompressorTable();
std::span<const LadderTrial> NumberedFirstTable();  // "1 / " .. "3 / "
std::span<const LadderTrial> NumberedSecondTable(); // "4 / " .. "6 / "
std::span<const LadderTrial> ImageFilterTable();
std::span<const LadderTrial> AudioLikeFilterTable();
std::span<const LadderTrial> RawPhotoFilterTable();
std::span<const LadderTrial> MmFilterTable();
std::span<const LadderTrial> BitmapFilterTable();
std::span<const LadderTrial> LadderRungTable(int rung); // 0 "good" .. 4 "extreme2"
inline constexpr int LadderRungCount = 5;

// The extension lists of the filters and slot marks, entries in test order.
std::span<const std::string_view> ImageExtensions();
std::span<const std::string_view> AudioLikeExtensions();
std::span<const std::string_view> RawPhotoExtensions();
std::span<const std::string_view> D4DiscardExtensions();
std::span<const std::string_view> D8DiscardExtensions();
std::span<const std::string_view> ExecutableLikeExtensions();
std::span<const std::string_view> BitmapFilterExtensions();

} // namespace worker
