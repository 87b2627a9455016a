/*
 * Holds the constant rows of the final assembly in three tables: the general finals, the
 * executable group's finals and the strong compressors' finals. Each row comes from worker::Final
 * in the header. It runs only when its tag won a group and appends one part to the item's archive.
 * Its argument text keeps brace placeholders such as {LzmaDict} or {Lz2BestWordSize}, which take
 * their values from the item's state when the row runs. FinalAssembly walks ExeFinals, then
 * GeneralFinals, then StrongFinals, and offers all three tables for early runs beforehand, holding
 * back any row that TunedLater matches. The order of the rows inside each table is the order in
 * which their parts join the archive.
 */
#include "worker/finaltables.h"

#include "shared/arcargs.h"

namespace worker {

using shared::TagWon;
using shared::TrialRow;
// Each row appends one part to the item's archive, packing its own list.
using Arc = shared::Arc<shared::Runs::Final>;

// One part per method list that won a group. Every row appends to the item's
// archive and packs only its own list; a row whose tag won nothing only shows
// its caption. The lzma row takes the tuned word size, match cycles and delta
// switch; every other row uses the user's word size.
// clang-format off
constexpr auto GeneralFinalsRows = std::to_array<TrialRow>({
    Final("Final compression - 1 / 36",  "lzma",                       Arc::Mx<"{RepPrefix}+exe{LzmaDelta}+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:{LzmaBestWordSize}:{LzmaMatchCycles}">),
    // the repetition filter alone leads in place of "-mx"
    Final("Final compression - 2 / 36",  "rep",                        Arc::Head<"{RepPrefix}">),
    Final("Final compression - 2 / 36",  "rep_8192",                   Arc::Head<"{RepL8192Prefix}">),
    Final("Final compression - 2 / 36",  "rep_8192_dict",              Arc::Head<"{RepL8192Prefix}+dict:b128mb">),
    Final("Final compression - 2 / 36",  "rep_8192_dict_p_lzp",        Arc::Head<"{RepL8192Prefix}+dict:p:b128mb+lzp:l305:h18:b256mb">),
    Final("Final compression - 3 / 36",  "ppmd",                       Arc::Mx<"{RepPrefix}+{DictLzpHead}+tempfile+ppmd:{PpmdMem}:{PpmdOrder}">),
    Final("Final compression - 4 / 36",  "wav7",                       Arc::Mx<"{RepPrefix}+tta:m3">),
    Final("Final compression - 5 / 36",  "d4w",                        Arc::Mx<"{RepPrefix}+exe+delta+lzma:a1:bt4:mc0:lc0:lp1:pb2:{LzmaDict}:{LzmaWordSize}">),
    Final("Final compression - 6 / 36",  "d3p",                        Arc::Mx<"{RepPrefix}+delta+{DictLzpHead}+tempfile+ppmd:{PpmdMem}:{PpmdOrder}">),
    Final("Final compression - 7 / 36",  "bmp7",                       Arc::Mx<"{RepPrefix}+exe+delta+lzma:a1:bt4:mc0:lc5:lp0:pb0:{LzmaDict}:{LzmaWordSize}">),
    Final("Final compression - 8 / 36",  "d4p",                        Arc::Mx<"{RepPrefix}+mm+delta+{DictLzpHead}+tempfile+ppmd:o4:{PpmdMem}">),
    Final("Final compression - 9 / 36",  "jpg7",                       Arc::Mx<"{RepPrefix}+exe+delta+lzma:a1:bt4:mc0:lc8:lp0:pb0:{LzmaDict}:{LzmaWordSize}">),
    Final("Final compression - 10 / 36", "ppmd4",                      Arc::Mx<"{RepPrefix}+{DictLzpHead}+tempfile+ppmd:o4:{PpmdMem}">),
    Final("Final compression - 11 / 36", "def",                        Arc::Mx<"{RepPrefix}+{DictLzpHead}+tempfile+grzip:8mb:m1:l2048:h15:a">),
    Final("Final compression - 12 / 36", "lzma2",                      Arc::Mx<"{RepPrefix}+exe2+delta+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize}">),
    // the archiver's own choice by size, with "-mc:" switches before the common ones
    Final("Final compression - 13 / 36", "lzmamyx",                    Arc::Mx<"">),
    Final("Final compression - 14 / 36", "mxg",                        Arc::Switches<"-mc:ppmd/grzip:m1">),
    Final("Final compression - 15 / 36", "mxg2",                       Arc::Switches<"-mc:grzip/lzma:bt4:a1:mc0:{LzmaDict}:{LzmaWordSize}">),
    Final("Final compression - 16 / 36", "mxlz",                       Arc::Switches<"-mc:ppmd/lzma:bt4:a1:mc0:{LzmaDict}:{LzmaWordSize} -mc:grzip/lzma:bt4:a1:mc0:{LzmaDict}:{LzmaWordSize}">),
    Final("Final compression - 17 / 36", "lzma2myx",                   Arc::Switches<"-mc:exe/exe2">),
    Final("Final compression - 18 / 36", "mxge",                       Arc::Switches<"-mc:exe/exe2 -mc:ppmd/grzip:m1">),
    Final("Final compression - 19 / 36", "mxge2",                      Arc::Switches<"-mc:exe/exe2 -mc:grzip/lzma:bt4:a1:mc0:{LzmaDict}:{LzmaWordSize}">),
    Final("Final compression - 20 / 36", "mxlze2",                     Arc::Switches<"-mc:exe/exe2 -mc:ppmd/lzma:bt4:a1:mc0:{LzmaDict}:{LzmaWordSize} -mc:grzip/lzma:bt4:a1:mc0:{LzmaDict}:{LzmaWordSize}">),
    Final("Final compression - 21 / 36", "jpg72",                      Arc::Mx<"{RepPrefix}+exe2+delta+lzma:a1:bt4:mc0:lc8:lp0:pb0:{LzmaDict}:{LzmaWordSize}">),
    Final("Final compression - 22 / 36", "ppmd10",                     Arc::Mx<"{RepPrefix}+{DictLzpHead}+tempfile+ppmd:o10:{PpmdMem}">),
    Final("Final compression - 23 / 36", "d4",                         Arc::Mx<"{RepPrefix}+{DictLzpHead}+tempfile+grzip:8mb:m3:l2048:h15:a">),
    Final("Final compression - 24 / 36", "ppmd12",                     Arc::Mx<"{RepPrefix}+{DictLzpHead}+tempfile+ppmd:o12:{PpmdMem}">),
    Final("Final compression - 25 / 36", "d3",                         Arc::Mx<"{RepPrefix}+mm+lzp:256mb:92%:145:h23:d1mb+tempfile+grzip:8mb:m1:l2048:h15:a">),
    Final("Final compression - 26 / 36", "ppmd16",                     Arc::Mx<"{RepPrefix}+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:305:h23:d1mb+tempfile+ppmd:o32:{PpmdMem}">),
    Final("Final compression - 27 / 36", "ppmd24",                     Arc::Mx<"{RepPrefix}+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:225:h23:d1mb+tempfile+ppmd:o24:{PpmdMem}">),
    Final("Final compression - 28 / 36", "ppmd20",                     Arc::Mx<"{RepPrefix}+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:185:h23:d1mb+tempfile+ppmd:o20:{PpmdMem}">),
    Final("Final compression - 29 / 36", "ppmd28",                     Arc::Mx<"{RepPrefix}+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:265:h23:d1mb+tempfile+ppmd:o28:{PpmdMem}">),
    Final("Final compression - 30 / 36", "bcj11",                      Arc::Mx<"{RepPrefix}+mm+delta+{DictLzpHead}+tempfile+ppmd:o16:{PpmdMem}">),
    Final("Final compression - 31 / 36", "bcj12",                      Arc::Mx<"{RepPrefix}+dict:128mb+tempfile+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize}">),
    Final("Final compression - 32 / 36", "bcj21",                      Arc::Mx<"{RepPrefix}+mm+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize}">),
    Final("Final compression - 32 / 36", "mm1_lzma",                   Arc::Mx<"{RepPrefix}+mm:c1+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize}">),
    Final("Final compression - 32 / 36", "mm_lzma008",                 Arc::Mx<"{RepPrefix}+mm+lzma:a1:bt4:mc0:lc8:lp0:pb0:{LzmaDict}:{LzmaWordSize}">),
    Final("Final compression - 33 / 36", "d8",                         Arc::Mx<"{RepPrefix}+exe+lzma:a1:bt4:mc0:lc0:lp1:pb2:{LzmaDict}:{LzmaWordSize}">),
    Final("Final compression - 34 / 36", "d16",                        Arc::Mx<"{RepPrefix}+{DictLzpHead}+tempfile+grzip:8mb:m1:l2048:h15:a:d">),
    Final("Final compression - 35 / 36", "d32",                        Arc::Mx<"{RepPrefix}+{DictLzpHead}+tempfile+grzip:8mb:m2:l2048:h15:a">),
    Final("Final compression - 36 / 36", "b2",                         Arc::Mx<"{RepPrefix}+{DictLzpHead}+tempfile+grzip:8mb:m4:l2048:h15:a">),
    Final("Final compression - 36 / 36", "grzip_m2",                   Arc::Mx<"{RepL8192Prefix}+dict:b128mb+grzip:m2:l:a:b8mb:h15">),
    Final("Final compression - 36 / 36", "ppmd32_rep_8192_dict_p_lzp", Arc::Mx<"{RepL8192Prefix}+dict:p:b128mb+lzp:l305:h18:b256mb+tempfile+ppmd:o32:{PpmdMem}">),
    Final("Final compression - 36 / 36", "lzma_rep_8192_dict_p_lzp",   Arc::Mx<"{RepL8192Prefix}+dict:p:b128mb+lzp:l305:h18:b256mb+tempfile+lzma:a1:bt4:mc0:{LzmaDict}:{LzmaWordSize}">),
    // stored as they are
    Final("Final compression - 36 / 36", "copy",                       Arc::Stored),
});
// Row order matters beyond the captions. FinalAssembly plans subspan(1) of this table before
// TuneLzmaGroup runs, so it relies on the lzma row being index 0. If another row moves to the
// front, the lzma row would be planned with the match cycles and word size from before the tuning,
// and the moved row would never be planned early. Several captions repeat, such as "2 / 36", "32 /
// 36" and "36 / 36", so a caption is step text and not the row's position. The span is
// constant-initialized from a constexpr array, so other files can read it during their own static
// initialization.
const std::span<const TrialRow> GeneralFinals = GeneralFinalsRows;
// clang-format on

// The executable group's lists: one of these runs per item, with the method
// its trial used; lz2 and lz02 take the word size and delta switch their
// tuning left.
// clang-format off
constexpr auto ExeFinalsRows = std::to_array<TrialRow>({
    Final("Final compression EXE",                   "lz01",            Arc::Mx<"">),
    Final("Final compression EXE",                   "lz2",             Arc::Mx<"{RepPrefix}+exe{Lz2Delta}+tempfile+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:{Lz2BestWordSize}">),
    Final("Final compression EXE",                   "lz02",            Arc::Mx<"{RepPrefix}+exe2{Lz02Delta}+tempfile+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:{Lz02BestWordSize}">),
    Final("Final compression EXE",                   "lz03",            Arc::Switches<"-mc:exe/exe2">),
    Final("Final compression EXE",                   "lz04",            Arc::Mx<"{RepPrefix}+exe+delta+tempfile+lzma:a1:bt4:lc8:lp0:pb2:{LzmaDict}:{LzmaWordSize}">),
    Final("Final compression EXE",                   "lz05",            Arc::Mx<"{RepPrefix}+exe+delta+tempfile+lzma:a1:bt4:lc8:lp0:pb0:{LzmaDict}:{LzmaWordSize}">),
    Final("Final compression EXE",                   "lz06",            Arc::Mx<"{RepPrefix}+exe2+delta+tempfile+lzma:a1:bt4:lc8:lp0:pb2:{LzmaDict}:{LzmaWordSize}">),
    Final("Final compression EXE",                   "lz07",            Arc::Mx<"{RepPrefix}+exe2+delta+tempfile+lzma:a1:bt4:lc8:lp0:pb0:{LzmaDict}:{LzmaWordSize}">),
    Final("Final compression EXE",                   "lz09",            Arc::Stored),
    Final("Final compression EXE (Razor)",           "exe_razor",       Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+tempfile+razor1037:64M">),
    Final("Final compression EXE (Kanzi-TPAQ)",      "exe_tpaq",        Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+kanzi23:\"b 10m -e TPAQ -t RLT\"">),
    Final("Final compression EXE (Kanzi-TPAQX)",     "exe_tpaqx",       Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+kanzi23:\"b 5m -e TPAQX -t RLT\"">),
    Final("Final compression EXE (lpaq8)",           "exe_lpaq8",       Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+tempfile+lpaq8:6">),
    // the filter leads and the repetition stage follows PAQ8px
    Final("Final compression EXE (paq8px)",          "exe_paq8px",      Arc::Mx<"-m={ExeFilter}+delta+paq8px159:3+{RepTail}">),
    Final("Final compression EXE (fp8)",             "exe_fp8",         Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+fp8_v6:3">),
    Final("Final compression EXE (zpaq_m1)",         "exe_zpaq_m1",     Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+zpaq:\"m1 -t{ZpaqThreads}\"">),
    Final("Final compression EXE (zpaq_m2)",         "exe_zpaq_m2",     Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+zpaq:\"m2 -t{ZpaqThreads}\"">),
    Final("Final compression EXE (zpaq_m3)",         "exe_zpaq_m3",     Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+zpaq:\"m3 -t{ZpaqThreads}\"">),
    Final("Final compression EXE (zpaq_m4)",         "exe_zpaq_m4",     Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+zpaq:\"m4 -t{ZpaqThreads}\"">),
    Final("Final compression EXE (zpaq_m5)",         "exe_zpaq_m5",     Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+zpaq:\"m5 -t{ZpaqThreads}\"">),
    Final("Final compression EXE (mcm084_fast)",     "exe_mcm084_fast", Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+mcm084:f7">),
    Final("Final compression EXE (mcm084_mid)",      "exe_mcm084_mid",  Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+mcm084:m7">),
    Final("Final compression EXE (mcm084_high)",     "exe_mcm084_high", Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+mcm084:h7">),
    Final("Final compression EXE (mcm084_max)",      "exe_mcm084_max",  Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+mcm084:x7">),
    Final("Final compression EXE (mcm083_fast)",     "exe_mcm083_fast", Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+mcm083:f7">),
    Final("Final compression EXE (mcm083_mid)",      "exe_mcm083_mid",  Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+mcm083:m7">),
    Final("Final compression EXE (mcm083_high)",     "exe_mcm083_high", Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+mcm083:h7">),
    Final("Final compression EXE (mcm083_max)",      "exe_mcm083_max",  Arc::Mx<"{RepPrefix}+{ExeFilter}+delta+mcm083:x7">),
});
// GroupLoop offers this table early through OfferExeFinalEarly right after ExeMethodAssignment.
// FinalAssembly offers it again and runs it after TuneExeGroupLz2 and TuneExeGroupLz02, so by then
// {Lz2BestWordSize}, {Lz02BestWordSize} and the delta switches hold their tuned values. TunedLater
// keeps a row out of the early offers only when its tag equals the tag of one of the three tune
// sets. If a tag here is renamed without the matching tune set, the row could start early with
// untuned values. Rows whose method runs an outside model go through {ExeFilter} and delta first.
const std::span<const TrialRow> ExeFinals = ExeFinalsRows;
// clang-format on

// The slow, strong compressors, with the method their trial used. Their
// check boxes and size limits gated the trials only; here the won flag alone
// decides. Some captions show only when their step runs.
// clang-format off
constexpr auto StrongFinalsRows = std::to_array<TrialRow>({
    Final("Final compression - TPAQ",             "d2",          Arc::Mx<"{RepPrefix}+kanzi23:\"b 10m -e TPAQ -t None\"">),
    Final("Final compression - Razor",            "razor",       Arc::Mx<"{RepPrefix}+razor1037:64M">, TagWon),
    Final("Final compression - TPAQX",            "bcj22",       Arc::Mx<"{RepPrefix}+kanzi23:\"b 5m -e TPAQX -t None\"">),
    Final("Final compression - CM+BWTS",          "knz_cm_bwts", Arc::Mx<"{RepPrefix}+kanzi23:\"b 16m -e CM -t BWTS\"">),
    Final("Final compression - MCM 0.84 (max)",   "mcm084_max",  Arc::Mx<"{RepPrefix}+mcm084:x7">),
    Final("Final compression - MCM 0.84 (high)",  "mcm084_high", Arc::Mx<"{RepPrefix}+mcm084:h7">),
    Final("Final compression - MCM 0.84 (mid)",   "mcm084_mid",  Arc::Mx<"{RepPrefix}+mcm084:m7">),
    Final("Final compression - MCM 0.84 (fast)",  "mcm084_fast", Arc::Mx<"{RepPrefix}+mcm084:f7">),
    Final("Final compression - MCM 0.83 (max)",   "mcm083_max",  Arc::Mx<"{RepPrefix}+mcm083:x7">),
    Final("Final compression - MCM 0.83 (high)",  "mcm083_high", Arc::Mx<"{RepPrefix}+mcm083:h7">),
    Final("Final compression - MCM 0.83 (mid)",   "mcm083_mid",  Arc::Mx<"{RepPrefix}+mcm083:m7">),
    Final("Final compression - MCM 0.83 (fast)",  "mcm083_fast", Arc::Mx<"{RepPrefix}+mcm083:f7">),
    Final("Final compression - lzp L4",           "lzp_L4",      Arc::Mx<"{PrecompRepPrefix}+lzp:64mb:l16:h18">, TagWon),
    Final("Final compression - zpaq (m1)",        "zpaq_m1",     Arc::Mx<"{RepPrefix}+zpaq:\"m1 -t{ZpaqThreads}\"">, TagWon),
    Final("Final compression - zpaq (m2)",        "zpaq_m2",     Arc::Mx<"{RepPrefix}+zpaq:\"m2 -t{ZpaqThreads}\"">, TagWon),
    Final("Final compression - zpaq (m3)",        "zpaq_m3",     Arc::Mx<"{RepPrefix}+zpaq:\"m3 -t{ZpaqThreads}\"">, TagWon),
    Final("Final compression - zpaq (m4)",        "zpaq_m4",     Arc::Mx<"{RepPrefix}+zpaq:\"m4 -t{ZpaqThreads}\"">, TagWon),
    Final("Final compression - zpaq (m5)",        "zpaq_m5",     Arc::Mx<"{RepPrefix}+zpaq:\"m5 -t{ZpaqThreads}\"">, TagWon),
    Final("Final compression - lpaq8",            "lpaq8",       Arc::Mx<"{RepPrefix}+lpaq8:6">, TagWon),
    Final("Final compression - fp8",              "fp8",         Arc::Mx<"{RepPrefix}+fp8_v6:3">, TagWon),
    // PAQ8px leads the chain, the repetition stage follows it
    Final("Final compression - paq8px",           "paq8px",      Arc::Mx<"-m=paq8px159:3+{RepTail}">, TagWon),
});
// In FinalAssembly this table runs last, so its parts follow every general part in the archive.
// PlanFinals plans it twice, once with the executable and general rows and again after
// TuneLzmaGroup, so the planning must cope with seeing the same rows again. Rows passed TagWon as
// captionIf show their caption only when they run. The others always show theirs as step text,
// even when the run is skipped. Most of these rows start their chain with {RepPrefix}. The lzp row
// starts with {PrecompRepPrefix}, and paq8px puts {RepTail} last.
const std::span<const TrialRow> StrongFinals = StrongFinalsRows;
// clang-format on

} // namespace worker
