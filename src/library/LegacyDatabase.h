// The song database file that library folders kept before "database V2": "database", a fixed-layout
// file (big-endian 32-bit integers, UTF-16 big-endian texts given by a character count). The song
// database journal imports it once, when its volume has no "database V2" that reads, and then writes
// "database V2"; the old file itself is never written.
//
// Layout: the integers 1 and 17; then records, each a kind and a flag (non-zero: add, zero: remove).
// Kinds 1 to 5 are songs of the type codes 1 to 5: the path below the volume's root, eleven texts
// (title, artist, album, genre, length, size, bitrate, sample rate, BPM, comment, track number),
// the tags-read byte, the missing byte, the colour label, the played byte and the loop-play byte.
// The kind 0x00646972 is a folder scan: its folder below the root and its crate's name. A count of 0
// or with its top bit set is an absent text. A text ends early at a line feed or a 0 character; the
// rest of its count is still passed over, so that the fields after it stay in place.
//
// A count larger than what is left of the file ends the import there (the record is dropped): nothing
// is sized from a count before the file has shown it holds that much.
//
// Threads: the drive thread that reads the volume's library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CSongInfo;

struct LegacyDatabaseResult {
    // The header was right and the records were read.
    bool read = false;
    // The songs the file leaves in the library, in the order they came, one reference each for the
    // caller.
    std::vector<CSongInfo*> songs;
    // The folder scans still pending: full path and crate name.
    std::vector<std::pair<std::u16string, std::u16string>> folders;
};

// Reads the file at `path` for the volume of that drive id and root.
LegacyDatabaseResult ReadLegacyFile(const std::u16string& path, uint16_t driveId, const std::u16string& rootPath);
