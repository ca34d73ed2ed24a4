/*
 * Validates firmware images, builds and decodes the messages exchanged with the controllers, and
 * drives the setup page's firmware elements. LoadImage reads a model's file and hands the bytes to
 * ParseImage, which checks header, checksum and then shape, so a caller gets either a complete
 * Image or a sentence saying why not. BuildImage writes the layout that ParseImage reads.
 * NextNSFXMessage steps through an NSFX image and also serves as its shape check. The page helpers
 * look elements up through Find at each call and cache nothing.
 */
#include "controllers/Firmware.h"

#include "MessageIds.h"
#include "core/Folders.h"
#include "core/ProgressView.h"
#include "gui/GUIButton.h"
#include "gui/LayoutManager.h"
#include "gui/panels/GUIProgressBar.h"
#include "platform/FileNames.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace firmware {

namespace {

constexpr uint8_t kMagic[4] = {'V', 'F', 'W', 'I'};

// Each byte is widened before its shift: a plain uint8_t would promote to int, and a top byte of
// 0x80 or more would reach the sign bit. Bytes 4C 03 00 00 give 844. The caller must have checked
// that four bytes are there.
uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void WriteU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t Crc32(const uint8_t* data, size_t size) {
    // A null buffer makes zlib return its starting value. Each later call continues from the
    // previous result, so the pieces give the same checksum as one pass.
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes lengths as uInt: feed in pieces.
    while (size > 0) {
        const uInt piece = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        crc = crc32(crc, data, piece);
        data += piece;
        size -= piece;
    }
    return static_cast<uint32_t>(crc);
}

// The model's own shape of an image.
bool CheckShape(const std::vector<uint8_t>& image, int32_t model, std::string& error) {
    // 38 bytes pass as two blocks; 40 leave a remainder of 2 and are refused.
    if (model == kModelTwitch && image.size() % kTwitchBlockBytes != 0) {
        error = "the image is not made of whole 19-byte blocks";
        return false;
    }
    if (model == kModelNSFX) {
        // Each message must start exactly where the last one ended, so stray bytes between
        // messages fail too. A zero length has to leave the loop, or offset would stop advancing.
        for (size_t offset = 0; offset < image.size();) {
            const size_t length = NextNSFXMessage(image, offset);
            if (length == 0) {
                error = "the image holds a message that does not end within 1000 bytes";
                return false;
            }
            offset += length;
        }
    }
    return true;
}

CGUIElement* Find(std::u16string_view name) { return gLayoutManager ? gLayoutManager->FindElement(name) : nullptr; }

}  // namespace

std::optional<Image> ParseImage(const uint8_t* data, size_t size, int32_t model, std::string& error) {
    // The size test comes first: it covers the magic and header reads and keeps the subtraction in
    // the length test from wrapping below zero.
    if (size < kHeaderBytes + kTrailerBytes || std::memcmp(data, kMagic, sizeof kMagic) != 0) {
        error = "the file is not a firmware image";
        return std::nullopt;
    }
    const int32_t fileModel = static_cast<int32_t>(ReadU32(data + 4));
    const uint32_t length = ReadU32(data + 8);
    if (fileModel != model) {
        error = "the image is for another controller";
        return std::nullopt;
    }
    // A file of 116 bytes must announce 100 image bytes (116 - 12 - 4). This equality keeps the
    // checksum read and the copy below inside the buffer.
    if (length > kMaxImageBytes || length != size - kHeaderBytes - kTrailerBytes) {
        error = "the image's length does not match the file";
        return std::nullopt;
    }
    if (Crc32(data, kHeaderBytes + length) != ReadU32(data + kHeaderBytes + length)) {
        error = "the image's checksum does not match: the file is damaged";
        return std::nullopt;
    }
    Image image;
    image.model = model;
    image.bytes.assign(data + kHeaderBytes, data + kHeaderBytes + length);
    // An empty image can carry a correct checksum and would satisfy CheckShape, so it needs its
    // own refusal.
    if (image.bytes.empty()) {
        error = "the image is empty";
        return std::nullopt;
    }
    if (!CheckShape(image.bytes, model, error)) return std::nullopt;
    return image;
}

std::vector<uint8_t> BuildImage(int32_t model, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
    WriteU32(out, static_cast<uint32_t>(model));
    WriteU32(out, static_cast<uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
    // The checksum is computed before WriteU32 appends to the vector, so it covers the header and
    // image but not itself.
    WriteU32(out, Crc32(out.data(), out.size()));
    return out;
}

std::u16string ImageFileName(int32_t model) {
    switch (model) {
        case kModelTwitch: return u"Twitch.fw";
        case kModelNSFX: return u"NSFX.fw";
        case kModelAHDX: return u"AHDX.fw";
        // The empty name is how LoadImage learns that a model has no image file.
        default: return u"";
    }
}

std::optional<Image> LoadImage(int32_t model, std::string& error) {
    std::u16string folder;
    const std::u16string name = ImageFileName(model);
    if (name.empty() || !GetAppDataFolder(folder)) {
        error = "no firmware image for this controller";
        return std::nullopt;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::OpenFile(folder + u"/Firmware/" + name, "rb"),
                                                         &std::fclose);
    if (!file) {
        error = "no firmware image was found in the folder \"Firmware\"";
        return std::nullopt;
    }
    // One byte more than the largest container tells a file that is too large.
    const size_t limit = kHeaderBytes + kMaxImageBytes + kTrailerBytes;
    // 4,194,321 bytes at the present bounds. ParseImage is given only the count actually read, so
    // a short read fails its size or length test.
    std::vector<uint8_t> data(limit + 1);
    const size_t got = std::fread(data.data(), 1, data.size(), file.get());
    if (got > limit) {
        error = "the firmware image file is too large";
        return std::nullopt;
    }
    return ParseImage(data.data(), got, model, error);
}

// The returned length counts both F0 and F7: F0 01 02 F7 gives 4. The F7 must lie within 1000
// bytes of the offset and inside the image.
size_t NextNSFXMessage(const std::vector<uint8_t>& image, size_t offset) {
    if (offset >= image.size() || image[offset] != 0xF0) return 0;
    const size_t end = std::min(image.size(), offset + kNSFXChunkBytes);
    for (size_t i = offset + 1; i < end; ++i) {
        // Tested before the high bit, because F7 has that bit set itself and would otherwise be
        // refused as a foreign status byte.
        if (image[i] == 0xF7) return i + 1 - offset;
        if (image[i] & 0x80) return 0;  // another status byte inside the message
    }
    return 0;
}

uint16_t Crc16Xmodem(const uint8_t* bytes, size_t count) {
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        // The byte enters at the top, and each bit shifted out as 1 folds in the polynomial. A
        // single byte 0x01 starts as 0x0100, reaches 0x8000 after seven shifts and ends as 0x1021.
        crc ^= static_cast<uint16_t>(bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

std::array<uint8_t, 12> AHDXCommand(uint8_t command, uint16_t parameter) {
    std::array<uint8_t, 12> out{0xF0, 0x00, command};
    // 0x1234 goes out as 01 02 03 04. Four-bit digits keep these bytes below 0x80, as data inside
    // a system-exclusive message must be; the command byte is stored as given, so the caller must
    // keep it in that range.
    for (int i = 0; i < 4; ++i) out[3 + i] = static_cast<uint8_t>((parameter >> (12 - 4 * i)) & 0x0F);
    // Reads bytes 1 to 6, so the parameter digits must already be in place.
    const uint16_t crc = Crc16Xmodem(out.data() + 1, 6);
    for (int i = 0; i < 4; ++i) out[7 + i] = static_cast<uint8_t>((crc >> (12 - 4 * i)) & 0x0F);
    out[11] = 0xF7;
    return out;
}

std::optional<uint32_t> ParseTwitchVersion(const MIDIOutRecord& reply) {
    static const uint8_t kHead[] = {0xF0, 0x00, 0x20, 0x29, 0x00, 0x70};
    if (reply.length < 10 || std::memcmp(reply.bytes, kHead, sizeof kHead) != 0) return std::nullopt;
    // Bytes 1 and 5 give 65541; the first byte outweighs the second, so versions compare as plain
    // numbers.
    return static_cast<uint32_t>(reply.bytes[8]) * 65536u + reply.bytes[9];
}

std::optional<int32_t> ParseTwitchBlockRequest(const MIDIOutRecord& reply) {
    static const uint8_t kHead[] = {0xF0, 0x00, 0x20, 0x29, 0x00, 0x72};
    // The block number's two bytes are 7-bit data; anything else is not a request.
    if (reply.length != 9 || std::memcmp(reply.bytes, kHead, sizeof kHead) != 0 || reply.bytes[6] > 0x7F ||
        reply.bytes[7] > 0x7F || reply.bytes[8] != 0xF7)
        return std::nullopt;
    // The low seven bits come first: 05 02 gives 5 + 256 = 261. The highest possible block number
    // is 16383.
    return reply.bytes[6] + 128 * reply.bytes[7];
}

std::optional<uint32_t> ParseDDJS1Version(const MIDIOutRecord& reply) {
    if (reply.length < 6 || reply.bytes[1] != 0x19) return std::nullopt;
    // Digits 1, 0, 2, 3 give 1023.
    return reply.bytes[2] * 1000u + reply.bytes[3] * 100u + reply.bytes[4] * 10u + reply.bytes[5];
}

void SetText(std::u16string_view element, std::u16string_view text) {
    if (auto* view = dynamic_cast<CTextView*>(Find(element))) {
        // A view need not end in a null, while the text view is handed a bare pointer; the copy
        // supplies the terminator.
        const std::u16string copy(text);
        view->SetText(copy.c_str());
        view->RedrawView();
    }
}

void SetText(std::u16string_view element, std::string_view utf8) {
    // The converted string is a temporary that lives until this call returns, long enough for the
    // other overload to copy it.
    SetText(element, std::u16string_view(platform::Utf16FromUtf8(utf8, platform::Utf8Errors::Replace)));
}

void SetProgress(float fraction) {
    if (auto* bar = dynamic_cast<CGUIProgressBar*>(Find(u"Firmware Update Progress"))) bar->SetProgress(fraction);
}

bool IsButtonOn(std::u16string_view button) {
    auto* b = dynamic_cast<CGUIButton*>(Find(button));
    return b && b->IsOn();
}

void SetButtonOn(std::u16string_view button, bool on) {
    if (auto* b = dynamic_cast<CGUIButton*>(Find(button))) b->SetOn(on);
}

void ShowVersionAnswer(bool outdated, bool hideOnly) {
    CGUIElement* status = Find(u"Firmware Status");
    CGUIElement* button = Find(u"Firmware Update Button");
    // Both elements are required before either changes, so the status text and the button cannot
    // end up telling different stories.
    if (!status || !button) return;
    SetText(u"Firmware Status", outdated ? u"Update Available" : u"Up To Date");
    if (outdated) {
        button->SetVisible(true);
        button->Invalidate();
    } else if (hideOnly) {
        button->SetVisible(false);
    } else {
        button->HideAndRepaintBackground();
    }
}

void ShowErrorCode(int32_t code) {
    char text[32];
    std::snprintf(text, sizeof text, "ERROR #: %i", code);
    // The longest text, "ERROR #: -2147483648", has 20 characters and fits the buffer. It is plain
    // ASCII, so widening each char is a correct conversion.
    SetText(u"Firmware Error Code", std::u16string(text, text + std::strlen(text)));
}

bool IsUpdateScreenShowing() {
    // The layout manager's screen number is an offset from kAllScreens, so the same base is taken
    // off the constant before comparing.
    return gLayoutManager && gLayoutManager->GetCurrentScreen() == kFirmwareUpdateScreen - kAllScreens;
}

}  // namespace firmware
