// BWT coder through libbzip3. The data is cut into blocks that are coded
// independently, several at once under -mtN. Output: version byte, original
// size (varint), block size (varint), then per block its original and coded
// sizes (u32 each) and the coded bytes.
#include "../common/parallel.h"
#include "../common/stages.h"

extern "C" {
#include <libbz3.h>
}

#include <algorithm>
#include <atomic>
#include <thread>

namespace arc {

namespace {

constexpr uint8_t kVersion = 1;
constexpr uint64_t kMinBlock = 65 * 1024;    // bzip3's smallest block
constexpr uint64_t kMaxBlock = 511ull << 20; // and its largest
// bzip3 needs about six times the block size while coding one block.
constexpr uint64_t kMemPerBlockByte = 6;

struct Job {
    Bytes buf;
    int32_t orig = 0;
    int32_t size = 0;
    bool ok = true;
};

template <typename F>
void ForEachParallel(std::vector<Job>& jobs, unsigned threads, F work)
{
    ForEachIndex(jobs.size(), threads, [&](size_t i) { work(jobs[i]); });
}

} // namespace

uint64_t GrzipUnpackMemory(const Options& opt)
{
    static const uint64_t modeBlock[] = {0, 32ull << 20, 16ull << 20, 8ull << 20, 4ull << 20};
    uint64_t block =
        std::clamp<uint64_t>(opt.Get("block", modeBlock[opt.Get("mode", 2)]), kMinBlock, kMaxBlock);
    return block * kMemPerBlockByte;
}

namespace {

// The block size and the blocks coded at once for `size` bytes under env:
// the encoder and its memory estimate both take them from here.
void Fit(const Options& opt, uint64_t size, const StageEnv& env, uint64_t* blockOut, unsigned* threadsOut)
{
    static const uint64_t modeBlock[] = {0, 32ull << 20, 16ull << 20, 8ull << 20, 4ull << 20};
    uint64_t mode = opt.Get("mode", 2);
    uint64_t block = opt.Get("block", modeBlock[mode]);
    block = std::min<uint64_t>(block, std::max<uint64_t>(size, 1));
    unsigned threads = std::max(1u, env.threads);
    // Blocks coded at once must fit the packing limit; unpacking runs one
    // block per thread as well, but at least one must fit.
    uint64_t limit = env.memCompress ? env.memCompress : ~0ull;
    if (env.memDecompress)
        limit = std::min(limit, env.memDecompress);
    block = std::min<uint64_t>(block, limit / kMemPerBlockByte);
    block = std::clamp<uint64_t>(block, kMinBlock, kMaxBlock);
    while (threads > 1 && threads * block * kMemPerBlockByte > limit)
        --threads;
    *blockOut = block;
    *threadsOut = threads;
}

// Every block's buffer (bzip3's bound of it, filled with the block), the
// stream they make, and bzip3's coder for each block coded at once (about
// five times the block, and its fixed tables).
uint64_t StreamBound(uint64_t size, uint64_t block)
{
    uint64_t blocks = (size + block - 1) / block;
    return 32 + blocks * 8 + size + size / 50 + 32 * (blocks + 1) + 1024;
}

} // namespace

uint64_t GrzipPackMemory(const Options& opt, uint64_t size, const StageEnv& env, StageNeed* sn)
{
    uint64_t block;
    unsigned threads;
    Fit(opt, size, env, &block, &threads);
    const uint64_t blocks = (size + block - 1) / block;
    const uint64_t bufs = StreamBound(size, block);
    const unsigned running = unsigned(std::min<uint64_t>(threads, std::max<uint64_t>(blocks, 1)));
    const uint64_t coder =
        running * (std::min(block, std::max<uint64_t>(size, 1)) * kMemPerBlockByte + (4 << 20));
    sn->outBound = bufs;
    sn->unpack = coder + bufs + 2 * size;
    return bufs + std::max(coder, bufs);
}

Bytes GrzipEncode(const Options& opt, Bytes&& in, const StageEnv& env, std::string* effective)
{
    uint64_t mode = opt.Get("mode", 2);
    uint64_t block;
    unsigned threads;
    Fit(opt, in.size(), env, &block, &threads);

    std::vector<Job> jobs;
    for (size_t pos = 0; pos < in.size(); pos += block) {
        Job j;
        size_t n = size_t(std::min<uint64_t>(block, in.size() - pos));
        j.buf.resize(bz3_bound(n));
        std::copy(in.begin() + long(pos), in.begin() + long(pos + n), j.buf.begin());
        j.orig = int32_t(n);
        jobs.push_back(std::move(j));
    }
    in.clear();
    in.shrink_to_fit();
    ForEachParallel(jobs, threads, [&](Job& j) {
        bz3_state* st = bz3_new(int32_t(block));
        if (!st) {
            j.ok = false;
            return;
        }
        j.size = bz3_encode_block(st, j.buf.data(), j.orig);
        if (j.size < 0 || bz3_last_error(st) != BZ3_OK)
            j.ok = false;
        bz3_free(st);
    });

    Bytes out;
    uint64_t total = 0, coded = 32;
    for (const Job& j : jobs) {
        total += uint64_t(j.orig);
        coded += 8 + uint64_t(std::max(j.size, 0));
    }
    // One allocation for the stream, never a copy of a half-grown one.
    out.reserve(size_t(coded));
    out.push_back(kVersion);
    PutVar(out, total);
    PutVar(out, block);
    for (const Job& j : jobs) {
        if (!j.ok)
            throw RunError("grzip: the block coder failed (out of memory?)");
        PutU32(out, uint32_t(j.orig));
        PutU32(out, uint32_t(j.size));
        out.insert(out.end(), j.buf.begin(), j.buf.begin() + j.size);
    }
    // The thread count stays out of the record: the same data gives the same
    // archive on any machine.
    *effective = "grzip:m" + std::to_string(mode) + ":b" + std::to_string(block) + "b";
    return out;
}

Bytes GrzipDecode(Bytes&& in, const StageEnv& env)
{
    Reader rd(in, "grzip data");
    if (rd.U8() != kVersion)
        rd.Fail();
    uint64_t total = rd.Var();
    uint64_t block = rd.Var();
    if (block < kMinBlock || block > kMaxBlock)
        rd.Fail();
    // Every block holds at least its 8-byte sizes, so the count is bounded
    // by the data; the output and one block coder must fit the limit.
    if ((total + block - 1) / block > rd.Left() / 8)
        rd.Fail();
    // The packer never uses a block larger than the data (or the smallest).
    if (block > std::max<uint64_t>(total, kMinBlock))
        rd.Fail();
    CheckUnpackOutput(env, total, "grzip");
    CheckUnpackMemory(env, block * kMemPerBlockByte, "grzip");
    // The blocks are read first (their coded bytes, which the data really
    // holds), then decoded a few at a time: a block's buffer is allocated
    // only when its turn comes, and the output grows with what was decoded.
    struct Coded {
        const uint8_t* data;
        int32_t orig, size;
    };
    std::vector<Coded> blocks;
    uint64_t sum = 0;
    while (sum < total) {
        Coded c;
        c.orig = int32_t(rd.U32());
        c.size = int32_t(rd.U32());
        if (c.orig <= 0 || uint64_t(c.orig) > block || c.size < 0 || uint64_t(c.size) > rd.Left())
            rd.Fail();
        c.data = rd.Take(size_t(c.size));
        sum += uint64_t(c.orig);
        blocks.push_back(c);
    }
    if (sum != total || !rd.AtEnd())
        rd.Fail();
    // As many block coders at once as the limit holds.
    unsigned threads = std::max(1u, env.threads);
    while (threads > 1 && env.memDecompress && threads * block * kMemPerBlockByte > env.memDecompress)
        --threads;
    while (threads > 1 && env.memHold && threads * block * kMemPerBlockByte > env.memHold)
        --threads;
    Bytes out;
    for (size_t first = 0; first < blocks.size(); first += threads) {
        std::vector<Job> jobs;
        for (size_t k = first; k < std::min(blocks.size(), first + threads); ++k) {
            Job j;
            j.orig = blocks[k].orig;
            j.size = blocks[k].size;
            // libbzip3 1.2 may write up to a whole block into the buffer on
            // damaged data, whatever the block's own size: room for a block.
            j.buf.resize(std::max<size_t>(bz3_bound(size_t(block)), size_t(j.size)));
            std::copy(blocks[k].data, blocks[k].data + j.size, j.buf.begin());
            jobs.push_back(std::move(j));
        }
        ForEachParallel(jobs, threads, [&](Job& j) {
            bz3_state* st = bz3_new(int32_t(block));
            if (!st) {
                j.ok = false;
                return;
            }
            int32_t r = bz3_decode_block(st, j.buf.data(), j.size, j.orig);
            if (r != j.orig || bz3_last_error(st) != BZ3_OK)
                j.ok = false;
            bz3_free(st);
        });
        for (const Job& j : jobs) {
            if (!j.ok)
                throw RunError("grzip: damaged data");
            out.insert(out.end(), j.buf.begin(), j.buf.begin() + j.orig);
        }
    }
    return out;
}

} // namespace arc
