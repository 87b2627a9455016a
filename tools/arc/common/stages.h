#pragma once
// The stage coders, one family per folder; the registry table names them.
#include "chain.h"

namespace arc {

Bytes LzmaEncode(const Options&, Bytes&&, const StageEnv&, std::string*);
Bytes LzmaDecode(Bytes&&, const StageEnv&);
Bytes GrzipEncode(const Options&, Bytes&&, const StageEnv&, std::string*);
Bytes GrzipDecode(Bytes&&, const StageEnv&);
Bytes RepEncode(const Options&, Bytes&&, const StageEnv&, std::string*);
Bytes SrepEncode(const Options&, Bytes&&, const StageEnv&, std::string*);
Bytes RepDecode(Bytes&&, const StageEnv&);
Bytes DeltaEncode(const Options&, Bytes&&, const StageEnv&, std::string*);
Bytes DeltaDecode(Bytes&&, const StageEnv&);
Bytes ExeEncode(const Options&, Bytes&&, const StageEnv&, std::string*);
Bytes ExeDecode(Bytes&&, const StageEnv&);
Bytes Exe2Encode(const Options&, Bytes&&, const StageEnv&, std::string*);
Bytes Exe2Decode(Bytes&&, const StageEnv&);
Bytes PassEncode(const Options&, Bytes&&, const StageEnv&, std::string*);
Bytes PassDecode(Bytes&&, const StageEnv&);
Bytes PpmdEncode(const Options&, Bytes&&, const StageEnv&, std::string*);
Bytes PpmdDecode(Bytes&&, const StageEnv&);
Bytes ZpaqEncode(const Options&, Bytes&&, const StageEnv&, std::string*);
Bytes ZpaqDecode(Bytes&&, const StageEnv&);
void ZpaqCheck(const Options&);
Bytes DictEncode(const Options&, Bytes&&, const StageEnv&, std::string*);
Bytes DictDecode(Bytes&&, const StageEnv&);
Bytes LzpEncode(const Options&, Bytes&&, const StageEnv&, std::string*);
Bytes LzpDecode(Bytes&&, const StageEnv&);

// Match finder codes of the lzma option map.
enum LzmaFinder : uint64_t { kBt2 = 2, kBt3 = 3, kBt4 = 4, kHc3 = 13, kHc4 = 14 };

} // namespace arc
