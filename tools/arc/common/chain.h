#pragma once
// Method chains: "stage(+stage)*", stage = "name(:param)*". A chain is a short
// array of steps {method, options}; every method is described once, a row of
// the registry table (registry.cpp) with its option map, and one parser reads
// every stage against that map and reports the position of an error.
#include "util.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace arc {

class ChunkCache;

// One option of a method. A parameter matches the first option whose form
// fits: Flag and Word are exact words; Int and Size are the prefix followed
// by a number (Size: with an optional unit b/kb/mb/gb); Percent is the
// prefix, a number and "%"; Text takes any parameter whole (for options
// handed on to an outside compressor).
struct OptionSpec {
    enum Type { Flag, Word, Int, Size, Text, Percent };
    const char* prefix;
    Type type;
    const char* key;  // the value's name in Options
    uint64_t min = 0; // range of Int and Size (Size in bytes)
    uint64_t max = 0;
    uint64_t word = 0; // the value a Word or Flag stores
};

// The parsed parameters of one step.
struct Options {
    std::map<std::string, uint64_t> values;
    std::vector<std::string> texts;
    bool Has(const std::string& key) const { return values.count(key) != 0; }
    uint64_t Get(const std::string& key, uint64_t fallback) const
    {
        auto it = values.find(key);
        return it == values.end() ? fallback : it->second;
    }
};

// What a stage keeps from one chunk of a block to the next (the window of
// the repetition filter); one per stage of the chain, for one block.
struct StageState {
    virtual ~StageState() = default;
};
using StageStates = std::vector<std::unique_ptr<StageState>>;

// The test of -t offers this to the last stage of a chain when it packs a
// chunk. An encoder that can check its own output while it makes it (a
// decoder following it on another thread) does so when the threads and the
// packing limit allow, and answers: Passed, with its input handed back, so
// that the test unpacks only the stages before it; or Failed, with what
// went wrong. Untested leaves the whole test to the chain. Only a stage
// whose unpacking keeps nothing from one chunk to the next may answer.
struct SelfTest {
    enum Result { Untested, Passed, Failed } result = Untested;
    Bytes input;         // Passed: the stage's input, as it came
    std::string problem; // Failed: what did not come back
};

// What the stages may use while packing or unpacking one chunk.
struct StageEnv {
    unsigned threads = 1;
    uint64_t memCompress = 0;                     // bytes a stage may use while packing
    uint64_t memDecompress = 0;                   // bytes the unpacking of its output may need
    std::string workDir;                          // a private folder for temporary files
    std::unique_ptr<StageState>* state = nullptr; // this stage's state within the block
    SelfTest* selfTest = nullptr;                 // packing under -t: see SelfTest
    // When not 0, the largest output a stage may make, whatever the limit
    // above allows: a block unpacked beside others keeps to what it holds.
    uint64_t maxOutput = 0;
    // When not 0, the most a decoder holds at once across its threads (it
    // codes fewer blocks at a time to keep to it): the test of -t unpacks
    // within the packing run, which keeps to the packing limit.
    uint64_t memHold = 0;
};

// Encoders write everything their decoder needs (the parameters they
// actually used) at the head of their output; *effective receives the
// parameters as used, for -di and the part's record.
using EncodeFn = Bytes (*)(const Options& opt, Bytes&& in, const StageEnv& env, std::string* effective);
using DecodeFn = Bytes (*)(Bytes&& in, const StageEnv& env);

// What packing one chunk through a stage holds, besides the figure its
// packMemory returns (arc a --need): the largest output the stage can make
// from the input (the stages after it are sized on that), what of the
// returned memory it keeps from one chunk to the next (the repetition
// filters' window and table: alive while the later stages run), and what
// unpacking that output needs beyond the output's own bytes (its tables and
// its result), for the test of -t.
struct StageNeed {
    // In: the bytes of the whole block at this stage's input (the chunk's
    // inBytes or more: a window that reaches across chunks fills up to it).
    uint64_t blockBytes = 0;
    // In: the unpacking limit the test of -t decodes the block under (the
    // whole of it, not the stage's share).
    uint64_t unpackLimit = 0;
    // In: the chunk as it comes to this stage, when the estimate has read
    // it (a block of one chunk, through stages the estimate runs for real:
    // Method::estimateRuns); else null. A stage that looks at it bounds its
    // figures for these very bytes rather than for any data of their size.
    const Bytes* data = nullptr;
    // In: where such a stage keeps what it found (ARC_CACHE_DIR), or null.
    ChunkCache* cache = nullptr;
    // Out:
    uint64_t outBound = 0;
    uint64_t kept = 0;
    uint64_t unpack = 0;
    // What unpacking holds more from a block's second chunk on (a window of
    // the chunks before): the test of such chunks waits until the part is
    // written, when packing holds nothing.
    uint64_t unpackKept = 0;
    // The stage's memory is not bounded by its share (an outside program
    // that takes what its level needs).
    bool unbounded = false;
    // The stage, offered the self-test, checks its own output as it packs
    // (the test then unpacks only the stages before it).
    bool selfTested = false;
};
// The most memory (bytes) a stage holds while packing one chunk of inBytes
// bytes under env (env.memCompress: its share; env.threads; env.selfTest
// non-null when -t offers it to check itself), its output buffer included
// but not its input; *need receives the rest (StageNeed). Computed by the
// same functions that size the encoder's tables.
using PackMemoryFn = uint64_t (*)(const Options& opt, uint64_t inBytes, const StageEnv& env, StageNeed* need);

enum class MethodKind {
    Coder,       // a real compressor
    Filter,      // a real reversible transform
    PassThrough, // known name without an implementation here: data unchanged
    Unavailable, // a compressor that cannot be had here: the run fails
};

// One row of the registry (registry.cpp): everything the program knows of
// a method is here, and nothing else picks a method by its name.
struct Method {
    const char* name;
    MethodKind kind;
    std::vector<OptionSpec> options = {};
    EncodeFn encode = nullptr;
    DecodeFn decode = nullptr;
    bool anyOptions = false; // pass-through and unavailable stages take any parameters
    // Further checks of the parsed options (throws UserError); may be null.
    void (*check)(const Options&) = nullptr;
    // What packing one chunk needs (StageNeed, PackMemoryFn); null = the
    // whole of the stage's share of -lc, its output as large as its input
    // and its unpacking as much again.
    PackMemoryFn packMemory = nullptr;
    // The most memory (bytes) the stage may need to unpack what it packed
    // with these options, not counting its output; null = nothing worth
    // counting. Used only to plan how many blocks unpack at once.
    uint64_t (*unpackMemory)(const Options&) = nullptr;
    // The same as read from the head of a stream the stage wrote (its first
    // bytes, at most 64 of them): more exact than the options, as the packer
    // cuts tables to the data. 0 when the head does not tell. Used only to
    // plan how many blocks unpack at once; the stage still checks its need.
    uint64_t (*headMemory)(const uint8_t* head, size_t size) = nullptr;
    // The stage holds little memory (a branch or delta filter): it takes no
    // share when the stages of a chain divide the limits between them.
    bool light = false;
    // arc a --need: the packMemory looks at the data when it has it
    // (StageNeed::data); and the stage is cheap enough in time and memory
    // (a filter) for the estimate to run its encoder, so that a stage after
    // it that looks sees what the pack gives it.
    bool estimateLooks = false;
    bool estimateRuns = false;
    // The outside programs the stage may run (found on PATH): what they
    // are is part of what the chunk cache's keys name.
    std::vector<const char*> programs = {};
    // Why the stage cannot run here (an outside program it needs is not on
    // PATH), or null when it can; null function = always available.
    const char* (*missing)() = nullptr;
};

struct Step {
    const Method* method = nullptr;
    std::string name;
    std::vector<std::string> params; // as written, quotes removed
    Options options;
    std::string Text() const; // "name:param:param", quoted where needed
};

using Chain = std::vector<Step>;

// The unpacking limit of x, t, l and j when -ld is not given, for every
// block and for the records: 2 GB (what the largest -ld the program's
// presets pack under, 1600 MB, needs, with room), at most half of this
// machine's memory but never below 1 GB. It depends on nothing the archive
// says, so that no archive chooses how much memory it gets.
uint64_t DefaultUnpackLimit();
// The largest chunk the packer writes; a stage's output is allowed up to
// this size even under a smaller -ld (chunks follow -lc, not -ld).
constexpr uint64_t kMaxChunkSize = 1ull << 30;

// Checks made by decoders BEFORE they allocate (env.memDecompress 0 = no
// bound): a model or window of `need` bytes, and an output of `size` bytes
// (also bounded by env.maxOutput when set).
// Both throw RunError "STAGE: needs N MB to unpack, more than the -ld limit".
void CheckUnpackMemory(const StageEnv& env, uint64_t need, const char* stage);
void CheckUnpackOutput(const StageEnv& env, uint64_t size, const char* stage);

const Method* FindMethod(std::string_view name);
const std::vector<Method>& Methods();
// The outside programs of every row (Method::programs), each once, in the
// table's order.
std::vector<std::string> OutsidePrograms();

// Parses and checks a whole chain. Errors throw UserError naming the
// position (1-based) in the text.
Chain ParseChain(std::string_view text);
std::string ChainText(const Chain& chain);

// Throws UserError "compressor NAME is not available" for the first stage
// that cannot run here, followed by " (REASON)" when its registry row says
// why (an outside program it needs is missing).
void CheckAvailable(const Chain& chain);

} // namespace arc
