// LZP ahead of PPMd or CM: the hash of the last K bytes (the context)
// predicts one earlier position, the last one that followed the same
// context. Where the data goes on as it did there for at least minlen bytes,
// the whole run is replaced by one escape byte; everything else stays a
// literal. The context model behind sees the text with its long repeats cut
// out, and the lengths apart from it, in a stream of their own.
//
// A chunk is cut into blocks of `block` bytes, each with a fresh table, and a
// block into segments of `segment` bytes; a segment whose coded form is more
// than `keep` percent of its size is stored as it is (the table learns from
// it as from literals), so data without long repeats comes out unchanged.
//
// Output per chunk: version byte, chunk size (varint), hash bits (byte),
// context length K (byte), minlen (varint), block size (varint), segment size
// (varint); then per block the escape byte (the block's rarest byte), and per
// segment a mode byte: 0 = the segment's bytes as they are; 1 = text size
// (varint), length-stream size (varint), the text, the lengths. Every escape
// in the text takes one varint of the length stream: 0 stands for the escape
// byte itself, L > 0 for a repeat of L + minlen - 1 bytes at the predicted
// position.
#include "../common/stages.h"

#include <algorithm>
#include <cstring>

namespace arc {

namespace {

constexpr uint8_t kVersion = 1;
constexpr uint64_t kMaxChunk = (uint64_t(4) << 30) - 1; // larger than any chunk; positions fit 32 bits
constexpr size_t kFirst = 16;                           // the first position of a block with a context

// The context length for a minimum match length: short contexts find more
// repeats, long ones predict better; with long minimum matches a long
// context costs nothing.
unsigned ContextFor(uint64_t minlen) { return minlen >= 128 ? 12 : minlen >= 48 ? 8 : minlen >= 24 ? 6 : 4; }

struct Table {
    std::vector<uint32_t> slots; // block position + 1 that followed the context; 0 = none
    unsigned bits = 0, context = 0;

    uint32_t Hash(const uint8_t* p) const // the `context` bytes before p
    {
        uint64_t lo = 0, hi = 0;
        unsigned k = context;
        if (k >= 8) {
            std::memcpy(&lo, p - 8, 8);
            if (k > 8) {
                std::memcpy(&hi, p - 16, 8);
                hi >>= 8 * (16 - k);
            }
        } else {
            std::memcpy(&lo, p - 8, 8);
            lo >>= 8 * (8 - k);
        }
        uint64_t h = (lo * 0x9E3779B97F4A7C15ull) ^ ((hi + k) * 0xC2B2AE3D27D4EB4Full);
        return uint32_t(h >> (64 - bits));
    }
};

// Counts how far the data at `from` goes on as the data at `at`.
size_t MatchLength(const uint8_t* base, size_t from, size_t at, size_t end)
{
    size_t len = 0;
    while (at + len + 8 <= end) {
        uint64_t a, b;
        std::memcpy(&a, base + from + len, 8);
        std::memcpy(&b, base + at + len, 8);
        if (a != b)
            return len + size_t(__builtin_ctzll(a ^ b) / 8);
        len += 8;
    }
    while (at + len < end && base[from + len] == base[at + len])
        ++len;
    return len;
}

struct Params {
    unsigned bits, context;
    uint64_t minlen, block, segment, keep;
};

// Codes one segment [from, to) of a block; returns false (with the table as
// it was) when the result is larger than `keep` percent of the segment.
bool CodeSegment(const uint8_t* d, size_t from, size_t to, uint8_t esc, const Params& pr, Table& t,
                 std::vector<std::pair<uint32_t, uint32_t>>& undo, Bytes& text, Bytes& lens)
{
    undo.clear();
    text.clear();
    lens.clear();
    size_t i = from;
    while (i < to) {
        if (i >= kFirst) {
            uint32_t h = t.Hash(d + i);
            uint32_t pred = t.slots[h];
            undo.emplace_back(h, pred);
            t.slots[h] = uint32_t(i + 1);
            if (pred) {
                size_t len = MatchLength(d, pred - 1, i, to);
                if (len >= pr.minlen) {
                    text.push_back(esc);
                    PutVar(lens, len - pr.minlen + 1);
                    i += len;
                    continue;
                }
            }
        }
        text.push_back(d[i]);
        if (d[i] == esc)
            lens.push_back(0);
        ++i;
    }
    if ((text.size() + lens.size() + 12) * 100 <= (to - from) * pr.keep)
        return true;
    for (size_t k = undo.size(); k-- > 0;)
        t.slots[undo[k].first] = undo[k].second;
    return false;
}

// A stored segment teaches the table as literals do.
void LearnSegment(const uint8_t* d, size_t from, size_t to, Table& t)
{
    for (size_t i = std::max<size_t>(from, kFirst); i < to; ++i)
        t.slots[t.Hash(d + i)] = uint32_t(i + 1);
}

uint8_t Rarest(const uint8_t* d, size_t n)
{
    uint64_t count[256] = {};
    for (size_t i = 0; i < n; ++i)
        ++count[d[i]];
    return uint8_t(std::min_element(count, count + 256) - count);
}

uint64_t TableBytes(unsigned bits) { return uint64_t(4) << bits; }

// The parameters for n bytes under env (the table cut to the block and the
// limits): the encoder and its memory estimate take them from here.
Params Fit(const Options& opt, uint64_t n, const StageEnv& env)
{
    Params pr;
    pr.minlen = opt.Get("minlen", 128);
    pr.context = ContextFor(pr.minlen);
    pr.keep = opt.Get("keep", 80);
    pr.block = std::clamp<uint64_t>(opt.Get("block", kMaxChunk), 1, kMaxChunk);
    pr.segment = std::min(opt.Get("segment", uint64_t(1) << 20), pr.block);
    uint64_t bits = opt.Get("hash", 22);
    // No more slots than positions of a block; the table and the chunk within
    // both limits (packing also holds the coded segment and its undo list).
    while (bits > 12 && (uint64_t(1) << (bits - 1)) >= std::min(pr.block, n))
        --bits;
    auto fits = [&](uint64_t limit, uint64_t extra) {
        return limit == 0 || TableBytes(unsigned(bits)) + extra <= limit;
    };
    while (bits > 12 && (!fits(env.memCompress, 10 * std::min(pr.segment, n)) || !fits(env.memDecompress, n)))
        --bits;
    pr.bits = unsigned(bits);
    return pr;
}

// The longest output: the head, a byte per block, and every segment stored
// with its flag.
uint64_t OutBound(uint64_t n, const Params& pr)
{
    return 64 + n / pr.block + 1 + 24 * (n / pr.segment + n / pr.block + 2) + n;
}

} // namespace

// What packing holds: the table, the output, and for the segment being
// coded its undo list (8 bytes a position), its text and lengths, each
// vector with room to grow. Unpacking holds the table and the output.
uint64_t LzpPackMemory(const Options& opt, uint64_t n, const StageEnv& env, StageNeed* sn)
{
    const Params pr = Fit(opt, n, env);
    sn->outBound = OutBound(n, pr);
    sn->unpack = TableBytes(pr.bits) + n;
    return TableBytes(pr.bits) + 20 * std::min(pr.segment, n) + sn->outBound;
}

Bytes LzpEncode(const Options& opt, Bytes&& in, const StageEnv& env, std::string* eff)
{
    const uint64_t n = in.size();
    const Params pr = Fit(opt, n, env);

    Bytes out;
    out.reserve(size_t(OutBound(n, pr)));
    out.push_back(kVersion);
    PutVar(out, n);
    out.push_back(uint8_t(pr.bits));
    out.push_back(uint8_t(pr.context));
    PutVar(out, pr.minlen);
    PutVar(out, pr.block);
    PutVar(out, pr.segment);

    Table t;
    t.bits = pr.bits;
    t.context = pr.context;
    std::vector<std::pair<uint32_t, uint32_t>> undo;
    Bytes text, lens;
    uint64_t coded = 0, stored = 0;
    for (uint64_t b0 = 0; b0 < n; b0 += pr.block) {
        size_t bn = size_t(std::min(pr.block, n - b0));
        const uint8_t* d = in.data() + b0;
        uint8_t esc = Rarest(d, bn);
        out.push_back(esc);
        t.slots.assign(size_t(1) << pr.bits, 0);
        for (size_t s0 = 0; s0 < bn; s0 += size_t(pr.segment)) {
            size_t s1 = std::min<size_t>(bn, s0 + size_t(pr.segment));
            if (CodeSegment(d, s0, s1, esc, pr, t, undo, text, lens)) {
                out.push_back(1);
                PutVar(out, text.size());
                PutVar(out, lens.size());
                out.insert(out.end(), text.begin(), text.end());
                out.insert(out.end(), lens.begin(), lens.end());
                coded += s1 - s0;
            } else {
                LearnSegment(d, s0, s1, t);
                out.push_back(0);
                out.insert(out.end(), d + s0, d + s1);
                stored += s1 - s0;
            }
        }
    }
    *eff = "lzp:l" + std::to_string(pr.minlen) + ":h" + std::to_string(pr.bits) + ":b" +
           std::to_string(pr.block) + "b:d" + std::to_string(pr.segment) + "b:" + std::to_string(pr.keep) +
           "% (" + SizeText(coded) + " coded, " + SizeText(stored) + " kept)";
    return out;
}

Bytes LzpDecode(Bytes&& in, const StageEnv& env)
{
    Reader rd(in, "lzp data");
    if (rd.U8() != kVersion)
        rd.Fail();
    const uint64_t n = rd.Var();
    Params pr;
    pr.bits = rd.U8();
    pr.context = rd.U8();
    pr.minlen = rd.Var();
    pr.block = rd.Var();
    pr.segment = rd.Var();
    if (n > kMaxChunk || pr.bits < 8 || pr.bits > 30 || pr.context < 1 || pr.context > 16 || pr.minlen < 1 ||
        pr.minlen > (1 << 20) || pr.block == 0 || pr.segment == 0 || pr.segment > pr.block)
        rd.Fail();
    uint64_t need = n + TableBytes(pr.bits);
    if (env.memDecompress && need > env.memDecompress)
        throw RunError("lzp: needs " + std::to_string((need + (1 << 20) - 1) >> 20) +
                       " MB to unpack, more than the -ld limit");
    Bytes out(static_cast<size_t>(n));
    Table t;
    t.bits = pr.bits;
    t.context = pr.context;
    for (uint64_t b0 = 0; b0 < n; b0 += pr.block) {
        size_t bn = size_t(std::min(pr.block, n - b0));
        uint8_t* d = out.data() + b0;
        const uint8_t esc = rd.U8();
        t.slots.assign(size_t(1) << pr.bits, 0);
        for (size_t s0 = 0; s0 < bn; s0 += size_t(pr.segment)) {
            size_t s1 = std::min<size_t>(bn, s0 + size_t(pr.segment));
            uint8_t mode = rd.U8();
            if (mode == 0) {
                std::memcpy(d + s0, rd.Take(s1 - s0), s1 - s0);
                LearnSegment(d, s0, s1, t);
                continue;
            }
            if (mode != 1)
                rd.Fail();
            uint64_t textSize = rd.Var(), lensSize = rd.Var();
            if (textSize > rd.Left() || lensSize > rd.Left() - textSize)
                rd.Fail();
            const uint8_t* text = rd.Take(size_t(textSize));
            Reader lens(rd.Take(size_t(lensSize)), size_t(lensSize), "lzp data");
            size_t i = s0;
            for (size_t k = 0; k < textSize; ++k) {
                if (i >= s1)
                    rd.Fail();
                uint32_t pred = 0;
                if (i >= kFirst) {
                    uint32_t h = t.Hash(d + i);
                    pred = t.slots[h];
                    t.slots[h] = uint32_t(i + 1);
                }
                if (text[k] != esc) {
                    d[i++] = text[k];
                    continue;
                }
                uint64_t v = lens.Var();
                if (v == 0) {
                    d[i++] = esc;
                    continue;
                }
                // A repeat needs a prediction, and fits the segment.
                if (!pred || v > s1 - i || v + pr.minlen - 1 > s1 - i)
                    rd.Fail();
                size_t len = size_t(v + pr.minlen - 1), from = pred - 1;
                for (size_t j = 0; j < len; ++j)
                    d[i + j] = d[from + j];
                i += len;
            }
            if (i != s1 || !lens.AtEnd())
                rd.Fail();
        }
    }
    if (!rd.AtEnd())
        rd.Fail();
    return out;
}

} // namespace arc
