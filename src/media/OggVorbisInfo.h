// COggVorbisInfo: the track object of Ogg Vorbis files, read and decoded through vorbisfile. Reading
// the info opens the stream, reads the Vorbis comments (metadata/VorbisComments: the tags and the
// program's per-track data) and publishes the
// sample rate, the nominal bit rate, the channel count and the length. A file that opens but holds
// no seekable Vorbis stream is marked corrupt with its reason. The decoder is
// COggVorbisBufferReader (media/OggVorbisBufferReader.h), which keeps a stream of its own.
//
// Threads: ReadInfo runs on whichever thread reads the song's tags; the info's stream is open only
// during that call and is never shared with a reader.
#pragma once

#include "media/SongInfo.h"

#include <vorbis/vorbisfile.h>

#include <memory>

class COggVorbisInfo : public CSongInfo {
public:
    static constexpr const char16_t* kNotVorbisText = u"Corrupt file: This file holds no readable Ogg Vorbis stream";

    COggVorbisInfo(uint16_t driveId, std::u16string path, bool stampDateAdded);
    ~COggVorbisInfo() override;

    // Missing flag, write time, the comments and the stream properties; the title falls back to the
    // file name.
    void ReadInfo() override;
    // A new COggVorbisBufferReader with its own stream.
    CBufferReader* CreateBufferReader(CDecodedBlockBuffer* buffer, bool raisePriority) override;
    // Opens the path and the Vorbis stream over it (closing an open one first); false, and the song
    // marked corrupt when the file opened, unless it holds a seekable Vorbis stream. Not counted in
    // the open-file count.
    bool OpenFile() override;
    void CloseFile() override;
    // The stored overview from the program's own comment (metadata/VorbisComments.h), through a
    // stream of its own; the overview-complete flag is set when every column is then filled.
    void ReadOverview() override;
    // The Ogg rewrite of metadata/OggVorbisTagWriter.h.
    CTagWriter* CreateTagWriter() override;

    // Opens the song's file and a Vorbis stream over it into `state`; false (nothing left open) when
    // either fails or the stream cannot seek. Shared by the info and the readers.
    bool OpenStream(OggVorbis_File& state);

private:
    // Reads the comments of the open stream into the song.
    void ReadComments();

    std::unique_ptr<OggVorbis_File> mState;
    bool mOpen = false;
};

// True when the path is longer than four characters, ends in ".ogg" (any case) and is not hidden.
bool IsOggFile(const char16_t* path);
