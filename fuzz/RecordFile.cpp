// Text record files: any bytes must read without reading past them, and the records read, written
// back through the record writer and read again, must be the same records.
#include "library/RecordFile.h"
#include "MemoryFile.h"
#include "platform/FileNames.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using Records = std::vector<std::vector<std::pair<std::u16string, std::u16string>>>;

Records ReadAll(const std::u16string& path) {
    Records records;
    CRecordManager file;
    file.SetPath(path);
    if (!file.OpenForRead()) return records;
    while (file.ReadRecord()) {
        records.emplace_back();
        file.ForEachItem([&records](const CRecordItem& item) { records.back().emplace_back(item.Key(), item.Value()); });
    }
    return records;
}

// A folder of this process for the written copies.
const std::u16string& WriteFolder() {
    static const std::u16string folder = [] {
        char pattern[] = "/tmp/velmar-fuzz-records-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        return made ? platform::FileNameFromUtf8(made) : std::u16string();
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzing::MemoryFile input("records");
    if (!input.Hold(data, size)) return 0;
    const Records read = ReadAll(input.Path());
    if (WriteFolder().empty()) return 0;
    const std::u16string copy = WriteFolder() + u"/copy.pref";
    {
        CRecordManager file;
        file.SetPath(copy);
        if (!file.OpenForWrite()) return 0;
        for (const auto& record : read) {
            file.BeginRecord();
            for (const auto& [key, value] : record) file.WriteItem(key, value);
            file.EndRecord();
        }
        if (!file.Close()) return 0;
    }
    if (ReadAll(copy) != read) __builtin_trap();
    return 0;
}
