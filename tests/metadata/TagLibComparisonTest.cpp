// Files tagged at test time by other programs (ffmpeg's ID3v2.3 and 2.4 writers for MP3, WAV and
// AIFF, lame's ID3v1 and ID3v2 writers) read through `velmar-inspect tags`, the same info read that
// loading uses, and compared field by field with TagLib's reading of the same files.
#include "TagFixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

namespace {

using namespace tag_test;

std::map<std::string, std::string> InspectTags(const std::string& path) {
    std::map<std::string, std::string> fields;
    std::FILE* pipe = ::popen((std::string(VELMAR_INSPECT_PATH) + " tags '" + path + "' 2>/dev/null").c_str(), "r");
    if (!pipe) return fields;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        const size_t colon = text.find(": ");
        if (colon != std::string::npos) fields[text.substr(0, colon)] = text.substr(colon + 2);
    }
    ::pclose(pipe);
    return fields;
}

Reading Ours(const std::string& path) {
    std::map<std::string, std::string> f = InspectTags(path);
    Reading r;
    r.title = f["title"];
    r.artist = f["artist"];
    r.album = f["album"];
    r.genre = f["genre"];
    r.comment = f["comment"];
    r.year = std::atoi(f["year"].c_str());
    r.track = std::atoi(f["track"].c_str());
    r.bpm = std::atof(f["bpm"].c_str());
    return r;
}

Reading Theirs(const std::string& path) { return ReadWithTagLib(path); }

struct Fixture {
    const char* name;
    std::string command;
    // For a WAV file: the MP3 whose ffmpeg-written tag goes into its "id3 " chunk (ffmpeg's WAV
    // writer itself writes only a RIFF INFO list).
    const char* tagSource = nullptr;
    // ID3v1.1 track numbers are not read by this program.
    bool compareTrack = true;
};

// Appends an "id3 " chunk holding the ID3v2 tag at the start of the source file, and fixes the
// RIFF size.
bool AppendId3Chunk(const std::string& wav, const std::string& source) {
    Bytes file = ReadBytes(wav);
    const Bytes mp3 = ReadBytes(source);
    if (file.size() < 12 || mp3.size() < 10) return false;
    const uint32_t tagLength = 10 + ReadSyncsafe32(mp3.data() + 6);
    if (tagLength > mp3.size()) return false;
    if (file.size() % 2) file.push_back(0);
    const Bytes header = {'i', 'd', '3', ' ', uint8_t(tagLength), uint8_t(tagLength >> 8), uint8_t(tagLength >> 16),
                          uint8_t(tagLength >> 24)};
    file.insert(file.end(), header.begin(), header.end());
    file.insert(file.end(), mp3.begin(), mp3.begin() + tagLength);
    if (file.size() % 2) file.push_back(0);
    const uint32_t riff = static_cast<uint32_t>(file.size() - 8);
    for (int i = 0; i < 4; ++i) file[4 + size_t(i)] = uint8_t(riff >> (8 * i));
    WriteBytes(wav, file);
    return true;
}

std::vector<Fixture> Fixtures() {
    const std::string tone = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=1 ";
    const std::string meta =
        "-metadata title='Tïtle Ωne' -metadata artist='The Artist' -metadata album='An Album' -metadata genre='Rock' "
        "-metadata comment='Said' -metadata date=2004 -metadata track=7/12 -metadata TBPM=126 ";
    const std::string lameTags =
        "--tt 'Lame Title' --ta 'Lame Artist' --tl 'Lame Album' --ty 1999 --tc 'A comment' --tn 5 --tg Techno ";
    const std::string wav = ScratchPath("lame-source.wav");
    return {
        {"ffmpeg-v23.mp3", tone + "-c:a libmp3lame -id3v2_version 3 " + meta + "'" + ScratchPath("ffmpeg-v23.mp3") + "'"},
        {"ffmpeg-v24.mp3", tone + "-c:a libmp3lame -id3v2_version 4 " + meta + "'" + ScratchPath("ffmpeg-v24.mp3") + "'"},
        {"ffmpeg-v23.wav", tone + "-fflags +bitexact '" + ScratchPath("ffmpeg-v23.wav") + "'", "ffmpeg-v23.mp3"},
        {"ffmpeg-v24.wav", tone + "-fflags +bitexact '" + ScratchPath("ffmpeg-v24.wav") + "'", "ffmpeg-v24.mp3"},
        {"ffmpeg-v23.aiff", tone + "-write_id3v2 1 -id3v2_version 3 " + meta + "'" + ScratchPath("ffmpeg-v23.aiff") + "'"},
        {"ffmpeg-v24.aiff", tone + "-write_id3v2 1 -id3v2_version 4 " + meta + "'" + ScratchPath("ffmpeg-v24.aiff") + "'"},
        {"lame-v2.mp3", tone + "'" + wav + "' && lame --quiet --id3v2-only " + lameTags +
                            "--tv TBPM=132 '" + wav + "' '" + ScratchPath("lame-v2.mp3") + "'"},
        {"lame-v1.mp3",
         tone + "'" + wav + "' && lame --quiet --id3v1-only " + lameTags + "'" + wav + "' '" + ScratchPath("lame-v1.mp3") + "'",
         nullptr, false},
    };
}

TEST(TagLibComparison, FieldsAgreeOnFilesTaggedByOtherTools) {
    for (const Fixture& fixture : Fixtures()) {
        SCOPED_TRACE(fixture.name);
        ASSERT_TRUE(tag_test::Run(fixture.command)) << fixture.command;
        const std::string path = ScratchPath(fixture.name);
        if (fixture.tagSource) {
            ASSERT_TRUE(AppendId3Chunk(path, ScratchPath(fixture.tagSource)));
        }
        const Reading theirs = Theirs(path);
        const Reading ours = Ours(path);
        // The fixture really carries tags.
        EXPECT_FALSE(theirs.title.empty());
        EXPECT_EQ(ours.title, theirs.title);
        EXPECT_EQ(ours.artist, theirs.artist);
        EXPECT_EQ(ours.album, theirs.album);
        EXPECT_EQ(ours.genre, theirs.genre);
        EXPECT_EQ(ours.comment, theirs.comment);
        EXPECT_EQ(ours.year, theirs.year);
        if (fixture.compareTrack) {
            EXPECT_EQ(ours.track, theirs.track);
        }
        EXPECT_DOUBLE_EQ(ours.bpm, theirs.bpm);
    }
}

}  // namespace
