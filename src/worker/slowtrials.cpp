// The slow external compressors on one extension group: Kanzi, ZPAQ,
// PAQ8px, LPAQ8, FP8, Razor and two versions of MCM. Each mode has its own
// check box (Kanzi, ZPAQ and MCM a master box as well) and a size budget;
// within Kanzi, ZPAQ and MCM a further mode is tried only while the earlier
// ones gave no archive.
#include "worker/laddertrials.h"
#include "worker/phases.h"
#include "worker/slowmodes.h"

#include "run/externalrun.h"
#include "shared/arcargs.h"
#include "shared/seams.h"
#include "shared/state.h"

#include <array>

namespace worker {
namespace {

// Each row packs the group's list into its trial archive.
using Arc = shared::Arc<shared::Runs::GroupTrial>;

using shared::Measure;
using namespace shared; // the budget totals and chain flags
using shared::Switch;

constexpr Measure M1 = Measure::IfZeroMinOne;

// clang-format off
const auto Table = std::to_array<TrialRow>({
    // Kanzi: TPAQX, then TPAQ only when TPAQX gave nothing; CM+BWTS on its own.
    // The first row takes the elapsed time before measuring.
    {.run = {"External - Kanzi TPAQX",     "bcj22",       Arc::Mx<R"({RepPrefix}+kanzi23:"b 5m -e TPAQX -t None")">,
      [] { return GroupHasExtension() && SlowModeAllowed(SlowMode::KanziTpaqx); }, M1},
     .timing = UsualTiming, .captionIf = WhileTicked<Switch::KanziTpaqx>, .before = KanziStart, .produced = &GroupState::tpaqxProduced},
    {.run = {"External - Kanzi TPAQ",      "d2",          Arc::Mx<R"({RepPrefix}+kanzi23:"b 10m -e TPAQ -t None")">,
      [] { return GroupHasExtension() && SlowModeAllowed(SlowMode::KanziTpaq) && !ThisGroup().tpaqxProduced; }, M1},
     .timing = SlowTiming, .captionIf = WhileTicked<Switch::KanziTpaq>},
    {.run = {"External - Kanzi CM+BWTS",   "knz_cm_bwts", Arc::Mx<R"({RepPrefix}+kanzi23:"b 16m -e CM -t BWTS")">,
      [] { return GroupHasExtension() && SlowModeAllowed(SlowMode::KanziCmBwts); }, M1},
     .timing = SlowTiming, .captionIf = WhileTicked<Switch::KanziCmBwts>},

    // ZPAQ from the strongest level down; the first archive ends the chain.
    {.run = {"External - zpaq (m5)",       "zpaq_m5",     Arc::Mx<R"({RepPrefix}+zpaq:"m5 -t{ZpaqThreads}")">,
      [] { return GroupHasExtension() && SlowModeAllowed(SlowMode::ZpaqM5); }, M1},
     .timing = SlowTiming, .captionIf = WhileTicked<Switch::ZpaqM5>, .before = ZpaqStart, .produced = &GroupState::zpaqProduced},
    {.run = {"External - zpaq (m4)",       "zpaq_m4",     Arc::Mx<R"({RepPrefix}+zpaq:"m4 -t{ZpaqThreads}")">,
      [] { return GroupHasExtension() && SlowModeAllowed(SlowMode::ZpaqM4) && !ThisGroup().zpaqProduced; }, M1},
     .timing = SlowTiming, .captionIf = WhileTicked<Switch::ZpaqM4>, .produced = &GroupState::zpaqProduced},
    {.run = {"External - zpaq (m3)",       "zpaq_m3",     Arc::Mx<R"({RepPrefix}+zpaq:"m3 -t{ZpaqThreads}")">,
      [] { return GroupHasExtension() && SlowModeAllowed(SlowMode::ZpaqM3) && !ThisGroup().zpaqProduced; }, M1},
     .timing = SlowTiming, .captionIf = WhileTicked<Switch::ZpaqM3>, .produced = &GroupState::zpaqProduced},
    {.run = {"External - zpaq (m2)",       "zpaq_m2",     Arc::Mx<R"({RepPrefix}+zpaq:"m2 -t{ZpaqThreads}")">,
      [] { return GroupHasExtension() && SlowModeAllowed(SlowMode::ZpaqM2) && !ThisGroup().zpaqProduced; }, M1},
     .timing = SlowTiming, .captionIf = WhileTicked<Switch::ZpaqM2>, .produced = &GroupState::zpaqProduced},
    {.run = {"External - zpaq (m1)",       "zpaq_m1",     Arc::Mx<R"({RepPrefix}+zpaq:"m1 -t{ZpaqThreads}")">,
      [] { return GroupHasExtension() && SlowModeAllowed(SlowMode::ZpaqM1) && !ThisGroup().zpaqProduced; }, M1},
     .timing = SlowTiming, .captionIf = WhileTicked<Switch::ZpaqM1>, .produced = &GroupState::zpaqProduced},

    // PAQ8px keeps its repetition stage behind the compressor and is judged
    // on the stored size.
    {.run = {"External - paq8px",          "paq8px",      Arc::Mx<"-m=paq8px159:3+{RepTail}">,
      [] { return GroupHasExtension() && SlowModeAllowed(SlowMode::Paq8px); }, M1},
     .timing = SlowTiming, .captionIf = WhileTicked<Switch::Paq8px>},
    {.run = {"External - lpaq8",           "lpaq8",       Arc::Mx<"{RepPrefix}+lpaq8:6">,
      [] { return GroupHasExtension() && SlowModeAllowed(SlowMode::Lpaq8); }, M1},
     .timing = SlowTiming, .captionIf = WhileTicked<Switch::Lpaq8>},
    {.run = {"External - fp8",             "fp8",         Arc::Mx<"{RepPrefix}+fp8_v6:3">,
      [] { return GroupHasExtension() && SlowModeAllowed(SlowMode::Fp8); }, M1},
     .timing = SlowTiming, .captionIf = WhileTicked<Switch::Fp8>},
    {.run = {"External - Razor",           "razor",       Arc::Mx<"{RepPrefix}+razor1037:64M">,
      [] { return GroupHasExtension() && SlowModeAllowed(SlowMode::Razor); }, M1},
     .timing = SlowTiming, .captionIf = WhileTicked<Switch::Razor>},

    // MCM 0.84: only the first mode its boxes and budget allow is started.
    {.run = {"External - MCM 0.84 (max)",  "mcm084_max",  Arc::Mx<"{RepPrefix}+mcm084:x7">,
      [] { return GroupHasExtension() && SlowModeAllowed(SlowMode::McmMax); }, M1},
     .timing = SlowTiming, .captionIf = WhileTicked<Switch::McmMax>, .before = Mcm084Start, .produced = &GroupState::mcmProduced, .marksLaunched = true},
    {.run = {"External - MCM 0.84 (high)", "mcm084_high", Arc::Mx<"{RepPrefix}+mcm084:h7">,
      [] { return GroupHasExtension() && SlowModeAllowed(SlowMode::McmHigh) && !ThisGroup().mcmProduced && !ThisGroup().mcmLaunched; }, M1},
     .timing = SlowTiming, .captionIf = WhileTicked<Switch::McmHigh>, .produced = &GroupState::mcmProduced, .marksLaunched = true},
    {.run = {"External - MCM 0.84 (mid)",  "mcm084_mid",  Arc::Mx<"{RepPrefix}+mcm084:m7">,
      [] { return GroupHasExtension() && SlowModeAllowed(SlowMode::McmMid) && !ThisGroup().mcmProduced && !ThisGroup().mcmLaunched; }, M1},
     .timing = SlowTiming, .captionIf = WhileTicked<Switch::McmMid>, .produced = &GroupState::mcmProduced, .marksLaunched = true},
    {.run = {"External - MCM 0.84 (fast)", "mcm084_fast", Arc::Mx<"{RepPrefix}+mcm084:f7">,
      [] { return GroupHasExtension() && SlowModeAllowed(SlowMode::McmFast) && !ThisGroup().mcmProduced && !ThisGroup().mcmLaunched; }, M1},
     .timing = SlowTiming, .captionIf = WhileTicked<Switch::McmFast>, .produced = &GroupState::mcmProduced, .marksLaunched = true},

    // MCM 0.83 only when 0.84 gave no archive; again one mode at most.
    {.run = {"External - MCM 0.83 (max)",  "mcm083_max",  Arc::Mx<"{RepPrefix}+mcm083:x7">,
      [] { return GroupHasExtension() && SlowModeAllowed(SlowMode::McmMax) && !ThisGroup().mcmProduced; }, M1},
     .timing = SlowTiming, .captionIf = WhileTicked<Switch::McmMax>, .before = Mcm083Start, .produced = &GroupState::mcmProduced, .marksLaunched = true},
    {.run = {"External - MCM 0.83 (high)", "mcm083_high", Arc::Mx<"{RepPrefix}+mcm083:h7">,
      [] { return GroupHasExtension() && SlowModeAllowed(SlowMode::McmHigh) && !ThisGroup().mcmProduced && !ThisGroup().mcmLaunched; }, M1},
     .timing = SlowTiming, .captionIf = WhileTicked<Switch::McmHigh>, .produced = &GroupState::mcmProduced, .marksLaunched = true},
    {.run = {"External - MCM 0.83 (mid)",  "mcm083_mid",  Arc::Mx<"{RepPrefix}+mcm083:m7">,
      [] { return GroupHasExtension() && SlowModeAllowed(SlowMode::McmMid) && !ThisGroup().mcmProduced && !ThisGroup().mcmLaunched; }, M1},
     .timing = SlowTiming, .captionIf = WhileTicked<Switch::McmMid>, .produced = &GroupState::mcmProduced, .marksLaunched = true},
    {.run = {"External - MCM 0.83 (fast)", "mcm083_fast", Arc::Mx<"{RepPrefix}+mcm083:f7">,
      [] { return GroupHasExtension() && SlowModeAllowed(SlowMode::McmFast) && !ThisGroup().mcmProduced && !ThisGroup().mcmLaunched; }, M1},
     .timing = SlowTiming, .captionIf = WhileTicked<Switch::McmFast>, .produced = &GroupState::mcmProduced, .marksLaunched = true},
});
// clang-format on

} // namespace

std::span<const shared::TrialRow> SlowCompressorTable() { return Table; }

void SlowCompressorTrials() { shared::RunTrialRows(worker::SlowCompressorTable()); }

} // namespace worker
