// The one table of methods. Sizes are bytes; a size parameter takes an
// optional unit (b, kb, mb, gb; k/m/g alike).
#include "stages.h"

namespace arc {

namespace {

constexpr uint64_t KB = 1024, MB = 1024 * KB, GB = 1024 * MB;
using O = OptionSpec;

std::vector<Method> BuildTable()
{
    std::vector<Method> t;
    // clang-format off
    // LZMA (liblzma's LZMA2 coder). a0/a1: fast/normal mode; match finder;
    // mcN: match finder depth (0 = automatic); fbN: nice length; lc/lp/pb:
    // literal context, literal position and position bits (lc+lp is cut to
    // 4); dN: dictionary (cut to the data's size and the memory limits).
    t.push_back({"lzma",
                 MethodKind::Coder,
                 {{"a", O::Int, "mode", 0, 1},
                  {"bt2", O::Word, "mf", 0, 0, kBt2},
                  {"bt3", O::Word, "mf", 0, 0, kBt3},
                  {"bt4", O::Word, "mf", 0, 0, kBt4},
                  {"hc3", O::Word, "mf", 0, 0, kHc3},
                  {"hc4", O::Word, "mf", 0, 0, kHc4},
                  {"mc", O::Int, "depth", 0, 1000000},
                  {"fb", O::Int, "nice", 2, 273},
                  {"lc", O::Int, "lc", 0, 8},
                  {"lp", O::Int, "lp", 0, 4},
                  {"pb", O::Int, "pb", 0, 4},
                  {"d", O::Size, "dict", 1, 4 * GB},
                  {"", O::Size, "dict", 1, 4 * GB}},
                 LzmaEncode,
                 LzmaDecode});
    // PPMd through 7-Zip's coder. oN: model order; memN: model size.
    t.push_back(
        {"ppmd",
         MethodKind::Coder,
         {{"o", O::Int, "order", 2, 32}, {"mem", O::Size, "mem", 1, 4 * GB}, {"", O::Size, "mem", 1, 4 * GB}},
         PpmdEncode,
         PpmdDecode});
    // BWT coder (libbzip3). mN: mode 1 (largest blocks) to 4 (smallest);
    // bN or a bare size: block size. l, lN, hN, a, d are accepted for
    // compatibility of method texts and change nothing here.
    t.push_back({"grzip",
                 MethodKind::Coder,
                 {{"m", O::Int, "mode", 1, 4},
                  {"b", O::Size, "block", 1, 2 * GB},
                  {"l", O::Flag, "lzp"},
                  {"l", O::Int, "lzp", 0, 1 << 20},
                  {"h", O::Int, "hash", 1, 32},
                  {"a", O::Flag, "adaptive"},
                  {"d", O::Flag, "dflag"},
                  {"", O::Size, "block", 1, 2 * GB}},
                 GrzipEncode,
                 GrzipDecode});
    // ZPAQ through Debian's zpaq program; the parameter is zpaq's own
    // options, such as "m3 -t4" (level 1 to 5, threads).
    t.push_back(
        {"zpaq", MethodKind::Coder, {{"", O::Text, "args"}}, ZpaqEncode, ZpaqDecode, false, ZpaqCheck});
    // Long-range repetition filters. A size: the distance within which
    // repeats are found; lN: the shortest repeat replaced.
    t.push_back({"rep",
                 MethodKind::Filter,
                 {{"l", O::Int, "minlen", 32, 1 << 24},
                  {"d", O::Size, "dict", 1, 4 * GB},
                  {"", O::Size, "dict", 1, 4 * GB}},
                 RepEncode,
                 RepDecode});
    t.push_back({"srep393a",
                 MethodKind::Filter,
                 {{"l", O::Int, "minlen", 32, 1 << 24},
                  {"d", O::Size, "dict", 1, 4 * GB},
                  {"", O::Size, "dict", 1, 4 * GB}},
                 SrepEncode,
                 RepDecode});
    // Delta filter, distance chosen per 64 KB block (or fixed by a number).
    t.push_back({"delta", MethodKind::Filter, {{"", O::Int, "dist", 1, 255}}, DeltaEncode, DeltaDecode});
    // x86 branch filters: exe converts CALL/JMP targets, exe2 also the
    // targets of conditional jumps.
    t.push_back({"exe", MethodKind::Filter, {}, ExeEncode, ExeDecode});
    t.push_back({"exe2", MethodKind::Filter, {}, Exe2Encode, Exe2Decode});
    // Word dictionary for text ahead of PPMd or CM; binary blocks pass
    // unchanged. A size or bN: block (each block its own dictionary); cN: a
    // word must occur at least N times; lN: at most N words; mN: a word must
    // save at least N bytes of the block; sN: words of at most N bytes; p:
    // capitalised words share the code of their lower-case form. Unless
    // given: the whole chunk, c4, l65536, m a 2048th of the block, s64.
    t.push_back({"dict",
                 MethodKind::Filter,
                 {{"b", O::Size, "block", 4 * KB, 2 * GB},
                  {"c", O::Int, "mincount", 2, 1 << 20},
                  {"l", O::Int, "words", 1, 1 << 16},
                  {"m", O::Int, "mingain", 0, 1 << 24},
                  {"s", O::Int, "maxlen", 2, 255},
                  {"p", O::Flag, "capital"},
                  {"", O::Size, "block", 4 * KB, 2 * GB}},
                 DictEncode,
                 DictDecode});
    // LZP ahead of PPMd or CM: repeats predicted by the context are cut out.
    // A size or bN: block (each block a fresh table); a number or lN: the
    // shortest repeat taken; hN: table of 2^N slots (4 bytes each); N%: a
    // segment is kept coded only when it comes to at most N% of its size;
    // dN: segment size of that choice. Unless given: the whole chunk, l128,
    // h22 (cut to the block and the limits), 80%, d1mb.
    t.push_back({"lzp",
                 MethodKind::Filter,
                 {{"b", O::Size, "block", 64 * KB, 4 * GB},
                  {"l", O::Int, "minlen", 8, 1 << 20},
                  {"h", O::Int, "hash", 12, 28},
                  {"d", O::Size, "segment", 4 * KB, 16 * MB},
                  {"", O::Percent, "keep", 1, 100},
                  {"", O::Int, "minlen", 8, 1 << 20},
                  {"", O::Size, "block", 64 * KB, 4 * GB}},
                 LzpEncode,
                 LzpDecode});
    // Known stages with no implementation here: the data passes unchanged.
    for (const char* name : {"tempfile", "precomp047", "mm", "tta"})
        t.push_back({name, MethodKind::PassThrough, {}, PassEncode, PassDecode, true});
    // Compressors that cannot be had here: a run naming them fails.
    for (const char* name : {"kanzi23", "mcm083", "mcm084", "paq8px159", "lpaq8", "fp8_v6", "razor1037"})
        t.push_back({name, MethodKind::Unavailable, {}, nullptr, nullptr, true});
    // clang-format on
    return t;
}

} // namespace

const std::vector<Method>& Methods()
{
    static const std::vector<Method> table = BuildTable();
    return table;
}

} // namespace arc
