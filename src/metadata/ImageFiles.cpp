/*
 * Recognises cover images by their opening bytes alone: each stream test peeks at a fixed-length
 * prefix and seeks back, so the path test can try both on one open file.
 */
#include "metadata/ImageFiles.h"

#include "platform/FileNames.h"

#include <cstring>

namespace {

// Reads `count` bytes from where the file stands and goes back there; false when they are not all
// there.
bool PeekBytes(std::FILE* file, unsigned char* bytes, size_t count) {
    if (!file) return false;
    const long position = std::ftell(file);
    if (position < 0) return false;
    const size_t read = std::fread(bytes, 1, count, file);
    // Needed after a short read too: the seek also clears the end-of-file state, so the next test
    // starts afresh.
    std::fseek(file, position, SEEK_SET);
    return read == count;
}

}  // namespace

bool IsPngStream(std::FILE* file) {
    static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    unsigned char bytes[8];
    return PeekBytes(file, bytes, sizeof bytes) && std::memcmp(bytes, kSignature, sizeof bytes) == 0;
}

bool IsJpegStream(std::FILE* file) {
    unsigned char bytes[11];
    if (!PeekBytes(file, bytes, sizeof bytes)) return false;
    // Bytes 4 and 5 are not compared, and the count of 5 takes in the literal's closing zero; a
    // file starting FF D8 FF E1 is refused.
    return bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF && bytes[3] == 0xE0 &&
           std::memcmp(bytes + 6, "JFIF", 5) == 0;
}

bool IsImageFile(const char16_t* path) {
    if (!path || !*path) return false;
    std::FILE* file = platform::OpenFile(path, "rb");
    if (!file) return false;
    const bool image = IsPngStream(file) || IsJpegStream(file);
    std::fclose(file);
    return image;
}
