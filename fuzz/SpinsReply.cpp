// The playlist service's reply: any bytes parse without reading past them, and what comes out is
// only what the document held.
#include "online/SpinsRequest.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const SpinsReply reply = ParseSpinsReply(text);
    if (!reply.parsed && (reply.url || reply.guid || !reply.sessions.empty())) __builtin_trap();
    if (reply.url && reply.url->size() > size) __builtin_trap();
    return 0;
}
