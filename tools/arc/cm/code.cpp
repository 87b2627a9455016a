// x86 machine code in a block: found once per block (the head records what
// was found), then read an instruction at a time as the block is coded, so
// that the strongest profiles can predict each byte by its place in the
// instruction it belongs to. The reader is a length decoder only: it knows
// how long each part of an instruction is (prefixes, REX, VEX and EVEX,
// the opcode maps 0F, 0F 38 and 0F 3A, ModRM, SIB, displacement and
// immediate), not what the instruction does. On bytes that are not code it
// reads nonsense, which costs nothing but the contexts' use, and it never
// reads more than the byte it is given.
#include "cm.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace arc::cm {

namespace {

// Immediate kinds of an opcode (the low four bits of an entry of its map's
// table); kHasModrm is the fifth bit.
enum Imm : uint8_t {
    kNoImm = 0,
    kImm8 = 1,
    kImm16 = 2,
    kImmZ = 3,      // 2 bytes with the operand-size prefix 66, else 4
    kImmEnter = 4,  // ENTER: 2 + 1
    kImmV = 5,      // MOV r, imm: 8 bytes with REX.W, else as kImmZ
    kImmMoffs = 6,  // MOV A0..A3: an address of the address size
    kImmBranch = 7, // CALL, JMP, Jcc with a 32-bit operand (the operand exe2 may have taken out)
    kImmFar = 8,    // CALL/JMP far: 6 bytes (32-bit code only)
    kImmGroup3 = 9, // F6/F7: an immediate only for the ModRM reg fields 0 and 1
};
constexpr uint8_t kHasModrm = 16;

using Map = std::array<uint8_t, 256>;

constexpr Map OneByteMap()
{
    Map m{};
    for (int row = 0; row < 8; ++row) {
        // The eight ALU operations: four ModRM forms, AL/eAX with an immediate.
        for (int k = 0; k < 4; ++k)
            m[size_t(row * 8 + k)] = kHasModrm;
        m[size_t(row * 8 + 4)] = kImm8;
        m[size_t(row * 8 + 5)] = kImmZ;
    }
    m[0x62] = kHasModrm;
    m[0x63] = kHasModrm;
    m[0x68] = kImmZ;
    m[0x69] = kHasModrm | kImmZ;
    m[0x6A] = kImm8;
    m[0x6B] = kHasModrm | kImm8;
    for (int k = 0x70; k <= 0x7F; ++k)
        m[size_t(k)] = kImm8;
    for (int k = 0x80; k <= 0x8F; ++k)
        m[size_t(k)] = kHasModrm;
    m[0x80] = kHasModrm | kImm8;
    m[0x81] = kHasModrm | kImmZ;
    m[0x82] = kHasModrm | kImm8;
    m[0x83] = kHasModrm | kImm8;
    m[0x9A] = kImmFar;
    for (int k = 0xA0; k <= 0xA3; ++k)
        m[size_t(k)] = kImmMoffs;
    m[0xA8] = kImm8;
    m[0xA9] = kImmZ;
    for (int k = 0xB0; k <= 0xB7; ++k)
        m[size_t(k)] = kImm8;
    for (int k = 0xB8; k <= 0xBF; ++k)
        m[size_t(k)] = kImmV;
    m[0xC0] = kHasModrm | kImm8;
    m[0xC1] = kHasModrm | kImm8;
    m[0xC2] = kImm16;
    m[0xC4] = kHasModrm;
    m[0xC5] = kHasModrm;
    m[0xC6] = kHasModrm | kImm8;
    m[0xC7] = kHasModrm | kImmZ;
    m[0xC8] = kImmEnter;
    m[0xCA] = kImm16;
    m[0xCD] = kImm8;
    for (int k = 0xD0; k <= 0xD3; ++k)
        m[size_t(k)] = kHasModrm;
    m[0xD4] = kImm8;
    m[0xD5] = kImm8;
    for (int k = 0xD8; k <= 0xDF; ++k)
        m[size_t(k)] = kHasModrm;
    for (int k = 0xE0; k <= 0xE7; ++k)
        m[size_t(k)] = kImm8;
    m[0xE8] = kImmBranch;
    m[0xE9] = kImmBranch;
    m[0xEA] = kImmFar;
    m[0xEB] = kImm8;
    m[0xF6] = kHasModrm | kImmGroup3;
    m[0xF7] = kHasModrm | kImmGroup3;
    m[0xFE] = kHasModrm;
    m[0xFF] = kHasModrm;
    return m;
}

// After 0F: ModRM but for the few system and branch opcodes.
constexpr Map TwoByteMap()
{
    Map m{};
    for (int k = 0; k < 256; ++k)
        m[size_t(k)] = kHasModrm;
    for (int k : {0x05, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x0E, 0x30, 0x31, 0x32, 0x33,
                  0x34, 0x35, 0x36, 0x37, 0x77, 0xA0, 0xA1, 0xA2, 0xA8, 0xA9, 0xAA})
        m[size_t(k)] = kNoImm;
    for (int k = 0x80; k <= 0x8F; ++k)
        m[size_t(k)] = kImmBranch;
    for (int k = 0xC8; k <= 0xCF; ++k)
        m[size_t(k)] = kNoImm;
    for (int k : {0x70, 0x71, 0x72, 0x73, 0xA4, 0xAC, 0xBA, 0xC2, 0xC4, 0xC5, 0xC6})
        m[size_t(k)] = kHasModrm | kImm8;
    return m;
}

constexpr Map kOneByte = OneByteMap();
constexpr Map kTwoByte = TwoByteMap();

constexpr uint8_t kPrefix66 = 1, kPrefix67 = 2, kPrefixRep = 4, kPrefixRepne = 8, kPrefixLock = 16,
                  kPrefixSegment = 32, kPrefixVex = 64;
constexpr int kMaxLength = 15; // an instruction's bytes; a longer run of prefixes starts again

uint8_t PrefixBit(uint8_t c)
{
    switch (c) {
    case 0x66:
        return kPrefix66;
    case 0x67:
        return kPrefix67;
    case 0xF3:
        return kPrefixRep;
    case 0xF2:
        return kPrefixRepne;
    case 0xF0:
        return kPrefixLock;
    case 0x26:
    case 0x2E:
    case 0x36:
    case 0x3E:
    case 0x64:
    case 0x65:
        return kPrefixSegment;
    default:
        return 0;
    }
}

inline uint32_t Mix(uint32_t h, uint8_t c) { return (h + c + 1) * 0x9E3779B1u; }

// The instruction has ended: the next byte starts one.
X86State Ended(const X86State& s)
{
    X86State n;
    n.prevOp2 = s.prevOp;
    n.prevOp = s.op;
    n.prevHash = s.hash;
    n.prevHash2 = s.prevHash;
    return n;
}

// The displacement and immediate after the ModRM (and SIB) bytes, or the
// end of the instruction.
X86State Operands(X86State s, int disp)
{
    if (disp > 0) {
        s.part = X86State::kDisp;
        s.left = uint8_t(disp);
        return s;
    }
    if (s.imm > 0) {
        s.part = X86State::kImm;
        s.left = s.imm;
        return s;
    }
    return Ended(s);
}

// The opcode is known: the bytes that follow it.
X86State Opcode(X86State s, uint8_t c, uint8_t map, uint8_t flags)
{
    s.map = map;
    s.opcode = c;
    s.op = uint16_t(map << 8 | c);
    uint8_t entry = map == 0   ? kOneByte[c]
                    : map == 1 ? kTwoByte[c]
                    : map == 3 ? kHasModrm | kImm8
                               : kHasModrm;
    const bool wide = (flags & Code::k64) != 0;
    const int z = (s.prefixes & kPrefix66) ? 2 : 4;
    int imm = 0;
    switch (entry & 15) {
    case kImm8:
        imm = 1;
        break;
    case kImm16:
        imm = 2;
        break;
    case kImmZ:
        imm = z;
        break;
    case kImmEnter:
        imm = 3;
        break;
    case kImmV:
        imm = wide && (s.rex & 8) ? 8 : z;
        break;
    case kImmMoffs:
        imm = wide ? ((s.prefixes & kPrefix67) ? 4 : 8) : ((s.prefixes & kPrefix67) ? 2 : 4);
        break;
    case kImmBranch:
        imm = (flags & Code::kSplit) ? 0 : (wide ? 4 : z);
        break;
    case kImmFar:
        imm = wide ? 0 : 6;
        break;
    default: // kImmGroup3 waits for the ModRM byte
        break;
    }
    s.imm = uint8_t(imm);
    if (entry & kHasModrm) {
        s.part = X86State::kModrm;
        return s;
    }
    return Operands(s, 0);
}

} // namespace

X86State X86Step(X86State s, uint8_t c, uint8_t flags)
{
    const bool wide = (flags & Code::k64) != 0;
    s.hash = Mix(s.hash, c);
    ++s.length;
    if (s.part == X86State::kDisp || s.part == X86State::kImm)
        s.operand = Mix(s.operand, c);
    switch (s.part) {
    case X86State::kOpcode: {
        const uint8_t bit = PrefixBit(c);
        if (s.length >= kMaxLength) {
            // Prefixes without end: not code; start again after them.
            return Ended(s);
        }
        if (bit) {
            s.prefixes |= bit;
            return s;
        }
        if (wide && (c & 0xF0) == 0x40) {
            s.rex = c;
            return s;
        }
        if (c == 0x0F) {
            s.part = X86State::kEscape;
            return s;
        }
        if (wide && (c == 0xC4 || c == 0xC5 || c == 0x62)) {
            // VEX (two or three bytes) and EVEX (four): the payload names
            // the map of the opcode that follows it.
            s.prefixes |= kPrefixVex;
            s.part = X86State::kVex;
            s.left = c == 0xC5 ? 1 : c == 0xC4 ? 2 : 3;
            s.map = c == 0xC5 ? 1 : 0; // C4 and 62: from the payload's first byte
            return s;
        }
        return Opcode(s, c, 0, flags);
    }
    case X86State::kEscape:
        if (c == 0x38 || c == 0x3A) {
            s.part = X86State::kEscape3;
            s.map = c == 0x38 ? 2 : 3;
            return s;
        }
        return Opcode(s, c, 1, flags);
    case X86State::kEscape3:
        return Opcode(s, c, s.map, flags);
    case X86State::kVex:
        if (s.map == 0)
            s.map = uint8_t(std::clamp(c & (s.left == 3 ? 3 : 31), 1, 3));
        if (--s.left == 0)
            s.part = X86State::kVexOpcode;
        return s;
    case X86State::kVexOpcode:
        return Opcode(s, c, s.map, flags);
    case X86State::kModrm: {
        s.modrm = c;
        const int mod = c >> 6, rm = c & 7;
        if (s.map == 0 && (s.opcode == 0xF6 || s.opcode == 0xF7) && ((c >> 3) & 7) < 2)
            s.imm = s.opcode == 0xF6 ? 1 : ((s.prefixes & kPrefix66) ? 2 : 4);
        if (mod != 3 && rm == 4) {
            s.part = X86State::kSib;
            return s;
        }
        return Operands(s, mod == 1 ? 1 : mod == 2 || (mod == 0 && rm == 5) ? 4 : 0);
    }
    case X86State::kSib: {
        s.sib = c;
        const int mod = s.modrm >> 6;
        return Operands(s, mod == 1 ? 1 : mod == 2 || (mod == 0 && (c & 7) == 5) ? 4 : 0);
    }
    case X86State::kDisp:
        ++s.index;
        if (--s.left == 0) {
            s.index = 0;
            s.operand = 0;
            return Operands(s, 0);
        }
        return s;
    case X86State::kImm:
        ++s.index;
        if (--s.left == 0)
            return Ended(s);
        return s;
    }
    return Ended(s);
}

namespace {

uint32_t U16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t U32(const uint8_t* p) { return U16(p) | U16(p + 2) << 16; }

// A varint as the stages write it, within [at, size); false when cut off
// or longer than 64 bits.
bool ReadVar(const uint8_t* d, size_t size, size_t* at, uint64_t* v)
{
    *v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (*at >= size)
            return false;
        uint8_t b = d[(*at)++];
        *v |= uint64_t(b & 127) << shift;
        if (!(b & 128))
            return true;
    }
    return false;
}

// The branch splitter's output (version 3): its fields, then its side
// streams, then the code with the converted branches' operands taken out,
// which runs to the end. The start of that code, or 0 when the block is not
// such a stream; *branches is the number of branches taken out.
uint64_t SplitCodeStart(const uint8_t* d, size_t size, uint64_t* branches)
{
    if (size < 8 || d[0] != 3)
        return 0;
    size_t at = 1;
    uint64_t n, calls, jumps, lenBits, lenCalls, lenJumps;
    if (!ReadVar(d, size, &at, &n) || !ReadVar(d, size, &at, &calls) || !ReadVar(d, size, &at, &jumps))
        return 0;
    if (at >= size || d[at] > 3)
        return 0;
    ++at;
    if (!ReadVar(d, size, &at, &lenBits) || !ReadVar(d, size, &at, &lenCalls) ||
        !ReadVar(d, size, &at, &lenJumps))
        return 0;
    if (calls > n / 5 || jumps > n / 5 || lenBits > size || lenCalls > size || lenJumps > size)
        return 0;
    const uint64_t start = at + lenBits + lenCalls + lenJumps;
    if (start >= size || size - start != n - 4 * (calls + jumps))
        return 0;
    *branches = calls + jumps;
    return start;
}

// Whether an ELF or PE header at the start says the code is 64-bit: 1
// 64-bit, 0 32-bit, -1 no header or another machine.
int HeaderWidth(const uint8_t* d, size_t size)
{
    if (size >= 20 && std::memcmp(d,
                                  "\x7f"
                                  "ELF",
                                  4) == 0) {
        uint32_t machine = U16(d + 18);
        return machine == 62 ? 1 : machine == 3 ? 0 : -1;
    }
    if (size >= 64 && d[0] == 'M' && d[1] == 'Z') {
        uint64_t pe = U32(d + 60);
        if (pe + 6 <= size && std::memcmp(d + pe, "PE\0\0", 4) == 0) {
            uint32_t machine = U16(d + pe + 4);
            return machine == 0x8664 ? 1 : machine == 0x14C ? 0 : -1;
        }
    }
    return -1;
}

// Opcodes that follow REX.W in 64-bit code nearly always: MOV, LEA, the
// ALU operations, TEST, MOVSXD, the 0F map, the groups.
constexpr std::array<bool, 256> AfterRexW()
{
    std::array<bool, 256> t{};
    for (int k : {0x01, 0x03, 0x09, 0x0B, 0x0F, 0x21, 0x23, 0x29, 0x2B, 0x31, 0x33, 0x39, 0x3B, 0x63, 0x69,
                  0x81, 0x83, 0x85, 0x89, 0x8B, 0x8D, 0x98, 0x99, 0xC1, 0xC7, 0xD1, 0xD3, 0xF7, 0xFF})
        t[size_t(k)] = true;
    return t;
}
constexpr std::array<bool, 256> kAfterRexW = AfterRexW();

} // namespace

Code FindCode(const uint8_t* data, size_t size)
{
    if (size > 0xffffffffu)
        size = 0xffffffffu;
    Code code;
    uint64_t branches = 0;
    const uint64_t start = SplitCodeStart(data, size, &branches);
    const uint8_t* d = data + start;
    const size_t n = size - size_t(start);
    if (n < 256)
        return code;
    // What is counted: calls whose 32-bit operand lands within the block
    // (as a relative or, after the in-place filter, an absolute target),
    // and REX.W before the opcodes 64-bit code puts after it. Random bytes
    // give about n/256 calls, nearly none of them near; text none.
    uint64_t near = 0, rexw = 0;
    for (size_t i = 0; i + 5 <= n; ++i) {
        const uint8_t b = d[i];
        if (b == 0xE8) {
            const uint32_t rel = U32(d + i + 1);
            near += uint32_t(rel + uint32_t(i + 5)) < n || rel < n;
        } else if ((b & 0xF8) == 0x48 && kAfterRexW[d[i + 1]]) {
            rexw += 1;
        }
    }
    // An ELF or PE header of an x86 machine says so at once (a library's
    // code may be a small part of it beside its debugging sections);
    // otherwise the calls must stand out far above the n/2^32 of random
    // bytes. After the splitter the branches it took out are the calls.
    const int header = HeaderWidth(d, n);
    if (start)
        near = branches;
    if (header < 0 && (near * 4096 < n || near < 16))
        return code;
    code.kind = Code::kX86;
    code.start = uint32_t(start);
    code.flags = uint8_t((start ? Code::kSplit : 0) |
                         (header == 1 || (header < 0 && rexw * 100 >= n) ? Code::k64 : 0));
    return code;
}

bool FindText(const uint8_t* data, size_t size)
{
    // A sample of up to 1 MB in 64 pieces spread over the block.
    constexpr size_t kPieces = 64, kPiece = 16384;
    uint64_t seen = 0, text = 0;
    for (size_t k = 0; k < kPieces; ++k) {
        const size_t from = size <= kPieces * kPiece ? k * kPiece : size / kPieces * k;
        if (from >= size)
            break;
        const size_t to = std::min(size, from + kPiece);
        for (size_t i = from; i < to; ++i) {
            const uint8_t c = data[i];
            text += (c >= 32 && c < 127) || c == '\n' || c == '\r' || c == '\t' || c >= 128;
        }
        seen += to - from;
    }
    return seen >= 64 && text * 100 >= seen * 90;
}

bool CodeFits(const Code& c, size_t size)
{
    if (c.kind == Code::kNone)
        return c.flags == 0 && c.start == 0;
    return c.kind == Code::kX86 && c.flags <= (Code::k64 | Code::kSplit) && c.start < size;
}

} // namespace arc::cm
