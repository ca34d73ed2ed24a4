// CCrc16: a 16-bit cyclic redundancy check with its parameters; made with those of CRC-16/X-25,
// the check value of the update query. Whoever makes one uses it on their own thread.
#pragma once

#include <cstddef>
#include <cstdint>

class CCrc16 {
public:
    // CRC-16/X-25: initial value 0xFFFF, polynomial 0x1021, input and output reflected, final XOR
    // 0xFFFF (0x906E over the ASCII digits 1 to 9).
    CCrc16();

    // The check value of the bytes, started afresh.
    uint16_t Compute(const uint8_t* bytes, size_t length);
    // Feeds one byte into the current value.
    void Update(uint8_t byte);
    static uint16_t Reflect16(uint16_t value);

private:
    uint16_t mValue;
    uint16_t mInitial;
    uint16_t mPolynomial;
    bool mReflectInput;
    bool mReflectOutput;
    uint16_t mFinalXor;
};
