#pragma once
// The context-mixing coder: one engine, a profile per method name. A profile
// is the set of context models, the size of their hash table and the mixer
// and probability-map layout; the encoder writes it whole in the block head,
// so the decoder depends on nothing but the head.
#include "../common/util.h"

#include <cstdint>

namespace arc::cm {

// Context models a profile can switch on (bits of Profile::models).
enum Model : uint32_t {
    kWord = 1u << 0,         // the current word, and the word before it
    kWord2 = 1u << 1,        // word pairs with a gap, the word with the byte before it
    kColumn = 1u << 2,       // text columns: the byte above, the position in the line
    kSparse = 1u << 3,       // byte pairs with gaps (binary records, code)
    kRecord = 1u << 4,       // bytes one and two strides back (stride found per block)
    kBinary = 1u << 5,       // 32-bit words: bytes four and eight back, with the byte before
    kIndirect = 1u << 6,     // what followed the last two times the order-1/2 context was seen
    kSse3 = 1u << 7,         // a third probability map on the match state
    kMix2 = 1u << 8,         // several mixer weight sets chosen by different contexts
    kMatch2 = 1u << 9,       // a second match model for short repeats
    kTwoInputs = 1u << 10,   // two mixer inputs per context model (probability, and again when deterministic)
    kDirect2 = 1u << 11,     // order 2 from a table of its own (17 MB), not from the hash table
    kMedia = 1u << 12,       // picture or sound contexts in a block that holds them (Media)
    kNibbleSlots = 1u << 13, // 16-byte slots hashed per nibble rather than a 64-byte line per byte
    kX86 = 1u << 14,         // x86 instruction contexts in a block that holds machine code (Code)
    kSentence = 1u << 15,    // text: the word's place in its sentence, the sentence's first word
};

// What a block holds, found from a header at its start: a picture (rows of
// pixels of `unit` bytes, `row` bytes apart) or 16-bit PCM sound (frames of
// `unit` bytes: one or two channels), from byte `start` on.
struct Media {
    enum Kind : uint8_t { kNone = 0, kImage = 1, kAudio = 2 };
    uint8_t kind = kNone;
    uint8_t unit = 0;
    uint32_t start = 0;
    uint32_t row = 0;
};

// The picture (BMP, PNM, TGA of 8, 24 or 32 bits per pixel) or sound (WAV,
// 16-bit PCM, one or two channels) a block starts with; kNone when the
// header is none of these, is cut short or claims more than the block holds.
Media FindMedia(const uint8_t* data, size_t size);
// Whether a Media read from a block head fits a block of `size` bytes.
bool MediaFits(const Media& m, size_t size);

// Machine code in a block: x86 instructions from byte `start` on (the
// blocks's start, or after the branch splitter's fields and side streams),
// 64-bit or 32-bit, with or without the operands of the branches the
// splitter took out.
struct Code {
    enum Kind : uint8_t { kNone = 0, kX86 = 1 };
    enum Flags : uint8_t { k64 = 1, kSplit = 2 };
    uint8_t kind = kNone;
    uint8_t flags = 0;
    uint32_t start = 0;
};

// The code a block holds: an ELF or PE file or the splitter's output of
// one, or bytes with many calls to places within the block; kNone for
// text, pictures, random bytes.
Code FindCode(const uint8_t* data, size_t size);
// Whether a Code read from a block head fits a block of `size` bytes.
bool CodeFits(const Code& c, size_t size);

// Whether a block is text (the sentence contexts pay there and cost time
// elsewhere): nearly all of it printable ASCII, blanks or UTF-8.
bool FindText(const uint8_t* data, size_t size);

// Where the next byte stands in the x86 instruction being read.
struct X86State {
    enum Part : uint8_t {
        kOpcode,    // the first byte: a prefix, REX, an escape or the opcode
        kEscape,    // after 0F
        kEscape3,   // after 0F 38 or 0F 3A
        kVex,       // the payload of VEX or EVEX
        kVexOpcode, // the opcode after it
        kModrm,
        kSib,
        kDisp,
        kImm,
    };
    uint8_t part = kOpcode;
    uint8_t left = 0;  // bytes left in this part (payload, displacement, immediate)
    uint8_t index = 0; // the byte's place in its displacement or immediate
    uint8_t map = 0;   // 0 one-byte opcodes, 1 0F, 2 0F 38, 3 0F 3A
    uint8_t opcode = 0, modrm = 0, sib = 0;
    uint8_t prefixes = 0, rex = 0;
    uint8_t imm = 0;                          // immediate bytes after the displacement
    uint8_t length = 0;                       // bytes of the instruction so far
    uint16_t op = 0, prevOp = 0, prevOp2 = 0; // map << 8 | opcode of this and the two instructions before
    uint32_t hash = 0, prevHash = 0;          // the bytes of this instruction so far, of the one before
    uint32_t prevHash2 = 0;                   // of the one before that
    uint32_t operand = 0;                     // the bytes of this displacement or immediate so far
};

// The state after byte c; flags: Code::Flags.
X86State X86Step(X86State s, uint8_t c, uint8_t flags);

struct Profile {
    uint32_t orders = 0;    // bit k-1 set: an order-k context (k = 1..24; bits 0..23)
    uint32_t models = 0;    // Model bits
    uint8_t tableBits = 22; // hash table of the context models: 2^tableBits bytes
    uint8_t matchBits = 20; // match model index: 2^matchBits entries of 4 bytes
    uint8_t matchMin = 7;   // bytes hashed to find a long repeat
    uint8_t lrShift = 0;    // mixer learning rate adjustment (0..7)
    uint32_t stride = 0;    // record length of kRecord (0: found from the data)
    Media media;            // with kMedia: what the block holds
    Code code;              // with kX86: the machine code the block holds
    bool text = false;      // with kSentence: the block is text
};

// Bytes the engine allocates for a profile coding `size` bytes (the history
// buffer of the match model included).
uint64_t ModelMemory(const Profile& p, uint64_t size);

// Encodes one block; the profile's fields are written by the caller.
Bytes Compress(const Profile& p, uint8_t* data, size_t size);
// Decodes `size` bytes from [in, in+n); a damaged stream gives wrong bytes,
// which the caller's checksum catches.
Bytes Decompress(const Profile& p, const uint8_t* in, size_t n, size_t size);

// Faults a test of the checked encoding injects (ARC_CM_FAULT); a real run
// has none.
struct CheckFaults {
    uint64_t flipCoded = ~0ull;       // this coded byte of each block goes out with its bits flipped
    bool decoderThrows = false;       // the following decoder fails as it starts
    uint64_t encoderThrowsAt = ~0ull; // the encoder fails once it has handed over this many bytes
};

// Compress, with a decoder on a second thread that follows the encoder
// through the coded bytes as they are made and compares what it decodes
// with expect[0..size) (data's bytes; a separate copy or data itself).
// *agreed receives how many bytes came back equal before the first that
// did not (size: all). The bytes are those of Compress. Both threads have
// ended when it returns or throws; an exception of the decoder is thrown
// here.
Bytes CompressChecked(const Profile& p, uint8_t* data, size_t size, const uint8_t* expect, size_t* agreed,
                      const CheckFaults& faults = {});

// The most frequent distance (2..kMaxStride) at which a byte repeats in the
// first part of the data, or 0 when none stands out.
uint32_t FindStride(const uint8_t* data, size_t size);

} // namespace arc::cm

// The engine as the first version of the stages wrote it: those blocks
// decode with it (and tests write them with it).
namespace arc::cm::v1 {
uint64_t ModelMemory(const Profile& p, uint64_t size);
Bytes Compress(const Profile& p, uint8_t* data, size_t size);
Bytes Decompress(const Profile& p, const uint8_t* in, size_t n, size_t size);
} // namespace arc::cm::v1
