#pragma once
// The tables of the final assembly and of the executable group, rows of the
// one trial row (run/trialrow.h) in the run-table notation, walked by
// shared::RunTrialRows; the tests walk them all.
#include "run/trialrow.h"
#include "shared/state.h"

#include <array>
#include <span>
#include <string_view>

namespace worker {

// A final step: its caption as the step text (always, or only when its tag
// won a group: captionIf TagWon), a run only when its tag won a group, no
// pause and no measure, then the elapsed time.
constexpr shared::TrialRow Final(std::string_view caption, std::string_view tag, std::string_view args,
                                 shared::RowTest captionIf = nullptr)
{
    return {.run = {caption, tag, args, nullptr, shared::Measure::None},
            .timing = shared::NoPauseTiming,
            .captionAt = shared::CaptionAt::Step,
            .captionIf = captionIf,
            .runIf = shared::TagWon};
}

// The general finals, in the order they append their parts.
extern const std::span<const shared::TrialRow> GeneralFinals;
// The executable group's finals (at most one runs per item).
extern const std::span<const shared::TrialRow> ExeFinals;
// The strong compressors' finals, after the general ones; some show their
// caption only when they run.
extern const std::span<const shared::TrialRow> StrongFinals;

// The executable group's trials, in order.
extern const std::span<const shared::TrialRow> ExeTrialLadder;
// The order in which the selection measures what the ladder left.
extern const std::span<const std::string_view> ExeMeasureOrder;
// The candidates after the store trial, in order of preference on a tie.
extern const std::span<const std::string_view> ExeCandidateOrder;

// Writes ExeGroupListFile with its five masks.
void WriteExeGroupListFile();
// The ladder, cut at the current level.
void RunExeTrialLadder();
// Measures what is left, deletes every trial archive and picks BestMethod.
void ExeWinnerSelection();

} // namespace worker
