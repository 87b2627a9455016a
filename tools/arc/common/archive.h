#pragma once
// The archive file: a header, then parts, one per packing run. FORMAT.md
// describes the bytes.
#include "chain.h"

#include <functional>
#include <string>
#include <vector>

namespace arc {

constexpr uint8_t kArchiveMagic[8] = {'Z', 'A', 'R', 'C', 0x1A, '\n', 0x01, 0x00};
constexpr size_t kPartHeadSize = 32;
constexpr size_t kPartTailSize = 16;
constexpr size_t kChunkHeadSize = 20;

struct FileEntry {
    std::string name; // UTF-8, relative, "/" between folders
    uint64_t size = 0;
    int64_t mtimeNs = 0; // modification time, nanoseconds since 1970 (UTC)
    uint32_t mode = 0;   // permission bits
    uint32_t crc = 0;    // CRC-32 of the contents
};

// An empty folder: stored by name only (it has no data).
struct FolderEntry {
    std::string name; // UTF-8, relative, "/" between folders, no "/" at the end
    int64_t mtimeNs = 0;
    uint32_t mode = 0; // permission bits
};

// A symbolic link: stored by name and target text, never followed.
struct LinkEntry {
    std::string name;   // UTF-8, relative, "/" between folders
    std::string target; // the link's text as read (relative or absolute, any bytes but NUL)
    int64_t mtimeNs = 0;
};

struct BlockEntry {
    std::string chain;   // method chain as written; "" = stored
    std::string used;    // the parameters as actually used (for l and -di)
    uint64_t offset = 0; // from the start of the part's data
    uint64_t length = 0;
    std::vector<FileEntry> files;
};

struct PartInfo {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t dataStart = 0;
    int64_t createdNs = 0;
    std::vector<BlockEntry> blocks;
    std::vector<FolderEntry> folders;
    std::vector<LinkEntry> links;
};

struct ArchiveScan {
    std::vector<PartInfo> parts;
    uint64_t validEnd = 0; // end of the last sound part
    uint64_t fileSize = 0;
    enum Tail { Clean, Unfinished, Damaged } tail = Clean;
    std::string problem; // what is wrong after validEnd
};

struct ScanOptions {
    // The most the records may take in memory together (bytes; 0: the
    // default unpacking limit). A part whose record would take more ends
    // the scan as a damaged one, with a message that says so.
    uint64_t memory = 0;
    // When set, each sound part is handed to it as it is read, and the
    // scan keeps only its place (no blocks or folders): the limit then
    // holds for one part's record at a time.
    std::function<void(const PartInfo&)> onPart;
};

// Reads the header and every part's record; throws RunError when the file
// is not an archive of ours.
ArchiveScan ScanArchive(int fd, const std::string& path, const ScanOptions& options = {});

// Writes one part at `start` of fd. The head is written with zero lengths
// first and completed only after the record and tail are on disk, so a part
// that was never finished is recognised as such.
class PartWriter {
public:
    PartWriter(int fd, uint64_t start, const std::string& what);
    // Starts a block; chunks follow through AddChunk.
    void BeginBlock(const std::string& chain);
    void AddChunk(uint64_t rawSize, const Bytes& coded);
    void EndBlock(std::vector<FileEntry> files, const std::string& used);
    // Empty folders of the part; a part with folders is written as version 2.
    void SetFolders(std::vector<FolderEntry> folders) { folders_ = std::move(folders); }
    // Symbolic links of the part; a part with links is written as version 5.
    void SetLinks(std::vector<LinkEntry> links) { links_ = std::move(links); }
    void Finish(); // writes record, tail, then the head; syncs
    uint64_t End() const { return pos_; }
    const std::vector<BlockEntry>& Blocks() const { return blocks_; }
    const std::vector<LinkEntry>& Links() const { return links_; }
    uint64_t DataSize() const { return pos_ - start_ - kPartHeadSize; }

private:
    int fd_;
    uint64_t start_, pos_;
    std::string what_;
    std::vector<BlockEntry> blocks_;
    std::vector<FolderEntry> folders_;
    std::vector<LinkEntry> links_;
    BlockEntry cur_;
};

// A file's share of one chunk (the files of a block laid end to end and cut
// at the chunks' ends): its size in bytes and its CRC-32.
struct ChunkPiece {
    uint64_t size = 0;
    uint32_t crc = 0;
};

// What a test of an archive may know of a chunk without unpacking it: that
// its stored bytes were unpacked and checked before (by the packing run's
// -t), and the CRC-32 of each of its pieces then.
class DecodeShortcut {
public:
    virtual ~DecodeShortcut() = default;
    // The chunk `coded` of a block of chain text `chain` unpacks to rawSize
    // bytes whose pieces have these sizes, from no stage state and under an
    // unpacking limit of `limit` bytes: true and *crcs (one per piece) when
    // that is known. `last`: no chunk of the block follows.
    virtual bool Known(const std::string& chain, const Bytes& coded, uint64_t rawSize,
                       const std::vector<uint64_t>& pieceSizes, uint64_t limit, bool last,
                       std::vector<uint32_t>* crcs) const = 0;
};

// Reads the chunks of a block in order and passes each one's unpacked bytes
// to `sink`. Chunk checksums are checked. With a shortcut, a chunk it knows
// is not unpacked: `known` gets its pieces instead (the chunk's head and
// checksum are checked all the same).
void ReadBlock(int fd, const PartInfo& part, const BlockEntry& block, const StageEnv& env,
               const std::function<void(const Bytes&)>& sink, const std::string& what,
               const DecodeShortcut* shortcut = nullptr,
               const std::function<void(const std::vector<ChunkPiece>&)>& known = {});

// The unpacking env of a block of this chain: env with the default
// unpacking limit when env gives none (the same for every chain: what a
// block's chain text declares never raises it).
StageEnv BlockUnpackEnv(const Chain& chain, const StageEnv& env);

// Reads the chunks of a block without unpacking them and checks their heads
// and checksums; RunError "damaged ..." when one does not hold.
void CheckBlockChunks(int fd, const PartInfo& part, const BlockEntry& block, const std::string& what);

// Unpacks one chunk's stored bytes through the chain, last stage first; the
// chunks of one block go through one `states` in order, as when packing.
// blockEnv comes from BlockUnpackEnv. Stage errors throw RunError; `what`
// names the archive in them.
Bytes DecodeChunk(const Chain& chain, Bytes&& coded, const StageEnv& blockEnv, StageStates* states,
                  const std::string& what);

// What every stage of the chain packs with: env with the limits shared
// among the stages that hold much memory (the state pointer left null).
StageEnv ChunkStageEnv(const Chain& chain, const StageEnv& env);
// Packs the data through stage i alone (the next step of EncodeChunk):
// appends the stage's used text to *used ('+' between stages).
Bytes EncodeStage(const Chain& chain, size_t i, Bytes&& data, const StageEnv& env, std::string* used,
                  StageStates* states);

// What packing one chunk of inBytes bytes through the chain holds at most
// (arc a --need), from the stages' packMemory: stage after stage, the
// stage's input beside what it holds (its output among it) and what the
// stages before it keep for the next chunk. blockBytes: the whole block's
// bytes (inBytes or more). env as EncodeChunk gets it; with `selfTest`
// (-t) the last stage is offered to check itself. test: the most the test
// of -t holds as it unpacks the chunk again (the kept states beside the
// unpacking, stage by stage, of the stages not checked while packing); 0
// without `test`.
struct ChainNeed {
    uint64_t pack = 0;
    uint64_t test = 0;
    uint64_t outBound = 0;  // the chain's largest output
    bool unbounded = false; // a stage's memory is not bounded by its share of the limit
};
// chunk: the chunk's bytes when the caller has read them (null: the
// figures hold for any data of its size); read only when EstimateReads.
// cache: where a stage that looks at them keeps what it found, or null.
ChainNeed ChainPackNeed(const Chain& chain, uint64_t inBytes, uint64_t blockBytes, const StageEnv& env,
                        uint64_t unpackLimit, bool test, const Bytes* chunk = nullptr,
                        ChunkCache* cache = nullptr);
// Whether ChainPackNeed looks at the chunk's bytes (a stage's worst case
// hangs on them) and is worth reading them for.
bool EstimateReads(const Chain& chain);

// Packs one chunk through a chain (empty = stored); *used receives the
// parameters as used, stage by stage. env.selfTest goes to the last stage
// only.
// The chunks of one block go through one `states` in order.
Bytes EncodeChunk(const Chain& chain, Bytes&& raw, const StageEnv& env, std::string* used,
                  StageStates* states);

} // namespace arc
