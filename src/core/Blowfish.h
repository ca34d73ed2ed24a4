// CBlowfish: the 64-bit block cipher with 16 rounds that the built-in data is enciphered with. It
// owns the keyed state: the P-array of 18 words and four S-boxes of 256 words, started from the
// hexadecimal digits of pi (tables generated at build time) and mixed with the key by SetKey.
// Whoever makes one uses it on their own thread; nothing is shared.
#pragma once

#include <cstddef>
#include <cstdint>

class CBlowfish {
public:
    static constexpr size_t kBlockBytes = 8;

    // The state of the empty key: pi's digits alone. Usable only after SetKey.
    CBlowfish();
    ~CBlowfish();
    CBlowfish(const CBlowfish&) = delete;
    CBlowfish& operator=(const CBlowfish&) = delete;

    // The standard key schedule: the P-array is XORed with the key's bytes as big-endian words, the
    // key repeated as often as needed; then the all-zero block is enciphered again and again and
    // its halves replace P[0] to P[17] and every S-box entry in order. A key of 0 bytes is taken
    // as the one byte 0.
    void SetKey(const uint8_t* key, size_t length);

    // One block as two machine words.
    void EncipherBlock(uint32_t& left, uint32_t& right) const;
    void DecipherBlock(uint32_t& left, uint32_t& right) const;

    // Electronic code book over whole 8-byte blocks, each half read and written big-endian; `input`
    // and `output` may be the same buffer. A trailing part of a block (length not a multiple of 8)
    // is left as it is, never read past.
    void EncipherBuffer(const uint8_t* input, uint8_t* output, size_t length) const;
    void DecipherBuffer(const uint8_t* input, uint8_t* output, size_t length) const;

    // Overwrites the keyed state with zeros.
    void Free();

private:
    using BlockStep = void (CBlowfish::*)(uint32_t&, uint32_t&) const;

    uint32_t Mix(uint32_t half) const;
    // One step over every whole block of a buffer, the halves big-endian.
    void CodeBook(const uint8_t* input, uint8_t* output, size_t length, BlockStep step) const;

    uint32_t mP[18];
    uint32_t mS[4][256];
};
