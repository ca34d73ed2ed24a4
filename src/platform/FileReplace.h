// Writing files so that a crash or a kill at any moment leaves either the old file or the new one.
//
// ReplacementFile is the new version of a file, written beside it and put in its place in one step.
// CreateAt uses a temporary name of the caller's, for writers that exclude each other themselves.
// Create makes "<file>.tmp-" plus six unique characters in the file's own folder (never a fixed
// name, so a leftover from a dead writer is never reused) and holds a lock on it while it is
// written; it first removes what writers of the same file that died left there. Commit checks the
// file for write errors (and, when the caller knows it, that it holds exactly the expected number
// of bytes, so that a file cut short by a full disk never replaces the old one), gives it the old
// file's permissions, syncs it, renames it over the file (the file then ends where the new content
// ends) and syncs the folder; anything short of that removes it and leaves the file as it was. A
// ReplacementFile that goes away uncommitted removes its temporary file.
//
// RemoveStaleReplacements removes what writers that died left beside a file: the temporary files of
// that name pattern, and only those, that nobody holds locked. IsReplacementName tells a name of that
// pattern from a folder's listing.
//
// WriteAtAndSync is the small change inside a file: one positioned write, synced. SyncFolder makes
// what was made, renamed or removed in a folder durable.
//
// Threads: any; one ReplacementFile serves one thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

class ReplacementFile {
public:
    // Commit's expected length when the caller does not know it.
    static constexpr int64_t kAnyLength = -1;

    ReplacementFile() = default;
    // Discards the temporary file unless it was committed.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Makes the temporary file beside `target`, open for reading and writing, after removing the
    // stale ones; false (GetError tells why) when it cannot be made.
    bool Create(std::u16string_view target);
    // The same under a name the caller chooses (whatever is there is removed first, a link without
    // being followed), for files whose writers already exclude each other by a lock of their own and
    // whose temporary copy has a fixed name.
    bool CreateAt(std::u16string_view target, std::u16string_view temporary);
    // The open temporary file (null before Create and after Commit or Discard).
    std::FILE* File() const { return mFile; }
    const std::u16string& Path() const { return mPath; }
    // Flushes the temporary file, checks it (its length too, unless kAnyLength), syncs it and renames
    // it over the target; false (the temporary file removed, the target untouched) when a write, the
    // length, the sync or the rename failed.
    bool Commit(int64_t expectedLength = kAnyLength);
    // Closes and removes the temporary file.
    void Discard();
    // The errno of the step that failed last (0 while none did; EIO for a length that differs).
    int GetError() const { return mError; }

private:
    bool Fail(int error);

    std::FILE* mFile = nullptr;
    std::u16string mPath;
    std::u16string mTarget;
    int mError = 0;
};

// Removes the temporary files of dead writers beside `target`.
void RemoveStaleReplacements(std::u16string_view target);
// Whether a folder entry's name has the form of a temporary file that Create makes (for any file):
// a folder listed without one holds nothing for RemoveStaleReplacements to remove.
bool IsReplacementName(std::u16string_view name);

// Writes the bytes at the offset of the open file with one positioned write (the stream's own
// buffer is flushed first) and syncs the file. 0, or the errno of the failing call (EIO for a short
// write).
int WriteAtAndSync(std::FILE* file, int64_t offset, const void* bytes, size_t count);

// Syncs the folder itself (its list of names); false when it cannot be opened or synced.
bool SyncFolder(std::u16string_view folder);

}  // namespace platform
