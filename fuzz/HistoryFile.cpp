// The play history's "history.database": any bytes must be read without reading past them, and the
// sessions read must have distinct numbers above 0 (records of one session replace each other).
#include "library/SongReviewJournal.h"
#include "MemoryFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzing::MemoryFile file("history");
    if (!file.Hold(data, size)) return 0;
    CSongReviewJournal journal(0, u"/fuzz/");
    journal.SetPath(file.Path());
    journal.ReadSessionsFromFile();
    std::vector<int32_t> numbers = journal.GetSessionNumbers();
    std::sort(numbers.begin(), numbers.end());
    if (!numbers.empty() && numbers.front() <= 0) __builtin_trap();
    if (std::adjacent_find(numbers.begin(), numbers.end()) != numbers.end()) __builtin_trap();
    return 0;
}
