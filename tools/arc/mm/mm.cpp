// The multimedia filter mm: sound samples become the residuals of a fixed
// linear predictor per channel, pixels the residuals of a spatial predictor
// per channel (with the green residual taken from red and blue), so that the
// coder after it sees small numbers. Everything else is copied.
//
// Output: version byte, original size (varint), region count (varint), per
// region its layout (media.h) and one predictor byte per audio channel or one
// for a picture, then the original size's bytes: the chunk with every region
// replaced by its residuals in place.
#include "../common/stages.h"
#include "media.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>

namespace arc {

namespace {

constexpr uint8_t kVersion = 1;
constexpr uint32_t kAudioOrders = 4; // fixed predictors of order 0..3
constexpr uint8_t kImagePredictors = 6;
constexpr uint8_t kImageColour = 0x10; // flag: green residual taken from the others

// ---- sound ----

int32_t Sample(const uint8_t* p, const MediaRegion& r)
{
    uint32_t v = 0;
    for (uint32_t k = 0; k < r.bytesPerSample; ++k)
        v |= uint32_t(p[r.bigEndian ? r.bytesPerSample - 1 - k : k]) << (8 * k);
    return int32_t(v);
}

void PutSample(uint8_t* p, const MediaRegion& r, uint32_t v)
{
    for (uint32_t k = 0; k < r.bytesPerSample; ++k)
        p[r.bigEndian ? r.bytesPerSample - 1 - k : k] = uint8_t(v >> (8 * k));
}

// Fixed polynomial predictors; arithmetic modulo 2^32, reduced to the
// sample's width when stored, so any sample values round-trip.
uint32_t Predict(uint32_t order, uint32_t x1, uint32_t x2, uint32_t x3)
{
    switch (order) {
    case 0:
        return 0;
    case 1:
        return x1;
    case 2:
        return 2 * x1 - x2;
    default:
        return 3 * x1 - 3 * x2 + x3;
    }
}

// Sign-extends a residual of `bits` bits and folds it to 0, -1, 1, -2...
// as 0, 1, 2, 3..., so small residuals of either sign have zero high bytes.
uint32_t Fold(uint32_t v, uint32_t bits)
{
    uint32_t mask = bits == 32 ? ~0u : (1u << bits) - 1;
    v &= mask;
    uint32_t sign = (v >> (bits - 1)) & 1;
    return ((v << 1) ^ (sign ? mask : 0)) & mask;
}

uint32_t Unfold(uint32_t v, uint32_t bits)
{
    uint32_t mask = bits == 32 ? ~0u : (1u << bits) - 1;
    return ((v >> 1) ^ ((v & 1) ? mask : 0)) & mask;
}

// For every channel the order whose residuals take the fewest bits in sum
// (integer arithmetic only, so every machine chooses alike).
std::vector<uint8_t> ChooseOrders(const uint8_t* d, const MediaRegion& r)
{
    const uint32_t ch = r.channels, bits = 8 * r.bytesPerSample;
    const uint64_t frames = r.size / r.Unit();
    std::vector<uint8_t> orders(ch, 1);
    for (uint32_t c = 0; c < ch; ++c) {
        std::array<uint64_t, kAudioOrders> cost{};
        uint32_t x1 = 0, x2 = 0, x3 = 0;
        for (uint64_t f = 0; f < frames; ++f) {
            uint32_t x = uint32_t(Sample(d + f * r.Unit() + c * r.bytesPerSample, r));
            for (uint32_t o = 0; o < kAudioOrders; ++o) {
                uint32_t res = Fold(x - Predict(o, x1, x2, x3), bits);
                cost[o] += uint64_t(std::bit_width(res));
            }
            x3 = x2;
            x2 = x1;
            x1 = x;
        }
        orders[c] = uint8_t(std::min_element(cost.begin(), cost.end()) - cost.begin());
    }
    return orders;
}

void AudioResiduals(uint8_t* d, const MediaRegion& r, const std::vector<uint8_t>& orders, bool encode)
{
    const uint32_t bits = 8 * r.bytesPerSample;
    const uint64_t frames = r.size / r.Unit();
    for (uint32_t c = 0; c < r.channels; ++c) {
        uint32_t x1 = 0, x2 = 0, x3 = 0, o = orders[c];
        uint8_t* p = d + c * r.bytesPerSample;
        for (uint64_t f = 0; f < frames; ++f, p += r.Unit()) {
            uint32_t v = uint32_t(Sample(p, r)), pred = Predict(o, x1, x2, x3), x;
            if (encode) {
                x = v;
                PutSample(p, r, Fold(v - pred, bits));
            } else {
                x = (Unfold(v, bits) + pred) & (bits == 32 ? ~0u : (1u << bits) - 1);
                PutSample(p, r, x);
            }
            // Predictions continue from the sign-extended sample.
            uint32_t shift = 32 - bits;
            x = uint32_t(int32_t(x << shift) >> shift);
            x3 = x2;
            x2 = x1;
            x1 = x;
        }
    }
}

// ---- pictures ----

inline uint8_t Paeth(int a, int b, int c)
{
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

inline uint8_t Med(int a, int b, int c)
{
    if (c >= std::max(a, b))
        return uint8_t(std::min(a, b));
    if (c <= std::min(a, b))
        return uint8_t(std::max(a, b));
    return uint8_t(a + b - c);
}

inline uint8_t PredictPixel(uint8_t kind, int a, int b, int c)
{
    switch (kind) {
    case 0:
        return uint8_t(a);
    case 1:
        return uint8_t(b);
    case 2:
        return uint8_t((a + b) / 2);
    case 3:
        return Paeth(a, b, c);
    case 4:
        return Med(a, b, c);
    default:
        return uint8_t(std::clamp(a + b - c, 0, 255));
    }
}

// Residuals of one row of pixels; `up` is the row above in its original
// values (null for the region's first row). Encoding reads `row` as pixels
// and writes residuals to `out`; decoding turns the residuals in `row` back
// into pixels in place (`out` is `row`).
void ImageRow(const uint8_t* row, const uint8_t* up, uint8_t* out, const MediaRegion& r, uint8_t mode,
              bool encode)
{
    const uint32_t pb = r.pixelBytes;
    const uint8_t kind = mode & 0x0F;
    const bool colour = (mode & kImageColour) && pb >= 3;
    // Left neighbours: the original pixels, which decoding has just restored.
    const uint8_t* left = encode ? row : out;
    for (uint64_t x = 0; x < r.rowBytes; x += pb) {
        uint8_t s[4];
        for (uint32_t k = 0; k < pb; ++k)
            s[k] = row[x + k];
        if (colour && !encode) {
            s[0] = uint8_t(s[0] + s[1]);
            s[2] = uint8_t(s[2] + s[1]);
        }
        for (uint32_t k = 0; k < pb; ++k) {
            int a = x ? left[x - pb + k] : 0;
            int b = up ? up[x + k] : 0;
            int c = up && x ? up[x - pb + k] : 0;
            uint8_t pred = PredictPixel(kind, a, b, c);
            s[k] = encode ? uint8_t(s[k] - pred) : uint8_t(s[k] + pred);
        }
        if (colour && encode) {
            s[0] = uint8_t(s[0] - s[1]);
            s[2] = uint8_t(s[2] - s[1]);
        }
        for (uint32_t k = 0; k < pb; ++k)
            out[x + k] = s[k];
    }
}

// log2(x) in 16.16 fixed point, by repeated squaring: integers only, so the
// choice below is the same on every machine.
uint64_t Log2Fixed(uint64_t x)
{
    const int n = int(std::bit_width(x)) - 1;
    uint64_t y = n <= 31 ? x << (31 - n) : x >> (n - 31); // x / 2^n in 1.31
    uint64_t r = uint64_t(n) << 16;
    for (int b = 15; b >= 0; --b) {
        y = (y * y) >> 31;
        if (y >= (1ull << 32)) {
            y >>= 1;
            r |= 1ull << b;
        }
    }
    return r;
}

// Order-0 cost of a histogram, in bits times 65536.
uint64_t Cost(const std::array<uint32_t, 256>& hist)
{
    uint64_t total = 0;
    for (uint32_t c : hist)
        total += c;
    if (total == 0)
        return 0;
    const uint64_t whole = Log2Fixed(total);
    uint64_t bits = 0;
    for (uint32_t c : hist)
        if (c)
            bits += c * (whole - Log2Fixed(c));
    return bits;
}

// The predictor (and colour flag) whose residuals cost least on a sample of
// up to 64 rows spread over the region.
uint8_t ChooseImageMode(const uint8_t* d, const MediaRegion& r)
{
    const uint64_t rows = r.size / r.stride;
    const uint64_t step = std::max<uint64_t>(1, rows / 64);
    Bytes res(r.rowBytes);
    uint8_t best = 0;
    uint64_t bestCost = UINT64_MAX;
    for (uint8_t kind = 0; kind < kImagePredictors; ++kind)
        for (uint8_t colour : {uint8_t(0), kImageColour}) {
            if (colour && r.pixelBytes < 3)
                continue;
            std::array<uint32_t, 256> hist{};
            for (uint64_t y = rows > 1 ? 1 : 0; y < rows; y += step) {
                const uint8_t* row = d + y * r.stride;
                ImageRow(row, y ? row - r.stride : nullptr, res.data(), r, uint8_t(kind | colour), true);
                for (uint8_t v : res)
                    ++hist[v];
            }
            uint64_t c = Cost(hist);
            if (c < bestCost) {
                bestCost = c;
                best = uint8_t(kind | colour);
            }
        }
    return best;
}

void ImageEncode(uint8_t* d, const MediaRegion& r, uint8_t mode)
{
    // Bottom-up, so each row's upper neighbour is still original.
    const uint64_t rows = r.size / r.stride;
    Bytes res(r.rowBytes);
    for (uint64_t y = rows; y-- > 0;) {
        uint8_t* row = d + y * r.stride;
        ImageRow(row, y ? row - r.stride : nullptr, res.data(), r, mode, true);
        std::copy(res.begin(), res.end(), row);
    }
}

void ImageDecode(uint8_t* d, const MediaRegion& r, uint8_t mode)
{
    const uint64_t rows = r.size / r.stride;
    for (uint64_t y = 0; y < rows; ++y) {
        uint8_t* row = d + y * r.stride;
        ImageRow(row, y ? row - r.stride : nullptr, row, r, mode, false);
    }
}

} // namespace

Bytes MmEncode(const Options&, Bytes&& in, const StageEnv& env, std::string* eff)
{
    std::vector<MediaRegion> regions = FindMedia(in, env);
    Bytes out;
    out.push_back(kVersion);
    PutVar(out, in.size());
    PutVar(out, regions.size());
    uint64_t pos = 0, audio = 0, image = 0;
    std::vector<std::vector<uint8_t>> modes;
    for (const MediaRegion& r : regions) {
        PutRegion(out, r, r.start - pos);
        pos = r.start + r.size;
        std::vector<uint8_t> m;
        if (r.kind == MediaRegion::Audio) {
            m = ChooseOrders(in.data() + r.start, r);
            audio += r.size;
        } else {
            m = {ChooseImageMode(in.data() + r.start, r)};
            image += r.size;
        }
        out.insert(out.end(), m.begin(), m.end());
        modes.push_back(std::move(m));
    }
    for (size_t i = 0; i < regions.size(); ++i) {
        const MediaRegion& r = regions[i];
        if (r.kind == MediaRegion::Audio)
            AudioResiduals(in.data() + r.start, r, modes[i], true);
        else
            ImageEncode(in.data() + r.start, r, modes[i][0]);
    }
    out.insert(out.end(), in.begin(), in.end());
    *eff = "mm (" + std::to_string(regions.size()) + " regions: " + SizeText(audio) + " sound, " +
           SizeText(image) + " pictures)";
    return out;
}

// What packing holds: the output (the input behind the regions' heads; a
// region is at least 1 KB) and the list of regions. Unpacking: a copy.
uint64_t MmPackMemory(const Options&, uint64_t n, const StageEnv&, StageNeed* sn)
{
    const uint64_t regions = n / 1024 + 1;
    sn->outBound = 64 + n + 48 * regions;
    sn->unpack = n + 256 * regions;
    return sn->outBound + 256 * regions;
}

Bytes MmDecode(Bytes&& in, const StageEnv&)
{
    Reader rd(in, "mm data");
    if (rd.U8() != kVersion)
        rd.Fail();
    uint64_t n = rd.Var();
    uint64_t count = rd.Var();
    if (n > rd.Left() || count > rd.Left() / 6) // a region's head takes at least 6 bytes
        rd.Fail();
    std::vector<MediaRegion> regions;
    std::vector<std::vector<uint8_t>> modes;
    uint64_t pos = 0;
    for (uint64_t i = 0; i < count; ++i) {
        MediaRegion r = GetRegion(rd, pos, n);
        pos = r.start + r.size;
        std::vector<uint8_t> m(r.kind == MediaRegion::Audio ? r.channels : 1);
        for (uint8_t& v : m) {
            v = rd.U8();
            bool ok = r.kind == MediaRegion::Audio ? v < kAudioOrders
                                                   : (v & 0x0F) < kImagePredictors && (v & ~0x1F) == 0;
            if (!ok)
                rd.Fail();
        }
        regions.push_back(r);
        modes.push_back(std::move(m));
    }
    if (rd.Left() != n)
        rd.Fail();
    Bytes out(in.end() - long(n), in.end());
    for (size_t i = 0; i < regions.size(); ++i) {
        const MediaRegion& r = regions[i];
        if (r.kind == MediaRegion::Audio)
            AudioResiduals(out.data() + r.start, r, modes[i], false);
        else
            ImageDecode(out.data() + r.start, r, modes[i][0]);
    }
    return out;
}

} // namespace arc
