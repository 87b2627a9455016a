// Pictures and sound at the start of a block, found from their headers so
// that the strongest profile can add the contexts of neighbouring pixels or
// samples. Every field is read within the block and every figure checked
// against what the block holds: a header that claims more is not taken.
#include "cm.h"

#include <cstring>

namespace arc::cm {

namespace {

uint32_t U16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t U32(const uint8_t* p) { return U16(p) | U16(p + 2) << 16; }

constexpr uint64_t kMaxWidth = 1u << 24; // pixels in a row

// Rows of `row` bytes from `start` on, at least one whole row in the block.
Media Picture(uint64_t start, uint64_t row, int unit, size_t size)
{
    Media m;
    if (start >= size || row < uint64_t(unit) || row > size - start)
        return m;
    m.kind = Media::kImage;
    m.unit = uint8_t(unit);
    m.start = uint32_t(start);
    m.row = uint32_t(row);
    return m;
}

Media Bmp(const uint8_t* d, size_t size)
{
    if (size < 54 || d[0] != 'B' || d[1] != 'M')
        return {};
    uint32_t offset = U32(d + 10), header = U32(d + 14);
    int32_t width = int32_t(U32(d + 18)), height = int32_t(U32(d + 22));
    uint32_t planes = U16(d + 26), bits = U16(d + 28), compression = U32(d + 30);
    if (header < 40 || width <= 0 || uint64_t(width) > kMaxWidth || height == 0 || planes != 1)
        return {};
    if (!(bits == 8 || bits == 24 || bits == 32) || !(compression == 0 || (compression == 3 && bits == 32)))
        return {};
    uint64_t row = (uint64_t(width) * bits + 31) / 32 * 4;
    return Picture(offset, row, int(bits / 8), size);
}

// PNM: "P5" (grey) or "P6" (RGB), then width, height and the largest value
// (at most 255) as decimal numbers between blanks and "#" comments, one
// blank, the pixels.
Media Pnm(const uint8_t* d, size_t size)
{
    if (size < 8 || d[0] != 'P' || (d[1] != '5' && d[1] != '6'))
        return {};
    size_t at = 2;
    uint64_t v[3] = {};
    for (uint64_t& n : v) {
        for (;;) {
            if (at >= size)
                return {};
            if (d[at] == '#') {
                while (at < size && d[at] != '\n')
                    ++at;
            } else if (d[at] == ' ' || d[at] == '\t' || d[at] == '\n' || d[at] == '\r') {
                ++at;
            } else {
                break;
            }
        }
        size_t from = at;
        while (at < size && d[at] >= '0' && d[at] <= '9' && at - from < 9)
            n = n * 10 + uint64_t(d[at++] - '0');
        if (at == from || at >= size)
            return {};
    }
    if (v[0] == 0 || v[0] > kMaxWidth || v[1] == 0 || v[2] == 0 || v[2] > 255)
        return {};
    if (!(d[at] == ' ' || d[at] == '\t' || d[at] == '\n' || d[at] == '\r'))
        return {};
    int unit = d[1] == '5' ? 1 : 3;
    return Picture(at + 1, v[0] * uint64_t(unit), unit, size);
}

// TGA has no signature: an uncompressed colour-mapped, true-colour or grey
// image whose fields agree and whose pixels all lie within the block.
Media Tga(const uint8_t* d, size_t size)
{
    if (size < 18)
        return {};
    uint32_t idLength = d[0], mapType = d[1], type = d[2];
    uint32_t mapLength = U16(d + 5), mapBits = d[7];
    uint32_t width = U16(d + 12), height = U16(d + 14), bits = d[16], descriptor = d[17];
    if (mapType > 1 || width == 0 || height == 0 || (descriptor & 0xc0))
        return {};
    bool ok = (type == 1 && mapType == 1 && bits == 8) ||
              (type == 2 && mapType == 0 && (bits == 24 || bits == 32)) ||
              (type == 3 && mapType == 0 && bits == 8);
    if (!ok || (mapType == 0 && mapLength != 0) ||
        (mapType == 1 && !(mapBits == 15 || mapBits == 16 || mapBits == 24 || mapBits == 32)))
        return {};
    uint64_t start = 18 + uint64_t(idLength) + uint64_t(mapLength) * ((mapBits + 7) / 8);
    uint64_t row = uint64_t(width) * (bits / 8);
    if (start > size || row * height > size - start)
        return {};
    return Picture(start, row, int(bits / 8), size);
}

// WAV: the RIFF chunks up to "data", with a "fmt " of 16-bit PCM, one or two
// channels, before it.
Media Wav(const uint8_t* d, size_t size)
{
    if (size < 44 || std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WAVE", 4) != 0)
        return {};
    uint32_t channels = 0;
    size_t at = 12;
    for (int chunk = 0; chunk < 64 && at + 8 <= size; ++chunk) {
        uint64_t length = U32(d + at + 4);
        if (std::memcmp(d + at, "fmt ", 4) == 0) {
            if (length < 16 || at + 8 + 16 > size)
                return {};
            const uint8_t* f = d + at + 8;
            uint32_t format = U16(f), ch = U16(f + 2), align = U16(f + 12), bits = U16(f + 14);
            if (format != 1 || bits != 16 || (ch != 1 && ch != 2) || align != ch * 2)
                return {};
            channels = ch;
        } else if (std::memcmp(d + at, "data", 4) == 0) {
            if (channels == 0 || at + 8 >= size)
                return {};
            Media m;
            m.kind = Media::kAudio;
            m.unit = uint8_t(channels * 2);
            m.start = uint32_t(at + 8);
            return m;
        }
        at += 8 + length + (length & 1);
    }
    return {};
}

} // namespace

Media FindMedia(const uint8_t* data, size_t size)
{
    if (size > 0xffffffffu)
        size = 0xffffffffu;
    for (Media (*find)(const uint8_t*, size_t) : {Bmp, Pnm, Wav, Tga}) {
        Media m = find(data, size);
        if (m.kind != Media::kNone)
            return m;
    }
    return {};
}

bool MediaFits(const Media& m, size_t size)
{
    switch (m.kind) {
    case Media::kNone:
        return m.unit == 0 && m.start == 0 && m.row == 0;
    case Media::kImage:
        return (m.unit == 1 || m.unit == 3 || m.unit == 4) && m.start < size && m.row >= m.unit &&
               m.row <= size - m.start;
    case Media::kAudio:
        return (m.unit == 2 || m.unit == 4) && m.start < size && m.row == 0;
    }
    return false;
}

} // namespace arc::cm
