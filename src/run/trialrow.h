#pragma once
// The one kind of trial row and the one runner that walks any table of them.
// A row is a run in the run-table notation (shared::TrialRun: caption, tag,
// arguments, gate, measure) and the few things some tables do differently,
// each a column with a plain default: where the caption shows and when,
// where the fixed pauses fall, a condition on the whole row, a hook before
// and after it, the chain flags an archive or a start raises, and the level
// at which the table ends after this row. The group trials, the executable
// group's ladder, the final steps and the solid runs are all tables of it.
#include "run/runtable.h"
#include "run/sidebyside.h"
#include "shared/options.h"
#include "shared/seams.h"
#include "shared/state.h"

#include <optional>
#include <span>
#include <vector>

namespace shared {

struct TrialRow;

// A question about the row being run (its tag won a group, its box is
// ticked), asked of its run, so that a planned row keeps it (PlanRow).
using RowTest = RunTest;
// Something a row does besides its run.
using RowHook = void (*)(const TrialRow&);

// Where a row's caption goes: the trial text, or the step text.
enum class CaptionAt { Trial, Step };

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
// No pause anywhere: the run, then the elapsed time.
inline constexpr RowTiming NoPauseTiming{0, 0, 0, false};
// The pause comes before the program starts, none after it.
inline constexpr RowTiming PauseFirstTiming{100, 0, 0, false};
// No pause after the run; the archive settles before it is measured.
inline constexpr RowTiming Settle100Timing{0, 0, 100, false};
inline constexpr RowTiming Settle200Timing{0, 0, 200, false};
// Slow compressors: measure, then elapsed time.
inline constexpr RowTiming SlowTiming{0, 100, 0, true};

struct TrialRow {
    TrialRun run; // an empty argument template: no run, only caption and measure
    RowTiming timing = UsualTiming;
    CaptionAt captionAt = CaptionAt::Trial;
    // The caption shows only when this holds (nullptr: always); an empty
    // caption keeps the one shown.
    RowTest captionIf = nullptr;
    // The program starts only when this holds too, besides the gate.
    RowTest runIf = nullptr;
    // The whole row, caption included, is skipped unless this holds.
    Gate when = nullptr;
    RowHook before = nullptr; // first of all (a chain's start, a filter word)
    RowHook after = nullptr;  // last of all (a probe's verdict, a first best)
    // Chain flag raised by an archive of at least 1 byte.
    bool GroupState::*produced = nullptr;
    // McmLaunched := 1 once the program has been started.
    bool marksLaunched = false;
    // The table ends after this row at this level.
    std::optional<Level> lastAtLevel = std::nullopt;
};

// Carries out one row: hook, caption, the early runs side by side
// (OfferFrom for a planned row, OfferPlanned for planned arguments),
// arguments, gate, run, pauses, elapsed time, measuring, chain flags, hook.
void RunTrialRow(const TrialRow& row);
// Runs rows in order, up to the one that ends the table at the level.
void RunTrialRows(std::span<const TrialRow> rows);
// The rows RunTrialRows comes to, for the runs side by side (with their
// conditions). `appends`: the rows add parts to the item's archive (the
// finals).
void AddPlanRows(std::span<const TrialRow> rows, std::vector<PlanRow>* plan, bool appends = false);
// The rows of a table of finals for the runs side by side (the
// OfferFinalsEarly of run/sidebyside.h), but those `skip` names.
void OfferFinalsEarly(std::span<const TrialRow> rows, bool (*skip)(const TrialRow&) = nullptr);

// Row tests many tables share.
bool TagWon(const TrialRun& run); // the row's tag won a group of the item
template <Switch box>
bool WhileTicked(const TrialRun&)
{
    return RunOptions().On(box);
}

} // namespace shared
