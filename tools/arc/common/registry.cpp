// The one table of methods. Sizes are bytes; a size parameter takes an
// optional unit (b, kb, mb, gb; k/m/g alike).
#include "stages.h"

#include "../external/external.h"

namespace arc {

namespace {

constexpr uint64_t KB = 1024, MB = 1024 * KB, GB = 1024 * MB;
using O = OptionSpec;

// The outside programs a method runs: why it cannot run without them.
const char* SevenZipMissing()
{
    return FindProgram("7zz").empty() && FindProgram("7z").empty() ? "7-Zip's 7zz was not found" : nullptr;
}
const char* ZpaqMissing() { return FindProgram("zpaq").empty() ? "the zpaq program was not found" : nullptr; }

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
                 LzmaDecode,
                 false,
                 nullptr,
                 LzmaUnpackMemory,
                 nullptr, LzmaHeadMemory});
    // PPMd through 7-Zip's coder. oN: model order; memN: model size.
    t.push_back(
        {"ppmd",
         MethodKind::Coder,
         {{"o", O::Int, "order", 2, 32}, {"mem", O::Size, "mem", 1, 4 * GB}, {"", O::Size, "mem", 1, 4 * GB}},
         PpmdEncode,
         PpmdDecode,
         false,
         nullptr,
         PpmdUnpackMemory,
         SevenZipMissing});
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
                 GrzipDecode,
                 false,
                 nullptr,
                 GrzipUnpackMemory});
    // ZPAQ through Debian's zpaq program; the parameter is zpaq's own
    // options, such as "m3 -t4" (level 1 to 5, threads).
    t.push_back(
        {"zpaq", MethodKind::Coder, {{"", O::Text, "args"}}, ZpaqEncode, ZpaqDecode, false, ZpaqCheck, ZpaqUnpackMemory,
         ZpaqMissing});
    // Long-range repetition filters. A size: the distance within which
    // repeats are found; lN: the shortest repeat replaced.
    t.push_back({"rep",
                 MethodKind::Filter,
                 {{"l", O::Int, "minlen", 32, 1 << 24},
                  {"d", O::Size, "dict", 1, 4 * GB},
                  {"", O::Size, "dict", 1, 4 * GB}},
                 RepEncode,
                 RepDecode,
                 false,
                 nullptr,
                 RepUnpackMemory});
    t.push_back({"srep393a",
                 MethodKind::Filter,
                 {{"l", O::Int, "minlen", 32, 1 << 24},
                  {"d", O::Size, "dict", 1, 4 * GB},
                  {"", O::Size, "dict", 1, 4 * GB}},
                 SrepEncode,
                 RepDecode,
                 false,
                 nullptr,
                 RepUnpackMemory});
    // Delta filter, distance chosen per 64 KB block (or fixed by a number).
    t.push_back({"delta", MethodKind::Filter, {{"", O::Int, "dist", 1, 255}}, DeltaEncode, DeltaDecode});
    // x86 branch filters: exe converts CALL/JMP targets in place; exe2
    // moves the targets of calls and jumps (conditional ones too) into
    // their own packed streams.
    t.push_back({"exe", MethodKind::Filter, {}, ExeEncode, ExeDecode});
    t.push_back({"exe2", MethodKind::Filter, {}, X86SplitEncode, X86SplitDecode});
    // Sound and pictures found by their headers (WAV, AIFF, BMP, PNM, TGA)
    // become predictor residuals per channel; other data is copied. cN and
    // ss are accepted for compatibility of method texts and change nothing.
    t.push_back({"mm",
                 MethodKind::Filter,
                 {{"c", O::Int, "c", 0, 255}, {"ss", O::Flag, "ss"}},
                 MmEncode,
                 MmDecode});
    // Lossless sound: the samples of WAV and AIFF files as FLAC streams
    // (libFLAC), the rest kept exactly (LZMA when smaller). mN: effort 1 to
    // 3 (m3 as flac -8).
    t.push_back({"tta", MethodKind::Coder, {{"m", O::Int, "mode", 1, 3}}, TtaEncode, TtaDecode});
    // Programs and mixed binaries: LZMA2 at its strongest after a branch
    // converter chosen per chunk by trial, literal bits per 64 KB block. A
    // size: the dictionary (cut to the data and the memory limits).
    t.push_back({"razor1037",
                 MethodKind::Coder,
                 {{"d", O::Size, "dict", 4 * KB, 1536 * MB}, {"", O::Size, "dict", 4 * KB, 1536 * MB}},
                 RazorEncode,
                 RazorDecode});
    // Recompression of deflate (gzip, zlib, zip, PNG), bzip2 and JPEG data:
    // the streams are replaced by what they hold, left uncompressed for the
    // next stage (cn, the only way here); intense also looks for deflate
    // streams without any header.
    t.push_back({"precomp047",
                 MethodKind::Filter,
                 {{"cn", O::Flag, "cn"}, {"intense", O::Flag, "intense"}},
                 PrecompEncode,
                 PrecompDecode});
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
    // The temporary-file stage of method texts: here every stage works in
    // memory, so the data passes unchanged.
    t.push_back({"tempfile", MethodKind::PassThrough, {}, PassEncode, PassDecode, true});
    // Our own context-mixing coder (cm/), a profile per name. lpaq8:N:
    // orders 1-6, word and match models, N (0-9) sets the table (2^(22+N)
    // bytes).
    t.push_back({"lpaq8", MethodKind::Coder, {{"", O::Int, "level", 0, 9}}, LpaqEncode, CmDecode, false, nullptr,
                 nullptr, nullptr, CmHeadMemory});
    // mcm083/mcm084: fN, mN, hN, xN: fast, mid, high and max profiles of
    // more models; N (0-11) sets the table (2^(21+N) bytes, x twice that).
    for (const char* name : {"mcm083", "mcm084"})
        t.push_back({name,
                     MethodKind::Coder,
                     {{"f", O::Int, "f", 0, 11},
                      {"m", O::Int, "m", 0, 11},
                      {"h", O::Int, "h", 0, 11},
                      {"x", O::Int, "x", 0, 11}},
                     McmEncode,
                     CmDecode,
                     false,
                     McmCheck,
                     nullptr,
                     nullptr, CmHeadMemory});
    // kanzi23: "b SIZE -e CODER -t TRANSFORM". b: blocks coded
    // independently (and at once under -mtN); -e TPAQ: the mid profile,
    // TPAQX: the high profile, CM: low orders for BWT output; -t None, RLT
    // (run-length: a count after three equal bytes), BWT or BWTS (both a
    // plain suffix-sorted BWT with its primary index), joined by '+'.
    t.push_back({"kanzi23", MethodKind::Coder, {{"", O::Text, "args"}}, KanziEncode, CmDecode, false, KanziCheck,
                   nullptr, nullptr, CmHeadMemory});
    // paq8px159:N, fp8_v6:N: the strongest profile (orders to 24, words,
    // columns, sparse, record and 32-bit contexts, two match models);
    // N (0-12) sets the table (2^(25+N) bytes, at most 1 GB).
    for (const char* name : {"paq8px159", "fp8_v6"})
        t.push_back({name, MethodKind::Coder, {{"", O::Int, "level", 0, 12}}, PaqEncode, CmDecode, false, nullptr,
                     nullptr, nullptr, CmHeadMemory});
    // clang-format on
    // What each stage holds while packing a chunk (arc a --need).
    const std::pair<const char*, PackMemoryFn> packMemory[] = {
        {"lzma", LzmaPackMemory},       {"ppmd", PpmdPackMemory},         {"grzip", GrzipPackMemory},
        {"zpaq", ZpaqPackMemory},       {"rep", RepPackMemory},           {"srep393a", SrepPackMemory},
        {"delta", DeltaPackMemory},     {"exe", X86PackMemory},           {"exe2", X86SplitPackMemory},
        {"mm", MmPackMemory},           {"tta", TtaPackMemory},           {"razor1037", RazorPackMemory},
        {"precomp047", PrecompPackMemory}, {"dict", DictPackMemory},      {"lzp", LzpPackMemory},
        {"tempfile", PassPackMemory},   {"lpaq8", LpaqPackMemory},        {"mcm083", McmPackMemory},
        {"mcm084", McmPackMemory},      {"kanzi23", KanziPackMemory},     {"paq8px159", PaqPackMemory},
        {"fp8_v6", PaqPackMemory}};
    for (Method& m : t)
        for (const auto& [name, fn] : packMemory)
            if (std::string_view(m.name) == name)
                m.packMemory = fn;
    // What the estimate reads: precomp047's worst case hangs on the streams
    // in the data; the filters before it are run to give it their output.
    for (Method& m : t) {
        const std::string_view name = m.name;
        m.estimateLooks = name == "precomp047";
        m.estimateRuns = name == "rep" || name == "srep393a" || name == "delta" || name == "exe" ||
                         name == "exe2" || name == "tempfile";
    }
    return t;
}

} // namespace

const std::vector<Method>& Methods()
{
    static const std::vector<Method> table = BuildTable();
    return table;
}

} // namespace arc
