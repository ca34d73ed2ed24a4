// MpegFrameCrc: the check of a protected MPEG audio frame, CRC-16 with the polynomial 0x8005,
// started at 0xFFFF and fed bit by bit, most significant first.
#pragma once

#include <cstdint>

class MpegFrameCrc {
public:
    void Reset() { mRegister = 0xFFFF; }
    // Feeds the low `bits` bits of the value, most significant first.
    void Add(uint32_t value, int32_t bits) {
        for (int32_t i = bits - 1; i >= 0; --i) {
            const bool carry = ((mRegister >> 15) ^ (value >> i)) & 1;
            mRegister = static_cast<uint16_t>(mRegister << 1);
            if (carry) mRegister ^= 0x8005;
        }
    }
    uint16_t GetValue() const { return mRegister; }

private:
    uint16_t mRegister = 0xFFFF;
};
