#include "worker/finaltables.h"

namespace worker {

using shared::TagWon;
using shared::TrialRow;

// One part per method list that won a group. Every row appends to the item's
// archive and packs only its own list; a row whose tag won nothing only shows
// its caption. The lzma row takes the tuned word size, match cycles and delta
// switch; every other row uses the user's word size.
// clang-format off
const std::array<TrialRow, 45> GeneralFinals = {{
    Final("Final compression - 1 / 36",  "lzma",                       "a --append -mx {CommonArcSwitches} {RepPrefix}+exe{LzmaDelta}+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:{LzmaBestWordSize}:{LzmaMatchCycles} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    // the repetition filter alone leads in place of "-mx"
    Final("Final compression - 2 / 36",  "rep",                        "a --append {RepPrefix} {CommonArcSwitches} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 2 / 36",  "rep_8192",                   "a --append {RepL8192Prefix} {CommonArcSwitches} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 2 / 36",  "rep_8192_dict",              "a --append {RepL8192Prefix}+dict:b128mb {CommonArcSwitches} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 2 / 36",  "rep_8192_dict_p_lzp",        "a --append {RepL8192Prefix}+dict:p:b128mb+lzp:l305:h18:b256mb {CommonArcSwitches} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 3 / 36",  "ppmd",                       "a --append -mx {CommonArcSwitches} {RepPrefix}+{DictLzpHead}+tempfile+ppmd:{PpmdMem}:{PpmdOrder} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 4 / 36",  "wav7",                       "a --append -mx {CommonArcSwitches} {RepPrefix}+tta:m3 {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 5 / 36",  "d4w",                        "a --append -mx {CommonArcSwitches} {RepPrefix}+exe+delta+lzma:a1:bt4:mc0:lc0:lp1:pb2:{LzmaDict}:{LzmaWordSize} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 6 / 36",  "d3p",                        "a --append -mx {CommonArcSwitches} {RepPrefix}+delta+{DictLzpHead}+tempfile+ppmd:{PpmdMem}:{PpmdOrder} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 7 / 36",  "bmp7",                       "a --append -mx {CommonArcSwitches} {RepPrefix}+exe+delta+lzma:a1:bt4:mc0:lc5:lp0:pb0:{LzmaDict}:{LzmaWordSize} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 8 / 36",  "d4p",                        "a --append -mx {CommonArcSwitches} {RepPrefix}+mm+delta+{DictLzpHead}+tempfile+ppmd:o4:{PpmdMem} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 9 / 36",  "jpg7",                       "a --append -mx {CommonArcSwitches} {RepPrefix}+exe+delta+lzma:a1:bt4:mc0:lc8:lp0:pb0:{LzmaDict}:{LzmaWordSize} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 10 / 36", "ppmd4",                      "a --append -mx {CommonArcSwitches} {RepPrefix}+{DictLzpHead}+tempfile+ppmd:o4:{PpmdMem} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 11 / 36", "def",                        "a --append -mx {CommonArcSwitches} {RepPrefix}+{DictLzpHead}+tempfile+grzip:8mb:m1:l2048:h15:a {GrzipThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 12 / 36", "lzma2",                      "a --append -mx {CommonArcSwitches} {RepPrefix}+exe2+delta+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    // the archiver's own choice by size, with "-mc:" switches before the common ones
    Final("Final compression - 13 / 36", "lzmamyx",                    "a --append -mx {CommonArcSwitches} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 14 / 36", "mxg",                        "a --append -mx -mc:ppmd/grzip:m1 {CommonArcSwitches} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 15 / 36", "mxg2",                       "a --append -mx -mc:grzip/lzma:bt4:a1:mc0:{LzmaDict}:{LzmaWordSize} {CommonArcSwitches} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 16 / 36", "mxlz",                       "a --append -mx -mc:ppmd/lzma:bt4:a1:mc0:{LzmaDict}:{LzmaWordSize} -mc:grzip/lzma:bt4:a1:mc0:{LzmaDict}:{LzmaWordSize} {CommonArcSwitches} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 17 / 36", "lzma2myx",                   "a --append -mx -mc:exe/exe2 {CommonArcSwitches} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 18 / 36", "mxge",                       "a --append -mx -mc:exe/exe2 -mc:ppmd/grzip:m1 {CommonArcSwitches} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 19 / 36", "mxge2",                      "a --append -mx -mc:exe/exe2 -mc:grzip/lzma:bt4:a1:mc0:{LzmaDict}:{LzmaWordSize} {CommonArcSwitches} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 20 / 36", "mxlze2",                     "a --append -mx -mc:exe/exe2 -mc:ppmd/lzma:bt4:a1:mc0:{LzmaDict}:{LzmaWordSize} -mc:grzip/lzma:bt4:a1:mc0:{LzmaDict}:{LzmaWordSize} {CommonArcSwitches} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 21 / 36", "jpg72",                      "a --append -mx {CommonArcSwitches} {RepPrefix}+exe2+delta+lzma:a1:bt4:mc0:lc8:lp0:pb0:{LzmaDict}:{LzmaWordSize} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 22 / 36", "ppmd10",                     "a --append -mx {CommonArcSwitches} {RepPrefix}+{DictLzpHead}+tempfile+ppmd:o10:{PpmdMem} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 23 / 36", "d4",                         "a --append -mx {CommonArcSwitches} {RepPrefix}+{DictLzpHead}+tempfile+grzip:8mb:m3:l2048:h15:a {GrzipThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 24 / 36", "ppmd12",                     "a --append -mx {CommonArcSwitches} {RepPrefix}+{DictLzpHead}+tempfile+ppmd:o12:{PpmdMem} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 25 / 36", "d3",                         "a --append -mx {CommonArcSwitches} {RepPrefix}+mm+lzp:256mb:92%:145:h23:d1mb+tempfile+grzip:8mb:m1:l2048:h15:a {GrzipThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 26 / 36", "ppmd16",                     "a --append -mx {CommonArcSwitches} {RepPrefix}+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:305:h23:d1mb+tempfile+ppmd:o32:{PpmdMem} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 27 / 36", "ppmd24",                     "a --append -mx {CommonArcSwitches} {RepPrefix}+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:225:h23:d1mb+tempfile+ppmd:o24:{PpmdMem} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 28 / 36", "ppmd20",                     "a --append -mx {CommonArcSwitches} {RepPrefix}+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:185:h23:d1mb+tempfile+ppmd:o20:{PpmdMem} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 29 / 36", "ppmd28",                     "a --append -mx {CommonArcSwitches} {RepPrefix}+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:265:h23:d1mb+tempfile+ppmd:o28:{PpmdMem} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 30 / 36", "bcj11",                      "a --append -mx {CommonArcSwitches} {RepPrefix}+mm+delta+{DictLzpHead}+tempfile+ppmd:o16:{PpmdMem} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 31 / 36", "bcj12",                      "a --append -mx {CommonArcSwitches} {RepPrefix}+dict:128mb+tempfile+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 32 / 36", "bcj21",                      "a --append -mx {CommonArcSwitches} {RepPrefix}+mm+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 32 / 36", "mm1_lzma",                   "a --append -mx {CommonArcSwitches} {RepPrefix}+mm:c1+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 32 / 36", "mm_lzma008",                 "a --append -mx {CommonArcSwitches} {RepPrefix}+mm+lzma:a1:bt4:mc0:lc8:lp0:pb0:{LzmaDict}:{LzmaWordSize} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 33 / 36", "d8",                         "a --append -mx {CommonArcSwitches} {RepPrefix}+exe+lzma:a1:bt4:mc0:lc0:lp1:pb2:{LzmaDict}:{LzmaWordSize} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 34 / 36", "d16",                        "a --append -mx {CommonArcSwitches} {RepPrefix}+{DictLzpHead}+tempfile+grzip:8mb:m1:l2048:h15:a:d {GrzipThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 35 / 36", "d32",                        "a --append -mx {CommonArcSwitches} {RepPrefix}+{DictLzpHead}+tempfile+grzip:8mb:m2:l2048:h15:a {GrzipThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 36 / 36", "b2",                         "a --append -mx {CommonArcSwitches} {RepPrefix}+{DictLzpHead}+tempfile+grzip:8mb:m4:l2048:h15:a {GrzipThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 36 / 36", "grzip_m2",                   "a --append -mx {CommonArcSwitches} {RepL8192Prefix}+dict:b128mb+grzip:m2:l:a:b8mb:h15 {GrzipThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 36 / 36", "ppmd32_rep_8192_dict_p_lzp", "a --append -mx {CommonArcSwitches} {RepL8192Prefix}+dict:p:b128mb+lzp:l305:h18:b256mb+tempfile+ppmd:o32:{PpmdMem} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - 36 / 36", "lzma_rep_8192_dict_p_lzp",   "a --append -mx {CommonArcSwitches} {RepL8192Prefix}+dict:p:b128mb+lzp:l305:h18:b256mb+tempfile+lzma:a1:bt4:mc0:{LzmaDict}:{LzmaWordSize} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    // stored as they are
    Final("Final compression - 36 / 36", "copy",                       "a --append -m0 {CommonArcSwitches} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
}};
// clang-format on

// The executable group's lists: one of these runs per item, with the method
// its trial used; lz2 and lz02 take the word size and delta switch their
// tuning left.
// clang-format off
const std::array<TrialRow, 28> ExeFinals = {{
    Final("Final compression EXE",                   "lz01",            "a --append -mx {CommonArcSwitches} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression EXE",                   "lz2",             "a --append -mx {CommonArcSwitches} {RepPrefix}+exe{Lz2Delta}+tempfile+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:{Lz2BestWordSize} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression EXE",                   "lz02",            "a --append -mx {CommonArcSwitches} {RepPrefix}+exe2{Lz02Delta}+tempfile+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:{Lz02BestWordSize} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression EXE",                   "lz03",            "a --append -mx -mc:exe/exe2 {CommonArcSwitches} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression EXE",                   "lz04",            "a --append -mx {CommonArcSwitches} {RepPrefix}+exe+delta+tempfile+lzma:a1:bt4:lc8:lp0:pb2:{LzmaDict}:{LzmaWordSize} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression EXE",                   "lz05",            "a --append -mx {CommonArcSwitches} {RepPrefix}+exe+delta+tempfile+lzma:a1:bt4:lc8:lp0:pb0:{LzmaDict}:{LzmaWordSize} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression EXE",                   "lz06",            "a --append -mx {CommonArcSwitches} {RepPrefix}+exe2+delta+tempfile+lzma:a1:bt4:lc8:lp0:pb2:{LzmaDict}:{LzmaWordSize} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression EXE",                   "lz07",            "a --append -mx {CommonArcSwitches} {RepPrefix}+exe2+delta+tempfile+lzma:a1:bt4:lc8:lp0:pb0:{LzmaDict}:{LzmaWordSize} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression EXE",                   "lz09",            "a --append -m0 {CommonArcSwitches} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression EXE (Razor)",           "exe_razor",       "a --append -mx {CommonArcSwitches} {RepPrefix}+{ExeFilter}+delta+tempfile+razor1037:64M {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression EXE (Kanzi-TPAQ)",      "exe_tpaq",        "a --append -mx {CommonArcSwitches} {RepPrefix}+{ExeFilter}+delta+kanzi23:\"b 10m -e TPAQ -t RLT\" {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression EXE (Kanzi-TPAQX)",     "exe_tpaqx",       "a --append -mx {CommonArcSwitches} {RepPrefix}+{ExeFilter}+delta+kanzi23:\"b 5m -e TPAQX -t RLT\" {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression EXE (lpaq8)",           "exe_lpaq8",       "a --append -mx {CommonArcSwitches} {RepPrefix}+{ExeFilter}+delta+tempfile+lpaq8:6 {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    // the filter leads and the repetition stage follows PAQ8px
    Final("Final compression EXE (paq8px)",          "exe_paq8px",      "a --append -mx {CommonArcSwitches} -m={ExeFilter}+delta+paq8px159:3+{RepTail} {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression EXE (fp8)",             "exe_fp8",         "a --append -mx {CommonArcSwitches} {RepPrefix}+{ExeFilter}+delta+fp8_v6:3 {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression EXE (zpaq_m1)",         "exe_zpaq_m1",     "a --append -mx {CommonArcSwitches} {RepPrefix}+{ExeFilter}+delta+zpaq:\"m1 -t{ZpaqThreads}\" {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression EXE (zpaq_m2)",         "exe_zpaq_m2",     "a --append -mx {CommonArcSwitches} {RepPrefix}+{ExeFilter}+delta+zpaq:\"m2 -t{ZpaqThreads}\" {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression EXE (zpaq_m3)",         "exe_zpaq_m3",     "a --append -mx {CommonArcSwitches} {RepPrefix}+{ExeFilter}+delta+zpaq:\"m3 -t{ZpaqThreads}\" {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression EXE (zpaq_m4)",         "exe_zpaq_m4",     "a --append -mx {CommonArcSwitches} {RepPrefix}+{ExeFilter}+delta+zpaq:\"m4 -t{ZpaqThreads}\" {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression EXE (zpaq_m5)",         "exe_zpaq_m5",     "a --append -mx {CommonArcSwitches} {RepPrefix}+{ExeFilter}+delta+zpaq:\"m5 -t{ZpaqThreads}\" {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression EXE (mcm084_fast)",     "exe_mcm084_fast", "a --append -mx {CommonArcSwitches} {RepPrefix}+{ExeFilter}+delta+mcm084:f7 {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression EXE (mcm084_mid)",      "exe_mcm084_mid",  "a --append -mx {CommonArcSwitches} {RepPrefix}+{ExeFilter}+delta+mcm084:m7 {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression EXE (mcm084_high)",     "exe_mcm084_high", "a --append -mx {CommonArcSwitches} {RepPrefix}+{ExeFilter}+delta+mcm084:h7 {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression EXE (mcm084_max)",      "exe_mcm084_max",  "a --append -mx {CommonArcSwitches} {RepPrefix}+{ExeFilter}+delta+mcm084:x7 {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression EXE (mcm083_fast)",     "exe_mcm083_fast", "a --append -mx {CommonArcSwitches} {RepPrefix}+{ExeFilter}+delta+mcm083:f7 {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression EXE (mcm083_mid)",      "exe_mcm083_mid",  "a --append -mx {CommonArcSwitches} {RepPrefix}+{ExeFilter}+delta+mcm083:m7 {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression EXE (mcm083_high)",     "exe_mcm083_high", "a --append -mx {CommonArcSwitches} {RepPrefix}+{ExeFilter}+delta+mcm083:h7 {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression EXE (mcm083_max)",      "exe_mcm083_max",  "a --append -mx {CommonArcSwitches} {RepPrefix}+{ExeFilter}+delta+mcm083:x7 {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
}};
// clang-format on

// The slow, strong compressors, with the method their trial used. Their
// check boxes and size limits gated the trials only; here the won flag alone
// decides. Some captions show only when their step runs.
// clang-format off
const std::array<TrialRow, 21> StrongFinals = {{
    Final("Final compression - TPAQ",             "d2",          "a --append -mx {CommonArcSwitches} {RepPrefix}+kanzi23:\"b 10m -e TPAQ -t None\" {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - Razor",            "razor",       "a --append -mx {CommonArcSwitches} {RepPrefix}+razor1037:64M {ThreadSwitch} {TrialArchive} @{MethodListFile}", TagWon),
    Final("Final compression - TPAQX",            "bcj22",       "a --append -mx {CommonArcSwitches} {RepPrefix}+kanzi23:\"b 5m -e TPAQX -t None\" {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - CM+BWTS",          "knz_cm_bwts", "a --append -mx {CommonArcSwitches} {RepPrefix}+kanzi23:\"b 16m -e CM -t BWTS\" {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - MCM 0.84 (max)",   "mcm084_max",  "a --append -mx {CommonArcSwitches} {RepPrefix}+mcm084:x7 {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - MCM 0.84 (high)",  "mcm084_high", "a --append -mx {CommonArcSwitches} {RepPrefix}+mcm084:h7 {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - MCM 0.84 (mid)",   "mcm084_mid",  "a --append -mx {CommonArcSwitches} {RepPrefix}+mcm084:m7 {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - MCM 0.84 (fast)",  "mcm084_fast", "a --append -mx {CommonArcSwitches} {RepPrefix}+mcm084:f7 {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - MCM 0.83 (max)",   "mcm083_max",  "a --append -mx {CommonArcSwitches} {RepPrefix}+mcm083:x7 {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - MCM 0.83 (high)",  "mcm083_high", "a --append -mx {CommonArcSwitches} {RepPrefix}+mcm083:h7 {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - MCM 0.83 (mid)",   "mcm083_mid",  "a --append -mx {CommonArcSwitches} {RepPrefix}+mcm083:m7 {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - MCM 0.83 (fast)",  "mcm083_fast", "a --append -mx {CommonArcSwitches} {RepPrefix}+mcm083:f7 {ThreadSwitch} {TrialArchive} @{MethodListFile}"),
    Final("Final compression - lzp L4",           "lzp_L4",      "a --append -mx {CommonArcSwitches} {PrecompRepPrefix}+lzp:64mb:l16:h18 {ThreadSwitch} {TrialArchive} @{MethodListFile}", TagWon),
    Final("Final compression - zpaq (m1)",        "zpaq_m1",     "a --append -mx {CommonArcSwitches} {RepPrefix}+zpaq:\"m1 -t{ZpaqThreads}\" {ThreadSwitch} {TrialArchive} @{MethodListFile}", TagWon),
    Final("Final compression - zpaq (m2)",        "zpaq_m2",     "a --append -mx {CommonArcSwitches} {RepPrefix}+zpaq:\"m2 -t{ZpaqThreads}\" {ThreadSwitch} {TrialArchive} @{MethodListFile}", TagWon),
    Final("Final compression - zpaq (m3)",        "zpaq_m3",     "a --append -mx {CommonArcSwitches} {RepPrefix}+zpaq:\"m3 -t{ZpaqThreads}\" {ThreadSwitch} {TrialArchive} @{MethodListFile}", TagWon),
    Final("Final compression - zpaq (m4)",        "zpaq_m4",     "a --append -mx {CommonArcSwitches} {RepPrefix}+zpaq:\"m4 -t{ZpaqThreads}\" {ThreadSwitch} {TrialArchive} @{MethodListFile}", TagWon),
    Final("Final compression - zpaq (m5)",        "zpaq_m5",     "a --append -mx {CommonArcSwitches} {RepPrefix}+zpaq:\"m5 -t{ZpaqThreads}\" {ThreadSwitch} {TrialArchive} @{MethodListFile}", TagWon),
    Final("Final compression - lpaq8",            "lpaq8",       "a --append -mx {CommonArcSwitches} {RepPrefix}+lpaq8:6 {ThreadSwitch} {TrialArchive} @{MethodListFile}", TagWon),
    Final("Final compression - fp8",              "fp8",         "a --append -mx {CommonArcSwitches} {RepPrefix}+fp8_v6:3 {ThreadSwitch} {TrialArchive} @{MethodListFile}", TagWon),
    // PAQ8px leads the chain, the repetition stage follows it
    Final("Final compression - paq8px",           "paq8px",      "a --append -mx {CommonArcSwitches} -m=paq8px159:3+{RepTail} {ThreadSwitch} {TrialArchive} @{MethodListFile}", TagWon),
}};
// clang-format on

} // namespace worker
