// LZMA through liblzma. Output: version byte (1: raw LZMA2, 2: .xz), original
// size (varint), dictionary size (u32), then the LZMA2 stream or .xz stream.
#include "../common/stages.h"

#include <lzma.h>

#include <algorithm>

namespace arc {

namespace {

constexpr uint8_t kVersion = 1;         // one raw LZMA2 stream
constexpr uint8_t kVersionThreaded = 2; // an .xz stream of blocks packed side by side

std::string LzmaMessage(lzma_ret r)
{
    switch (r) {
    case LZMA_MEM_ERROR:
        return "out of memory";
    case LZMA_MEMLIMIT_ERROR:
        return "memory limit reached";
    case LZMA_OPTIONS_ERROR:
        return "unsupported options";
    case LZMA_DATA_ERROR:
        return "data error";
    case LZMA_BUF_ERROR:
        return "unexpected end of data";
    default:
        return "error " + std::to_string(int(r));
    }
}

// Runs a prepared encoder over the whole input, appending to *out. The
// room for the largest output is reserved at once, so the buffer never
// moves; only what is written is touched (its size doubles as needed, from
// at most 1 MB).
void Run(lzma_stream* s, const Bytes& in, Bytes* out)
{
    const size_t head = out->size();
    out->reserve(head + lzma_stream_buffer_bound(in.size()));
    out->resize(head + std::min<size_t>(out->capacity() - head, 1 << 20));
    size_t used = head;
    s->next_in = in.data();
    s->avail_in = in.size();
    for (;;) {
        if (used == out->size())
            out->resize(std::max<size_t>(out->size() * 2, out->size() + 4096));
        s->next_out = out->data() + used;
        s->avail_out = out->size() - used;
        lzma_ret r = lzma_code(s, LZMA_FINISH);
        used = out->size() - s->avail_out;
        if (r == LZMA_STREAM_END)
            break;
        if (r != LZMA_OK)
            throw RunError("lzma: " + LzmaMessage(r));
    }
    out->resize(used);
}

// The coder's settings for `size` bytes under env: the options, the
// dictionary cut to the data and the limits, and the blocks packed side by
// side. The encoder and its memory estimate both take them from here.
struct Setup {
    lzma_options_lzma o;
    lzma_filter filters[2];
    lzma_mt mt;
    uint64_t blocks = 0;
    bool threaded = false;
    Setup() = default;
    Setup(const Setup&) = delete;
    Setup& operator=(const Setup&) = delete;
};

void Configure(const Options& opt, uint64_t size, const StageEnv& env, Setup* st)
{
    lzma_options_lzma& o = st->o;
    lzma_lzma_preset(&o, 6);
    o.mode = opt.Get("mode", 1) == 0 ? LZMA_MODE_FAST : LZMA_MODE_NORMAL;
    switch (opt.Get("mf", kBt4)) {
    case kBt2:
        o.mf = LZMA_MF_BT2;
        break;
    case kBt3:
        o.mf = LZMA_MF_BT3;
        break;
    case kHc3:
        o.mf = LZMA_MF_HC3;
        break;
    case kHc4:
        o.mf = LZMA_MF_HC4;
        break;
    default:
        o.mf = LZMA_MF_BT4;
        break;
    }
    o.depth = uint32_t(opt.Get("depth", 0));
    o.nice_len = uint32_t(opt.Get("nice", o.mode == LZMA_MODE_FAST ? 32 : 64));
    if (o.nice_len < 8 && o.mf == LZMA_MF_BT4)
        o.nice_len = std::max<uint32_t>(o.nice_len, 4);
    if (o.nice_len < 3)
        o.nice_len = 3;
    o.lp = uint32_t(opt.Get("lp", 0));
    o.lc = uint32_t(opt.Get("lc", 3));
    o.pb = uint32_t(opt.Get("pb", 2));
    if (o.lc + o.lp > LZMA_LCLP_MAX)
        o.lc = LZMA_LCLP_MAX - o.lp; // liblzma's limit: lc + lp <= 4

    // The dictionary never needs to be larger than the data.
    uint64_t dict = opt.Get("dict", 64ull << 20);
    dict = std::min<uint64_t>(dict, std::max<uint64_t>(size, LZMA_DICT_SIZE_MIN));
    dict = std::clamp<uint64_t>(dict, LZMA_DICT_SIZE_MIN, 1536ull << 20);
    o.dict_size = uint32_t(dict);

    lzma_filter* filters = st->filters;
    filters[0] = {LZMA_FILTER_LZMA2, &o};
    filters[1] = {LZMA_VLI_UNKNOWN, nullptr};
    // Halve the dictionary until packing and unpacking fit their limits.
    for (;;) {
        uint64_t enc = lzma_raw_encoder_memusage(filters);
        uint64_t dec = lzma_raw_decoder_memusage(filters);
        bool fits = (env.memCompress == 0 || enc <= env.memCompress) &&
                    (env.memDecompress == 0 || dec <= env.memDecompress);
        if (fits || o.dict_size <= LZMA_DICT_SIZE_MIN)
            break;
        o.dict_size = std::max<uint32_t>(o.dict_size / 2, LZMA_DICT_SIZE_MIN);
    }

    // Data larger than one block of three dictionaries is cut into such
    // blocks, packed side by side by liblzma's multi-threaded coder (as xz -T
    // does); smaller data is one raw stream. The cut depends on the data and
    // the limits only, never on the thread count, so -mt1 and -mt8 write the
    // same bytes; threads only change how many blocks are packed at once.
    lzma_mt& mt = st->mt;
    mt = {};
    mt.block_size = std::max<uint64_t>(uint64_t(o.dict_size) * 3, 1 << 20);
    mt.filters = filters;
    mt.check = LZMA_CHECK_NONE;
    st->blocks = (size + mt.block_size - 1) / mt.block_size;
    mt.threads = uint32_t(std::clamp<uint64_t>(std::min<uint64_t>(env.threads, st->blocks), 1, 64));
    while (mt.threads > 1 && env.memCompress && lzma_stream_encoder_mt_memusage(&mt) > env.memCompress)
        --mt.threads;
    st->threaded =
        st->blocks > 1 && (env.memCompress == 0 || lzma_stream_encoder_mt_memusage(&mt) <= env.memCompress);
}

// The head Encode writes before the stream: version, size, dictionary.
constexpr uint64_t kHeadBound = 1 + 10 + 4;

uint64_t DecoderMemory(uint8_t version, uint64_t size, uint32_t dict);

} // namespace

Bytes LzmaEncode(const Options& opt, Bytes&& in, const StageEnv& env, std::string* effective)
{
    Setup st;
    Configure(opt, in.size(), env, &st);
    const lzma_options_lzma& o = st.o;
    const bool threaded = st.threaded;
    const uint64_t blocks = st.blocks;

    lzma_stream s = LZMA_STREAM_INIT;
    lzma_ret r = threaded ? lzma_stream_encoder_mt(&s, &st.mt) : lzma_raw_encoder(&s, st.filters);
    if (r != LZMA_OK)
        throw RunError("lzma: cannot start the coder: " + LzmaMessage(r));
    Bytes out;
    out.push_back(threaded ? kVersionThreaded : kVersion);
    PutVar(out, in.size());
    PutU32(out, o.dict_size);
    try {
        Run(&s, in, &out);
    } catch (...) {
        lzma_end(&s);
        throw;
    }
    lzma_end(&s);

    static const char* finders[] = {"", "", "bt2", "bt3", "bt4", "",    "",   "",
                                    "", "", "",    "",    "",    "hc3", "hc4"};
    uint64_t mf = opt.Get("mf", kBt4);
    *effective = "lzma:a" + std::to_string(o.mode == LZMA_MODE_FAST ? 0 : 1) + ":" + finders[mf] + ":mc" +
                 std::to_string(o.depth) + ":fb" + std::to_string(o.nice_len) + ":lc" + std::to_string(o.lc) +
                 ":lp" + std::to_string(o.lp) + ":pb" + std::to_string(o.pb) + ":d" +
                 std::to_string(o.dict_size) + "b" +
                 (threaded ? " (" + std::to_string(blocks) + " blocks)" : "");
    return out;
}

uint64_t LzmaPackMemory(const Options& opt, uint64_t size, const StageEnv& env, StageNeed* sn)
{
    Setup st;
    Configure(opt, size, env, &st);
    // liblzma's own figure for its coder (the multi-threaded one with every
    // thread's buffers), and the output, at most the stream's bound.
    const uint64_t coder =
        st.threaded ? lzma_stream_encoder_mt_memusage(&st.mt) : lzma_raw_encoder_memusage(st.filters);
    const uint64_t out = kHeadBound + lzma_stream_buffer_bound(size) + 64 * st.blocks;
    sn->outBound = out;
    sn->unpack = DecoderMemory(st.threaded ? kVersionThreaded : kVersion, size, st.o.dict_size) + size + 1;
    return coder + out;
}

uint64_t LzmaUnpackMemory(const Options& opt)
{
    return std::min<uint64_t>(opt.Get("dict", 64ull << 20), 1536ull << 20) + (1 << 20);
}

namespace {
// The decoder's memory for a stream of `size` bytes with the given
// dictionary (cut to the size: no distance reaches past the start).
uint64_t DecoderMemory(uint8_t version, uint64_t size, uint32_t dict)
{
    lzma_options_lzma o;
    lzma_lzma_preset(&o, 6);
    o.dict_size = uint32_t(std::min<uint64_t>(dict, std::max<uint64_t>(size, LZMA_DICT_SIZE_MIN)));
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    const uint64_t need = lzma_raw_decoder_memusage(filters);
    return version == kVersionThreaded ? 2 * need + (16 << 20) : need;
}
} // namespace

uint64_t LzmaHeadMemory(const uint8_t* head, size_t size)
{
    try {
        Reader rd(head, size, "lzma data");
        const uint8_t version = rd.U8();
        const uint64_t out = rd.Var();
        const uint32_t dict = rd.U32();
        if ((version != kVersion && version != kVersionThreaded) || dict < LZMA_DICT_SIZE_MIN ||
            dict > (1536u << 20))
            return 0;
        return DecoderMemory(version, out, dict);
    } catch (const RunError&) {
        return 0;
    }
}

Bytes LzmaDecode(Bytes&& in, const StageEnv& env)
{
    Reader rd(in, "lzma data");
    uint8_t version = rd.U8();
    if (version != kVersion && version != kVersionThreaded)
        rd.Fail();
    uint64_t size = rd.Var();
    lzma_options_lzma o;
    lzma_lzma_preset(&o, 6);
    o.dict_size = rd.U32();
    if (o.dict_size < LZMA_DICT_SIZE_MIN || o.dict_size > (1536u << 20))
        rd.Fail();
    CheckUnpackOutput(env, size, "lzma");
    // A dictionary larger than the whole output is never used: no distance
    // reaches past the start. Unpacking with one cut to the output's size
    // gives the same bytes, and a declared size never allocates more.
    o.dict_size = uint32_t(std::min<uint64_t>(o.dict_size, std::max<uint64_t>(size, LZMA_DICT_SIZE_MIN)));
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    const uint64_t need = lzma_raw_decoder_memusage(filters);
    if (version == kVersion)
        CheckUnpackMemory(env, need, "lzma");
    // The .xz decoder reads the dictionary of every block from the stream
    // itself and refuses one above the limit: the packer's blocks never
    // have one larger than the output (with room for the blocks' buffers).
    uint64_t memlimit = env.memDecompress ? env.memDecompress : UINT64_MAX;
    if (version == kVersionThreaded)
        memlimit = std::min<uint64_t>(memlimit, 2 * need + (16 << 20));
    lzma_stream s = LZMA_STREAM_INIT;
    lzma_ret r = version == kVersion ? lzma_raw_decoder(&s, filters) : lzma_stream_decoder(&s, memlimit, 0);
    if (r != LZMA_OK)
        throw RunError("lzma: cannot start the decoder: " + LzmaMessage(r));
    const size_t head = in.size() - rd.Left();
    // The output grows with what really comes out, from a guess of a few
    // times the input, up to one byte more than declared (only damaged data
    // fills it). A declared size within the limit has its room reserved at
    // once, so that growing never copies (reserved pages hold nothing until
    // written); any other (one above -ld is let through up to the largest
    // chunk) grows by copies. A declared size alone never takes memory.
    const uint64_t cap = size + 1;
    const bool within =
        env.memDecompress && size <= env.memDecompress && (!env.maxOutput || size <= env.maxOutput);
    Bytes out;
    if (within)
        out.reserve(size_t(cap));
    out.resize(size_t(std::min<uint64_t>(cap, std::max<uint64_t>(4 * uint64_t(in.size()), 1 << 16))));
    size_t used = 0;
    s.next_in = in.data() + head;
    s.avail_in = in.size() - head;
    std::string fault;
    for (;;) {
        if (used == out.size()) {
            if (out.size() >= cap) {
                fault = "lzma: damaged data: longer than declared";
                break;
            }
            out.resize(size_t(std::min<uint64_t>(cap, uint64_t(out.size()) * 2)));
        }
        s.next_out = out.data() + used;
        s.avail_out = out.size() - used;
        r = lzma_code(&s, LZMA_FINISH);
        used = out.size() - s.avail_out;
        if (r == LZMA_STREAM_END) {
            if (s.avail_in != 0)
                fault = "lzma: damaged data: bytes after the end of the stream";
            break;
        }
        if (r == LZMA_MEMLIMIT_ERROR) {
            const uint64_t MB = 1 << 20;
            fault = "lzma: needs " + std::to_string((lzma_memusage(&s) + MB - 1) / MB) +
                    " MB to unpack, more than the -ld limit (" + std::to_string(env.memDecompress / MB) +
                    " MB)";
            break;
        }
        if (r != LZMA_OK) {
            fault = "lzma: damaged data: " + LzmaMessage(r);
            break;
        }
        if (s.avail_in == 0 && s.avail_out != 0) {
            fault = "lzma: damaged data: unexpected end";
            break;
        }
    }
    lzma_end(&s);
    if (!fault.empty())
        throw RunError(fault);
    if (used != size)
        throw RunError("lzma: damaged data: wrong size");
    out.resize(used);
    return out;
}

} // namespace arc
