#pragma once
// The blocks of x and t, planned and unpacked side by side: each block's
// expected memory from its stages' rows and its chunk heads, and as many
// blocks at once as the run's limit and threads allow.
#include "cli.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace arc {

// A block as planned for the run: where it lies, the limit it is unpacked
// under when alone (-ld, or its default), and what it is expected to hold
// while it runs beside others.
struct BlockPlan {
    const PartInfo* part = nullptr;
    const BlockEntry* block = nullptr;
    uint64_t ownLimit = 0;
    uint64_t reserve = 0;
};

// The plan of block b of part, read from the archive open as fd (the heads
// of its chunks), for the limits of cl.
BlockPlan PlanBlock(int fd, const PartInfo& part, const BlockEntry& b, const CommandLine& cl);

// Unpacks the blocks of the run on threads of their own, several at once,
// and hands each block's chunks over in the order of the archive. Blocks
// start in that order while the run's limit has room for what they are
// expected to hold (one that needs the whole limit runs alone), and no more
// than `threads` are under way ahead of the one being written. A block
// waits with its next unpacked chunk until that is taken, so what runs
// ahead of the writing is bounded by the reservations.
//
// A block unpacked beside others runs within its reservation. When it
// fails there (it needed more, or its data is damaged) and the reservation
// was less than its own limit, the blocks after it are stopped and it is
// unpacked again alone exactly as a single block is, its chunks handed over
// already skipped: its result, message included, is the one it has alone.
class SideBySide {
public:
    SideBySide(int fd, std::vector<BlockPlan> plan, unsigned threads, uint64_t limit, const StageEnv& alone,
               const std::string& what, const DecodeShortcut* shortcut);
    ~SideBySide() { StopFrom(0); }
    SideBySide(const SideBySide&) = delete;
    SideBySide& operator=(const SideBySide&) = delete;

    // Passes the unpacked chunks of block `index` (in archive order, each
    // block once) to sink, and those the shortcut knows to `known`; throws
    // what ReadBlock throws.
    void Read(size_t index, const std::function<void(const Bytes&)>& sink,
              const std::function<void(const std::vector<ChunkPiece>&)>& known);

private:
    struct Stopped {};
    // A chunk handed over: its bytes, or the pieces of one the shortcut knew.
    struct Handed {
        Bytes data;
        std::vector<ChunkPiece> pieces;
        bool known = false;
    };
    struct Run {
        StageEnv env;
        std::thread thread;
        std::deque<Handed> ready; // unpacked chunks not yet taken (at most one)
        size_t handed = 0;        // chunks put into `ready` so far
        bool finished = false, stop = false;
        bool again = false; // failed within a reservation below its own limit
        std::exception_ptr error;
    };

    // Starts the next blocks while there is room; mu_ is held.
    void StartMore();

    // Unpacks block `index` as run r, handing its chunks over one by one.
    void Work(Run* r, size_t index);

    // Stops the blocks from `first` on and waits for their threads; they
    // start again, from their beginning, when their turn comes.
    void StopFrom(size_t first);

    const int fd_;
    const std::vector<BlockPlan> plan_;
    const unsigned threads_;
    const uint64_t limit_;
    const StageEnv alone_;
    StageEnv beside_;
    const std::string what_;
    const DecodeShortcut* const shortcut_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::unique_ptr<Run>> runs_; // by block; empty before it starts and once taken
    size_t started_ = 0;                     // blocks [0, started_) have been started
    size_t current_ = 0;                     // the block being handed over
    uint64_t held_ = 0;                      // the reservations of the blocks under way
    unsigned running_ = 0;
};

} // namespace arc
