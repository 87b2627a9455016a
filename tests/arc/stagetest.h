#pragma once
// One stage of the archiver driven directly, for the coders' own tests: a
// chain text of one stage, the limits it packs under, its encoder's output,
// and the inputs they share (real files, random bytes).
#include "common/chain.h"
#include "common/stages.h"
#include "common/util.h"

#include <QByteArray>
#include <QFile>

#include <cstdint>
#include <random>
#include <string>

namespace stagetest {

inline arc::Step ParseOne(const char* method)
{
    arc::Chain c = arc::ParseChain(method);
    if (c.size() != 1)
        throw arc::UserError("one stage expected");
    return c[0];
}

inline arc::StageEnv Env(uint64_t lc, uint64_t ld, unsigned threads = 1)
{
    arc::StageEnv env;
    env.memCompress = lc;
    env.memDecompress = ld;
    env.threads = threads;
    return env;
}

inline arc::Bytes Encode(const arc::Step& s, const arc::Bytes& in, const arc::StageEnv& env)
{
    std::string used;
    return s.method->encode(s.options, arc::Bytes(in), env, &used);
}

// Up to limit bytes of a real file from offset `from` (none when it cannot
// be read).
inline arc::Bytes RealFile(const char* path, size_t limit, size_t from = 0)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(qint64(from)))
        return {};
    QByteArray d = f.read(qint64(limit));
    return arc::Bytes(d.begin(), d.end());
}

inline arc::Bytes Random(size_t n, uint32_t seed)
{
    std::mt19937 g(seed);
    arc::Bytes b(n);
    for (auto& c : b)
        c = uint8_t(g());
    return b;
}

} // namespace stagetest
