// The numbered trials 7 to 32 of an extension group, one rung per level from
// "good" up, and the bitmap filter before them. Every level runs its own rung
// and all rungs below it.
#include "worker/laddertrials.h"
#include "worker/phases.h"

#include "shared/externalrun.h"
#include "shared/seams.h"
#include "shared/state.h"

#include <array>

namespace worker {
namespace {

using namespace shared;

constexpr Measure M1 = Measure::IfZeroMinOne;

constexpr std::array<std::string_view, 4> Bitmaps = {".BMP", ".TIF", ".TIFF", ".ICO"};

// Bitmaps: PPMD order 4 behind the dictionary and LZP stages. The archive
// settles before it is measured; no archive gives -1.
// clang-format off
const std::array<TrialRow, 1> BitmapTable = {{
    {{"filter - 1 / 1", "ppmd4", "a -mx {CommonArcSwitches} {RepPrefix}+{DictLzpHead}+tempfile+ppmd:o4:{PpmdMem} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      [] { return GroupHasExtension() && PpmdBudget(RepSize()); }, Measure::IfZero},
     Settle100Timing},
}};
// clang-format on

// clang-format off
const std::array<TrialRow, 9> GoodRung = {{
    {{"7 / {TrialTotal}",  "wav7",     "a -mx {CommonArcSwitches} {RepPrefix}+tta:m3 {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      &GroupHasExtension, M1}},
    {{"8 / {TrialTotal}",  "bmp7",     "a -mx {CommonArcSwitches} {RepPrefix}+exe+delta+tempfile+lzma:a1:bt4:mc0:lc5:lp0:pb0:{LzmaDict}:{LzmaWordSize} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      &GroupHasExtension, M1}},
    {{"9 / {TrialTotal}",  "d3p",      "a -mx {CommonArcSwitches} {RepPrefix}+delta+{DictLzpHead}+tempfile+ppmd:{PpmdMem}:{PpmdOrder} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      [] { return GroupHasExtension() && PpmdBudget(RepSize()) && ThisGroup().deltaHelps; }, M1}},
    // FreeArc's -mx with "exe2" for "exe"; PPMD and GRZip swapped out as
    // their budgets on the stored size say. One variant runs.
    {{"10 / {TrialTotal}", "lzma2myx", "a -mx -mc:exe/exe2 {CommonArcSwitches} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      [] { return GroupHasExtension() && PpmdBudget(CopySize()) && GrzipBudget(CopySize()); }, M1}},
    {{"10 / {TrialTotal}", "mxge",     "a -mx -mc:exe/exe2 -mc:ppmd/grzip:m1 {CommonArcSwitches} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      [] { return GroupHasExtension() && !PpmdBudget(CopySize()) && GrzipBudget(CopySize()); }, M1}},
    {{"10 / {TrialTotal}", "mxge2",    "a -mx -mc:exe/exe2 -mc:grzip/lzma:bt4:a1:mc0:{LzmaDict}:{LzmaWordSize} {CommonArcSwitches} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      [] { return GroupHasExtension() && PpmdBudget(CopySize()) && !GrzipBudget(CopySize()); }, M1}},
    {{"10 / {TrialTotal}", "mxlze2",   "a -mx -mc:exe/exe2 -mc:ppmd/lzma:bt4:a1:mc0:{LzmaDict}:{LzmaWordSize} -mc:grzip/lzma:bt4:a1:mc0:{LzmaDict}:{LzmaWordSize} {CommonArcSwitches} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      [] { return GroupHasExtension() && !PpmdBudget(CopySize()) && !GrzipBudget(CopySize()); }, M1}},
    {{"11 / {TrialTotal}", "d4",       "a -mx {CommonArcSwitches} {RepPrefix}+{DictLzpHead}+tempfile+grzip:8mb:m3:l2048:h15:a {GrzipThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      [] { return GroupHasExtension() && GrzipBudget(RepSize()); }, M1}},
    {{"12 / {TrialTotal}", "jpg72",    "a -mx {CommonArcSwitches} {RepPrefix}+exe2+delta+tempfile+lzma:a1:bt4:mc0:lc8:lp0:pb0:{LzmaDict}:{LzmaWordSize} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      &GroupHasExtension, M1}},
}};
// clang-format on

// clang-format off
const std::array<TrialRow, 3> BestRung = {{
    {{"13 / {TrialTotal}", "d3",  "a -mx {CommonArcSwitches} {RepPrefix}+mm+lzp:256mb:92%:145:h23:d1mb+tempfile+grzip:8mb:m1:l2048:h15:a {GrzipThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      [] { return GroupHasExtension() && GrzipBudget(RepSize()) && ThisGroup().mmHelps; }, M1}},
    {{"14 / {TrialTotal}", "d4p", "a -mx {CommonArcSwitches} {RepPrefix}+mm+delta+{DictLzpHead}+tempfile+ppmd:o4:{PpmdMem} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      [] { return GroupHasExtension() && ThisItem().groupExt.value(ThisGroup().groupIndex) != QLatin1String(".DNG") && PpmdBudget(RepSize()) && (ThisGroup().mmHelps || ThisGroup().deltaHelps); }, M1}},
    {{"15 / {TrialTotal}", "d4w", "a -mx {CommonArcSwitches} {RepPrefix}+exe+delta+tempfile+lzma:a1:bt4:mc0:lc0:lp1:pb2:{LzmaDict}:{LzmaWordSize} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      &GroupHasExtension, M1}},
}};
// clang-format on

// PPMD of rising orders.
// clang-format off
const std::array<TrialRow, 5> UltraRung = {{
    {{"16 / {TrialTotal}", "ppmd4",  "a -mx {CommonArcSwitches} {RepPrefix}+{DictLzpHead}+tempfile+ppmd:o4:{PpmdMem} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      [] { return GroupHasExtension() && PpmdBudget(RepSize()); }, M1}},
    {{"17 / {TrialTotal}", "ppmd10", "a -mx {CommonArcSwitches} {RepPrefix}+{DictLzpHead}+tempfile+ppmd:o10:{PpmdMem} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      [] { return GroupHasExtension() && PpmdBudget(RepSize()); }, M1}},
    {{"18 / {TrialTotal}", "ppmd12", "a -mx {CommonArcSwitches} {RepPrefix}+{DictLzpHead}+tempfile+ppmd:o12:{PpmdMem} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      [] { return GroupHasExtension() && PpmdBudget(RepSize()); }, M1}},
    {{"19 / {TrialTotal}", "ppmd16", "a -mx {CommonArcSwitches} {RepPrefix}+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:305:h23:d1mb+tempfile+ppmd:o32:{PpmdMem} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      [] { return GroupHasExtension() && PpmdBudget(RepSize()); }, M1}},
    {{"20 / {TrialTotal}", "ppmd24", "a -mx {CommonArcSwitches} {RepPrefix}+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:225:h23:d1mb+tempfile+ppmd:o24:{PpmdMem} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      [] { return GroupHasExtension() && PpmdBudget(RepSize()); }, M1}},
}};
// clang-format on

// clang-format off
const std::array<TrialRow, 6> ExtremeRung = {{
    {{"21 / {TrialTotal}", "bcj11", "a -mx {CommonArcSwitches} {RepPrefix}+mm+delta+{DictLzpHead}+tempfile+ppmd:o16:{PpmdMem} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      [] { return GroupHasExtension() && PpmdBudget(RepSize()) && (ThisGroup().mmHelps || ThisGroup().deltaHelps); }, M1}},
    {{"22 / {TrialTotal}", "bcj12", "a -mx {CommonArcSwitches} {RepPrefix}+dict:128mb+tempfile+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      [] { return GroupHasExtension() && ThisGroup().dictHelps; }, M1}},
    {{"23 / {TrialTotal}", "bcj21", "a -mx {CommonArcSwitches} {RepPrefix}+mm+tempfile+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      [] { return GroupHasExtension() && ThisGroup().mmHelps && !ThisGroup().mmC1Better && !ThisGroup().mmLc8Better; }, M1}},
    {{"24 / {TrialTotal}", "d8",    "a -mx {CommonArcSwitches} {RepPrefix}+exe+tempfile+lzma:a1:bt4:mc0:lc0:lp1:pb2:{LzmaDict}:{LzmaWordSize} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      &GroupHasExtension, M1}},
    {{"25 / {TrialTotal}", "d16",   "a -mx {CommonArcSwitches} {RepPrefix}+{DictLzpHead}+tempfile+grzip:8mb:m1:l2048:h15:a:d {GrzipThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      [] { return GroupHasExtension() && GrzipBudget(RepSize()); }, M1}},
    {{"26 / {TrialTotal}", "d32",   "a -mx {CommonArcSwitches} {RepPrefix}+{DictLzpHead}+tempfile+grzip:8mb:m2:l2048:h15:a {GrzipThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      [] { return GroupHasExtension() && GrzipBudget(RepSize()); }, M1}},
}};
// clang-format on

// clang-format off
const std::array<TrialRow, 6> Extreme2Rung = {{
    {{"27 / {TrialTotal}", "ppmd20",                     "a -mx {CommonArcSwitches} {RepPrefix}+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:185:h23:d1mb+tempfile+ppmd:o20:{PpmdMem} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      [] { return GroupHasExtension() && PpmdBudget(RepSize()); }, M1}},
    {{"28 / {TrialTotal}", "ppmd28",                     "a -mx {CommonArcSwitches} {RepPrefix}+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:265:h23:d1mb+tempfile+ppmd:o28:{PpmdMem} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      [] { return GroupHasExtension() && PpmdBudget(RepSize()); }, M1}},
    {{"29 / {TrialTotal}", "b2",                         "a -mx {CommonArcSwitches} {RepPrefix}+{DictLzpHead}+tempfile+grzip:8mb:m4:l2048:h15:a {GrzipThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      [] { return GroupHasExtension() && GrzipBudget(RepSize()); }, M1}},
    // The long-repetition head; judged on the sizes its own fixed trials left.
    {{"30 / {TrialTotal}", "grzip_m2",                   "a -mx {CommonArcSwitches} {RepL8192Prefix}+dict:b128mb+grzip:m2:l:a:b8mb:h15 {GrzipThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      [] { return GroupHasExtension() && GrzipBudget(ThisItem().trialSize["rep_8192_dict"]); }, M1}},
    {{"31 / {TrialTotal}", "lzma_rep_8192_dict_p_lzp",   "a -mx {CommonArcSwitches} {RepL8192Prefix}+dict:p:b128mb+lzp:l305:h18:b256mb+tempfile+lzma:a1:bt4:mc0:{LzmaDict}:{LzmaWordSize} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      [] { return GroupHasExtension() && ThisGroup().dictHelps; }, M1}},
    {{"32 / {TrialTotal}", "ppmd32_rep_8192_dict_p_lzp", "a -mx {CommonArcSwitches} {RepL8192Prefix}+dict:p:b128mb+lzp:l305:h18:b256mb+tempfile+ppmd:o32:{PpmdMem} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      [] { return GroupHasExtension() && PpmdBudget(ThisItem().trialSize["rep_8192_dict_p_lzp"]); }, M1}},
}};
// clang-format on

struct Rung {
    std::span<const TrialRow> rows;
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

std::span<const shared::TrialRow> BitmapFilterTable() { return BitmapTable; }
std::span<const std::string_view> BitmapFilterExtensions() { return Bitmaps; }

std::span<const shared::TrialRow> LadderRungTable(int rung) { return Rungs.at(size_t(rung)).rows; }

} // namespace worker

void LevelLadder()
{
    using namespace worker;
    using shared::ElapsedTimeUpdate;

    ElapsedTimeUpdate();
    if (GroupExtIn(BitmapFilterExtensions()))
        shared::RunTrialRows(BitmapFilterTable());
    ElapsedTimeUpdate();
    for (const Rung& rung : Rungs) {
        shared::RunTrialRows(rung.rows);
        if (shared::Words().level == rung.level)
            return;
    }
}
