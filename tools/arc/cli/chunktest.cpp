/*
 * Tests each chunk while packing by unpacking it again and comparing every file's share by CRC-32,
 * and tests a written part afterwards by reading it back. A ChunkTest gathers pieces with Add
 * while a chunk fills, offers the last stage a SelfTest slot through Offer, and decodes and
 * compares in Check once the chunk is written. Pieces must be added in the chunk's byte order,
 * since Check walks them as consecutive spans. TestChunk wraps Check with the cache, and TestPart
 * compares the record read back with the one written and unpacks the blocks left untested.
 */
#include "chunktest.h"

#include <algorithm>
#include <optional>

namespace arc {

namespace {

// The SHA-256 of a chunk's bytes for the cache, or nothing: no fault of the
// cache fails a run.
std::optional<Digest> CacheHash(const Bytes& b)
{
    try {
        return Sha256(b.data(), b.size());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

// A chain text that does not parse fails the test as a RunError; an empty text leaves chain_ and
// lower_ empty.
ChunkTest::ChunkTest(const Group& g, const StageEnv& env, const std::string& what)
    : what_(what), text_(g.text)
{
    if (!g.text.empty()) {
        try {
            chain_ = ParseChain(g.text);
        } catch (const UserError& e) {
            throw RunError("test of " + what + " failed: " + e.what());
        }
    }
    env_ = BlockUnpackEnv(chain_, env);
    if (!chain_.empty())
        lower_.assign(chain_.begin(), chain_.end() - 1);
}

// Resetting self_ leaves it Untested unless the last stage fills it for this chunk.
SelfTest* ChunkTest::Offer()
{
    self_ = SelfTest{};
    return deferred_ ? nullptr : &self_;
}

void ChunkTest::Add(const std::string* name, const uint8_t* p, size_t n)
{
    if (n == 0)
        return;
    // Pieces are told apart by the name pointer, not its text: consecutive adds from one file
    // merge and extend its CRC-32, while a file that comes back after another starts a new piece.
    if (pieces_.empty() || pieces_.back().name != name)
        pieces_.push_back({name, 0, 0});
    pieces_.back().size += n;
    pieces_.back().crc = Crc32(p, n, pieces_.back().crc);
}

bool ChunkTest::Check(Bytes&& coded, uint64_t rawSize, bool last)
{
    // The pieces are taken before the deferred test, so a deferred block drops them instead of
    // carrying them into the next chunk.
    std::vector<Piece> pieces = std::move(pieces_);
    pieces_.clear();
    if (deferred_)
        return false;
    Bytes data = Unpack(std::move(coded));
    if (data.size() != rawSize)
        throw RunError("damaged " + what_ + ": chunk size mismatch");
    // Pieces are consecutive spans: with pieces of 3 and 5 bytes, the first CRC covers bytes 0 to
    // 2 and the second bytes 3 to 7.
    uint64_t at = 0;
    for (const Piece& piece : pieces) {
        if (Crc32(data.data() + at, size_t(piece.size)) != piece.crc)
            throw RunError("test of " + what_ + " failed: " + *piece.name + " differs");
        at += piece.size;
    }
    // Read before states are cleared, so it reports the state this chunk left even when this chunk
    // starts the deferral.
    leftState_ = !Idle();
    // The chunk that first leaves state is still fully checked; only later chunks go untested, and
    // the last chunk never defers.
    if (!last && std::any_of(states_.begin(), states_.end(), [](const auto& st) { return st != nullptr; })) {
        states_.clear();
        deferred_ = true;
    }
    return !deferred_;
}

std::vector<ChunkPiece> ChunkTest::Pieces() const
{
    std::vector<ChunkPiece> out;
    for (const Piece& piece : pieces_)
        out.push_back({piece.size, piece.crc});
    return out;
}

bool ChunkTest::Idle() const
{
    return !deferred_ &&
           std::none_of(states_.begin(), states_.end(), [](const auto& st) { return st != nullptr; });
}

Bytes ChunkTest::Unpack(Bytes&& coded)
{
    if (self_.result == SelfTest::Failed)
        throw RunError("test of " + what_ + " failed: " + self_.problem);
    if (self_.result == SelfTest::Untested)
        return DecodeChunk(chain_, std::move(coded), env_, &states_, what_);
    // With a self-test result, the coded bytes are freed and only the stages before the last
    // decode the last stage's own input.
    selfTested_ = true;
    Bytes().swap(coded);
    return DecodeChunk(lower_, std::move(self_.input), env_, &states_, what_);
}

void TestChunk(ChunkTest& tester, ChunkCache* cache, const CachedChunk& cached, Bytes&& coded, uint64_t raw,
               bool last, const StageEnv& unpackEnv)
{
    const uint64_t limit = unpackEnv.memDecompress;
    // The chunk starts from no carried state, so its result can be stored for a later t; the
    // pieces are copied now because Check and Skip empty them.
    const bool alone = cache && !tester.Text().empty() && tester.Idle();
    const std::vector<ChunkPiece> pieces = alone ? tester.Pieces() : std::vector<ChunkPiece>();
    // A cache hit is skipped only if it is the block's last chunk, or it needs no earlier state
    // and none is carried, and it passed before under this same limit.
    if (cache && cached.hit && (last || (!cached.stateful && tester.Idle())) &&
        cache->Verified(cached, limit)) {
        if (const std::optional<Digest> d = alone ? CacheHash(coded) : std::nullopt)
            cache->StoreDecoded(tester.Text(), *d, coded.size(), raw, pieces, limit, cached.stateful);
        tester.Skip();
        Note("  cache: the chunk passed this test before; not tested again");
        return;
    }
    // Read before Check, which may set deferral only after testing this chunk.
    const bool tested = !tester.Deferred();
    // Check takes the bytes; the entry for `t` is keyed by their hash.
    const uint64_t codedSize = coded.size();
    // The hash must be taken before Check consumes the bytes; a hash that fails only means nothing
    // is stored.
    const std::optional<Digest> written = alone && tested ? CacheHash(coded) : std::nullopt;
    try {
        tester.Check(std::move(coded), raw, last);
    } catch (...) {
        if (cache)
            cache->Forget(cached);
        throw;
    }
    if (cache && tested)
        cache->MarkVerified(cached, limit);
    if (written)
        cache->StoreDecoded(tester.Text(), *written, codedSize, raw, pieces, limit, tester.LeftState());
}

void TestPart(int fd, const std::string& what, const StageEnv& env, uint64_t start,
              const std::vector<BlockEntry>& written, const std::vector<LinkEntry>& links,
              const std::vector<bool>& untested)
{
    // Only the new part's entries are kept; the others are read and let go.
    std::optional<PartInfo> found;
    ScanOptions options;
    options.onPart = [&](const PartInfo& p) {
        if (p.start == start)
            found = p;
    };
    ScanArchive(fd, what, options);
    const PartInfo* part = found ? &*found : nullptr;
    auto sameFiles = [](const std::vector<FileEntry>& a, const std::vector<FileEntry>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const FileEntry& x, const FileEntry& y) {
            return x.name == y.name && x.size == y.size && x.crc == y.crc && x.mtimeNs == y.mtimeNs &&
                   x.mode == y.mode;
        });
    };
    bool same = part && part->blocks.size() == written.size();
    for (size_t i = 0; same && i < written.size(); ++i) {
        const BlockEntry& a = part->blocks[i];
        const BlockEntry& b = written[i];
        same = a.chain == b.chain && a.used == b.used && a.offset == b.offset && a.length == b.length &&
               sameFiles(a.files, b.files);
    }
    // A null part has already made same false, so part is not dereferenced here.
    same = same && std::equal(part->links.begin(), part->links.end(), links.begin(), links.end(),
                              [](const LinkEntry& x, const LinkEntry& y) {
                                  return x.name == y.name && x.target == y.target && x.mtimeNs == y.mtimeNs;
                              });
    if (!same)
        throw RunError("test of " + what + " failed: the new part cannot be read");
    for (size_t bi = 0; bi < part->blocks.size(); ++bi) {
        const BlockEntry& b = part->blocks[bi];
        // Blocks past the end of untested, or not flagged, get only their chunk heads and
        // checksums checked; flagged ones are unpacked whole.
        if (bi >= untested.size() || !untested[bi]) {
            CheckBlockChunks(fd, *part, b, what);
            continue;
        }
        size_t idx = 0;
        uint64_t done = 0;
        uint32_t crc = 0;
        // Closes each file whose byte count is reached, including zero-size files that follow it,
        // and resets the count and CRC for the next.
        auto check = [&]() {
            while (idx < b.files.size() && done == b.files[idx].size) {
                if (crc != b.files[idx].crc)
                    throw RunError("test of " + what + " failed: " + b.files[idx].name + " differs");
                ++idx;
                done = 0;
                crc = 0;
            }
        };
        check();
        ReadBlock(
            fd, *part, b, env,
            [&](const Bytes& data) {
                size_t off = 0;
                while (off < data.size()) {
                    if (idx >= b.files.size())
                        throw RunError("test of " + what + " failed: extra data");
                    // A chunk may span files: with files of 3 and 5 bytes and a 6-byte chunk, 3
                    // bytes close the first file and 3 start the second, which the next chunk
                    // completes.
                    size_t take = size_t(std::min<uint64_t>(b.files[idx].size - done, data.size() - off));
                    crc = Crc32(data.data() + off, take, crc);
                    done += take;
                    off += take;
                    check();
                }
            },
            what);
        check();
        // Files still open after the last chunk mean the block held less data than its record
        // lists.
        if (idx != b.files.size())
            throw RunError("test of " + what + " failed: data missing");
    }
}

} // namespace arc
