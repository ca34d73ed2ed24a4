/*
 * Converts between bytes and base64 text one input element at a time, carrying the unfinished bits
 * and the position within the group in the caller's state. A long input may therefore be cut
 * anywhere and passed in several calls, as long as the same state goes with each. A new text needs
 * a fresh state, and encoding and decoding must not share one, because they give the fields
 * different meanings.
 */
#include "core/Base64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kGroupsPerLine = 18;

int DecodeValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

// The bytes 4D 61 6E give the values 19, 22, 5 and 46, written as "TWFu": each step joins the bits
// left in partial with the top of the new byte.
size_t Base64Encode(const uint8_t* bytes, size_t length, char* output, CBase64State& state) {
    size_t written = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = bytes[i];
        switch (state.step) {
            case 0:
                output[written++] = kAlphabet[b >> 2];
                state.partial = static_cast<uint8_t>((b & 0x03) << 4);
                state.step = 1;
                break;
            case 1:
                output[written++] = kAlphabet[state.partial | b >> 4];
                state.partial = static_cast<uint8_t>((b & 0x0F) << 2);
                state.step = 2;
                break;
            default:
                output[written++] = kAlphabet[state.partial | b >> 6];
                output[written++] = kAlphabet[b & 0x3F];
                state.step = 0;
                // 18 groups of 4 characters make a 72-character line. The count lives in the
                // state, so lines keep their length across calls, and an input of exactly 54 bytes
                // ends with a line feed.
                if (++state.groups == kGroupsPerLine) {
                    output[written++] = '\n';
                    state.groups = 0;
                }
                break;
        }
    }
    return written;
}

size_t Base64DecodeBlock(const char* text, size_t length, uint8_t* output, CBase64State& state) {
    size_t written = 0;
    for (size_t i = 0; i < length; ++i) {
        const int v = DecodeValue(text[i]);
        // Skipping leaves the step alone, so a group interrupted by a line feed continues
        // afterwards.
        if (v < 0) continue;
        switch (state.step) {
            case 0:
                // The first character completes no byte: "TW" has 19 shifted to 76, then adds the
                // top bits of 22 to give 77, or 4D.
                state.partial = static_cast<uint8_t>(v << 2);
                state.step = 1;
                break;
            case 1:
                output[written++] = static_cast<uint8_t>(state.partial | v >> 4);
                state.partial = static_cast<uint8_t>((v & 0x0F) << 4);
                state.step = 2;
                break;
            case 2:
                output[written++] = static_cast<uint8_t>(state.partial | v >> 2);
                state.partial = static_cast<uint8_t>((v & 0x03) << 6);
                state.step = 3;
                break;
            default:
                output[written++] = static_cast<uint8_t>(state.partial | v);
                state.step = 0;
                break;
        }
    }
    return written;
}
