// The processor-times line of /proc/stat on any bytes: the parse must stay inside the text and
// either leave the times alone or fill all three.
#include "platform/SystemTimes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    platform::SystemTimes times{1, 2, 3};
    if (!platform::ParseSystemTimes(text, times) && (times.idle != 1 || times.kernel != 2 || times.user != 3))
        std::abort();
    return 0;
}
