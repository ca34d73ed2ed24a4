// The new version of a file, written beside it and put in its place in one step, so that the old
// file or the new one is there at every moment, whatever happens to the writer.
//
// Create makes "<file>.tmp-" plus six unique characters in the file's own folder (never a fixed
// name, so a leftover from a dead writer is never reused) and holds a lock on it while it is
// written. Commit flushes it to the disk, gives it the old file's permissions and renames it over
// the file (the file then ends where the new content ends); anything short of that removes it and
// leaves the file as it was. RemoveStaleReplacements removes what writers that died left beside a
// file: the temporary files that nobody holds locked.
//
// Threads: any; one object serves one thread.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

class ReplacementFile {
public:
    ReplacementFile() = default;
    // Discards the temporary file unless it was committed.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Makes the temporary file beside `target`, open for reading and writing; false when it cannot
    // be made.
    bool Create(std::u16string_view target);
    // The open temporary file (null before Create and after Commit or Discard).
    std::FILE* File() const { return mFile; }
    const std::u16string& Path() const { return mPath; }
    // Flushes and syncs the temporary file and renames it over the target; false (the temporary file
    // removed, the target untouched) when a write, the sync or the rename failed.
    bool Commit();
    // Closes and removes the temporary file.
    void Discard();
    // The errno of the step that failed last (0 while none did).
    int GetError() const { return mError; }

private:
    std::FILE* mFile = nullptr;
    std::u16string mPath;
    std::u16string mTarget;
    int mError = 0;
};

// Removes the temporary files of dead writers beside `target`.
void RemoveStaleReplacements(std::u16string_view target);

}  // namespace platform
