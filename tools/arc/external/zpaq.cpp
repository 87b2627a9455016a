// ZPAQ through Debian's zpaq program on a temporary file; the zpaq archive
// is stored whole. Output: version byte, original size (varint), level
// (byte), then the zpaq archive.
#include "../common/stages.h"
#include "external.h"

#include <algorithm>
#include <sstream>

namespace arc {

namespace {

constexpr uint8_t kVersion = 1;

std::string Zpaq()
{
    std::string p = FindProgram("zpaq");
    if (p.empty())
        throw UserError("compressor zpaq is not available (the zpaq program was not found)");
    return p;
}

// zpaq's own options: "m3 -t4", "-m3", "-method 3", "t4", "-threads 4".
void ParseZpaqArgs(const std::vector<std::string>& texts, uint64_t* level, uint64_t* threads)
{
    std::vector<std::string> words;
    for (const std::string& t : texts) {
        std::istringstream is(t);
        for (std::string w; is >> w;)
            words.push_back(w);
    }
    for (size_t i = 0; i < words.size(); ++i) {
        std::string w = words[i];
        while (!w.empty() && w[0] == '-')
            w.erase(0, 1);
        uint64_t v;
        std::string next = i + 1 < words.size() ? words[i + 1] : "";
        if ((w == "method" || w == "threads") && ParseUint(next, &v)) {
            (w == "method" ? *level : *threads) = v;
            ++i;
        } else if (!w.empty() && w[0] == 'm' && ParseUint(w.substr(1), &v)) {
            *level = v;
        } else if (!w.empty() && w[0] == 't' && ParseUint(w.substr(1), &v)) {
            *threads = v;
        } else {
            throw UserError("unknown zpaq option \"" + words[i] + "\"");
        }
    }
    if (*level < 1 || *level > 5)
        throw UserError("zpaq level must be 1 to 5");
    *threads = std::clamp<uint64_t>(*threads, 1, 128);
}

} // namespace

void ZpaqCheck(const Options& opt)
{
    uint64_t level = 3, threads = 1;
    ParseZpaqArgs(opt.texts, &level, &threads);
}

Bytes ZpaqEncode(const Options& opt, Bytes&& in, const StageEnv& env, std::string* eff)
{
    uint64_t level = 3, threads = env.threads;
    ParseZpaqArgs(opt.texts, &level, &threads);
    Bytes out;
    out.push_back(kVersion);
    PutVar(out, in.size());
    out.push_back(uint8_t(level));
    *eff = "zpaq:\"m" + std::to_string(level) + " -t" + std::to_string(threads) + "\"";
    if (in.empty())
        return out;
    PackThroughProgram(std::move(in), env.workDir,
                       {Zpaq(), "a", "c.zpaq", "d", "-m" + std::to_string(level),
                        "-t" + std::to_string(threads), "-noattributes"},
                       "c.zpaq", "zpaq: the zpaq program", &out);
    return out;
}

Bytes ZpaqDecode(Bytes&& in, const StageEnv& env)
{
    Reader rd(in, "zpaq data");
    if (rd.U8() != kVersion)
        rd.Fail();
    uint64_t n = rd.Var();
    rd.U8();
    if (n == 0)
        return {};
    size_t head = in.size() - rd.Left();
    return UnpackThroughProgram(
        std::move(in), head, n, env.workDir,
        {Zpaq(), "x", "c.zpaq", "-force", "-noattributes", "-t" + std::to_string(std::max(1u, env.threads))},
        "c.zpaq", false, "zpaq", "zpaq");
}

} // namespace arc
