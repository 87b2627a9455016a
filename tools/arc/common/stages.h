#pragma once
// The stage coders, one family per folder; the registry table (registry.cpp)
// names them, a row per method. Each family: its coders, then what packing
// a chunk holds (packMemory), what unpacking may need (unpackMemory, from
// the options; headMemory, from the head of the stream) and its checks.
#include "chain.h"

namespace arc {

// lzma/
Bytes LzmaEncode(const Options&, Bytes&&, const StageEnv&, std::string*);
Bytes LzmaDecode(Bytes&&, const StageEnv&);
uint64_t LzmaPackMemory(const Options&, uint64_t, const StageEnv&, StageNeed*);
uint64_t LzmaUnpackMemory(const Options&);
uint64_t LzmaHeadMemory(const uint8_t* head, size_t size);
// Match finder codes of the lzma option map.
enum LzmaFinder : uint64_t { kBt2 = 2, kBt3 = 3, kBt4 = 4, kHc3 = 13, kHc4 = 14 };

// bwt/
Bytes GrzipEncode(const Options&, Bytes&&, const StageEnv&, std::string*);
Bytes GrzipDecode(Bytes&&, const StageEnv&);
uint64_t GrzipPackMemory(const Options&, uint64_t, const StageEnv&, StageNeed*);
uint64_t GrzipUnpackMemory(const Options&);

// rep/
Bytes RepEncode(const Options&, Bytes&&, const StageEnv&, std::string*);
Bytes SrepEncode(const Options&, Bytes&&, const StageEnv&, std::string*);
Bytes RepDecode(Bytes&&, const StageEnv&);
uint64_t RepPackMemory(const Options&, uint64_t, const StageEnv&, StageNeed*);
uint64_t SrepPackMemory(const Options&, uint64_t, const StageEnv&, StageNeed*);
uint64_t RepUnpackMemory(const Options&);

// filters/
Bytes DeltaEncode(const Options&, Bytes&&, const StageEnv&, std::string*);
Bytes DeltaDecode(Bytes&&, const StageEnv&);
uint64_t DeltaPackMemory(const Options&, uint64_t, const StageEnv&, StageNeed*);
Bytes ExeEncode(const Options&, Bytes&&, const StageEnv&, std::string*);
Bytes ExeDecode(Bytes&&, const StageEnv&);
Bytes Exe2Encode(const Options&, Bytes&&, const StageEnv&, std::string*);
Bytes Exe2Decode(Bytes&&, const StageEnv&);
uint64_t X86PackMemory(const Options&, uint64_t, const StageEnv&, StageNeed*);
Bytes PassEncode(const Options&, Bytes&&, const StageEnv&, std::string*);
Bytes PassDecode(Bytes&&, const StageEnv&);
uint64_t PassPackMemory(const Options&, uint64_t, const StageEnv&, StageNeed*);

// x86/: exe2 as written now; its decoder hands older versions to Exe2Decode.
Bytes X86SplitEncode(const Options&, Bytes&&, const StageEnv&, std::string*);
Bytes X86SplitDecode(Bytes&&, const StageEnv&);
uint64_t X86SplitPackMemory(const Options&, uint64_t, const StageEnv&, StageNeed*);

// precomp/
Bytes PrecompEncode(const Options&, Bytes&&, const StageEnv&, std::string*);
Bytes PrecompDecode(Bytes&&, const StageEnv&);
uint64_t PrecompPackMemory(const Options&, uint64_t, const StageEnv&, StageNeed*);

// external/: PPMd through 7-Zip, zpaq.
Bytes PpmdEncode(const Options&, Bytes&&, const StageEnv&, std::string*);
Bytes PpmdDecode(Bytes&&, const StageEnv&);
uint64_t PpmdPackMemory(const Options&, uint64_t, const StageEnv&, StageNeed*);
uint64_t PpmdUnpackMemory(const Options&);
Bytes ZpaqEncode(const Options&, Bytes&&, const StageEnv&, std::string*);
Bytes ZpaqDecode(Bytes&&, const StageEnv&);
uint64_t ZpaqPackMemory(const Options&, uint64_t, const StageEnv&, StageNeed*);
uint64_t ZpaqUnpackMemory(const Options&);
void ZpaqCheck(const Options&);

// mm/
Bytes MmEncode(const Options&, Bytes&&, const StageEnv&, std::string*);
Bytes MmDecode(Bytes&&, const StageEnv&);
uint64_t MmPackMemory(const Options&, uint64_t, const StageEnv&, StageNeed*);

// audio/
Bytes TtaEncode(const Options&, Bytes&&, const StageEnv&, std::string*);
Bytes TtaDecode(Bytes&&, const StageEnv&);
uint64_t TtaPackMemory(const Options&, uint64_t, const StageEnv&, StageNeed*);

// razor/
Bytes RazorEncode(const Options&, Bytes&&, const StageEnv&, std::string*);
Bytes RazorDecode(Bytes&&, const StageEnv&);
uint64_t RazorPackMemory(const Options&, uint64_t, const StageEnv&, StageNeed*);

// cm/: the context-mixing coder, one engine, a profile per method name,
// one decoder for all.
Bytes LpaqEncode(const Options&, Bytes&&, const StageEnv&, std::string*);
Bytes McmEncode(const Options&, Bytes&&, const StageEnv&, std::string*);
void McmCheck(const Options&);
Bytes PaqEncode(const Options&, Bytes&&, const StageEnv&, std::string*);
Bytes KanziEncode(const Options&, Bytes&&, const StageEnv&, std::string*);
void KanziCheck(const Options&);
Bytes CmDecode(Bytes&&, const StageEnv&);
uint64_t LpaqPackMemory(const Options&, uint64_t, const StageEnv&, StageNeed*);
uint64_t McmPackMemory(const Options&, uint64_t, const StageEnv&, StageNeed*);
uint64_t PaqPackMemory(const Options&, uint64_t, const StageEnv&, StageNeed*);
uint64_t KanziPackMemory(const Options&, uint64_t, const StageEnv&, StageNeed*);
uint64_t CmHeadMemory(const uint8_t* head, size_t size);

// text/
Bytes DictEncode(const Options&, Bytes&&, const StageEnv&, std::string*);
Bytes DictDecode(Bytes&&, const StageEnv&);
uint64_t DictPackMemory(const Options&, uint64_t, const StageEnv&, StageNeed*);
Bytes LzpEncode(const Options&, Bytes&&, const StageEnv&, std::string*);
Bytes LzpDecode(Bytes&&, const StageEnv&);
uint64_t LzpPackMemory(const Options&, uint64_t, const StageEnv&, StageNeed*);

} // namespace arc
