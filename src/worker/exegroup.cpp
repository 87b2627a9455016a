// The executable group: an item's .EXE, .DLL, .OCX, .SFX and .SYS files are
// tried together, once per item, with the archiver's executable filters, the
// LZMA variants and the strong compressors behind a filter.
#include "worker/finaltables.h"
#include "worker/grouptables.h"
#include "worker/laddertrials.h"
#include "worker/phases.h"
#include "worker/road.h"
#include "worker/slowmodes.h"

#include "platform/filesystem.h"
#include "run/captions.h"
#include "run/externalrun.h"
#include "run/runtable.h"
#include "run/sidebyside.h"
#include "run/trialrow.h"
#include "shared/arcargs.h"
#include "shared/seams.h"
#include "shared/state.h"

#include <stdexcept>

namespace worker {
namespace {

// Each row packs the executable group's list into its trial archive.
using Arc = shared::Arc<shared::Runs::ExeTrial>;

using namespace shared; // the rows, their timings and chain flags

bool Never() { return false; }

// The strong compressors run only when ticked and within their size budgets;
// a weaker mode of Kanzi, ZPAQ or MCM only when a stronger one gave nothing.
bool GateRazor() { return SlowModeAllowed(SlowMode::Razor); }
bool GateLpaq8() { return SlowModeAllowed(SlowMode::Lpaq8); }
bool GateTpaqx() { return SlowModeAllowed(SlowMode::KanziTpaqx); }
bool GateTpaq() { return SlowModeAllowed(SlowMode::KanziTpaq) && !shared::ThisGroup().tpaqxProduced; }
// PAQ8px is bounded by the size of the stored copy.
bool GatePaq8px() { return SlowModeAllowed(SlowMode::Paq8px); }
bool GateFp8() { return SlowModeAllowed(SlowMode::Fp8); }
bool GateZpaqM5() { return SlowModeAllowed(SlowMode::ZpaqM5); }
bool GateZpaqM4() { return SlowModeAllowed(SlowMode::ZpaqM4) && !shared::ThisGroup().zpaqProduced; }
bool GateZpaqM3() { return SlowModeAllowed(SlowMode::ZpaqM3) && !shared::ThisGroup().zpaqProduced; }
bool GateZpaqM2() { return SlowModeAllowed(SlowMode::ZpaqM2) && !shared::ThisGroup().zpaqProduced; }
bool GateZpaqM1() { return SlowModeAllowed(SlowMode::ZpaqM1) && !shared::ThisGroup().zpaqProduced; }
// Of one MCM version's modes at most the first allowed one starts.
bool GateMcmMax() { return SlowModeAllowed(SlowMode::McmMax); }
bool GateMcmHigh()
{
    return SlowModeAllowed(SlowMode::McmHigh) && !shared::ThisGroup().mcmProduced &&
           !shared::ThisGroup().mcmLaunched;
}
bool GateMcmMid()
{
    return SlowModeAllowed(SlowMode::McmMid) && !shared::ThisGroup().mcmProduced &&
           !shared::ThisGroup().mcmLaunched;
}
bool GateMcmFast()
{
    return SlowModeAllowed(SlowMode::McmFast) && !shared::ThisGroup().mcmProduced &&
           !shared::ThisGroup().mcmLaunched;
}

// The plain trial "1 /" sets the filter word of the strong compressors to
// "exe"; "2 /" makes it "exe2" when the archiver's own choice of filter
// beat it.
void SetFilterExe(const TrialRow&) { shared::ThisItem().exeFilter = QStringLiteral("exe"); }
void ChooseFilter(const TrialRow&)
{
    if (shared::ThisItem().trialSize["lz03"] < shared::ThisItem().trialSize["lz01"])
        shared::ThisItem().exeFilter = QStringLiteral("exe2");
}

// The stored copy is the first best and the copy slot's size.
void StoreIsFirstBest(const TrialRow&)
{
    shared::ThisItem().trialSize["copy"] = shared::ThisItem().trialSize["lz09"];
    shared::ThisGroup().bestSize = shared::ThisItem().trialSize["lz09"];
    shared::ThisGroup().bestMethod = QStringLiteral("lz09");
}

} // namespace

// The ladder of the executable group: the trial run (caption, tag,
// arguments, gate, measure, pause after measuring), where the other pauses
// fall, the hooks before and after, the chain flags it sets, the level it
// ends.
// clang-format off
constexpr auto ExeTrialLadderRows = Numbered<"{ExeTrialTotal}">(1, std::to_array<TrialRow>({
    // the stored copy sets the first best
    {.run = {"Copy (EXE)",          "lz09",            Arc::Stored, nullptr, Measure::IfZero, 0}, .timing = NoPauseTiming, .after = StoreIsFirstBest},
    {.run = {"REP (EXE)",           "rep",             Arc::Head<"{RepPrefix}">, nullptr, Measure::IfZeroMinOne, 0},         .timing = UsualTiming},
    // the two plain trials decide the filter of the strong compressors
    {.run = {NextNumber, "lz01",            Arc::Mx<"">, nullptr, Measure::IfZero, 0}, .timing = NoPauseTiming, .before = SetFilterExe},
    {.run = {NextNumber, "lz03",            Arc::Switches<"-mc:exe/exe2">, nullptr, Measure::IfZero, 0}, .timing = NoPauseTiming, .after = ChooseFilter},
    {.run = {"Razor (EXE)",         "exe_razor",       Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+tempfile+razor1037:64M">, GateRazor, Measure::IfZeroMinOne, 100}, .timing = UsualTiming},
    {.run = {"lpaq8 (EXE)",         "exe_lpaq8",       Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+tempfile+lpaq8:6">, GateLpaq8, Measure::IfZeroMinOne, 100}, .timing = UsualTiming},
    {.run = {"Kanzi - TPAQX (EXE)", "exe_tpaqx",       Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+kanzi23:\"b 5m -e TPAQX -t RLT\"">, GateTpaqx, Measure::IfZeroMinOne, 100}, .timing = UsualTiming, .before = KanziStart, .produced = &GroupState::tpaqxProduced},
    {.run = {"Kanzi - TPAQ (EXE)",  "exe_tpaq",        Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+kanzi23:\"b 10m -e TPAQ -t RLT\"">, GateTpaq, Measure::IfZeroMinOne, 100}, .timing = UsualTiming},
    {.run = {"paq8px (EXE)",        "exe_paq8px",      Arc::Mx<"-m={ExeFilter}+delta+paq8px159:3+{RepTail}">, GatePaq8px, Measure::IfZeroMinOne, 100}, .timing = UsualTiming},
    {.run = {"fp8 (EXE)",           "exe_fp8",         Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+fp8_v6:3">, GateFp8, Measure::IfZeroMinOne, 100}, .timing = UsualTiming},
    {.run = {"zpaq_m5 (EXE)",       "exe_zpaq_m5",     Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+zpaq:\"m5 -t{ZpaqThreads}\"">, GateZpaqM5, Measure::IfZeroMinOne, 100}, .timing = UsualTiming, .before = ZpaqStart, .produced = &GroupState::zpaqProduced},
    {.run = {"zpaq_m4 (EXE)",       "exe_zpaq_m4",     Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+zpaq:\"m4 -t{ZpaqThreads}\"">, GateZpaqM4, Measure::IfZeroMinOne, 100}, .timing = UsualTiming, .produced = &GroupState::zpaqProduced},
    {.run = {"zpaq_m3 (EXE)",       "exe_zpaq_m3",     Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+zpaq:\"m3 -t{ZpaqThreads}\"">, GateZpaqM3, Measure::IfZeroMinOne, 100}, .timing = UsualTiming, .produced = &GroupState::zpaqProduced},
    {.run = {"zpaq_m2 (EXE)",       "exe_zpaq_m2",     Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+zpaq:\"m2 -t{ZpaqThreads}\"">, GateZpaqM2, Measure::IfZeroMinOne, 100}, .timing = UsualTiming, .produced = &GroupState::zpaqProduced},
    {.run = {"zpaq_m1 (EXE)",       "exe_zpaq_m1",     Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+zpaq:\"m1 -t{ZpaqThreads}\"">, GateZpaqM1, Measure::IfZeroMinOne, 100}, .timing = UsualTiming, .produced = &GroupState::zpaqProduced},
    {.run = {"mcm084_max (EXE)",    "exe_mcm084_max",  Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+mcm084:x7">, GateMcmMax, Measure::IfZeroMinOne, 100}, .timing = UsualTiming, .before = Mcm084Start, .produced = &GroupState::mcmProduced, .marksLaunched = true},
    {.run = {"mcm084_high (EXE)",   "exe_mcm084_high", Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+mcm084:h7">, GateMcmHigh, Measure::IfZeroMinOne, 100}, .timing = UsualTiming, .produced = &GroupState::mcmProduced, .marksLaunched = true},
    {.run = {"mcm084_mid (EXE)",    "exe_mcm084_mid",  Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+mcm084:m7">, GateMcmMid, Measure::IfZeroMinOne, 100}, .timing = UsualTiming, .produced = &GroupState::mcmProduced, .marksLaunched = true},
    {.run = {"mcm084_fast (EXE)",   "exe_mcm084_fast", Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+mcm084:f7">, GateMcmFast, Measure::IfZeroMinOne, 100}, .timing = UsualTiming, .produced = &GroupState::mcmProduced, .marksLaunched = true},
    // MCM 0.83: its max mode whatever 0.84 did, its others only when nothing of MCM gave an archive
    {.run = {"mcm083_max (EXE)",    "exe_mcm083_max",  Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+mcm083:x7">, GateMcmMax, Measure::IfZeroMinOne, 100}, .timing = UsualTiming, .before = Mcm083Start, .produced = &GroupState::mcmProduced, .marksLaunched = true},
    {.run = {"mcm083_high (EXE)",   "exe_mcm083_high", Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+mcm083:h7">, GateMcmHigh, Measure::IfZeroMinOne, 100}, .timing = UsualTiming, .produced = &GroupState::mcmProduced, .marksLaunched = true},
    {.run = {"mcm083_mid (EXE)",    "exe_mcm083_mid",  Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+mcm083:m7">, GateMcmMid, Measure::IfZeroMinOne, 100}, .timing = UsualTiming, .produced = &GroupState::mcmProduced, .marksLaunched = true},
    {.run = {"mcm083_fast (EXE)",   "exe_mcm083_fast", Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+mcm083:f7">, GateMcmFast, Measure::IfZeroMinOne, 100}, .timing = UsualTiming, .produced = &GroupState::mcmProduced, .marksLaunched = true, .lastAtLevel = shared::Level::Fast},
    // LZMA behind the executable filters, more of them the higher the level
    {.run = {NextNumber, "lz2",             Arc::Mx<"{RepPrefix}+exe+delta+tempfile+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize}">, nullptr, Measure::IfZero, 0}, .timing = NoPauseTiming},
    {.run = {NextNumber, "lz02",            Arc::Mx<"{RepPrefix}+exe2+delta+tempfile+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize}">, nullptr, Measure::IfZero, 0}, .timing = NoPauseTiming, .lastAtLevel = shared::Level::Normal},
    {.run = {NextNumber, "lz04",            Arc::Mx<"{RepPrefix}+exe+delta+tempfile+lzma:a1:bt4:lc8:lp0:pb2:{LzmaDict}:{LzmaWordSize}">, nullptr, Measure::IfZero, 0}, .timing = NoPauseTiming, .lastAtLevel = shared::Level::Good},
    {.run = {NextNumber, "lz06",            Arc::Mx<"{RepPrefix}+exe2+delta+tempfile+lzma:a1:bt4:lc8:lp0:pb2:{LzmaDict}:{LzmaWordSize}">, nullptr, Measure::IfZero, 0}, .timing = NoPauseTiming, .lastAtLevel = shared::Level::Best},
    {.run = {NextNumber, "lz05",            Arc::Mx<"{RepPrefix}+exe+delta+tempfile+lzma:a1:bt4:lc8:lp0:pb0:{LzmaDict}:{LzmaWordSize}">, nullptr, Measure::IfZero, 0}, .timing = NoPauseTiming},
    {.run = {NextNumber, "lz07",            Arc::Mx<"{RepPrefix}+exe2+delta+tempfile+lzma:a1:bt4:lc8:lp0:pb0:{LzmaDict}:{LzmaWordSize}">, nullptr, Measure::IfZeroMinOne, 100}, .timing = UsualTiming},
    // no method: only its caption and its measure (the slot becomes -1)
    {.run = {NextNumber, "lz08",            "", Never, Measure::IfZero, 0}, .timing = NoPauseTiming},
}));
const std::span<const TrialRow> ExeTrialLadder = ExeTrialLadderRows;
// clang-format on

// clang-format off
constexpr auto ExeMeasureOrderTags = std::to_array<std::string_view>({
    "lz01", "rep", "lz03", "lz2", "lz02", "lz04", "lz06", "lz05", "lz07", "lz08",
    "exe_razor", "exe_tpaq", "exe_tpaqx", "exe_lpaq8", "exe_paq8px", "exe_fp8",
    "exe_zpaq_m1", "exe_zpaq_m2", "exe_zpaq_m3", "exe_zpaq_m4", "exe_zpaq_m5",
    "exe_mcm084_max", "exe_mcm084_high", "exe_mcm084_mid", "exe_mcm084_fast",
    "exe_mcm083_max", "exe_mcm083_high", "exe_mcm083_mid", "exe_mcm083_fast",
});
const std::span<const std::string_view> ExeMeasureOrder = ExeMeasureOrderTags;
// clang-format on

// clang-format off
constexpr auto ExeCandidateOrderTags = std::to_array<std::string_view>({
    "rep", "lz2", "lz05", "lz04", "lz02", "lz07", "lz06", "lz08", "lz01", "lz03",
    "exe_razor", "exe_tpaq", "exe_tpaqx", "exe_lpaq8", "exe_paq8px", "exe_fp8",
    "exe_zpaq_m1", "exe_zpaq_m2", "exe_zpaq_m3", "exe_zpaq_m4", "exe_zpaq_m5",
    "exe_mcm084_fast", "exe_mcm084_mid", "exe_mcm084_high", "exe_mcm084_max",
    "exe_mcm083_fast", "exe_mcm083_mid", "exe_mcm083_high", "exe_mcm083_max",
});
const std::span<const std::string_view> ExeCandidateOrder = ExeCandidateOrderTags;
// clang-format on

void WriteExeGroupListFile()
{
    shared::ThisItem().exeGroupListFile = "res/" + shared::ThisItem().tempBaseName + "_exe_dll_in.txt";
    QStringList lines;
    for (std::string_view ext : ExeMaskExtensions)
        lines << shared::ThisItem().absExtractDir + "/*" + shared::Text(ext);
    if (!platform::WriteTextLines(shared::FilePath(shared::ThisItem().exeGroupListFile), lines))
        throw std::runtime_error("cannot write " + shared::ThisItem().exeGroupListFile.toStdString());
}

void RunExeTrialLadder()
{
    if (shared::SideBySide()) {
        std::vector<shared::PlanRow> plan;
        shared::AddPlanRows(ExeTrialLadder, &plan);
        shared::PlanRows(std::move(plan));
    }
    shared::RunTrialRows(ExeTrialLadder);
}

void ExeWinnerSelection()
{
    shared::Pause(100);
    for (std::string_view tag : ExeMeasureOrder)
        shared::TrialMeasure(tag);
    // The store trial is the start value, whatever its size; a later
    // candidate wins only when strictly smaller and not empty.
    for (std::string_view tag : ExeCandidateOrder) {
        qint64 size = shared::ThisItem().trialSize[tag];
        if (size >= 1 && size < shared::ThisGroup().bestSize) {
            shared::ThisGroup().bestSize = size;
            shared::ThisGroup().bestMethod = shared::Text(tag);
        }
    }
}

void ExeGroupTrials()
{
    using namespace shared;
    worker::WriteExeGroupListFile();
    ElapsedTimeUpdate();
    if (shared::Words().level == shared::Level::Fastest)
        return;
    for (std::string_view tag : worker::ExeMeasureOrder)
        shared::ThisItem().trialSize[tag] = 0;
    shared::ThisItem().trialSize["lz09"] = 0;
    shared::ThisItem().trialSize["copy"] = 0;
    worker::RunExeTrialLadder();
    worker::ExeWinnerSelection();
    DropEarlyRuns();
}

} // namespace worker
