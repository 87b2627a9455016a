// Long-range repetition filter: repeats of at least minlen bytes at any
// distance within the dictionary are replaced by references, so that the
// coder behind it sees a second copy of a large file as a few bytes.
//
// Finding repeats: the hash of every aligned block of minlen/2 bytes is kept
// in a table; a rolling hash of the window at every position looks the table
// up, so every repeat of at least minlen bytes contains one aligned block and
// is found. A candidate is checked byte for byte, then extended both ways.
//
// Output: version byte, original size (varint), then tokens until the
// original size is reached: literal count (varint), literal bytes, and unless
// the data ends there, match length (varint) and distance (varint).
#include "../common/stages.h"

#include <algorithm>
#include <cstring>

namespace arc {

namespace {

constexpr uint8_t kVersion = 1;
constexpr uint32_t kMul = 0x9E3779B1u;  // rolling hash multiplier

Bytes Encode(const Bytes& in, uint64_t dict, uint64_t minlen, const StageEnv& env, std::string* eff,
             const char* name)
{
    const size_t n = in.size();
    const size_t block = std::max<size_t>(16, size_t(minlen / 2));
    dict = std::min<uint64_t>(dict, n);

    // Table: one slot per hash; about two slots per block of the window,
    // within a quarter of the packing limit (4 bytes a slot).
    uint64_t want = std::max<uint64_t>(1024, 2 * (dict / block + 1));
    uint64_t cap = env.memCompress ? std::max<uint64_t>(env.memCompress / 4 / 4, 1024) : want;
    uint64_t slots = 1024;
    while (slots < want && slots * 2 <= cap)
        slots *= 2;
    std::vector<uint32_t> table(slots, UINT32_MAX);
    const uint64_t mask = slots - 1;

    // kMul^(block-1), to take the oldest byte out of the rolling hash.
    uint32_t out_factor = 1;
    for (size_t i = 1; i < block; ++i)
        out_factor *= kMul;

    auto hashAt = [&](size_t pos) {
        uint32_t h = 0;
        for (size_t i = 0; i < block; ++i)
            h = h * kMul + in[pos + i];
        return h;
    };
    auto slotOf = [&](uint32_t h) { return (uint64_t(h) * 0x9E3779B97F4A7C15ull >> 20) & mask; };

    Bytes out;
    out.push_back(kVersion);
    PutVar(out, n);
    out.reserve(n / 2 + 64);

    size_t litStart = 0;
    size_t nextInsert = 0;  // next aligned block to enter the table
    uint64_t matched = 0, matches = 0;
    auto insertUpTo = [&](size_t pos) {
        // Blocks that end at or before pos are in the past.
        while (nextInsert + block <= pos && nextInsert + block <= n) {
            table[slotOf(hashAt(nextInsert))] = uint32_t(nextInsert);
            nextInsert += block;
        }
    };

    if (n >= block && n <= UINT32_MAX) {
        size_t i = 0;
        uint32_t h = hashAt(0);
        while (i + block <= n) {
            insertUpTo(i);
            uint32_t cand = table[slotOf(h)];
            bool found = false;
            if (cand != UINT32_MAX && cand < i && i - cand <= dict &&
                std::memcmp(&in[cand], &in[i], block) == 0) {
                size_t p = cand, q = i;
                // Extend backwards into pending literals, then forwards.
                while (q > litStart && p > 0 && in[p - 1] == in[q - 1]) {
                    --p;
                    --q;
                }
                size_t len = (i - q) + block;
                while (q + len < n && in[p + len] == in[q + len])
                    ++len;
                if (len >= minlen) {
                    PutVar(out, q - litStart);
                    out.insert(out.end(), in.begin() + long(litStart), in.begin() + long(q));
                    PutVar(out, len);
                    PutVar(out, q - p);
                    matched += len;
                    ++matches;
                    litStart = q + len;
                    i = litStart;
                    found = true;
                    if (i + block <= n)
                        h = hashAt(i);
                }
            }
            if (!found) {
                if (i + block < n)
                    h = (h - in[i] * out_factor) * kMul + in[i + block];
                ++i;
            }
        }
    }
    if (litStart < n) {
        PutVar(out, n - litStart);
        out.insert(out.end(), in.begin() + long(litStart), in.end());
    }
    *eff = std::string(name) + ":l" + std::to_string(minlen) + ":d" + std::to_string(dict) + "b (" +
           std::to_string(matches) + " repeats, " + SizeText(matched) + ")";
    return out;
}

}  // namespace

Bytes RepEncode(const Options& opt, Bytes&& in, const StageEnv& env, std::string* eff)
{
    return Encode(in, opt.Get("dict", 64ull << 20), opt.Get("minlen", 128), env, eff, "rep");
}

Bytes SrepEncode(const Options& opt, Bytes&& in, const StageEnv& env, std::string* eff)
{
    // The big-data variant: the whole chunk is the window; longer repeats.
    return Encode(in, opt.Get("dict", ~0ull), opt.Get("minlen", 512), env, eff, "srep393a");
}

Bytes RepDecode(Bytes&& in, const StageEnv&)
{
    Reader rd(in, "rep data");
    if (rd.U8() != kVersion)
        rd.Fail();
    uint64_t n = rd.Var();
    if (n > (uint64_t(1) << 40))
        rd.Fail();
    Bytes out;
    out.reserve(size_t(n));
    while (out.size() < n) {
        uint64_t lit = rd.Var();
        if (lit > n - out.size())
            rd.Fail();
        const uint8_t* p = rd.Take(size_t(lit));
        out.insert(out.end(), p, p + lit);
        if (out.size() == n)
            break;
        uint64_t len = rd.Var();
        uint64_t dist = rd.Var();
        if (len == 0 || dist == 0 || dist > out.size() || len > n - out.size())
            rd.Fail();
        size_t from = out.size() - size_t(dist);
        for (uint64_t k = 0; k < len; ++k)
            out.push_back(out[from + size_t(k)]);
    }
    if (!rd.AtEnd())
        rd.Fail();
    return out;
}

}  // namespace arc
