#pragma once
// The test of -t: each chunk unpacked again as it is packed (ChunkTest,
// TestChunk), and the written part read back (TestPart).
#include "presets.h"

#include "../common/cache.h"

#include <cstdint>
#include <string>
#include <vector>

namespace arc {

// The test of -t, made while packing: each chunk is unpacked again from
// the bytes just written, still in memory, through the chain as the record
// names it, and every file's share of the chunk is compared by its CRC-32
// with what was read from the file. The decoder meets the same limits as a
// later `t` or `x`. A stage that keeps data from one chunk to the next
// (the repetition filter's window) would keep it twice, for packing and for
// the test; such a block, once it goes on past its first chunk, is tested
// after the part is written instead (TestPart), so that memory stays as it
// was. The chain's last stage may test itself while it packs (SelfTest):
// then the chunk is unpacked from that stage's input, through the stages
// before it.
class ChunkTest {
public:
    ChunkTest(const Group& g, const StageEnv& env, const std::string& what);

    // What the last stage is offered for the next chunk: nothing once the
    // block is left to the test after writing.
    SelfTest* Offer();

    // n bytes of file `name` were added to the chunk being filled.
    void Add(const std::string* name, const uint8_t* p, size_t n);

    // The chunk of rawSize bytes was written as `coded`; more chunks follow
    // unless last. False once the block is left to the test after writing.
    bool Check(Bytes&& coded, uint64_t rawSize, bool last);

    bool Deferred() const { return deferred_; }
    // The block's chain text as recorded, and the files' shares of the
    // chunk being filled (size, CRC-32 of what was read).
    const std::string& Text() const { return text_; }
    std::vector<ChunkPiece> Pieces() const;
    // The last chunk checked left stage state behind.
    bool LeftState() const { return leftState_; }
    bool SelfTested() const { return selfTested_; }
    // The chunk was tested by an earlier run (a cache entry that passed this
    // test under the same limits): its pieces go untested. Only for a chunk
    // that leaves no state for the next one, or the block's last.
    void Skip() { pieces_.clear(); }
    // Nothing carried over from the chunks before.
    bool Idle() const;

private:
    Bytes Unpack(Bytes&& coded);

    struct Piece {
        const std::string* name;
        uint64_t size;
        uint32_t crc;
    };
    std::string what_;
    std::string text_;
    Chain chain_;
    Chain lower_; // the chain less its last stage
    StageEnv env_;
    StageStates states_;
    std::vector<Piece> pieces_;
    bool deferred_ = false;
    bool leftState_ = false;
    SelfTest self_;
    bool selfTested_ = false;
};

// The test of one chunk, through the cache: a chunk the cache gave with
// bytes that passed this test before under the same unpacking limit is not
// tested again; one that passes now is marked, one that fails leaves it.
// A chunk that passes from no stage state is also kept as checked for a
// later `t` of the archive (its bytes as written, the CRC-32 of its pieces),
// so that `t` need not unpack it again.
void TestChunk(ChunkTest& tester, ChunkCache* cache, const CachedChunk& cached, Bytes&& coded, uint64_t raw,
               bool last, const StageEnv& unpackEnv);

// Checks a written part: its record as read back must be the one written,
// every chunk's head and checksum as on disk must hold, and the blocks not
// yet tested (untested[i]) are unpacked and their files' checksums compared.
void TestPart(int fd, const std::string& what, const StageEnv& env, uint64_t start,
              const std::vector<BlockEntry>& written, const std::vector<LinkEntry>& links,
              const std::vector<bool>& untested);

} // namespace arc
