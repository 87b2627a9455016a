// PPMd through 7-Zip: the chunk goes through a pipe to 7zz, which packs it
// with its PPMd coder into a one-file 7z archive (the one file "d", without
// times or attributes), stored whole. 7zz cannot read a 7z archive from a
// pipe, so unpacking writes the archive to a temporary file; the unpacked
// bytes come back through a pipe.
// Output: version byte, original size (varint), model size in MB (varint),
// order (byte), then the 7z archive.
#include "../common/stages.h"
#include "external.h"

#include <algorithm>

namespace arc {

namespace {

constexpr uint8_t kVersion = 1;

std::string SevenZip()
{
    std::string p = FindProgram("7zz");
    if (p.empty())
        p = FindProgram("7z");
    if (p.empty())
        throw UserError("compressor ppmd is not available (7-Zip's 7zz was not found)");
    return p;
}

} // namespace

uint64_t PpmdUnpackMemory(const Options& opt) { return opt.Get("mem", 192ull << 20); }

namespace {

// The model 7-Zip is given for `size` bytes under env, in MB: the encoder
// and its memory estimate both take it from here.
uint64_t ModelMb(const Options& opt, uint64_t size, const StageEnv& env)
{
    const uint64_t MB = 1 << 20;
    uint64_t mem = opt.Get("mem", 192 * MB);
    // The model never needs much more than a few times the data; both
    // packing and unpacking hold the whole model.
    mem = std::min<uint64_t>(mem, std::max<uint64_t>(16 * size, MB));
    if (env.memCompress)
        mem = std::min<uint64_t>(mem, env.memCompress * 9 / 10);
    if (env.memDecompress)
        mem = std::min<uint64_t>(mem, env.memDecompress * 9 / 10);
    return std::clamp<uint64_t>((mem + MB - 1) / MB, 1, 4000);
}

// The largest output: PPMd grows data it cannot predict by a little, and
// the 7z archive around it adds its heads.
uint64_t OutBound(uint64_t size) { return size + size / 16 + 4096; }

} // namespace

// What packing holds: the chunk stays in memory while 7-Zip reads it from
// the pipe, and 7-Zip holds its model, its code and its buffers; then the
// archive it wrote is read back and copied behind the head. The test's
// unpacking writes a copy of the archive to a file and reads the output
// from 7-Zip (the model again) into a buffer of its size.
uint64_t PpmdPackMemory(const Options& opt, uint64_t size, const StageEnv& env, StageNeed* sn)
{
    const uint64_t model = ModelMb(opt, size, env) << 20;
    sn->outBound = OutBound(size);
    sn->unpack = sn->outBound + size + model + kSevenZipRss;
    if (size == 0)
        return 64;
    return std::max(model + kSevenZipRss, 2 * sn->outBound);
}

Bytes PpmdEncode(const Options& opt, Bytes&& in, const StageEnv& env, std::string* eff)
{
    uint64_t order = opt.Get("order", 8);
    uint64_t memMb = ModelMb(opt, in.size(), env);

    Bytes out;
    out.push_back(kVersion);
    PutVar(out, in.size());
    PutVar(out, memMb);
    out.push_back(uint8_t(order));
    *eff = "ppmd:o" + std::to_string(order) + ":mem" + std::to_string(memMb) + "mb";
    if (in.empty())
        return out;

    // -sid names the one file "d", as the decoder asks for it; -mtr=off
    // leaves out the attributes (a pipe's would be stored otherwise).
    std::vector<std::string> argv = {SevenZip(),
                                     "a",
                                     "-t7z",
                                     "-y",
                                     "-bd",
                                     "-mmt1",
                                     "-mtm=off",
                                     "-mtc=off",
                                     "-mta=off",
                                     "-mtr=off",
                                     "-m0=PPMd:mem=" + std::to_string(memMb) + "m:o=" + std::to_string(order),
                                     "-sid",
                                     "c.7z"};
    PackFromStdin(std::move(in), env.workDir, argv, "c.7z", "ppmd: 7-Zip", &out);
    return out;
}

Bytes PpmdDecode(Bytes&& in, const StageEnv& env)
{
    Reader rd(in, "ppmd data");
    if (rd.U8() != kVersion)
        rd.Fail();
    uint64_t n = rd.Var();
    uint64_t memMb = rd.Var();
    rd.U8();
    if (memMb == 0 || memMb > 4000)
        rd.Fail();
    CheckUnpackOutput(env, n, "ppmd");
    // The model size the packer used; 7-Zip itself reads it from its own
    // header, which its address-space bound covers.
    CheckUnpackMemory(env, memMb << 20, "ppmd");
    if (n == 0) {
        if (!rd.AtEnd())
            rd.Fail();
        return {};
    }
    size_t head = in.size() - rd.Left();
    // -so writes the one stream to standard output and no file at all.
    return UnpackThroughProgram(std::move(in), head, n, env.workDir,
                                {SevenZip(), "e", "-y", "-bd", "-mmt1", "-so", "c.7z", "d"}, "c.7z", "ppmd",
                                "7-Zip", env.memDecompress ? env.memDecompress : 0);
}

} // namespace arc
