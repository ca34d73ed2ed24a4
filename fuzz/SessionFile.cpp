// Play-history session files: any bytes must be read without reading past them, and the entries
// read must have distinct numbers (records of one entry merge into it).
#include "library/SongReviewEntry.h"
#include "library/SongReviewSessionJournal.h"
#include "MemoryFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzing::MemoryFile file("session");
    if (!file.Hold(data, size)) return 0;
    CSongReviewSessionJournal journal(u"/fuzz/");
    journal.SetPath(file.Path());
    journal.ReadEntriesFromFile();
    std::vector<int32_t> numbers;
    for (CSongReviewEntry* entry : journal.GetEntries()) {
        numbers.push_back(entry->GetUniqueId());
        entry->GetDisplayText(CSongReviewEntry::kDeckField);
        entry->Release();
    }
    std::sort(numbers.begin(), numbers.end());
    if (std::adjacent_find(numbers.begin(), numbers.end()) != numbers.end()) __builtin_trap();
    return 0;
}
