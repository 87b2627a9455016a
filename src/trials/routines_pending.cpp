// Routines not written yet: they leave the state of "nothing won" (no
// remainder archive, the tuned words equal to the user's). Whoever writes a
// routine removes its line here.
#include "trials/routines.h"

#include "shared/state.h"

using namespace shared;

void RunAdditionalTests() {}
void TuneExeGroupLz2(int) { Lz2BestWordSize = LzmaWordSize; }
void TuneExeGroupLz02(int) { Lz02BestWordSize = LzmaWordSize; }
void TuneLzmaGroup(int) { LzmaBestWordSize = LzmaWordSize; LzmaMatchCycles = "mc0"; }
void RunFinalSolidTests() {}
