// bzip2 streams through libbz2: the block size (level) is in the stream's
// header, and libbz2 makes the same bytes for it on every machine.
#include "precomp.h"

#include <bzlib.h>

#include <algorithm>

namespace arc::precomp {

// Decodes one stream into out, doubling it up to maxOut, and sets *used to the input it consumed.
// It returns Ok only at stream end and TooLarge when the output limit is reached first.
InflateResult BzipDecode(const uint8_t* p, size_t n, size_t maxOut, Bytes* out, size_t* used)
{
    out->clear();
    bz_stream s = {};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK)
        return InflateResult::Bad;
    InflateResult res = InflateResult::Bad;
    size_t have = 0;
    // The first buffer is four times the input, but at least 64 KiB, and never over maxOut.
    out->resize(std::min<size_t>(maxOut, std::max<size_t>(n * 4, 1 << 16)));
    s.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(p));
    size_t left = n;
    for (;;) {
        // libbz2 counts in unsigned ints, so input and output are fed in pieces of at most 2^30.
        if (s.avail_in == 0 && left) {
            s.avail_in = unsigned(std::min<size_t>(left, 1u << 30));
            left -= s.avail_in;
        }
        if (have == out->size()) {
            if (have >= maxOut) {
                res = InflateResult::TooLarge;
                break;
            }
            out->resize(std::min(maxOut, have * 2));
        }
        s.next_out = reinterpret_cast<char*>(out->data() + have);
        s.avail_out = unsigned(std::min<size_t>(out->size() - have, 1u << 30));
        unsigned before = s.avail_out;
        int r = BZ2_bzDecompress(&s);
        have += before - s.avail_out;
        if (r == BZ_STREAM_END) {
            res = InflateResult::Ok;
            break;
        }
        // Stops on a libbz2 error, or when all input is used while output room is left, as for a
        // truncated stream.
        if (r != BZ_OK || (s.avail_in == 0 && left == 0 && s.avail_out != 0))
            break;
    }
    *used = n - left - s.avail_in;
    BZ2_bzDecompressEnd(&s);
    out->resize(have);
    return res;
}

// Succeeds only if compressing raw at this level ends the stream at exactly size bytes; a level
// outside 1 to 9 fails.
bool BzipEncode(const Bytes& raw, int level, size_t size, Bytes* out)
{
    out->clear();
    if (level < 1 || level > 9)
        return false;
    bz_stream s = {};
    if (BZ2_bzCompressInit(&s, level, 0, 0) != BZ_OK)
        return false;
    // One byte more than the stream had shows output that runs too long.
    out->resize(size + 1);
    s.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(raw.data()));
    size_t left = raw.size(), have = 0;
    bool ok = false;
    for (;;) {
        if (s.avail_in == 0 && left) {
            s.avail_in = unsigned(std::min<size_t>(left, 1u << 30));
            left -= s.avail_in;
        }
        s.next_out = reinterpret_cast<char*>(out->data() + have);
        s.avail_out = unsigned(std::min<size_t>(size + 1 - have, 1u << 30));
        unsigned before = s.avail_out;
        // BZ_RUN while any input is left, and BZ_FINISH once all of it has been handed over.
        int r = BZ2_bzCompress(&s, left || s.avail_in ? BZ_RUN : BZ_FINISH);
        have += before - s.avail_out;
        if (r == BZ_STREAM_END) {
            ok = have == size;
            break;
        }
        // Output past size cannot match, so it stops early.
        if ((r != BZ_RUN_OK && r != BZ_FINISH_OK) || have > size)
            break;
    }
    BZ2_bzCompressEnd(&s);
    out->resize(have);
    return ok;
}

} // namespace arc::precomp
