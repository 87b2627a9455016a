// exe2: the x86 branch splitter. Every E8 (CALL), E9 (JMP) and 0F 80..8F
// (Jcc) with a 32-bit operand is a candidate; for each one the encoder
// decides whether to convert it, and that decision is written as one bit
// (adaptive binary range coder, context: the opcode and the byte before it).
// A converted operand leaves the main stream: its absolute target (big-endian,
// so that targets near each other share their leading bytes) goes to the call
// stream (E8) or the jump stream (E9, Jcc), each packed by LZMA with the
// literal position bits set to the 4-byte entries. The decoder reads the same
// candidates from the bytes it has already rebuilt and follows the bits, so
// any decision the encoder takes unpacks exactly.
//
// Output (version 3): u8 version, var size, var call count, var jump count,
// u8 forms (bit 0: calls stored as operands rather than absolute targets,
// bit 1: jumps alike), var decision-stream length, var call-stream length, var jump-stream length,
// the three streams, then the main stream raw (last, so that the next stage
// of the chain sees the code itself as one run). Versions 1 and 2 are the
// in-place converter of filters.cpp and are handed to it.
#include "../common/rangecoder.h"
#include "../common/stages.h"

#include <lzma.h>

#include <algorithm>
#include <array>

namespace arc {

namespace {

constexpr uint8_t kVersion = 3;
// Contexts of the decision bits: E8 by the byte before it, E9 by the byte
// before it, Jcc by its condition code.
constexpr size_t kContexts = 256 + 256 + 16;
// The side streams' LZMA dictionary: targets further apart than this
// (2M branches) seldom repeat usefully.
constexpr uint32_t kSideDictMax = 8u << 20;

using Probs = std::array<uint16_t, kContexts>;

Probs FreshProbs()
{
    Probs p;
    p.fill(kRangeProbInit);
    return p;
}

// The candidate's context, or -1 when the byte starts no candidate.
int Context(uint8_t b, uint8_t prev)
{
    if (b == 0xE8)
        return prev;
    if (b == 0xE9)
        return 256 + prev;
    if (prev == 0x0F && (b & 0xF0) == 0x80)
        return 512 + (b & 0x0F);
    return -1;
}

void PutBE32(Bytes& out, uint32_t v)
{
    for (int k = 3; k >= 0; --k)
        out.push_back(uint8_t(v >> (8 * k)));
}

uint32_t GetBE32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

lzma_options_lzma SideOptions(uint32_t dict)
{
    lzma_options_lzma o;
    lzma_lzma_preset(&o, 6);
    o.dict_size = dict;
    o.lc = 0;
    o.lp = 2;
    o.pb = 2;
    o.mode = LZMA_MODE_NORMAL;
    o.mf = LZMA_MF_BT4;
    o.nice_len = 128;
    return o;
}

uint32_t SideDict(size_t bytes, const StageEnv& env)
{
    uint32_t dict = LZMA_DICT_SIZE_MIN;
    while (dict < bytes && dict < kSideDictMax)
        dict *= 2;
    // Both side streams are packed one after the other, each within a
    // quarter of the limits (the main stream's buffers hold the rest).
    for (;;) {
        lzma_options_lzma o = SideOptions(dict);
        lzma_filter f[2] = {{LZMA_FILTER_LZMA2, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
        bool fits = (env.memCompress == 0 || lzma_raw_encoder_memusage(f) <= env.memCompress / 4) &&
                    (env.memDecompress == 0 || lzma_raw_decoder_memusage(f) <= env.memDecompress / 4);
        if (fits || dict <= LZMA_DICT_SIZE_MIN)
            return dict;
        dict /= 2;
    }
}

// A side stream: u32 dictionary size, then raw LZMA2 (nothing when empty).
Bytes PackSide(const Bytes& raw, const StageEnv& env)
{
    Bytes out;
    if (raw.empty())
        return out;
    uint32_t dict = SideDict(raw.size(), env);
    PutU32(out, dict);
    lzma_options_lzma o = SideOptions(dict);
    lzma_filter f[2] = {{LZMA_FILTER_LZMA2, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&s, f) != LZMA_OK)
        throw RunError("exe2: cannot start the LZMA coder");
    size_t head = out.size();
    out.resize(head + lzma_stream_buffer_bound(raw.size()));
    s.next_in = raw.data();
    s.avail_in = raw.size();
    s.next_out = out.data() + head;
    s.avail_out = out.size() - head;
    lzma_ret r = lzma_code(&s, LZMA_FINISH);
    size_t used = out.size() - s.avail_out;
    lzma_end(&s);
    if (r != LZMA_STREAM_END)
        throw RunError("exe2: LZMA coder failed");
    out.resize(used);
    return out;
}

// Unpacks a side stream that must hold exactly `want` bytes. The output
// grows with what the data really holds, so a count that the stream cannot
// back is refused before much is allocated.
Bytes UnpackSide(const uint8_t* p, size_t n, uint64_t want, const StageEnv& env)
{
    Bytes out;
    if (want == 0) {
        if (n != 0)
            throw RunError("damaged exe2 data: stray side stream");
        return out;
    }
    if (n < 4)
        throw RunError("damaged exe2 data: side stream cut off");
    uint32_t dict = GetU32(p);
    if (dict < LZMA_DICT_SIZE_MIN || dict > kSideDictMax)
        throw RunError("damaged exe2 data: bad side dictionary");
    lzma_options_lzma o = SideOptions(dict);
    lzma_filter f[2] = {{LZMA_FILTER_LZMA2, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    uint64_t need = lzma_raw_decoder_memusage(f);
    if (env.memDecompress && need > env.memDecompress)
        throw RunError("exe2 data needs " + std::to_string((need + (1 << 20) - 1) >> 20) +
                       " MB to unpack, more than the -ld limit");
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&s, f) != LZMA_OK)
        throw RunError("exe2: cannot start the LZMA decoder");
    s.next_in = p + 4;
    s.avail_in = n - 4;
    size_t used = 0;
    lzma_ret r = LZMA_OK;
    while (r == LZMA_OK) {
        if (used == out.size()) {
            if (out.size() >= want + 1)
                break; // more than declared: damaged
            out.resize(size_t(std::min<uint64_t>(want + 1, std::max<size_t>(out.size() * 2, 1 << 16))));
        }
        s.next_out = out.data() + used;
        s.avail_out = out.size() - used;
        r = lzma_code(&s, LZMA_FINISH);
        used = out.size() - s.avail_out;
        if (r == LZMA_OK && s.avail_in == 0 && s.avail_out != 0)
            break; // the stream ended early
    }
    bool whole = r == LZMA_STREAM_END && s.avail_in == 0 && used == want;
    lzma_end(&s);
    if (!whole)
        throw RunError("damaged exe2 data: side stream does not match its count");
    out.resize(used);
    return out;
}

} // namespace

// The targets of one stream, in one of two forms: absolute (calls to one
// function are the same 4 bytes wherever they stand) or as the operand was
// (short jumps are small numbers); the packer keeps the smaller.
struct Targets {
    std::vector<uint32_t> target, pos; // absolute target, end of the operand
};

Bytes Form(const Targets& t, bool relative)
{
    Bytes raw;
    raw.reserve(4 * t.target.size());
    for (size_t k = 0; k < t.target.size(); ++k)
        PutBE32(raw, relative ? t.target[k] - t.pos[k] : t.target[k]);
    return raw;
}

Bytes PackTargets(const Targets& t, const StageEnv& env, bool* relative)
{
    Bytes abs = PackSide(Form(t, false), env);
    Bytes rel = PackSide(Form(t, true), env);
    *relative = rel.size() < abs.size();
    return *relative ? rel : abs;
}

// What packing n bytes holds, at most: the main stream (n less four bytes
// a branch) and the branches' targets and places (8 bytes each, a branch
// at most every 5 bytes), the decisions (a bit each, coded), then per side
// stream its bytes (4 a branch), LZMA's output of them twice (absolute and
// relative) and its coder, and the output. The main stream and the
// targets make n bytes together, so the output is n, the coded decisions
// and LZMA's growth of the targets.
uint64_t X86SplitPackMemory(const Options&, uint64_t n, const StageEnv& env, StageNeed* sn)
{
    const uint64_t branches = n / 5;
    lzma_options_lzma o = SideOptions(SideDict(size_t(std::min<uint64_t>(4 * branches, SIZE_MAX)), env));
    lzma_filter f[2] = {{LZMA_FILTER_LZMA2, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    const uint64_t coder = lzma_raw_encoder_memusage(f);
    sn->outBound = n + n / 6 + n / 64 + 1024;
    sn->unpack = n + 8 * branches + lzma_raw_decoder_memusage(f);
    return n + 16 * branches + n / 6 + coder + sn->outBound + (1 << 20);
}

Bytes X86SplitEncode(const Options&, Bytes&& in, const StageEnv& env, std::string* eff)
{
    const size_t n = in.size();
    Bytes main;
    Targets calls, jumps;
    main.reserve(n);
    // Room for a branch every 5 bytes (only what is written is touched):
    // the lists never grow by a copy beside themselves.
    for (Targets* t : {&calls, &jumps}) {
        t->target.reserve(n / 5);
        t->pos.reserve(n / 5);
    }
    BitEncoder bits;
    Probs probs = FreshProbs();
    uint8_t prev = 0;
    size_t i = 0;
    while (i < n) {
        uint8_t b = in[i];
        main.push_back(b);
        int ctx = i + 5 <= n ? Context(b, prev) : -1;
        if (ctx < 0) {
            prev = b;
            ++i;
            continue;
        }
        // Converted when the target lies within the chunk: real branches
        // of the code, seldom bytes that merely look like one.
        uint32_t rel = GetU32(in.data() + i + 1);
        uint32_t target = rel + uint32_t(i + 5);
        bool convert = target < n;
        bits.Encode(probs[size_t(ctx)], convert ? 1 : 0);
        if (!convert) {
            prev = b;
            ++i;
            continue;
        }
        Targets& t = b == 0xE8 ? calls : jumps;
        t.target.push_back(target);
        t.pos.push_back(uint32_t(i + 5));
        prev = in[i + 4];
        i += 5;
    }
    Bytes decisions = bits.Finish();
    bool callsRel = false, jumpsRel = false;
    Bytes callPack = PackTargets(calls, env, &callsRel), jumpPack = PackTargets(jumps, env, &jumpsRel);
    size_t nCalls = calls.target.size(), nJumps = jumps.target.size();

    Bytes out;
    out.push_back(kVersion);
    PutVar(out, n);
    PutVar(out, nCalls);
    PutVar(out, nJumps);
    out.push_back(uint8_t((callsRel ? 1 : 0) | (jumpsRel ? 2 : 0)));
    PutVar(out, decisions.size());
    PutVar(out, callPack.size());
    PutVar(out, jumpPack.size());
    out.reserve(out.size() + decisions.size() + callPack.size() + jumpPack.size() + main.size());
    out.insert(out.end(), decisions.begin(), decisions.end());
    out.insert(out.end(), callPack.begin(), callPack.end());
    out.insert(out.end(), jumpPack.begin(), jumpPack.end());
    out.insert(out.end(), main.begin(), main.end());
    *eff = "exe2 (" + std::to_string(nCalls) + " calls in " + std::to_string(callPack.size()) + " bytes, " +
           std::to_string(nJumps) + " jumps in " + std::to_string(jumpPack.size()) + " bytes, decisions " +
           std::to_string(decisions.size()) + " bytes)";
    return out;
}

Bytes X86SplitDecode(Bytes&& in, const StageEnv& env)
{
    if (!in.empty() && in[0] != kVersion)
        return Exe2Decode(std::move(in), env); // the in-place converter's versions
    Reader rd(in, "exe2 data");
    rd.U8();
    uint64_t n = rd.Var(), nCalls = rd.Var(), nJumps = rd.Var();
    uint8_t forms = rd.U8();
    if (forms > 3)
        rd.Fail();
    uint64_t lenBits = rd.Var(), lenCalls = rd.Var(), lenJumps = rd.Var();
    // Every converted branch is 5 bytes of the output, of which the main
    // stream holds the opcode; the rest of the input is the main stream.
    if (nCalls > n / 5 || nJumps > n / 5 || nCalls + nJumps > n / 5 || lenBits > rd.Left() ||
        lenCalls > rd.Left() - lenBits || lenJumps > rd.Left() - lenBits - lenCalls)
        rd.Fail();
    const uint8_t* pBits = rd.Take(size_t(lenBits));
    const uint8_t* pCalls = rd.Take(size_t(lenCalls));
    const uint8_t* pJumps = rd.Take(size_t(lenJumps));
    size_t mainLen = rd.Left();
    if (mainLen != n - 4 * (nCalls + nJumps))
        rd.Fail();
    const uint8_t* pMain = rd.Take(mainLen);
    if (env.memDecompress && n > env.memDecompress)
        throw RunError("exe2 data needs " + std::to_string((n + (1 << 20) - 1) >> 20) +
                       " MB to unpack, more than the -ld limit");
    Bytes calls = UnpackSide(pCalls, size_t(lenCalls), 4 * nCalls, env);
    Bytes jumps = UnpackSide(pJumps, size_t(lenJumps), 4 * nJumps, env);

    // n is backed by the main stream and the side streams (at most 5 times
    // the main stream).
    Bytes out(static_cast<size_t>(n));
    BitDecoder bits(pBits, size_t(lenBits));
    Probs probs = FreshProbs();
    size_t ci = 0, ji = 0, mi = 0, i = 0;
    uint8_t prev = 0;
    while (i < n) {
        if (mi == mainLen)
            throw RunError("damaged exe2 data: main stream cut off");
        uint8_t b = pMain[mi++];
        out[i] = b;
        int ctx = i + 5 <= n ? Context(b, prev) : -1;
        if (ctx < 0 || bits.Decode(probs[size_t(ctx)]) == 0) {
            prev = b;
            ++i;
            continue;
        }
        bool call = b == 0xE8;
        Bytes& side = call ? calls : jumps;
        size_t& at = call ? ci : ji;
        if (at + 4 > side.size())
            throw RunError("damaged exe2 data: too few branch targets");
        uint32_t rel = GetBE32(side.data() + at);
        if (!(forms & (call ? 1 : 2)))
            rel -= uint32_t(i + 5);
        at += 4;
        for (int k = 0; k < 4; ++k)
            out[i + 1 + size_t(k)] = uint8_t(rel >> (8 * k));
        prev = out[i + 4];
        i += 5;
    }
    if (bits.Overrun())
        throw RunError("damaged exe2 data: decision stream cut off");
    if (mi != mainLen || ci != calls.size() || ji != jumps.size())
        throw RunError("damaged exe2 data: streams do not match");
    return out;
}

} // namespace arc
