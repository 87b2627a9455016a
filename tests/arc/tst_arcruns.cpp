// Every command-line shape that the program passes to res/arc, one row per
// distinct shape and method chain, run for real on the fixture tree: a round
// trip for every chain that can run here, a clean failure (exit 2, nothing
// written) for a compressor that cannot be had.
//
// Notation of the rows: arguments separated by "|"; a double quote inside an
// argument is part of it. Named pieces:
//   {Head} {Head8192} {PHead} {Tail}  the repetition heads of the run (small
//                                     item, large item, long-range filter with
//                                     Precomp, intense Precomp)
//   {Common}  -r -t -ep1 -di -lc2000mb -ld1600mb     {Thr} -mt2   {GThr} -mt4
//   {LD} d128mb  {WS} fb128  {PM} mem512mb  {PO} o16  {ZT} 4  {EF} exe / exe2
//   {A} the output archive (relative, below res/)    {L} the master list
//   {X98} 98 exclusion lists, all empty
#include "arctest.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace arctest;

namespace {

// How roundTrip judges a row: Ok requires exit 0, a non-empty archive and an exact unpack of the
// fixture tree. Unavailable requires exit 2, the words "is not available" on standard error, no
// archive and no extra entry in res/.
enum Expect { Ok, Unavailable };

// One row of the table. name starts both data tags of the row. args is a template of "|"-separated
// arguments that Expand turns into the real command line. expect is handed to roundTrip as an int.
struct Shape {
    const char* name;
    const char* args;
    Expect expect;
};

// A chain fragment that begins and ends with "+", so a row can write {Head} GZ "ppmd:..." with no
// plus of its own. For example, "{Head}" GZ "ppmd:{PM}:{PO}" becomes
// "{Head}+dict:128mb:...+lzp:...+tempfile+ppmd:{PM}:{PO}".
#define GZ "+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:145:h23:d1mb+tempfile+"
// An lzma prefix that ends in ":", so the row goes straight on with its own parameters. The row
// itself must put the "+" before it, as in "+delta+" LZ "lc3:...".
#define LZ "lzma:a1:bt4:mc0:"

// clang-format off
const Shape kShapes[] = {
    // Filter probes: no lead switch, the method after the common switches.
    {"probe fast lzma", "a|{Common}|{Head}+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5|{Thr}|{A}|@{L}", Ok},
    {"probe mm", "a|{Common}|{Head}+mm+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5|{Thr}|{A}|@{L}", Ok},
    {"probe mm-1", "a|{Common}|{Head}+mm:c1+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5|{Thr}|{A}|@{L}", Ok},
    {"probe mm-008", "a|{Common}|{Head}+mm+lzma:a0:bt4:mc1:lc8:lp0:pb0:d1mb:fb5|{Thr}|{A}|@{L}", Ok},
    {"probe delta", "a|{Common}|{Head}+delta+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5|{Thr}|{A}|@{L}", Ok},
    {"probe dict", "a|{Common}|{Head}+dict:b1mb+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5|{Thr}|{A}|@{L}", Ok},
    {"probe exe2", "a|{Common}|{Head}+exe2+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5|{Thr}|{A}|@{L}", Ok},
    // Fixed trials.
    {"copy", "a|-m0|{Common}|{Thr}|{A}|@{L}", Ok},
    {"rep", "a|{Head}|{Common}|{Thr}|{A}|@{L}", Ok},
    {"rep_8192", "a|{Head8192}|{Common}|{Thr}|{A}|@{L}", Ok},
    {"rep_8192_dict", "a|{Head8192}+dict:b128mb|{Common}|{Thr}|{A}|@{L}", Ok},
    {"rep_8192_dict_p_lzp", "a|{Head8192}+dict:p:b128mb+lzp:l305:h18:b256mb|{Common}|{Thr}|{A}|@{L}", Ok},
    {"lzp_L4", "a|-mx|{Common}|{PHead}+lzp:64mb:l16:h18|{Thr}|{A}|@{L}", Ok},
    // General trials and finals.
    {"lzma", "a|-mx|{Common}|{Head}+exe+delta+" LZ "lc3:lp0:pb2:{LD}:{WS}|{Thr}|{A}|@{L}", Ok},
    {"lzma final mc0",
     "a|--append|-mx|{Common}|{Head}+exe+delta+lzma:a1:bt4:lc3:lp0:pb2:{LD}:{WS}:mc0|{Thr}|{A}|@{L}", Ok},
    {"lzma final mc1000",
     "a|--append|-mx|{Common}|{Head}+exe+delta+lzma:a1:bt4:lc3:lp0:pb2:{LD}:fb192:mc1000|{Thr}|{A}|@{L}", Ok},
    {"lzma final no delta",
     "a|--append|-mx|{Common}|{Head}+exe+lzma:a1:bt4:lc3:lp0:pb2:{LD}:fb273:mc0|{Thr}|{A}|@{L}", Ok},
    {"ppmd", "a|-mx|{Common}|{Head}" GZ "ppmd:{PM}:{PO}|{Thr}|{A}|@{L}", Ok},
    {"ppmd final", "a|--append|-mx|{Common}|{Head}" GZ "ppmd:{PM}:{PO}|{Thr}|{A}|@{L}", Ok},
    {"wav7", "a|-mx|{Common}|{Head}+tta:m3|{Thr}|{A}|@{L}", Ok},
    {"d4w", "a|-mx|{Common}|{Head}+exe+delta+tempfile+" LZ "lc0:lp1:pb2:{LD}:{WS}|{Thr}|{A}|@{L}", Ok},
    {"d4w final", "a|--append|-mx|{Common}|{Head}+exe+delta+" LZ "lc0:lp1:pb2:{LD}:{WS}|{Thr}|{A}|@{L}", Ok},
    {"d3p", "a|-mx|{Common}|{Head}+delta" GZ "ppmd:{PM}:{PO}|{Thr}|{A}|@{L}", Ok},
    {"d3p filter", "a|-mx|{Common}|{Head}+delta+tempfile" GZ "ppmd:{PM}:{PO}|{Thr}|{A}|@{L}", Ok},
    {"bmp7", "a|-mx|{Common}|{Head}+exe+delta+tempfile+" LZ "lc5:lp0:pb0:{LD}:{WS}|{Thr}|{A}|@{L}", Ok},
    {"bmp7 final", "a|--append|-mx|{Common}|{Head}+exe+delta+" LZ "lc5:lp0:pb0:{LD}:{WS}|{Thr}|{A}|@{L}", Ok},
    {"d4p", "a|-mx|{Common}|{Head}+mm+delta" GZ "ppmd:o4:{PM}|{Thr}|{A}|@{L}", Ok},
    {"jpg7", "a|-mx|{Common}|{Head}+exe+delta+" LZ "lc8:lp0:pb0:{LD}:{WS}|{Thr}|{A}|@{L}", Ok},
    {"ppmd4", "a|-mx|{Common}|{Head}" GZ "ppmd:o4:{PM}|{Thr}|{A}|@{L}", Ok},
    {"def", "a|-mx|{Common}|{Head}" GZ "grzip:8mb:m1:l2048:h15:a|{GThr}|{A}|@{L}", Ok},
    {"lzma2", "a|-mx|{Common}|{Head}+exe2+delta+" LZ "lc3:lp0:pb2:{LD}:{WS}|{Thr}|{A}|@{L}", Ok},
    {"lzmamyx", "a|-mx|{Common}|{Thr}|{A}|@{L}", Ok},
    {"lzmamyx final", "a|--append|-mx|{Common}|{Thr}|{A}|@{L}", Ok},
    {"mxg", "a|-mx|-mc:ppmd/grzip:m1|{Common}|{Thr}|{A}|@{L}", Ok},
    {"mxg2", "a|-mx|-mc:grzip/lzma:bt4:a1:mc0:{LD}:{WS}|{Common}|{Thr}|{A}|@{L}", Ok},
    {"mxlz",
     "a|-mx|-mc:ppmd/lzma:bt4:a1:mc0:{LD}:{WS}|-mc:grzip/lzma:bt4:a1:mc0:{LD}:{WS}|{Common}|{Thr}|{A}|@{L}",
     Ok},
    {"lzma2myx", "a|-mx|-mc:exe/exe2|{Common}|{Thr}|{A}|@{L}", Ok},
    {"mxge", "a|-mx|-mc:exe/exe2|-mc:ppmd/grzip:m1|{Common}|{Thr}|{A}|@{L}", Ok},
    {"mxge2", "a|-mx|-mc:exe/exe2|-mc:grzip/lzma:bt4:a1:mc0:{LD}:{WS}|{Common}|{Thr}|{A}|@{L}", Ok},
    {"mxlze2",
     "a|--append|-mx|-mc:exe/exe2|-mc:ppmd/lzma:bt4:a1:mc0:{LD}:{WS}|-mc:grzip/"
     "lzma:bt4:a1:mc0:{LD}:{WS}|{Common}|{Thr}|{A}|@{L}",
     Ok},
    {"jpg72", "a|-mx|{Common}|{Head}+exe2+delta+tempfile+" LZ "lc8:lp0:pb0:{LD}:{WS}|{Thr}|{A}|@{L}", Ok},
    {"jpg72 final", "a|--append|-mx|{Common}|{Head}+exe2+delta+" LZ "lc8:lp0:pb0:{LD}:{WS}|{Thr}|{A}|@{L}",
     Ok},
    {"ppmd10", "a|-mx|{Common}|{Head}" GZ "ppmd:o10:{PM}|{Thr}|{A}|@{L}", Ok},
    {"d4", "a|-mx|{Common}|{Head}" GZ "grzip:8mb:m3:l2048:h15:a|{GThr}|{A}|@{L}", Ok},
    {"ppmd12", "a|-mx|{Common}|{Head}" GZ "ppmd:o12:{PM}|{Thr}|{A}|@{L}", Ok},
    {"d3",
     "a|-mx|{Common}|{Head}+mm+lzp:256mb:92%:145:h23:d1mb+tempfile+grzip:8mb:m1:l2048:h15:a|{GThr}|{A}|@{L}",
     Ok},
    {"ppmd16",
     "a|-mx|{Common}|{Head}+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:305:h23:d1mb+tempfile+ppmd:o32:{PM}|"
     "{Thr}|{A}|@{L}",
     Ok},
    {"ppmd24",
     "a|-mx|{Common}|{Head}+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:225:h23:d1mb+tempfile+ppmd:o24:{PM}|"
     "{Thr}|{A}|@{L}",
     Ok},
    {"ppmd20",
     "a|-mx|{Common}|{Head}+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:185:h23:d1mb+tempfile+ppmd:o20:{PM}|"
     "{Thr}|{A}|@{L}",
     Ok},
    {"ppmd28",
     "a|-mx|{Common}|{Head}+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:265:h23:d1mb+tempfile+ppmd:o28:{PM}|"
     "{Thr}|{A}|@{L}",
     Ok},
    {"bcj11", "a|-mx|{Common}|{Head}+mm+delta" GZ "ppmd:o16:{PM}|{Thr}|{A}|@{L}", Ok},
    {"bcj12", "a|-mx|{Common}|{Head}+dict:128mb+tempfile+" LZ "lc3:lp0:pb2:{LD}:{WS}|{Thr}|{A}|@{L}", Ok},
    {"bcj21", "a|-mx|{Common}|{Head}+mm+tempfile+" LZ "lc3:lp0:pb2:{LD}:{WS}|{Thr}|{A}|@{L}", Ok},
    {"bcj21 final", "a|--append|-mx|{Common}|{Head}+mm+" LZ "lc3:lp0:pb2:{LD}:{WS}|{Thr}|{A}|@{L}", Ok},
    {"mm1_lzma", "a|-mx|{Common}|{Head}+mm:c1+tempfile+" LZ "lc3:lp0:pb2:{LD}:{WS}|{Thr}|{A}|@{L}", Ok},
    {"mm1_lzma final", "a|--append|-mx|{Common}|{Head}+mm:c1+" LZ "lc3:lp0:pb2:{LD}:{WS}|{Thr}|{A}|@{L}", Ok},
    {"mm_lzma008", "a|-mx|{Common}|{Head}+mm+tempfile+" LZ "lc8:lp0:pb0:{LD}:{WS}|{Thr}|{A}|@{L}", Ok},
    {"mm_lzma008 final", "a|--append|-mx|{Common}|{Head}+mm+" LZ "lc8:lp0:pb0:{LD}:{WS}|{Thr}|{A}|@{L}", Ok},
    {"d8", "a|-mx|{Common}|{Head}+exe+tempfile+" LZ "lc0:lp1:pb2:{LD}:{WS}|{Thr}|{A}|@{L}", Ok},
    {"d8 final", "a|--append|-mx|{Common}|{Head}+exe+" LZ "lc0:lp1:pb2:{LD}:{WS}|{Thr}|{A}|@{L}", Ok},
    {"d16", "a|-mx|{Common}|{Head}" GZ "grzip:8mb:m1:l2048:h15:a:d|{GThr}|{A}|@{L}", Ok},
    {"d32", "a|-mx|{Common}|{Head}" GZ "grzip:8mb:m2:l2048:h15:a|{GThr}|{A}|@{L}", Ok},
    {"b2", "a|-mx|{Common}|{Head}" GZ "grzip:8mb:m4:l2048:h15:a|{GThr}|{A}|@{L}", Ok},
    {"grzip_m2", "a|-mx|{Common}|{Head8192}+dict:b128mb+grzip:m2:l:a:b8mb:h15|{GThr}|{A}|@{L}", Ok},
    {"lzma_rep_8192_dict_p_lzp",
     "a|-mx|{Common}|{Head8192}+dict:p:b128mb+lzp:l305:h18:b256mb+tempfile+" LZ "{LD}:{WS}|{Thr}|{A}|@{L}",
     Ok},
    {"ppmd32_rep_8192_dict_p_lzp",
     "a|-mx|{Common}|{Head8192}+dict:p:b128mb+lzp:l305:h18:b256mb+tempfile+ppmd:o32:{PM}|{Thr}|{A}|@{L}", Ok},
    {"store final", "a|--append|-m0|{Common}|{Thr}|{A}|@{L}", Ok},
    {"final check",
     "a|-u|--append|-r|-ep1|-di|-lc256mb|-ld128mb|-m=rep:64mb+lzma:a1:bt4:lc3:lp0:pb2:fb64:d32mb:mc0|{Thr}|{"
     "A}|@{L}",
     Ok},
    // Slow compressors.
    {"kanzi tpaqx", "a|-mx|{Common}|{Head}+kanzi23:\"b 5m -e TPAQX -t None\"|{Thr}|{A}|@{L}", Ok},
    {"kanzi tpaq", "a|-mx|{Common}|{Head}+kanzi23:\"b 10m -e TPAQ -t None\"|{Thr}|{A}|@{L}", Ok},
    {"kanzi cm bwts", "a|-mx|{Common}|{Head}+kanzi23:\"b 16m -e CM -t BWTS\"|{Thr}|{A}|@{L}", Ok},
    {"zpaq m5", "a|-mx|{Common}|{Head}+zpaq:\"m5 -t{ZT}\"|{Thr}|{A}|@{L}", Ok},
    {"zpaq m4", "a|-mx|{Common}|{Head}+zpaq:\"m4 -t{ZT}\"|{Thr}|{A}|@{L}", Ok},
    {"zpaq m3", "a|-mx|{Common}|{Head}+zpaq:\"m3 -t{ZT}\"|{Thr}|{A}|@{L}", Ok},
    {"zpaq m2", "a|-mx|{Common}|{Head}+zpaq:\"m2 -t{ZT}\"|{Thr}|{A}|@{L}", Ok},
    {"zpaq m1", "a|--append|-mx|{Common}|{Head}+zpaq:\"m1 -t{ZT}\"|{Thr}|{A}|@{L}", Ok},
    {"zpaq quotes removed", "a|-mx|{Common}|{Head}+zpaq:m2 -t{ZT}|{Thr}|{A}|@{L}", Ok},
    {"paq8px", "a|-mx|{Common}|-m=paq8px159:3+{Tail}|{Thr}|{A}|@{L}", Ok},
    {"lpaq8", "a|-mx|{Common}|{Head}+lpaq8:6|{Thr}|{A}|@{L}", Ok},
    {"fp8", "a|-mx|{Common}|{Head}+fp8_v6:3|{Thr}|{A}|@{L}", Ok},
    {"razor", "a|-mx|{Common}|{Head}+razor1037:64M|{Thr}|{A}|@{L}", Ok},
    {"mcm084 max", "a|-mx|{Common}|{Head}+mcm084:x7|{Thr}|{A}|@{L}", Ok},
    {"mcm084 high", "a|-mx|{Common}|{Head}+mcm084:h7|{Thr}|{A}|@{L}", Ok},
    {"mcm084 mid", "a|-mx|{Common}|{Head}+mcm084:m7|{Thr}|{A}|@{L}", Ok},
    {"mcm084 fast", "a|-mx|{Common}|{Head}+mcm084:f7|{Thr}|{A}|@{L}", Ok},
    {"mcm083 max", "a|-mx|{Common}|{Head}+mcm083:x7|{Thr}|{A}|@{L}", Ok},
    {"mcm083 high", "a|-mx|{Common}|{Head}+mcm083:h7|{Thr}|{A}|@{L}", Ok},
    {"mcm083 mid", "a|-mx|{Common}|{Head}+mcm083:m7|{Thr}|{A}|@{L}", Ok},
    {"mcm083 fast", "a|--append|-mx|{Common}|{Head}+mcm083:f7|{Thr}|{A}|@{L}", Ok},
    // The executable group.
    {"lz01", "a|-mx|{Common}|{Thr}|{A}|@{L}", Ok},
    {"lz03", "a|-mx|-mc:exe/exe2|{Common}|{Thr}|{A}|@{L}", Ok},
    {"lz09", "a|-m0|{Common}|{Thr}|{A}|@{L}", Ok},
    {"exe razor", "a|-mx|{Common}|{Head}+{EF}+delta+tempfile+razor1037:64M|{Thr}|{A}|@{L}", Ok},
    {"exe lpaq8", "a|-mx|{Common}|{Head}+{EF}+delta+tempfile+lpaq8:6|{Thr}|{A}|@{L}", Ok},
    {"exe tpaqx", "a|-mx|{Common}|{Head}+{EF}+delta+kanzi23:\"b 5m -e TPAQX -t RLT\"|{Thr}|{A}|@{L}",
     Ok},
    {"exe tpaq", "a|-mx|{Common}|{Head}+{EF}+delta+kanzi23:\"b 10m -e TPAQ -t RLT\"|{Thr}|{A}|@{L}",
     Ok},
    {"exe paq8px", "a|-mx|{Common}|-m={EF}+delta+paq8px159:3+{Tail}|{Thr}|{A}|@{L}", Ok},
    {"exe fp8", "a|-mx|{Common}|{Head}+{EF}+delta+fp8_v6:3|{Thr}|{A}|@{L}", Ok},
    {"exe zpaq m5", "a|-mx|{Common}|{Head}+{EF}+delta+zpaq:\"m5 -t{ZT}\"|{Thr}|{A}|@{L}", Ok},
    {"exe zpaq m4", "a|-mx|{Common}|{Head}+{EF}+delta+zpaq:\"m4 -t{ZT}\"|{Thr}|{A}|@{L}", Ok},
    {"exe zpaq m3", "a|-mx|{Common}|{Head}+{EF}+delta+zpaq:\"m3 -t{ZT}\"|{Thr}|{A}|@{L}", Ok},
    {"exe zpaq m2", "a|-mx|{Common}|{Head}+{EF}+delta+zpaq:\"m2 -t{ZT}\"|{Thr}|{A}|@{L}", Ok},
    {"exe zpaq m1", "a|--append|-mx|{Common}|{Head}+{EF}+delta+zpaq:\"m1 -t{ZT}\"|{Thr}|{A}|@{L}", Ok},
    {"exe mcm084 max", "a|-mx|{Common}|{Head}+{EF}+delta+mcm084:x7|{Thr}|{A}|@{L}", Ok},
    {"exe mcm084 high", "a|-mx|{Common}|{Head}+{EF}+delta+mcm084:h7|{Thr}|{A}|@{L}", Ok},
    {"exe mcm084 mid", "a|-mx|{Common}|{Head}+{EF}+delta+mcm084:m7|{Thr}|{A}|@{L}", Ok},
    {"exe mcm084 fast", "a|-mx|{Common}|{Head}+{EF}+delta+mcm084:f7|{Thr}|{A}|@{L}", Ok},
    {"exe mcm083 max", "a|-mx|{Common}|{Head}+{EF}+delta+mcm083:x7|{Thr}|{A}|@{L}", Ok},
    {"exe mcm083 high", "a|-mx|{Common}|{Head}+{EF}+delta+mcm083:h7|{Thr}|{A}|@{L}", Ok},
    {"exe mcm083 mid", "a|-mx|{Common}|{Head}+{EF}+delta+mcm083:m7|{Thr}|{A}|@{L}", Ok},
    {"exe mcm083 fast", "a|-mx|{Common}|{Head}+{EF}+delta+mcm083:f7|{Thr}|{A}|@{L}", Ok},
    {"lz2", "a|-mx|{Common}|{Head}+exe+delta+tempfile+lzma:a1:bt4:lc3:lp0:pb2:{LD}:{WS}|{Thr}|{A}|@{L}", Ok},
    {"lz2 final no delta",
     "a|--append|-mx|{Common}|{Head}+exe+tempfile+lzma:a1:bt4:lc3:lp0:pb2:{LD}:fb64|{Thr}|{A}|@{L}", Ok},
    {"lz02", "a|-mx|{Common}|{Head}+exe2+delta+tempfile+lzma:a1:bt4:lc3:lp0:pb2:{LD}:{WS}|{Thr}|{A}|@{L}",
     Ok},
    {"lz02 final no delta",
     "a|--append|-mx|{Common}|{Head}+exe2+tempfile+lzma:a1:bt4:lc3:lp0:pb2:{LD}:fb96|{Thr}|{A}|@{L}", Ok},
    {"lz04", "a|-mx|{Common}|{Head}+exe+delta+tempfile+lzma:a1:bt4:lc8:lp0:pb2:{LD}:{WS}|{Thr}|{A}|@{L}", Ok},
    {"lz05", "a|-mx|{Common}|{Head}+exe+delta+tempfile+lzma:a1:bt4:lc8:lp0:pb0:{LD}:{WS}|{Thr}|{A}|@{L}", Ok},
    {"lz06", "a|-mx|{Common}|{Head}+exe2+delta+tempfile+lzma:a1:bt4:lc8:lp0:pb2:{LD}:{WS}|{Thr}|{A}|@{L}",
     Ok},
    {"lz07", "a|-mx|{Common}|{Head}+exe2+delta+tempfile+lzma:a1:bt4:lc8:lp0:pb0:{LD}:{WS}|{Thr}|{A}|@{L}",
     Ok},
    // The remainder runs: the candidates have no ".arc" ending.
    {"remainder 1", "a|-mx|{Common}|{Thr}|{A}_lzma|{X98}|@{L}", Ok},
    {"remainder 1 ppmd/grzip", "a|-mx|-mc:ppmd/grzip|{Common}|{Thr}|{A}_lzma|{X98}|@{L}", Ok},
    {"remainder 1 over grzip",
     "a|-mx|-mc:ppmd/lzma:bt4:a1:mc0:lc3:lp0:pb2:{LD}:{WS}|-mc:grzip/"
     "lzma:bt4:a1:mc0:lc3:lp0:pb2:{LD}:{WS}|{Common}|{Thr}|{A}_lzma|{X98}|@{L}",
     Ok},
    {"remainder 2", "a|-u|-mx|-mc:ppmd/grzip:m1|-r|-t|-ep1|-di|-lc64mb|-ld128mb|{Thr}|{A}_lzma|{X98}|@{L}",
     Ok},
    {"remainder 2 over grzip",
     "a|-u|-mx|-mc:ppmd/lzma:fb128:bt4:a1:mc0:lc3:lp0:pb2:d32mb|-mc:grzip/"
     "lzma:fb128:bt4:a1:mc0:lc3:lp0:pb2:d32mb|-r|-t|-ep1|-di|-lc64mb|-ld128mb|{Thr}|{A}_lzma|{X98}|@{L}",
     Ok},
    {"remainder 3", "a|-mx|{Common}|{Head}" GZ "ppmd:{PM}:{PO}|{Thr}|{A}_ppmd|{X98}|@{L}", Ok},
    {"remainder 4", "a|-mx|{Common}|{Head}+exe+delta+" LZ "lc3:lp0:pb2:{LD}:{WS}|{Thr}|{A}_def|{X98}|@{L}",
     Ok},
    {"remainder 5", "a|-mx|-mc:exe/exe2|{Common}|{A}_lzma2|{X98}|@{L}", Ok},
    {"remainder 5 empty thread switch", "a|-mx|-mc:exe/exe2|{Common}||{A}_lzma2|{X98}|@{L}", Ok},
    {"remainder 6", "a|-mx|{Common}|{Head}+exe2+delta+" LZ "lc3:lp0:pb2:{LD}:{WS}|{Thr}|{A}_d4|{X98}|@{L}",
     Ok},
    {"remainder 7", "a|-mx|{Common}|{Head}" GZ "grzip:8mb:m1:l2048:h15:a|{GThr}|{A}_bcj21|{X98}|@{L}", Ok},
    {"remainder 8", "a|-m0|{Common}|{A}_bcj22|{X98}|@{L}", Ok},
    {"remainder 9", "a|-mx|{Common}|{Head}+exe+delta+" LZ "lc8:lp0:pb0:{LD}:{WS}|{Thr}|{A}_d3|{X98}|@{L}",
     Ok},
    // Tuning of the lzma and executable lists.
    {"tune no delta", "a|-mx|{Common}|{Head}+exe+" LZ "lc3:lp0:pb2:{LD}:{WS}|{Thr}|{A}_swlz_noqs.arc|@{L}",
     Ok},
    {"tune mc1000",
     "a|-mx|{Common}|{Head}+exe+lzma:a1:bt4:mc1000:lc3:lp0:pb2:{LD}:{WS}|{Thr}|{A}_mc.arc|@{L}", Ok},
    {"tune exe2", "a|-mx|{Common}|{Head}+exe2+lzma:a1:bt4:lc3:lp0:pb2:{LD}:{WS}|{Thr}|{A}|@{L}", Ok},
    // Final solid trials.
    {"solid 1", "a|-mx|{Common}|{Head}+exe+delta+tempfile+" LZ "lc3:lp0:pb2:{LD}:{WS}|{Thr}|{A}|@{L}", Ok},
    {"solid 2", "a|-mx|-mc:exe/exe2|{Common}|{Head}+exe2+delta+tempfile+" LZ "lc3:lp0:pb2:{LD}:{WS}|{A}|@{L}",
     Ok},
    {"solid 3", "a|-mx|-mc:ppmd/grzip|{Common}|{Thr}|{A}|@{L}", Ok},
    {"solid 4",
     "a|-mx|-mc:exe/exe2|-mc:ppmd/lzma:bt4:a1:mc0:lc3:lp0:pb2:{LD}:{WS}|-mc:grzip/"
     "lzma:bt4:a1:mc0:lc3:lp0:pb2:{LD}:{WS}|{Common}|{A}|@{L}",
     Ok},
};
// clang-format on

// The heads: small item; large item; large with the long-range filter and
// Precomp; intense Precomp.
struct Heads {
    // Appears in the second data tag of a shape, after the " / ".
    const char* name;
    // Replaces {Head}. Like head8192 and pHead, it begins with "-m=" because it opens a method
    // switch.
    const char* head;
    // Replaces {Head8192}. It is the head with the l8192 parameter on the rep or srep stage.
    const char* head8192;
    // Replaces {PHead}. In the Precomp heads the order of the stages is reversed compared with
    // head.
    const char* pHead;
    // Replaces {Tail}. It carries no "-m=" because rows place it after other methods, as in
    // "-m=paq8px159:3+{Tail}".
    const char* tail;
};
// clang-format off
const Heads kHeads[] = {
    {"small", "-m=rep:512mb", "-m=rep:l8192:512mb", "-m=rep:512mb", "rep:512mb"},
    {"large", "-m=rep:512mb+tempfile", "-m=rep:l8192:512mb+tempfile", "-m=rep:512mb", "tempfile+rep:512mb"},
    {"srep+precomp", "-m=srep393a+tempfile+precomp047:cn", "-m=srep393a:l8192+tempfile+precomp047:cn",
     "-m=precomp047:cn+srep393a", "tempfile+srep393a"},
    {"intense", "-m=rep:512mb+precomp047:cn:intense", "-m=rep:l8192:512mb+precomp047:cn:intense",
     "-m=precomp047:cn:intense+rep:512mb", "rep:512mb"},
};
// clang-format on

const char* const kArchive = "res/~tmp_t.arc";
// The master list that initTestCase writes through ws_.List("~tmp_t_in.txt", ...). Every template
// ends in @{L}, so every run reads it.
const char* const kMaster = "res/~tmp_t_in.txt";

// Splits the template at each "|" and emits one argument per piece. {Common} and {X98} expand into
// several arguments, so they are matched only when they stand alone as a whole piece. Every other
// placeholder is replaced wherever it occurs inside a piece. An empty piece, as in
// "{Common}||{A}", stays an empty argument. For example, "{A}_lzma" becomes "res/~tmp_t.arc_lzma"
// because the text around {A} is kept.
QStringList Expand(const QString& templ, const Heads& h, const char* exeFilter)
{
    QStringList out;
    // The loop variable is a copy, so the in-place replace calls below change only this argument,
    // not the template.
    for (QString a : templ.split('|')) {
        if (a == "{Common}") {
            out << "-r"
                << "-t"
                << "-ep1"
                << "-di"
                << "-lc2000mb"
                << "-ld1600mb";
            continue;
        }
        // Gives 98 "-x@" switches, numbered 0 to 97, one for each empty exclusion list that
        // initTestCase writes.
        if (a == "{X98}") {
            for (int i = 0; i < 98; ++i)
                out << QString("-x@res/~tmp_t_%1_in.txt").arg(i);
            continue;
        }
        // Each replace acts on every occurrence and does nothing when the placeholder is absent.
        // No placeholder is a substring of another, so the order of the calls does not matter.
        a.replace("{Head8192}", h.head8192).replace("{Head}", h.head).replace("{PHead}", h.pHead);
        a.replace("{Tail}", h.tail).replace("{Thr}", "-mt2").replace("{GThr}", "-mt4");
        a.replace("{LD}", "d128mb")
            .replace("{WS}", "fb128")
            .replace("{PM}", "mem512mb")
            .replace("{PO}", "o16");
        // {EF} takes the caller's executable filter, "exe" or "exe2". {A} and {L} become paths
        // relative to the program folder where RunArc runs.
        a.replace("{ZT}", "4").replace("{EF}", exeFilter).replace("{A}", kArchive).replace("{L}", kMaster);
        out << a;
    }
    return out;
}

// Finds the archive argument by its prefix, so suffixed forms such as "res/~tmp_t.arc_def" are
// found too. The prefix is the same text as kArchive and must stay equal to it. No list argument
// can match, because those begin with "@" or "-x@". An empty result makes roundTrip fail at once.
QString OutputOf(const QStringList& args)
{
    for (const QString& a : args)
        if (a.startsWith("res/~tmp_t.arc"))
            return a;
    return {};
}

} // namespace

// ws_ and tree_ live for the whole test case. Every data row runs in the same workspace and is
// compared with the same snapshot.
class TestArcRuns : public QObject {
    Q_OBJECT

    Workspace ws_;
    // Relative path to file bytes for the fixture tree. It is read once, after the two empty
    // folders are added, and is the reference for every unpack.
    QMap<QString, QByteArray> tree_;

private slots:
    void initTestCase()
    {
        // Without the archiver binary no row can run, so the whole case stops here.
        QVERIFY(QFileInfo::exists(ArcPath()));
        // The master list names the whole work folder, so every shape packs the complete fixture,
        // including the empty folders added below.
        ws_.List("~tmp_t_in.txt", {ws_.work + "/*"});
        for (int i = 0; i < 98; ++i)
            ws_.List(QString("~tmp_t_%1_in.txt").arg(i), {});
        // Empty folders, one of them hidden, go along with every shape.
        QVERIFY(QDir().mkpath(ws_.work + "/empty ü"));
        // The hidden folder sits one level down, so nesting and hidden names are both covered.
        QVERIFY(QDir().mkpath(ws_.work + "/sub/.empty hidden"));
        tree_ = ReadTree(ws_.work);
        // Guards against an almost empty fixture, which would let round trips pass with nothing to
        // compare.
        QVERIFY(tree_.size() >= 10);
        QCOMPARE(EmptyFolders(ws_.work), (QStringList{"empty ü", "sub/.empty hidden"}));
    }

    // Builds the data rows. Every shape gets a "small" row. A shape that uses any head or {EF}
    // also gets a second row with another head and the other executable filter.
    void roundTrip_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("expect");
        // Every shape with the small head, and once more with one of the
        // other heads (and the other executable filter) in turn.
        int i = 0;
        for (const Shape& s : kShapes) {
            QString t = s.args;
            // "{Head" matches both {Head} and {Head8192}. Shapes such as "copy" or "lzmamyx" match
            // none of these and get only the small row, because no head would change their
            // arguments.
            bool headed = t.contains("{Head") || t.contains("{PHead}") || t.contains("{Tail}");
            // The index counts every shape, headed or not. i=0 gives "large", i=1 "srep+precomp",
            // i=2 "intense", and i=3 "large" again.
            const Heads& other = kHeads[1 + i % 3];
            const char* ef = i % 2 ? "exe2" : "exe";
            QTest::newRow(qPrintable(QString("%1 / small").arg(s.name)))
                << Expand(t, kHeads[0], ef) << int(s.expect);
            if (headed || t.contains("{EF}"))
                QTest::newRow(qPrintable(QString("%1 / %2").arg(s.name, other.name)))
                    << Expand(t, other, i % 2 ? "exe" : "exe2") << int(s.expect);
            ++i;
        }
    }

    // Runs one expanded command line from the program folder, then checks it against the row's
    // expectation.
    void roundTrip()
    {
        QFETCH(QStringList, args);
        QFETCH(int, expect);
        const QString out = OutputOf(args);
        QVERIFY(!out.isEmpty());
        const QString outPath = ws_.program + "/" + out;
        // Removes any archive left under this name. Without this, "a" or "--append" would add a
        // part to the archive of an earlier row instead of starting fresh.
        QFile::remove(outPath);
        Result r = RunArc(args, ws_.program);
        // A run that did not end within RunArc's wait fails here, before its exit code is read.
        QVERIFY2(r.finished, "the archiver did not end");
        if (expect == Unavailable) {
            QCOMPARE(r.exitCode, 2);
            QVERIFY2(r.err.contains("is not available"), r.err.constData());
            QVERIFY(!QFileInfo::exists(outPath));
            // Nothing else was left in res/ either.
            QStringList left = QDir(ws_.program + "/res")
                                   .entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot);
            // The entry count of res/ is fixed at 99, so any temporary or partial file left by the
            // refused run makes this fail.
            QCOMPARE(left.size(), 99);
            return;
        }
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY(QFileInfo(outPath).size() > 0);
        QTemporaryDir dest;
        // Both unpacking forms of the program, with and without threads.
        QStringList x = {"x", out, "-dp" + dest.path() + "/u ü"};
        // The parity of the tag's first character decides threading. "probe ..." starts with 'p'
        // (112, even) and unpacks without -mt2. "copy" starts with 'c' (99, odd) and unpacks with
        // -mt2. Both rows of a shape share the first letter, so they get the same choice.
        if (QTest::currentDataTag()[0] % 2)
            x << "-mt2";
        Result u = RunArc(x, ws_.program);
        QVERIFY2(u.exitCode == 0, u.err.constData());
        QMap<QString, QByteArray> back = ReadTree(dest.path() + "/u ü");
        // Checks the set of paths first, so a missing or extra file fails before the byte
        // comparison.
        QCOMPARE(back.keys(), tree_.keys());
        // Compares bytes per path, with the path as the failure message.
        for (auto it = tree_.begin(); it != tree_.end(); ++it)
            QVERIFY2(back.value(it.key()) == it.value(), qPrintable(it.key()));
        QCOMPARE(EmptyFolders(dest.path() + "/u ü"), EmptyFolders(ws_.work));
        // Clears the archive so res/ returns to its starting content before the next row.
        QFile::remove(outPath);
    }
};

QTEST_GUILESS_MAIN(TestArcRuns)
#include "tst_arcruns.moc"
