// The numbered trials 7 to 32 of an extension group, one rung per level from
// "good" up, and the bitmap filter before them. Every level runs its own rung
// and all rungs below it.
#include "worker/laddertrials.h"
#include "worker/phases.h"

#include "run/captions.h"
#include "run/externalrun.h"
#include "shared/arcargs.h"
#include "shared/seams.h"
#include "shared/state.h"

#include <array>

namespace worker {
namespace {

// Each row packs the group's list into its trial archive.
using Arc = shared::Arc<shared::Runs::GroupTrial>;

using namespace shared;

// Shorthand for the measure mode of every ladder row; only the bitmap row uses Measure::IfZero,
// paired with Settle100Timing.
constexpr Measure M1 = Measure::IfZeroMinOne;

// GroupExtIn compares these with exact, case-sensitive QString equality, so a group extension
// matches only in this dotted upper-case form. .BMP, .TIF, .TIFF and .ICO are also in the image
// list of numberedtrials.cpp, and .ICO in the audio-like list, so such groups have already run
// those filters in NumberedTrialsSecond as well.
constexpr auto Bitmaps = std::to_array<std::string_view>({".BMP", ".TIF", ".TIFF", ".ICO"});

// Bitmaps: PPMD order 4 behind the dictionary and LZP stages. The archive
// settles before it is measured; no archive gives -1.
// clang-format off
const auto BitmapTable = std::to_array<TrialRow>({
    {{"filter - 1 / 1", "ppmd4", Arc::Mx<"{RepPrefix}+{DictLzpHead}+tempfile+ppmd:o4:{PpmdMem}">,
      [] { return GroupHasExtension() && PpmdBudget(RepSize()); }, Measure::IfZero},
     Settle100Timing},
});
// clang-format on

// clang-format off
// The ladder goes on from the six numbered trials (numberedtrials.cpp).
constexpr auto GoodRung = Numbered<"{TrialTotal}">(7, std::to_array<TrialRow>({
    {{NextNumber,  "wav7",     Arc::Mx<"{RepPrefix}+tta:m3">,
      &GroupHasExtension, M1}},
    {{NextNumber,  "bmp7",     Arc::Mx<"{RepPrefix}+exe+delta+tempfile+lzma:a1:bt4:mc0:lc5:lp0:pb0:{LzmaDict}:{LzmaWordSize}">,
      &GroupHasExtension, M1}},
    {{NextNumber,  "d3p",      Arc::Mx<"{RepPrefix}+delta+{DictLzpHead}+tempfile+ppmd:{PpmdMem}:{PpmdOrder}">,
      [] { return GroupHasExtension() && PpmdBudget(RepSize()) && ThisGroup().deltaHelps; }, M1}},
    // FreeArc's -mx with "exe2" for "exe"; PPMD and GRZip swapped out as
    // their budgets on the stored size say. One variant runs.
    {{NextNumber, "lzma2myx", Arc::Switches<"-mc:exe/exe2">,
      [] { return GroupHasExtension() && PpmdBudget(CopySize()) && GrzipBudget(CopySize()); }, M1}},
    {{SameNumber, "mxge",     Arc::Switches<"-mc:exe/exe2 -mc:ppmd/grzip:m1">,
      [] { return GroupHasExtension() && !PpmdBudget(CopySize()) && GrzipBudget(CopySize()); }, M1}},
    {{SameNumber, "mxge2",    Arc::Switches<"-mc:exe/exe2 -mc:grzip/lzma:bt4:a1:mc0:{LzmaDict}:{LzmaWordSize}">,
      [] { return GroupHasExtension() && PpmdBudget(CopySize()) && !GrzipBudget(CopySize()); }, M1}},
    {{SameNumber, "mxlze2",   Arc::Switches<"-mc:exe/exe2 -mc:ppmd/lzma:bt4:a1:mc0:{LzmaDict}:{LzmaWordSize} -mc:grzip/lzma:bt4:a1:mc0:{LzmaDict}:{LzmaWordSize}">,
      [] { return GroupHasExtension() && !PpmdBudget(CopySize()) && !GrzipBudget(CopySize()); }, M1}},
    {{NextNumber, "d4",       Arc::Mx<"{RepPrefix}+{DictLzpHead}+tempfile+grzip:8mb:m3:l2048:h15:a">,
      [] { return GroupHasExtension() && GrzipBudget(RepSize()); }, M1}},
    {{NextNumber, "jpg72",    Arc::Mx<"{RepPrefix}+exe2+delta+tempfile+lzma:a1:bt4:mc0:lc8:lp0:pb0:{LzmaDict}:{LzmaWordSize}">,
      &GroupHasExtension, M1}},
}));
// clang-format on

// clang-format off
constexpr auto BestRung = Numbered<"{TrialTotal}">(After(GoodRung), std::to_array<TrialRow>({
    {{NextNumber, "d3",  Arc::Mx<"{RepPrefix}+mm+lzp:256mb:92%:145:h23:d1mb+tempfile+grzip:8mb:m1:l2048:h15:a">,
      [] { return GroupHasExtension() && GrzipBudget(RepSize()) && ThisGroup().mmHelps; }, M1}},
    {{NextNumber, "d4p", Arc::Mx<"{RepPrefix}+mm+delta+{DictLzpHead}+tempfile+ppmd:o4:{PpmdMem}">,
      [] { return GroupHasExtension() && ThisItem().groupExt.value(ThisGroup().groupIndex) != QLatin1String(".DNG") && PpmdBudget(RepSize()) && (ThisGroup().mmHelps || ThisGroup().deltaHelps); }, M1}},
    {{NextNumber, "d4w", Arc::Mx<"{RepPrefix}+exe+delta+tempfile+lzma:a1:bt4:mc0:lc0:lp1:pb2:{LzmaDict}:{LzmaWordSize}">,
      &GroupHasExtension, M1}},
}));
// clang-format on

// PPMD of rising orders.
// clang-format off
constexpr auto UltraRung = Numbered<"{TrialTotal}">(After(BestRung), std::to_array<TrialRow>({
    {{NextNumber, "ppmd4",  Arc::Mx<"{RepPrefix}+{DictLzpHead}+tempfile+ppmd:o4:{PpmdMem}">,
      [] { return GroupHasExtension() && PpmdBudget(RepSize()); }, M1}},
    {{NextNumber, "ppmd10", Arc::Mx<"{RepPrefix}+{DictLzpHead}+tempfile+ppmd:o10:{PpmdMem}">,
      [] { return GroupHasExtension() && PpmdBudget(RepSize()); }, M1}},
    {{NextNumber, "ppmd12", Arc::Mx<"{RepPrefix}+{DictLzpHead}+tempfile+ppmd:o12:{PpmdMem}">,
      [] { return GroupHasExtension() && PpmdBudget(RepSize()); }, M1}},
    {{NextNumber, "ppmd16", Arc::Mx<"{RepPrefix}+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:305:h23:d1mb+tempfile+ppmd:o32:{PpmdMem}">,
      [] { return GroupHasExtension() && PpmdBudget(RepSize()); }, M1}},
    {{NextNumber, "ppmd24", Arc::Mx<"{RepPrefix}+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:225:h23:d1mb+tempfile+ppmd:o24:{PpmdMem}">,
      [] { return GroupHasExtension() && PpmdBudget(RepSize()); }, M1}},
}));
// clang-format on

// clang-format off
constexpr auto ExtremeRung = Numbered<"{TrialTotal}">(After(UltraRung), std::to_array<TrialRow>({
    {{NextNumber, "bcj11", Arc::Mx<"{RepPrefix}+mm+delta+{DictLzpHead}+tempfile+ppmd:o16:{PpmdMem}">,
      [] { return GroupHasExtension() && PpmdBudget(RepSize()) && (ThisGroup().mmHelps || ThisGroup().deltaHelps); }, M1}},
    {{NextNumber, "bcj12", Arc::Mx<"{RepPrefix}+dict:128mb+tempfile+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize}">,
      [] { return GroupHasExtension() && ThisGroup().dictHelps; }, M1}},
    {{NextNumber, "bcj21", Arc::Mx<"{RepPrefix}+mm+tempfile+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize}">,
      [] { return GroupHasExtension() && ThisGroup().mmHelps && !ThisGroup().mmC1Better && !ThisGroup().mmLc8Better; }, M1}},
    {{NextNumber, "d8",    Arc::Mx<"{RepPrefix}+exe+tempfile+lzma:a1:bt4:mc0:lc0:lp1:pb2:{LzmaDict}:{LzmaWordSize}">,
      &GroupHasExtension, M1}},
    {{NextNumber, "d16",   Arc::Mx<"{RepPrefix}+{DictLzpHead}+tempfile+grzip:8mb:m1:l2048:h15:a:d">,
      [] { return GroupHasExtension() && GrzipBudget(RepSize()); }, M1}},
    {{NextNumber, "d32",   Arc::Mx<"{RepPrefix}+{DictLzpHead}+tempfile+grzip:8mb:m2:l2048:h15:a">,
      [] { return GroupHasExtension() && GrzipBudget(RepSize()); }, M1}},
}));
// clang-format on

// clang-format off
constexpr auto Extreme2Rung = Numbered<"{TrialTotal}">(After(ExtremeRung), std::to_array<TrialRow>({
    {{NextNumber, "ppmd20",                     Arc::Mx<"{RepPrefix}+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:185:h23:d1mb+tempfile+ppmd:o20:{PpmdMem}">,
      [] { return GroupHasExtension() && PpmdBudget(RepSize()); }, M1}},
    {{NextNumber, "ppmd28",                     Arc::Mx<"{RepPrefix}+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:265:h23:d1mb+tempfile+ppmd:o28:{PpmdMem}">,
      [] { return GroupHasExtension() && PpmdBudget(RepSize()); }, M1}},
    {{NextNumber, "b2",                         Arc::Mx<"{RepPrefix}+{DictLzpHead}+tempfile+grzip:8mb:m4:l2048:h15:a">,
      [] { return GroupHasExtension() && GrzipBudget(RepSize()); }, M1}},
    // The long-repetition head; judged on the sizes its own fixed trials left.
    {{NextNumber, "grzip_m2",                   Arc::Mx<"{RepL8192Prefix}+dict:b128mb+grzip:m2:l:a:b8mb:h15">,
      [] { return GroupHasExtension() && GrzipBudget(ThisItem().trialSize["rep_8192_dict"]); }, M1}},
    {{NextNumber, "lzma_rep_8192_dict_p_lzp",   Arc::Mx<"{RepL8192Prefix}+dict:p:b128mb+lzp:l305:h18:b256mb+tempfile+lzma:a1:bt4:mc0:{LzmaDict}:{LzmaWordSize}">,
      [] { return GroupHasExtension() && ThisGroup().dictHelps; }, M1}},
    {{NextNumber, "ppmd32_rep_8192_dict_p_lzp", Arc::Mx<"{RepL8192Prefix}+dict:p:b128mb+lzp:l305:h18:b256mb+tempfile+ppmd:o32:{PpmdMem}">,
      [] { return GroupHasExtension() && PpmdBudget(ThisItem().trialSize["rep_8192_dict_p_lzp"]); }, M1}},
}));
// clang-format on

struct Rung {
    // A view of one rung's constexpr table; the tables have static storage, so the span stays
    // valid for the whole program.
    std::span<const TrialRow> rows;
    // LevelLadder stops once this equals Words().level; a level equal to none of the five entries
    // lets the loop run every rung.
    shared::Level level; // the level that stops after this rung
};

// clang-format off
const std::array<Rung, LadderRungCount> Rungs = {{
    {GoodRung,     shared::Level::Good},
    {BestRung,     shared::Level::Best},
    {UltraRung,    shared::Level::Ultra},
    {ExtremeRung,  shared::Level::Extreme},
    {Extreme2Rung, shared::Level::Extreme2},
}};
// clang-format on

} // namespace

// Both are exposed for the tests that walk the tables, and LevelLadder reaches the bitmap list and
// row through these same calls.
std::span<const shared::TrialRow> BitmapFilterTable() { return BitmapTable; }
std::span<const std::string_view> BitmapFilterExtensions() { return Bitmaps; }

// Rungs.at checks the index: a rung outside 0 to LadderRungCount - 1 throws std::out_of_range, and
// a negative int converted to size_t becomes a huge index and throws too.
std::span<const shared::TrialRow> LadderRungTable(int rung) { return Rungs.at(size_t(rung)).rows; }

// Trial numbers follow the row counts: each NextNumber row takes the next number and SameNumber
// rows share it. Good holds 7 to 12 (its four budget variants share 10), Best holds 13 to 15,
// Ultra 16 to 20, Extreme 21 to 26 and Extreme2 27 to 32. The bitmap row carries its own caption
// and no number.
void LevelLadder()
{
    using namespace worker;
    using shared::ElapsedTimeUpdate;

    // The elapsed time is refreshed before the extension test and again after it, so the shown
    // time is current whether or not the bitmap trial ran.
    ElapsedTimeUpdate();
    // A group with an empty extension never runs the filter here, and even for a listed extension
    // the row's own gate still requires GroupHasExtension and the PPMD budget on the REP size.
    if (GroupExtIn(BitmapFilterExtensions()))
        shared::RunTrialRows(BitmapFilterTable());
    ElapsedTimeUpdate();
    // Rungs run in table order from Good upward, so any level runs every rung below its own; each
    // row still passes its own gate, so a rung may run none of its trials for a given group.
    for (const Rung& rung : Rungs) {
        // Within Extreme2, some gates read the trialSize entries "rep_8192_dict" and
        // "rep_8192_dict_p_lzp" instead of RepSize(), so they depend on the fixed trials having
        // recorded those sizes earlier.
        shared::RunTrialRows(rung.rows);
        // The check comes after the rung has run, so the matching rung is included: at Best, Good
        // and Best run and the loop returns before Ultra, covering trials 7 to 15.
        if (shared::Words().level == rung.level)
            return;
    }
}

} // namespace worker
