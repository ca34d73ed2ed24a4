// The feature service's reply: any bytes are scanned without reading past them, and an address
// comes out only as an https address without quotes or backslashes.
#include "online/UserIOWebControl.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    const std::string address = ScanFeatureReply(reply);
    if (!address.empty() &&
        (address.rfind("https://", 0) != 0 || address.find_first_of("\"\\") != std::string::npos))
        __builtin_trap();
    return 0;
}
