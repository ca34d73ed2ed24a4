// A folder's listing with the kind of each entry, for browsing: the names of the entries ("." and
// ".." left out) in the file system's order, each with whether it is a folder. The kind comes from
// the one pass over the folder; only where the file system does not give it, and for links (which
// are followed to what they name), is the entry looked up by stat. Implemented beside ListFolder in
// FileNames.cpp. Any thread; no shared state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct FolderEntry {
    std::u16string name;  // lossless (see FileNameFromUtf8)
    bool isFolder = false;
};

// False when the folder cannot be read.
bool ListFolderEntries(std::u16string_view path, std::vector<FolderEntry>& entries);

}  // namespace platform
