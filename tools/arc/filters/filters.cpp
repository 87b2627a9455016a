// Reversible transforms: delta (for tables, pictures, sound) and the x86
// branch converters exe and exe2; and the pass-through stage of the known
// stages that have no implementation here.
#include "../common/stages.h"

#include <array>
#include <cmath>

namespace arc {

namespace {

constexpr uint8_t kVersion = 1;
constexpr size_t kDeltaBlock = 64 * 1024;
constexpr std::array<uint8_t, 12> kDistances = {1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64};

// Order-0 cost in bits of a histogram.
double Cost(const uint32_t (&hist)[256], size_t total)
{
    double bits = 0;
    for (uint32_t c : hist)
        if (c)
            bits -= c * std::log2(double(c) / double(total));
    return bits;
}

Bytes Header(size_t n)
{
    Bytes out;
    out.push_back(kVersion);
    PutVar(out, n);
    return out;
}

size_t ReadHeader(Reader& rd)
{
    if (rd.U8() != kVersion)
        rd.Fail();
    uint64_t n = rd.Var();
    // The data holds the n bytes themselves (and a byte per block of delta).
    if (n > rd.Left())
        rd.Fail();
    return size_t(n);
}

// x86 relative branches: E8 (CALL) and E9 (JMP) with a 32-bit operand, and
// with conditional jumps also 0F 80..8F. An operand whose top byte is 00 or
// FF (a near target) is turned into an absolute address modulo 2^25 and
// sign-extended again, which maps that set onto itself.
//
// Version 2 (wholeInstruction): at every opcode the whole 5- or 6-byte
// instruction is passed, converted or not, so a decision reads only the
// opcode bytes (never an earlier operand) and the operand's top byte, whose
// set {00, FF} the conversion keeps. Encoder and decoder therefore stop at
// the same places and convert the same operands.
//
// Version 1 moved on by one byte after an operand it left alone, so the next
// decision could read operand bytes that an earlier conversion changes; the
// decoder then converted places the encoder did not. It is kept only to
// unpack old archives.
void X86(uint8_t* d, size_t n, bool encode, bool jcc, bool wholeInstruction)
{
    size_t i = 0;
    while (i + 5 <= n) {
        size_t op = 0;
        if (d[i] == 0xE8 || d[i] == 0xE9)
            op = 1;
        else if (jcc && d[i] == 0x0F && i + 6 <= n && (d[i + 1] & 0xF0) == 0x80)
            op = 2;
        if (op == 0) {
            ++i;
            continue;
        }
        uint8_t* p = d + i + op;
        if (p[3] != 0x00 && p[3] != 0xFF) {
            i += wholeInstruction ? op + 4 : 1;
            continue;
        }
        uint32_t v = GetU32(p);
        uint32_t pos = uint32_t(i + op + 4);
        uint32_t w = encode ? v + pos : v - pos;
        w &= 0x1FFFFFF;
        if (w & 0x1000000)
            w |= 0xFF000000;
        for (int k = 0; k < 4; ++k)
            p[k] = uint8_t(w >> (8 * k));
        i += op + 4;
    }
}

constexpr uint8_t kX86Version = 2;

// The longest outputs: the input, a head, and for delta a byte per block.
uint64_t DeltaOutBound(uint64_t n) { return 16 + n + n / kDeltaBlock + 1; }
uint64_t X86OutBound(uint64_t n) { return 16 + n; }

Bytes X86Encode(Bytes&& in, bool jcc, std::string* eff, const char* name)
{
    Bytes out;
    out.push_back(kX86Version);
    PutVar(out, in.size());
    size_t head = out.size();
    out.insert(out.end(), in.begin(), in.end());
    X86(out.data() + head, in.size(), true, jcc, true);
    *eff = name;
    return out;
}

Bytes X86Decode(Bytes&& in, bool jcc)
{
    Reader rd(in, "exe data");
    uint8_t version = rd.U8();
    if (version != kVersion && version != kX86Version)
        rd.Fail();
    uint64_t n = rd.Var();
    if (rd.Left() != n)
        rd.Fail();
    Bytes out(in.end() - long(n), in.end());
    X86(out.data(), size_t(n), false, jcc, version == kX86Version);
    return out;
}

} // namespace

Bytes DeltaEncode(const Options& opt, Bytes&& in, const StageEnv&, std::string* eff)
{
    // Per block of 64 KB: distance 0 (unchanged) or the distance whose
    // differences cost least, when that saves at least 3%.
    const size_t n = in.size();
    Bytes out = Header(n);
    // The whole output at once (a byte per block more than the input).
    out.reserve(size_t(DeltaOutBound(n)));
    uint64_t fixed = opt.Get("dist", 0);
    size_t used = 0, blocks = 0;
    for (size_t start = 0; start < n; start += kDeltaBlock, ++blocks) {
        size_t len = std::min(kDeltaBlock, n - start);
        uint8_t best = 0;
        if (fixed) {
            best = uint8_t(fixed);
        } else if (len >= 256) {
            uint32_t hist[256] = {};
            for (size_t i = start; i < start + len; ++i)
                ++hist[in[i]];
            double bestCost = Cost(hist, len) * 0.97;
            for (uint8_t d : kDistances) {
                uint32_t h[256] = {};
                for (size_t i = start; i < start + len; ++i)
                    ++h[uint8_t(in[i] - (i >= d ? in[i - d] : 0))];
                double c = Cost(h, len);
                if (c < bestCost) {
                    bestCost = c;
                    best = d;
                }
            }
        }
        out.push_back(best);
        if (best)
            ++used;
        for (size_t i = start; i < start + len; ++i)
            out.push_back(best ? uint8_t(in[i] - (i >= best ? in[i - best] : 0)) : in[i]);
    }
    *eff = "delta (" + std::to_string(used) + " of " + std::to_string(blocks) + " blocks)";
    return out;
}

Bytes DeltaDecode(Bytes&& in, const StageEnv&)
{
    Reader rd(in, "delta data");
    size_t n = ReadHeader(rd);
    Bytes out;
    out.reserve(n);
    while (out.size() < n) {
        uint8_t d = rd.U8();
        size_t len = std::min(kDeltaBlock, n - out.size());
        const uint8_t* p = rd.Take(len);
        for (size_t k = 0; k < len; ++k) {
            size_t i = out.size();
            out.push_back(d ? uint8_t(p[k] + (i >= d ? out[i - d] : 0)) : p[k]);
        }
    }
    if (!rd.AtEnd())
        rd.Fail();
    return out;
}

Bytes ExeEncode(const Options&, Bytes&& in, const StageEnv&, std::string* eff)
{
    return X86Encode(std::move(in), false, eff, "exe");
}

Bytes ExeDecode(Bytes&& in, const StageEnv&) { return X86Decode(std::move(in), false); }

Bytes Exe2Encode(const Options&, Bytes&& in, const StageEnv&, std::string* eff)
{
    return X86Encode(std::move(in), true, eff, "exe2");
}

Bytes Exe2Decode(Bytes&& in, const StageEnv&) { return X86Decode(std::move(in), true); }

// These filters hold their output only; the test's unpacking the same.
uint64_t DeltaPackMemory(const Options&, uint64_t n, const StageEnv&, StageNeed* sn)
{
    sn->outBound = DeltaOutBound(n);
    sn->unpack = n;
    return sn->outBound;
}

uint64_t X86PackMemory(const Options&, uint64_t n, const StageEnv&, StageNeed* sn)
{
    sn->outBound = X86OutBound(n);
    sn->unpack = n;
    return sn->outBound;
}

// The data passes as it is: nothing more.
uint64_t PassPackMemory(const Options&, uint64_t n, const StageEnv&, StageNeed* sn)
{
    sn->outBound = n;
    sn->unpack = 0;
    return 0;
}

Bytes PassEncode(const Options&, Bytes&& in, const StageEnv&, std::string* eff)
{
    *eff = "(passed through: not implemented here)";
    return std::move(in);
}

Bytes PassDecode(Bytes&& in, const StageEnv&) { return std::move(in); }

} // namespace arc
