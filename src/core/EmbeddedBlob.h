// CEmbeddedBlob: deciphers one blob of built-in data. A stored blob is the plain length L as four
// big-endian bytes, then L / 64 blocks of 64 bytes; each block is deciphered on its own (eight
// cipher blocks, electronic code book) and XORed with the one block mask, so equal plain blocks give
// equal cipher blocks wherever they stand. There is no integrity check: a wrong key gives other
// bytes of the same length, which the consumer's parsing refuses.
//
// The consumer makes one on its own thread, reads the plain bytes and releases them (the plain data
// is overwritten with zeros before it is freed). Nothing is shared.
#pragma once

#include "core/Blowfish.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class CEmbeddedBlob {
public:
    static constexpr size_t kBlockSize = 64;

    CEmbeddedBlob() = default;
    ~CEmbeddedBlob();
    CEmbeddedBlob(const CEmbeddedBlob&) = delete;
    CEmbeddedBlob& operator=(const CEmbeddedBlob&) = delete;

    // Deciphers the `size` stored bytes at `blob` with `key` (its bytes are the cipher key). False,
    // holding nothing, when the blob cannot be whole: shorter than its length field, a length that
    // is not a whole number of blocks, or fewer block bytes than the length promises.
    bool Decipher(const uint8_t* blob, size_t size, std::string_view key);

    // The plain bytes of the last Decipher, until Release.
    const uint8_t* GetData() const { return mPlain.data(); }
    size_t GetLength() const { return mPlain.size(); }

    // Overwrites the plain bytes with zeros and frees them, and forgets the cipher's keyed state.
    void Release();

    // One stored block: deciphered into a work block, then output byte i = mask byte i XOR work
    // byte i. `output` may be `cipherBlock`.
    void DecipherBlock(const uint8_t* cipherBlock, const uint8_t* mask, uint8_t* output);

private:
    CBlowfish mCipher;
    std::vector<uint8_t> mPlain;
    uint8_t mWork[kBlockSize] = {};
};

// The enciphering side, used when the program is built: the data padded with zero bytes to a whole
// number of blocks, each block XORed with the block mask and enciphered, behind the padded length
// as four big-endian bytes. Empty when the padded length does not fit in four bytes.
std::vector<uint8_t> EncipherEmbeddedBlob(const uint8_t* plain, size_t length, std::string_view key);
