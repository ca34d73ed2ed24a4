// Saving and backing up a volume's library folder: the copy of a library folder tree, and the backup
// beside it that replaces the previous one in one step.
//
// Threads: the GUI thread at exit (after the volume's drive thread stopped), or at start while the
// library folder is chosen. No state.
#pragma once

#include <string>

// Copies the library folder tree of `source` into `target` (made when missing), leaving out
// recordings, plug-ins, imported files, archives and media files ("Recording", "Recording temp",
// "Plugins", "Imported", and names ending in .zip, .rar, .mp3, .wav, .aif, .aiff, .m4a, .aac, .mp4,
// .m4v, .avi, .mov, .mpeg, .mpg, .flv, .ogg or .flac, in any case) and links (CopyTree). Each file
// is synced once written. True when every file and folder was copied; false when something failed
// or nothing was to be copied, and a target the call made is then removed again.
bool CopyLibraryFolder(const char16_t* source, const char16_t* target);

// Copies one file to a new file (never over one that exists), synced; false, with no new file
// left, when anything failed.
bool CopyLibraryFile(const std::u16string& from, const std::u16string& to);

// Backs the library folder up into "<library folder>Backup": a copy is made in "<library
// folder>BackupTemp" (a stale one left by an earlier run removed first) and exchanged with the
// backup in one step, then the previous backup is removed. When the copy fails the previous backup
// stays as it was. False when there was nothing to back up or the backup was not replaced.
bool BackupLibraryFolder(const std::u16string& libraryFolder);
