// The constants the built-in documents are enciphered and deciphered with: the build-time tool and
// the program read them from here, so both sides always agree. They hide the documents from a
// casual look into the program file; they are no secret. Constants only; any thread.
#pragma once

#include <cstdint>
#include <string_view>

// What a built-in document is, which chooses its key.
enum class BuiltInKind : uint8_t { kLayout, kMidiPreset, kControllerData, kHelpText };

// The layout description has a key of its own; the MIDI presets, the controller data and the help
// text share one.
inline constexpr std::string_view BuiltInBlobKey(BuiltInKind kind) {
    return kind == BuiltInKind::kLayout ? "Vq7#lMe2" : "k9Dp!rTw";
}

// XORed with every 64-byte block of every blob, after its eight cipher blocks are deciphered.
inline constexpr uint8_t kBlobBlockMask[64] = {
    0x2f, 0xe2, 0x32, 0xa2, 0xca, 0xcb, 0xb2, 0xe7, 0x67, 0xa2, 0x47, 0xb3, 0x76, 0x68, 0x1e, 0x53,
    0x9b, 0xc8, 0xc3, 0xcf, 0xa2, 0x7b, 0x94, 0x76, 0x49, 0x31, 0xd2, 0x73, 0x6a, 0x6e, 0x64, 0xee,
    0xac, 0x10, 0xf6, 0x5a, 0x15, 0x3b, 0xec, 0x40, 0xdd, 0xd3, 0xf4, 0xf7, 0x83, 0xeb, 0x9e, 0xae,
    0x64, 0x6b, 0x16, 0x9e, 0x1a, 0x20, 0x4a, 0x7a, 0x79, 0x01, 0xf8, 0x41, 0x67, 0x60, 0xa3, 0xc2,
};
