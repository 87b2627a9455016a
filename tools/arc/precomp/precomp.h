#pragma once
// The recompression stage's parts: a deflate reader that also reports how the
// stream was cut into blocks, the searches that find the encoder settings
// re-creating a stream bit for bit, and the coders that re-create it.
#include "../common/util.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace arc::precomp {

// What reading a deflate stream tells about the encoder that made it.
struct DeflateInfo {
    size_t size = 0;         // bytes of the stream, up to the end of its last block
    size_t blocks = 0;       // number of blocks
    size_t firstSymbols = 0; // literals and matches of the first block (not stored)
    int firstType = -1;      // 0 stored, 1 fixed, 2 dynamic
    bool anyMatch = false;
    bool allDistOne = true; // every match reaches back one byte (run-length coder)
    bool allFixed = true;   // every block uses the fixed codes
    uint32_t maxDist = 0;   // the farthest match distance, bytes
};

enum class InflateResult { Ok, Bad, TooLarge };

// Decodes the raw deflate stream at p (at most n bytes) into *out, which may
// grow to maxOut bytes; the stream must end within the n bytes.
InflateResult Inflate(const uint8_t* p, size_t n, size_t maxOut, Bytes* out, DeflateInfo* info);

// zlib's deflate settings.
struct ZlibParams {
    uint8_t level = 6;    // 1..9
    uint8_t memLevel = 8; // 1..9
    uint8_t window = 15;  // log2 of the window, 9..15
    uint8_t strategy = 0; // Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED
};

// What the stream's wrapper says about its encoder: the zlib header's window
// and level class (-1 when the stream has no zlib header).
struct ZlibHint {
    int window = -1;
    int levelClass = -1; // FLEVEL: 0 fastest, 1 fast, 2 default, 3 best
};

// Finds zlib settings that re-create the deflate stream d (dn bytes) from
// raw; tries the likely ones first and each only until its first wrong byte.
bool FindZlibParams(const Bytes& raw, const uint8_t* d, size_t dn, const DeflateInfo& info,
                    const ZlibHint& hint, bool intense, ZlibParams* found);
// Re-creates a stream; false when zlib does not produce exactly size bytes.
bool ZlibDeflate(const Bytes& raw, const ZlibParams& p, size_t size, Bytes* out);

// GNU gzip's own deflate, through Debian's gzip program on a pipe (levels
// 1..9), as data of the stage's first layout is unpacked: exactly size
// bytes, else false.
bool GzipAvailable();
bool GzipDeflate(const Bytes& raw, int level, size_t size, Bytes* out);
// The same deflate as GNU gzip's at each level 1..9, by our own encoder:
// GnuMatches tells whether level makes exactly d from raw, stopping at the
// first block that differs; GnuDeflate makes exactly size bytes, else false.
bool GnuMatches(const Bytes& raw, int level, const uint8_t* d, size_t dn);
bool GnuDeflate(const Bytes& raw, int level, size_t size, Bytes* out);
// Which gzip levels can have cut the stream into blocks as it is cut.
bool GzipBlocksPossible(const DeflateInfo& info);

// bzip2 through libbz2. BzipDecode reads the stream at p (at most n bytes)
// into *out (up to maxOut bytes) and sets *used to the stream's length.
InflateResult BzipDecode(const uint8_t* p, size_t n, size_t maxOut, Bytes* out, size_t* used);
bool BzipEncode(const Bytes& raw, int level, size_t size, Bytes* out);

// The extent of the JPEG file at p (to its end marker) and its size in
// coefficients (width x height x components); false when it is no JPEG.
bool JpegExtent(const uint8_t* p, size_t n, size_t* size, uint64_t* pixels);
// Bytes libjxl needs at most to transcode such a JPEG (packing), and to
// give the JPEG back from what it made (unpacking).
uint64_t JpegPackMemory(uint64_t pixels, size_t size);
uint64_t JpegUnpackMemory(uint64_t pixels, size_t size);

// JPEG through libjxl's lossless transcoding. JpegToJxl keeps the image only
// when the decoder gives the same bytes back (checked here); memLimit bounds
// libjxl's allocations, bytes (0 = none).
bool JpegToJxl(const uint8_t* jpeg, size_t n, uint64_t memLimit, Bytes* jxl);
// The JPEG of a stored image; exactly size bytes, else false.
bool JxlToJpeg(const uint8_t* jxl, size_t n, size_t size, uint64_t memLimit, Bytes* jpeg);

// Runs argv[0] (a full path) with input written to its stdin and its stdout
// handed to sink piece by piece; sink returns false to stop the program
// early. Returns true when the program ran to the end with status 0 and
// sink never stopped it.
bool RunOnPipe(const std::vector<std::string>& argv, const uint8_t* input, size_t size,
               const std::function<bool(const uint8_t*, size_t)>& sink);

} // namespace arc::precomp
