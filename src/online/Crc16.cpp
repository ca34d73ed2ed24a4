/*
 * Computes a CRC bit by bit, highest bit first, in a 16-bit register. Compute resets the register,
 * feeds each byte through Update, then reflects and XORs a copy of it.
 */
#include "online/Crc16.h"

namespace {

// Mirrors the bit order: 0x01 becomes 0x80.
uint8_t Reflect8(uint8_t value) {
    uint8_t reflected = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (value & (1u << bit)) reflected = static_cast<uint8_t>(reflected | (0x80u >> bit));
    }
    return reflected;
}

}  // namespace

CCrc16::CCrc16()
    : mValue(0xFFFF), mInitial(0xFFFF), mPolynomial(0x1021), mReflectInput(true), mReflectOutput(true), mFinalXor(0xFFFF) {}

uint16_t CCrc16::Compute(const uint8_t* bytes, size_t length) {
    mValue = mInitial;
    for (size_t i = 0; i < length; ++i) Update(bytes[i]);
    // For no bytes, 0xFFFF reflects to itself and the XOR gives 0.
    const uint16_t value = mReflectOutput ? Reflect16(mValue) : mValue;
    return static_cast<uint16_t>(value ^ mFinalXor);
}

void CCrc16::Update(uint8_t byte) {
    if (mReflectInput) byte = Reflect8(byte);
    mValue = static_cast<uint16_t>(mValue ^ (byte << 8));
    for (int bit = 0; bit < 8; ++bit) {
        // The top bit must be read before the shift drops it.
        const bool carry = (mValue & 0x8000) != 0;
        mValue = static_cast<uint16_t>(mValue << 1);
        if (carry) mValue = static_cast<uint16_t>(mValue ^ mPolynomial);
    }
}

uint16_t CCrc16::Reflect16(uint16_t value) {
    uint16_t reflected = 0;
    for (int bit = 0; bit < 16; ++bit) {
        if (value & (1u << bit)) reflected = static_cast<uint16_t>(reflected | (0x8000u >> bit));
    }
    return reflected;
}
