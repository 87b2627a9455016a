// Group phases and finals not written yet: each does nothing, so an item's
// files all reach the archive through FinalCheckRun. Whoever writes a phase
// removes its line here.
#include "worker/phases.h"
