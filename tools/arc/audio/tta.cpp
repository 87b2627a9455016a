// The lossless sound coder tta: the PCM samples of every WAV or AIFF file
// the scanner finds (mm/media.h) become a FLAC stream (libFLAC, in memory);
// everything else in the chunk (headers, other files) is kept byte for byte
// and packed with LZMA when that is smaller. Every FLAC stream is decoded
// again while packing and compared with the samples; one that does not match
// or does not save space is dropped and its bytes stay with the rest.
//
// Output: version byte, original size (varint), region count (varint), per
// region its layout (media.h) and its FLAC size (varint); then the rest's
// mode byte (0 stored, 1 the lzma stage's output), its size (varint) and
// bytes; then the FLAC streams in order.
#include "../common/stages.h"
#include "../mm/media.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cstring>

namespace arc {

namespace {

constexpr uint8_t kVersion = 1;
constexpr uint32_t kMaxFlacChannels = 8;     // FLAC's own limit
constexpr uint64_t kFramesPerCall = 1 << 16; // samples per channel handed to libFLAC at once
constexpr uint64_t kMaxChunk = 1ull << 31;   // bytes; the packer's chunks are at most 1 GB
constexpr uint64_t kMinRest = 4096;          // bytes of the rest worth trying LZMA on

int32_t ReadSample(const uint8_t* p, const MediaRegion& r)
{
    const uint32_t n = r.bytesPerSample;
    uint32_t v = 0;
    for (uint32_t k = 0; k < n; ++k)
        v |= uint32_t(p[r.bigEndian ? n - 1 - k : k]) << (8 * k);
    if (r.unsignedSamples)
        return int32_t(v) - (1 << (8 * n - 1));
    uint32_t shift = 32 - 8 * n;
    return int32_t(v << shift) >> shift;
}

void WriteSample(uint8_t* p, const MediaRegion& r, int32_t s)
{
    const uint32_t n = r.bytesPerSample;
    uint32_t v = r.unsignedSamples ? uint32_t(s + (1 << (8 * n - 1))) : uint32_t(s);
    for (uint32_t k = 0; k < n; ++k)
        p[r.bigEndian ? n - 1 - k : k] = uint8_t(v >> (8 * k));
}

FLAC__StreamEncoderWriteStatus OnEncoded(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                         uint32_t, uint32_t, void* client)
{
    auto* out = static_cast<Bytes*>(client);
    out->insert(out->end(), buffer, buffer + bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// libFLAC's compression level of each -mN (m3 is flac -8).
uint32_t Level(uint64_t m) { return m <= 1 ? 5 : m == 2 ? 7 : 8; }

// The FLAC stream of one region's samples; empty when libFLAC refuses.
Bytes FlacEncode(const uint8_t* d, const MediaRegion& r, uint32_t level, unsigned threads)
{
    Bytes out;
    FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
    if (!e)
        throw RunError("tta: out of memory");
    const uint64_t frames = r.size / r.Unit();
    uint32_t rate = FLAC__format_sample_rate_is_valid(r.sampleRate) && r.sampleRate ? r.sampleRate : 44100;
    bool ok = FLAC__stream_encoder_set_channels(e, r.channels) &&
              FLAC__stream_encoder_set_bits_per_sample(e, 8 * r.bytesPerSample) &&
              FLAC__stream_encoder_set_sample_rate(e, rate) &&
              FLAC__stream_encoder_set_compression_level(e, level) &&
              FLAC__stream_encoder_set_streamable_subset(e, false) &&
              FLAC__stream_encoder_set_total_samples_estimate(e, frames);
    (void)threads; // libFLAC 1.4.2 codes on one thread
    if (ok && FLAC__stream_encoder_init_stream(e, OnEncoded, nullptr, nullptr, nullptr, &out) ==
                  FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        std::vector<FLAC__int32> buf;
        for (uint64_t f = 0; f < frames && ok; f += kFramesPerCall) {
            uint64_t take = std::min(kFramesPerCall, frames - f);
            buf.resize(take * r.channels);
            const uint8_t* p = d + f * r.Unit();
            for (size_t i = 0; i < buf.size(); ++i, p += r.bytesPerSample)
                buf[i] = ReadSample(p, r);
            ok = FLAC__stream_encoder_process_interleaved(e, buf.data(), uint32_t(take));
        }
        ok = FLAC__stream_encoder_finish(e) && ok;
    } else {
        ok = false;
    }
    FLAC__stream_encoder_delete(e);
    if (!ok)
        out.clear();
    return out;
}

struct DecodeJob {
    const uint8_t* in;
    size_t left;
    uint8_t* out;
    const MediaRegion* r;
    uint64_t frames; // expected
    uint64_t done = 0;
    bool failed = false;
};

FLAC__StreamDecoderReadStatus OnRead(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                     void* client)
{
    auto* j = static_cast<DecodeJob*>(client);
    if (j->left == 0) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    size_t n = std::min(*bytes, j->left);
    std::memcpy(buffer, j->in, n);
    j->in += n;
    j->left -= n;
    *bytes = n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus OnDecoded(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                         const FLAC__int32* const buffer[], void* client)
{
    auto* j = static_cast<DecodeJob*>(client);
    const MediaRegion& r = *j->r;
    const uint32_t n = frame->header.blocksize;
    if (frame->header.channels != r.channels || frame->header.bits_per_sample != 8 * r.bytesPerSample ||
        n > j->frames - j->done) {
        j->failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    uint8_t* p = j->out + j->done * r.Unit();
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t c = 0; c < r.channels; ++c, p += r.bytesPerSample)
            WriteSample(p, r, buffer[c][i]);
    j->done += n;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void OnError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client)
{
    static_cast<DecodeJob*>(client)->failed = true;
}

// Decodes one FLAC stream into the region's place; false when the stream is
// damaged or does not hold exactly the region's samples.
bool FlacDecode(const uint8_t* in, size_t size, uint8_t* out, const MediaRegion& r)
{
    DecodeJob j{in, size, out, &r, r.size / r.Unit()};
    FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
    if (!d)
        throw RunError("tta: out of memory");
    FLAC__stream_decoder_set_md5_checking(d, false);
    bool ok = FLAC__stream_decoder_init_stream(d, OnRead, nullptr, nullptr, nullptr, nullptr, OnDecoded,
                                               nullptr, OnError, &j) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    ok = ok && FLAC__stream_decoder_process_until_end_of_stream(d);
    FLAC__stream_decoder_delete(d);
    return ok && !j.failed && j.done == j.frames && j.left == 0;
}

} // namespace

// What packing holds, at most: the FLAC streams (smaller than their
// regions, each grown as libFLAC writes it), the decoded copy that checks
// one, libFLAC's coder; then the rest of the bytes, a copy of it for the
// lzma stage and that stage's own need, and the output (the rest and the
// streams, the input's size at most). Unpacking: the output and libFLAC.
uint64_t TtaPackMemory(const Options&, uint64_t n, const StageEnv& env, StageNeed* sn)
{
    StageEnv one = env;
    one.threads = 1;
    StageNeed lzma;
    lzma.blockBytes = n;
    const uint64_t packRest = FindMethod("lzma")->packMemory(Options(), n, one, &lzma);
    const uint64_t flac = 2 * n + n + (8 << 20);
    const uint64_t rest = n + 2 * n + n + packRest;
    sn->outBound = 64 + n + 48 * (n / 4096 + 1);
    sn->unpack = 2 * n + lzma.unpack + (8 << 20);
    return std::max(flac, rest) + sn->outBound;
}

Bytes TtaEncode(const Options& opt, Bytes&& in, const StageEnv& env, std::string* eff)
{
    const uint32_t level = Level(opt.Get("mode", 3));
    std::vector<MediaRegion> found = FindMedia(in, env, 4096);
    std::vector<MediaRegion> regions;
    std::vector<Bytes> streams;
    Bytes check;
    for (const MediaRegion& r : found) {
        if (r.kind != MediaRegion::Audio || r.channels > kMaxFlacChannels)
            continue;
        Bytes flac = FlacEncode(in.data() + r.start, r, level, env.threads);
        if (flac.empty() || flac.size() >= r.size)
            continue;
        check.assign(r.size, 0);
        if (!FlacDecode(flac.data(), flac.size(), check.data(), r) ||
            !std::equal(check.begin(), check.end(), in.begin() + long(r.start)))
            continue;
        regions.push_back(r);
        streams.push_back(std::move(flac));
    }
    check = Bytes();

    // The rest: every byte outside the coded regions, in order.
    Bytes rest;
    uint64_t pos = 0, sound = 0, coded = 0;
    for (const MediaRegion& r : regions) {
        rest.insert(rest.end(), in.begin() + long(pos), in.begin() + long(r.start));
        pos = r.start + r.size;
    }
    rest.insert(rest.end(), in.begin() + long(pos), in.end());
    const uint64_t n = in.size();
    in = Bytes();

    uint8_t mode = 0;
    std::string restText = "stored";
    if (rest.size() >= kMinRest) {
        // One thread: the lzma stage's threaded form depends on the count.
        StageEnv one = env;
        one.threads = 1;
        std::string lzmaEff;
        Bytes packed = FindMethod("lzma")->encode(Options(), Bytes(rest), one, &lzmaEff);
        if (packed.size() < rest.size()) {
            rest = std::move(packed);
            mode = 1;
            restText = lzmaEff;
        }
    }

    Bytes out;
    out.push_back(kVersion);
    PutVar(out, n);
    PutVar(out, regions.size());
    pos = 0;
    for (size_t i = 0; i < regions.size(); ++i) {
        PutRegion(out, regions[i], regions[i].start - pos);
        PutVar(out, streams[i].size());
        pos = regions[i].start + regions[i].size;
        sound += regions[i].size;
        coded += streams[i].size();
    }
    out.push_back(mode);
    PutVar(out, rest.size());
    out.insert(out.end(), rest.begin(), rest.end());
    for (const Bytes& s : streams)
        out.insert(out.end(), s.begin(), s.end());
    *eff = "tta:m" + std::to_string(opt.Get("mode", 3)) + " (FLAC level " + std::to_string(level) + ": " +
           std::to_string(regions.size()) + " regions, " + SizeText(sound) + " of sound to " +
           SizeText(coded) + "; the rest " + restText + ")";
    return out;
}

Bytes TtaDecode(Bytes&& in, const StageEnv& env)
{
    Reader rd(in, "tta data");
    if (rd.U8() != kVersion)
        rd.Fail();
    const uint64_t n = rd.Var();
    const uint64_t count = rd.Var();
    if (n > kMaxChunk || count > rd.Left() / 7) // a region's head takes at least 7 bytes
        rd.Fail();
    if (env.memDecompress && n > env.memDecompress)
        throw RunError("tta data needs " + std::to_string((n >> 20) + 1) +
                       " MB to unpack, more than the -ld limit");
    std::vector<MediaRegion> regions;
    std::vector<uint64_t> sizes;
    uint64_t pos = 0, sound = 0, coded = 0;
    for (uint64_t i = 0; i < count; ++i) {
        MediaRegion r = GetRegion(rd, pos, n);
        if (r.kind != MediaRegion::Audio || r.channels > kMaxFlacChannels)
            rd.Fail();
        uint64_t size = rd.Var();
        if (coded > rd.Left() || size > rd.Left() - coded)
            rd.Fail();
        pos = r.start + r.size;
        sound += r.size;
        coded += size;
        regions.push_back(r);
        sizes.push_back(size);
    }
    const uint8_t mode = rd.U8();
    const uint64_t restSize = rd.Var();
    if (mode > 1 || restSize > rd.Left() || rd.Left() - restSize != coded)
        rd.Fail();
    const uint64_t restRaw = n - sound;
    const uint8_t* restData = rd.Take(size_t(restSize));
    Bytes rest(restData, restData + restSize);
    if (mode == 1) {
        // The lzma stage's head names its size: it must be the rest's.
        Reader head(rest, "tta data");
        head.U8();
        if (head.Var() != restRaw)
            rd.Fail();
        rest = FindMethod("lzma")->decode(std::move(rest), env);
    }
    if (rest.size() != restRaw)
        rd.Fail();

    Bytes out(n);
    pos = 0;
    size_t from = 0;
    for (size_t i = 0; i < regions.size(); ++i) {
        const MediaRegion& r = regions[i];
        std::copy(rest.begin() + long(from), rest.begin() + long(from + (r.start - pos)),
                  out.begin() + long(pos));
        from += r.start - pos;
        const uint8_t* flac = rd.Take(size_t(sizes[i]));
        if (!FlacDecode(flac, sizes[i], out.data() + r.start, r))
            throw RunError("damaged tta data (FLAC stream)");
        pos = r.start + r.size;
    }
    std::copy(rest.begin() + long(from), rest.end(), out.begin() + long(pos));
    return out;
}

} // namespace arc
