// The stages of the context-mixing coder: one engine (cm.cpp), a profile per
// method name. The data is cut into blocks (kanzi23's "b"; otherwise one
// block per chunk, or segments of about equal size for a large one) that
// are coded independently, several at once under -mtN; the cut depends only
// on the data and the memory limits, so the bytes are the same for any
// thread count.
//
// Output: version byte (1: the first engine, legacy/cm1.cpp; 2: the current one;
// 3: the current one in segments), method family byte, transform bits (1
// run-length, 2 BWT), the profile (orders u32, models u32, table bits, match
// bits, match length, learning-rate shift: one byte each), block size
// (varint; segments: the largest), original size (varint), memory one block
// needs to unpack (varint, checked against -ld before anything is
// allocated); with version 3 the segment count (varint); then per block:
// with version 3 its original size (varint), coded-input size (varint), BWT
// primary index (varint, with the BWT only), record stride (varint), from
// version 2 on with the media model what the block holds (kind byte; for a
// picture or sound: start varint, unit byte; for a picture the row length
// varint), with the x86 model what code it holds (kind byte; for code its
// flags byte and start varint), with the sentence model whether it is text
// (byte 0 or 1), CRC-32 of the block's original bytes (u32), coded length
// (varint) and the coded bytes.
#include "../common/parallel.h"
#include "../common/stages.h"
#include "cm.h"

extern "C" {
#include <divsufsort.h>
}

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace arc {

namespace {

using cm::Profile;

constexpr uint8_t kVersion = 2;
constexpr uint8_t kFirstVersion = 1;
// The current engine on a large chunk cut into segments coded on their own
// (side by side): each segment's size is in its fields.
constexpr uint8_t kSegmented = 3;
constexpr uint8_t kRlt = 1, kBwt = 2;
constexpr uint64_t kMaxBlock = (1ull << 31) - 1; // the BWT's index type
constexpr uint32_t kKnownModels = (1u << 16) - 1;
constexpr uint64_t MB = 1ull << 20;

enum Family : uint8_t { kLpaq = 1, kMcm = 2, kKanzi = 3, kPaq = 4 };

constexpr uint32_t Orders(std::initializer_list<int> list)
{
    uint32_t m = 0;
    for (int k : list)
        m |= 1u << (k - 1);
    return m;
}

// ---- profiles -------------------------------------------------------------

// Orders 1-4 and 6 (order 5 costs an eighth of the time for 0.1% on text;
// the first engine had it), words and the match model.
Profile LpaqProfile(uint64_t level, uint8_t version)
{
    Profile p;
    p.orders = version == kFirstVersion ? Orders({1, 2, 3, 4, 5, 6}) : Orders({1, 2, 3, 4, 6});
    p.models = cm::kWord;
    p.tableBits = uint8_t(std::min<uint64_t>(22 + level, 30));
    p.matchBits = uint8_t(std::min<uint64_t>(18 + level, 26));
    p.matchMin = 7;
    return p;
}

// f, m, h, x: more models and larger tables; the number sets the memory.
Profile McmProfile(char kind, uint64_t mem)
{
    Profile p;
    p.tableBits = uint8_t(std::min<uint64_t>(21 + mem, 30));
    p.matchBits = uint8_t(std::min<uint64_t>(17 + mem, 26));
    p.matchMin = 7;
    switch (kind) {
    case 'f':
        p.orders = Orders({1, 2, 3, 4, 6});
        p.models = cm::kWord;
        break;
    case 'm':
        p.orders = Orders({1, 2, 3, 4, 5, 6});
        p.models = cm::kWord | cm::kColumn | cm::kIndirect | cm::kMix2;
        break;
    case 'h':
        p.orders = Orders({1, 2, 3, 4, 5, 6, 8});
        p.models = cm::kWord | cm::kWord2 | cm::kColumn | cm::kSparse | cm::kIndirect | cm::kMatch2 |
                   cm::kMix2 | cm::kTwoInputs;
        break;
    default: // 'x'
        p.orders = Orders({1, 2, 3, 4, 5, 6, 7, 8, 12, 16});
        p.models = cm::kWord | cm::kWord2 | cm::kColumn | cm::kSparse | cm::kIndirect | cm::kMatch2 |
                   cm::kMix2 | cm::kTwoInputs | cm::kBinary | cm::kSse3 | cm::kNibbleSlots | cm::kX86 |
                   cm::kSentence;
        p.tableBits = uint8_t(std::min<int>(p.tableBits + 1, 30));
        break;
    }
    return p;
}

// The strongest profile: every model, the record model on a stride found
// per block.
Profile PaqProfile(uint64_t level)
{
    Profile p;
    p.orders = Orders({1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 16, 20, 24});
    p.models = cm::kWord | cm::kWord2 | cm::kColumn | cm::kSparse | cm::kRecord | cm::kBinary |
               cm::kIndirect | cm::kMatch2 | cm::kMix2 | cm::kTwoInputs | cm::kSse3 | cm::kMedia |
               cm::kNibbleSlots | cm::kX86 | cm::kSentence;
    p.tableBits = uint8_t(std::min<uint64_t>(25 + level, 30));
    p.matchBits = uint8_t(std::min<uint64_t>(21 + level, 26));
    p.matchMin = 9;
    return p;
}

// After a BWT the data is runs of like bytes: low orders and the match
// model carry it.
Profile BwtProfile()
{
    Profile p;
    p.orders = Orders({1, 2, 3, 4});
    p.models = cm::kMix2;
    p.tableBits = 24;
    p.matchBits = 22;
    p.matchMin = 12;
    return p;
}

// ---- kanzi23's options -----------------------------------------------------

struct KanziArgs {
    uint64_t block = 4 * MB;
    std::string entropy = "TPAQ";
    uint8_t transforms = 0;
};

KanziArgs ParseKanzi(const std::vector<std::string>& texts)
{
    KanziArgs k;
    const std::vector<std::string> words = OptionWords(texts);
    for (size_t i = 0; i < words.size(); ++i) {
        std::string w = words[i];
        while (!w.empty() && w[0] == '-')
            w.erase(0, 1);
        std::string value;
        size_t eq = w.find('=');
        if (eq != std::string::npos) {
            value = w.substr(eq + 1);
            w = w.substr(0, eq);
        } else if (i + 1 < words.size()) {
            value = words[++i];
        } else {
            throw UserError("kanzi23: option \"" + words[i] + "\" needs a value");
        }
        if (w == "b" || w == "block") {
            if (!ParseSize(value, &k.block) || k.block < 1024 || k.block > kMaxBlock)
                throw UserError("kanzi23: bad block size \"" + value + "\" (1 KB to 2 GB)");
        } else if (w == "e" || w == "entropy") {
            std::string e;
            for (char c : value)
                e += char(std::toupper(static_cast<unsigned char>(c)));
            if (e != "TPAQ" && e != "TPAQX" && e != "CM")
                throw UserError("kanzi23: entropy coder \"" + value + "\" is not one of TPAQ, TPAQX, CM");
            k.entropy = e;
        } else if (w == "t" || w == "transform") {
            k.transforms = 0;
            std::string t;
            std::istringstream is(value);
            while (std::getline(is, t, '+')) {
                std::string u;
                for (char c : t)
                    u += char(std::toupper(static_cast<unsigned char>(c)));
                if (u == "RLT")
                    k.transforms |= kRlt;
                else if (u == "BWT" || u == "BWTS")
                    k.transforms |= kBwt;
                else if (u != "NONE")
                    throw UserError("kanzi23: transform \"" + t + "\" is not one of None, RLT, BWT, BWTS");
            }
        } else {
            throw UserError("unknown kanzi23 option \"" + words[i] + "\"");
        }
    }
    return k;
}

// ---- transforms -------------------------------------------------------------

// Run-length: after three equal bytes a count byte (0..255) says how many
// more of them follow. Never longer than 4/3 of the input.
Bytes RltEncode(const uint8_t* p, size_t n)
{
    Bytes out;
    out.reserve(n + n / 3 + 1);
    for (size_t i = 0; i < n;) {
        uint8_t c = p[i];
        size_t j = i;
        while (j < n && p[j] == c && j - i < 3 + 255)
            ++j;
        size_t r = j - i;
        if (r >= 3) {
            out.insert(out.end(), 3, c);
            out.push_back(uint8_t(r - 3));
        } else {
            out.insert(out.end(), r, c);
        }
        i = j;
    }
    return out;
}

bool RltDecode(const Bytes& in, size_t expect, Bytes* out)
{
    out->clear();
    out->reserve(expect);
    int prev = -1, run = 0;
    for (uint8_t b : in) {
        if (run == 3) {
            if (out->size() + b > expect)
                return false;
            out->insert(out->end(), b, uint8_t(prev));
            run = 0;
            continue;
        }
        if (out->size() >= expect)
            return false;
        out->push_back(b);
        if (b == prev) {
            ++run;
        } else {
            run = 1;
            prev = b;
        }
    }
    return out->size() == expect;
}

// ---- blocks ----------------------------------------------------------------

struct Head {
    uint8_t version = kVersion;
    uint8_t family = 0;
    uint8_t transforms = 0;
    Profile profile;
    uint64_t block = 0; // the largest block
    uint64_t total = 0;
    uint64_t segments = 0; // a segmented stream's segment count (0: equal blocks of `block`)
    uint64_t least = 0; // packing: the smallest segment, when code (a test) sets it (0: SegmentLeast's own)
};

// The longest input of the engine for a block of `block` bytes.
uint64_t CodedBound(uint64_t block, uint8_t transforms)
{
    return (transforms & kRlt) ? block + block / 3 + 1 : block;
}

// What unpacking one block needs: the engine with its history, the block's
// bytes before and after the transforms, the BWT's index array.
uint64_t BlockMemory(const Head& h)
{
    uint64_t b = std::min(h.block, std::max<uint64_t>(h.total, 1));
    uint64_t coded = CodedBound(b, h.transforms);
    uint64_t m = (h.version == kFirstVersion ? cm::v1::ModelMemory(h.profile, coded)
                                             : cm::ModelMemory(h.profile, coded)) +
                 b + coded;
    if (h.transforms & kBwt)
        m += coded * 5;
    return m;
}

// Table bits for the data: a table far larger than what the data can fill
// only costs time.
uint8_t TableCap(uint64_t size, const Profile& p)
{
    uint64_t want = std::max<uint64_t>(size, 4096) * 32 * 40;
    uint8_t bits = 16;
    while (bits < 32 && (1ull << bits) < want)
        ++bits;
    (void)p;
    return bits;
}

struct Job {
    const uint8_t* src = nullptr; // encode: the block's original bytes
    size_t size = 0;              // original size
    Bytes coded;                  // the engine's output (encode) or input (decode)
    uint64_t codedInput = 0;      // bytes the engine codes
    uint64_t bwtIndex = 0;
    uint32_t stride = 0;
    cm::Media media;
    cm::Code code;
    bool text = false;
    uint32_t crc = 0;
    Bytes out; // decode: the block's original bytes
    bool ok = true;
    size_t codedSize = 0; // read from a stream: the coded bytes at src
    std::string problem;  // encode under a self-test: what did not come back
};

template <typename F>
void ForEachParallel(std::vector<Job>& jobs, unsigned threads, F work)
{
    ForEachIndex(jobs.size(), threads, [&](size_t i) { work(jobs[i]); });
}

// Blocks decoded at once: one a thread, as many as the limits hold.
unsigned DecodeThreads(const StageEnv& env, size_t blocks, uint64_t need)
{
    uint64_t hold = env.memDecompress ? env.memDecompress : ~0ull;
    if (env.memHold)
        hold = std::min(hold, env.memHold);
    unsigned threads = unsigned(std::min<size_t>(std::max(1u, env.threads), std::max<size_t>(blocks, 1)));
    while (threads > 1 && threads * need > hold)
        --threads;
    return threads;
}

// The engine's probabilities stay within 1/4096 of certainty, so each bit
// narrows the coder's range by at least 1/8192 of it: a block of N bytes
// takes at least N/5678 coded bytes (the 4 bytes of the flush among them).
// A block that claims more than this of its coded bytes cannot be.
constexpr uint64_t kMostPerCodedByte = 8192;
// After three equal bytes the run-length coder's count byte stands for up
// to 255 more: 4 bytes of its output give at most 258.
constexpr uint64_t kMostPerRltByte = 65;
// The smallest block a stream of several blocks has (kanzi23's smallest
// "b"); the smallest segment of a segmented stream.
constexpr uint64_t kMinBlock = 1024;
constexpr uint64_t kMinSegment = MB;

// The number of blocks of a head and the original size of block i: equal
// blocks of h.block but the last; a segmented stream's segments differ by
// at most one byte, the larger ones first.
uint64_t BlockCount(const Head& h)
{
    if (h.version == kSegmented)
        return h.segments;
    return (h.total + h.block - 1) / h.block;
}

uint64_t BlockSize(const Head& h, uint64_t i)
{
    if (h.version == kSegmented)
        return h.total / h.segments + (i < h.total % h.segments ? 1 : 0);
    return std::min(h.block, h.total - i * h.block);
}

// Reads the head and the blocks' fields of a stream, every field checked
// before anything is allocated or decoded: the declared need and the
// unpacked size against -ld and the chunk, each block's sizes against what
// its coded bytes can hold; each job's src and codedSize name its coded
// bytes within `in`.
void ReadStream(const Bytes& in, const StageEnv& env, Head* hp, std::vector<Job>* jobs)
{
    Reader rd(in, "cm data");
    Head& h = *hp;
    h.version = rd.U8();
    if (h.version != kVersion && h.version != kFirstVersion && h.version != kSegmented)
        rd.Fail();
    h.family = rd.U8();
    h.transforms = rd.U8();
    h.profile.orders = rd.U32();
    h.profile.models = rd.U32();
    h.profile.tableBits = rd.U8();
    h.profile.matchBits = rd.U8();
    h.profile.matchMin = rd.U8();
    h.profile.lrShift = rd.U8();
    if ((h.version == kFirstVersion &&
         (h.profile.models & (cm::kDirect2 | cm::kMedia | cm::kNibbleSlots | cm::kX86 | cm::kSentence))) ||
        h.family < kLpaq || h.family > kPaq || (h.transforms & ~(kRlt | kBwt)) ||
        h.profile.orders >= (1u << 24) || (h.profile.models & ~kKnownModels) || h.profile.tableBits < 16 ||
        h.profile.tableBits > 32 || h.profile.matchBits < 12 || h.profile.matchBits > 28 ||
        h.profile.matchMin < 2 || h.profile.matchMin > 64 || h.profile.lrShift > 7)
        rd.Fail();
    h.block = rd.Var();
    h.total = rd.Var();
    uint64_t declared = rd.Var();
    if (h.block == 0 || h.block > kMaxBlock || h.total > (1ull << 48))
        rd.Fail();
    if (declared != BlockMemory(h))
        rd.Fail();
    if (env.memDecompress && declared > env.memDecompress)
        throw RunError("cm data needs " + std::to_string((declared + MB - 1) / MB) +
                       " MB to unpack, more than the -ld limit");
    // The encoder never gives a block larger tables than it can fill (a
    // smaller table comes before a smaller block: a block cut by the limit
    // has the smallest), nor the match index more than a sixteenth of them.
    const uint8_t cap = std::max<uint8_t>(
        16, TableCap(CodedBound(std::min(h.block, std::max<uint64_t>(h.total, 1)), h.transforms), h.profile));
    if (h.profile.tableBits > cap || h.profile.matchBits > std::max(12, h.profile.tableBits - 4))
        throw RunError("damaged cm data: tables larger than its blocks can use");
    CheckUnpackOutput(env, h.total, "cm data");
    if (h.version == kSegmented) {
        // At least two segments of kMinSegment bytes, the largest h.block.
        h.segments = rd.Var();
        if (h.segments < 2 || h.segments > h.total / kMinSegment ||
            (h.total + h.segments - 1) / h.segments != h.block)
            rd.Fail();
    } else if (h.total > h.block && h.block < kMinBlock) {
        rd.Fail();
    }
    // Every block takes at least 11 bytes: 7 of fields, 4 of coded bytes.
    const uint64_t blocks = BlockCount(h);
    if (blocks > rd.Left() / 11 + 1)
        rd.Fail();
    for (uint64_t i = 0; i < blocks; ++i) {
        Job j;
        j.size = size_t(BlockSize(h, i));
        if (h.version == kSegmented && rd.Var() != j.size)
            rd.Fail();
        j.codedInput = rd.Var();
        if (j.codedInput == 0 || j.codedInput > CodedBound(j.size, h.transforms) ||
            (!(h.transforms & kRlt) && j.codedInput != j.size) || j.size > j.codedInput * kMostPerRltByte)
            rd.Fail();
        if (h.transforms & kBwt) {
            j.bwtIndex = rd.Var();
            if (j.bwtIndex > j.codedInput)
                rd.Fail();
        }
        uint64_t stride = rd.Var();
        if (stride > 1024 || (stride && !(h.profile.models & cm::kRecord)))
            rd.Fail();
        j.stride = uint32_t(stride);
        if (h.profile.models & cm::kMedia) {
            j.media.kind = rd.U8();
            if (j.media.kind != cm::Media::kNone) {
                uint64_t start = rd.Var();
                j.media.unit = rd.U8();
                uint64_t row = j.media.kind == cm::Media::kImage ? rd.Var() : 0;
                if (start > j.codedInput || row > j.codedInput)
                    rd.Fail();
                j.media.start = uint32_t(start);
                j.media.row = uint32_t(row);
            }
            if (!cm::MediaFits(j.media, size_t(j.codedInput)) ||
                (j.media.kind != cm::Media::kNone && h.transforms))
                rd.Fail();
        }
        if (h.profile.models & cm::kX86) {
            j.code.kind = rd.U8();
            if (j.code.kind != cm::Code::kNone) {
                j.code.flags = rd.U8();
                uint64_t start = rd.Var();
                if (start > j.codedInput)
                    rd.Fail();
                j.code.start = uint32_t(start);
            }
            if (!cm::CodeFits(j.code, size_t(j.codedInput)) ||
                (j.code.kind != cm::Code::kNone && (h.transforms || j.media.kind != cm::Media::kNone)))
                rd.Fail();
        }
        if (h.profile.models & cm::kSentence) {
            const uint8_t text = rd.U8();
            if (text > 1 || (text && (h.transforms || j.media.kind != cm::Media::kNone ||
                                      j.code.kind != cm::Code::kNone)))
                rd.Fail();
            j.text = text != 0;
        }
        j.crc = rd.U32();
        uint64_t n = rd.Var();
        if (n > rd.Left())
            rd.Fail();
        if (n < 4 || j.codedInput > n * kMostPerCodedByte)
            throw RunError("damaged cm data: block " + std::to_string(i + 1) + " of " +
                           std::to_string(blocks) + " claims more bytes than its coded bytes can hold");
        j.src = rd.Take(size_t(n));
        j.codedSize = size_t(n);
        jobs->push_back(std::move(j));
    }
    if (!rd.AtEnd())
        rd.Fail();
}

// The block's original bytes into j.out from what the engine decoded: the
// BWT and the run-length coder undone. False when they cannot be.
bool UndoTransforms(const Head& h, Job& j, Bytes&& data)
{
    if ((h.transforms & kBwt) && data.size() > 1) {
        Bytes u(data.size());
        if (inverse_bw_transform(data.data(), u.data(), nullptr, saidx_t(data.size()), saidx_t(j.bwtIndex)) !=
            0)
            return false;
        data.swap(u);
    }
    if (h.transforms & kRlt)
        return RltDecode(data, j.size, &j.out);
    j.out.swap(data);
    return true;
}

// The self-test's last look, once the stream is written: read back, it
// names the head and every block as they were coded (and so the decoder
// that followed the encoder used what a later decoder will), and its coded
// bytes are the ones that were decoded. Empty when it holds.
std::string StreamProblem(const Bytes& out, const Head& h, const std::vector<Job>& jobs, const StageEnv& env)
{
    Head r;
    std::vector<Job> back;
    try {
        ReadStream(out, env, &r, &back);
    } catch (const RunError& e) {
        return std::string("its output cannot be read back (") + e.what() + ")";
    }
    bool same = r.version == h.version && r.family == h.family && r.transforms == h.transforms &&
                r.profile.orders == h.profile.orders && r.profile.models == h.profile.models &&
                r.profile.tableBits == h.profile.tableBits && r.profile.matchBits == h.profile.matchBits &&
                r.profile.matchMin == h.profile.matchMin && r.profile.lrShift == h.profile.lrShift &&
                r.block == h.block && r.total == h.total && r.segments == h.segments &&
                back.size() == jobs.size();
    for (size_t i = 0; same && i < jobs.size(); ++i) {
        const Job& a = jobs[i];
        const Job& b = back[i];
        same = a.size == b.size && a.codedInput == b.codedInput && a.bwtIndex == b.bwtIndex &&
               a.stride == b.stride && a.media.kind == b.media.kind &&
               (a.media.kind == cm::Media::kNone ||
                (a.media.unit == b.media.unit && a.media.start == b.media.start &&
                 (a.media.kind != cm::Media::kImage || a.media.row == b.media.row))) &&
               a.code.kind == b.code.kind && a.code.flags == b.code.flags && a.code.start == b.code.start &&
               a.text == b.text && a.crc == b.crc && a.coded.size() == b.codedSize &&
               std::equal(a.coded.begin(), a.coded.end(), b.src);
    }
    return same ? std::string() : "its output does not read back as it was coded";
}

// ARC_CM_FAULT: "flip:N" (coded byte N of each block flipped), "decoder"
// (the following decoder fails), "encoder:N" (the encoder fails after N
// coded bytes) -- for the tests of the self-test only.
cm::CheckFaults FaultsFromEnv()
{
    cm::CheckFaults f;
    const char* e = std::getenv("ARC_CM_FAULT");
    if (!e)
        return f;
    std::string s = e;
    uint64_t n = 0;
    if (s.rfind("flip:", 0) == 0 && ParseUint(s.substr(5), &n))
        f.flipCoded = n;
    else if (s == "decoder")
        f.decoderThrows = true;
    else if (s.rfind("encoder:", 0) == 0 && ParseUint(s.substr(8), &n))
        f.encoderThrowsAt = n;
    return f;
}

// Blocks coded at once when each has a decoder following it (two threads a
// block), or 0 when the self-test should be left to the chain: when threads
// or the packing limit do not allow two models per block and the kept input,
// or when it would be slower than coding on every thread and decoding
// afterwards (1.5 blocks a thread and more on three threads, say).
unsigned CheckedSlots(const StageEnv& env, size_t blocks, uint64_t need, uint64_t keep)
{
    const unsigned threads = std::max(1u, env.threads);
    // The decoders beside the coders size nothing: they may take the room
    // the run holds beside its chunk buffers (memHold), the coders' share
    // of the limit at the least.
    uint64_t limit = env.memCompress ? env.memCompress : ~0ull;
    if (env.memHold)
        limit = std::max(limit, env.memHold);
    unsigned slots = unsigned(std::min<size_t>(threads / 2, std::max<size_t>(blocks, 1)));
    while (slots > 0 && (keep > limit || 2 * need > (limit - keep) / slots))
        --slots;
    if (slots == 0)
        return 0;
    // In units of one block's coding time (its decoding takes as long).
    const uint64_t checked = (blocks + slots - 1) / slots;
    const uint64_t after = 2 * ((blocks + threads - 1) / threads);
    return checked <= after ? slots : 0;
}

std::string ProfileText(const Head& h)
{
    std::string s = "cm";
    s += " orders";
    for (int k = 1; k <= 24; ++k)
        if (h.profile.orders >> (k - 1) & 1)
            s += " " + std::to_string(k);
    static const char* names[] = {"word",
                                  "word2",
                                  "column",
                                  "sparse",
                                  "record",
                                  "binary",
                                  "indirect",
                                  "sse3",
                                  "mix2",
                                  "match2",
                                  "two-inputs",
                                  "direct order 2",
                                  "pictures and sound",
                                  "nibble slots",
                                  "x86 code",
                                  "sentences"};
    for (int i = 0; i < 16; ++i)
        if (h.profile.models >> i & 1)
            s += std::string(", ") + names[i];
    s += "; table " + SizeText(1ull << h.profile.tableBits);
    if (h.transforms & kRlt)
        s += "; RLT";
    if (h.transforms & kBwt)
        s += "; BWT";
    if (h.version == kSegmented)
        s += "; " + std::to_string(h.segments) + " segments of " + SizeText(h.block);
    else
        s += "; blocks of " + SizeText(h.block);
    return s;
}

// The smallest segment: a segment starts with empty tables and without the
// history the match model finds long repeats in, and each cut costs some
// 30-35 KB on C headers and 100 KB on an ELF library whatever the segments'
// size (bench/results/cmsegments.md: 40 MB of headers grow 3.6% in five
// segments, 0.8% in two), so a chunk is cut only from 32 MB on.
//
// ARC_CM_SEGMENT (a size, or "0" for no segments) sets it for measurements
// (bench/codecs/cmsegments.sh); the head says what was used, so the
// archive unpacks the same.
uint64_t SegmentLeast(const Head& h)
{
    if (h.least)
        return std::max(h.least, kMinSegment);
    uint64_t least = 0;
    if (const char* e = std::getenv("ARC_CM_SEGMENT"); e && ParseSize(e, &least))
        return least ? std::max(least, kMinSegment) : ~0ull / 4;
    return 16 * MB;
}

// How the encoder codes `size` bytes under env: the head as written (block,
// table and models cut to the limits), what one block needs, and how many
// blocks are coded at once. Both the encoder and its memory estimate
// (CmPackMemory) take it from here.
struct Plan {
    Head h;
    uint64_t need = 0;    // BlockMemory(h)
    uint64_t limit = 0;   // the lower of the two limits (~0: none)
    size_t jobs = 0;      // blocks
    unsigned threads = 1; // blocks coded at once
    unsigned slots = 0;   // under the self-test: blocks coded at once, each with its decoder (0: none)
};

Plan Fit(Head h, uint64_t size, const StageEnv& env)
{
    h.total = size;
    if (h.version == kFirstVersion)
        h.profile.models &=
            ~(cm::kMedia | cm::kNibbleSlots | cm::kX86 | cm::kSentence); // the first engine had none
    if (h.block == 0 || h.block > kMaxBlock)
        h.block = kMaxBlock;
    h.block = std::min<uint64_t>(h.block, std::max<uint64_t>(size, 1));
    h.segments = 0;
    // A chunk coded as one block is cut into segments when it is large:
    // their number follows from its size alone.
    if (h.version == kVersion && h.family != kKanzi) {
        const uint64_t least = SegmentLeast(h);
        if (size >= 2 * least) {
            h.version = kSegmented;
            h.segments = size / least;
            h.block = (size + h.segments - 1) / h.segments;
        }
    }
    // Fit one block within both limits: first a smaller table, then smaller
    // blocks.
    uint64_t limit = env.memCompress ? env.memCompress : ~0ull;
    if (env.memDecompress)
        limit = std::min(limit, env.memDecompress);
    h.profile.tableBits =
        std::min(h.profile.tableBits, TableCap(CodedBound(h.block, h.transforms), h.profile));
    h.profile.matchBits =
        std::min<uint8_t>(h.profile.matchBits, std::max<uint8_t>(12, h.profile.tableBits - 4));
    while (BlockMemory(h) > limit && h.profile.tableBits > 16) {
        --h.profile.tableBits;
        if (h.profile.matchBits > 12)
            --h.profile.matchBits;
    }
    // Blocks smaller than a segment are equal blocks, as before segments.
    while (BlockMemory(h) > limit && h.block > MB) {
        h.block = std::max<uint64_t>(MB, h.block / 2);
        h.version = h.version == kSegmented ? kVersion : h.version;
        h.segments = 0;
    }
    // Order 2 from a table of its own where the hash table is large (the
    // engine's first version had no such table).
    if (h.version != kFirstVersion && (h.profile.orders & 2) && h.profile.tableBits >= 24) {
        h.profile.models |= cm::kDirect2;
        if (BlockMemory(h) > limit)
            h.profile.models &= ~cm::kDirect2;
    }
    Plan plan;
    plan.h = h;
    plan.need = BlockMemory(h);
    plan.limit = limit;
    plan.jobs = size_t(BlockCount(h));
    unsigned threads = std::max(1u, env.threads);
    while (threads > 1 && threads * plan.need > limit)
        --threads;
    plan.threads = threads;
    // Under -t the engine's current version checks itself as it codes when
    // it can: the bytes are the same either way.
    plan.slots =
        env.selfTest && h.version != kFirstVersion ? CheckedSlots(env, plan.jobs, plan.need, size) : 0;
    return plan;
}

// The longest coded block the estimate allows for: the engine's output on
// data it cannot predict comes to a little over its input.
uint64_t CodedOutBound(uint64_t codedInput) { return codedInput + codedInput / 32 + 1024; }

// The longest stream of a plan: the head, then per block its fields and
// its coded bytes.
uint64_t StreamBound(const Plan& plan)
{
    const Head& h = plan.h;
    uint64_t bound = 64;
    for (size_t i = 0; i < plan.jobs; ++i) {
        uint64_t n = BlockSize(h, i);
        bound += 64 + CodedOutBound(CodedBound(n, h.transforms));
    }
    return bound;
}

Bytes Encode(Head h, const std::string& name, Bytes&& in, const StageEnv& env, std::string* effective)
{
    const Plan plan = Fit(h, in.size(), env);
    h = plan.h;
    const uint64_t need = plan.need;
    if (need > plan.limit)
        throw RunError(name + ": needs " + SizeText(need) + ", more than the memory limits");

    std::vector<Job> jobs;
    for (size_t i = 0, pos = 0; i < plan.jobs; ++i) {
        Job j;
        j.src = in.data() + pos;
        j.size = size_t(BlockSize(h, i));
        pos += j.size;
        jobs.push_back(std::move(j));
    }
    const unsigned threads = plan.threads;
    const unsigned slots = plan.slots;
    const cm::CheckFaults faults = FaultsFromEnv();
    ForEachParallel(jobs, slots ? slots : threads, [&](Job& j) {
        try {
            j.crc = Crc32(j.src, j.size);
            Bytes data = (h.transforms & kRlt) ? RltEncode(j.src, j.size) : Bytes(j.src, j.src + j.size);
            if ((h.transforms & kBwt) && data.size() > 1) {
                Bytes u(data.size());
                saidx_t idx = divbwt(data.data(), u.data(), nullptr, saidx_t(data.size()));
                if (idx < 0) {
                    j.ok = false;
                    return;
                }
                j.bwtIndex = uint64_t(idx);
                data.swap(u);
            }
            Profile p = h.profile;
            if (p.models & cm::kRecord)
                p.stride = j.stride = cm::FindStride(data.data(), data.size());
            if ((p.models & cm::kMedia) && h.transforms == 0) {
                p.media = j.media = cm::FindMedia(data.data(), data.size());
                if (p.media.kind == cm::Media::kImage && (p.models & cm::kRecord))
                    p.stride = j.stride = 0; // the picture's contexts know its rows
            }
            if ((p.models & cm::kX86) && h.transforms == 0 && p.media.kind == cm::Media::kNone)
                p.code = j.code = cm::FindCode(data.data(), data.size());
            if ((p.models & cm::kSentence) && h.transforms == 0 && p.media.kind == cm::Media::kNone &&
                p.code.kind == cm::Code::kNone)
                p.text = j.text = cm::FindText(data.data(), data.size());
            j.codedInput = data.size();
            if (!slots) {
                j.coded = h.version == kFirstVersion ? cm::v1::Compress(p, data.data(), data.size())
                                                     : cm::Compress(p, data.data(), data.size());
                if (faults.flipCoded < j.coded.size())
                    j.coded[size_t(faults.flipCoded)] ^= 0xFF;
                return;
            }
            // Without transforms the engine's input is a copy of the
            // block, and the decoder compares with the block itself.
            size_t agreed = 0;
            j.coded = cm::CompressChecked(p, data.data(), data.size(), h.transforms ? data.data() : j.src,
                                          &agreed, faults);
            if (agreed != data.size()) {
                j.problem = "decodes differently from byte " + std::to_string(agreed) + " (of " +
                            std::to_string(data.size()) + ")";
            } else if (h.transforms) {
                if (!UndoTransforms(h, j, std::move(data)) || j.out.size() != j.size ||
                    !std::equal(j.out.begin(), j.out.end(), j.src))
                    j.problem = "does not undo its transforms";
                Bytes().swap(j.out);
            }
        } catch (const std::bad_alloc&) {
            j.ok = false;
        }
    });

    Bytes out;
    // The stream's size is known now: one allocation, never a copy of a
    // half-grown buffer beside the blocks' own bytes.
    uint64_t codedTotal = 64;
    for (const Job& j : jobs)
        codedTotal += 64 + j.coded.size();
    out.reserve(size_t(codedTotal));
    out.push_back(h.version);
    out.push_back(h.family);
    out.push_back(h.transforms);
    PutU32(out, h.profile.orders);
    PutU32(out, h.profile.models);
    out.push_back(h.profile.tableBits);
    out.push_back(h.profile.matchBits);
    out.push_back(h.profile.matchMin);
    out.push_back(h.profile.lrShift);
    PutVar(out, h.block);
    PutVar(out, h.total);
    PutVar(out, need);
    if (h.version == kSegmented)
        PutVar(out, h.segments);
    for (Job& j : jobs) {
        if (!j.ok)
            throw RunError(name + ": the block coder failed (out of memory?)");
        if (h.version == kSegmented)
            PutVar(out, j.size);
        PutVar(out, j.codedInput);
        if (h.transforms & kBwt)
            PutVar(out, j.bwtIndex);
        PutVar(out, j.stride);
        if (h.profile.models & cm::kMedia) {
            out.push_back(j.media.kind);
            if (j.media.kind != cm::Media::kNone) {
                PutVar(out, j.media.start);
                out.push_back(j.media.unit);
                if (j.media.kind == cm::Media::kImage)
                    PutVar(out, j.media.row);
            }
        }
        if (h.profile.models & cm::kX86) {
            out.push_back(j.code.kind);
            if (j.code.kind != cm::Code::kNone) {
                out.push_back(j.code.flags);
                PutVar(out, j.code.start);
            }
        }
        if (h.profile.models & cm::kSentence)
            out.push_back(j.text ? 1 : 0);
        PutU32(out, j.crc);
        PutVar(out, j.coded.size());
        out.insert(out.end(), j.coded.begin(), j.coded.end());
        // The self-test compares the stream with the blocks' bytes below.
        if (!slots)
            Bytes().swap(j.coded);
    }
    if (slots) {
        std::string problem;
        for (size_t i = 0; i < jobs.size() && problem.empty(); ++i)
            if (!jobs[i].problem.empty())
                problem = "block " + std::to_string(i + 1) + " of " + std::to_string(jobs.size()) + " " +
                          jobs[i].problem;
        if (problem.empty())
            problem = StreamProblem(out, h, jobs, env);
        if (problem.empty()) {
            env.selfTest->result = SelfTest::Passed;
            env.selfTest->input = std::move(in);
        } else {
            env.selfTest->result = SelfTest::Failed;
            env.selfTest->problem = name + " does not unpack to what it packed: " + problem;
        }
    }
    in.clear();
    in.shrink_to_fit();
    // The thread count stays out of the record: the same data gives the same
    // archive on any machine.
    *effective = name + " (" + ProfileText(h) + ")";
    return out;
}

uint64_t LevelOf(const Options& opt, uint64_t fallback) { return opt.Get("level", fallback); }

// The engine version to write: the current one, unless code (a test of
// older blocks) sets "engine"; no method option of the registry does.
uint8_t EngineOf(const Options& opt)
{
    uint64_t v = opt.Get("engine", kVersion);
    return v == kFirstVersion ? kFirstVersion : kVersion;
}

// The smallest segment, when code (a test of segmented streams on small
// data) sets "segment"; no method option of the registry does.
uint64_t LeastOf(const Options& opt) { return opt.Get("segment", 0); }

// The x86 model is left out when code (a test of blocks written before the
// model was there) sets "x86" to 0; no method option of the registry does.
void X86Of(const Options& opt, Head* h)
{
    if (opt.Get("x86", 1) == 0)
        h->profile.models &= ~cm::kX86;
    if (opt.Get("sentence", 1) == 0)
        h->profile.models &= ~cm::kSentence;
}

// The head each method starts from, and the name its messages carry.
Head LpaqHead(const Options& opt, std::string* name)
{
    Head h;
    h.family = kLpaq;
    h.version = EngineOf(opt);
    h.least = LeastOf(opt);
    uint64_t level = LevelOf(opt, 6);
    h.profile = LpaqProfile(level, h.version);
    *name = "lpaq8:" + std::to_string(level);
    return h;
}

Head McmHead(const Options& opt, std::string* name)
{
    Head h;
    h.family = kMcm;
    h.version = EngineOf(opt);
    h.least = LeastOf(opt);
    char kind = 'm';
    uint64_t mem = 7;
    for (const char* k : {"f", "m", "h", "x"})
        if (opt.Has(k)) {
            kind = k[0];
            mem = opt.Get(k, 7);
        }
    h.profile = McmProfile(kind, mem);
    X86Of(opt, &h);
    *name = std::string("mcm:") + kind + std::to_string(mem);
    return h;
}

Head PaqHead(const Options& opt, std::string* name)
{
    Head h;
    h.family = kPaq;
    h.version = EngineOf(opt);
    h.least = LeastOf(opt);
    uint64_t level = LevelOf(opt, 3);
    h.profile = PaqProfile(level);
    X86Of(opt, &h);
    *name = "paq:" + std::to_string(level);
    return h;
}

Head KanziHead(const Options& opt, std::string* name)
{
    KanziArgs k = ParseKanzi(opt.texts);
    Head h;
    h.family = kKanzi;
    h.version = EngineOf(opt);
    h.least = LeastOf(opt);
    h.block = k.block;
    h.transforms = k.transforms;
    if (k.entropy == "CM")
        h.profile = (k.transforms & kBwt) ? BwtProfile() : McmProfile('m', 5);
    else if (k.entropy == "TPAQ")
        h.profile = McmProfile('m', 5);
    else
        h.profile = McmProfile('h', 6);
    *name = "kanzi23 -e " + k.entropy;
    return h;
}

// What Encode holds for `size` bytes under env (its input aside): the
// blocks coded at once, each with its copy of the block after the
// transforms (and the BWT's work: the transformed copy and its suffix
// array), its model's tables and its coded bytes (with a decoder following
// it: a second model, the decoded copy and the coded bytes twice, in the
// pipe and taken out of it); the coded blocks done so far; then the stream
// they make beside them. Unpacking (the test of -t) holds the coded
// blocks' copies, per block decoded at once what BlockMemory counts for
// it (its model, its decoded bytes and its share of the output), and the
// whole output.
uint64_t PackMemoryAt(const Head& head, uint64_t size, const StageEnv& env, StageNeed* sn)
{
    const Plan plan = Fit(head, size, env);
    const Head& h = plan.h;
    const uint64_t bound = StreamBound(plan);
    const uint64_t block = std::min<uint64_t>(h.block, std::max<uint64_t>(size, 1));
    const uint64_t input = CodedBound(block, h.transforms);
    const uint64_t blockOut = CodedOutBound(input);
    const uint64_t tables =
        (h.version == kFirstVersion ? cm::v1::ModelMemory(h.profile, 0) : cm::ModelMemory(h.profile, 0));
    const uint64_t bwt = (h.transforms & kBwt) ? 5 * input + (1 << 20) : 0;
    const unsigned running = unsigned(std::min<size_t>(plan.slots ? plan.slots : plan.threads, plan.jobs));
    const uint64_t perJob =
        plan.slots ? 2 * tables + 2 * input + bwt + 2 * blockOut : tables + input + bwt + blockOut;
    const uint64_t coding = uint64_t(running) * perJob + bound;
    const uint64_t writing = 2 * bound;
    StageEnv unpackEnv = env;
    unpackEnv.memDecompress = sn->unpackLimit;
    const unsigned decoders = DecodeThreads(unpackEnv, plan.jobs, plan.need);
    sn->outBound = bound;
    sn->unpack = bound + uint64_t(decoders) * plan.need + size;
    sn->selfTested = plan.slots > 0;
    return std::max(coding, writing);
}

// The size the estimate is told is often only a bound (the stage before may
// make less), and a smaller block may get a larger table under the same
// limit (Fit cuts the table until one block fits): the figure is the most
// for any size up to `size`, that is at `size` and at the largest size
// below it that still gets each larger table.
uint64_t PackMemory(const Head& head, uint64_t size, const StageEnv& env, StageNeed* sn)
{
    uint64_t most = PackMemoryAt(head, size, env, sn);
    const uint8_t bits = Fit(head, size, env).h.profile.tableBits;
    for (uint8_t b = uint8_t(bits + 1); b <= head.profile.tableBits && size > 1; ++b) {
        // Below the largest such size the table is at least b bits or
        // still cut by the data's own size (TableCap grows with it).
        auto holds = [&](uint64_t s) {
            const Plan p = Fit(head, s, env);
            return p.h.profile.tableBits >= b ||
                   TableCap(CodedBound(p.h.block, p.h.transforms), p.h.profile) < b;
        };
        uint64_t lo = 1, hi = size - 1;
        if (!holds(lo))
            continue;
        while (lo < hi) {
            const uint64_t mid = lo + (hi - lo + 1) / 2;
            if (holds(mid))
                lo = mid;
            else
                hi = mid - 1;
        }
        if (Fit(head, lo, env).h.profile.tableBits < b)
            continue;
        StageNeed at = *sn;
        most = std::max(most, PackMemoryAt(head, lo, env, &at));
        sn->unpack = std::max(sn->unpack, at.unpack);
        sn->selfTested = sn->selfTested && at.selfTested;
    }
    return most;
}

} // namespace

Bytes LpaqEncode(const Options& opt, Bytes&& in, const StageEnv& env, std::string* effective)
{
    std::string name;
    Head h = LpaqHead(opt, &name);
    return Encode(h, name, std::move(in), env, effective);
}

Bytes McmEncode(const Options& opt, Bytes&& in, const StageEnv& env, std::string* effective)
{
    std::string name;
    Head h = McmHead(opt, &name);
    return Encode(h, name, std::move(in), env, effective);
}

void McmCheck(const Options& opt)
{
    int n = 0;
    for (const char* k : {"f", "m", "h", "x"})
        n += opt.Has(k);
    if (n > 1)
        throw UserError("mcm: give one of f, m, h, x (with the memory level)");
}

Bytes PaqEncode(const Options& opt, Bytes&& in, const StageEnv& env, std::string* effective)
{
    std::string name;
    Head h = PaqHead(opt, &name);
    return Encode(h, name, std::move(in), env, effective);
}

Bytes KanziEncode(const Options& opt, Bytes&& in, const StageEnv& env, std::string* effective)
{
    std::string name;
    Head h = KanziHead(opt, &name);
    return Encode(h, name, std::move(in), env, effective);
}

void KanziCheck(const Options& opt) { ParseKanzi(opt.texts); }

uint64_t LpaqPackMemory(const Options& opt, uint64_t size, const StageEnv& env, StageNeed* sn)
{
    std::string name;
    return PackMemory(LpaqHead(opt, &name), size, env, sn);
}

uint64_t McmPackMemory(const Options& opt, uint64_t size, const StageEnv& env, StageNeed* sn)
{
    std::string name;
    return PackMemory(McmHead(opt, &name), size, env, sn);
}

uint64_t PaqPackMemory(const Options& opt, uint64_t size, const StageEnv& env, StageNeed* sn)
{
    std::string name;
    return PackMemory(PaqHead(opt, &name), size, env, sn);
}

uint64_t KanziPackMemory(const Options& opt, uint64_t size, const StageEnv& env, StageNeed* sn)
{
    std::string name;
    return PackMemory(KanziHead(opt, &name), size, env, sn);
}

Bytes CmDecode(Bytes&& in, const StageEnv& env)
{
    Head h;
    std::vector<Job> jobs;
    ReadStream(in, env, &h, &jobs);
    const uint64_t declared = BlockMemory(h);
    // The output, its size checked above, is made at once; each block is
    // decoded from its coded bytes in `in` and copied to its place. Blocks
    // start in order, and none starts once one has failed.
    Bytes out(size_t(h.total));
    std::vector<size_t> at(jobs.size());
    for (size_t i = 1; i < jobs.size(); ++i)
        at[i] = at[i - 1] + jobs[i - 1].size;
    std::atomic<bool> failed{false};
    const unsigned threads = DecodeThreads(env, jobs.size(), declared);
    ForEachIndex(jobs.size(), threads, [&](size_t i) {
        Job& j = jobs[i];
        if (failed)
            return;
        try {
            Profile p = h.profile;
            p.stride = j.stride;
            p.media = j.media;
            p.code = j.code;
            p.text = j.text;
            Bytes data = h.version == kFirstVersion
                             ? cm::v1::Decompress(p, j.src, j.codedSize, size_t(j.codedInput))
                             : cm::Decompress(p, j.src, j.codedSize, size_t(j.codedInput));
            j.ok = UndoTransforms(h, j, std::move(data)) && j.out.size() == j.size && Crc32(j.out) == j.crc;
            if (j.ok)
                std::copy(j.out.begin(), j.out.end(), out.begin() + long(at[i]));
            Bytes().swap(j.out);
        } catch (const std::bad_alloc&) {
            j.ok = false;
        }
        if (!j.ok)
            failed = true;
    });
    for (size_t i = 0; i < jobs.size(); ++i)
        if (!jobs[i].ok)
            throw RunError("damaged cm data: block " + std::to_string(i + 1) + " of " +
                           std::to_string(jobs.size()) + " does not unpack to its checksum");
    in.clear();
    in.shrink_to_fit();
    return out;
}

uint64_t CmHeadMemory(const uint8_t* head, size_t size)
{
    // Version, family and transforms, the orders and models (four bytes
    // each), four bytes of table layout, then the block and total sizes
    // and the memory unpacking needs, as CmDecode reads them.
    try {
        Reader rd(head, size, "cm data");
        rd.Take(15);
        rd.Var();
        rd.Var();
        return rd.Var();
    } catch (const RunError&) {
        return 0;
    }
}

} // namespace arc
