/*
 * Enciphers and deciphers 8-byte blocks with tables that depend on the key. SetKey must run first:
 * it reloads the initial tables, folds the key in and then lets the cipher rewrite its own tables.
 * The buffer methods cut their input into pairs of big-endian words and pass each pair to the
 * block step they were given. Blocks do not influence each other, so equal input blocks give equal
 * output blocks.
 */
#include "core/Blowfish.h"

#include "BlowfishTables.inc"

#include <cstring>
#include <string.h>

namespace {

uint32_t ReadBigEndian(const uint8_t* bytes) {
    // Widening to unsigned before the shift keeps a first byte of 80 or more out of the sign bit
    // of an int.
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

void WriteBigEndian(uint32_t value, uint8_t* bytes) {
    bytes[0] = static_cast<uint8_t>(value >> 24);
    bytes[1] = static_cast<uint8_t>(value >> 16);
    bytes[2] = static_cast<uint8_t>(value >> 8);
    bytes[3] = static_cast<uint8_t>(value);
}

}  // namespace

CBlowfish::CBlowfish() {
    std::memcpy(mP, kBlowfishInitialP, sizeof mP);
    std::memcpy(mS, kBlowfishInitialS, sizeof mS);
}

CBlowfish::~CBlowfish() { Free(); }

uint32_t CBlowfish::Mix(uint32_t half) const {
    // The top byte picks from the first box and the lowest from the last. The additions wrap at 32
    // bits, which the cipher relies on.
    return ((mS[0][half >> 24] + mS[1][(half >> 16) & 0xFF]) ^ mS[2][(half >> 8) & 0xFF]) + mS[3][half & 0xFF];
}

void CBlowfish::SetKey(const uint8_t* key, size_t length) {
    static constexpr uint8_t kZero = 0;
    // Besides giving the empty key a meaning, this keeps the modulo below from dividing by zero.
    if (length == 0) {
        key = &kZero;
        length = 1;
    }
    // Starting over from the initial tables makes the result independent of any key set before.
    std::memcpy(mP, kBlowfishInitialP, sizeof mP);
    std::memcpy(mS, kBlowfishInitialS, sizeof mS);
    size_t next = 0;
    for (uint32_t& word : mP) {
        uint32_t group = 0;
        for (int i = 0; i < 4; ++i) {
            group = group << 8 | key[next];
            // The position runs on from word to word: a key of the three bytes a, b, c gives the
            // words abca, bcab, cabc.
            next = (next + 1) % length;
        }
        word ^= group;
    }
    uint32_t left = 0;
    uint32_t right = 0;
    // Each pass enciphers the previous result with the entries already replaced, and the halves
    // carry over into the boxes, so neither the order nor the running values may change.
    for (size_t i = 0; i < 18; i += 2) {
        EncipherBlock(left, right);
        mP[i] = left;
        mP[i + 1] = right;
    }
    for (auto& box : mS) {
        for (size_t i = 0; i < 256; i += 2) {
            EncipherBlock(left, right);
            box[i] = left;
            box[i + 1] = right;
        }
    }
}

void CBlowfish::EncipherBlock(uint32_t& left, uint32_t& right) const {
    uint32_t l = left;
    uint32_t r = right;
    // Two rounds per pass with the halves trading roles, which saves the swap between rounds.
    for (int round = 0; round < 16; round += 2) {
        l ^= mP[round];
        r ^= Mix(l);
        r ^= mP[round + 1];
        l ^= Mix(r);
    }
    l ^= mP[16];
    r ^= mP[17];
    // The last round's swap is undone: the halves leave crossed.
    left = r;
    right = l;
}

void CBlowfish::DecipherBlock(uint32_t& left, uint32_t& right) const {
    uint32_t l = left;
    uint32_t r = right;
    // The same rounds with the P words taken backwards, from 17 down to 2, leaving 1 and 0 for the
    // end.
    for (int round = 17; round > 1; round -= 2) {
        l ^= mP[round];
        r ^= Mix(l);
        r ^= mP[round - 1];
        l ^= Mix(r);
    }
    l ^= mP[1];
    r ^= mP[0];
    left = r;
    right = l;
}

void CBlowfish::EncipherBuffer(const uint8_t* input, uint8_t* output, size_t length) const {
    CodeBook(input, output, length, &CBlowfish::EncipherBlock);
}

void CBlowfish::DecipherBuffer(const uint8_t* input, uint8_t* output, size_t length) const {
    CodeBook(input, output, length, &CBlowfish::DecipherBlock);
}

void CBlowfish::CodeBook(const uint8_t* input, uint8_t* output, size_t length, BlockStep step) const {
    // A length of 20 handles the blocks at 0 and 8 and leaves the last 4 bytes of the output
    // untouched.
    for (size_t at = 0; at + kBlockBytes <= length; at += kBlockBytes) {
        uint32_t left = ReadBigEndian(input + at);
        uint32_t right = ReadBigEndian(input + at + 4);
        (this->*step)(left, right);
        WriteBigEndian(left, output + at);
        WriteBigEndian(right, output + at + 4);
    }
}

void CBlowfish::Free() {
    // Wiped with a call the compiler may not drop as a dead store.
    explicit_bzero(mP, sizeof mP);
    explicit_bzero(mS, sizeof mS);
}
