// Long-range repetition filter: repeats of at least minlen bytes at any
// distance within the window are replaced by references, so that the coder
// behind it sees a second copy of a large file as a few bytes. The window
// reaches back across the chunks of a block.
//
// Finding repeats: the stream is cut into aligned blocks of B = minlen/2
// bytes; the hash of every block enters a table. A rolling hash of the B
// bytes at every position looks the table up, and every repeat of at least
// 2B bytes holds one whole aligned block of its earlier copy, so it is found
// unless its block was pushed out of the table by a later one; a repeat that
// holds more blocks gets a second try at each of them, and a hit is extended
// backwards over the pending literals, so a long repeat is replaced whole.
// The table keeps two blocks per bucket (4 bytes each: the block's number),
// about one slot per block of window and chunk; memory: window + chunk +
// 4 bytes per B bytes of both, within the packing limit.
//
// Output per chunk: version byte, chunk size (varint), window size W
// (varint: how many bytes of earlier chunks the decoder keeps; no more than
// the block so far, rounded up to 64 KB), then tokens
// until the chunk is complete: literal count (varint), literal bytes, and
// unless the chunk ends there, match length (varint) and distance (varint,
// reaching into the window).
#include "../common/stages.h"
#include "../common/zerotable.h"

#include <algorithm>
#include <cstring>

namespace arc {

namespace {

constexpr uint8_t kVersion = 2;
constexpr uint32_t kMul = 0x9E3779B1u; // rolling hash multiplier
constexpr uint32_t kEmpty = 0;         // table entries are block number + 1
constexpr size_t kWays = 2;            // blocks kept per bucket, newest first

struct EncState : StageState {
    Bytes hist;             // the last `window` bytes before this chunk
    uint64_t histStart = 0; // stream position of hist[0]
    uint64_t window = 0, minlen = 0;
    size_t block = 0;
    ZeroTable<uint32_t> table; // buckets of kWays block numbers + 1 (kEmpty: zero)
    uint64_t buckets = 0;
    uint64_t nextInsert = 0; // stream position of the next block to enter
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

// The window and table from the limits, at the block's first chunk (the
// largest one: chunks are cut to one size and only the last is shorter).
// The encoder and its memory estimate both take them from here.
struct Sizes {
    uint64_t window = 0;
    size_t block = 0;
    uint64_t buckets = 0;
};

Sizes SizesFor(uint64_t dict, uint64_t minlen, uint64_t chunk, const StageEnv& env)
{
    Sizes sz;
    sz.block = std::max<size_t>(16, size_t(minlen / 2));
    const uint64_t block = sz.block;
    // Unpacking keeps the window and one chunk; packing keeps both and the
    // table (about 4 bytes per block of each).
    uint64_t window = std::min<uint64_t>(dict, uint64_t(1) << 40);
    auto tableFor = [&](uint64_t w) { return 4 * ((w + chunk) / block + 1) + 64; };
    if (env.memDecompress)
        window = std::min(window, env.memDecompress > chunk ? env.memDecompress - chunk : 0);
    if (env.memCompress) {
        uint64_t room = env.memCompress > chunk ? env.memCompress - chunk : 0;
        // window + its table <= room: w * (1 + 4/B) <= room - table of the chunk
        uint64_t fixed = tableFor(0);
        uint64_t fit = room > fixed ? (room - fixed) / (block + 4) * block : 0;
        window = std::min(window, fit);
    }
    // Distances within the chunk itself always work.
    sz.window = std::max<uint64_t>(window, block);
    // One slot per block (a power of two of buckets), cut to the memory left.
    // Without a packing limit, the table is sized for a window of 1 GB.
    uint64_t span = env.memCompress ? sz.window : std::min<uint64_t>(sz.window, uint64_t(1) << 30);
    uint64_t blocks = (span + chunk) / block + 1;
    uint64_t capSlots = env.memCompress ? std::max<uint64_t>(tableFor(sz.window) / 4, 1024) : blocks;
    uint64_t buckets = 512;
    while (buckets * kWays < blocks && buckets * 2 * kWays <= capSlots)
        buckets *= 2;
    sz.buckets = buckets;
    return sz;
}

// The longest output of a chunk of n bytes: a repeat's token (three
// varints, at most 15 bytes) is shorter than the repeat it replaces (at
// least 32 bytes), so the output is at most the chunk as literals, with
// the head and the last literal count.
uint64_t OutBound(uint64_t n, uint64_t) { return n + 64; }

std::unique_ptr<EncState> NewState(uint64_t dict, uint64_t minlen, uint64_t chunk, const StageEnv& env)
{
    auto st = std::make_unique<EncState>();
    const Sizes sz = SizesFor(dict, minlen, chunk, env);
    st->minlen = minlen;
    st->block = sz.block;
    st->window = sz.window;
    st->buckets = sz.buckets;
    // Zero pages, in huge pages: a table sized for the window over a small
    // input costs a few faults instead of one for every 4 KB it touches.
    static_assert(kEmpty == 0, "the table starts as zeros");
    st->table.Allocate(size_t(sz.buckets * kWays), true);
    // The working buffer (window, then chunk) gets its room at once, so that
    // it never grows by a copy beside itself while the window fills; only
    // what is written is touched.
    if (env.memCompress)
        st->hist.reserve(size_t(sz.window + chunk));
    return st;
}

// What Encode holds: the working buffer (the window as far as the block
// fills it, and the chunk), the table and the output; the buffer and the
// table stay for the next chunk. Unpacking keeps the window beside the
// chunk it makes and a copy of that chunk.
uint64_t PackMemory(uint64_t dict, uint64_t minlen, uint64_t n, const StageEnv& env, StageNeed* sn)
{
    const Sizes sz = SizesFor(dict, minlen, n, env);
    const uint64_t before = std::min(sz.window, sn->blockBytes > n ? sn->blockBytes - n : 0);
    const uint64_t held = before + n + sz.buckets * kWays * 4;
    sn->outBound = OutBound(n, minlen) + 32;
    sn->kept = held;
    // The decoder's buffer (its window and the chunk, with room to grow)
    // and the chunk's copy; its window, from the second chunk on.
    sn->unpack = 3 * n;
    sn->unpackKept = 2 * before;
    return held + sn->outBound;
}

Bytes Encode(Bytes&& in, uint64_t dict, uint64_t minlen, const StageEnv& env, std::string* eff,
             const char* name)
{
    auto& slot = *env.state;
    if (!slot)
        slot = NewState(dict, minlen, in.size(), env);
    EncState& st = static_cast<EncState&>(*slot);
    const size_t block = st.block;
    const uint64_t mask = st.buckets - 1;
    auto bucketOf = [&](uint32_t h) {
        return size_t((uint64_t(h) * 0x9E3779B97F4A7C15ull >> 24) & mask) * kWays;
    };

    // Working buffer: the window, then the chunk (the window's buffer keeps
    // its room from the chunk before, so this copies the chunk only).
    const size_t start = st.hist.size();
    Bytes buf = std::move(st.hist);
    buf.insert(buf.end(), in.begin(), in.end());
    const uint64_t base = st.histStart;
    const size_t n = buf.size();
    Bytes().swap(in);

    // The window written is what this chunk's distances may need: no more
    // than the block so far (this chunk included), rounded up to 64 KB, so
    // that a small block unpacks under a small limit whatever window it was
    // packed with. The decoder keeps that much and checks it against -ld;
    // the next chunk's window covers all it kept.
    constexpr uint64_t kWindowStep = 64 * 1024;
    const uint64_t reach = std::max<uint64_t>((base + n + kWindowStep - 1) / kWindowStep, 1) * kWindowStep;
    const uint64_t window = std::min<uint64_t>(st.window, reach);
    Bytes out;
    out.reserve(size_t(OutBound(n - start, st.minlen)) + 32);
    out.push_back(kVersion);
    PutVar(out, n - start);
    PutVar(out, window);

    // oldest byte factor of the rolling hash: kMul^(block-1)
    uint32_t outFactor = 1;
    for (size_t k = 1; k < block; ++k)
        outFactor *= kMul;
    // Enters every aligned block that ends at or before `pos`.
    auto insertUpTo = [&](size_t pos) {
        while (st.nextInsert + block <= base + pos) {
            if (st.nextInsert >= base) {
                uint32_t* b = &st.table[bucketOf(HashAt(&buf[size_t(st.nextInsert - base)], block))];
                for (size_t w = kWays - 1; w > 0; --w)
                    b[w] = b[w - 1];
                b[0] = uint32_t(st.nextInsert / block + 1);
            }
            st.nextInsert += block;
        }
    };

    size_t litStart = start;
    if (n - start >= block) {
        size_t i = start;
        uint32_t h = HashAt(&buf[i], block);
        while (i + block <= n) {
            insertUpTo(i);
            const uint32_t* b = &st.table[bucketOf(h)];
            bool found = false;
            for (size_t w = 0; w < kWays && !found; ++w) {
                if (b[w] == kEmpty)
                    break;
                uint64_t cand = uint64_t(b[w] - 1) * block;
                if (cand < base || cand >= base + i || base + i - cand > st.window)
                    continue;
                size_t p = size_t(cand - base), q = i;
                if (buf[p] != buf[q] || std::memcmp(&buf[p], &buf[q], block) != 0)
                    continue;
                // Extend backwards into pending literals, then forwards.
                while (q > litStart && p > 0 && buf[p - 1] == buf[q - 1]) {
                    --p;
                    --q;
                }
                size_t len = (i - q) + block;
                while (q + len < n && buf[p + len] == buf[q + len])
                    ++len;
                if (len < st.minlen)
                    continue;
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
    if (keep && keep < n)
        std::memmove(buf.data(), buf.data() + (n - keep), keep);
    buf.resize(keep);
    st.hist = std::move(buf);
    st.histStart = base + n - keep;
    *eff = std::string(name) + ":l" + std::to_string(st.minlen) + ":d" + std::to_string(window) + "b (" +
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

uint64_t RepPackMemory(const Options& opt, uint64_t n, const StageEnv& env, StageNeed* sn)
{
    return PackMemory(opt.Get("dict", 64ull << 20), opt.Get("minlen", 128), n, env, sn);
}

uint64_t SrepPackMemory(const Options& opt, uint64_t n, const StageEnv& env, StageNeed* sn)
{
    return PackMemory(opt.Get("dict", ~0ull), opt.Get("minlen", 512), n, env, sn);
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
    // The chunk is made in a buffer of its own, which is what goes out;
    // repeats that reach back before it take their bytes from the window
    // kept from the chunks before. Its room is reserved at once when the
    // declared size is within the limit (reserved pages hold nothing until
    // written), else from what the data can hold at first sight (repeats
    // may make it grow past that): a declared size alone never allocates
    // more than the limit.
    Bytes& hist = st.hist;
    Bytes out;
    const bool within = env.memDecompress && n <= env.memDecompress && (!env.maxOutput || n <= env.maxOutput);
    out.reserve(size_t(within ? n : std::min<uint64_t>(n, 8 * uint64_t(in.size()) + 4096)));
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
        if (len == 0 || dist == 0 || dist > hist.size() + out.size() || dist > window || len > n - out.size())
            rd.Fail();
        if (dist > out.size()) {
            // The part of the repeat that lies in the window.
            const size_t back = size_t(dist - out.size());
            const size_t from = hist.size() - back;
            const size_t take = size_t(std::min<uint64_t>(len, back));
            out.insert(out.end(), hist.begin() + long(from), hist.begin() + long(from + take));
            len -= take;
        }
        const size_t from = out.size() - size_t(dist);
        for (uint64_t k = 0; k < len; ++k)
            out.push_back(out[from + size_t(k)]);
    }
    if (!rd.AtEnd())
        rd.Fail();
    // The window for the next chunk: the last bytes of the window and the
    // chunk, in the window's own buffer.
    const size_t keep = size_t(std::min<uint64_t>(window, uint64_t(hist.size()) + out.size()));
    if (keep <= out.size()) {
        hist.assign(out.end() - long(keep), out.end());
    } else {
        hist.erase(hist.begin(), hist.end() - long(keep - out.size()));
        hist.insert(hist.end(), out.begin(), out.end());
    }
    return out;
}

} // namespace arc
