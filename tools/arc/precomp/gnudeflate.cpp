// Our own deflate encoder that makes the very bytes GNU gzip makes at each
// of its levels (`gzip -LEVEL -n`), so that a gzip member is re-created
// without starting the gzip program: the same 32 KB window in a 64 KB buffer
// that slides by 32 KB, the same hash chains (15-bit hash of 3 bytes), the
// same lazy matching with gzip's level table, the same symbol buffer and
// the same rule for ending a block, and the same Huffman tree building with
// its tie-breaks. Every step follows RFC 1951 and gzip's documented
// algorithm; where gzip's behaviour at the end of the data or at a window
// slide shows in the output, it is followed too (and checked against
// Debian's .gz files by the tests).
#include "precomp.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace arc::precomp {

namespace {

constexpr unsigned kWSize = 32768; // bytes of the window
constexpr unsigned kWMask = kWSize - 1;
constexpr unsigned kWindowSize = 2 * kWSize; // bytes of the buffer the window slides in
constexpr unsigned kMinMatch = 3, kMaxMatch = 258;
constexpr unsigned kMinLookahead = kMaxMatch + kMinMatch + 1;
constexpr unsigned kMaxDist = kWSize - kMinLookahead; // farthest match, bytes
constexpr unsigned kTail = kMaxMatch + 32;            // bytes a match compares past the data, at most
constexpr unsigned kHashBits = 15, kHashSize = 1u << kHashBits, kHashMask = kHashSize - 1;
constexpr unsigned kHashShift = (kHashBits + kMinMatch - 1) / kMinMatch;
constexpr unsigned kTooFar = 4096;       // a 3-byte match farther than this is not taken
constexpr unsigned kLitBufSize = 0x8000; // symbols a block holds at most
constexpr unsigned kDistBufSize = kLitBufSize;

constexpr int kLiterals = 256, kEndBlock = 256, kLengthCodes = 29;
constexpr int kLCodes = kLiterals + 1 + kLengthCodes, kDCodes = 30, kBlCodes = 19;
constexpr int kHeapSize = 2 * kLCodes + 1;
constexpr int kMaxBits = 15, kMaxBlBits = 7;
constexpr int kRep3_6 = 16, kRepz3_10 = 17, kRepz11_138 = 18;

constexpr int kExtraLBits[kLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int kExtraDBits[kDCodes] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr int kExtraBlBits[kBlCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
constexpr uint8_t kBlOrder[kBlCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// gzip's level table: a match this long makes the search shorter (good), no
// lazy search after a match this long (lazy; at levels 1-3 no insertion of
// the matched strings after one this long), a match this long ends the
// search (nice), and at most this many chain links are followed (chain).
struct LevelConfig {
    unsigned good, lazy, nice, chain;
};
constexpr LevelConfig kLevels[10] = {
    // good lazy nice chain
    {0, 0, 0, 0},         // 0: store only (not made here)
    {4, 4, 8, 4},         // 1: the fast matcher, strings inserted after matches up to 4 bytes
    {4, 5, 16, 8},        // 2
    {4, 6, 32, 32},       // 3
    {4, 4, 16, 16},       // 4: lazy matching from here on
    {8, 16, 32, 32},      // 5
    {8, 16, 128, 128},    // 6: gzip's default
    {8, 32, 128, 256},    // 7
    {32, 128, 258, 1024}, // 8
    {32, 258, 258, 4096}, // 9: gzip -9, as Debian packs its documentation
};

struct Tables {
    uint8_t lengthCode[256]; // match length - 3 -> length code
    int baseLength[kLengthCodes];
    uint8_t distCode[512]; // distance - 1 -> distance code (see DCode)
    int baseDist[kDCodes];
    uint16_t staticLCode[kLCodes + 2];
    uint8_t staticLLen[kLCodes + 2];
    uint16_t staticDCode[kDCodes];
    uint8_t staticDLen[kDCodes];

    static unsigned Reverse(unsigned code, int len)
    {
        unsigned r = 0;
        for (int i = 0; i < len; ++i, code >>= 1)
            r = r << 1 | (code & 1);
        return r;
    }

    Tables()
    {
        int length = 0;
        for (int code = 0; code < kLengthCodes - 1; ++code) {
            baseLength[code] = length;
            for (int n = 0; n < (1 << kExtraLBits[code]); ++n)
                lengthCode[length++] = uint8_t(code);
        }
        // 258 has a code of its own; the code before it would also reach it.
        lengthCode[length - 1] = uint8_t(kLengthCodes - 1);
        baseLength[kLengthCodes - 1] = 255;
        int dist = 0;
        for (int code = 0; code < 16; ++code) {
            baseDist[code] = dist;
            for (int n = 0; n < (1 << kExtraDBits[code]); ++n)
                distCode[dist++] = uint8_t(code);
        }
        dist >>= 7; // from here on distances in units of 128
        for (int code = 16; code < kDCodes; ++code) {
            baseDist[code] = dist << 7;
            for (int n = 0; n < (1 << (kExtraDBits[code] - 7)); ++n)
                distCode[256 + dist++] = uint8_t(code);
        }
        int count[kMaxBits + 1] = {};
        for (int n = 0; n < kLCodes + 2; ++n) {
            staticLLen[n] = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
            ++count[staticLLen[n]];
        }
        unsigned next[kMaxBits + 1] = {}, code = 0;
        for (int bits = 1; bits <= kMaxBits; ++bits)
            next[bits] = code = (code + unsigned(count[bits - 1])) << 1;
        for (int n = 0; n < kLCodes + 2; ++n)
            staticLCode[n] = uint16_t(Reverse(next[staticLLen[n]]++, staticLLen[n]));
        for (int n = 0; n < kDCodes; ++n) {
            staticDLen[n] = 5;
            staticDCode[n] = uint16_t(Reverse(unsigned(n), 5));
        }
    }
    int DCode(unsigned dist) const { return dist < 256 ? distCode[dist] : distCode[256 + (dist >> 7)]; }
};

const Tables& T()
{
    static const Tables t;
    return t;
}

// One Huffman tree under construction: leaves 0..elems-1, inner nodes after.
struct Tree {
    uint32_t freq[kHeapSize];
    uint16_t code[kHeapSize];
    uint16_t len[kHeapSize];
    uint16_t dad[kHeapSize];
    int maxCode = 0;
};

struct TreeDesc {
    Tree* tree;
    const uint8_t* staticLen; // null for the bit-length tree
    const int* extra;
    int extraBase, elems, maxLength;
};

class GnuEncoder {
public:
    // check(out, final) sees the bytes made so far after every block; it
    // returns false to stop.
    template <class Check>
    bool Run(const uint8_t* data, size_t size, int level, Bytes* out, Check&& check);

private:
    // Input, as gzip reads a file: whole requests until the end.
    const uint8_t* in_ = nullptr;
    size_t inSize_ = 0, inPos_ = 0;
    unsigned ReadBuf(uint8_t* to, unsigned want)
    {
        unsigned n = unsigned(std::min<size_t>(want, inSize_ - inPos_));
        std::memcpy(to, in_ + inPos_, n);
        inPos_ += n;
        return n;
    }

    // Matching state.
    std::unique_ptr<uint8_t[]> window_;
    std::unique_ptr<uint16_t[]> prev_, head_;
    unsigned insH_ = 0, strStart_ = 0, matchStart_ = 0, lookahead_ = 0, prevLength_ = 0;
    long blockStart_ = 0;
    bool eofile_ = false;
    unsigned maxLazy_ = 0, goodMatch_ = 0, niceMatch_ = 0, maxChain_ = 0;
    int level_ = 9;
    unsigned matchLength_ = 0; // the lazy matcher's state between blocks
    bool matchAvailable_ = false;

    void UpdateHash(uint8_t c) { insH_ = ((insH_ << kHashShift) ^ c) & kHashMask; }
    unsigned InsertString(unsigned s)
    {
        UpdateHash(window_[s + kMinMatch - 1]);
        unsigned h = head_[insH_];
        prev_[s & kWMask] = uint16_t(h);
        head_[insH_] = uint16_t(s);
        return h;
    }
    void FillWindow();
    unsigned LongestMatch(unsigned curMatch);
    bool DeflateFast();
    bool DeflateLazy();

    // Block state.
    std::unique_ptr<uint8_t[]> lBuf_, flagBuf_;
    std::unique_ptr<uint16_t[]> dBuf_;
    unsigned lastLit_ = 0, lastDist_ = 0, lastFlags_ = 0;
    uint8_t flags_ = 0, flagBit_ = 1;
    Tree ltree_, dtree_, bltree_;
    TreeDesc lDesc_{}, dDesc_{}, blDesc_{};
    int64_t optLen_ = 0, staticLen_ = 0; // bits
    int heap_[kHeapSize];
    int heapLen_ = 0, heapMax_ = 0;
    uint8_t depth_[kHeapSize];
    int blCount_[kMaxBits + 1];

    void InitBlock();
    bool Tally(unsigned dist, unsigned lc);
    bool Smaller(const Tree& t, int n, int m) const
    {
        return t.freq[n] < t.freq[m] || (t.freq[n] == t.freq[m] && depth_[n] <= depth_[m]);
    }
    void DownHeap(const Tree& t, int k);
    void GenBitlen(TreeDesc& d);
    void GenCodes(Tree& t, int maxCode);
    void BuildTree(TreeDesc& d);
    void ScanTree(Tree& t, int maxCode);
    void SendTree(const Tree& t, int maxCode);
    int BuildBlTree();
    void CompressBlock(const uint16_t* lcode, const uint8_t* llen, const uint16_t* dcode,
                       const uint8_t* dlen);
    void FlushBlock(bool eof);

    // Bits out, least significant first.
    Bytes* out_ = nullptr;
    uint64_t bitBuf_ = 0;
    unsigned bitCount_ = 0;
    void SendBits(unsigned value, int length)
    {
        bitBuf_ |= uint64_t(value) << bitCount_;
        bitCount_ += unsigned(length);
        while (bitCount_ >= 8) {
            out_->push_back(uint8_t(bitBuf_));
            bitBuf_ >>= 8;
            bitCount_ -= 8;
        }
    }
    void Windup()
    {
        if (bitCount_)
            out_->push_back(uint8_t(bitBuf_));
        bitBuf_ = 0;
        bitCount_ = 0;
    }
};

void GnuEncoder::FillWindow()
{
    unsigned more = kWindowSize - lookahead_ - strStart_;
    if (strStart_ >= kWSize + kMaxDist) {
        std::memcpy(window_.get(), window_.get() + kWSize, kWSize);
        matchStart_ -= kWSize;
        strStart_ -= kWSize;
        blockStart_ -= long(kWSize);
        for (unsigned n = 0; n < kHashSize; ++n)
            head_[n] = uint16_t(head_[n] >= kWSize ? head_[n] - kWSize : 0);
        for (unsigned n = 0; n < kWSize; ++n)
            prev_[n] = uint16_t(prev_[n] >= kWSize ? prev_[n] - kWSize : 0);
        more += kWSize;
    }
    if (!eofile_) {
        unsigned n = ReadBuf(window_.get() + strStart_ + lookahead_, more);
        if (n == 0) {
            eofile_ = true;
            // The hash of the last strings sees zeros past the end.
            std::memset(window_.get() + strStart_ + lookahead_, 0, kMinMatch - 1);
        } else {
            lookahead_ += n;
        }
    }
}

uint16_t Load16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

uint64_t Load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

unsigned GnuEncoder::LongestMatch(unsigned curMatch)
{
    unsigned chain = maxChain_;
    const uint8_t* w = window_.get();
    const uint8_t* scan = w + strStart_;
    unsigned bestLen = prevLength_;
    unsigned limit = strStart_ > kMaxDist ? strStart_ - kMaxDist : 0;
    // The two bytes that end the best match so far, and the two that start
    // any match: a candidate that differs in either pair is no longer.
    uint16_t scanEnd = Load16(scan + bestLen - 1);
    const uint16_t scanStart = Load16(scan);
    if (prevLength_ >= goodMatch_)
        chain >>= 2;
    do {
        const uint8_t* match = w + curMatch;
        if (Load16(match + bestLen - 1) != scanEnd || Load16(match) != scanStart)
            continue;
        // The third bytes are equal when the first two are and the hashes
        // are: the comparison goes on from the fourth, 8 bytes at a time (the
        // buffer has room past its end for that).
        unsigned len = 3;
        for (;;) {
            uint64_t diff = Load64(scan + len) ^ Load64(match + len);
            if (diff) {
                len += unsigned(__builtin_ctzll(diff)) >> 3;
                break;
            }
            len += 8;
            if (len >= kMaxMatch)
                break;
        }
        len = std::min(len, kMaxMatch);
        if (len > bestLen) {
            matchStart_ = curMatch;
            bestLen = len;
            if (len >= niceMatch_)
                break;
            scanEnd = Load16(scan + bestLen - 1);
        }
    } while ((curMatch = prev_[curMatch & kWMask]) > limit && --chain != 0);
    return bestLen;
}

void GnuEncoder::InitBlock()
{
    for (int n = 0; n < kLCodes; ++n)
        ltree_.freq[n] = 0;
    for (int n = 0; n < kDCodes; ++n)
        dtree_.freq[n] = 0;
    for (int n = 0; n < kBlCodes; ++n)
        bltree_.freq[n] = 0;
    ltree_.freq[kEndBlock] = 1;
    optLen_ = staticLen_ = 0;
    lastLit_ = lastDist_ = lastFlags_ = 0;
    flags_ = 0;
    flagBit_ = 1;
}

// Records a literal (dist 0) or a match (lc = length - 3); true when the
// block should end here.
bool GnuEncoder::Tally(unsigned dist, unsigned lc)
{
    lBuf_[lastLit_++] = uint8_t(lc);
    if (dist == 0) {
        ++ltree_.freq[lc];
    } else {
        --dist;
        ++ltree_.freq[T().lengthCode[lc] + kLiterals + 1];
        ++dtree_.freq[T().DCode(dist)];
        dBuf_[lastDist_++] = uint16_t(dist);
        flags_ |= flagBit_;
    }
    flagBit_ = uint8_t(flagBit_ << 1);
    if ((lastLit_ & 7) == 0) {
        flagBuf_[lastFlags_++] = flags_;
        flags_ = 0;
        flagBit_ = 1;
    }
    // Every 4096 symbols: end the block when it is mostly literals that
    // code to less than half of the input they cover.
    if (level_ > 2 && (lastLit_ & 0xfff) == 0) {
        uint64_t outLength = uint64_t(lastLit_) * 8;
        uint64_t inLength = uint64_t(long(strStart_) - blockStart_);
        for (int d = 0; d < kDCodes; ++d)
            outLength += uint64_t(dtree_.freq[d]) * uint64_t(5 + kExtraDBits[d]);
        outLength >>= 3;
        if (lastDist_ < lastLit_ / 2 && outLength < inLength / 2)
            return true;
    }
    return lastLit_ == kLitBufSize - 1 || lastDist_ == kDistBufSize;
}

void GnuEncoder::DownHeap(const Tree& t, int k)
{
    int v = heap_[k];
    int j = k << 1;
    while (j <= heapLen_) {
        if (j < heapLen_ && Smaller(t, heap_[j + 1], heap_[j]))
            ++j;
        if (Smaller(t, v, heap_[j]))
            break;
        heap_[k] = heap_[j];
        k = j;
        j <<= 1;
    }
    heap_[k] = v;
}

void GnuEncoder::GenBitlen(TreeDesc& d)
{
    Tree& t = *d.tree;
    int overflow = 0;
    for (int& c : blCount_)
        c = 0;
    t.len[heap_[heapMax_]] = 0; // the root
    int h;
    for (h = heapMax_ + 1; h < kHeapSize; ++h) {
        int n = heap_[h];
        int bits = t.len[t.dad[n]] + 1;
        if (bits > d.maxLength) {
            bits = d.maxLength;
            ++overflow;
        }
        t.len[n] = uint16_t(bits);
        if (n > t.maxCode)
            continue; // an inner node
        ++blCount_[bits];
        int xbits = n >= d.extraBase ? d.extra[n - d.extraBase] : 0;
        int64_t f = t.freq[n];
        optLen_ += f * (bits + xbits);
        if (d.staticLen)
            staticLen_ += f * (d.staticLen[n] + xbits);
    }
    if (overflow == 0)
        return;
    // Too long codes: move leaves down until the lengths fit, then give
    // the lengths out again from the least frequent leaf up.
    do {
        int bits = d.maxLength - 1;
        while (blCount_[bits] == 0)
            --bits;
        --blCount_[bits];
        blCount_[bits + 1] += 2;
        --blCount_[d.maxLength];
        overflow -= 2;
    } while (overflow > 0);
    for (int bits = d.maxLength; bits != 0; --bits) {
        int n = blCount_[bits];
        while (n != 0) {
            int m = heap_[--h];
            if (m > t.maxCode)
                continue;
            if (t.len[m] != bits) {
                optLen_ += (int64_t(bits) - int64_t(t.len[m])) * int64_t(t.freq[m]);
                t.len[m] = uint16_t(bits);
            }
            --n;
        }
    }
}

void GnuEncoder::GenCodes(Tree& t, int maxCode)
{
    unsigned next[kMaxBits + 1];
    unsigned code = 0;
    for (int bits = 1; bits <= kMaxBits; ++bits)
        next[bits] = code = (code + unsigned(blCount_[bits - 1])) << 1;
    for (int n = 0; n <= maxCode; ++n) {
        int len = t.len[n];
        if (len == 0)
            continue;
        t.code[n] = uint16_t(Tables::Reverse(next[len]++, len));
    }
}

void GnuEncoder::BuildTree(TreeDesc& d)
{
    Tree& t = *d.tree;
    int maxCode = -1;
    int node = d.elems;
    heapLen_ = 0;
    heapMax_ = kHeapSize;
    for (int n = 0; n < d.elems; ++n) {
        if (t.freq[n] != 0) {
            heap_[++heapLen_] = maxCode = n;
            depth_[n] = 0;
        } else {
            t.len[n] = 0;
        }
    }
    // At least two codes, so that every code has at least one bit.
    while (heapLen_ < 2) {
        int fresh = heap_[++heapLen_] = maxCode < 2 ? ++maxCode : 0;
        t.freq[fresh] = 1;
        depth_[fresh] = 0;
        --optLen_;
        if (d.staticLen)
            staticLen_ -= d.staticLen[fresh];
    }
    t.maxCode = maxCode;
    for (int n = heapLen_ / 2; n >= 1; --n)
        DownHeap(t, n);
    do {
        int n = heap_[1];
        heap_[1] = heap_[heapLen_--];
        DownHeap(t, 1);
        int m = heap_[1];
        heap_[--heapMax_] = n;
        heap_[--heapMax_] = m;
        t.freq[node] = t.freq[n] + t.freq[m];
        depth_[node] = uint8_t(std::max(depth_[n], depth_[m]) + 1);
        t.dad[n] = t.dad[m] = uint16_t(node);
        heap_[1] = node++;
        DownHeap(t, 1);
    } while (heapLen_ >= 2);
    heap_[--heapMax_] = heap_[1];
    GenBitlen(d);
    GenCodes(t, maxCode);
}

// Counts the bit-length codes that send the lengths of t (runs coded as
// repeats); the length after the last code reads as 0xFFFF.
void GnuEncoder::ScanTree(Tree& t, int maxCode)
{
    int prevLen = -1, nextLen = t.len[0], count = 0, maxCount = 7, minCount = 4;
    if (nextLen == 0)
        maxCount = 138, minCount = 3;
    t.len[maxCode + 1] = 0xFFFF;
    for (int n = 0; n <= maxCode; ++n) {
        int curLen = nextLen;
        nextLen = t.len[n + 1];
        if (++count < maxCount && curLen == nextLen)
            continue;
        if (count < minCount) {
            bltree_.freq[curLen] += uint32_t(count);
        } else if (curLen != 0) {
            if (curLen != prevLen)
                ++bltree_.freq[curLen];
            ++bltree_.freq[kRep3_6];
        } else if (count <= 10) {
            ++bltree_.freq[kRepz3_10];
        } else {
            ++bltree_.freq[kRepz11_138];
        }
        count = 0;
        prevLen = curLen;
        if (nextLen == 0)
            maxCount = 138, minCount = 3;
        else if (curLen == nextLen)
            maxCount = 6, minCount = 3;
        else
            maxCount = 7, minCount = 4;
    }
}

void GnuEncoder::SendTree(const Tree& t, int maxCode)
{
    int prevLen = -1, nextLen = t.len[0], count = 0, maxCount = 7, minCount = 4;
    if (nextLen == 0)
        maxCount = 138, minCount = 3;
    auto send = [&](int c) { SendBits(bltree_.code[c], bltree_.len[c]); };
    for (int n = 0; n <= maxCode; ++n) {
        int curLen = nextLen;
        nextLen = t.len[n + 1];
        if (++count < maxCount && curLen == nextLen)
            continue;
        if (count < minCount) {
            do
                send(curLen);
            while (--count != 0);
        } else if (curLen != 0) {
            if (curLen != prevLen) {
                send(curLen);
                --count;
            }
            send(kRep3_6);
            SendBits(unsigned(count - 3), 2);
        } else if (count <= 10) {
            send(kRepz3_10);
            SendBits(unsigned(count - 3), 3);
        } else {
            send(kRepz11_138);
            SendBits(unsigned(count - 11), 7);
        }
        count = 0;
        prevLen = curLen;
        if (nextLen == 0)
            maxCount = 138, minCount = 3;
        else if (curLen == nextLen)
            maxCount = 6, minCount = 3;
        else
            maxCount = 7, minCount = 4;
    }
}

int GnuEncoder::BuildBlTree()
{
    ScanTree(ltree_, ltree_.maxCode);
    ScanTree(dtree_, dtree_.maxCode);
    BuildTree(blDesc_);
    int maxBlIndex;
    for (maxBlIndex = kBlCodes - 1; maxBlIndex >= 3; --maxBlIndex)
        if (bltree_.len[kBlOrder[maxBlIndex]] != 0)
            break;
    optLen_ += 3 * (maxBlIndex + 1) + 5 + 5 + 4;
    return maxBlIndex;
}

void GnuEncoder::CompressBlock(const uint16_t* lcode, const uint8_t* llen, const uint16_t* dcode,
                               const uint8_t* dlen)
{
    const Tables& tb = T();
    unsigned lx = 0, dx = 0, fx = 0;
    uint8_t flag = 0;
    while (lx < lastLit_) {
        if ((lx & 7) == 0)
            flag = flagBuf_[fx++];
        unsigned lc = lBuf_[lx++];
        if ((flag & 1) == 0) {
            SendBits(lcode[lc], llen[lc]);
        } else {
            int code = tb.lengthCode[lc];
            SendBits(lcode[code + kLiterals + 1], llen[code + kLiterals + 1]);
            if (int extra = kExtraLBits[code])
                SendBits(lc - unsigned(tb.baseLength[code]), extra);
            unsigned dist = dBuf_[dx++];
            code = tb.DCode(dist);
            SendBits(dcode[code], dlen[code]);
            if (int extra = kExtraDBits[code])
                SendBits(dist - unsigned(tb.baseDist[code]), extra);
        }
        flag >>= 1;
    }
    SendBits(lcode[kEndBlock], llen[kEndBlock]);
}

void GnuEncoder::FlushBlock(bool eof)
{
    flagBuf_[lastFlags_] = flags_;
    BuildTree(lDesc_);
    BuildTree(dDesc_);
    int maxBlIndex = BuildBlTree();
    int64_t optLenB = (optLen_ + 3 + 7) >> 3;
    int64_t staticLenB = (staticLen_ + 3 + 7) >> 3;
    if (staticLenB <= optLenB)
        optLenB = staticLenB;
    // The block's input is still in the buffer unless the window slid past it.
    int64_t storedLen = int64_t(strStart_) - blockStart_;
    if (storedLen + 4 <= optLenB && blockStart_ >= 0) {
        SendBits(eof ? 1 : 0, 3);
        Windup();
        out_->push_back(uint8_t(storedLen));
        out_->push_back(uint8_t(storedLen >> 8));
        out_->push_back(uint8_t(~storedLen));
        out_->push_back(uint8_t(~storedLen >> 8));
        const uint8_t* b = window_.get() + blockStart_;
        out_->insert(out_->end(), b, b + storedLen);
    } else if (staticLenB == optLenB) {
        SendBits((1 << 1) + (eof ? 1 : 0), 3);
        CompressBlock(T().staticLCode, T().staticLLen, T().staticDCode, T().staticDLen);
    } else {
        SendBits((2 << 1) + (eof ? 1 : 0), 3);
        int lcodes = ltree_.maxCode + 1, dcodes = dtree_.maxCode + 1, blcodes = maxBlIndex + 1;
        SendBits(unsigned(lcodes - 257), 5);
        SendBits(unsigned(dcodes - 1), 5);
        SendBits(unsigned(blcodes - 4), 4);
        for (int rank = 0; rank < blcodes; ++rank)
            SendBits(bltree_.len[kBlOrder[rank]], 3);
        SendTree(ltree_, lcodes - 1);
        SendTree(dtree_, dcodes - 1);
        uint8_t llen[kLCodes], dlen[kDCodes];
        for (int n = 0; n < kLCodes; ++n)
            llen[n] = n <= ltree_.maxCode ? uint8_t(ltree_.len[n]) : 0;
        for (int n = 0; n < kDCodes; ++n)
            dlen[n] = n <= dtree_.maxCode ? uint8_t(dtree_.len[n]) : 0;
        CompressBlock(ltree_.code, llen, dtree_.code, dlen);
    }
    InitBlock();
    if (eof)
        Windup();
}

bool GnuEncoder::DeflateFast()
{
    unsigned& matchLength = matchLength_;
    prevLength_ = kMinMatch - 1;
    while (lookahead_ != 0) {
        unsigned hashHead = InsertString(strStart_);
        if (hashHead != 0 && strStart_ - hashHead <= kMaxDist && strStart_ <= kWindowSize - kMinLookahead) {
            matchLength = LongestMatch(hashHead);
            if (matchLength > lookahead_)
                matchLength = lookahead_;
        }
        bool flush;
        if (matchLength >= kMinMatch) {
            flush = Tally(strStart_ - matchStart_, matchLength - kMinMatch);
            lookahead_ -= matchLength;
            if (matchLength <= maxLazy_) {
                --matchLength; // the string at strStart_ is in the table already
                do {
                    ++strStart_;
                    InsertString(strStart_);
                } while (--matchLength != 0);
                ++strStart_;
            } else {
                strStart_ += matchLength;
                matchLength = 0;
                insH_ = window_[strStart_];
                UpdateHash(window_[strStart_ + 1]);
            }
        } else {
            flush = Tally(0, window_[strStart_]);
            --lookahead_;
            ++strStart_;
        }
        if (flush) {
            FlushBlock(false);
            blockStart_ = long(strStart_);
        }
        while (lookahead_ < kMinLookahead && !eofile_)
            FillWindow();
        if (flush)
            return true;
    }
    return false;
}

// Runs until a block is full (true: flushed, more to come) or the data ends.
bool GnuEncoder::DeflateLazy()
{
    while (lookahead_ != 0) {
        unsigned hashHead = InsertString(strStart_);
        prevLength_ = matchLength_;
        unsigned prevMatch = matchStart_;
        matchLength_ = kMinMatch - 1;
        if (hashHead != 0 && prevLength_ < maxLazy_ && strStart_ - hashHead <= kMaxDist &&
            strStart_ <= kWindowSize - kMinLookahead) {
            matchLength_ = LongestMatch(hashHead);
            if (matchLength_ > lookahead_)
                matchLength_ = lookahead_;
            if (matchLength_ == kMinMatch && strStart_ - matchStart_ > kTooFar)
                --matchLength_;
        }
        bool flush = false;
        if (prevLength_ >= kMinMatch && matchLength_ <= prevLength_) {
            flush = Tally(strStart_ - 1 - prevMatch, prevLength_ - kMinMatch);
            lookahead_ -= prevLength_ - 1;
            prevLength_ -= 2;
            do {
                ++strStart_;
                InsertString(strStart_);
            } while (--prevLength_ != 0);
            matchAvailable_ = false;
            matchLength_ = kMinMatch - 1;
            ++strStart_;
            if (flush) {
                FlushBlock(false);
                blockStart_ = long(strStart_);
            }
        } else if (matchAvailable_) {
            // The block ends before the byte still waiting for its match.
            if (Tally(0, window_[strStart_ - 1])) {
                FlushBlock(false);
                blockStart_ = long(strStart_);
                flush = true;
            }
            ++strStart_;
            --lookahead_;
        } else {
            matchAvailable_ = true;
            ++strStart_;
            --lookahead_;
        }
        while (lookahead_ < kMinLookahead && !eofile_)
            FillWindow();
        if (flush)
            return true;
    }
    if (matchAvailable_)
        Tally(0, window_[strStart_ - 1]);
    matchAvailable_ = false;
    return false;
}

template <class Check>
bool GnuEncoder::Run(const uint8_t* data, size_t size, int level, Bytes* out, Check&& check)
{
    if (level < 1 || level > 9)
        return false;
    in_ = data;
    inSize_ = size;
    inPos_ = 0;
    out_ = out;
    level_ = level;
    const LevelConfig& c = kLevels[level];
    goodMatch_ = c.good;
    maxLazy_ = c.lazy;
    niceMatch_ = c.nice;
    maxChain_ = c.chain;
    // The buffer has room past its end for a match compared to the last
    // byte. Only the hash heads and the bytes a match may be compared with
    // past the end of the data need a start value (gzip's buffer starts as
    // zeros); the chains are read only where they were written.
    window_.reset(new uint8_t[kWindowSize + kTail]);
    prev_.reset(new uint16_t[kWSize]);
    head_ = std::make_unique<uint16_t[]>(kHashSize);
    lBuf_.reset(new uint8_t[kLitBufSize]);
    dBuf_.reset(new uint16_t[kDistBufSize]);
    flagBuf_.reset(new uint8_t[kLitBufSize / 8]);
    std::memset(window_.get() + kWindowSize, 0, kTail);
    lDesc_ = {&ltree_, T().staticLLen, kExtraLBits, kLiterals + 1, kLCodes, kMaxBits};
    dDesc_ = {&dtree_, T().staticDLen, kExtraDBits, 0, kDCodes, kMaxBits};
    blDesc_ = {&bltree_, nullptr, kExtraBlBits, 0, kBlCodes, kMaxBlBits};
    bitBuf_ = 0;
    bitCount_ = 0;
    InitBlock();
    strStart_ = 0;
    blockStart_ = 0;
    matchStart_ = 0;
    matchLength_ = kMinMatch - 1;
    matchAvailable_ = false;
    prevLength_ = kMinMatch - 1;
    insH_ = 0;
    lookahead_ = ReadBuf(window_.get(), kWindowSize);
    std::memset(window_.get() + lookahead_, 0, std::min(kWindowSize - lookahead_, kTail));
    eofile_ = lookahead_ == 0;
    while (lookahead_ < kMinLookahead && !eofile_)
        FillWindow();
    for (unsigned j = 0; j < kMinMatch - 1; ++j)
        UpdateHash(window_[j]);
    if (level <= 3)
        matchLength_ = 0;
    for (;;) {
        bool more = level <= 3 ? DeflateFast() : DeflateLazy();
        if (!more)
            break;
        if (!check(*out, false))
            return false;
    }
    FlushBlock(true);
    return check(*out, true);
}

} // namespace

bool GnuMatches(const Bytes& raw, int level, const uint8_t* d, size_t dn)
{
    GnuEncoder enc;
    Bytes out;
    out.reserve(std::min<size_t>(dn + 64, 1 << 20));
    size_t checked = 0;
    return enc.Run(raw.data(), raw.size(), level, &out, [&](const Bytes& o, bool final) {
        size_t upto = std::min(o.size(), dn);
        if (o.size() > dn || std::memcmp(o.data() + checked, d + checked, upto - checked) != 0)
            return false;
        checked = upto;
        return !final || o.size() == dn;
    });
}

bool GnuDeflate(const Bytes& raw, int level, size_t size, Bytes* out)
{
    GnuEncoder enc;
    out->clear();
    out->reserve(size);
    return enc.Run(raw.data(), raw.size(), level, out, [&](const Bytes& o, bool final) {
        return o.size() <= size && (!final || o.size() == size);
    });
}

} // namespace arc::precomp
