// An Ogg Vorbis song's tags and the program's per-track data as Vorbis comments ("NAME=value",
// names compared without regard to case, values UTF-8): the standard fields, the song gain
// ("GAIN", in dB), and the program's own "VELMAR_" fields: analysis version, overview, cue and loop
// markers in two forms, beat grid, video association and effects. The program's numbers are
// written as 8 upper-case hexadecimal digits, bytes as 2; readers take upper-case digits only
// (anything else counts as 0).
//
// ReadVorbisComments fills a song from a comment list (later comments override earlier ones;
// "COMMENT" and "DESCRIPTION" both give the comment); ReadVorbisOverview takes the stored overview;
// BuildVorbisComments makes the list a rewrite writes: the comments of the old list that are not
// the program's (their order kept, "COMMENT" among them), then the song's.
//
// Threads: whichever thread reads the song's tags (with the song's Vorbis stream open) or writes
// them (the song writer's worker).
#pragma once

#include <vorbis/codec.h>

#include <string>
#include <vector>

class CSongInfo;
class CSongOverview;

// The lengths of the program's fixed values: the overview's version and columns, and a grid without
// records.
constexpr size_t kVorbisOverviewValueLength = 16 + 240 * 16 * 2;
constexpr size_t kVorbisEmptyGridValueLength = 24;

void ReadVorbisComments(const vorbis_comment* comments, CSongInfo* song);
// The first "VELMAR_OVERVIEW" comment of version 1.5 into the overview; true when one was taken.
bool ReadVorbisOverview(const vorbis_comment* comments, CSongOverview& overview);
// The comment list of a rewrite, from the file's list and the song.
std::vector<std::string> BuildVorbisComments(const vorbis_comment* old, CSongInfo& song);

// The values of the program's fields as the writer makes them.
std::string VorbisOverviewValue(const CSongOverview& overview);
std::string VorbisMarkersValue(CSongInfo& song);
std::string VorbisBeatGridValue(CSongInfo& song);
std::string VorbisGainValue(double gain);
