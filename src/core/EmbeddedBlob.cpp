/*
 * Turns built-in data into its stored form and back, block by block, with the same key bytes and
 * mask on both sides. EncipherEmbeddedBlob XORs a block first and enciphers it second, so
 * DecipherBlock undoes the cipher first and the mask second. Every Decipher begins with Release,
 * so a failed call also drops the result of the one before.
 */
#include "core/EmbeddedBlob.h"

#include "core/BuiltInKeys.h"

#include <cstdint>
#include <cstring>
#include <string.h>

namespace {

void SetKeyText(CBlowfish& cipher, std::string_view key) {
    cipher.SetKey(reinterpret_cast<const uint8_t*>(key.data()), key.size());
}

}  // namespace

CEmbeddedBlob::~CEmbeddedBlob() { Release(); }

bool CEmbeddedBlob::Decipher(const uint8_t* blob, size_t size, std::string_view key) {
    Release();
    // Testing for four bytes first also keeps size - 4 below from wrapping around.
    if (!blob || size < 4) return false;
    const size_t length = size_t(blob[0]) << 24 | size_t(blob[1]) << 16 | size_t(blob[2]) << 8 | blob[3];
    // Bytes beyond the last whole block would be left unwritten: a length of part of a block, or
    // more blocks than were stored, is damage.
    if (length % kBlockSize != 0 || size - 4 < length) return false;

    SetKeyText(mCipher, key);
    // Release has left the vector empty, so this single allocation moves no plain bytes and leaves
    // no unwiped copy behind.
    mPlain.resize(length);
    for (size_t at = 0; at < length; at += kBlockSize) DecipherBlock(blob + 4 + at, kBlobBlockMask, mPlain.data() + at);
    return true;
}

void CEmbeddedBlob::DecipherBlock(const uint8_t* cipherBlock, const uint8_t* mask, uint8_t* output) {
    mCipher.DecipherBuffer(cipherBlock, mWork, kBlockSize);
    for (size_t i = 0; i < kBlockSize; ++i) output[i] = mask[i] ^ mWork[i];
}

void CEmbeddedBlob::Release() {
    if (!mPlain.empty()) explicit_bzero(mPlain.data(), mPlain.size());
    // clear() would keep the allocation; the swap gives it back.
    std::vector<uint8_t>().swap(mPlain);
    explicit_bzero(mWork, sizeof mWork);
    mCipher.Free();
}

std::vector<uint8_t> EncipherEmbeddedBlob(const uint8_t* plain, size_t length, std::string_view key) {
    // Rounds up: 100 bytes give (100 + 63) / 64 = 2 blocks, so 128 is stored as the length and
    // GetLength later reports 128, zero padding included.
    const size_t blocks = (length + CEmbeddedBlob::kBlockSize - 1) / CEmbeddedBlob::kBlockSize;
    const size_t padded = blocks * CEmbeddedBlob::kBlockSize;
    if (padded > UINT32_MAX) return {};

    CBlowfish cipher;
    SetKeyText(cipher, key);
    std::vector<uint8_t> stored(4 + padded, 0);
    stored[0] = static_cast<uint8_t>(padded >> 24);
    stored[1] = static_cast<uint8_t>(padded >> 16);
    stored[2] = static_cast<uint8_t>(padded >> 8);
    stored[3] = static_cast<uint8_t>(padded);
    uint8_t* out = stored.data() + 4;
    if (length > 0) std::memcpy(out, plain, length);
    for (size_t at = 0; at < padded; at += CEmbeddedBlob::kBlockSize) {
        for (size_t i = 0; i < CEmbeddedBlob::kBlockSize; ++i) out[at + i] ^= kBlobBlockMask[i];
        cipher.EncipherBuffer(out + at, out + at, CEmbeddedBlob::kBlockSize);
    }
    return stored;
}
