// Saving and backing up a drive library: the copy of a library folder tree. Only the copy that the
// library folder choice uses to move an old hidden library folder is declared so far.
#pragma once

// Copies the library folder tree of `source` into `target`, leaving out recordings, plug-ins,
// imported files, archives and media files; true when the copy was made. Until the folder copy
// exists nothing is copied and the result is false, so the old folder stays in use.
bool CopyLibraryFolder(const char16_t* source, const char16_t* target);
