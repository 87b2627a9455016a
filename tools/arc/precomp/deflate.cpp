// Re-creating deflate streams: zlib's settings found by trial, each trial
// stopped at its first byte that differs; and GNU gzip's deflate through
// Debian's gzip program, for data of the stage's first layout (new data has
// our own encoder, gnudeflate.cpp).
#include "precomp.h"

#include "../common/process.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace arc::precomp {

namespace {

constexpr size_t kPiece = 1 << 16; // bytes of deflate output compared at a time

// Runs zlib over raw and hands each piece of output to sink; stops when sink
// returns false. True when the stream was finished and sink took it all.
template <class Sink>
bool RunDeflate(const Bytes& raw, const ZlibParams& p, Sink&& sink)
{
    z_stream s = {};
    if (deflateInit2(&s, p.level, Z_DEFLATED, -int(p.window), p.memLevel, p.strategy) != Z_OK)
        return false;
    uint8_t buf[kPiece];
    s.next_in = const_cast<Bytef*>(raw.data());
    bool ok = true;
    size_t left = raw.size();
    for (;;) {
        // zlib counts its input in 32-bit units: hand it on in slices.
        if (s.avail_in == 0 && left) {
            s.avail_in = uInt(std::min<size_t>(left, 1u << 30));
            left -= s.avail_in;
        }
        s.next_out = buf;
        s.avail_out = sizeof buf;
        int r = deflate(&s, left ? Z_NO_FLUSH : Z_FINISH);
        size_t got = sizeof buf - s.avail_out;
        if (got && !sink(buf, got)) {
            ok = false;
            break;
        }
        if (r == Z_STREAM_END)
            break;
        if (r != Z_OK && r != Z_BUF_ERROR) {
            ok = false;
            break;
        }
    }
    deflateEnd(&s);
    return ok;
}

bool TryZlib(const Bytes& raw, const ZlibParams& p, const uint8_t* d, size_t dn)
{
    size_t at = 0;
    bool ok = RunDeflate(raw, p, [&](const uint8_t* b, size_t n) {
        if (n > dn - at || std::memcmp(b, d + at, n) != 0)
            return false;
        at += n;
        return true;
    });
    return ok && at == dn;
}

void AddOnce(std::vector<int>* v, int x)
{
    if (std::find(v->begin(), v->end(), x) == v->end())
        v->push_back(x);
}

} // namespace

bool FindZlibParams(const Bytes& raw, const uint8_t* d, size_t dn, const DeflateInfo& info,
                    const ZlibHint& hint, bool intense, ZlibParams* found)
{
    // zlib closes a block after 2^(memLevel+6)-1 symbols, so a first block
    // that is not the last one names memLevel; a stream of one block only
    // bounds it.
    std::vector<int> memLevels;
    bool known = info.blocks > 1 && info.firstType != 0;
    for (int m : {8, 9, 7, 6, 5, 4, 3, 2, 1}) {
        size_t most = (size_t(1) << (m + 6)) - 1;
        if (known ? info.firstSymbols == most : info.firstSymbols <= most)
            memLevels.push_back(m);
    }
    if (!known && !intense && memLevels.size() > 3)
        memLevels.resize(3);
    if (memLevels.empty())
        return false;

    // A window never lies closer than 262 bytes (zlib's look-ahead) to the
    // farthest distance used.
    std::vector<int> windows;
    if (hint.window >= 0)
        AddOnce(&windows, std::max(hint.window, 9));
    AddOnce(&windows, 15);
    if (intense)
        for (int w = 14; w >= 9; --w)
            AddOnce(&windows, w);
    std::erase_if(windows, [&](int w) { return info.maxDist > (1u << w) - 262; });

    std::vector<int> levels;
    switch (hint.levelClass) {
    case 0:
        levels = {1};
        break;
    case 1:
        levels = {5, 4, 3, 2};
        break;
    case 2:
        levels = {6};
        break;
    case 3:
        levels = {9, 8, 7};
        break;
    default:
        break;
    }
    for (int l : {6, 9, 5, 4, 7, 8, 3, 2, 1})
        AddOnce(&levels, l);

    // Strategies in the order the statistics make likely.
    std::vector<int> strategies;
    if (!info.anyMatch)
        strategies.push_back(Z_HUFFMAN_ONLY);
    else if (info.allDistOne)
        strategies.push_back(Z_RLE);
    if (info.allFixed)
        strategies.push_back(Z_FIXED);
    strategies.push_back(Z_DEFAULT_STRATEGY);
    strategies.push_back(Z_FILTERED);

    // Levels outside, strategies inside: PNG writers use zlib's default
    // level with Z_FILTERED as often as without.
    for (int m : memLevels)
        for (int w : windows)
            for (int l : levels)
                for (int st : strategies) {
                    // The fast levels (1-3) have no lazy matching that
                    // Z_FILTERED could change; the Huffman-only and
                    // run-length coders ignore the level.
                    if (st == Z_FILTERED && l <= 3)
                        continue;
                    if ((st == Z_HUFFMAN_ONLY || st == Z_RLE) && l != levels.front())
                        continue;
                    ZlibParams p{uint8_t(l), uint8_t(m), uint8_t(w), uint8_t(st)};
                    if (TryZlib(raw, p, d, dn)) {
                        *found = p;
                        return true;
                    }
                }
    return false;
}

bool ZlibDeflate(const Bytes& raw, const ZlibParams& p, size_t size, Bytes* out)
{
    out->clear();
    out->reserve(size);
    bool ok = RunDeflate(raw, p, [&](const uint8_t* b, size_t n) {
        if (n > size - out->size())
            return false;
        out->insert(out->end(), b, b + n);
        return true;
    });
    return ok && out->size() == size;
}

// GNU gzip ends a block when its symbol buffer of 32767 entries is full or,
// from level 4 up, at a multiple of 4096 symbols when the block looks done.
bool GzipBlocksPossible(const DeflateInfo& info)
{
    if (info.blocks <= 1 || info.firstType == 0)
        return true;
    return info.firstSymbols == 0x7FFF || info.firstSymbols % 4096 == 0;
}

bool GzipAvailable()
{
    static const bool available = !FindProgram("gzip").empty();
    return available;
}

namespace {

constexpr size_t kGzipHead = 10, kGzipTail = 8; // gzip -n on a pipe: no name, no time

std::vector<std::string> GzipArgs(int level)
{
    return {FindProgram("gzip"), "-" + std::to_string(level), "-n", "-c"};
}

} // namespace

bool GzipDeflate(const Bytes& raw, int level, size_t size, Bytes* out)
{
    out->clear();
    if (!GzipAvailable() || level < 1 || level > 9)
        return false;
    out->reserve(size);
    size_t total = 0;
    bool ok = RunOnPipe(GzipArgs(level), raw.data(), raw.size(), [&](const uint8_t* b, size_t n) {
        size_t from = total, to = total + n;
        total = to;
        size_t lo = std::max(from, kGzipHead), hi = std::min(to, kGzipHead + size);
        if (lo < hi)
            out->insert(out->end(), b + (lo - from), b + (hi - from));
        return total <= kGzipHead + size + kGzipTail;
    });
    return ok && total == kGzipHead + size + kGzipTail && out->size() == size;
}

} // namespace arc::precomp
