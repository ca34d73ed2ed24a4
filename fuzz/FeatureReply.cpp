// The feature service's reply: any bytes are scanned without reading past them, and an address
// comes out only as an https address of bounded length without quotes, backslashes, blanks or
// control characters.
#include "online/UserIOWebControl.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    const std::string address = ScanFeatureReply(reply);
    if (address.empty()) return 0;
    if (address.rfind("https://", 0) != 0 || address.size() > kMaxReleaseAddressBytes ||
        address.find_first_of("\"\\") != std::string::npos)
        __builtin_trap();
    for (unsigned char c : address)
        if (c <= 0x20 || c == 0x7F) __builtin_trap();
    return 0;
}
