// Incremental standard base64 (alphabet A-Z, a-z, 0-9, "+", "/") as the per-track marker payloads
// store it: a line feed after every 72 characters, no "=" padding and no final flush, so a trailing
// 1-byte remainder gives one character and a 2-byte remainder two (the encoded data ends with a 0
// byte that absorbs the loss). Pure functions over caller-owned state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct CBase64State {
    int step = 0;
    uint8_t partial = 0;
    int groups = 0;
};

// Writes the characters for `length` bytes; the count written. `output` needs room for
// 4 * length / 3 + length / 54 + 4 characters.
size_t Base64Encode(const uint8_t* bytes, size_t length, char* output, CBase64State& state);

// Decodes characters, skipping any outside the alphabet (line feeds, "=", 0 bytes); the bytes
// completed (a trailing partial byte is not counted). `output` needs room for 3 * length / 4 + 1.
size_t Base64DecodeBlock(const char* text, size_t length, uint8_t* output, CBase64State& state);
