#pragma once
// One stage of the archiver driven directly, for the coders' own tests: a
// chain text of one stage, the limits it packs under, its encoder's output.
#include "common/chain.h"
#include "common/stages.h"
#include "common/util.h"

#include <cstdint>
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

} // namespace stagetest
