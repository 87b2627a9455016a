#pragma once
// The packed record of a part (part versions 3 and 4): the names, sizes,
// times, modes and checksums laid out column by column and packed by LZMA.
// Version 4 (written now) keeps the time written outside the packed columns.
// FORMAT.md describes the bytes.
#include "archive.h"

namespace arc {

constexpr uint32_t kPartVersionPacked = 3;
constexpr uint32_t kPartVersionTimed = 4;

// version: kPartVersionTimed (written now) or kPartVersionPacked (for the
// tests that read older parts).
Bytes PackRecord(const std::vector<BlockEntry>& blocks, const std::vector<FolderEntry>& folders,
                 int64_t createdNs, uint32_t version = kPartVersionTimed);

// Fills part's time, blocks and folders; throws RunError ("damaged part
// record") on any fault. Blocks must lie within dataSize bytes of data.
// version: kPartVersionPacked or kPartVersionTimed.
void UnpackRecord(const Bytes& packed, PartInfo* part, uint64_t dataSize, uint32_t version);

} // namespace arc
