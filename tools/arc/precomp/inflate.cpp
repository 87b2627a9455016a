// A deflate reader of our own: it decodes like any inflater and also reports
// the block layout and match statistics that narrow the search for the
// encoder's settings (zlib ends a block after 2^(memLevel+6)-1 symbols).
#include "precomp.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace arc::precomp {

namespace {

// Indexed by the length symbol minus 257: the match length is this base plus kLenExtra[s] extra
// bits. For example, symbol 266 gives index 9, so 13 plus one bit, which is 13 or 14.
constexpr uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by the decoded distance symbol. For example, symbol 4 gives base 5 plus one extra bit,
// which is 5 or 6.
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block header sends the 3-bit lengths of the code-length code;
// lengths that are not sent stay zero.
constexpr uint8_t kClOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// LSB-first bit reader; reads past the end as zero bits, which Over() then
// reports, so a code at the very end of the data can be looked up whole.
struct BitReader {
    const uint8_t* p;
    size_t n;
    // pos can run past n, because Fill keeps appending zero bytes; BitsUsed subtracts cnt to get
    // the bits really consumed.
    size_t pos = 0; // bytes taken into buf (past-the-end ones included)
    uint64_t buf = 0;
    unsigned cnt = 0;

    void Fill()
    {
        // Stops once cnt passes 56, so cnt ends between 57 and 64, and no shift reaches 64 bits.
        while (cnt <= 56) {
            uint64_t b = pos < n ? p[pos] : 0;
            ++pos;
            buf |= b << cnt;
            cnt += 8;
        }
    }
    // Callers ask for at most 16 bits, which one Fill always covers.
    uint32_t Peek(unsigned k)
    {
        if (cnt < k)
            Fill();
        return uint32_t(buf & ((1ull << k) - 1));
    }
    // k must not exceed cnt: each caller peeks first, and the stored block drops only cnt & 7.
    void Drop(unsigned k)
    {
        buf >>= k;
        cnt -= k;
    }
    uint32_t Get(unsigned k)
    {
        uint32_t v = Peek(k);
        Drop(k);
        return v;
    }
    // Over is true only once zero bits past the input were consumed. For example, with n=2, 17
    // bits used gives 17 > 16.
    uint64_t BitsUsed() const { return uint64_t(pos) * 8 - cnt; }
    bool Over() const { return BitsUsed() > uint64_t(n) * 8; }
};

// A canonical Huffman code as one lookup table over its longest length:
// entry = symbol << 4 | length (length 0: no such code).
struct Huffman {
    // Sized for the longest code length, 15 bits; only the first 2^bits entries are written and
    // read.
    uint16_t table[1 << 15];
    unsigned bits = 0;

    // False for an over-full code or one without any symbol.
    bool Build(const uint8_t* lens, unsigned count)
    {
        // num[0] is cleared so that unused symbols neither take code space nor shift the first
        // codes.
        unsigned num[16] = {};
        for (unsigned i = 0; i < count; ++i)
            ++num[lens[i]];
        num[0] = 0;
        bits = 0;
        // left counts unassigned codes at each length: it doubles per length and loses one per
        // code. For example, lengths {1,1,1} give 2-3=-1 and are rejected. An incomplete code
        // passes, and its unfilled entries stay zero.
        int left = 1;
        for (unsigned len = 1; len < 16; ++len) {
            left = left * 2 - int(num[len]);
            if (left < 0)
                return false;
            if (num[len])
                bits = len;
        }
        if (bits == 0)
            return false;
        std::memset(table, 0, sizeof(uint16_t) << bits);
        unsigned next[16];
        unsigned code = 0;
        for (unsigned len = 1; len < 16; ++len) {
            // The first code of each length is the previous first code plus that length's count,
            // doubled. For example, lengths {1,2,2} give codes 0, 10 and 11.
            code = (code + num[len - 1]) << 1;
            next[len] = code;
        }
        for (unsigned s = 0; s < count; ++s) {
            unsigned len = lens[s];
            if (!len)
                continue;
            unsigned c = next[len]++;
            // Codes arrive most significant bit first, but the reader is LSB-first, so each code
            // is reversed before it indexes the table.
            unsigned r = 0;
            for (unsigned i = 0; i < len; ++i)
                r |= ((c >> i) & 1) << (len - 1 - i);
            // Every index whose low len bits equal r maps to s, so a peek of `bits` bits finds the
            // symbol whatever follows it. For example, bits=3, len=1, r=0 fills 0, 2, 4 and 6.
            for (unsigned j = r; j < (1u << bits); j += 1u << len)
                table[j] = uint16_t(s << 4 | len);
        }
        return true;
    }
    // -1 for a bit pattern that is no code.
    int Decode(BitReader& br) const
    {
        // Past the end this reads zeros; callers check Over after decoding.
        uint16_t e = table[br.Peek(bits)];
        if (!(e & 15))
            return -1;
        br.Drop(e & 15);
        return e >> 4;
    }
};

} // namespace

InflateResult Inflate(const uint8_t* p, size_t n, size_t maxOut, Bytes* out, DeflateInfo* info)
{
    *info = DeflateInfo();
    out->clear();
    BitReader br{p, n};
    // The tables are rebuilt for every block; kept per thread, as the
    // search for headerless streams starts a reader at every byte.
    thread_local std::unique_ptr<Huffman> lit(new Huffman), dist(new Huffman), fixedLit, fixedDist;
    // Built on a thread's first call and reused by all its later calls.
    if (!fixedLit) {
        uint8_t lens[288];
        for (unsigned i = 0; i < 288; ++i)
            lens[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        fixedLit.reset(new Huffman);
        fixedLit->Build(lens, 288);
        std::memset(lens, 5, 32);
        fixedDist.reset(new Huffman);
        fixedDist->Build(lens, 32);
    }
    // used counts the bytes decoded; out is grown ahead of it and cut back to used at the end.
    size_t used = 0;
    // Grows to at least double plus 4096, capped at maxOut; false only when need itself exceeds
    // maxOut. For example, from size 0 a need of 1 resizes to min(maxOut, 4096).
    auto grow = [&](size_t need) {
        if (need > maxOut)
            return false;
        if (need > out->size())
            out->resize(std::min(maxOut, std::max(need, out->size() * 2 + 4096)));
        return true;
    };
    for (;;) {
        unsigned final = br.Get(1);
        unsigned type = br.Get(2);
        if (br.Over() || type == 3)
            return InflateResult::Bad;
        ++info->blocks;
        if (info->blocks == 1)
            info->firstType = int(type);
        if (type != 1)
            info->allFixed = false;
        size_t symbols = 0;
        if (type == 0) {
            // Fill adds whole bytes, so cnt & 7 is the number of bits left in the current byte;
            // dropping them aligns the reader to a byte.
            br.Drop(br.cnt & 7);
            uint32_t len = br.Get(16);
            uint32_t nlen = br.Get(16);
            if (br.Over() || (len ^ 0xFFFF) != nlen)
                return InflateResult::Bad;
            // cnt is a multiple of 8 here. The buffer is emptied because reading restarts at pos =
            // at + len.
            size_t at = br.pos - br.cnt / 8; // the next byte of the data
            br.buf = 0;
            br.cnt = 0;
            if (at + len > n)
                return InflateResult::Bad;
            if (!grow(used + len))
                return InflateResult::TooLarge;
            std::memcpy(out->data() + used, p + at, len);
            used += len;
            br.pos = at + len;
        } else {
            uint8_t lens[320];
            const Huffman* L = fixedLit.get();
            const Huffman* D = fixedDist.get();
            bool hasDist = true;
            if (type == 2) {
                // More than 286 literal or 30 distance codes is rejected, which keeps lens within
                // its 316 entries.
                unsigned nlit = br.Get(5) + 257;
                unsigned ndist = br.Get(5) + 1;
                unsigned ncl = br.Get(4) + 4;
                if (nlit > 286 || ndist > 30)
                    return InflateResult::Bad;
                uint8_t cl[19] = {};
                for (unsigned i = 0; i < ncl; ++i)
                    cl[kClOrder[i]] = uint8_t(br.Get(3));
                // lit first holds the code-length code and is rebuilt from the decoded lengths
                // below.
                if (br.Over() || !lit->Build(cl, 19))
                    return InflateResult::Bad;
                // Literal and distance lengths sit back to back, so one repeat may run from the
                // first set into the second.
                unsigned i = 0;
                while (i < nlit + ndist) {
                    int s = lit->Decode(br);
                    if (s < 0 || br.Over())
                        return InflateResult::Bad;
                    if (s < 16) {
                        lens[i++] = uint8_t(s);
                        continue;
                    }
                    unsigned rep;
                    uint8_t v = 0;
                    // 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros, and 18
                    // writes 11 to 138 zeros.
                    if (s == 16) {
                        if (i == 0)
                            return InflateResult::Bad;
                        v = lens[i - 1];
                        rep = 3 + br.Get(2);
                    } else if (s == 17) {
                        rep = 3 + br.Get(3);
                    } else {
                        rep = 11 + br.Get(7);
                    }
                    if (i + rep > nlit + ndist)
                        return InflateResult::Bad;
                    while (rep--)
                        lens[i++] = v;
                }
                // Without a length for symbol 256 the block could never end.
                if (lens[256] == 0 || !lit->Build(lens, nlit))
                    return InflateResult::Bad;
                // A block of literals only may have no distance code at all.
                hasDist = false;
                // hasDist stays false only when every distance length is zero; any match then
                // fails at the check below.
                for (unsigned k = 0; k < ndist; ++k)
                    hasDist |= lens[nlit + k] != 0;
                if (hasDist && !dist->Build(lens + nlit, ndist))
                    return InflateResult::Bad;
                L = lit.get();
                D = dist.get();
            }
            for (;;) {
                int s = L->Decode(br);
                if (s < 0 || br.Over())
                    return InflateResult::Bad;
                if (s < 256) {
                    // Grows only when out is full, so single literals rarely resize.
                    if (used == out->size() && !grow(used + 1))
                        return InflateResult::TooLarge;
                    (*out)[used++] = uint8_t(s);
                    ++symbols;
                    continue;
                }
                if (s == 256)
                    break;
                s -= 257;
                // Symbols 286 and 287 exist in the fixed code but carry no length.
                if (s >= 29 || !hasDist)
                    return InflateResult::Bad;
                unsigned len = kLenBase[s] + br.Get(kLenExtra[s]);
                int ds = D->Decode(br);
                // Fixed distance symbols 30 and 31 have no distance.
                if (ds < 0 || ds >= 30)
                    return InflateResult::Bad;
                uint32_t d = kDistBase[ds] + br.Get(kDistExtra[ds]);
                // A distance may not reach before the first byte this call decoded.
                if (br.Over() || d > used)
                    return InflateResult::Bad;
                if (!grow(used + len))
                    return InflateResult::TooLarge;
                uint8_t* o = out->data();
                // Copies byte by byte so that overlapping matches repeat recent output. For
                // example, d=1, len=5 writes the last byte five times.
                for (unsigned k = 0; k < len; ++k, ++used)
                    o[used] = o[used - d];
                ++symbols;
                info->anyMatch = true;
                if (d != 1)
                    info->allDistOne = false;
                if (d > info->maxDist)
                    info->maxDist = d;
            }
        }
        // Literals and matches are counted, but not the end code, and only the first block's count
        // is kept.
        if (info->blocks == 1)
            info->firstSymbols = symbols;
        if (final)
            break;
    }
    // Catches a final block whose last code was completed by zero padding.
    if (br.Over())
        return InflateResult::Bad;
    // The last partial byte counts whole, so 17 bits used gives 3 bytes.
    info->size = size_t((br.BitsUsed() + 7) / 8);
    out->resize(used);
    return InflateResult::Ok;
}

} // namespace arc::precomp
