// What the controllers' firmware dialogues share: the setup page's firmware elements (found by name
// at each use; a missing element makes that step do nothing), the version answer, the command
// checksum of the AHDX, the replies each model sends, and the image files of the data folder's
// "Firmware" folder.
//
// An image file is our own container, little-endian:
//   "VFWI", u32 model code, u32 image length, the image bytes, u32 CRC-32 (zlib) of everything
//   before it.
// It is read and checked whole (magic, model, length, checksum, and the model's own shape: the NSFX
// image is a run of system-exclusive messages of at most 1000 bytes each, the Twitch image whole
// 19-byte blocks) before any byte goes to a device; a file that fails is refused with a sentence.
//
// Threads: the element helpers and the file reader run on the GUI thread; the parsers and the
// checksum are pure.
#pragma once

#include "controllers/MIDIOutRecord.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace firmware {

// Model codes of the images (the controller rows' model ids; the NSFX has its own).
inline constexpr int32_t kModelAHDX = 841;
inline constexpr int32_t kModelTwitch = 844;
inline constexpr int32_t kModelNSFX = 1149;

// Bounds of the container: no image of these devices is near them.
inline constexpr size_t kMaxImageBytes = 4u << 20;
inline constexpr size_t kHeaderBytes = 12;
inline constexpr size_t kTrailerBytes = 4;
// The Twitch block and end messages carry 19 image bytes; an NSFX chunk is at most 1000 bytes.
inline constexpr size_t kTwitchBlockBytes = 19;
inline constexpr size_t kNSFXChunkBytes = 1000;

struct Image {
    int32_t model = 0;
    std::vector<uint8_t> bytes;
};

// The container in memory checked for the model; nullopt with the reason in `error`.
std::optional<Image> ParseImage(const uint8_t* data, size_t size, int32_t model, std::string& error);
// The container's bytes around an image (for tests and tools).
std::vector<uint8_t> BuildImage(int32_t model, const std::vector<uint8_t>& bytes);
// The model's file in the data folder's "Firmware" folder, read (refusing a file larger than the
// container can be) and checked.
std::optional<Image> LoadImage(int32_t model, std::string& error);
// The file name of the model's image in that folder.
std::u16string ImageFileName(int32_t model);
// The length of the NSFX image's next system-exclusive message from `offset` (F0 ... F7, at most
// kNSFXChunkBytes), or 0 when there is none whole.
size_t NextNSFXMessage(const std::vector<uint8_t>& image, size_t offset);

// CRC-16/XMODEM: polynomial 0x1021, start 0, most significant bit first, no reflection.
uint16_t Crc16Xmodem(const uint8_t* bytes, size_t count);
// The AHDX command: F0 00 cc p3 p2 p1 p0 r3 r2 r1 r0 F7 (the parameter's and the checksum's 4-bit
// digits, most significant first; the checksum over 00 cc p3 p2 p1 p0).
std::array<uint8_t, 12> AHDXCommand(uint8_t command, uint16_t parameter);

// Replies. The Twitch's version (bytes 8 and 9 of F0 00 20 29 00 70 ...); its block request (nine
// bytes F0 00 20 29 00 72 lo hi F7: the block number); the DDJ-S1's version (second byte 0x19, then
// four decimal digits).
std::optional<uint32_t> ParseTwitchVersion(const MIDIOutRecord& reply);
std::optional<int32_t> ParseTwitchBlockRequest(const MIDIOutRecord& reply);
std::optional<uint32_t> ParseDDJS1Version(const MIDIOutRecord& reply);

// The setup page's elements.
void SetText(std::u16string_view element, std::u16string_view text);
// The same with a UTF-8 text (a reason may hold a file name).
void SetText(std::u16string_view element, std::string_view utf8);
void SetProgress(float fraction);
bool IsButtonOn(std::u16string_view button);
void SetButtonOn(std::u16string_view button, bool on);
// "Update Available" with the update button shown, or "Up To Date" with it hidden (its background
// repainted unless `hideOnly`); nothing unless both elements exist.
void ShowVersionAnswer(bool outdated, bool hideOnly = false);
// "ERROR #: %i".
void ShowErrorCode(int32_t code);
// Whether the layout shows the firmware update screen.
bool IsUpdateScreenShowing();

}  // namespace firmware
