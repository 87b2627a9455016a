#pragma once
// The phases of one extension group, in the order the group loop calls them,
// and the final assembly after the last group. Each reads and writes the
// shared state only.

namespace worker {

// The executable group, once per item at its first executable extension
// (the group loop has appended " - EXE" to the step text and set ExeGroupDone):
// writes ExeGroupListFile and, but at "fastest", runs its ladder and
// chooses BestMethod.
void ExeGroupTrials();
// The executable group's list lines for its winner; empties GroupExt[GroupIndex].
void ExeMethodAssignment();

// The seven probes (not at "fastest" or "fast").
void FilterProbes();
// "Copy", "REP", the three "REP L8192" trials (from "good" on), "lzp (L16)".
void FixedTrials();
// Kanzi, ZPAQ, MCM, PAQ8px, LPAQ8, FP8, Razor.
void SlowCompressorTrials();
// "1 / " to "3 / ".
void NumberedTrialsFirst();
// "4 / " to "6 / ", the extension filters and the MM filters (from "normal" on).
void NumberedTrialsSecond();
// Trials 7 to 32, one rung per level from "good" on; returns at the rung of
// the current level.
void LevelLadder();

// Measures what is left, deletes every trial archive, picks BestMethod.
void TrialCollection();
void BestMethodSelection();
// Appends the group's mask line to the winner's list, sets MethodWonFlag and
// charges the budgets.
void MethodAssignment();

// Side by side, the executable group's final starts early once its method
// is chosen, beside the groups still to come (its list holds only the
// executable files and no later group adds to it).
void OfferExeFinalEarly();

// Everything after the group loop: the remainder, the tuned executable and
// general finals, FinalCheckRun, the solid trials.
void FinalAssembly();
// The closing update run on the master list: adds every file no part holds.
void FinalCheckRun();

} // namespace worker
