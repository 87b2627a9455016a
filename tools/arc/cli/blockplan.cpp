#include "blockplan.h"

#include <algorithm>
#include <optional>

namespace arc {

namespace {

// Chunk heads read to find a block's largest chunk; a block of more chunks
// is planned as if one of them were as large as any chunk can be.
constexpr size_t kPlanHeads = 1024;
// Bytes a block is expected to use besides its stages' declared memory and
// its chunks: the smaller tables of filters that declare nothing.
constexpr uint64_t kPlanSlack = 16ull << 20;

// The memory a block is expected to need: what its stages declare (the
// last stage from the head of its stored stream where it can tell) and
// three of its largest chunk (one read, one being unpacked, one waiting to
// be written). Only a plan: the block is unpacked within it, and one that
// needs more is refused there and unpacked again alone under its own limit.
uint64_t BlockEstimate(int fd, const PartInfo& part, const BlockEntry& b, const Chain& chain)
{
    uint64_t maxRaw = 0;
    uint8_t peek[64];
    size_t peekSize = 0;
    size_t heads = 0;
    try {
        uint64_t pos = part.dataStart + b.offset;
        const uint64_t end = pos + b.length;
        while (end - pos >= kChunkHeadSize) {
            if (++heads > kPlanHeads) {
                maxRaw = kMaxChunkSize;
                break;
            }
            uint8_t head[kChunkHeadSize];
            PReadAll(fd, head, sizeof head, pos, "archive");
            pos += kChunkHeadSize;
            const uint64_t raw = GetU64(head), coded = GetU64(head + 8);
            if (coded > end - pos)
                break;
            maxRaw = std::max(maxRaw, std::min(std::max(raw, coded), kMaxChunkSize));
            if (heads == 1) {
                peekSize = size_t(std::min<uint64_t>(coded, sizeof peek));
                PReadAll(fd, peek, peekSize, pos, "archive");
            }
            pos += coded;
        }
    } catch (const RunError&) {
        // Unpacking the block reports what is wrong with it.
    }
    uint64_t need = kPlanSlack + 3 * maxRaw;
    for (size_t i = 0; i < chain.size(); ++i) {
        const Method* m = chain[i].method;
        uint64_t n = 0;
        if (i + 1 == chain.size() && m->headMemory && peekSize)
            n = m->headMemory(peek, peekSize);
        if (n == 0 && m->unpackMemory)
            n = m->unpackMemory(chain[i].options);
        need += std::min<uint64_t>(n, 1ull << 40);
    }
    return need;
}

// A block beside others runs within its reservation, but its result is the
// one it has alone (it is unpacked again alone when the reservation falls
// short): what the shortcut knows of its chunks holds under its own limit.
class UnderOwnLimit : public DecodeShortcut {
public:
    UnderOwnLimit(const DecodeShortcut& shortcut, uint64_t ownLimit)
        : shortcut_(shortcut), ownLimit_(ownLimit)
    {
    }
    bool Known(const std::string& chain, const Bytes& coded, uint64_t rawSize,
               const std::vector<uint64_t>& pieceSizes, uint64_t, bool last,
               std::vector<uint32_t>* crcs) const override
    {
        return shortcut_.Known(chain, coded, rawSize, pieceSizes, ownLimit_, last, crcs);
    }

private:
    const DecodeShortcut& shortcut_;
    const uint64_t ownLimit_;
};

} // namespace

BlockPlan PlanBlock(int fd, const PartInfo& part, const BlockEntry& b, const CommandLine& cl)
{
    BlockPlan p;
    p.part = &part;
    p.block = &b;
    Chain chain;
    try {
        if (!b.chain.empty())
            chain = ParseChain(b.chain);
    } catch (const UserError&) {
        // Refused when the block is unpacked; it holds nothing until then.
    }
    p.ownLimit = cl.memDecompressGiven ? cl.memDecompress : DefaultUnpackLimit();
    p.reserve = std::min(p.ownLimit, BlockEstimate(fd, part, b, chain));
    return p;
}

SideBySide::SideBySide(int fd, std::vector<BlockPlan> plan, unsigned threads, uint64_t limit,
                       const StageEnv& alone, const std::string& what, const DecodeShortcut* shortcut)
    : fd_(fd), plan_(std::move(plan)), threads_(std::max(1u, threads)), limit_(limit), alone_(alone),
      what_(what), shortcut_(shortcut), runs_(plan_.size())
{
    // Stages inside a block get the threads the blocks leave over.
    beside_ = alone;
    beside_.threads = std::max<unsigned>(1, threads_ / unsigned(std::min<size_t>(threads_, plan_.size())));
}

void SideBySide::Read(size_t index, const std::function<void(const Bytes&)>& sink,
                      const std::function<void(const std::vector<ChunkPiece>&)>& known)
{
    // A block passed over without being read is stopped.
    {
        std::vector<std::unique_ptr<Run>> passed;
        std::unique_lock<std::mutex> lock(mu_);
        for (size_t i = 0; i < std::min(index, runs_.size()); ++i)
            if (runs_[i]) {
                runs_[i]->stop = true;
                passed.push_back(std::move(runs_[i]));
            }
        cv_.notify_all();
        lock.unlock();
        for (auto& r : passed)
            r->thread.join();
    }
    std::unique_lock<std::mutex> lock(mu_);
    current_ = index;
    for (;;) {
        StartMore();
        Run* run = runs_[index].get();
        if (run && !run->ready.empty()) {
            Handed chunk = std::move(run->ready.front());
            run->ready.pop_front();
            cv_.notify_all();
            lock.unlock();
            try {
                if (chunk.known)
                    known(chunk.pieces);
                else
                    sink(chunk.data);
            } catch (...) {
                // The block is given up (as ReadBlock gives it up when
                // its sink throws); the blocks after it start again.
                StopFrom(index);
                std::lock_guard<std::mutex> again(mu_);
                started_ = index + 1;
                throw;
            }
            lock.lock();
            continue;
        }
        if (run && run->finished)
            break;
        cv_.wait(lock);
    }
    std::unique_ptr<Run> run = std::move(runs_[index]);
    lock.unlock();
    run->thread.join();
    if (!run->error)
        return;
    if (!run->again)
        std::rethrow_exception(run->error);
    StopFrom(index + 1);
    const size_t skip = run->handed;
    size_t seen = 0;
    Note("  block " + std::to_string(index + 1) + ": unpacked again alone under its own limit");
    ReadBlock(
        fd_, *plan_[index].part, *plan_[index].block, alone_,
        [&](const Bytes& data) {
            if (seen++ >= skip)
                sink(data);
        },
        what_, shortcut_,
        [&](const std::vector<ChunkPiece>& pieces) {
            if (seen++ >= skip)
                known(pieces);
        });
}

void SideBySide::StartMore()
{
    while (started_ < plan_.size() && started_ < current_ + threads_ && running_ < threads_) {
        const BlockPlan& p = plan_[started_];
        if (running_ > 0 && held_ + p.reserve > limit_)
            break;
        auto run = std::make_unique<Run>();
        if (p.reserve < p.ownLimit) {
            run->env = beside_;
            run->env.memDecompress = p.reserve;
            run->env.maxOutput = p.reserve;
        } else {
            run->env = alone_;
        }
        Note("  block " + std::to_string(started_ + 1) + ": " +
             std::to_string((p.reserve + (1 << 20) - 1) >> 20) +
             " MB held, under way beside it: " + std::to_string(running_));
        held_ += p.reserve;
        ++running_;
        Run* r = run.get();
        runs_[started_] = std::move(run);
        r->thread = std::thread(&SideBySide::Work, this, r, started_);
        ++started_;
    }
}

void SideBySide::Work(Run* r, size_t index)
{
    const BlockPlan& p = plan_[index];
    std::exception_ptr error;
    const auto hand = [&](Handed chunk) {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return r->stop || r->ready.empty(); });
        if (r->stop)
            throw Stopped();
        r->ready.push_back(std::move(chunk));
        ++r->handed;
        cv_.notify_all();
    };
    std::optional<UnderOwnLimit> shortcut;
    if (shortcut_)
        shortcut.emplace(*shortcut_, p.ownLimit);
    try {
        ReadBlock(
            fd_, *p.part, *p.block, r->env,
            [&](const Bytes& data) {
                hand({data, {}, false});
            },
            what_, shortcut ? &*shortcut : nullptr,
            [&](const std::vector<ChunkPiece>& pieces) {
                hand({{}, pieces, true});
            });
    } catch (const Stopped&) {
    } catch (...) {
        error = std::current_exception();
    }
    std::unique_lock<std::mutex> lock(mu_);
    // The last chunk still counts against the limit until it is taken.
    cv_.wait(lock, [&] { return r->stop || r->ready.empty(); });
    r->error = error;
    r->again = error && p.reserve < p.ownLimit;
    r->finished = true;
    held_ -= p.reserve;
    --running_;
    cv_.notify_all();
}

void SideBySide::StopFrom(size_t first)
{
    std::vector<std::unique_ptr<Run>> stopped;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (size_t i = first; i < started_; ++i)
            if (runs_[i]) {
                runs_[i]->stop = true;
                stopped.push_back(std::move(runs_[i]));
            }
        started_ = std::min(started_, first);
        cv_.notify_all();
    }
    for (auto& r : stopped)
        r->thread.join();
}

} // namespace arc
