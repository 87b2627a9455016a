// Long-range repetition filter: repeats of at least minlen bytes at any
// distance within the dictionary are replaced by references, so that the
// coder behind it sees a second copy of a large file as a few bytes. The
// window reaches back across the chunks of a block.
//
// Finding repeats: the hash of every aligned block of minlen/2 bytes is kept
// in a table; a rolling hash of the window at every position looks the table
// up, so every repeat of at least minlen bytes contains one aligned block and
// is found. A candidate is checked byte for byte, then extended both ways.
//
// Output per chunk: version byte, chunk size (varint), window size W
// (varint: how many bytes of earlier chunks the decoder keeps), then tokens
// until the chunk is complete: literal count (varint), literal bytes, and
// unless the chunk ends there, match length (varint) and distance (varint,
// reaching into the window).
#include "../common/stages.h"

#include <algorithm>
#include <cstring>

namespace arc {

namespace {

constexpr uint8_t kVersion = 2;
constexpr uint32_t kMul = 0x9E3779B1u; // rolling hash multiplier
constexpr uint64_t kEmpty = ~0ull;

struct EncState : StageState {
    Bytes hist;             // the last `window` bytes before this chunk
    uint64_t histStart = 0; // stream position of hist[0]
    uint64_t window = 0, minlen = 0;
    size_t block = 0;
    std::vector<uint64_t> table; // stream positions of aligned blocks
    uint64_t nextInsert = 0;     // stream position of the next block to enter
    uint64_t matches = 0, matched = 0;
};

struct DecState : StageState {
    Bytes hist;
};

uint32_t HashAt(const uint8_t* p, size_t block)
{
    uint32_t h = 0;
    for (size_t i = 0; i < block; ++i)
        h = h * kMul + p[i];
    return h;
}

Bytes Encode(Bytes&& in, uint64_t dict, uint64_t minlen, const StageEnv& env, std::string* eff,
             const char* name)
{
    auto& slot = *env.state;
    if (!slot) {
        auto st = std::make_unique<EncState>();
        st->minlen = minlen;
        st->block = std::max<size_t>(16, size_t(minlen / 2));
        // The window is kept in memory while packing and unpacking: at
        // most a third of this stage's share of either limit.
        uint64_t window = dict;
        if (env.memCompress)
            window = std::min(window, env.memCompress / 3);
        if (env.memDecompress)
            window = std::min(window, env.memDecompress / 3);
        st->window = std::max<uint64_t>(window, st->block);
        // Table: about two slots per block of window and chunk, within an
        // eighth of the packing limit (8 bytes a slot).
        uint64_t want = 2 * ((std::min(window, uint64_t(1) << 40) + in.size()) / st->block + 1);
        uint64_t cap = env.memCompress ? std::max<uint64_t>(env.memCompress / 8 / 8, 1024) : want;
        uint64_t slots = 1024;
        while (slots < want && slots * 2 <= cap)
            slots *= 2;
        st->table.assign(slots, kEmpty);
        slot = std::move(st);
    }
    EncState& st = static_cast<EncState&>(*slot);
    const size_t block = st.block;
    const uint64_t mask = st.table.size() - 1;
    auto slotOf = [&](uint32_t h) { return (uint64_t(h) * 0x9E3779B97F4A7C15ull >> 20) & mask; };

    // Working buffer: the window, then the chunk (the window's buffer keeps
    // its room from the chunk before, so this copies the chunk only).
    const size_t start = st.hist.size();
    Bytes buf = std::move(st.hist);
    buf.insert(buf.end(), in.begin(), in.end());
    const uint64_t base = st.histStart;
    const size_t n = buf.size();
    Bytes().swap(in);

    Bytes out;
    out.push_back(kVersion);
    PutVar(out, n - start);
    PutVar(out, st.window);
    out.reserve((n - start) / 2 + 64);

    // oldest byte factor of the rolling hash: kMul^(block-1)
    uint32_t outFactor = 1;
    for (size_t k = 1; k < block; ++k)
        outFactor *= kMul;
    auto insertUpTo = [&](size_t pos) {
        while (st.nextInsert + block <= base + pos) {
            if (st.nextInsert >= base)
                st.table[slotOf(HashAt(&buf[size_t(st.nextInsert - base)], block))] = st.nextInsert;
            st.nextInsert += block;
        }
    };

    size_t litStart = start;
    if (n - start >= block) {
        size_t i = start;
        uint32_t h = HashAt(&buf[i], block);
        while (i + block <= n) {
            insertUpTo(i);
            uint64_t cand = st.table[slotOf(h)];
            bool found = false;
            if (cand != kEmpty && cand >= base && cand < base + i && base + i - cand <= st.window) {
                size_t p = size_t(cand - base), q = i;
                if (std::memcmp(&buf[p], &buf[q], block) == 0) {
                    // Extend backwards into pending literals, then forwards.
                    while (q > litStart && p > 0 && buf[p - 1] == buf[q - 1]) {
                        --p;
                        --q;
                    }
                    size_t len = (i - q) + block;
                    while (q + len < n && buf[p + len] == buf[q + len])
                        ++len;
                    if (len >= st.minlen) {
                        PutVar(out, q - litStart);
                        out.insert(out.end(), buf.begin() + long(litStart), buf.begin() + long(q));
                        PutVar(out, len);
                        PutVar(out, q - p);
                        st.matched += len;
                        ++st.matches;
                        litStart = q + len;
                        i = litStart;
                        found = true;
                        if (i + block <= n)
                            h = HashAt(&buf[i], block);
                    }
                }
            }
            if (!found) {
                if (i + block < n)
                    h = (h - buf[i] * outFactor) * kMul + buf[i + block];
                ++i;
            }
        }
    }
    if (litStart < n) {
        PutVar(out, n - litStart);
        out.insert(out.end(), buf.begin() + long(litStart), buf.end());
    }
    insertUpTo(n);
    // Keep the last `window` bytes for the next chunk.
    size_t keep = size_t(std::min<uint64_t>(st.window, n));
    std::memmove(buf.data(), buf.data() + (n - keep), keep);
    buf.resize(keep);
    st.hist = std::move(buf);
    st.histStart = base + n - keep;
    *eff = std::string(name) + ":l" + std::to_string(st.minlen) + ":d" + std::to_string(st.window) + "b (" +
           std::to_string(st.matches) + " repeats, " + SizeText(st.matched) + ")";
    return out;
}

} // namespace

uint64_t RepUnpackMemory(const Options& opt)
{
    // srep's default window is "as large as the limits allow": counted by
    // the default limit itself.
    uint64_t dict = opt.Get("dict", 0);
    return dict == ~0ull ? 0 : dict;
}

Bytes RepEncode(const Options& opt, Bytes&& in, const StageEnv& env, std::string* eff)
{
    return Encode(std::move(in), opt.Get("dict", 64ull << 20), opt.Get("minlen", 128), env, eff, "rep");
}

Bytes SrepEncode(const Options& opt, Bytes&& in, const StageEnv& env, std::string* eff)
{
    // The big-data variant: a window as large as the memory allows, longer repeats.
    return Encode(std::move(in), opt.Get("dict", ~0ull), opt.Get("minlen", 512), env, eff, "srep393a");
}

Bytes RepDecode(Bytes&& in, const StageEnv& env)
{
    auto& slot = *env.state;
    if (!slot)
        slot = std::make_unique<DecState>();
    DecState& st = static_cast<DecState&>(*slot);
    Reader rd(in, "rep data");
    if (rd.U8() != kVersion)
        rd.Fail();
    uint64_t n = rd.Var();
    uint64_t window = rd.Var();
    if (n > (uint64_t(1) << 40) || window == 0)
        rd.Fail();
    // The window stays in memory beside the chunk: both within the limit,
    // checked before anything is allocated.
    CheckUnpackMemory(env, window, "rep");
    CheckUnpackOutput(env, n, "rep");
    const size_t start = st.hist.size();
    const uint64_t total = start + n;
    Bytes out = std::move(st.hist);
    // Reserved from what the data can hold at first sight (copies may
    // make it grow past that); the declared size alone never allocates.
    out.reserve(size_t(std::min<uint64_t>(total, start + 8 * uint64_t(in.size()) + 4096)));
    while (out.size() < total) {
        uint64_t lit = rd.Var();
        if (lit > total - out.size())
            rd.Fail();
        const uint8_t* p = rd.Take(size_t(lit));
        out.insert(out.end(), p, p + lit);
        if (out.size() == total)
            break;
        uint64_t len = rd.Var();
        uint64_t dist = rd.Var();
        if (len == 0 || dist == 0 || dist > out.size() || dist > window || len > total - out.size())
            rd.Fail();
        size_t from = out.size() - size_t(dist);
        for (uint64_t k = 0; k < len; ++k)
            out.push_back(out[from + size_t(k)]);
    }
    if (!rd.AtEnd())
        rd.Fail();
    size_t keep = size_t(std::min<uint64_t>(window, out.size()));
    st.hist.assign(out.end() - long(keep), out.end());
    out.erase(out.begin(), out.begin() + long(start));
    out.shrink_to_fit();
    return out;
}

} // namespace arc
