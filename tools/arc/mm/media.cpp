// Header parsers of the scanner. Each parser looks at a candidate header that
// lies wholly in the chunk and returns the layout and extent of its samples
// or pixels (which may run past the chunk). Limits keep false matches in
// binary data rare: a match only costs a little packing, never correctness.
#include "media.h"

#include <algorithm>
#include <cstring>

namespace arc {

namespace {

// Bounds on what a header may announce. A picture over them is refused in ImageFound, a sound
// layout in AudioLayoutOk, and a total over kMaxData in FindMedia, which then moves on one byte.
constexpr uint64_t kMaxSide = 1 << 16;    // pixels, either side of a picture
constexpr uint64_t kMaxStride = 1 << 20;  // bytes of one row (2^16 pixels x 4 bytes, aligned)
constexpr uint32_t kMaxChannels = 16;     // of a sound file
constexpr uint64_t kMaxData = 1ull << 40; // bytes a header may announce
constexpr size_t kMaxWavChunks = 64;      // sub-chunks walked before "data"

// Readers of header fields. U32be is built from two U16be halves, high half first, for AIFF's
// big-endian fields.
uint32_t U16le(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t U32le(const uint8_t* p) { return GetU32(p); }
uint32_t U16be(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t U32be(const uint8_t* p) { return U16be(p) << 16 | U16be(p + 2); }

// A parser's match. Its layout has no size yet, since FindMedia's take sets that to the part that
// lies inside the chunk.
struct Found {
    MediaRegion layout; // start = offset of the first sample or pixel
    uint64_t total = 0; // bytes announced, a whole number of units
};

// Used by both sound parsers and by GetRegion, so a stored region can hold only a layout the
// scanner itself could produce; 32-bit samples are refused.
bool AudioLayoutOk(const MediaRegion& r)
{
    return r.channels >= 1 && r.channels <= kMaxChannels && r.bytesPerSample >= 1 && r.bytesPerSample <= 3;
}

// Walks the RIFF sub-chunks from offset 12. A "fmt " chunk must come before "data", and the walk
// ends at the first "data". Offsets are relative to p, and `at` is added to start only.
std::optional<Found> ParseWav(const uint8_t* p, size_t avail, size_t at)
{
    if (avail < 44 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0)
        return std::nullopt;
    size_t pos = 12;
    MediaRegion r;
    r.kind = MediaRegion::Audio;
    bool haveFmt = false;
    // Each step needs its 8-byte chunk head inside avail. A chunk that runs past avail ends the
    // walk with no match.
    for (size_t k = 0; k < kMaxWavChunks && pos + 8 <= avail; ++k) {
        const uint8_t* c = p + pos;
        uint64_t size = U32le(c + 4);
        if (std::memcmp(c, "fmt ", 4) == 0) {
            // The whole "fmt " body must lie in the chunk, because its fields are read directly.
            if (size < 16 || pos + 8 + size > avail)
                return std::nullopt;
            uint32_t tag = U16le(c + 8);
            // For the extensible tag 0xFFFE with a 40-byte body, the real tag comes from the
            // sub-format. Only PCM, tag 1, is accepted.
            if (tag == 0xFFFE && size >= 40)
                tag = U16le(c + 8 + 24); // the sub-format's first two bytes
            if (tag != 1)
                return std::nullopt;
            r.channels = U16le(c + 10);
            r.sampleRate = U32le(c + 12);
            uint32_t align = U16le(c + 20), bits = U16le(c + 22);
            if (r.channels == 0 || align % r.channels != 0)
                return std::nullopt;
            // Sample width comes from the block align, not from the bit count. For example, stereo
            // with align 6 gives 3 bytes, whether bits is 24 or 20; bits only has to fit.
            r.bytesPerSample = align / r.channels;
            if (!AudioLayoutOk(r) || bits == 0 || bits > 8 * r.bytesPerSample)
                return std::nullopt;
            r.unsignedSamples = r.bytesPerSample == 1;
            haveFmt = true;
        } else if (std::memcmp(c, "data", 4) == 0) {
            if (!haveFmt)
                return std::nullopt;
            Found f;
            f.layout = r;
            // The samples begin right after the data chunk's 8-byte head.
            f.layout.start = at + pos + 8;
            // A streamed file may announce no size: its samples are taken to
            // the chunk's end only, not into the files that may follow.
            if (size == 0 || size == 0xFFFFFFFFu)
                size = avail - pos - 8;
            // Rounds down to whole frames. For example, 1001 bytes of 16-bit stereo (unit 4) give
            // 1000.
            f.total = size - size % r.Unit();
            return f;
        }
        // Chunk bodies are padded to an even length, so an odd size skips one more byte.
        pos += 8 + size + (size & 1);
    }
    return std::nullopt;
}

// Sample rate from the 80-bit extended float of AIFF's COMM chunk.
uint32_t AiffRate(const uint8_t* p)
{
    // Removes the exponent bias 16383. The 64-bit mantissa has an explicit leading one, so the
    // value is mant >> (63 - exp). For example, 44100 Hz has exp 15, with 44100 in the mantissa's
    // top 16 bits.
    int exp = int(U16be(p) & 0x7FFF) - 16383;
    uint64_t mant = uint64_t(U32be(p + 2)) << 32 | U32be(p + 6);
    // A rate below 1 Hz or beyond 32 bits is returned as 0, and the parse goes on.
    if (exp < 0 || exp > 31)
        return 0;
    return uint32_t(mant >> (63 - exp));
}

// The same walk as ParseWav, over big-endian chunks. COMM must come before SSND. AIFC is taken
// only when uncompressed ("NONE") or byte-swapped ("sowt").
std::optional<Found> ParseAiff(const uint8_t* p, size_t avail, size_t at)
{
    if (avail < 54 || std::memcmp(p, "FORM", 4) != 0)
        return std::nullopt;
    bool aifc = std::memcmp(p + 8, "AIFC", 4) == 0;
    if (!aifc && std::memcmp(p + 8, "AIFF", 4) != 0)
        return std::nullopt;
    size_t pos = 12;
    MediaRegion r;
    r.kind = MediaRegion::Audio;
    r.bigEndian = true;
    bool haveComm = false;
    for (size_t k = 0; k < kMaxWavChunks && pos + 8 <= avail; ++k) {
        const uint8_t* c = p + pos;
        uint64_t size = U32be(c + 4);
        if (std::memcmp(c, "COMM", 4) == 0) {
            if (size < 18 || pos + 8 + size > avail)
                return std::nullopt;
            r.channels = U16be(c + 8);
            uint32_t bits = U16be(c + 14);
            r.sampleRate = AiffRate(c + 16);
            if (aifc) {
                // AIFC's compression type sits at body offset 18, so the body needs at least 22
                // bytes.
                if (size < 22)
                    return std::nullopt;
                if (std::memcmp(c + 26, "sowt", 4) == 0)
                    r.bigEndian = false;
                else if (std::memcmp(c + 26, "NONE", 4) != 0)
                    return std::nullopt;
            }
            // Rounds bits up to whole bytes: 12 bits become 2 bytes and 24 become 3. 32 bits gives
            // 4, which AudioLayoutOk refuses.
            r.bytesPerSample = (bits + 7) / 8;
            if (bits == 0 || !AudioLayoutOk(r))
                return std::nullopt;
            haveComm = true;
        } else if (std::memcmp(c, "SSND", 4) == 0) {
            // SSND's body starts with 8 bytes of offset and block size, which must be readable
            // here. Its data may run past the chunk.
            if (!haveComm || size < 8 || pos + 16 > avail)
                return std::nullopt;
            uint64_t offset = U32be(c + 8);
            // Keeps `size - 8 - offset` below from wrapping.
            if (offset > size - 8)
                return std::nullopt;
            Found f;
            f.layout = r;
            f.layout.start = at + pos + 16 + offset;
            uint64_t bytes = size - 8 - offset;
            f.total = bytes - bytes % r.Unit();
            return f;
        }
        pos += 8 + size + (size & 1);
    }
    return std::nullopt;
}

// The common tail of the picture parsers. Because total is stride times height, it is always whole
// rows.
std::optional<Found> ImageFound(uint64_t start, uint64_t width, uint64_t height, uint32_t pixelBytes,
                                uint64_t stride)
{
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || stride > kMaxStride)
        return std::nullopt;
    Found f;
    f.layout.kind = MediaRegion::Image;
    f.layout.start = start;
    f.layout.pixelBytes = pixelBytes;
    f.layout.rowBytes = width * pixelBytes;
    f.layout.stride = stride;
    f.total = stride * height;
    return f;
}

std::optional<Found> ParseBmp(const uint8_t* p, size_t avail, size_t at)
{
    // 54 bytes is the 14-byte file head plus the smallest, 40-byte, info head.
    if (avail < 54 || p[0] != 'B' || p[1] != 'M')
        return std::nullopt;
    uint32_t offset = U32le(p + 10), dib = U32le(p + 14);
    if (dib != 40 && dib != 52 && dib != 56 && dib != 108 && dib != 124)
        return std::nullopt;
    // The pixels must start after both heads, with at most 4096 bytes between them for a palette
    // or masks.
    if (offset < 14 + dib || offset > 14 + dib + 4096)
        return std::nullopt;
    int32_t w = int32_t(U32le(p + 18)), h = int32_t(U32le(p + 22));
    uint32_t planes = U16le(p + 26), bpp = U16le(p + 28), comp = U32le(p + 30);
    // Accepts only uncompressed 24 or 32 bits, or 32 bits with bit masks (comp 3). Width must be
    // positive and height nonzero.
    if (planes != 1 || (bpp != 24 && bpp != 32) || !(comp == 0 || (comp == 3 && bpp == 32)) || w <= 0 ||
        h == 0)
        return std::nullopt;
    // A negative height marks a top-down picture; only the row count is kept.
    uint64_t height = h < 0 ? uint64_t(-int64_t(h)) : uint64_t(h);
    // Rows are padded to 4 bytes. For example, width 101 at 24 bpp gives (2424 + 31) / 32 * 4 =
    // 304 bytes of stride for 303 bytes of pixels.
    uint64_t stride = (uint64_t(w) * bpp + 31) / 32 * 4;
    return ImageFound(at + offset, uint64_t(w), height, bpp / 8, stride);
}

// A decimal field of a PNM header after blanks and comments.
bool PnmNumber(const uint8_t* p, size_t end, size_t* pos, uint64_t* value)
{
    // Loops because blanks and '#' comments, each running to the end of its line, may alternate.
    for (;;) {
        while (*pos < end && (p[*pos] == ' ' || p[*pos] == '\t' || p[*pos] == '\r' || p[*pos] == '\n'))
            ++*pos;
        if (*pos < end && p[*pos] == '#') {
            while (*pos < end && p[*pos] != '\n')
                ++*pos;
            continue;
        }
        break;
    }
    size_t digits = 0;
    *value = 0;
    // At most seven digits are read, so a field stays below 10^7. Any further digits are left at
    // *pos.
    while (*pos < end && p[*pos] >= '0' && p[*pos] <= '9' && digits < 7) {
        *value = *value * 10 + (p[*pos] - '0');
        ++*pos;
        ++digits;
    }
    // False when no digit follows, such as at end or on another character.
    return digits > 0;
}

std::optional<Found> ParsePnm(const uint8_t* p, size_t avail, size_t at)
{
    if (avail < 8 || p[0] != 'P' || (p[1] != '5' && p[1] != '6'))
        return std::nullopt;
    if (p[2] != ' ' && p[2] != '\n' && p[2] != '\r' && p[2] != '\t')
        return std::nullopt;
    // The header is looked for only in the first 512 bytes.
    size_t end = std::min<size_t>(avail, 512), pos = 2;
    uint64_t w, h, maxval;
    if (!PnmNumber(p, end, &pos, &w) || !PnmNumber(p, end, &pos, &h) || !PnmNumber(p, end, &pos, &maxval))
        return std::nullopt;
    // A maxval over 255 would mean two-byte samples, which are refused.
    if (maxval == 0 || maxval > 255 || pos >= end)
        return std::nullopt;
    // Exactly one blank separates the header from the pixels, which start at pos + 1.
    uint8_t c = p[pos];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
        return std::nullopt;
    uint32_t px = p[1] == '5' ? 1 : 3;
    // PNM rows have no padding, so the stride equals the row's bytes.
    return ImageFound(at + pos + 1, w, h, px, w * px);
}

std::optional<Found> ParseTga(const uint8_t* p, size_t avail, size_t at)
{
    // p[0] is the ID field's length and p[1] must be 0. Image type 2 is true colour and 3 is grey.
    if (avail < 18 || p[1] != 0 || (p[2] != 2 && p[2] != 3))
        return std::nullopt;
    // Bytes 3 to 7 must all be zero.
    for (int k = 3; k < 8; ++k)
        if (p[k] != 0)
            return std::nullopt;
    uint32_t bpp = p[16];
    // The top two bits of the descriptor byte p[17] must be clear.
    if ((p[2] == 2 && bpp != 24 && bpp != 32) || (p[2] == 3 && bpp != 8) || (p[17] & 0xC0) != 0)
        return std::nullopt;
    uint64_t w = U16le(p + 12), h = U16le(p + 14);
    // The pixels follow the 18-byte head and the p[0] bytes of the ID field.
    return ImageFound(at + 18 + p[0], w, h, bpp / 8, w * (bpp / 8));
}

} // namespace

std::vector<MediaRegion> FindMedia(const Bytes& chunk, const StageEnv& env, uint64_t minSize)
{
    std::vector<MediaRegion> out;
    const uint64_t n = chunk.size();
    MediaState* state = nullptr;
    // The state is made on the first call. dynamic_cast gives null for a state of another type,
    // and then nothing is carried between chunks.
    if (env.state) {
        if (!*env.state)
            *env.state = std::make_unique<MediaState>();
        state = dynamic_cast<MediaState*>(env.state->get());
    }

    // Keeps the part of [start, start+total) inside the chunk, whole units
    // only; notes what runs on into the next chunk.
    auto take = [&](MediaRegion layout, uint64_t start, uint64_t total) -> uint64_t {
        uint64_t unit = layout.Unit();
        // Callers pass start < n only, so n - start cannot wrap.
        uint64_t inside = std::min(total, n - start);
        inside -= inside % unit;
        if (state) {
            // Only the latest match's overrun is kept. Such a match always reaches the chunk's
            // end, so it is the chunk's last.
            state->pending.reset();
            state->left = 0;
            if (start + total > n) {
                state->pending = layout;
                // For example, 5000 bytes from 9000 in a 10000-byte chunk take at most 1000 here
                // and leave 4000.
                state->left = start + total - n;
            }
        }
        // A region too small to list still records its overrun, so the next chunk skips those
        // bytes.
        if (inside >= minSize) {
            layout.start = start;
            layout.size = inside;
            out.push_back(layout);
        }
        // Scanning resumes after the announced data, so regions never overlap.
        return std::min(start + total, n);
    };

    uint64_t pos = 0;
    if (state && state->pending) {
        MediaRegion layout = *state->pending;
        uint64_t left = state->left;
        // For example, with unit 4 and 98 bytes to come, the first 2 finish a frame cut by the
        // chunk's end, and 96 follow in whole frames.
        uint64_t skip = left % layout.Unit(); // to the next whole frame or row
        if (skip < n)
            pos = take(layout, skip, left - skip);
        else {
            // A chunk smaller than the tail of the cut unit takes nothing; the count to come
            // shrinks by n.
            state->left = left > n ? left - n : 0;
            if (!state->left)
                state->pending.reset();
            return out;
        }
    } else if (state) {
        state->pending.reset();
    }

    // False once a carried file was resumed, so TGA is tried only at offset 0 of a fresh chunk.
    bool first = pos == 0;
    while (pos < n) {
        const uint8_t* p = chunk.data() + pos;
        size_t avail = size_t(n - pos);
        std::optional<Found> f;
        // Each case is the first byte of a signature: "RIFF", "FORM", "BM" or "P5"/"P6".
        switch (*p) {
        case 'R':
            f = ParseWav(p, avail, pos);
            break;
        case 'F':
            f = ParseAiff(p, avail, pos);
            break;
        case 'B':
            f = ParseBmp(p, avail, pos);
            break;
        case 'P':
            f = ParsePnm(p, avail, pos);
            break;
        default:
            break;
        }
        // TGA has no signature: only a chunk that starts with its header.
        if (!f && first)
            f = ParseTga(p, avail, pos);
        first = false;
        // Refuses data that starts beyond the chunk (such as a far BMP offset), is empty, or is
        // over 2^40 bytes.
        if (!f || f->layout.start >= n || f->total == 0 || f->total > kMaxData) {
            ++pos;
            continue;
        }
        pos = take(f->layout, f->layout.start, f->total);
    }
    return out;
}

// The gap is counted from the previous region's end, or from 0 for the first region, and GetRegion
// rebuilds start as pos + gap. Flags bit 0 is big-endian and bit 1 is unsigned.
void PutRegion(Bytes& out, const MediaRegion& r, uint64_t gap)
{
    PutVar(out, gap);
    PutVar(out, r.size);
    out.push_back(r.kind);
    if (r.kind == MediaRegion::Audio) {
        out.push_back(uint8_t(r.channels));
        out.push_back(uint8_t(r.bytesPerSample));
        out.push_back(uint8_t((r.bigEndian ? 1 : 0) | (r.unsignedSamples ? 2 : 0)));
        PutVar(out, r.sampleRate);
    } else {
        out.push_back(uint8_t(r.pixelBytes));
        PutVar(out, r.rowBytes);
        PutVar(out, r.stride);
    }
}

MediaRegion GetRegion(Reader& rd, uint64_t pos, uint64_t total)
{
    MediaRegion r;
    uint64_t gap = rd.Var();
    r.size = rd.Var();
    uint8_t kind = rd.U8();
    // Checked in this order so that neither subtraction wraps, given pos <= total. For example,
    // total 1000, pos 200 and gap 300 leave at most 500 bytes.
    if (gap > total - pos || r.size > total - pos - gap || r.size == 0)
        rd.Fail();
    r.start = pos + gap;
    if (kind == MediaRegion::Audio) {
        r.kind = MediaRegion::Audio;
        r.channels = rd.U8();
        r.bytesPerSample = rd.U8();
        uint8_t flags = rd.U8();
        if (flags > 3)
            rd.Fail();
        r.bigEndian = flags & 1;
        r.unsignedSamples = flags & 2;
        uint64_t rate = rd.Var();
        if (rate > 0xFFFFFFFFu || !AudioLayoutOk(r))
            rd.Fail();
        r.sampleRate = uint32_t(rate);
    } else if (kind == MediaRegion::Image) {
        r.kind = MediaRegion::Image;
        r.pixelBytes = rd.U8();
        r.rowBytes = rd.Var();
        r.stride = rd.Var();
        // Rows must hold whole pixels and fit in the stride.
        if (r.pixelBytes < 1 || r.pixelBytes > 4 || r.rowBytes == 0 || r.rowBytes % r.pixelBytes != 0 ||
            r.stride < r.rowBytes || r.stride > kMaxStride)
            rd.Fail();
    } else {
        rd.Fail();
    }
    // Unit is nonzero here, since both layouts were checked above.
    if (r.size % r.Unit() != 0)
        rd.Fail();
    return r;
}

} // namespace arc
