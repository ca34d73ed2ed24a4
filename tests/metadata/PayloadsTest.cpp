// The per-track payloads: the Markers_ numbers and round trip, the Markers2 data and its base64
// text, the beat grid, Autotags and video texts with lengths from the file, and the overview.
#include "TagFixtures.h"

#include "core/Base64.h"
#include "metadata/Markers2.h"
#include "metadata/MarkersPayload.h"
#include "metadata/SongOverview.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace tag_test;

TEST(MarkersPayload, FiveByteValues) {
    struct {
        int32_t value;
        Bytes bytes;
    } cases[] = {{90000, {0x00, 0x00, 0x05, 0x3F, 0x10}}, {-1, {0x7F, 0x7F, 0x7F, 0x7F, 0x7F}}, {0, {0, 0, 0, 0, 0}}};
    for (const auto& c : cases) {
        uint8_t out[5];
        WriteMarkerValue(out, c.value);
        EXPECT_EQ(Bytes(out, out + 5), c.bytes) << c.value;
        EXPECT_EQ(ReadMarkerValue(out), c.value);
    }
}

TEST(MarkersPayload, Version23EntriesGoToCuesAndLoopsByType) {
    // Count 3, entries of 21 bytes with types 1, 3, 1, then the colour.
    Bytes payload = {0, 0, 0, 3};
    for (int type : {1, 3, 1}) {
        Bytes entry(21, 0);
        WriteMarkerValue(entry.data(), 1000 * type);
        WriteMarkerValue(entry.data() + 5, -1);
        entry[10] = 1;
        entry[20] = static_cast<uint8_t>(type);
        payload.insert(payload.end(), entry.begin(), entry.end());
    }
    payload.insert(payload.end(), {0, 0, 0x7F, 0x7F});
    HeldSong song(Mp3Song("m23.mp3", {}));
    song->GetCueRecord(0)->mLoopLocked = 1;
    ASSERT_TRUE(ReadMarkersPayload(*song, payload.data(), payload.size(), 2, 3, true));
    EXPECT_EQ(song->GetCueRecord(0)->mStart, 1000);
    EXPECT_EQ(song->GetLoopRecord(0)->mStart, 3000);
    EXPECT_EQ(song->GetCueRecord(1)->mStart, 1000);
    EXPECT_EQ(song->GetCueRecord(0)->mLoopLocked, 1);
    EXPECT_EQ(song->mColour, 0x3FFF);
    // A payload whose count claims more entries than it holds takes only the whole ones.
    payload[3] = 0x7F;
    EXPECT_TRUE(ReadMarkersPayload(*song, payload.data(), payload.size(), 2, 3, false));
}

TEST(Markers2, ColourAndBpmLockOnlyAre30BytesAnd40Characters) {
    HeldSong song(Mp3Song("m2.mp3", {}));
    song->SetTrackColour(0x00FF8000);
    song->SetBpmLock(true, false);
    std::vector<uint8_t> data;
    ASSERT_TRUE(BuildMarkers2Data(*song, -1, data));
    EXPECT_EQ(data.size(), 30u);
    std::string text;
    size_t length = 0;
    ASSERT_TRUE(EncodeMarkers2(*song, -1, text, length));
    EXPECT_EQ(text.size(), 40u);
    EXPECT_EQ(length, 41u);
    // Against a capacity the same data does not fit in 28 bytes.
    EXPECT_FALSE(BuildMarkers2Data(*song, 28, data));

    HeldSong copy(Mp3Song("m2copy.mp3", {}));
    ASSERT_TRUE(DecodeMarkers2(text.size(), *copy, text.c_str(), false));
    EXPECT_EQ(copy->mColour, 0x00FF8000);
    EXPECT_TRUE(copy->GetBpmLock());
    EXPECT_TRUE(copy->mMarkersRead);
}

TEST(Markers2, CuesLoopsNamesAndAKeptLoopRoundTrip) {
    HeldSong song(Mp3Song("m2rt.mp3", {}));
    CSongMarker* cue = song->GetCueRecord(7);
    cue->mStart = 4321;
    cue->mColour = 0x112233;
    cue->SetName(u"Drop \u00E9");
    const uint8_t blob[] = {9, 8, 7};
    cue->SetData(blob, 3);
    CSongMarker* loop = song->GetLoopRecord(1);
    loop->mStart = 100;
    loop->mEnd = 900;
    // A loop entry of index 12 is kept as it is and written back after BPMLOCK.
    const uint8_t kept[] = {'L', 'O', 'O', 'P', 0, 0, 0, 0, 21, 0, 12, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 1, 0, 0};
    song->KeepMarkers2Entry(kept, sizeof kept);
    std::string text;
    size_t length = 0;
    ASSERT_TRUE(EncodeMarkers2(*song, -1, text, length));
    ASSERT_GT(text.size(), 72u);
    EXPECT_EQ(text[72], '\n');

    HeldSong copy(Mp3Song("m2rt-copy.mp3", {}));
    ASSERT_TRUE(DecodeMarkers2(text.size(), *copy, text.c_str(), false));
    const CSongMarker* read = copy->GetCueRecord(7);
    EXPECT_EQ(read->mStart, 4321);
    EXPECT_EQ(read->mColour, 0x112233);
    ASSERT_TRUE(read->mLabel);
    EXPECT_EQ(*read->mLabel, u"Drop \u00E9");
    EXPECT_EQ(read->mData, Bytes(blob, blob + 3));
    EXPECT_EQ(copy->GetLoopRecord(1)->mEnd, 900);
    ASSERT_EQ(copy->GetKeptMarkers2Entries().size(), 1u);
    EXPECT_EQ(copy->GetKeptMarkers2Entries()[0], Bytes(kept, kept + sizeof kept));
    std::vector<uint8_t> again, first;
    BuildMarkers2Data(*song, -1, first);
    BuildMarkers2Data(*copy, -1, again);
    EXPECT_EQ(again, first);
}

TEST(Markers2, Version10AndBrokenDataLeaveTheMarkers) {
    HeldSong song(Mp3Song("m2v10.mp3", {}));
    song->GetCueRecord(0)->mStart = 5;
    const uint8_t v10[] = {1, 0, 'C', 'O', 'L', 'O', 'R', 0, 0, 0, 0, 4, 0, 0, 0, 1, 0};
    EXPECT_FALSE(ParseMarkers2Data(sizeof v10, *song, v10, false));
    EXPECT_NE(song->mColour, 1);
    EXPECT_FALSE(song->mMarkersRead);
    // An entry longer than the data marks the song corrupt and keeps what was read.
    const uint8_t broken[] = {1, 1, 'C', 'U', 'E', 0, 0, 0, 0x10, 0, 0, 3};
    ParseMarkers2Data(sizeof broken, *song, broken, false);
    EXPECT_TRUE(song->IsCorrupt());
    EXPECT_EQ(song->GetCueRecord(0)->mStart, 5);
}

TEST(Base64, RemainderAndLineFeeds) {
    Bytes data(31);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    std::string text(64, '\0');
    CBase64State state;
    text.resize(Base64Encode(data.data(), data.size(), text.data(), state));
    EXPECT_EQ(text.size(), 41u);  // ten groups and one character for the last byte
    Bytes decoded(40);
    CBase64State back;
    decoded.resize(Base64DecodeBlock(text.data(), text.size(), decoded.data(), back));
    EXPECT_EQ(decoded, Bytes(data.begin(), data.begin() + 30));
}

TEST(TrackPayloads, BeatGridCountsAreReadAsWrittenAndBoundedByThePayload) {
    const std::vector<CBeatGridRecord> grid = {{0.5f, 16}, {10.0f, 16}, {20.0f, 0x43000000u}};
    const Bytes payload = BuildBeatGridPayload(grid);
    EXPECT_EQ(payload.size(), 4u + 24u + 1u);
    std::vector<CBeatGridRecord> read;
    ASSERT_TRUE(ParseBeatGridPayload(payload.data(), payload.size(), read));
    ASSERT_EQ(read.size(), 3u);
    EXPECT_FLOAT_EQ(read[0].position, 0.5f);
    EXPECT_EQ(read[2].value, 0x43000000u);
    // 200 markers: the syncsafe count reads back as 200, not as a plain big-endian number.
    const Bytes many = BuildBeatGridPayload(std::vector<CBeatGridRecord>(200));
    ASSERT_TRUE(ParseBeatGridPayload(many.data(), many.size(), read));
    EXPECT_EQ(read.size(), 200u);
    // A count beyond the payload takes only the records present.
    Bytes lying = payload;
    lying[0] = 0x7F;
    ASSERT_TRUE(ParseBeatGridPayload(lying.data(), lying.size(), read));
    EXPECT_EQ(read.size(), 3u);
    EXPECT_EQ(BuildBeatGridPayload({}), Bytes({0, 0, 0, 0, 0}));
}

TEST(TrackPayloads, VideoTextsNeverPassTheBufferOrThePayload) {
    const Bytes assoc = BuildVideoAssocPayload(u"movie.mp4");
    EXPECT_EQ(ParseVideoTextPayload(assoc.data(), assoc.size(), false), u"movie.mp4");
    const Bytes effects = BuildVideoEffectsPayload(u"Fx \u20AC");
    EXPECT_EQ(ParseVideoTextPayload(effects.data(), effects.size(), true), u"Fx \u20AC");
    Bytes longText = BuildVideoAssocPayload(std::u16string(600, u'a'));
    EXPECT_EQ(ParseVideoTextPayload(longText.data(), longText.size(), false).size(), 256u);
    Bytes lying = {0x7F, 0xFF, 0xFF, 0xFF, 'a', 'b'};
    EXPECT_EQ(ParseVideoTextPayload(lying.data(), lying.size(), false), u"ab");
}

TEST(TrackPayloads, AutotagsVersions) {
    AutotagsTexts texts;
    const Bytes v11 = BuildAutotagsPayload(124.0, -3.512, 1.5);
    ASSERT_TRUE(ParseAutotagsPayload(v11.data(), v11.size(), 1, texts));
    EXPECT_EQ(texts.bpm, u"124.00");
    EXPECT_EQ(texts.gain, u"-3.512");
    ASSERT_TRUE(texts.adjust);
    EXPECT_EQ(*texts.adjust, u"1.500");
    ASSERT_TRUE(ParseAutotagsPayload(v11.data(), v11.size(), 0, texts));
    EXPECT_FALSE(texts.adjust);
    EXPECT_FALSE(ParseAutotagsPayload(v11.data(), v11.size(), 2, texts));
}

TEST(SongOverview, SilentColumnAndStoredColumns) {
    HeldSong song(Mp3Song("overview.mp3", {}));
    song->mSampleRate = 44100.0;
    CSongOverview* overview = song->GetOverview();
    // Silence: every sample in the middle bin, no band energy. A record is 1/240 s: 184 frames, 92
    // per half, two channels each.
    const int32_t records = 4;
    std::vector<uint8_t> spectrum(80 * records, 0), histogram(864 * records, 0);
    for (int32_t r = 0; r < records; ++r)
        for (int half = 0; half < 2; ++half) {
            const uint16_t count = 184;
            std::memcpy(histogram.data() + 864 * r + 432 * half + 2 * 36, &count, 2);
        }
    overview->FillColumn(spectrum.data(), histogram.data(), records, 6, nullptr);
    EXPECT_EQ(overview->GetColumn(6)[8], CSongOverview::kDarkCentre);
    EXPECT_TRUE(overview->IsColumnFilled(6));
    // The same column again differs by nothing: unchanged, still filled.
    overview->mChanged = false;
    EXPECT_FALSE(overview->FillColumn(spectrum.data(), histogram.data(), records, 6, nullptr));
    EXPECT_FALSE(overview->mChanged);

    // Stored columns of 0 or 1 bytes do not count as filled; 0 and 255 are stored as 1 and 254.
    const uint8_t dark[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    overview->SetColumn(dark, 9, 16);
    EXPECT_FALSE(overview->IsColumnFilled(9));
    uint8_t bright[16] = {};
    bright[0] = 255;
    overview->SetColumn(bright, 7, 16);
    const Bytes payload = BuildOverviewPayload(*overview);
    EXPECT_EQ(payload[7 * 16], 254);
    EXPECT_EQ(payload[7 * 16 + 1], 1);
    EXPECT_TRUE(IsOverviewPayloadComplete(payload.data(), payload.size()));

    int32_t column = 240, first = 0, end = 0;
    CSongOverview::GetColumnRange(column, first, end, 1000, 512, 4);
    EXPECT_EQ(column, -1);
    column = 3;
    CSongOverview::GetColumnRange(column, first, end, 100, 512, 4);
    EXPECT_EQ(end, first + 1);
    overview->Release();
}

}  // namespace
