#pragma once
// The tables of the final assembly and of the executable group, as data in
// the run-table notation. One runner walks each kind; the tests walk them all.
#include "shared/options.h"
#include "shared/runtable.h"
#include "shared/state.h"

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace worker {

// When a final step shows its caption as the step text.
enum class CaptionShown {
    Always,  // before the run is built, whether or not it starts
    WhenWon, // only when the step's tag won a group of the item
};

// A final step of the strong compressors: most show their caption always,
// some only when they run.
struct StrongFinalStep {
    shared::FinalStep step;
    CaptionShown shown;
};

// The general finals, in the order they append their parts.
extern const std::array<shared::FinalStep, 45> GeneralFinals;
// The executable group's finals (at most one runs per item).
extern const std::array<shared::FinalStep, 28> ExeFinals;
// The strong compressors' finals, after the general ones.
extern const std::array<StrongFinalStep, 21> StrongFinals;

// Runs final steps in order: caption, arguments, a run gated by
// MethodWonFlag[tag], ElapsedTimeUpdate.
void RunFinalSteps(std::span<const shared::FinalStep> rows);
void RunStrongFinalSteps(std::span<const StrongFinalStep> rows);

// What a step of the executable ladder does besides its run and measure.
enum class ExeBefore {
    None,
    SetFilterExe,     // ExeFilter := "exe"
    ResetTpaqx,       // TpaqxProduced := 0
    ResetZpaq,        // ZpaqProduced := 0
    ResetMcm,         // McmProduced := 0, McmLaunched := 0
    ResetMcmLaunched, // McmLaunched := 0
};
enum class ExeAfter {
    None,
    StoreIsFirstBest, // copy slot and BestSize take the store size; BestMethod "lz09"
    ChooseFilter,     // "exe2" when the lz03 trial beat the lz01 trial
};

struct ExeLadderStep {
    shared::TrialRun run; // caption as the trial text, tag, arguments, gate, measure
    bool pauseAfterRun;   // 100 ms after the run (only when it started)
    ExeBefore before;
    ExeAfter after;
    bool shared::GroupState::*producedFlag; // set when the trial left at least 1 byte
    bool shared::GroupState::*launchedFlag; // set when the run started
    std::optional<shared::Level> lastForLevel; // the ladder stops here at this level
};

// The executable group's trials, in order.
extern const std::array<ExeLadderStep, 30> ExeTrialLadder;
// The order in which the selection measures what the ladder left.
extern const std::array<std::string_view, 29> ExeMeasureOrder;
// The candidates after the store trial, in order of preference on a tie.
extern const std::array<std::string_view, 29> ExeCandidateOrder;

// Writes ExeGroupListFile with its five masks.
void WriteExeGroupListFile();
// The ladder, cut at the current level.
void RunExeTrialLadder();
// Measures what is left, deletes every trial archive and picks BestMethod.
void ExeWinnerSelection();

} // namespace worker
