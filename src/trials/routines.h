#pragma once
// The trial and tuning routines the worker calls once per item, on the worker
// thread, around the final packing steps.

namespace trials {

// Packs what no method list claims in up to nine runs and moves the smallest
// candidate onto TrialArchive.
void RunAdditionalTests();
// Tunes word size and delta filter of the executable methods lz2 ("exe") and
// lz02 ("exe2"). The number is the caller's and unused.
void TuneExeGroupLz2(int number);
void TuneExeGroupLz02(int number);
// Tunes word size, delta filter and match cycles of the lzma method.
void TuneLzmaGroup(int number);
// Tries whole-item solid archives against the assembled one.
void RunFinalSolidTests();

} // namespace trials
