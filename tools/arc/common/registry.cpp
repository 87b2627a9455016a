// The one table of methods: a row each, with everything the program knows
// of the method (its options, coders, memory figures, what the estimate of
// arc a --need does with it, the outside programs it runs). Sizes are
// bytes; a size parameter takes an optional unit (b, kb, mb, gb; k/m/g
// alike).
#include "stages.h"

#include "process.h"

#include <algorithm>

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

// The context-mixing coder (cm/): one engine, a profile per name, one
// decoder for all; the head of its stream tells what unpacking needs.
// mcm083/mcm084: fN, mN, hN, xN: fast, mid, high and max profiles of more
// models; N (0-11) sets the table (2^(21+N) bytes, x twice that).
Method McmRow(const char* name)
{
    return {.name = name,
            .kind = MethodKind::Coder,
            .options = {{"f", O::Int, "f", 0, 11},
                        {"m", O::Int, "m", 0, 11},
                        {"h", O::Int, "h", 0, 11},
                        {"x", O::Int, "x", 0, 11}},
            .encode = McmEncode,
            .decode = CmDecode,
            .check = McmCheck,
            .packMemory = McmPackMemory,
            .headMemory = CmHeadMemory};
}
// paq8px159:N, fp8_v6:N: the strongest profile (orders to 24, words,
// columns, sparse, record and 32-bit contexts, two match models); N (0-12)
// sets the table (2^(25+N) bytes, at most 1 GB).
Method PaqRow(const char* name)
{
    return {.name = name,
            .kind = MethodKind::Coder,
            .options = {{"", O::Int, "level", 0, 12}},
            .encode = PaqEncode,
            .decode = CmDecode,
            .packMemory = PaqPackMemory,
            .headMemory = CmHeadMemory};
}

std::vector<Method> BuildTable()
{
    // The options of the repetition filters. A size: the distance within
    // which repeats are found; lN: the shortest repeat replaced.
    const std::vector<OptionSpec> repOptions = {{"l", O::Int, "minlen", 32, 1 << 24},
                                                {"d", O::Size, "dict", 1, 4 * GB},
                                                {"", O::Size, "dict", 1, 4 * GB}};
    return {
        // LZMA (liblzma's LZMA2 coder). a0/a1: fast/normal mode; match
        // finder; mcN: match finder depth (0 = automatic); fbN: nice length;
        // lc/lp/pb: literal context, literal position and position bits
        // (lc+lp is cut to 4); dN: dictionary (cut to the data's size and
        // the memory limits).
        {.name = "lzma",
         .kind = MethodKind::Coder,
         .options = {{"a", O::Int, "mode", 0, 1},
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
         .encode = LzmaEncode,
         .decode = LzmaDecode,
         .packMemory = LzmaPackMemory,
         .unpackMemory = LzmaUnpackMemory,
         .headMemory = LzmaHeadMemory},
        // PPMd through 7-Zip's coder. oN: model order; memN: model size.
        {.name = "ppmd",
         .kind = MethodKind::Coder,
         .options = {{"o", O::Int, "order", 2, 32},
                     {"mem", O::Size, "mem", 1, 4 * GB},
                     {"", O::Size, "mem", 1, 4 * GB}},
         .encode = PpmdEncode,
         .decode = PpmdDecode,
         .packMemory = PpmdPackMemory,
         .unpackMemory = PpmdUnpackMemory,
         .programs = {"7zz", "7z"},
         .missing = SevenZipMissing},
        // BWT coder (libbzip3). mN: mode 1 (largest blocks) to 4 (smallest);
        // bN or a bare size: block size. l, lN, hN, a, d are accepted for
        // compatibility of method texts and change nothing here.
        {.name = "grzip",
         .kind = MethodKind::Coder,
         .options = {{"m", O::Int, "mode", 1, 4},
                     {"b", O::Size, "block", 1, 2 * GB},
                     {"l", O::Flag, "lzp"},
                     {"l", O::Int, "lzp", 0, 1 << 20},
                     {"h", O::Int, "hash", 1, 32},
                     {"a", O::Flag, "adaptive"},
                     {"d", O::Flag, "dflag"},
                     {"", O::Size, "block", 1, 2 * GB}},
         .encode = GrzipEncode,
         .decode = GrzipDecode,
         .packMemory = GrzipPackMemory,
         .unpackMemory = GrzipUnpackMemory},
        // ZPAQ through Debian's zpaq program; the parameter is zpaq's own
        // options, such as "m3 -t4" (level 1 to 5, threads).
        {.name = "zpaq",
         .kind = MethodKind::Coder,
         .options = {{"", O::Text, "args"}},
         .encode = ZpaqEncode,
         .decode = ZpaqDecode,
         .check = ZpaqCheck,
         .packMemory = ZpaqPackMemory,
         .unpackMemory = ZpaqUnpackMemory,
         .programs = {"zpaq"},
         .missing = ZpaqMissing},
        // Long-range repetition filters (repOptions); the estimate runs
        // them for the stages after them that look at their input.
        {.name = "rep",
         .kind = MethodKind::Filter,
         .options = repOptions,
         .encode = RepEncode,
         .decode = RepDecode,
         .packMemory = RepPackMemory,
         .unpackMemory = RepUnpackMemory,
         .estimateRuns = true},
        {.name = "srep393a",
         .kind = MethodKind::Filter,
         .options = repOptions,
         .encode = SrepEncode,
         .decode = RepDecode,
         .packMemory = SrepPackMemory,
         .unpackMemory = RepUnpackMemory,
         .estimateRuns = true},
        // Delta filter, distance chosen per 64 KB block (or fixed by a
        // number).
        {.name = "delta",
         .kind = MethodKind::Filter,
         .options = {{"", O::Int, "dist", 1, 255}},
         .encode = DeltaEncode,
         .decode = DeltaDecode,
         .packMemory = DeltaPackMemory,
         .light = true,
         .estimateRuns = true},
        // x86 branch filters: exe converts CALL/JMP targets in place; exe2
        // moves the targets of calls and jumps (conditional ones too) into
        // their own packed streams.
        {.name = "exe",
         .kind = MethodKind::Filter,
         .encode = ExeEncode,
         .decode = ExeDecode,
         .packMemory = X86PackMemory,
         .light = true,
         .estimateRuns = true},
        {.name = "exe2",
         .kind = MethodKind::Filter,
         .encode = X86SplitEncode,
         .decode = X86SplitDecode,
         .packMemory = X86SplitPackMemory,
         .light = true,
         .estimateRuns = true},
        // Sound and pictures found by their headers (WAV, AIFF, BMP, PNM,
        // TGA) become predictor residuals per channel; other data is copied.
        // cN and ss are accepted for compatibility of method texts and
        // change nothing.
        {.name = "mm",
         .kind = MethodKind::Filter,
         .options = {{"c", O::Int, "c", 0, 255}, {"ss", O::Flag, "ss"}},
         .encode = MmEncode,
         .decode = MmDecode,
         .packMemory = MmPackMemory},
        // Lossless sound: the samples of WAV and AIFF files as FLAC streams
        // (libFLAC), the rest kept exactly (LZMA when smaller). mN: effort 1
        // to 3 (m3 as flac -8).
        {.name = "tta",
         .kind = MethodKind::Coder,
         .options = {{"m", O::Int, "mode", 1, 3}},
         .encode = TtaEncode,
         .decode = TtaDecode,
         .packMemory = TtaPackMemory},
        // Programs and mixed binaries: LZMA2 at its strongest after a branch
        // converter chosen per chunk by trial, literal bits per 64 KB block.
        // A size: the dictionary (cut to the data and the memory limits).
        {.name = "razor1037",
         .kind = MethodKind::Coder,
         .options = {{"d", O::Size, "dict", 4 * KB, 1536 * MB}, {"", O::Size, "dict", 4 * KB, 1536 * MB}},
         .encode = RazorEncode,
         .decode = RazorDecode,
         .packMemory = RazorPackMemory},
        // Recompression of deflate (gzip, zlib, zip, PNG), bzip2 and JPEG
        // data: the streams are replaced by what they hold, left
        // uncompressed for the next stage (cn, the only way here); intense
        // also looks for deflate streams without any header. Its worst case
        // hangs on the streams in the data, which the estimate reads; gzip
        // re-creates the streams zlib cannot.
        {.name = "precomp047",
         .kind = MethodKind::Filter,
         .options = {{"cn", O::Flag, "cn"}, {"intense", O::Flag, "intense"}},
         .encode = PrecompEncode,
         .decode = PrecompDecode,
         .packMemory = PrecompPackMemory,
         .estimateLooks = true,
         .programs = {"gzip"}},
        // Word dictionary for text ahead of PPMd or CM; binary blocks pass
        // unchanged. A size or bN: block (each block its own dictionary);
        // cN: a word must occur at least N times; lN: at most N words; mN: a
        // word must save at least N bytes of the block; sN: words of at most
        // N bytes; p: capitalised words share the code of their lower-case
        // form. Unless given: the whole chunk, c4, l65536, m a 2048th of the
        // block, s64.
        {.name = "dict",
         .kind = MethodKind::Filter,
         .options = {{"b", O::Size, "block", 4 * KB, 2 * GB},
                     {"c", O::Int, "mincount", 2, 1 << 20},
                     {"l", O::Int, "words", 1, 1 << 16},
                     {"m", O::Int, "mingain", 0, 1 << 24},
                     {"s", O::Int, "maxlen", 2, 255},
                     {"p", O::Flag, "capital"},
                     {"", O::Size, "block", 4 * KB, 2 * GB}},
         .encode = DictEncode,
         .decode = DictDecode,
         .packMemory = DictPackMemory},
        // LZP ahead of PPMd or CM: repeats predicted by the context are cut
        // out. A size or bN: block (each block a fresh table); a number or
        // lN: the shortest repeat taken; hN: table of 2^N slots (4 bytes
        // each); N%: a segment is kept coded only when it comes to at most
        // N% of its size; dN: segment size of that choice. Unless given: the
        // whole chunk, l128, h22 (cut to the block and the limits), 80%,
        // d1mb.
        {.name = "lzp",
         .kind = MethodKind::Filter,
         .options = {{"b", O::Size, "block", 64 * KB, 4 * GB},
                     {"l", O::Int, "minlen", 8, 1 << 20},
                     {"h", O::Int, "hash", 12, 28},
                     {"d", O::Size, "segment", 4 * KB, 16 * MB},
                     {"", O::Percent, "keep", 1, 100},
                     {"", O::Int, "minlen", 8, 1 << 20},
                     {"", O::Size, "block", 64 * KB, 4 * GB}},
         .encode = LzpEncode,
         .decode = LzpDecode,
         .packMemory = LzpPackMemory},
        // The temporary-file stage of method texts: here every stage works
        // in memory, so the data passes unchanged.
        {.name = "tempfile",
         .kind = MethodKind::PassThrough,
         .encode = PassEncode,
         .decode = PassDecode,
         .anyOptions = true,
         .packMemory = PassPackMemory,
         .estimateRuns = true},
        // Our own context-mixing coder. lpaq8:N: orders 1-6, word and match
        // models, N (0-9) sets the table (2^(22+N) bytes).
        {.name = "lpaq8",
         .kind = MethodKind::Coder,
         .options = {{"", O::Int, "level", 0, 9}},
         .encode = LpaqEncode,
         .decode = CmDecode,
         .packMemory = LpaqPackMemory,
         .headMemory = CmHeadMemory},
        McmRow("mcm083"),
        McmRow("mcm084"),
        // kanzi23: "b SIZE -e CODER -t TRANSFORM". b: blocks coded
        // independently (and at once under -mtN); -e TPAQ: the mid profile,
        // TPAQX: the high profile, CM: low orders for BWT output; -t None,
        // RLT (run-length: a count after three equal bytes), BWT or BWTS
        // (both a plain suffix-sorted BWT with its primary index), joined by
        // '+'.
        {.name = "kanzi23",
         .kind = MethodKind::Coder,
         .options = {{"", O::Text, "args"}},
         .encode = KanziEncode,
         .decode = CmDecode,
         .check = KanziCheck,
         .packMemory = KanziPackMemory,
         .headMemory = CmHeadMemory},
        PaqRow("paq8px159"),
        PaqRow("fp8_v6"),
    };
}

} // namespace

const std::vector<Method>& Methods()
{
    static const std::vector<Method> table = BuildTable();
    return table;
}

std::vector<std::string> OutsidePrograms()
{
    std::vector<std::string> names;
    for (const Method& m : Methods())
        for (const char* p : m.programs)
            if (std::find(names.begin(), names.end(), p) == names.end())
                names.push_back(p);
    return names;
}

} // namespace arc
