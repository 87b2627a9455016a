#pragma once
// An adaptive binary range coder of the LZMA kind: 11-bit probabilities
// that move by 1/32 of the distance towards each coded bit, a 32-bit range
// normalised a byte at a time, and a 5-byte flush. The x86 branch
// converters code one decision bit per candidate with it.
#include "util.h"

#include <cstddef>
#include <cstdint>

namespace arc {

constexpr uint32_t kRangeProbBits = 11;
constexpr uint16_t kRangeProbInit = 1 << (kRangeProbBits - 1); // one half
constexpr uint32_t kRangeMoveBits = 5;
constexpr uint32_t kRangeTop = 1u << 24;

class BitEncoder {
public:
    void Encode(uint16_t& p, bool bit)
    {
        uint32_t bound = (range_ >> kRangeProbBits) * p;
        if (!bit) {
            range_ = bound;
            p = uint16_t(p + (((1u << kRangeProbBits) - p) >> kRangeMoveBits));
        } else {
            low_ += bound;
            range_ -= bound;
            p = uint16_t(p - (p >> kRangeMoveBits));
        }
        while (range_ < kRangeTop) {
            range_ <<= 8;
            ShiftLow();
        }
    }
    Bytes Finish()
    {
        for (int k = 0; k < 5; ++k)
            ShiftLow();
        return std::move(out_);
    }

private:
    void ShiftLow()
    {
        if (uint32_t(low_) < 0xFF000000u || (low_ >> 32) != 0) {
            uint8_t carry = uint8_t(low_ >> 32), temp = cache_;
            do {
                out_.push_back(uint8_t(temp + carry));
                temp = 0xFF;
            } while (--pending_ != 0);
            cache_ = uint8_t(low_ >> 24);
        }
        ++pending_;
        low_ = (low_ & 0x00FFFFFF) << 8;
    }
    uint64_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    uint8_t cache_ = 0;
    uint64_t pending_ = 1;
    Bytes out_;
};

// Reads past the end of the stream as zeros and counts them; a sound stream
// needs none beyond the encoder's flush, so Overrun() means damaged data.
class BitDecoder {
public:
    BitDecoder(const uint8_t* p, size_t n) : p_(p), end_(p + n)
    {
        for (int k = 0; k < 5; ++k)
            code_ = code_ << 8 | Next();
    }
    bool Decode(uint16_t& p)
    {
        uint32_t bound = (range_ >> kRangeProbBits) * p;
        bool bit;
        if (code_ < bound) {
            range_ = bound;
            p = uint16_t(p + (((1u << kRangeProbBits) - p) >> kRangeMoveBits));
            bit = false;
        } else {
            code_ -= bound;
            range_ -= bound;
            p = uint16_t(p - (p >> kRangeMoveBits));
            bit = true;
        }
        while (range_ < kRangeTop) {
            range_ <<= 8;
            code_ = code_ << 8 | Next();
        }
        return bit;
    }
    bool Overrun() const { return over_ > 5; }

private:
    uint8_t Next()
    {
        if (p_ < end_)
            return *p_++;
        ++over_;
        return 0;
    }
    const uint8_t* p_;
    const uint8_t* end_;
    uint32_t code_ = 0, range_ = 0xFFFFFFFFu;
    size_t over_ = 0;
};

} // namespace arc
