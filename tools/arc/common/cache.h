#pragma once
// A folder of chunk encodings shared by the packing runs of one job
// (ARC_CACHE_DIR). The program packs the same files many times: once per
// trial chain, and once more with the winning chain; most trial chains also
// begin with the same slow filters. An entry holds what a chain, or the
// first stages of one, made of one chunk, keyed by a SHA-256 of the chunk's
// bytes and of everything that can change what the stages write. The cache
// decides only where bytes come from, never which bytes: an archive packed
// with it is the archive packed without it. Every fault of the cache is a
// miss; none ends a run. FORMAT.md describes the entries.
#include "archive.h"

#include <array>
#include <memory>
#include <string>

namespace arc {

using Digest = std::array<uint8_t, 32>;

// What the cache did for one chunk: what the test and the store after it
// need to know.
struct CachedChunk {
    bool keyed = false;    // the chunk was looked up (no stage state at its start)
    Digest key{};          // the whole chain's key
    uint64_t rawSize = 0;  // the chunk's size before packing
    bool hit = false;      // the whole chain's output came from the cache
    bool stateful = false; // a stage keeps state after this chunk
};

class ChunkCache : public DecodeShortcut {
public:
    // The cache ARC_CACHE_DIR names, its disk use bounded by ARC_CACHE_LIMIT
    // (MB, default kDefaultLimitMb; 0 = read only), the first stages of a
    // chain stored once they took ARC_CACHE_PREFIX_MS (default
    // kDefaultPrefixMs) since the last stored point; null when the variable
    // is unset or empty, or the folder cannot be made.
    // `create`: make the folder when missing (a packing run); a test of an
    // archive only reads what is there.
    static std::unique_ptr<ChunkCache> FromEnvironment(bool create = true);
    static constexpr uint64_t kDefaultLimitMb = 2048;
    // The filters before the coder (repetitions, recompression) that the
    // trial chains share take seconds on large or deflate-rich data; a
    // prefix quicker than this is not worth its disk space.
    static constexpr uint64_t kDefaultPrefixMs = 500;

    ChunkCache(std::string dir, uint64_t limitBytes, double prefixSeconds);

    // EncodeChunk through the cache: the whole chain's output when stored
    // and usable, else the stages after the longest stored prefix (stored
    // prefixes that took long are written on the way). `last`: no chunk of
    // the block follows. Stage errors are thrown as by EncodeChunk.
    Bytes Encode(const Chain& chain, Bytes&& raw, const StageEnv& env, std::string* used, StageStates* states,
                 bool last, CachedChunk* out);
    // After a keyed miss: stores the whole chain's output.
    void Store(const CachedChunk& c, const Bytes& coded, const std::string& used);
    // The chunk's bytes passed -t with the unpacking limit `limit` (bytes).
    void MarkVerified(const CachedChunk& c, uint64_t limit);
    // They passed it before, under the same limit.
    bool Verified(const CachedChunk& c, uint64_t limit) const;
    // The chunk's bytes failed -t: the entry goes.
    void Forget(const CachedChunk& c);

    // The chunk of codedSize bytes of SHA-256 `coded` in a block of chain
    // text `chain` passed -t from no stage state under the unpacking limit
    // `limit` (bytes) and unpacked to rawSize bytes cut into `pieces` (the
    // CRC-32 of each file's share); `stateful`: a stage kept state after it.
    // Kept for a later `t` (Known); an entry already there under a limit no
    // larger stays.
    void StoreDecoded(const std::string& chain, const Digest& coded, uint64_t codedSize, uint64_t rawSize,
                      const std::vector<ChunkPiece>& pieces, uint64_t limit, bool stateful);
    // What StoreDecoded kept, when it holds for the same chain, bytes, size
    // and piece sizes, was made under a limit no larger than `limit` (a
    // stage's unpacking refuses only what needs more than its limit, so one
    // that passed under less passes under more), and kept no state unless
    // the chunk is the block's last.
    bool Known(const std::string& chain, const Bytes& coded, uint64_t rawSize,
               const std::vector<uint64_t>& pieceSizes, uint64_t limit, bool last,
               std::vector<uint32_t>* crcs) const override;

    // What a stage found when arc a --need looked at a chunk (precomp047's
    // streams), so that the next --need of the same bytes takes it instead
    // of looking again. `what` names the look and every value its result
    // hangs on; the key adds the cache version, the tools and the bytes.
    static Digest LookKey(const std::string& what, const Bytes& data);
    bool LoadLook(const Digest& key, Bytes* found) const;
    void SaveLook(const Digest& key, const Bytes& found);

    const std::string& Dir() const { return dir_; }

private:
    struct Entry {
        bool stateful = false;
        std::string used;
        Bytes data;
    };
    std::string EntryPath(const Digest& key) const;
    std::string MarkPath(const Digest& key, uint64_t limit) const;
    std::string DecodedPath(const Digest& key) const;
    std::string LookPath(const Digest& key) const;
    // The entry of a chunk checked by -t, when it is there and whole for
    // these piece sizes: its limit, state flag and piece CRCs.
    bool LoadDecoded(const Digest& key, uint64_t rawSize, const std::vector<uint64_t>& pieceSizes,
                     uint64_t* limit, bool* stateful, std::vector<uint32_t>* crcs) const;
    // True when the entry is there and whole (size, head and checksum hold).
    bool Load(const Digest& key, uint8_t kind, uint64_t rawSize, Entry* e) const;
    bool LoadPath(const std::string& path, const Digest& key, uint8_t kind, uint64_t rawSize, Entry* e) const;
    bool LoadFrom(int fd, const std::string& path, const Digest& key, uint8_t kind, uint64_t rawSize,
                  Entry* e) const;
    void Save(const Digest& key, uint8_t kind, uint64_t rawSize, bool stateful, const std::string& used,
              const Bytes& data);
    void SaveTo(const std::string& path, const Digest& key, uint8_t kind, uint64_t rawSize, bool stateful,
                const std::string& used, const Bytes& data);
    // Writes header + body + SHA-256 of both to a temporary file, then
    // renames it to path; false (and nothing left) on any fault or when the
    // folder is over its limit.
    bool WriteAtomically(const std::string& path, const Bytes& header, const Bytes* body);
    uint64_t DiskUse();

    std::string dir_;
    uint64_t limit_;
    double prefixSeconds_;
    unsigned serial_ = 0;
};

// SHA-256 of the bytes (libcrypto).
Digest Sha256(const uint8_t* data, size_t size);

} // namespace arc
