// The recompression stage: compressed streams found inside the data (gzip
// members, zlib streams, zip entries, PNG image data, bzip2 streams, JPEG
// files) are replaced by what they hold, with the settings that make the
// very same stream again; the next stage then packs the data itself, which
// compresses far better than its compressed form.
//
// Output (version 2): var size, var segment count, the segment heads, then
// the segments' bodies one after another in the order of the data, so that
// the next stage sees the data almost as it is in the files:
//   head = u8 kind (| 0x80: the body is itself this stage's output, to be
//          unpacked first), var length re-created, var body length, the
//          kind's settings, and for every kind but raw a u32 CRC-32 of the
//          bytes it re-creates.
// The bodies of the streams come first, in order, then those of the raw
// segments, in order.
// Version 1 has all bodies in the order of the segments, and makes a GNU
// deflate stream again through Debian's gzip program on a pipe; version 2
// has our own encoder, which makes the same bytes without starting a
// program for every stream.
#include "precomp.h"
#include "../common/cache.h"
#include "../common/parallel.h"
#include "../common/stages.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

namespace arc {

namespace {

using namespace precomp;

constexpr uint8_t kVersion = 2;
constexpr uint8_t kVersionGzipPipe = 1; // GNU deflate through the gzip program
constexpr int kMaxDepth = 3;            // streams inside streams are followed this deep
constexpr size_t kMinStream = 24;       // shorter compressed streams are not worth a head
constexpr size_t kMinHeaderless = 64;   // nor shorter streams without a header to vouch for them
constexpr uint8_t kNested = 0x80;

enum Kind : uint8_t {
    kRaw = 0,   // the bytes as they are
    kZlib = 1,  // raw deflate made by zlib: u8 level, u8 memLevel, u8 window bits, u8 strategy
    kGnu = 2,   // raw deflate made by GNU gzip: u8 level (version 1: by the gzip program)
    kBzip2 = 3, // a bzip2 stream: u8 level (block size in 100 kB)
    kJpeg = 4,  // a JPEG file as JPEG XL: var bytes libjxl needs to give it back
    kPng = 5,   // a run of PNG IDAT chunks: var count, var length of each; body the joined data
    kKinds
};

// What a claimed stream still needs before it is kept (pack time only).
enum class Pending : uint8_t { None, Deflate, Bzip2, Jpeg, Png };

struct Segment {
    uint8_t kind = kRaw;
    uint64_t length = 0;          // bytes re-created
    const uint8_t* raw = nullptr; // the bytes as they are in the input
    Bytes body;                   // every kind but raw
    uint8_t params[4] = {};
    uint64_t need = 0;            // kJpeg: bytes libjxl needs to give it back
    uint64_t packNeed = 0;        // kJpeg: and to transcode it (pack time)
    uint64_t bodyLength = 0;      // unpacking: the body's length
    uint64_t place = 0;           // unpacking: where the bytes go in the output
    std::vector<uint64_t> chunks; // kPng
    uint32_t crc = 0;
    // Pack time: what the scan found, checked afterwards.
    Pending pending = Pending::None;
    DeflateInfo info;
    ZlibHint hint;
    std::vector<int> gzipLevels;
    bool gnuFirst = false;      // a gzip member: GNU deflate is tried before zlib
    std::vector<Segment> inner; // kPng: the zlib stream of the joined data
    uint64_t budget = 0;        // the budget when claimed (its body's buffer grows up to it)
    uint64_t left = 0;          // kBzip2: the bytes from the stream to the end of the data
    uint64_t Held() const { return body.size() + (inner.empty() ? 0 : inner[0].body.size()); }
};

struct Counts {
    unsigned zlib = 0, gnu = 0, bzip2 = 0, jpeg = 0, png = 0, nested = 0;
    void Add(const Counts& o)
    {
        zlib += o.zlib, gnu += o.gnu, bzip2 += o.bzip2, jpeg += o.jpeg, png += o.png, nested += o.nested;
    }
};

// Lets big jobs (libjxl's) run side by side only while their memory needs
// fit the pool together; one job alone always runs. Which jobs run is the
// same on any number of threads, only their order in time differs.
class MemoryGate {
public:
    explicit MemoryGate(uint64_t pool) : pool_(pool) {}
    void Acquire(uint64_t need)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        freed_.wait(lock, [&] { return used_ == 0 || pool_ == 0 || used_ + need <= pool_; });
        used_ += need;
    }
    void Release(uint64_t need)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            used_ -= need;
        }
        freed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    uint64_t pool_, used_ = 0;
};

struct GateHold {
    MemoryGate& gate;
    uint64_t need;
    GateHold(MemoryGate& g, uint64_t n) : gate(g), need(n) { gate.Acquire(need); }
    ~GateHold() { gate.Release(need); }
};

// The look of arc a --need at the data (PrecompPackMemory) decodes the
// streams as the scan does, but holds at most `room` bytes of bodies at
// once; a stream that would need more than that ends the look (`cut`), and
// the estimate takes the worst case instead.
struct Glancing {
    uint64_t room = 0;
    bool cut = false;
};

struct EncodeCtx {
    bool intense = false;
    unsigned threads = 1;
    uint64_t budget = 0;        // bytes of bodies still allowed (bounded by the memory limits)
    uint64_t jpegMem = 0;       // bytes libjxl may use at a time when packing
    uint64_t jpegUnpackMem = 0; // and at most for one image when unpacking
    MemoryGate* gate = nullptr;
    Glancing* glance = nullptr; // only while --need looks at the data
    Counts counts;
    // The longest body a claim may decode: the budget (and the look's room).
    size_t MaxBody() const
    {
        return size_t(std::min<uint64_t>({budget, glance ? glance->room : ~0ull, SIZE_MAX}));
    }
    // A body longer than MaxBody(): the look cannot tell whether the pack
    // would claim it when its room was the tighter bound.
    void TooLong()
    {
        if (glance && glance->room < budget)
            glance->cut = true;
    }
};

uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

Bytes EncodePayload(const uint8_t* p, size_t n, EncodeCtx& ctx, int depth, bool* found);

// Runs job(i) for i in [0, count) on up to `threads` threads; the first
// exception (by index) is thrown again once all are done.
template <class Job>
void ForEach(size_t count, unsigned threads, Job&& job)
{
    ForEachIndex(count, threads, std::forward<Job>(job));
}

// Replaces a body by this stage's output over it when that finds streams
// inside (a .gz in a tar in a .gz, a zip in a zip).
void Nest(Segment* seg, EncodeCtx& ctx, int depth)
{
    if (depth + 1 >= kMaxDepth || seg->body.size() < kMinStream)
        return;
    bool found = false;
    Bytes inner = EncodePayload(seg->body.data(), seg->body.size(), ctx, depth + 1, &found);
    if (!found)
        return;
    seg->body = std::move(inner);
    seg->kind |= kNested;
    ++ctx.counts.nested;
}

// The scan claims a stream when it decodes; whether it is re-created is
// checked afterwards (Keep), side by side with the other claims.
bool ClaimDeflate(const uint8_t* p, size_t n, const ZlibHint& hint, std::vector<int> gzipLevels,
                  EncodeCtx& ctx, Segment* seg)
{
    if (n < kMinStream || ctx.budget == 0)
        return false;
    const InflateResult r = Inflate(p, n, ctx.MaxBody(), &seg->body, &seg->info);
    if (r == InflateResult::TooLarge)
        ctx.TooLong();
    if (r != InflateResult::Ok || seg->info.size < kMinStream || seg->body.empty())
        return false;
    seg->budget = ctx.budget;
    seg->pending = Pending::Deflate;
    seg->hint = hint;
    seg->gzipLevels = std::move(gzipLevels);
    seg->length = seg->info.size;
    seg->raw = p;
    return true;
}

bool KeepDeflate(Segment* seg, EncodeCtx& ctx, int depth)
{
    const Bytes& raw = seg->body;
    const uint8_t* p = seg->raw;
    size_t size = seg->info.size;
    auto tryGnu = [&] {
        if (!GzipBlocksPossible(seg->info))
            return false;
        for (int l : seg->gzipLevels)
            if (GnuMatches(raw, l, p, size)) {
                seg->kind = kGnu;
                seg->params[0] = uint8_t(l);
                ++ctx.counts.gnu;
                return true;
            }
        return false;
    };
    // A gzip member is most likely GNU gzip's own; a zip entry or a zlib
    // stream zlib's.
    bool gnuFirst = seg->gnuFirst;
    ZlibParams zp;
    if (gnuFirst && tryGnu()) {
    } else if (FindZlibParams(raw, p, size, seg->info, seg->hint, ctx.intense, &zp)) {
        seg->kind = kZlib;
        seg->params[0] = zp.level;
        seg->params[1] = zp.memLevel;
        seg->params[2] = zp.window;
        seg->params[3] = zp.strategy;
        ++ctx.counts.zlib;
    } else if (gnuFirst || !tryGnu()) {
        return false;
    }
    Nest(seg, ctx, depth);
    return true;
}

bool ClaimBzip2(const uint8_t* p, size_t n, EncodeCtx& ctx, Segment* seg)
{
    size_t used = 0;
    const InflateResult r = BzipDecode(p, n, ctx.MaxBody(), &seg->body, &used);
    if (r == InflateResult::TooLarge)
        ctx.TooLong();
    if (r != InflateResult::Ok || used < kMinStream)
        return false;
    seg->budget = ctx.budget;
    seg->left = n;
    seg->pending = Pending::Bzip2;
    seg->params[0] = uint8_t(p[3] - '0');
    seg->length = used;
    seg->raw = p;
    return true;
}

bool KeepBzip2(Segment* seg, EncodeCtx& ctx, int depth)
{
    Bytes again;
    if (!BzipEncode(seg->body, seg->params[0], size_t(seg->length), &again) ||
        std::memcmp(again.data(), seg->raw, again.size()) != 0)
        return false;
    seg->kind = kBzip2;
    ++ctx.counts.bzip2;
    Nest(seg, ctx, depth);
    return true;
}

bool ClaimJpeg(const uint8_t* p, size_t n, EncodeCtx& ctx, Segment* seg)
{
    size_t size;
    uint64_t pixels;
    if (!JpegExtent(p, n, &size, &pixels) || size < 256)
        return false;
    uint64_t need = JpegPackMemory(pixels, size);
    uint64_t unpackNeed = JpegUnpackMemory(pixels, size);
    if (need > ctx.jpegMem || unpackNeed > ctx.jpegUnpackMem || size > ctx.budget)
        return false;
    seg->pending = Pending::Jpeg;
    seg->packNeed = need;
    seg->need = unpackNeed;
    seg->length = size;
    seg->raw = p;
    return true;
}

bool KeepJpeg(Segment* seg, EncodeCtx& ctx)
{
    GateHold hold(*ctx.gate, seg->packNeed);
    if (!JpegToJxl(seg->raw, size_t(seg->length), ctx.jpegMem, &seg->body))
        return false;
    seg->kind = kJpeg;
    ++ctx.counts.jpeg;
    return true;
}

// An image split into several IDAT chunks holds one zlib stream across
// them: the chunks' data joined is packed as one.
bool ClaimPng(const uint8_t* p, size_t n, EncodeCtx& ctx, int depth, Segment* seg)
{
    std::vector<uint64_t> chunks;
    size_t at = 0, total = 0;
    while (at + 12 <= n && std::memcmp(p + at + 4, "IDAT", 4) == 0) {
        uint64_t len = Be32(p + at);
        if (len > n - at - 12 || Crc32(p + at + 4, size_t(len) + 4) != Be32(p + at + 8 + len))
            break;
        chunks.push_back(len);
        total += size_t(len);
        at += size_t(len) + 12;
    }
    if (chunks.size() < 2 || total > ctx.budget || depth + 1 >= kMaxDepth)
        return false;
    if (total > ctx.MaxBody()) {
        ctx.TooLong();
        return false;
    }
    seg->body.reserve(total);
    size_t pos = 0;
    for (uint64_t len : chunks) {
        seg->body.insert(seg->body.end(), p + pos + 8, p + pos + 8 + len);
        pos += size_t(len) + 12;
    }
    // The joined data is one zlib stream (2 bytes of header, 4 of checksum).
    const Bytes& j = seg->body;
    Segment inner;
    if (j.size() < 8 || (j[0] & 0x0F) != 8 || (j[0] >> 4) > 7 || (j[0] << 8 | j[1]) % 31 != 0 ||
        (j[1] & 0x20))
        return false;
    ZlibHint hint;
    hint.window = (j[0] >> 4) + 8;
    hint.levelClass = j[1] >> 6;
    if (!ClaimDeflate(j.data() + 2, j.size() - 2, hint, {}, ctx, &inner))
        return false;
    seg->inner.push_back(std::move(inner));
    seg->pending = Pending::Png;
    seg->chunks = std::move(chunks);
    seg->length = at;
    seg->raw = p;
    return true;
}

Bytes Serialize(const std::vector<Segment>& segs, size_t n);

bool KeepPng(Segment* seg, EncodeCtx& ctx, int depth)
{
    Segment& z = seg->inner[0];
    if (!KeepDeflate(&z, ctx, depth + 1))
        return false;
    z.crc = Crc32(z.raw, size_t(z.length));
    const Bytes& j = seg->body;
    std::vector<Segment> parts(3);
    parts[0].raw = j.data();
    parts[0].length = 2;
    parts[2].raw = j.data() + 2 + z.length;
    parts[2].length = j.size() - 2 - z.length;
    parts[1] = std::move(z);
    if (parts[2].length == 0)
        parts.pop_back();
    Bytes inner = Serialize(parts, j.size());
    seg->kind = kPng | kNested;
    seg->body = std::move(inner);
    seg->inner.clear();
    ++ctx.counts.png;
    return true;
}

// Claims a stream starting at or just after data[i]; *start is where the
// re-created bytes begin (a wrapper's own header stays raw bytes).
bool ClaimAt(const uint8_t* data, size_t n, size_t i, EncodeCtx& ctx, int depth, Segment* seg, size_t* start)
{
    const uint8_t* p = data + i;
    size_t left = n - i;
    *start = i;
    if (left >= 18 && p[0] == 0x1F && p[1] == 0x8B && p[2] == 8 && (p[3] & 0xE0) == 0) {
        // gzip member: skip its header (extra field, name, comment, header CRC).
        size_t h = 10;
        if (p[3] & 4)
            h += 2 + Le16(p + 10);
        for (int bit : {8, 16})
            if ((p[3] & bit) && h < left) {
                const void* z = std::memchr(p + h, 0, left - h);
                h = z ? size_t(static_cast<const uint8_t*>(z) - p) + 1 : left;
            }
        if (p[3] & 2)
            h += 2;
        if (h < left) {
            // XFL 2: gzip -9 and up, 4: gzip -1; Debian packs with -9n.
            std::vector<int> levels = p[8] == 2   ? std::vector<int>{9}
                                      : p[8] == 4 ? std::vector<int>{1}
                                                  : std::vector<int>{6, 9};
            if (ctx.intense)
                for (int l = 9; l >= 1; --l)
                    if (std::find(levels.begin(), levels.end(), l) == levels.end())
                        levels.push_back(l);
            *start = i + h;
            if (ClaimDeflate(p + h, left - h, ZlibHint(), std::move(levels), ctx, seg)) {
                seg->gnuFirst = true;
                return true;
            }
        }
    }
    if (left >= 30 && p[0] == 'P' && p[1] == 'K' && p[2] == 3 && p[3] == 4 && Le16(p + 8) == 8) {
        size_t h = 30 + Le16(p + 26) + Le16(p + 28);
        *start = i + h;
        if (h < left && ClaimDeflate(p + h, left - h, ZlibHint(), {9, 6}, ctx, seg))
            return true;
    }
    if (left >= 8 && (p[0] & 0x0F) == 8 && (p[0] >> 4) <= 7 && (p[0] << 8 | p[1]) % 31 == 0 &&
        !(p[1] & 0x20)) {
        ZlibHint hint;
        hint.window = (p[0] >> 4) + 8;
        hint.levelClass = p[1] >> 6;
        *start = i + 2;
        if (ClaimDeflate(p + 2, left - 2, hint, {}, ctx, seg))
            return true;
    }
    *start = i;
    if (left >= 12 && std::memcmp(p + 4, "IDAT", 4) == 0 && ClaimPng(p, left, ctx, depth, seg))
        return true;
    if (left >= 14 && p[0] == 'B' && p[1] == 'Z' && p[2] == 'h' && p[3] >= '1' && p[3] <= '9' &&
        std::memcmp(p + 4, "\x31\x41\x59\x26\x53\x59", 6) == 0 && ClaimBzip2(p, left, ctx, seg))
        return true;
    if (left >= 4 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF && ClaimJpeg(p, left, ctx, seg))
        return true;
    // Headerless deflate: a first block of fixed or dynamic codes. Nothing
    // vouches for such a stream, and text or machine code often reads as
    // fixed codes (literals, and copies of what came just before) up to a
    // chance end code, which zlib's Z_FIXED writes again bit for bit.
    // Claimed, that run takes the place of bytes a coder would have
    // modelled better: on Debian's programs and texts such claims made the
    // packed result 1 to 5% larger. zlib itself writes fixed codes only
    // for a block too short to pay for a table of its own, so a stream of
    // fixed codes only is left alone, and so is one that holds little
    // more than it takes.
    if (ctx.intense && ((p[0] >> 1) & 3) != 0 && ((p[0] >> 1) & 3) != 3 &&
        ClaimDeflate(p, left, ZlibHint(), {}, ctx, seg)) {
        if (!seg->info.allFixed && seg->info.size >= kMinHeaderless &&
            seg->body.size() >= seg->info.size + seg->info.size / 4)
            return true;
        *seg = Segment();
    }
    return false;
}

// What the scan of one payload found: its segments in the order of the
// data, which of them are claims, and the bytes the claims hold.
struct Scanned {
    std::vector<Segment> segs;
    std::vector<size_t> claims;
    uint64_t claimed = 0;
};

// The scan claims every stream that decodes, in the order of the data.
Scanned Scan(const uint8_t* p, size_t n, EncodeCtx& ctx, int depth)
{
    Scanned sc;
    std::vector<Segment>& segs = sc.segs;
    size_t rawStart = 0, i = 0;
    auto addRaw = [&](size_t end) {
        if (end > rawStart) {
            Segment s;
            s.length = end - rawStart;
            s.raw = p + rawStart;
            segs.push_back(std::move(s));
        }
    };
    while (i + 4 <= n) {
        Segment seg;
        size_t start;
        if (ClaimAt(p, n, i, ctx, depth, &seg, &start)) {
            addRaw(start);
            ctx.budget -= std::min<uint64_t>(ctx.budget, seg.Held());
            if (ctx.glance)
                ctx.glance->room -= std::min<uint64_t>(ctx.glance->room, seg.Held());
            sc.claimed += seg.Held();
            sc.claims.push_back(segs.size());
            segs.push_back(std::move(seg));
            i = start + size_t(segs.back().length);
            rawStart = i;
            continue;
        }
        ++i;
    }
    addRaw(n);
    return sc;
}

// What one claim's checks (and the streams found inside it) may use: the
// streams share what the scan left of the budget in proportion to their
// sizes.
EncodeCtx ClaimCtx(const EncodeCtx& ctx, uint64_t rest, const Segment& s, uint64_t claimed)
{
    EncodeCtx local;
    local.intense = ctx.intense;
    local.budget = claimed ? uint64_t(double(rest) * double(s.Held()) / double(claimed)) : 0;
    local.jpegMem = ctx.jpegMem;
    local.jpegUnpackMem = ctx.jpegUnpackMem;
    local.gate = ctx.gate;
    local.glance = ctx.glance;
    return local;
}

Bytes EncodePayload(const uint8_t* p, size_t n, EncodeCtx& ctx, int depth, bool* found)
{
    Scanned sc = Scan(p, n, ctx, depth);
    std::vector<Segment>& segs = sc.segs;
    const std::vector<size_t>& claims = sc.claims;

    // Then each claim is checked (side by side). A claim that is not
    // re-created exactly stays as it is.
    const uint64_t rest = ctx.budget;
    std::vector<Counts> counts(claims.size());
    ForEach(claims.size(), depth == 0 ? ctx.threads : 1, [&](size_t k) {
        Segment& s = segs[claims[k]];
        EncodeCtx local = ClaimCtx(ctx, rest, s, sc.claimed);
        bool kept = false;
        switch (s.pending) {
        case Pending::Deflate:
            kept = KeepDeflate(&s, local, depth);
            break;
        case Pending::Bzip2:
            kept = KeepBzip2(&s, local, depth);
            break;
        case Pending::Jpeg:
            kept = KeepJpeg(&s, local);
            break;
        case Pending::Png:
            kept = KeepPng(&s, local, depth);
            break;
        case Pending::None:
            break;
        }
        if (kept) {
            s.crc = Crc32(s.raw, size_t(s.length));
        } else {
            s.kind = kRaw;
            Bytes().swap(s.body);
            s.inner.clear();
        }
        counts[k] = local.counts;
    });
    for (const Counts& c : counts)
        ctx.counts.Add(c);
    *found = std::any_of(segs.begin(), segs.end(), [](const Segment& s) { return s.kind != kRaw; });
    return Serialize(segs, n);
}

Bytes Serialize(const std::vector<Segment>& segs, size_t n)
{
    Bytes out;
    out.push_back(kVersion);
    PutVar(out, n);
    PutVar(out, segs.size());
    size_t bodies = 0;
    for (const Segment& s : segs) {
        out.push_back(s.kind);
        PutVar(out, s.length);
        uint64_t bodyLen = s.kind == kRaw ? s.length : s.body.size();
        PutVar(out, bodyLen);
        bodies += size_t(bodyLen);
        switch (s.kind & ~kNested) {
        case kRaw:
            continue;
        case kZlib:
            out.insert(out.end(), s.params, s.params + 4);
            break;
        case kGnu:
        case kBzip2:
            out.push_back(s.params[0]);
            break;
        case kJpeg:
            PutVar(out, s.need);
            break;
        case kPng:
            PutVar(out, s.chunks.size());
            for (uint64_t c : s.chunks)
                PutVar(out, c);
            break;
        }
        PutU32(out, s.crc);
    }
    out.reserve(out.size() + bodies);
    // What the streams hold first, then the bytes between them (headers of
    // zip entries and gzip members, the zip's directory): the next stage sees
    // each kind of data next to its own kind.
    for (const Segment& s : segs)
        if (s.kind != kRaw)
            out.insert(out.end(), s.body.begin(), s.body.end());
    for (const Segment& s : segs)
        if (s.kind == kRaw)
            out.insert(out.end(), s.raw, s.raw + s.length);
    return out;
}

[[noreturn]] void Damaged() { throw RunError("precomp047: damaged data"); }

[[noreturn]] void TooMuch(uint64_t need)
{
    throw RunError("precomp047: needs " + std::to_string((need + (1 << 20) - 1) >> 20) +
                   " MB to unpack, more than the -ld limit");
}

// A re-created stream is at most this much longer than the body it comes
// from (deflate and bzip2 grow incompressible data by well under 1%; JPEG XL
// keeps at least a fifth of the JPEG's size); a head that claims more is damaged.
uint64_t MostLength(uint64_t body) { return body * 8 + 4096; }

Bytes DecodePayload(const uint8_t* data, size_t n, const StageEnv& env, int depth)
{
    Reader rd(data, n, "precomp047 data");
    const uint8_t version = rd.U8();
    if (version != kVersion && version != kVersionGzipPipe)
        Damaged();
    uint64_t size = rd.Var();
    uint64_t count = rd.Var();
    // Every head takes at least three bytes.
    if (count > rd.Left() / 3 || size > MostLength(n))
        Damaged();
    if (env.memDecompress && size > env.memDecompress)
        TooMuch(size);
    std::vector<Segment> segs;
    segs.resize(size_t(count));
    uint64_t lengths = 0, bodies = 0;
    for (Segment& s : segs) {
        s.kind = rd.U8();
        if ((s.kind & ~kNested) >= kKinds || s.kind == (kRaw | kNested))
            Damaged();
        s.length = rd.Var();
        uint64_t bodyLen = rd.Var();
        if (bodyLen > n || s.length > MostLength(bodyLen) || (s.kind == kRaw && s.length != bodyLen))
            Damaged();
        s.bodyLength = bodyLen;
        switch (s.kind & ~kNested) {
        case kRaw:
            break;
        case kZlib:
            for (uint8_t& b : s.params)
                b = rd.U8();
            break;
        case kGnu:
        case kBzip2:
            s.params[0] = rd.U8();
            break;
        case kJpeg: {
            s.need = rd.Var();
            if (env.memDecompress && s.need > env.memDecompress)
                TooMuch(s.need);
            break;
        }
        case kPng: {
            uint64_t chunks = rd.Var();
            if (chunks > rd.Left())
                Damaged();
            s.chunks.resize(size_t(chunks));
            uint64_t sum = 0;
            for (uint64_t& c : s.chunks) {
                c = rd.Var();
                if (c > 0x7FFFFFFF)
                    Damaged();
                sum += c + 12;
            }
            if (sum != s.length)
                Damaged();
            break;
        }
        }
        if (s.kind != kRaw)
            s.crc = rd.U32();
        lengths += s.length;
        bodies += bodyLen;
        if (lengths > size || bodies > n)
            Damaged();
    }
    if (lengths != size || bodies != rd.Left())
        Damaged();

    // Raw bytes go to their place at once; the streams are re-created side
    // by side, each into its own place of the output.
    Bytes out;
    out.resize(size_t(size));
    std::vector<size_t> work;
    const uint8_t* body = rd.Take(rd.Left());
    size_t at = 0;
    // Version 1 has the bodies in the order of the segments; version 2 those
    // of the streams first, then those of the raw segments.
    const bool inOrder = version == kVersionGzipPipe;
    for (int pass = 0; pass < (inOrder ? 1 : 2); ++pass)
        for (Segment& s : segs) {
            if (!inOrder && (s.kind == kRaw) != (pass == 1))
                continue;
            s.raw = body; // the body, for the work below
            body += size_t(s.bodyLength);
        }
    for (size_t k = 0; k < segs.size(); ++k) {
        Segment& s = segs[k];
        if (s.kind == kRaw)
            std::memcpy(out.data() + at, s.raw, size_t(s.length));
        else
            work.push_back(k);
        s.place = at;
        at += size_t(s.length);
    }
    MemoryGate gate(env.memDecompress ? env.memDecompress : 1);
    ForEach(work.size(), depth == 0 ? std::max(1u, env.threads) : 1, [&](size_t w) {
        const Segment& s = segs[work[w]];
        const uint8_t* b = s.raw;
        Bytes nested, made;
        size_t bodyLen = size_t(s.bodyLength);
        if (s.kind & kNested) {
            if (depth + 1 >= kMaxDepth)
                Damaged();
            nested = DecodePayload(b, bodyLen, env, depth + 1);
            b = nested.data();
            bodyLen = nested.size();
        }
        Bytes in(b, b + bodyLen);
        Bytes().swap(nested);
        size_t len = size_t(s.length);
        bool ok = false;
        switch (s.kind & ~kNested) {
        case kZlib: {
            ZlibParams zp{s.params[0], s.params[1], s.params[2], s.params[3]};
            ok = zp.level >= 1 && zp.level <= 9 && zp.memLevel >= 1 && zp.memLevel <= 9 && zp.window >= 9 &&
                 zp.window <= 15 && zp.strategy <= Z_FIXED && ZlibDeflate(in, zp, len, &made);
            break;
        }
        case kGnu:
            if (version == kVersion) {
                ok = GnuDeflate(in, s.params[0], len, &made);
                break;
            }
            if (!GzipAvailable())
                throw RunError("precomp047: the gzip program is needed to unpack this data");
            ok = GzipDeflate(in, s.params[0], len, &made);
            break;
        case kBzip2:
            ok = BzipEncode(in, s.params[0], len, &made);
            break;
        case kJpeg: {
            // Images wait for each other while they would not fit the limit
            // together (without a limit: one at a time).
            GateHold hold(gate, s.need);
            ok = JxlToJpeg(in.data(), in.size(), len, env.memDecompress, &made);
            break;
        }
        case kPng: {
            uint64_t sum = 0;
            for (uint64_t c : s.chunks)
                sum += c;
            if (sum != in.size())
                Damaged();
            made.reserve(len);
            size_t from = 0;
            for (uint64_t c : s.chunks) {
                uint8_t head[8] = {
                    uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 'I', 'D', 'A', 'T'};
                made.insert(made.end(), head, head + 8);
                made.insert(made.end(), in.begin() + long(from), in.begin() + long(from + c));
                uint32_t crc = Crc32(made.data() + made.size() - c - 4, size_t(c) + 4);
                uint8_t tail[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
                made.insert(made.end(), tail, tail + 4);
                from += size_t(c);
            }
            ok = made.size() == len;
            break;
        }
        }
        if (!ok || made.size() != len || Crc32(made) != s.crc)
            throw RunError("precomp047: damaged data (a stream is not re-created as it was)");
        std::memcpy(out.data() + s.place, made.data(), len);
    });
    return out;
}

// The budget of bodies and libjxl's share for an input of n bytes under
// env: the encoder and its memory estimate take them from here.
void Budget(const StageEnv& env, uint64_t n, EncodeCtx* ctx)
{
    // The bodies are held beside the input while packing, and the unpacking
    // holds them beside what it re-creates: each limit bounds them.
    uint64_t limit = 1ull << 30;
    if (env.memCompress)
        limit = std::min(limit, env.memCompress / 3);
    if (env.memDecompress)
        limit = std::min(limit, env.memDecompress / 3);
    // Nor more than the input can fill: real deflate and bzip2 streams
    // seldom grow past 32 times, and photographs hold far fewer than 64
    // pixel components a byte; a stream past that is left as it is. Without
    // these bounds a run on a small file would claim a third of the limit
    // and libjxl's share besides, and runs side by side are charged that.
    const uint64_t small = std::min<uint64_t>(n, 1ull << 40);
    ctx->budget = std::min<uint64_t>(limit, 32 * small + (4ull << 20));
    ctx->threads = std::max(1u, env.threads);
    // What the bodies leave of the packing limit is libjxl's, for one image
    // or for several at a time.
    ctx->jpegMem = std::min<uint64_t>(env.memCompress ? env.memCompress - limit : 1ull << 30,
                                      JpegPackMemory(64 * small, size_t(small)));
    ctx->jpegUnpackMem = env.memDecompress ? env.memDecompress - limit : 1ull << 30;
}

} // namespace

// The most bytes of bodies the look of arc a --need holds at once.
constexpr uint64_t kLookRoom = 128ull << 20;

// What the streams of one input hold in the pack, as the look found them.
struct Streams {
    uint64_t bodies = 0;                   // bytes of all the claims' bodies, at every depth
    uint64_t buffers = 0;                  // what their buffers hold at most (they grow in steps)
    uint64_t largest = 0;                  // the largest buffer (beside its copy while it grows)
    uint64_t claims = 0;                   // streams claimed
    uint64_t payloads = 1;                 // the input and the bodies scanned in turn
    uint64_t jpegPack = 0, jpegUnpack = 0; // what libjxl needs for all the JPEGs claimed
};

// The most a deflate body's buffer holds in the pack: it doubles as it
// fills, never past the budget it was claimed under.
uint64_t DeflateBuffer(const Segment& s) { return std::min<uint64_t>(s.budget, 2 * s.body.size() + 4096); }

// Scans the data as the encoder does, with the same budgets, and every body
// its checks would scan in turn (as if every claim were re-created), but
// without the searches that re-create the streams; each claim's bodies are
// let go once looked at. Stops when a body does not fit the look's room.
void Look(const uint8_t* p, size_t n, EncodeCtx& ctx, int depth, Streams* st)
{
    Scanned sc = Scan(p, n, ctx, depth);
    const uint64_t rest = ctx.budget;
    for (size_t k : sc.claims) {
        if (ctx.glance->cut)
            return; // the figures are not used
        Segment& s = sc.segs[k];
        EncodeCtx local = ClaimCtx(ctx, rest, s, sc.claimed);
        const uint64_t held = s.Held();
        uint64_t buffer = 0;
        const Bytes* inside = &s.body; // what the checks scan for streams in turn
        int insideDepth = depth + 1;
        switch (s.pending) {
        case Pending::Deflate:
            buffer = DeflateBuffer(s);
            break;
        case Pending::Bzip2:
            // libbz2's output starts at four times the rest of the data.
            buffer = std::min<uint64_t>(
                s.budget, std::max<uint64_t>({4 * s.left, 1 << 16, 2 * uint64_t(s.body.size())}));
            break;
        case Pending::Png:
            // The joined chunks, and the stream they hold decoded.
            buffer = s.body.size() + DeflateBuffer(s.inner[0]);
            inside = &s.inner[0].body;
            insideDepth = depth + 2;
            break;
        case Pending::Jpeg:
            st->jpegPack += s.packNeed;
            st->jpegUnpack += s.need;
            inside = nullptr;
            break;
        case Pending::None:
            inside = nullptr;
            break;
        }
        st->bodies += held;
        st->buffers += buffer;
        st->largest = std::max(st->largest, buffer);
        ++st->claims;
        if (inside && insideDepth < kMaxDepth && inside->size() >= kMinStream) {
            ++st->payloads;
            Look(inside->data(), inside->size(), local, insideDepth, st);
        }
        Bytes().swap(s.body);
        s.inner.clear();
        ctx.glance->room += held;
    }
}

// The look's result as a cache entry keeps it: its figures as u64, then
// whether the look was cut short.
Bytes StreamsBytes(const Streams& st, bool cut)
{
    Bytes b;
    for (uint64_t v : {st.bodies, st.buffers, st.largest, st.claims, st.payloads, st.jpegPack, st.jpegUnpack})
        PutU64(b, v);
    b.push_back(cut ? 1 : 0);
    return b;
}

bool StreamsFrom(const Bytes& b, Streams* st, bool* cut)
{
    if (b.size() != 7 * 8 + 1 || b[56] > 1)
        return false;
    uint64_t* fields[] = {&st->bodies,   &st->buffers,  &st->largest,   &st->claims,
                          &st->payloads, &st->jpegPack, &st->jpegUnpack};
    for (size_t i = 0; i < 7; ++i)
        *fields[i] = GetU64(b.data() + 8 * i);
    *cut = b[56] != 0;
    return true;
}

// Looks at the data under ctx's budgets, or takes what an earlier look at
// the same bytes under the same budgets found; false when the look was cut
// short.
bool LookOrRecall(const Bytes& data, const EncodeCtx& ctx, ChunkCache* cache, Streams* st)
{
    const std::string what = "precomp047 look 1: budget " + std::to_string(ctx.budget) + ", libjxl " +
                             std::to_string(ctx.jpegMem) + " and " + std::to_string(ctx.jpegUnpackMem) +
                             ", room " + std::to_string(kLookRoom);
    Digest key{};
    if (cache) {
        key = ChunkCache::LookKey(what, data);
        Bytes found;
        bool cut = false;
        if (cache->LoadLook(key, &found) && StreamsFrom(found, st, &cut)) {
            Note("  need: precomp047: what it found in these bytes before, from the cache");
            return !cut;
        }
    }
    Glancing glance;
    glance.room = kLookRoom;
    EncodeCtx look = ctx;
    look.glance = &glance;
    Look(data.data(), data.size(), look, 0, st);
    if (cache)
        cache->SaveLook(key, StreamsBytes(*st, glance.cut));
    return !glance.cut;
}

// What packing holds at most, the data unread: the bodies of the streams
// found (at most the budget, whatever the input: a small bzip2 stream can
// hold that much), a body growing as it is decoded beside the bodies
// before it, or a nested stream's output beside its body; libjxl's share
// (the images transcoded at once); per thread the re-created stream
// checked against the original (all of them together at most the input)
// and zlib's coder; and the output: the input's bytes, the bodies and a
// head per stream (a stream takes at least kMinStream bytes). Unpacking
// re-creates the streams under the whole unpacking limit.
//
// With the data at hand (sn->data) the estimate looks at it instead (Look):
// the streams the scan would claim in it and in their bodies, the bodies'
// real sizes and libjxl's needs for the JPEGs really there. Not under
// intense, whose scan tries a stream at every byte (as slow as packing).
uint64_t PrecompPackMemory(const Options& opt, uint64_t n, const StageEnv& env, StageNeed* sn)
{
    EncodeCtx ctx;
    ctx.intense = opt.Has("intense");
    Budget(env, n, &ctx);
    const uint64_t threads = ctx.threads;
    const uint64_t unpackLimit = sn->unpackLimit ? sn->unpackLimit : env.memDecompress;
    const uint64_t jpegsUnpacking =
        std::min<uint64_t>(unpackLimit ? unpackLimit : ~0ull, threads * ctx.jpegMem);
    if (sn->data && sn->data->size() == n && !ctx.intense) {
        Streams st;
        if (LookOrRecall(*sn->data, ctx, sn->cache, &st)) {
            const uint64_t heads = 48 * (2 * st.claims + 2 * st.payloads);
            sn->outBound = 32 + n + st.bodies + heads;
            // Unpacking: the output, the streams re-created into it, the
            // payloads inside bodies decoded, zlib per thread and libjxl.
            sn->unpack =
                2 * n + st.bodies + heads + std::min(jpegsUnpacking, st.jpegUnpack) + threads * (2 << 20);
            // Packing: the bodies' buffers, one of them beside its copy as it
            // grows, the payloads found inside bodies as made again, the
            // re-created streams checked (all together at most the input and
            // the bodies), libjxl for the JPEGs there and zlib per thread;
            // or at the end the output beside the bodies.
            const uint64_t checking = st.largest + (st.bodies + heads) + (n + st.bodies) +
                                      std::min(ctx.jpegMem, st.jpegPack) + threads * (2 << 20);
            // libjxl codes on the checking threads, whose heaps keep what
            // it let go while the stages after this one run.
            sn->kept = std::min(ctx.jpegMem, st.jpegPack);
            Note("  need: precomp047 looked at the data: " + std::to_string(st.claims) + " streams, " +
                 std::to_string(st.bodies) + " bytes of bodies");
            return st.buffers + std::max(checking, sn->outBound);
        }
        Note("  need: precomp047: the streams' bodies are too large to look at; the worst case");
    }
    const uint64_t bodies = ctx.budget;
    const uint64_t heads = 48 * (2 * (n / kMinStream) + 2);
    sn->outBound = 32 + n + bodies + heads;
    // Unpacking: the output, the streams re-created into it (at most the
    // output together), per thread zlib's coder, and libjxl giving the
    // images back (each needs less than its packing did, at most libjxl's
    // share; several at once within the unpacking limit).
    sn->unpack = 2 * n + heads + jpegsUnpacking + threads * (2 << 20);
    const uint64_t checking = bodies + ctx.jpegMem + n + threads * (2 << 20);
    return bodies + std::max(checking, sn->outBound) + heads;
}

Bytes PrecompEncode(const Options& opt, Bytes&& in, const StageEnv& env, std::string* effective)
{
    EncodeCtx ctx;
    ctx.intense = opt.Has("intense");
    Budget(env, in.size(), &ctx);
    MemoryGate gate(ctx.jpegMem);
    ctx.gate = &gate;
    bool found = false;
    Bytes out = EncodePayload(in.data(), in.size(), ctx, 0, &found);
    const Counts& c = ctx.counts;
    *effective = std::string("precomp047:cn") + (ctx.intense ? ":intense" : "") + " (" +
                 std::to_string(c.zlib) + " zlib, " + std::to_string(c.gnu) + " gzip, " +
                 std::to_string(c.bzip2) + " bzip2, " + std::to_string(c.jpeg) + " jpeg, " +
                 std::to_string(c.png) + " png streams)";
    return out;
}

Bytes PrecompDecode(Bytes&& in, const StageEnv& env) { return DecodePayload(in.data(), in.size(), env, 0); }

} // namespace arc
