// The reading of an Ogg Vorbis song's comments into its fields: TITLE, ARTIST, ALBUM, GENRE,
// COMMENT (DESCRIPTION when there is no COMMENT) and BPM. Field names are compared without regard
// to case, values are UTF-8. The program's own keys (gain, per-track data) and the writing of
// comments are not read here.
//
// Threads: whichever thread reads the song's tags, while it holds the song's Vorbis stream open.
#pragma once

#include <vorbis/codec.h>

class CSongInfo;

void ReadVorbisComments(const vorbis_comment* comments, CSongInfo* song);
