// The record form of an entry's fields, as the library's journal files store it, in both byte
// orders: any bytes must be refused or read without reading past them, and whatever was read must
// write back out and read back as the same fields (its record written again is the same bytes).
#include "media/EntryData.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (bool bigEndian : {false, true}) {
        CEntryData entry;
        entry.Deserialize(data, static_cast<uint32_t>(size), bigEndian);
        const std::vector<uint8_t> again = entry.Serialize(bigEndian);
        CEntryData copy;
        copy.Deserialize(again.data(), static_cast<uint32_t>(again.size()), bigEndian);
        if (copy.Serialize(bigEndian) != again) __builtin_trap();
    }
    return 0;
}
