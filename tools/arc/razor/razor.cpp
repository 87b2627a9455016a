// razor1037: the strongest LZ here for programs and mixed binaries: raw
// LZMA2 streams (liblzma, normal mode, bt4, nice length 96, depth 200) after a branch
// converter, with the converter and the literal and position bits chosen
// per chunk by packing a sample of it. Converters:
// - none;
// - exe2: the registry's exe2 stage (used only when it gives the chunk back
//   exactly while packing);
// - x86: liblzma's BCJ filter (CALL and JMP targets made absolute in place);
// - split: the targets of CALL, JMP and conditional jumps that land inside
//   the chunk are taken out of the code as absolute big-endian addresses
//   into a stream of call targets and one of jump targets, with one flag
//   byte per candidate opcode saying whether it was taken out. Each of the
//   four streams is packed on its own, the addresses with lc0:lp2:pb2, so
//   the code stream keeps its literal context and repeated targets match.
// The dictionary is the parameter, cut to the data and to both limits.
//
// Output: version byte, original size (varint), converter byte, lc, lp, pb
// (one byte each: the first block's), dictionary size (u32); then for split
// per stream
// (code, flags, calls, jumps) its size and its packed size (varints) and the
// four packed streams; otherwise the packed stream's input size (varint:
// exe2's output differs in length) and the stream.
#include "../common/rangecoder.h"
#include "../common/stages.h"

#include <lzma.h>

#include <algorithm>
#include <array>

namespace arc {

namespace {

constexpr uint8_t kVersion = 1;
enum Converter : uint8_t { kNone = 0, kExe2 = 1, kBcj = 2, kSplit = 3 };
constexpr uint64_t kMaxChunk = 1ull << 31;   // bytes; the packer's chunks are at most 1 GB
constexpr uint64_t kSamplePiece = 512 << 10; // bytes per sample piece
constexpr uint64_t kSamplePieces = 4;        // pieces spread over the chunk
constexpr uint32_t kTrialDict = 4 << 20;     // bytes; a sample is at most 2 MB
// Nice length and match finder depth: measured on programs, longer nice
// lengths with the default depth pack a little worse than these.
constexpr uint32_t kNiceLen = 96;
constexpr uint32_t kDepth = 200;
constexpr size_t kStreams = 4; // of split: code, flags, calls, jumps

struct Bits {
    uint8_t lc = 3, lp = 0, pb = 2;
};
struct Setting {
    uint8_t converter = kNone;
    Bits bits;
};

// lc/lp/pb tried after the converter: text-like, code, and 2- and
// 4-byte-aligned tables.
constexpr std::array<Bits, 6> kLiteralBits = {
    {{3, 0, 2}, {1, 0, 2}, {0, 0, 2}, {0, 2, 2}, {3, 0, 0}, {4, 0, 0}}};
// The split streams of targets.
constexpr Bits kAddressBits = {0, 2, 2};

struct Filters {
    lzma_options_lzma lzma;
    lzma_filter chain[3];
};

void MakeFilters(Filters* f, Bits b, uint32_t dict, bool bcj, bool trial)
{
    lzma_lzma_preset(&f->lzma, 6);
    f->lzma.dict_size = dict;
    f->lzma.lc = b.lc;
    f->lzma.lp = b.lp;
    f->lzma.pb = b.pb;
    if (trial) {
        f->lzma.mode = LZMA_MODE_FAST;
        f->lzma.mf = LZMA_MF_HC4;
        f->lzma.nice_len = 32;
    } else {
        f->lzma.mode = LZMA_MODE_NORMAL;
        f->lzma.mf = LZMA_MF_BT4;
        f->lzma.nice_len = kNiceLen;
        f->lzma.depth = kDepth;
    }
    size_t i = 0;
    if (bcj)
        f->chain[i++] = {LZMA_FILTER_X86, nullptr};
    f->chain[i++] = {LZMA_FILTER_LZMA2, &f->lzma};
    f->chain[i] = {LZMA_VLI_UNKNOWN, nullptr};
}

// The dictionary of a stream of `size` bytes: never larger than the data.
uint32_t StreamDict(uint32_t dict, uint64_t size)
{
    return uint32_t(std::clamp<uint64_t>(std::min<uint64_t>(dict, size), LZMA_DICT_SIZE_MIN, dict));
}

[[noreturn]] void Failed(lzma_ret r, bool decoding)
{
    if (decoding)
        throw RunError("damaged razor1037 data (lzma error " + std::to_string(int(r)) + ")");
    throw RunError("razor1037: the coder failed (lzma error " + std::to_string(int(r)) + ")");
}

Bytes Pack(const uint8_t* data, size_t size, Bits b, uint32_t dict, bool bcj, bool trial)
{
    Filters f;
    MakeFilters(&f, b, StreamDict(dict, size), bcj, trial);
    lzma_stream s = LZMA_STREAM_INIT;
    lzma_ret r = lzma_raw_encoder(&s, f.chain);
    if (r != LZMA_OK)
        Failed(r, false);
    Bytes out(size + size / 16 + 4096);
    s.next_in = data;
    s.avail_in = size;
    s.next_out = out.data();
    s.avail_out = out.size();
    for (;;) {
        r = lzma_code(&s, LZMA_FINISH);
        if (r == LZMA_STREAM_END)
            break;
        if (r != LZMA_OK) {
            lzma_end(&s);
            Failed(r, false);
        }
        if (s.avail_out == 0) {
            size_t used = out.size();
            out.resize(out.size() * 2);
            s.next_out = out.data() + used;
            s.avail_out = out.size() - used;
        }
    }
    out.resize(size_t(s.total_out));
    lzma_end(&s);
    return out;
}

// Literal and position bits per block of the data: each block of kBlock
// bytes packed alone (fast mode) with every setting of kLiteralBits; a block
// keeps the setting before it unless another saves more than 0.3%.
constexpr uint64_t kBlock = 64 << 10;

struct Segment {
    uint64_t start;
    Bits bits;
};

std::vector<Segment> ChooseSegments(const uint8_t* data, size_t size, Bits first)
{
    std::vector<Segment> segs = {{0, first}};
    for (uint64_t at = 0; at < size; at += kBlock) {
        size_t len = size_t(std::min<uint64_t>(kBlock, size - at));
        if (len < 4096)
            break;
        Bits current = segs.back().bits, best = current;
        uint64_t currentSize = Pack(data + at, len, current, uint32_t(kBlock), false, true).size();
        uint64_t bestSize = currentSize;
        for (const Bits& b : kLiteralBits) {
            if (b.lc == current.lc && b.lp == current.lp && b.pb == current.pb)
                continue;
            uint64_t z = Pack(data + at, len, b, uint32_t(kBlock), false, true).size();
            if (z < bestSize) {
                bestSize = z;
                best = b;
            }
        }
        if (bestSize * 1000 < currentSize * 997) {
            if (segs.back().start == at)
                segs.back().bits = best;
            else
                segs.push_back({at, best});
        }
    }
    return segs;
}

// One LZMA2 stream whose literal and position bits change at the segments'
// starts (a sync flush, then new properties; the dictionary carries on).
Bytes PackSegments(const uint8_t* data, size_t size, const std::vector<Segment>& segs, uint32_t dict)
{
    Filters f;
    MakeFilters(&f, segs[0].bits, StreamDict(dict, size), false, false);
    lzma_stream s = LZMA_STREAM_INIT;
    lzma_ret r = lzma_raw_encoder(&s, f.chain);
    if (r != LZMA_OK)
        Failed(r, false);
    Bytes out(size + size / 16 + 4096);
    s.next_out = out.data();
    s.avail_out = out.size();
    auto run = [&](lzma_action action) {
        for (;;) {
            if (s.avail_out == 0) {
                size_t used = out.size();
                out.resize(out.size() * 2);
                s.next_out = out.data() + used;
                s.avail_out = out.size() - used;
            }
            r = lzma_code(&s, action);
            if (r == LZMA_STREAM_END || (action == LZMA_RUN && r == LZMA_OK && s.avail_in == 0))
                return;
            if (r != LZMA_OK) {
                lzma_end(&s);
                Failed(r, false);
            }
        }
    };
    for (size_t k = 0; k < segs.size(); ++k) {
        uint64_t end = k + 1 < segs.size() ? segs[k + 1].start : size;
        s.next_in = data + segs[k].start;
        s.avail_in = size_t(end - segs[k].start);
        if (k + 1 < segs.size()) {
            run(LZMA_RUN);
            run(LZMA_SYNC_FLUSH);
            f.lzma.lc = segs[k + 1].bits.lc;
            f.lzma.lp = segs[k + 1].bits.lp;
            f.lzma.pb = segs[k + 1].bits.pb;
            r = lzma_filters_update(&s, f.chain);
            if (r != LZMA_OK) {
                lzma_end(&s);
                Failed(r, false);
            }
        } else {
            run(LZMA_FINISH);
        }
    }
    out.resize(size_t(s.total_out));
    lzma_end(&s);
    return out;
}

// Unpacks exactly `size` bytes; a stream that holds fewer or more, or is
// damaged, is refused.
Bytes Unpack(const uint8_t* data, size_t packed, uint64_t size, Bits b, uint32_t dict, bool bcj)
{
    Filters f;
    MakeFilters(&f, b, StreamDict(dict, size), bcj, false);
    lzma_stream st = LZMA_STREAM_INIT;
    lzma_ret r = lzma_raw_decoder(&st, f.chain);
    if (r != LZMA_OK)
        Failed(r, true);
    // One byte of room past the end tells a stream that holds too much.
    Bytes out(size_t(size) + 1);
    st.next_in = data;
    st.avail_in = packed;
    st.next_out = out.data();
    st.avail_out = out.size();
    do
        r = lzma_code(&st, LZMA_FINISH);
    while (r == LZMA_OK && st.avail_in != 0 && st.avail_out != 0);
    uint64_t got = st.total_out;
    lzma_end(&st);
    if (r != LZMA_STREAM_END || got != size)
        Failed(r == LZMA_STREAM_END || r == LZMA_OK ? LZMA_DATA_ERROR : r, true);
    out.resize(size_t(size));
    return out;
}

// ---- the split converter ----

// The flags go through the shared binary range coder, so a flag costs a
// fraction of a bit where the opcode and the byte before it tell what it
// will be.
constexpr size_t kFlagContexts = 258; // CALL by the byte before it, JMP, conditional jumps

// A candidate: CALL (E8), JMP (E9) or the second byte of a conditional jump
// (0F 80..8F), followed by a 32-bit displacement that fits in the data.
inline bool Candidate(uint8_t prev, uint8_t b)
{
    return b == 0xE8 || b == 0xE9 || (prev == 0x0F && (b & 0xF0) == 0x80);
}
inline size_t FlagContext(uint8_t prev, uint8_t b) { return b == 0xE8 ? prev : b == 0xE9 ? 256 : 257; }

// Displacements this short stay in the code: as relative values they repeat
// more than their absolute targets would (measured on libraries and DLLs).
constexpr int32_t kShortDisplacement = 64;

struct SplitStreams {
    std::array<Bytes, kStreams> s; // code, flags (range coded), calls, jumps
    uint64_t flags = 0;
};

// Splits `size` bytes that lie at `base` in a chunk of `total` bytes.
SplitStreams Split(const uint8_t* d, size_t size, uint64_t base, uint64_t total)
{
    SplitStreams out;
    Bytes& code = out.s[0];
    code.reserve(size);
    std::vector<uint16_t> probs(kFlagContexts, kRangeProbInit);
    BitEncoder flags;
    uint8_t prev = 0;
    size_t i = 0;
    while (i < size) {
        uint8_t b = d[i];
        code.push_back(b);
        if (Candidate(prev, b) && i + 5 <= size) {
            int32_t rel = int32_t(GetU32(d + i + 1));
            uint32_t target = uint32_t(rel) + uint32_t(base + i + 5);
            bool take = target < total && (rel >= kShortDisplacement || rel <= -kShortDisplacement);
            flags.Encode(probs[FlagContext(prev, b)], take);
            ++out.flags;
            if (take) {
                Bytes& to = b == 0xE8 ? out.s[2] : out.s[3];
                for (int k = 3; k >= 0; --k)
                    to.push_back(uint8_t(target >> (8 * k)));
                prev = d[i + 4];
                i += 5;
                continue;
            }
        }
        prev = b;
        ++i;
    }
    out.s[1] = flags.Finish();
    return out;
}

// Joins the streams back into n bytes; any stream too short or too long,
// or a target outside the chunk, is damage.
Bytes Join(const std::array<Bytes, kStreams>& s, uint64_t flagCount, size_t n)
{
    Bytes out(n);
    size_t at[kStreams] = {};
    uint64_t flagsRead = 0;
    std::vector<uint16_t> probs(kFlagContexts, kRangeProbInit);
    BitDecoder flags(s[1].data(), s[1].size());
    auto bad = [] { throw RunError("damaged razor1037 data (branch streams)"); };
    const Bytes& code = s[0];
    size_t i = 0;
    while (i < n) {
        if (at[0] == code.size())
            bad();
        uint8_t b = code[at[0]++];
        uint8_t prev = i ? out[i - 1] : 0;
        out[i] = b;
        if (Candidate(prev, b) && i + 5 <= n) {
            if (flagsRead++ == flagCount)
                bad();
            if (flags.Decode(probs[FlagContext(prev, b)])) {
                const Bytes& from = b == 0xE8 ? s[2] : s[3];
                size_t& k = at[b == 0xE8 ? 2 : 3];
                if (from.size() - k < 4)
                    bad();
                uint32_t target = uint32_t(from[k]) << 24 | uint32_t(from[k + 1]) << 16 |
                                  uint32_t(from[k + 2]) << 8 | from[k + 3];
                k += 4;
                if (target >= n)
                    bad();
                uint32_t rel = target - uint32_t(i + 5);
                for (int q = 0; q < 4; ++q)
                    out[i + 1 + q] = uint8_t(rel >> (8 * q));
                i += 5;
                continue;
            }
        }
        ++i;
    }
    if (at[0] != code.size() || at[2] != s[2].size() || at[3] != s[3].size() || flagsRead != flagCount ||
        flags.Overrun())
        bad();
    return out;
}

// ---- choosing ----

// The pieces of the chunk the trials pack (offset, length): the whole chunk
// when small, else pieces spread evenly over it.
std::vector<std::pair<uint64_t, uint64_t>> SamplePieces(uint64_t n)
{
    if (n <= kSamplePiece * kSamplePieces)
        return {{0, n}};
    std::vector<std::pair<uint64_t, uint64_t>> pieces;
    uint64_t step = (n - kSamplePiece) / (kSamplePieces - 1);
    for (uint64_t k = 0; k < kSamplePieces; ++k)
        pieces.push_back({k * step, kSamplePiece});
    return pieces;
}

// exe2's output, or empty when it does not give the data back exactly.
Bytes Exe2(const Bytes& in, const StageEnv& env)
{
    const Method* m = FindMethod("exe2");
    if (!m || !m->encode || !m->decode)
        return {};
    std::string eff;
    Bytes out = m->encode(Options(), Bytes(in), env, &eff);
    if (m->decode(Bytes(out), env) != in)
        return {};
    return out;
}

uint64_t TrialSize(const Bytes& in, const Setting& s, const StageEnv& env)
{
    const auto pieces = SamplePieces(in.size());
    if (s.converter == kSplit) {
        // Each piece split at its place in the chunk, as the whole would be.
        std::array<Bytes, kStreams> joined;
        uint64_t total = 0;
        for (auto [at, len] : pieces) {
            SplitStreams part = Split(in.data() + at, size_t(len), at, in.size());
            total += part.s[1].size();
            for (size_t k : {size_t(0), size_t(2), size_t(3)})
                joined[k].insert(joined[k].end(), part.s[k].begin(), part.s[k].end());
        }
        total += Pack(joined[0].data(), joined[0].size(), s.bits, kTrialDict, false, true).size();
        for (size_t k = 2; k < kStreams; ++k)
            total += Pack(joined[k].data(), joined[k].size(), kAddressBits, kTrialDict, false, true).size();
        return total;
    }
    Bytes sample;
    for (auto [at, len] : pieces)
        sample.insert(sample.end(), in.begin() + long(at), in.begin() + long(at + len));
    if (s.converter == kExe2) {
        Bytes c = Exe2(sample, env);
        return c.empty() ? UINT64_MAX : Pack(c.data(), c.size(), s.bits, kTrialDict, false, true).size();
    }
    return Pack(sample.data(), sample.size(), s.bits, kTrialDict, s.converter == kBcj, true).size();
}

Setting Choose(const Bytes& in, const StageEnv& env)
{
    Setting best;
    uint64_t bestSize = TrialSize(in, best, env);
    for (uint8_t conv : {kExe2, kBcj, kSplit}) {
        Setting s;
        s.converter = conv;
        uint64_t size = TrialSize(in, s, env);
        if (size < bestSize) {
            bestSize = size;
            best = s;
        }
    }
    Setting chosen = best;
    for (const Bits& b : kLiteralBits) {
        if (b.lc == best.bits.lc && b.lp == best.bits.lp && b.pb == best.bits.pb)
            continue;
        Setting s = best;
        s.bits = b;
        uint64_t size = TrialSize(in, s, env);
        if (size < bestSize) {
            bestSize = size;
            chosen = s;
        }
    }
    return chosen;
}

const char* ConverterName(uint8_t c)
{
    static const char* names[] = {"none", "exe2", "x86", "split"};
    return names[c];
}

// The dictionary for n bytes with the setting s: never larger than the
// data, halved until packing (with the chunk and its converted copy) and
// unpacking fit. The encoder and its memory estimate take it from here.
uint32_t DictFor(const Options& opt, uint64_t n, const Setting& s, const StageEnv& env)
{
    uint32_t dict = uint32_t(std::clamp<uint64_t>(std::min<uint64_t>(opt.Get("dict", 64ull << 20), n),
                                                  LZMA_DICT_SIZE_MIN, 1536ull << 20));
    for (;;) {
        Filters f;
        MakeFilters(&f, s.bits, dict, s.converter == kBcj, false);
        uint64_t enc = lzma_raw_encoder_memusage(f.chain) + 2 * n,
                 dec = lzma_raw_decoder_memusage(f.chain) + 2 * n;
        bool fits =
            (!env.memCompress || enc <= env.memCompress) && (!env.memDecompress || dec <= env.memDecompress);
        if (fits || dict <= LZMA_DICT_SIZE_MIN)
            break;
        dict = std::max<uint32_t>(dict / 2, LZMA_DICT_SIZE_MIN);
    }
    return dict;
}

// LZMA's coder for a setting and dictionary.
uint64_t CoderMemory(const Setting& s, uint32_t dict, bool trial, bool encoder)
{
    Filters f;
    MakeFilters(&f, s.bits, dict, s.converter == kBcj, trial);
    return encoder ? lzma_raw_encoder_memusage(f.chain) : lzma_raw_decoder_memusage(f.chain);
}

} // namespace

// What packing holds, whatever setting the trials choose: for the trials, a
// sample (at most 2 MB), exe2's work on it and LZMA with the trials'
// dictionary; then the chunk, its converted copy (exe2's work and its
// check, or the split streams), LZMA's coder with the largest dictionary
// any setting gets, its output buffer (the input and a sixteenth) and the
// output. Unpacking: the decoder, the streams and the output.
uint64_t RazorPackMemory(const Options& opt, uint64_t n, const StageEnv& env, StageNeed* sn)
{
    uint64_t coder = 0, decoder = 0, trialCoder = 0;
    for (uint8_t conv : {kNone, kExe2, kBcj, kSplit})
        for (const Bits& b : kLiteralBits) {
            Setting s;
            s.converter = conv;
            s.bits = b;
            const uint32_t dict = DictFor(opt, n, s, env);
            coder = std::max(coder, CoderMemory(s, dict, false, true));
            decoder = std::max(decoder, CoderMemory(s, dict, false, false));
            trialCoder = std::max(trialCoder, CoderMemory(s, kTrialDict, true, true));
        }
    const uint64_t sample = std::min<uint64_t>(n, kSamplePiece * kSamplePieces);
    StageNeed x86;
    x86.blockBytes = n;
    const Method* exe2 = FindMethod("exe2");
    const uint64_t trialExe2 = exe2->packMemory(Options(), sample, env, &x86);
    const uint64_t trials = 4 * sample + trialExe2 + trialCoder + 2 * (sample + sample / 16 + 4096);
    const uint64_t converted = std::max(exe2->packMemory(Options(), n, env, &x86) + 2 * n, 3 * n);
    const uint64_t body = n + n / 16 + 4096;
    sn->outBound = 64 + 2 * body;
    sn->unpack = decoder + 3 * n + (1 << 20);
    return std::max(trials, converted + coder + 2 * body) + (1 << 20);
}

Bytes RazorEncode(const Options& opt, Bytes&& in, const StageEnv& env, std::string* eff)
{
    const uint64_t n = in.size();
    Setting s = n ? Choose(in, env) : Setting{};
    const uint32_t dict = DictFor(opt, n, s, env);

    Bytes out;
    out.push_back(kVersion);
    PutVar(out, n);
    out.push_back(s.converter);
    out.push_back(s.bits.lc);
    out.push_back(s.bits.lp);
    out.push_back(s.bits.pb);
    PutU32(out, dict);
    std::string streams;
    size_t segments = 1;
    if (s.converter == kSplit) {
        SplitStreams split = Split(in.data(), in.size(), 0, in.size());
        auto& parts = split.s;
        in = Bytes();
        std::array<Bytes, kStreams> packed;
        for (size_t k = 0; k < kStreams; ++k) {
            if (k == 0) {
                auto segs = ChooseSegments(parts[0].data(), parts[0].size(), s.bits);
                segments = segs.size();
                packed[k] = PackSegments(parts[0].data(), parts[0].size(), segs, dict);
            } else if (k == 1) {
                packed[k] = std::move(parts[1]);
            } else {
                packed[k] = Pack(parts[k].data(), parts[k].size(), kAddressBits, dict, false, false);
            }
            PutVar(out, k == 1 ? split.flags : parts[k].size());
            PutVar(out, packed[k].size());
        }
        for (const Bytes& p : packed)
            out.insert(out.end(), p.begin(), p.end());
        streams = " [code " + SizeText(packed[0].size()) + ", flags " + SizeText(packed[1].size()) +
                  ", calls " + SizeText(packed[2].size()) + ", jumps " + SizeText(packed[3].size()) + "]";
    } else {
        Bytes data;
        if (s.converter == kExe2) {
            data = Exe2(in, env);
            if (data.empty()) // exe2 changed between trial and use: cannot be
                throw RunError("razor1037: the exe2 stage does not give the data back");
        } else {
            data = std::move(in);
        }
        in = Bytes();
        Bytes body;
        if (s.converter == kBcj) {
            body = Pack(data.data(), data.size(), s.bits, dict, true, false);
        } else {
            auto segs = ChooseSegments(data.data(), data.size(), s.bits);
            segments = segs.size();
            body = PackSegments(data.data(), data.size(), segs, dict);
        }
        PutVar(out, data.size());
        out.insert(out.end(), body.begin(), body.end());
    }
    *eff = std::string("razor1037 (") + ConverterName(s.converter) + ", lc" + std::to_string(s.bits.lc) +
           ":lp" + std::to_string(s.bits.lp) + ":pb" + std::to_string(s.bits.pb) + ", d" + SizeText(dict) +
           ", " + std::to_string(segments) + " settings of literal bits)" + streams;
    return out;
}

Bytes RazorDecode(Bytes&& in, const StageEnv& env)
{
    Reader rd(in, "razor1037 data");
    if (rd.U8() != kVersion)
        rd.Fail();
    const uint64_t n = rd.Var();
    Setting s;
    s.converter = rd.U8();
    s.bits.lc = rd.U8();
    s.bits.lp = rd.U8();
    s.bits.pb = rd.U8();
    const uint32_t dict = rd.U32();
    if (s.converter > kSplit || s.bits.lc > 4 || s.bits.lp > 4 || s.bits.lc + s.bits.lp > 4 ||
        s.bits.pb > 4 || dict < LZMA_DICT_SIZE_MIN || dict > (1536u << 20) || n > kMaxChunk)
        rd.Fail();
    auto checkMemory = [&](uint64_t streamBytes) {
        Filters f;
        MakeFilters(&f, s.bits, dict, s.converter == kBcj, false);
        uint64_t need = lzma_raw_decoder_memusage(f.chain) + streamBytes + n;
        if (env.memDecompress && need > env.memDecompress)
            throw RunError("razor1037 data needs " + std::to_string((need >> 20) + 1) +
                           " MB to unpack, more than the -ld limit");
    };

    if (s.converter == kSplit) {
        // Sizes: code, flag count, call and jump targets; each with its
        // packed size.
        uint64_t raw[kStreams], packed[kStreams], packedTotal = 0;
        for (size_t k = 0; k < kStreams; ++k) {
            raw[k] = rd.Var();
            packed[k] = rd.Var();
            if (raw[k] > n || packed[k] > rd.Left())
                rd.Fail();
            packedTotal += packed[k];
        }
        // Code plus four bytes per target is the chunk; every target has its
        // flag.
        if (raw[0] + raw[2] + raw[3] != n || raw[2] % 4 || raw[3] % 4 || (raw[2] + raw[3]) / 4 > raw[1] ||
            packedTotal != rd.Left())
            rd.Fail();
        checkMemory(n + packed[1]);
        std::array<Bytes, kStreams> parts;
        for (size_t k = 0; k < kStreams; ++k) {
            const uint8_t* p = rd.Take(size_t(packed[k]));
            if (k == 1)
                parts[k].assign(p, p + packed[k]);
            else
                parts[k] = Unpack(p, size_t(packed[k]), raw[k], k == 0 ? s.bits : kAddressBits, dict, false);
        }
        in = Bytes();
        return Join(parts, raw[1], size_t(n));
    }

    const uint64_t m = rd.Var();
    // exe2's output is the chunk give or take its packed branch targets: a
    // few bytes longer for data without branches, shorter for code.
    if (m > kMaxChunk || (s.converter != kExe2 && m != n) || (s.converter == kExe2 && m > n + n / 4 + 1024))
        rd.Fail();
    checkMemory(m);
    Bytes out = Unpack(in.data() + (in.size() - rd.Left()), rd.Left(), m, s.bits, dict, s.converter == kBcj);
    in = Bytes();
    if (s.converter == kExe2) {
        out = FindMethod("exe2")->decode(std::move(out), env);
        if (out.size() != n)
            throw RunError("damaged razor1037 data (size)");
    }
    return out;
}

} // namespace arc
