#pragma once
// The packed record of a part (part versions 3 to 5): the names, sizes,
// times, modes and checksums laid out column by column and packed by LZMA.
// Version 4 (written now) keeps the time written outside the packed columns;
// version 5 (written for a part that holds symbolic links) is version 4
// with the links' columns at the end.
// FORMAT.md describes the bytes.
#include "archive.h"

#include <algorithm>

namespace arc {

// A record that would take more memory than the reader may give it: a
// message naming the need and the limit (the part is then not read).
struct RecordTooLarge : RunError {
    using RunError::RunError;
};

// What the records of an archive take in memory while they are read and
// kept: the record's own bytes, its unpacked columns and every entry made
// from them, charged before each is allocated, against one limit for the
// whole archive (-ld, or the default unpacking limit).
class RecordBudget {
public:
    explicit RecordBudget(uint64_t limit) : limit_(limit) {}
    // Charges `bytes`; RecordTooLarge when the limit would be passed.
    void Take(uint64_t bytes);
    void Give(uint64_t bytes) { held_ -= std::min(bytes, held_); }
    uint64_t Held() const { return held_; }

private:
    uint64_t limit_;
    uint64_t held_ = 0;
};

// What one entry of a record costs in memory besides its name's bytes: the
// entry itself and the reader's own tables of it (names sorted, sets of
// names, with the allocator's room), rounded up.
constexpr uint64_t kFileEntryCost = 160;
constexpr uint64_t kFolderEntryCost = 128;
constexpr uint64_t kBlockEntryCost = 256;
constexpr uint64_t kLinkEntryCost = 160;

constexpr uint32_t kPartVersionPacked = 3;
constexpr uint32_t kPartVersionTimed = 4;
constexpr uint32_t kPartVersionLinks = 5;

// version: kPartVersionTimed (written now), kPartVersionLinks (links must
// be empty otherwise) or kPartVersionPacked (for the tests that read older
// parts).
Bytes PackRecord(const std::vector<BlockEntry>& blocks, const std::vector<FolderEntry>& folders,
                 int64_t createdNs, uint32_t version = kPartVersionTimed,
                 const std::vector<LinkEntry>& links = {});

// Fills part's time, blocks and folders; throws RunError ("damaged part
// record") on any fault. Blocks must lie within dataSize bytes of data.
// version: kPartVersionPacked, kPartVersionTimed or kPartVersionLinks. What the record takes is
// charged to *budget before it is allocated; the columns' bytes are given
// back once they are read, the entries stay charged (null: no limit).
void UnpackRecord(const Bytes& packed, PartInfo* part, uint64_t dataSize, uint32_t version,
                  RecordBudget* budget = nullptr);

// Throws RunError ("damaged part record") when two blocks of a part share a
// byte of its data: each packed range is read for one block only. (Blocks
// of no bytes, of empty files only, share nothing.)
void CheckBlocksApart(const std::vector<BlockEntry>& blocks);

} // namespace arc
