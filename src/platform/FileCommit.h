// Replacing a file's contents so that a crash at any moment leaves either the old or the new file:
// the new contents go to a temporary file with a unique name in the file's own folder, which is
// checked for write errors, synced to disk, given the old file's permissions and renamed over the
// file in one step. Small changes inside a file are written with one positioned write and synced.
// Any thread; no shared state.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

// A new, empty file beside `path` named path + "." + six random characters + ".tmp", opened for
// reading and writing and locked while open; its name goes to `tempPath`. Null (errno set) when none
// could be made. Temporary files of that name left by writers that died (no lock held on them) are
// removed first.
std::FILE* CreateTemporaryBeside(std::u16string_view path, std::u16string& tempPath);

// Puts the temporary file in place of `path`: flushes it, checks its error state, checks that it
// holds exactly `expectedLength` bytes, syncs it, gives it the mode of the file it replaces, closes
// it and renames it over `path`, then syncs the folder. On any failure the temporary file is removed
// and `path` is left as it was. The stream is closed in every case. 0, or the errno of the step that
// failed (EIO for a length that differs).
int CommitTemporaryFile(std::FILE* temp, const std::u16string& tempPath, std::u16string_view path,
                        int64_t expectedLength);

// Closes and removes a temporary file that is not to be committed.
void DiscardTemporaryFile(std::FILE* temp, const std::u16string& tempPath);

// Writes the bytes at the offset of the open file with one positioned write (the stream's own
// buffer is flushed first) and syncs the file. 0, or the errno of the failing call (EIO for a short
// write).
int WriteAtAndSync(std::FILE* file, int64_t offset, const void* bytes, size_t count);

}  // namespace platform
