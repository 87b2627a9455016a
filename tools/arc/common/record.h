#pragma once
// The packed record of a part (part version 3): the names, sizes, times,
// modes and checksums laid out column by column and packed by LZMA.
// FORMAT.md describes the bytes.
#include "archive.h"

namespace arc {

constexpr uint32_t kPartVersionPacked = 3;

Bytes PackRecord(const std::vector<BlockEntry>& blocks, const std::vector<FolderEntry>& folders,
                 int64_t createdNs);

// Fills part's time, blocks and folders; throws RunError ("damaged part
// record") on any fault. Blocks must lie within dataSize bytes of data.
void UnpackRecord(const Bytes& packed, PartInfo* part, uint64_t dataSize);

} // namespace arc
