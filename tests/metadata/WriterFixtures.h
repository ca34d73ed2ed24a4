// What the tag-writing tests share: audio files made at test time (sox, lame, ffmpeg), songs read
// from them, the edits a test makes, a full write through the song's own writer, the audio bytes of
// each container (to show that a write moved them unchanged), TagLib's reading of a file and a
// small walk over the frames of a written tag.
#pragma once

#include "TagFixtures.h"
#include "media/AiffInfo.h"
#include "media/QtExtract.h"
#include "media/SongFactory.h"
#include "media/WaveInfo.h"
#include "metadata/ID3TagWriters.h"
#include "metadata/SongWriterManager.h"
#include "metadata/TagWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace writer_test {

using namespace tag_test;

inline std::string Quote(const std::string& path) { return "'" + path + "'"; }

// A 2-second stereo tone as a WAV file (sox).
inline std::string ToneWav(const std::string& name, double seconds = 2.0) {
    const std::string path = ScratchPath(name);
    Run("sox -n -r 44100 -c 2 -b 16 " + Quote(path) + " synth " + std::to_string(seconds) + " sine 440 sine 660");
    return path;
}

// An MP3 made by lame from a tone, with its options (tag options included).
inline std::string LameMp3(const std::string& name, const std::string& options, double seconds = 2.0) {
    const std::string wav = ToneWav(name + ".source.wav", seconds);
    const std::string path = ScratchPath(name);
    Run("lame --quiet -b 128 " + options + " " + Quote(wav) + " " + Quote(path));
    return path;
}

// An AAC movie of the given length with its metadata options; `moovFirst` puts the movie first.
inline std::string AacMovie(const std::string& name, bool moovFirst, double seconds = 2.0,
                            const std::string& metadata = "-metadata title=Old -metadata artist=Someone") {
    const std::string path = ScratchPath(name);
    EXPECT_TRUE(Run("ffmpeg -v error -y -f lavfi -i " +
                    Quote("aevalsrc=0.5*sin(2*PI*440*t)|0.4*sin(2*PI*550*t):s=44100:d=" + std::to_string(seconds)) +
                    " -c:a aac -b:a 128k " + metadata + (moovFirst ? " -movflags +faststart " : " ") + Quote(path)));
    return path;
}

// The bytes of the first top-level atom of the type ("mdat": the audio).
inline Bytes TopAtom(const Bytes& bytes, const char* type) {
    for (size_t at = 0; at + 8 <= bytes.size();) {
        const size_t size = size_t(bytes[at]) << 24 | size_t(bytes[at + 1]) << 16 | size_t(bytes[at + 2]) << 8 | bytes[at + 3];
        if (size < 8 || at + size > bytes.size()) break;
        if (std::memcmp(bytes.data() + at + 4, type, 4) == 0) return Bytes(bytes.begin() + long(at), bytes.begin() + long(at + size));
        at += size;
    }
    return {};
}

inline CSongInfo* SongOf(const std::string& path) {
    CSongInfo* song = CreateSongForPath(0, platform::FileNameFromUtf8(path), false, false, false);
    if (song) song->ReadInfo();
    return song;
}

inline std::u16string TitleOfFile(const std::string& path) {
    HeldSong song(SongOf(path));
    return Field(*song, kFieldTitle);
}

// The edits every round trip makes: texts with characters Latin-1 cannot hold, a BPM with a fraction,
// a gain, a cue and a loop.
struct Edits {
    std::u16string title = u"Tïtle Ωne";
    std::u16string artist = u"The Artist";
    std::u16string album = u"An Album";
    std::u16string genre = u"Deep House";
    std::u16string comment = u"Said — twice";
    std::u16string year = u"2004";
    std::u16string key = u"8A";
    double bpm = 126.5;
    double gain = 0.5;
    // An analysed song: its automatic gain keeps the BPM's fraction in the program's own payload.
    double autoGain = -3.25;
    int32_t cue = 90000;
    int32_t loopStart = 1000, loopEnd = 3000;
};

inline void Apply(CSongInfo& song, const Edits& e) {
    song.SetTitle(e.title);
    song.SetArtist(e.artist);
    song.SetAlbum(e.album);
    song.SetGenre(e.genre);
    song.SetComment(e.comment);
    song.SetYear(e.year);
    song.SetKey(e.key);
    song.SetTempo(e.bpm);
    song.mBpmKnown = true;
    song.mAutoGain = e.autoGain;
    song.mHasAutoGain = true;
    song.mGain = {e.gain, e.gain};
    song.mMarkersRead = true;
    CSongMarker* cue = song.GetCueRecord(0);
    cue->Reset();
    cue->mStart = e.cue;
    cue->mKind = CSongMarker::kCue;
    cue->mColour = 0x00FF00;
    CSongMarker* loop = song.GetLoopRecord(0);
    loop->Reset();
    loop->mStart = e.loopStart;
    loop->mEnd = e.loopEnd;
    loop->mKind = CSongMarker::kSavedLoop;
}

// What the song read back holds of the edits.
inline void ExpectEdits(CSongInfo& song, const Edits& e) {
    EXPECT_EQ(Field(song, kFieldTitle), e.title);
    EXPECT_EQ(Field(song, kFieldArtist), e.artist);
    EXPECT_EQ(Field(song, kFieldAlbum), e.album);
    EXPECT_EQ(Field(song, kFieldGenre), e.genre);
    EXPECT_EQ(Field(song, kFieldComment), e.comment);
    EXPECT_EQ(Field(song, kFieldYear), e.year);
    EXPECT_EQ(Field(song, kFieldKey), e.key);
    EXPECT_NEAR(song.mTempo, e.bpm, 1e-6);
    EXPECT_NEAR(song.mAutoGain, e.autoGain, 1e-6);
    // The gain is stored in 1/512 dB.
    EXPECT_NEAR(20.0 * std::log10(song.mGain[0]), 20.0 * std::log10(e.gain), 1.0 / 256.0);
    EXPECT_EQ(song.GetCueRecord(0)->mStart, e.cue);
    EXPECT_EQ(song.GetLoopRecord(0)->mStart, e.loopStart);
    EXPECT_EQ(song.GetLoopRecord(0)->mEnd, e.loopEnd);
}

// A full write: in place when `inPlace` and it fits, else step by step. Whether it went in place.
inline bool WriteSong(CSongInfo& song, bool tryInPlace = true, int* steps = nullptr) {
    std::unique_ptr<CTagWriter> writer(song.CreateTagWriter());
    if (!writer) return false;
    if (tryInPlace && writer->WriteInPlace()) return true;
    writer.reset(song.CreateTagWriter());
    int n = 0;
    while (!writer->IsFinished()) {
        writer->WriteStep();
        ++n;
    }
    if (steps) *steps = n;
    EXPECT_TRUE(writer->Committed() || !writer->IsWritable());
    return false;
}

// The audio of an MP3 file: what lies between the ID3v2 tag and an ID3v1 block.
inline Bytes Mp3Audio(const Bytes& file) {
    size_t start = 0;
    if (file.size() >= 10 && std::memcmp(file.data(), "ID3", 3) == 0)
        start = 10 + ReadSyncsafe32(file.data() + 6) + ((file[5] & 0x10) ? 10 : 0);
    size_t end = file.size();
    if (end >= 128 + start && std::memcmp(file.data() + end - 128, "TAG", 3) == 0) end -= 128;
    return Bytes(file.begin() + static_cast<long>(std::min(start, end)), file.begin() + static_cast<long>(end));
}

inline size_t CountTagBlocks(const Bytes& file) {
    size_t count = 0, end = file.size();
    while (end >= 128 && std::memcmp(file.data() + end - 128, "TAG", 3) == 0) {
        ++count;
        end -= 128;
    }
    return count;
}

// The chunks of a RIFF or IFF file: id and data, in order (no pad bytes).
struct Chunk {
    std::string id;
    Bytes data;
    size_t offset = 0;
};
inline std::vector<Chunk> Chunks(const Bytes& file, bool bigEndian) {
    std::vector<Chunk> chunks;
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const uint8_t* h = file.data() + at;
        const uint32_t size = bigEndian ? ReadBigEndian32(h + 4)
                                        : uint32_t(h[4]) | uint32_t(h[5]) << 8 | uint32_t(h[6]) << 16 | uint32_t(h[7]) << 24;
        Chunk chunk;
        chunk.id.assign(reinterpret_cast<const char*>(h), 4);
        chunk.offset = at;
        const size_t end = std::min(file.size(), at + 8 + size);
        chunk.data.assign(file.begin() + static_cast<long>(at + 8), file.begin() + static_cast<long>(end));
        chunks.push_back(std::move(chunk));
        at = at + 8 + size + (size % 2);
    }
    return chunks;
}
inline const Chunk* FindChunk(const std::vector<Chunk>& chunks, const std::string& id) {
    for (const Chunk& c : chunks)
        if (c.id == id) return &c;
    return nullptr;
}

// The frames of a tag (the bytes start with "ID3"): id to bodies, in order.
inline std::vector<std::pair<std::string, Bytes>> TagFrames(const Bytes& tag) {
    std::vector<std::pair<std::string, Bytes>> frames;
    if (tag.size() < 10) return frames;
    const int version = tag[3];
    const size_t end = std::min(tag.size(), size_t{10} + ReadSyncsafe32(tag.data() + 6));
    const size_t header = version == 2 ? 6 : 10;
    size_t at = 10;
    while (at + header <= end && tag[at] != 0) {
        const uint8_t* h = tag.data() + at;
        uint32_t size = version == 2 ? uint32_t(h[3]) << 16 | uint32_t(h[4]) << 8 | h[5]
                        : version == 3 ? ReadBigEndian32(h + 4)
                                       : ReadSyncsafe32(h + 4);
        if (at + header + size > end) break;
        frames.emplace_back(std::string(reinterpret_cast<const char*>(h), version == 2 ? 3 : 4),
                            Bytes(h + header, h + header + size));
        at += header + size;
    }
    return frames;
}

inline std::vector<Bytes> FramesWithId(const Bytes& tag, const std::string& id) {
    std::vector<Bytes> bodies;
    for (auto& [frameId, body] : TagFrames(tag))
        if (frameId == id) bodies.push_back(body);
    return bodies;
}

// The bytes of a text frame's body after the encoding byte.
inline std::string TextOf(const Bytes& body) { return body.empty() ? "" : std::string(body.begin() + 1, body.end()); }

inline std::string Utf8(const std::u16string& text) { return platform::Utf8FromUtf16(text, platform::Utf8Errors::Replace); }

// The temporary files left beside a song (its name, ".tmp-", anything).
inline std::vector<std::string> TemporaryFilesOf(const std::string& path) {
    const std::filesystem::path song(path);
    const std::string prefix = song.filename().string() + ".tmp-";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(song.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) names.push_back(entry.path().string());
    }
    return names;
}

// MP4 songs written through a song writer of the test's own.
class Mp4SongWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(IsQuickTimePresent());
        gSongWriterManager = new CSongWriterManager;
    }
    void TearDown() override {
        delete gSongWriterManager;
        gSongWriterManager = nullptr;
        DiscardPostedMessages();
    }
    CSongWriterManager& Writer() { return *gSongWriterManager; }
};

}  // namespace writer_test
