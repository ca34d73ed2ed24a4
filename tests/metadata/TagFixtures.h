// What the tag tests share: a scratch folder, ID3v2 tags built byte by byte, the payload head, and a
// held song read from a file.
#pragma once

#include "../support/TestFiles.h"
#include "core/MessageBus.h"
#include "media/Mp3Info.h"
#include "metadata/TrackPayloads.h"
#include "platform/FileNames.h"

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tag_test {

using testfiles::Bytes;
using testfiles::ReadBytes;
using testfiles::Run;
using testfiles::ScratchFolder;
using testfiles::ScratchPath;
using testfiles::WriteBytes;

inline void AppendSyncsafe(Bytes& out, uint32_t value) {
    uint8_t b[4];
    WriteSyncsafe32(b, value);
    out.insert(out.end(), b, b + 4);
}

inline Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// One frame of a tag of the given major version (2, 3, 4).
inline Bytes Frame(int version, const std::string& id, const Bytes& body, uint8_t flags2 = 0) {
    Bytes frame(id.begin(), id.end());
    const uint32_t size = static_cast<uint32_t>(body.size());
    if (version == 2) {
        frame.insert(frame.end(), {uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)});
    } else {
        if (version == 3)
            frame.insert(frame.end(), {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)});
        else
            AppendSyncsafe(frame, size);
        frame.insert(frame.end(), {0, flags2});
    }
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

// A text frame in Latin-1.
inline Bytes TextFrame(int version, const std::string& id, const std::string& text) {
    return Frame(version, id, Cat({{0}, Text(text)}));
}

// A tag around the bytes that follow the header (extended header and frames), with padding.
inline Bytes Tag(int version, const Bytes& frames, uint8_t flags = 0, size_t padding = 16) {
    Bytes tag = {'I', 'D', '3', uint8_t(version), 0, flags};
    AppendSyncsafe(tag, static_cast<uint32_t>(frames.size() + padding));
    tag.insert(tag.end(), frames.begin(), frames.end());
    tag.insert(tag.end(), padding, 0);
    return tag;
}

// A GEOB frame carrying one of the program's payloads.
inline Bytes Geob(int version, const char* description, uint8_t major, uint8_t minor, const Bytes& payload) {
    return Frame(version, version == 2 ? "GEO" : "GEOB",
                 Cat({{0}, BuildPayloadHead(description, major, minor), payload}));
}

// Every 0xFF followed by a 0x00 (and by nothing that could be read as a sync).
inline Bytes Unsynchronise(const Bytes& bytes) {
    Bytes out;
    for (uint8_t b : bytes) {
        out.push_back(b);
        if (b == 0xFF) out.push_back(0);
    }
    return out;
}

// A song of a file, holding one reference.
class HeldSong {
public:
    explicit HeldSong(CSongInfo* song) : mSong(song) { mSong->AddRef(); }
    ~HeldSong() {
        mSong->Release();
        DiscardPostedMessages();
    }
    HeldSong(const HeldSong&) = delete;
    HeldSong& operator=(const HeldSong&) = delete;
    CSongInfo* operator->() const { return mSong; }
    CSongInfo& operator*() const { return *mSong; }
    CSongInfo* get() const { return mSong; }

private:
    CSongInfo* mSong;
};

// An MP3 song of the bytes (a tag alone is enough for its info read).
inline CMp3Info* Mp3Song(const std::string& name, const Bytes& bytes) {
    WriteBytes(ScratchPath(name), bytes);
    return new CMp3Info(0, platform::FileNameFromUtf8(ScratchPath(name)), false);
}

inline std::u16string Field(CSongInfo& song, int32_t id) {
    const char16_t* text = song.GetFieldText(id);
    return text ? std::u16string(text) : std::u16string();
}

// The fields of a file as TagLib, the reference reader, reads them.
struct Reading {
    std::string title, artist, album, genre, comment;
    int year = 0;
    int track = 0;
    double bpm = 0.0;
};

inline Reading ReadWithTagLib(const std::string& path) {
    Reading r;
    TagLib::FileRef file(path.c_str());
    if (file.isNull() || !file.tag()) return r;
    const TagLib::Tag* tag = file.tag();
    r.title = tag->title().to8Bit(true);
    r.artist = tag->artist().to8Bit(true);
    r.album = tag->album().to8Bit(true);
    r.genre = tag->genre().to8Bit(true);
    r.comment = tag->comment().to8Bit(true);
    r.year = static_cast<int>(tag->year());
    r.track = static_cast<int>(tag->track());
    const TagLib::PropertyMap properties = file.file()->properties();
    if (properties.contains("BPM") && !properties["BPM"].isEmpty())
        r.bpm = std::atof(properties["BPM"].front().to8Bit(true).c_str());
    return r;
}

}  // namespace tag_test
