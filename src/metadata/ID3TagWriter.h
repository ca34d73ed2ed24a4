// WriteID3v2Tag: a complete ID3v2.3 tag of a song written at a file's current position. So far the
// frames a recording carries, its title and its comment, each as UTF-16 text with a byte-order mark;
// the program's own per-track frames join with the tag writers. Any thread that holds the file.
#pragma once

#include <cstdint>
#include <cstdio>

class CSongInfo;

// Writes the tag (header and frames, no padding) and returns its length in bytes; 0 when the file
// did not take it all.
uint32_t WriteID3v2Tag(std::FILE* file, CSongInfo* song);
