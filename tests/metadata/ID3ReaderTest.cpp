// The ID3 reader on tags built byte by byte: a table of 2.2, 2.3 and 2.4 tags with the frames whose
// reading has rules of its own, the ID3v1 block, the cover choice, and damaged tags.
#include "../support/FuzzRegression.h"
#include "TagFixtures.h"

#include "media/EntryData.h"
#include "metadata/ID3Tag.h"
#include "metadata/MarkersPayload.h"
#include "metadata/SongOverview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

namespace {

using namespace tag_test;

// What ReadID3v2Tag reports: its return value, and the byte count it fills in by reference, which
// includes the ten-byte tag header and any padding.
struct Result {
    bool found = false;
    uint32_t consumed = 0;
};

// One tag with its expectations. The check runs after the read and sees the song, the reader's
// state and the result; the name labels the case and exempts one of them from the common checks.
struct TagCase {
    const char* name;
    Bytes tag;
    std::function<void(CSongInfo&, CID3Tag&, const Result&)> check;
};

// Encoding byte, three-letter language, description closed by a zero, then the text up to the
// frame's end. The zero is written here because Text adds none; without it description and text
// would run together.
Bytes Comment(int version, const std::string& description, const std::string& text) {
    return Frame(version, version == 2 ? "COM" : "COMM", Cat({{0}, Text("eng"), Text(description), {0}, Text(text)}));
}

// The body is 1 + 10 + 1 + 2 + 2 = 16 bytes: encoding, MIME type with its zero, picture type,
// description with its zero, and two image bytes. The offsets in the cover case depend on this
// layout.
Bytes Picture(int type) { return Frame(3, "APIC", Cat({{0}, Text("image/png"), {0, uint8_t(type)}, Text("d"), {0, 1, 2}})); }

// Writes the tag to the scratch file and reads it from the start. Callers create the song under
// the same name, so song and reader refer to one file.
Result ReadTag(CSongInfo& song, CID3Tag& state, const std::string& name, const Bytes& tag) {
    WriteBytes(ScratchPath(name), tag);
    std::FILE* file = std::fopen(ScratchPath(name).c_str(), "rb");
    Result result;
    result.found = ReadID3v2Tag(state, file, &song, result.consumed);
    std::fclose(file);
    return result;
}

std::vector<TagCase> Cases() {
    // After the zero that ends the identification come channel 1, the master volume, the signed
    // 16-bit adjustment FC 00 in steps of 1/512 dB, and a peak size of 0 bits.
    const Bytes rva2 = Frame(4, "RVA2", Cat({Text("VelmarGain"), {0, 1, 0xFC, 0x00, 0}}));
    // The versions count the extended header differently: 6 in version 2.3 leaves out the four
    // size bytes, ten bytes in all, while 6 in version 2.4 includes them. Reading one by the
    // other's rule would start the frames four bytes off.
    const Bytes extended3 = Cat({{0, 0, 0, 6, 0, 0, 0, 0, 0, 0}, TextFrame(3, "TIT2", "Behind extension")});
    const Bytes extended4 = Cat({{0, 0, 0, 6, 1, 0}, TextFrame(4, "TIT2", "Behind extension")});
    // Latin-1 "ÿÿA": its 0xFF bytes are stuffed with 0x00 in an unsynchronised tag.
    const Bytes ffTitle = {0, 0xFF, 0xFF, 'A'};
    return {
        {"TbpmRoundingTheMakerBpmKeepsIt",
         Tag(3, Cat({TextFrame(3, "TBPM", "128"), TextFrame(3, "sBPM", "127.6")})),
         [](CSongInfo& s, CID3Tag&, const Result&) {
             // 127.6 rounds to 128, so TBPM is taken as the same tempo and the finer value stays.
             // In the next case 126 is not that rounding, so it replaces the value.
             EXPECT_NEAR(s.mTempo, 127.6, 1e-4);
             EXPECT_TRUE(s.mBpmKnown);
         }},
        {"TbpmThatDiffersReplacesTheMakerBpm",
         Tag(3, Cat({TextFrame(3, "TBPM", "126"), TextFrame(3, "sBPM", "127.6")})),
         [](CSongInfo& s, CID3Tag&, const Result&) { EXPECT_DOUBLE_EQ(s.mTempo, 126.0); }},
        {"Tt22InHundredths", Tag(3, TextFrame(3, "TT22", "12800")),
         [](CSongInfo& s, CID3Tag&, const Result&) { EXPECT_DOUBLE_EQ(s.mTempo, 128.0); }},
        {"TrackBeforeTheSlashAndDisc",
         Tag(3, Cat({TextFrame(3, "TRCK", "7/12"), TextFrame(3, "TPOS", "1/2")})),
         [](CSongInfo& s, CID3Tag& state, const Result&) {
             EXPECT_EQ(s.mTrackNumber, 7);
             EXPECT_EQ(state.mTrackNumber, 7);
             EXPECT_EQ(s.mDiscNumber, 1);
         }},
        {"TrackStartingWithTheSlashGivesNothing", Tag(3, TextFrame(3, "TRCK", "/12")),
         [](CSongInfo& s, CID3Tag&, const Result&) { EXPECT_EQ(s.mTrackNumber, 0); }},
        {"CommentAfterAnITunesCommentAndNoThird",
         Tag(3, Cat({Comment(3, "iTunNORM", " 0000"), Comment(3, "", "Taken"), Comment(3, "x", "Ignored")})),
         [](CSongInfo& s, CID3Tag&, const Result&) {
             // The iTunNORM comment comes first but does not use up the one place for a comment;
             // the third frame finds it taken.
             EXPECT_EQ(Field(s, kFieldComment), u"Taken");
             EXPECT_EQ(Field(s, kFieldCommentDescriptor), u"");
         }},
        {"Rva2MasterAdjustment", Tag(4, rva2),
         [](CSongInfo& s, CID3Tag& state, const Result&) {
             // FC 00 is -1024 as a signed 16-bit number, and -1024 / 512 = -2 dB, a factor of
             // about 0.794 on both channels.
             EXPECT_EQ(state.mRelativeVolume, -1024);
             EXPECT_NEAR(s.mGain[0], std::pow(10.0, -2.0 / 20.0), 1e-9);
             EXPECT_NEAR(s.mGain[1], std::pow(10.0, -2.0 / 20.0), 1e-9);
         }},
        {"DataLengthFlagPassesTheFrameOverAndMarksTheTag",
         Tag(4, Cat({Frame(4, "TIT2", Cat({{0}, Text("Hidden")}), 0x01), TextFrame(4, "TPE1", "Seen")})),
         [](CSongInfo& s, CID3Tag& state, const Result&) {
             // The frame passed over must still be stepped across by its size, or TPE1 behind it
             // would be lost.
             EXPECT_EQ(Field(s, kFieldTitle), u"");
             EXPECT_EQ(Field(s, kFieldArtist), u"Seen");
             EXPECT_TRUE(state.mUnsupportedContent);
         }},
        {"UnsynchronisedVersion3Tag",
         Tag(3, Unsynchronise(Cat({Frame(3, "TIT2", ffTitle), TextFrame(3, "TPE1", "After")})), 0x80),
         [](CSongInfo& s, CID3Tag& state, const Result&) {
             // The stuffing was added over finished frames, so their sizes count the bytes before
             // it. It has to be undone before the frames are walked, or everything behind the
             // title would be misread.
             EXPECT_EQ(Field(s, kFieldTitle), u"\u00FF\u00FFA");
             EXPECT_EQ(Field(s, kFieldArtist), u"After");
             EXPECT_TRUE(state.mTagUnsynch);
         }},
        {"UnsynchronisedVersion4Frame",
         Tag(4, Cat({Frame(4, "TIT2", Unsynchronise(ffTitle), 0x02), TextFrame(4, "TPE1", "Next")})),
         [](CSongInfo& s, CID3Tag&, const Result&) {
             // Here the stuffing lies inside one flagged frame and counts in its size, so the
             // reader has to step by the stored size and undo the stuffing only within that body.
             EXPECT_EQ(Field(s, kFieldTitle), u"\u00FF\u00FFA");
             EXPECT_EQ(Field(s, kFieldArtist), u"Next");
         }},
        {"ExtendedHeaderVersion3", Tag(3, extended3, 0x40),
         [](CSongInfo& s, CID3Tag&, const Result&) { EXPECT_EQ(Field(s, kFieldTitle), u"Behind extension"); }},
        {"ExtendedHeaderVersion4", Tag(4, extended4, 0x40),
         [](CSongInfo& s, CID3Tag&, const Result&) { EXPECT_EQ(Field(s, kFieldTitle), u"Behind extension"); }},
        {"Version2Frames",
         Tag(2, Cat({TextFrame(2, "TT2", "Old"), TextFrame(2, "TP1", "Timer"), TextFrame(2, "TCO", "(17)"),
                     TextFrame(2, "TBP", "99"), Comment(2, "", "Two-two")})),
         [](CSongInfo& s, CID3Tag& state, const Result&) {
             EXPECT_EQ(Field(s, kFieldTitle), u"Old");
             EXPECT_EQ(Field(s, kFieldArtist), u"Timer");
             EXPECT_EQ(Field(s, kFieldGenre), u"Rock");
             EXPECT_EQ(Field(s, kFieldComment), u"Two-two");
             EXPECT_DOUBLE_EQ(s.mTempo, 99.0);
             // Keeps the next line from following a null pointer; a failure leaves this lambda
             // only, not the test.
             ASSERT_TRUE(state.mGenreFormatter);
             EXPECT_EQ(state.mGenreFormatter->GetTagVersion(), 0x0200u);
         }},
        {"Utf16Texts",
         Tag(3, Cat({Frame(3, "TIT2", {1, 0xFE, 0xFF, 0x00, 'B', 0x20, 0xAC}),
                     Frame(3, "TPE1", {1, 0xFF, 0xFE, 'L', 0x00, 0xAC, 0x20}), Frame(3, "TALB", {2, 0x00, 'N'})})),
         [](CSongInfo& s, CID3Tag&, const Result&) {
             // After the mark FE FF the bytes 20 AC are the euro sign, after FF FE it is AC 20.
             // Encoding 2 is big-endian without a mark. No text here has a closing zero, so the
             // frame's size has to end it.
             EXPECT_EQ(Field(s, kFieldTitle), u"B\u20AC");
             EXPECT_EQ(Field(s, kFieldArtist), u"L\u20AC");
             EXPECT_EQ(Field(s, kFieldAlbum), u"N");
         }},
        {"FrontCoverWinsOverALaterBackCover", Tag(3, Cat({Picture(0), Picture(3), Picture(4)})),
         [](CSongInfo& s, CID3Tag&, const Result&) {
             // The front cover, type 3, replaces the type 0 picture before it and is not replaced
             // by type 4 behind it.
             EXPECT_EQ(s.mPictureDescriptor[2], 3);
             EXPECT_EQ(s.GetPictureMimeType(), u"image/png");
             // The second picture's frame starts after the header and the first frame.
             EXPECT_EQ(s.mPictureDescriptor[0], 10 + static_cast<int32_t>(Picture(0).size()));
             // A picture frame is 10 + 16 = 26 bytes, so the second starts at 10 + 26 = 36. Its
             // image bytes follow the frame header, encoding, MIME type, picture type and
             // description, at 36 + 24 = 60.
             EXPECT_EQ(s.mPictureDescriptor[1], s.mPictureDescriptor[0] + 10 + 1 + 10 + 1 + 2);
         }},
        {"PaddingOnly", Tag(3, {}, 0, 100),
         [](CSongInfo& s, CID3Tag&, const Result& r) {
             EXPECT_TRUE(r.found);
             EXPECT_EQ(r.consumed, 110u);
             EXPECT_EQ(Field(s, kFieldTitle), u"");
         }},
        {"CompressedVersion2TagIsRefused", Tag(2, TextFrame(2, "TT2", "No"), 0x40),
         [](CSongInfo& s, CID3Tag& state, const Result& r) {
             // In version 2.2 the flag 0x40 means compression; in the 2.3 and 2.4 cases above the
             // same bit announces an extended header.
             EXPECT_FALSE(r.found);
             EXPECT_TRUE(state.mUnsupportedContent);
             EXPECT_EQ(Field(s, kFieldTitle), u"");
         }},
        {"LaterVersionIsSkippedUnread", Tag(5, TextFrame(4, "TIT2", "Future")),
         [](CSongInfo& s, CID3Tag&, const Result& r) {
             EXPECT_TRUE(r.found);
             EXPECT_EQ(Field(s, kFieldTitle), u"");
         }},
        {"MakerPayloads",
         Tag(3, Cat({Geob(3, kAnalysisDescription, 2, 1, {}), Geob(3, kAutotagsDescription, 1, 0, Text(std::string("124.00\0-3.512\0", 14))),
                     Geob(3, kBeatGridDescription, 1, 0,
                          BuildBeatGridPayload({{0.5f, 16}, {10.0f, 16}, {20.0f, 0x43000000u}})),
                     Geob(3, kVideoAssocDescription, 1, 0, BuildVideoAssocPayload(u"clip.mp4"))})),
         [](CSongInfo& s, CID3Tag&, const Result&) {
             // The version bytes 2 and 1 form 2 * 256 + 1 = 513.
             EXPECT_EQ(s.mAnalysisVersion, 513);
             EXPECT_DOUBLE_EQ(s.mTempo, 124.0);
             EXPECT_NEAR(s.mAutoGain, -3.512, 1e-9);
             EXPECT_TRUE(s.mHasAutoGain);
             const auto& grid = s.GetBeatGridHolder().GetRawRecords();
             ASSERT_EQ(grid.size(), 3u);
             EXPECT_FLOAT_EQ(grid[1].position, 10.0f);
             EXPECT_EQ(grid[1].value, 16u);
             EXPECT_EQ(grid[2].value, 0x43000000u);
             EXPECT_EQ(Field(s, kFieldVideoRelativePath), u"clip.mp4");
         }},
    };
}

TEST(ID3v2Reader, ByteFixtures) {
    int n = 0;
    for (const TagCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        HeldSong song(Mp3Song("case" + std::to_string(n) + ".mp3", {}));
        CID3Tag state;
        // The counter goes up only here, after the song's name has been formed, so both lines name
        // the same file.
        const Result result = ReadTag(*song, state, "case" + std::to_string(n++) + ".mp3", c.tag);
        // The refused tag is the one case that is not found. Comparing with a std::string compares
        // characters; two char pointers would compare addresses.
        if (c.name != std::string("CompressedVersion2TagIsRefused")) {
            EXPECT_TRUE(result.found);
            EXPECT_EQ(result.consumed, c.tag.size());
        }
        c.check(*song, state, result);
    }
}

TEST(ID3v2Reader, MarkersPayloadsFillCuesLoopsAndColour) {
    HeldSong song(Mp3Song("markers-source.mp3", {}));
    song->GetCueRecord(0)->mStart = 90000;
    song->GetCueRecord(0)->mKind = 1;
    // Only the third loop is set. It must come back at index 2, so the unset loops before it have
    // to keep their places.
    song->GetLoopRecord(2)->mStart = 1000;
    song->GetLoopRecord(2)->mEnd = 2000;
    song->GetLoopRecord(2)->mKind = 3;
    song->SetTrackColour(0x123456);
    const Bytes payload = BuildMarkersPayload(*song);

    // The payload is read into a second song, so the values checked below can only come from the
    // tag.
    HeldSong copy(Mp3Song("markers.mp3", {}));
    CID3Tag state;
    ReadTag(*copy, state, "markers.mp3", Tag(4, Geob(4, kMarkersDescription, 2, 5, payload)));
    EXPECT_EQ(copy->GetCueRecord(0)->mStart, 90000);
    EXPECT_EQ(copy->GetCueRecord(1)->mStart, -1);
    // Loop entries fill the loop records in order of their entries.
    EXPECT_EQ(copy->GetLoopRecord(2)->mStart, 1000);
    EXPECT_EQ(copy->GetLoopRecord(2)->mEnd, 2000);
    EXPECT_EQ(copy->mColour, 0x123456);
    EXPECT_TRUE(copy->mMarkersRead);
}

TEST(ID3v1Reader, TextsAndGenreByte) {
    struct {
        uint8_t genre;
        std::u16string expected;
    } cases[] = {{17, u"Rock"}, {147, u"Synthpop"}, {255, u""}};
    for (const auto& c : cases) {
        Bytes block(128, 0);
        // The block has fixed places: the mark TAG, title from byte 3, artist from 33, year from
        // 93 and the genre in the last byte, 127. The zero fill ends the short texts.
        std::memcpy(block.data(), "TAGTitle", 8);
        std::memcpy(block.data() + 33, "Artist", 6);
        std::memcpy(block.data() + 93, "1999", 4);
        block[127] = c.genre;
        HeldSong song(Mp3Song("v1.mp3", block));
        CID3Tag state;
        std::FILE* file = std::fopen(ScratchPath("v1.mp3").c_str(), "rb");
        EXPECT_TRUE(ReadID3v1Tag(state, file, song.get()));
        std::fclose(file);
        EXPECT_TRUE(state.mId3v1Present);
        EXPECT_EQ(Field(*song, kFieldTitle), u"Title");
        EXPECT_EQ(Field(*song, kFieldArtist), u"Artist");
        EXPECT_EQ(Field(*song, kFieldYear), u"1999");
        EXPECT_EQ(Field(*song, kFieldGenre), c.expected);
    }
}

// A damaged tag never reads outside its bytes (ASan watches) and always lets the audio be found.
TEST(ID3v2Reader, TruncatedAndRandomTagsAreSafe) {
    // Text, comment, picture and two maker objects in one tag, so that cuts and random bytes reach
    // different parsers.
    const Bytes good = Tag(3, Cat({TextFrame(3, "TIT2", "Whole"), Comment(3, "", "Words"), Picture(3),
                                   Geob(3, kMarkers2Description, 1, 1, Text("AQFDT0xPUgAAAAAE")),
                                   Geob(3, kBeatGridDescription, 1, 0, {0x7F, 0x7F, 0x7F, 0x7F, 1, 2, 3})}));
    std::mt19937 random(7);
    // Lengths grow from an empty tag in steps of three bytes. Nothing is asserted; the loop passes
    // when both reads return.
    for (size_t cut = 0; cut <= good.size(); cut += 3) {
        Bytes bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        HeldSong song(Mp3Song("cut.mp3", bytes));
        song->ReadInfo();
        song->ReadPicture();
    }
    for (int round = 0; round < 200; ++round) {
        Bytes bytes = good;
        // Up to eight bytes change, fewer if a position is drawn twice or a byte gets its old
        // value. The tag header can be hit too. The fixed seed repeats the same rounds on every
        // run.
        for (int flips = 0; flips < 8; ++flips) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
        HeldSong song(Mp3Song("random.mp3", bytes));
        song->ReadInfo();
        CSongOverview* overview = song->GetOverview();
        overview->Release();
        CID3Tag state;
        std::FILE* file = std::fopen(ScratchPath("random.mp3").c_str(), "rb");
        const uint32_t skipped = SkipID3v2Tag(state, file);
        std::fclose(file);
        // Either no tag is recognised and nothing is skipped, or at least the ten-byte header is.
        // A value from 1 to 9 would leave the search for audio inside the header.
        EXPECT_TRUE(skipped == 0 || skipped >= 10);
    }
}

}  // namespace

namespace {

// Every input that once crashed the tag fuzzer, read again as the fuzz target reads it.
TEST(ID3v2Reader, FuzzRegressionFilesReplay) {
    // Each input is written out as a song file again and goes through the details, the picture and
    // the overview. There are no expectations on the values; the replay passes when every call
    // returns.
    for (const auto& [name, bytes] : testfiles::FuzzRegressionInputs("ID3Tags")) {
        SCOPED_TRACE(name);
        HeldSong song(Mp3Song("replay.mp3", bytes));
        song->ReadInfo();
        song->ReadPicture();
        CSongOverview* overview = song->GetOverview();
        overview->Release();
    }
}

}  // namespace
