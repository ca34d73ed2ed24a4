/*
 * Fills sixteen bytes from the kernel's random device, stamps the version and variant bits over
 * them and spells them out as hyphenated hex; a failed or short read gives an empty string, not a
 * partly random id.
 */
#include "platform/Uuid.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

namespace {

bool ReadRandom(uint8_t* bytes, size_t length) {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < length) {
        const ssize_t got = ::read(fd, bytes + done, length - done);
        if (got < 0 && errno == EINTR) continue;
        // End of file counts as failure too: retrying on zero bytes would loop for ever.
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    ::close(fd);
    return done == length;
}

}  // namespace

std::string NewUuidV4() {
    uint8_t bytes[16];
    if (!ReadRandom(bytes, sizeof bytes)) return std::string();
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);  // the RFC 4122 variant
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Hyphens before these bytes group the digits 8-4-4-4-12, 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 15];
    }
    return text;
}

}  // namespace platform
