/*
 * Keeps a folder of content-addressed files holding what packing stages made of chunks and what -t
 * learnt about them, so repeated packing and testing runs can skip work. Each key is a SHA-256
 * over the cache version, the identity of this program and its outside programs, an entry kind and
 * every input that can change the bytes. Encode looks up the whole chain's output first, then the
 * longest stored prefix, and runs only the remaining stages, saving slow prefixes as it goes;
 * Store saves the whole chain's output after a miss. Every write goes through WriteAtomically,
 * which checks the folder's disk use, writes a temporary file ending in a SHA-256 and renames it
 * into place. Every read checks magic, version, key, sizes and that trailing checksum, and treats
 * any fault as a miss.
 */
#include "cache.h"

#include "process.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace arc {

namespace {

// The first four bytes of a file tell its layout; chunk and look entries share this magic and
// differ only in their kind byte.
constexpr uint8_t kEntryMagic[4] = {'Z', 'A', 'C', 'E'};
constexpr uint8_t kMarkMagic[4] = {'Z', 'A', 'C', 'V'};
constexpr uint8_t kDecodedMagic[4] = {'Z', 'A', 'C', 'D'};
// Raised whenever the entries, or what goes into their keys, change meaning.
constexpr uint32_t kCacheVersion = 1;
// Kind bytes are stored in entries and hashed into keys, so a whole-chain key never equals a
// prefix key of the same length.
constexpr uint8_t kWhole = 1, kPrefix = 2, kDecoded = 3, kLook = 4;
// magic, version, key, kind, flags, input size, used length
constexpr size_t kEntryFixed = 4 + 4 + 32 + 1 + 1 + 8 + 4;
// A verification mark holds magic, version, key and limit, then a SHA-256 of those 48 bytes: 80
// bytes in all.
constexpr size_t kMarkSize = 4 + 4 + 32 + 8 + 32;
// magic, version, key, limit, flags, chunk size, piece count; then per piece
// u64 size and u32 CRC-32, and the SHA-256
constexpr size_t kDecodedFixed = 4 + 4 + 32 + 8 + 1 + 8 + 4;
// Each piece takes 12 bytes: its size at offset 0 and its CRC-32 at offset 8.
constexpr size_t kDecodedPiece = 8 + 4;
// 65536 bytes; both the writer and the reader refuse longer used texts.
constexpr size_t kMaxUsed = 1 << 16; // bytes of a used text; longer = damaged
// A stage output above this is never cached (nor read back): four times the
// largest chunk leaves room for the recompression stage's growth.
constexpr uint64_t kMaxEntry = 4 * kMaxChunkSize;
// Temporary files are named this prefix, the writer's pid, a dash and a serial number; DiskUse
// relies on that shape to find leftovers.
const char kTempPrefix[] = ".tmp-";

// Wraps one libcrypto SHA-256 context for one digest; every failure throws RunError, which the
// callers catch and turn into a miss or an unstored entry.
class Hasher {
public:
    Hasher() : ctx_(EVP_MD_CTX_new())
    {
        if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1)
            throw RunError("SHA-256 is not available");
    }
    ~Hasher() { EVP_MD_CTX_free(ctx_); }
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    void Add(const void* p, size_t n)
    {
        // A zero-length add skips the library call, so an empty buffer with a null pointer is
        // accepted.
        if (n && EVP_DigestUpdate(ctx_, p, n) != 1)
            throw RunError("SHA-256 failed");
    }
    // Always eight little-endian bytes, so keys do not depend on the host's byte order: 1 is added
    // as 01 followed by seven zero bytes.
    void AddU64(uint64_t v)
    {
        uint8_t b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = uint8_t(v >> (8 * i));
        Add(b, sizeof b);
    }
    // The length prefix keeps neighbouring texts apart: "ab" then "c" hashes differently from "a"
    // then "bc".
    void AddText(const std::string& s)
    {
        AddU64(s.size());
        Add(s.data(), s.size());
    }
    // Finalises the context without reinitialising it, so each Hasher yields one digest.
    Digest Done()
    {
        Digest d{};
        unsigned n = 0;
        if (EVP_DigestFinal_ex(ctx_, d.data(), &n) != 1 || n != d.size())
            throw RunError("SHA-256 failed");
        return d;
    }

private:
    EVP_MD_CTX* ctx_;
};

// A missing or empty path adds a single 0, a present one adds 1 and five stat fields, so
// rebuilding or replacing a program changes every key made after it.
void AddFileIdentity(Hasher& h, const std::string& path)
{
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) {
        h.AddU64(0);
        return;
    }
    h.AddU64(1);
    h.AddU64(uint64_t(st.st_dev));
    h.AddU64(uint64_t(st.st_ino));
    h.AddU64(uint64_t(st.st_size));
    h.AddU64(uint64_t(st.st_mtim.tv_sec));
    h.AddU64(uint64_t(st.st_mtim.tv_nsec));
}

// What the stages' code is: this program (any build of it may pack
// differently) and the outside programs the registry's rows run, by file
// identity (device, inode, size, modification time).
const Digest& ToolsIdentity()
{
    // Computed once per process on first use; a program replaced during the run is not noticed
    // until the next run.
    static const Digest id = [] {
        Hasher h;
        h.Add(kArchiveMagic, sizeof kArchiveMagic);
        AddFileIdentity(h, "/proc/self/exe");
        for (const std::string& program : OutsidePrograms())
            AddFileIdentity(h, FindProgram(program));
        return h.Done();
    }();
    return id;
}

// Two lowercase hex digits per byte, high nibble first, so a digest gives 64 characters; a byte of
// 0x3f gives "3f".
std::string Hex(const Digest& d)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

bool AnyState(const StageStates& states)
{
    return std::any_of(states.begin(), states.end(), [](const auto& st) { return st != nullptr; });
}

// The key of what -t learnt of a chunk: its stored bytes, the block's
// chain text as recorded (it names the stages that unpack them), its size
// and how the block's files cut it.
Digest DecodedKey(const std::string& chain, const Digest& bytes, uint64_t codedSize, uint64_t rawSize,
                  const std::vector<uint64_t>& pieceSizes)
{
    // Hashed in a fixed order with length prefixes; any change to chain text, coded bytes, sizes
    // or the piece cut gives another key.
    Hasher h;
    h.AddU64(kCacheVersion);
    h.Add(ToolsIdentity().data(), ToolsIdentity().size());
    h.AddU64(kDecoded);
    h.AddU64(codedSize);
    h.Add(bytes.data(), bytes.size());
    h.AddText(chain);
    h.AddU64(rawSize);
    h.AddU64(pieceSizes.size());
    for (uint64_t size : pieceSizes)
        h.AddU64(size);
    return h.Done();
}

// 0 is no limit at all.
uint64_t Bound(uint64_t limit) { return limit ? limit : ~0ull; }

// Seconds elapsed on the monotonic clock, so wall-clock changes do not disturb the prefix timing.
double Since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

Digest Sha256(const uint8_t* data, size_t size)
{
    Hasher h;
    h.Add(data, size);
    return h.Done();
}

// An unset or empty ARC_CACHE_DIR disables the cache; a bad limit is reported and replaced by the
// default, while a bad prefix time falls back silently.
std::unique_ptr<ChunkCache> ChunkCache::FromEnvironment(bool create)
{
    const char* dir = std::getenv("ARC_CACHE_DIR");
    if (!dir || !*dir)
        return nullptr;
    uint64_t mb = kDefaultLimitMb;
    if (const char* limit = std::getenv("ARC_CACHE_LIMIT"); limit && *limit && !ParseUint(limit, &mb)) {
        Note(std::string("cache: ARC_CACHE_LIMIT \"") + limit + "\" is not a number of MB; " +
             std::to_string(kDefaultLimitMb) + " MB");
        mb = kDefaultLimitMb;
    }
    uint64_t worthMs = kDefaultPrefixMs;
    if (const char* ms = std::getenv("ARC_CACHE_PREFIX_MS"); ms && *ms && !ParseUint(ms, &worthMs))
        worthMs = kDefaultPrefixMs;
    struct stat st;
    // Reading only: the folder must already exist, and the prefix time is zero since nothing is
    // packed here.
    if (!create)
        return stat(dir, &st) == 0 && S_ISDIR(st.st_mode)
                   ? std::make_unique<ChunkCache>(dir, std::min<uint64_t>(mb, 1ull << 30) << 20, 0)
                   : nullptr;
    // EEXIST may mean a file of that name, so the stat below confirms a folder.
    if (mkdir(dir, 0755) != 0 && errno != EEXIST) {
        Note(std::string("cache: cannot make ") + dir + ": " + std::strerror(errno) + "; packing without it");
        return nullptr;
    }
    if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        Note(std::string("cache: ") + dir + " is not a folder; packing without it");
        return nullptr;
    }
    // Clamping the megabytes to 2^30 keeps the shift by 20 below 2^50, so it cannot overflow; the
    // default 2048 MB gives 2^31 bytes and 500 ms gives 0.5 seconds.
    return std::make_unique<ChunkCache>(dir, std::min<uint64_t>(mb, 1ull << 30) << 20,
                                        double(std::min<uint64_t>(worthMs, 1ull << 40)) / 1000);
}

ChunkCache::ChunkCache(std::string dir, uint64_t limitBytes, double prefixSeconds)
    : dir_(std::move(dir)), limit_(limitBytes), prefixSeconds_(prefixSeconds)
{
}

std::string ChunkCache::EntryPath(const Digest& key) const { return dir_ + "/" + Hex(key) + ".chunk"; }

// The limit is part of the name, so marks made under different limits coexist beside the same key.
std::string ChunkCache::MarkPath(const Digest& key, uint64_t limit) const
{
    return dir_ + "/" + Hex(key) + ".tested-" + std::to_string(limit);
}

std::string ChunkCache::DecodedPath(const Digest& key) const { return dir_ + "/" + Hex(key) + ".decoded"; }

std::string ChunkCache::LookPath(const Digest& key) const { return dir_ + "/" + Hex(key) + ".look"; }

// Same scheme as the chunk keys, with the look's own kind so a look key never equals a chunk key.
Digest ChunkCache::LookKey(const std::string& what, const Bytes& data)
{
    Hasher h;
    h.AddU64(kCacheVersion);
    h.Add(ToolsIdentity().data(), ToolsIdentity().size());
    h.AddU64(kLook);
    h.AddText(what);
    h.AddU64(data.size());
    h.Add(data.data(), data.size());
    return h.Done();
}

// A look's entry is one of the chunk entries' layout, of its own kind, with
// no chunk size and no used text.
bool ChunkCache::LoadLook(const Digest& key, Bytes* found) const
{
    Entry e;
    // Looks are saved with raw size 0, so that size must match; a state flag or a used text means
    // the file is not a look entry.
    if (!LoadPath(LookPath(key), key, kLook, 0, &e) || e.stateful || !e.used.empty())
        return false;
    *found = std::move(e.data);
    return true;
}

void ChunkCache::SaveLook(const Digest& key, const Bytes& found)
{
    SaveTo(LookPath(key), key, kLook, 0, false, "", found);
}

Bytes ChunkCache::Encode(const Chain& chain, Bytes&& raw, const StageEnv& env, std::string* used,
                         StageStates* states, bool last, CachedChunk* out)
{
    *out = CachedChunk{};
    // Sized per stage so that AnyState and EncodeStage can index it by stage number.
    states->resize(chain.size());
    // A chunk after one that left stage state packs differently from the
    // same bytes at a block's start: only chunks with no state before them
    // are looked up.
    if (chain.empty() || AnyState(*states))
        return EncodeChunk(chain, std::move(raw), env, used, states);
    // Example: for a chain of three stages, keys[1] and keys[2] are prefix keys, keys[3] is the
    // whole-chain key, and keys[0] stays unused.
    const size_t n = chain.size();
    const uint64_t rawSize = raw.size();
    // keys[k]: what the first k stages make of this chunk (k = n: the whole
    // chain, an entry of its own kind).
    std::vector<Digest> keys(n + 1);
    // Hashing can throw; the chunk is then packed uncached, so a cache fault never ends the run.
    try {
        const Digest input = Sha256(raw.data(), raw.size());
        const StageEnv stageEnv = ChunkStageEnv(chain, env);
        for (size_t k = 1; k <= n; ++k) {
            Hasher h;
            h.AddU64(kCacheVersion);
            h.Add(ToolsIdentity().data(), ToolsIdentity().size());
            // Raw size and input digest come first: every key of this chunk hangs on its bytes.
            h.AddU64(rawSize);
            h.Add(input.data(), input.size());
            h.AddU64(k == n ? kWhole : kPrefix);
            h.AddU64(k);
            // Every stage sees its options and its share of the limits; the
            // thread count never changes the bytes.
            h.AddU64(stageEnv.memCompress);
            // Only the stages up to k have their text hashed, so a prefix key is shared by every
            // chain that begins with the same k stages.
            h.AddU64(stageEnv.memDecompress);
            for (size_t i = 0; i < k; ++i)
                h.AddText(chain[i].Text());
            keys[k] = h.Done();
        }
    } catch (const std::exception& e) {
        Note(std::string("cache: ") + e.what() + "; packing without it");
        return EncodeChunk(chain, std::move(raw), env, used, states);
    }
    // Marked keyed before any lookup, so Store can save the whole chain's output even after a
    // prefix hit.
    out->keyed = true;
    out->key = keys[n];
    out->rawSize = rawSize;

    // An entry made with state left behind holds for the block's last chunk
    // only: the stages after it would need that state.
    Entry e;
    // A hit returns the stored bytes and used text without running any stage; the states stay
    // null, which is why stateful entries are taken only for the last chunk.
    if (Load(keys[n], kWhole, rawSize, &e) && (last || !e.stateful)) {
        out->hit = true;
        out->stateful = e.stateful;
        *used = std::move(e.used);
        Note("  cache: chunk of " + std::to_string(rawSize) + " bytes packed by the whole chain before");
        return std::move(e.data);
    }
    size_t start = 0;
    bool stateful = false;
    Bytes data;
    used->clear();
    // Tries the longest prefix first and stops at the first usable one; with a single stage the
    // loop body never runs, since k starts at 0.
    for (size_t k = n - 1; k >= 1; --k) {
        if (Load(keys[k], kPrefix, rawSize, &e) && (last || !e.stateful)) {
            start = k;
            stateful = e.stateful;
            *used = std::move(e.used);
            data = std::move(e.data);
            // The raw bytes are no longer needed once a prefix stands in for them, so their memory
            // is released at once.
            Bytes().swap(raw);
            Note("  cache: chunk of " + std::to_string(rawSize) + " bytes through " + std::to_string(k) +
                 " stages before");
            break;
        }
    }
    if (start == 0)
        data = std::move(raw);
    // Time spent since the last saved point; it resets after each save.
    double spent = 0;
    for (size_t i = start; i < n; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        data = EncodeStage(chain, i, std::move(data), env, used, states);
        spent += Since(t0);
        // Stays true once any stage, including the stored prefix's, left state.
        stateful = stateful || (*states)[i] != nullptr;
        // Example: with 0.5 s and four stages taking 0.3, 0.3, 0.1 and 1 s, keys[2] is saved after
        // the second stage and nothing more; the last stage's output is left to Store.
        if (i + 1 < n && spent >= prefixSeconds_) {
            Save(keys[i + 1], kPrefix, rawSize, stateful, *used, data);
            spent = 0;
        }
    }
    out->stateful = stateful;
    return data;
}

void ChunkCache::Store(const CachedChunk& c, const Bytes& coded, const std::string& used)
{
    // A hit is already on disk, and an unkeyed chunk has no key, so both are skipped.
    if (c.keyed && !c.hit)
        Save(c.key, kWhole, c.rawSize, c.stateful, used, coded);
}

bool ChunkCache::Load(const Digest& key, uint8_t kind, uint64_t rawSize, Entry* e) const
{
    return LoadPath(EntryPath(key), key, kind, rawSize, e);
}

bool ChunkCache::LoadPath(const std::string& path, const Digest& key, uint8_t kind, uint64_t rawSize,
                          Entry* e) const
{
    // O_NOFOLLOW refuses a symbolic link in place of an entry; a missing file is simply a miss.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    bool ok = LoadFrom(fd, path, key, kind, rawSize, e);
    close(fd);
    return ok;
}

bool ChunkCache::LoadFrom(int fd, const std::string& path, const Digest& key, uint8_t kind, uint64_t rawSize,
                          Entry* e) const
{
    try {
        struct stat st;
        // The smallest valid entry is the 54-byte head, an 8-byte data length and the 32-byte sum:
        // 94 bytes; the upper bound keeps a damaged file from sizing a huge allocation.
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) < kEntryFixed + 8 + 32 ||
            uint64_t(st.st_size) > kMaxEntry)
            return false;
        const uint64_t fileSize = uint64_t(st.st_size);
        const std::string what = "cache entry " + path;
        Bytes head(kEntryFixed);
        PReadAll(fd, head.data(), head.size(), 0, what);
        const uint8_t* p = head.data();
        // Head offsets: magic 0, version 4, key 8, kind 40, flags 41, raw size 42, used length 50;
        // any flag bit other than bit 0 rejects the entry.
        if (std::memcmp(p, kEntryMagic, 4) != 0 || GetU32(p + 4) != kCacheVersion ||
            std::memcmp(p + 8, key.data(), key.size()) != 0 || p[40] != kind || (p[41] & ~1u) != 0 ||
            GetU64(p + 42) != rawSize)
            return false;
        const bool stateful = (p[41] & 1) != 0;
        const uint32_t usedLen = GetU32(p + 50);
        if (usedLen > kMaxUsed || kEntryFixed + usedLen + 8 + 32 > fileSize)
            return false;
        head.resize(kEntryFixed + usedLen + 8);
        PReadAll(fd, head.data() + kEntryFixed, usedLen + 8, kEntryFixed, what);
        const uint64_t dataLen = GetU64(head.data() + kEntryFixed + usedLen);
        // The data must fill the file exactly: with a used length of 10 and a 200-byte file, the
        // head is 72 bytes and the data must be 200 - 72 - 32 = 96.
        if (dataLen != fileSize - head.size() - 32)
            return false;
        Bytes data(static_cast<size_t>(dataLen));
        PReadAll(fd, data.data(), data.size(), head.size(), what);
        uint8_t sum[32];
        PReadAll(fd, sum, sizeof sum, head.size() + dataLen, what);
        // The sum covers the same bytes that WriteAtomically hashed, the header with its used text
        // and the data.
        Hasher h;
        h.Add(head.data(), head.size());
        h.Add(data.data(), data.size());
        const Digest d = h.Done();
        if (std::memcmp(d.data(), sum, sizeof sum) != 0) {
            Note("  cache: " + path + " is damaged; not used");
            return false;
        }
        e->stateful = stateful;
        e->used.assign(reinterpret_cast<const char*>(head.data() + kEntryFixed), usedLen);
        e->data = std::move(data);
        return true;
    } catch (const std::exception&) {
        return false; // unreadable, or no memory for it: packed as if missing
    }
}

void ChunkCache::Save(const Digest& key, uint8_t kind, uint64_t rawSize, bool stateful,
                      const std::string& used, const Bytes& data)
{
    SaveTo(EntryPath(key), key, kind, rawSize, stateful, used, data);
}

void ChunkCache::SaveTo(const std::string& path, const Digest& key, uint8_t kind, uint64_t rawSize,
                        bool stateful, const std::string& used, const Bytes& data)
{
    // Limits the data so header, used text, data length and sum stay within kMaxEntry, which
    // LoadFrom would otherwise reject on reading.
    if (used.size() > kMaxUsed || data.size() > kMaxEntry - kEntryFixed - kMaxUsed - 40)
        return;
    // Writes the layout that LoadFrom parses; WriteAtomically appends the checksum.
    Bytes head(kEntryMagic, kEntryMagic + 4);
    PutU32(head, kCacheVersion);
    head.insert(head.end(), key.begin(), key.end());
    head.push_back(kind);
    head.push_back(stateful ? 1 : 0);
    PutU64(head, rawSize);
    PutU32(head, uint32_t(used.size()));
    head.insert(head.end(), used.begin(), used.end());
    PutU64(head, data.size());
    WriteAtomically(path, head, &data);
}

bool ChunkCache::Verified(const CachedChunk& c, uint64_t limit) const
{
    if (!c.keyed)
        return false;
    int fd = open(MarkPath(c.key, limit).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    // Reads one byte more than a mark holds, so a longer file gives 81 and is rejected.
    uint8_t b[kMarkSize + 1];
    ssize_t got = pread(fd, b, sizeof b, 0);
    close(fd);
    if (got != ssize_t(kMarkSize))
        return false;
    if (std::memcmp(b, kMarkMagic, 4) != 0 || GetU32(b + 4) != kCacheVersion ||
        std::memcmp(b + 8, c.key.data(), 32) != 0 || GetU64(b + 40) != limit)
        return false;
    try {
        // The sum covers the first 48 bytes, the part MarkVerified writes.
        const Digest d = Sha256(b, kMarkSize - 32);
        return std::memcmp(d.data(), b + kMarkSize - 32, 32) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

void ChunkCache::MarkVerified(const CachedChunk& c, uint64_t limit)
{
    // A valid mark already there is not rewritten, which saves a temporary file and a rename.
    if (!c.keyed || Verified(c, limit))
        return;
    Bytes head(kMarkMagic, kMarkMagic + 4);
    PutU32(head, kCacheVersion);
    head.insert(head.end(), c.key.begin(), c.key.end());
    PutU64(head, limit);
    // The 48-byte head plus the 32-byte sum that WriteAtomically appends makes kMarkSize.
    WriteAtomically(MarkPath(c.key, limit), head, nullptr);
}

void ChunkCache::Forget(const CachedChunk& c)
{
    // Only the whole-chain entry is removed; prefix entries and marks stay, and a failed unlink is
    // ignored.
    if (c.keyed)
        unlink(EntryPath(c.key).c_str());
}

bool ChunkCache::LoadDecoded(const Digest& key, uint64_t rawSize, const std::vector<uint64_t>& pieceSizes,
                             uint64_t* limit, bool* stateful, std::vector<uint32_t>* crcs) const
{
    // The piece count comes from the archive's record, which is in memory
    // already: the entry must be exactly this long, so nothing read from it
    // sizes an allocation.
    const uint64_t n = pieceSizes.size();
    // The piece count must be nonzero, no more than the raw size and able to fit the stored 32-bit
    // count.
    if (n == 0 || n > rawSize || n > UINT32_MAX)
        return false;
    // Example: three pieces give 61 + 36 + 32 = 129 bytes, and only a file of exactly that size is
    // read.
    const uint64_t expected = kDecodedFixed + n * kDecodedPiece + 32;
    int fd = open(DecodedPath(key).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    bool ok = false;
    try {
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) == expected) {
            Bytes b(static_cast<size_t>(expected));
            PReadAll(fd, b.data(), b.size(), 0, "cache entry " + DecodedPath(key));
            const uint8_t* p = b.data();
            // Offsets: magic 0, version 4, key 8, limit 40, flags 48, raw size 49, piece count 57;
            // the pieces start at 61.
            ok = std::memcmp(p, kDecodedMagic, 4) == 0 && GetU32(p + 4) == kCacheVersion &&
                 std::memcmp(p + 8, key.data(), key.size()) == 0 && (p[48] & ~1u) == 0 &&
                 GetU64(p + 49) == rawSize && GetU32(p + 57) == n;
            // Stored piece sizes must equal the archive's own, piece by piece.
            for (uint64_t i = 0; ok && i < n; ++i)
                ok = GetU64(p + kDecodedFixed + i * kDecodedPiece) == pieceSizes[size_t(i)];
            const Digest d = Sha256(p, size_t(expected - 32));
            ok = ok && std::memcmp(d.data(), p + expected - 32, 32) == 0;
            if (ok) {
                *limit = GetU64(p + 40);
                *stateful = (p[48] & 1) != 0;
                crcs->resize(size_t(n));
                for (uint64_t i = 0; i < n; ++i)
                    (*crcs)[size_t(i)] = GetU32(p + kDecodedFixed + i * kDecodedPiece + 8);
            }
        }
    } catch (const std::exception&) {
        ok = false; // unreadable: unpacked as if missing
    }
    close(fd);
    return ok;
}

bool ChunkCache::Known(const std::string& chain, const Bytes& coded, uint64_t rawSize,
                       const std::vector<uint64_t>& pieceSizes, uint64_t limit, bool last,
                       std::vector<uint32_t>* crcs) const
{
    try {
        uint64_t made = 0;
        bool stateful = false;
        const Digest key =
            DecodedKey(chain, Sha256(coded.data(), coded.size()), coded.size(), rawSize, pieceSizes);
        // Bound turns 0 into the largest value: an entry made under 64 MB holds for a limit of 0,
        // while one made with no limit holds only for a request of 0.
        return LoadDecoded(key, rawSize, pieceSizes, &made, &stateful, crcs) && Bound(made) <= Bound(limit) &&
               (last || !stateful);
    } catch (const std::exception&) {
        return false;
    }
}

void ChunkCache::StoreDecoded(const std::string& chain, const Digest& coded, uint64_t codedSize,
                              uint64_t rawSize, const std::vector<ChunkPiece>& pieces, uint64_t limit,
                              bool stateful)
{
    if (pieces.empty() || pieces.size() > UINT32_MAX)
        return;
    try {
        std::vector<uint64_t> sizes;
        for (const ChunkPiece& piece : pieces)
            sizes.push_back(piece.size);
        const Digest key = DecodedKey(chain, coded, codedSize, rawSize, sizes);
        uint64_t made = 0;
        bool madeStateful = false;
        std::vector<uint32_t> crcs;
        // The smaller limit says more: it holds for every larger one.
        if (LoadDecoded(key, rawSize, sizes, &made, &madeStateful, &crcs) && Bound(made) <= Bound(limit) &&
            madeStateful == stateful)
            return;
        // Writes the layout that LoadDecoded reads, without the sum that WriteAtomically appends.
        Bytes head(kDecodedMagic, kDecodedMagic + 4);
        PutU32(head, kCacheVersion);
        head.insert(head.end(), key.begin(), key.end());
        PutU64(head, limit);
        head.push_back(stateful ? 1 : 0);
        PutU64(head, rawSize);
        PutU32(head, uint32_t(pieces.size()));
        for (const ChunkPiece& piece : pieces) {
            PutU64(head, piece.size);
            PutU32(head, piece.crc);
        }
        WriteAtomically(DecodedPath(key), head, nullptr);
    } catch (const std::exception& e) {
        Note(std::string("  cache: ") + e.what() + "; not stored");
    }
}

uint64_t ChunkCache::DiskUse()
{
    uint64_t use = 0;
    DIR* d = opendir(dir_.c_str());
    // An unreadable folder reports the largest use, so WriteAtomically refuses to store.
    if (!d)
        return ~0ull;
    while (dirent* ent = readdir(d)) {
        const std::string name = ent->d_name;
        struct stat st;
        const std::string path = dir_ + "/" + name;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // The temporary file of a run that was killed while writing.
        uint64_t pid;
        // A leftover temporary file whose process no longer exists is removed rather than counted;
        // if its pid now belongs to another process, the file stays and is counted.
        if (name.rfind(kTempPrefix, 0) == 0) {
            std::string rest = name.substr(sizeof kTempPrefix - 1);
            rest = rest.substr(0, rest.find('-'));
            if (ParseUint(rest, &pid) && pid > 0 && pid < (1u << 31) && kill(pid_t(pid), 0) != 0 &&
                errno == ESRCH) {
                unlink(path.c_str());
                continue;
            }
        }
        use += uint64_t(st.st_size);
    }
    closedir(d);
    return use;
}

bool ChunkCache::WriteAtomically(const std::string& path, const Bytes& header, const Bytes* body)
{
    // The size counts the 32-byte sum appended after header and body.
    const uint64_t size = header.size() + (body ? body->size() : 0) + 32;
    // A limit of 0 makes the cache read only.
    if (limit_ == 0)
        return false;
    const uint64_t use = DiskUse();
    // Checked as a difference so that use plus size cannot overflow.
    if (use > limit_ || size > limit_ - use) {
        Note("  cache: " + dir_ + " is at its limit (" + std::to_string(limit_ >> 20) + " MB); not stored");
        return false;
    }
    // Pid and per-object serial make the name unique across runs and writes, and O_EXCL refuses
    // any file already there.
    const std::string temp =
        dir_ + "/" + kTempPrefix + std::to_string(getpid()) + "-" + std::to_string(++serial_);
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    bool ok = false;
    try {
        Hasher h;
        h.Add(header.data(), header.size());
        if (body)
            h.Add(body->data(), body->size());
        const Digest sum = h.Done();
        WriteAll(fd, header.data(), header.size(), temp);
        if (body)
            WriteAll(fd, body->data(), body->size(), temp);
        WriteAll(fd, sum.data(), sum.size(), temp);
        ok = true;
    } catch (const std::exception& e) {
        Note(std::string("  cache: ") + e.what() + "; not stored");
    }
    // A failed close can mean data never reached the file, so it also discards the entry.
    if (close(fd) != 0)
        ok = false;
    // Readers see the whole entry or none: several runs may share the folder.
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace arc
