#pragma once
// Finding uncompressed sound and pictures in a chunk: WAV and AIFF PCM
// (8, 16, 24 bits), BMP (24/32 bits), PNM (P5, P6 with 8-bit samples) and
// uncompressed TGA (grey 8, true colour 24/32). The scanner runs only when
// packing; what it finds is written as explicit regions at the head of a
// stage's output, so unpacking never guesses.
#include "../common/chain.h"

#include <optional>

namespace arc {

struct MediaRegion {
    enum Kind : uint8_t { Audio = 1, Image = 2 };
    Kind kind = Audio;
    uint64_t start = 0; // offset in the chunk, bytes
    uint64_t size = 0;  // bytes; a whole number of frames (audio) or rows (images)
    // Audio: a frame is channels x bytesPerSample bytes.
    uint32_t channels = 0;
    uint32_t bytesPerSample = 0;  // 1..3
    bool bigEndian = false;       // AIFF
    bool unsignedSamples = false; // 8-bit WAV
    uint32_t sampleRate = 0;      // Hz, as the header says (0 when unknown)
    // Images: rows of `stride` bytes, of which the first `rowBytes` hold
    // pixels of `pixelBytes` bytes (one byte per channel).
    uint32_t pixelBytes = 0; // 1..4
    uint64_t rowBytes = 0;
    uint64_t stride = 0;

    uint64_t Unit() const { return kind == Audio ? uint64_t(channels) * bytesPerSample : stride; }
};

// What the scanner carries into the next chunk of a block: a file whose
// samples or rows run on past the chunk's end.
struct MediaState : StageState {
    std::optional<MediaRegion> pending; // its layout; start and size unused
    uint64_t left = 0;                  // bytes of it still to come
};

// The regions of one chunk, in order and not overlapping. Regions smaller
// than minSize bytes are left out.
std::vector<MediaRegion> FindMedia(const Bytes& chunk, const StageEnv& env, uint64_t minSize = 1024);

// The region layout as the stage heads store it, and its checked reader.
void PutRegion(Bytes& out, const MediaRegion& r, uint64_t gap);
// Reads one region whose gap starts at `pos`; checks it lies within `total`
// bytes and its layout is sane. Throws RunError("damaged <what>").
MediaRegion GetRegion(Reader& rd, uint64_t pos, uint64_t total);

} // namespace arc
