// Copying folder trees while leaving out names that match a list of patterns: the library folder's
// backup copies itself this way without its recordings, plug-ins, imported files and media.
//
// A pattern without "*" matches a name equal to it; one with "*" matches a name that ends in what
// follows its last "*" and has at least one character before that (what comes before the last "*"
// is ignored). Names and patterns compare without case.
//
// Threads: any thread but the audio thread. No state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using NamePatterns = std::vector<std::u16string>;

// True when the name matches one of the patterns; false for a null list.
bool MatchesAnyPattern(std::u16string_view name, const NamePatterns* patterns);
// The files of the folder tree whose names match no pattern; sub-folders are entered whatever their
// names, links are not followed. A file given as the folder counts itself.
int64_t CountCopyableFiles(const std::u16string& folder, const NamePatterns* patterns);
// Copies the tree (or a single file) to the destination, leaving out the names that match, each
// file synced and written through a temporary copy that replaces an existing file only once it is
// complete. Sub-folders with nothing to copy are not made, links are not followed. False for an
// empty path, when nothing is to be copied (nothing is then made) or when any copy failed.
bool CopyTree(const std::u16string& source, const std::u16string& destination, const NamePatterns* patterns);
