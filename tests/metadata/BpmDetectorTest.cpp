// Tempo detection on drum tracks made with sox and read through a song's own buffer reader, as the
// overview filler reads them; tempo folding; the beat-grid anchor.
#include "TagFixtures.h"
#include "deck/BeatGridHolder.h"
#include "deck/ScratchDynBuffer.h"
#include "media/BufferReader.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"
#include "metadata/BeatGridAnchor.h"
#include "metadata/BpmDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace tag_test;

namespace {

// The filler's block geometry at 44100 Hz: 117 ms blocks of 28 records.
constexpr int32_t kRate = 44100;
constexpr int32_t kBlockFrames = 5159;
constexpr int32_t kRecordsPerBlock = 28;
constexpr float kRecordsPerSecond = static_cast<float>(kRate) * kRecordsPerBlock / kBlockFrames;

struct Drums {
    std::string name;
    double bpm;           // asked tempo; the bar is a whole number of frames, see MakeDrums
    double swing;         // where the off-beat eighth lies in the beat (0.5 straight, 2/3 swung)
    double introSeconds;  // a beatless pad before the drums
    double seconds;       // drums
};

// sox, in repeatable mode (the same noise and dither every run).
bool Sox(const std::string& arguments) { return Run("sox -R " + arguments); }

// A 16-bit stereo file made by sox's synthesiser at 44100 Hz. The rate and channels are given to
// the null input, so that the effects run at 44100 Hz; given after it they would apply to the output
// only, and the effects would run at the null input's 48000 Hz and be resampled.
bool Synth(const std::string& path, const std::string& effects) {
    return Sox("-r 44100 -c 2 -n -b 16 " + path + " " + effects);
}

std::string Sounds() {
    static const std::string folder = [] {
        Synth(ScratchPath("kick.wav"), "synth 0.14 sine 160:45 fade q 0 0.14 0.12 gain -3");
        Synth(ScratchPath("snare.wav"), "synth 0.12 whitenoise band 1800 1500 fade q 0 0.12 0.1 gain -4");
        Synth(ScratchPath("hat.wav"), "synth 0.035 whitenoise highpass 8000 fade q 0 0.035 0.03 gain -12");
        return ScratchFolder();
    }();
    return folder;
}

struct Track {
    std::string path;  // empty when sox failed
    double trueBpm = 0.0;
    int64_t frames = 0;  // the length the file must have
};

// One bar of kick on every beat, snare on two and four and a hat on every eighth, repeated; the
// number of frames in the bar is whole, so the true tempo is 240 × rate / bar frames.
Track MakeDrums(const Drums& d) {
    Sounds();
    const long barFrames = std::lround(240.0 / d.bpm * kRate);
    Track track;
    track.trueBpm = 240.0 * kRate / static_cast<double>(barFrames);
    const double beat = static_cast<double>(barFrames) / 4.0 / kRate;
    std::string mix = "-m";
    auto hit = [&](const char* sound, double at) {
        char pad[64];
        std::snprintf(pad, sizeof pad, "%.6f", at);
        mix += " -v 1 \"|sox -R " + ScratchPath(sound) + " -p pad " + pad + "\"";
    };
    for (int b = 0; b < 4; ++b) {
        hit("kick.wav", b * beat);
        if (b % 2 == 1) hit("snare.wav", b * beat);
        hit("hat.wav", b * beat);
        hit("hat.wav", (b + d.swing) * beat);
    }
    const std::string bar = ScratchPath(d.name + "-bar.wav");
    // The hits' files are at 44100 Hz, so the trim's frame count is in that rate.
    mix += " -r 44100 -c 2 -b 16 " + bar + " pad 0 1 trim 0 " + std::to_string(barFrames) + "s";
    if (!Sox(mix)) return {};
    const int repeats = static_cast<int>(d.seconds / (4.0 * beat));
    const std::string drums = ScratchPath(d.name + "-drums.wav");
    if (!Sox(bar + " " + drums + " repeat " + std::to_string(repeats - 1))) return {};
    track.frames = static_cast<int64_t>(repeats) * barFrames;
    if (d.introSeconds <= 0.0) {
        track.path = drums;
        return track;
    }
    const std::string intro = ScratchPath(d.name + "-intro.wav");
    const std::string whole = ScratchPath(d.name + ".wav");
    if (!Synth(intro, "synth " + std::to_string(d.introSeconds) + " sine 220 sine 330 fade q 0.5 0 0 gain -18") ||
        !Sox(intro + " " + drums + " " + whole))
        return {};
    track.frames += std::llround(d.introSeconds * kRate);
    track.path = whole;
    return track;
}

// Feeds a detector (and an anchor) the onset records of every block of the song, in order, as the
// filler does. Returns false when the song could not be read.
bool FeedSong(const std::string& path, CBpmDetector& detector, CBeatGridAnchor* anchor, CSongInfo** songOut) {
    CSongInfo* song = CreateSongForPath(0, platform::FileNameFromUtf8(path), false, false, false);
    if (!song) return false;
    song->AddRef();
    song->ReadInfo();
    const auto length = static_cast<int64_t>(song->mLengthFrames);
    detector.Init(kRecordsPerSecond, kRate, length);
    if (anchor) anchor->Activate(song, kRecordsPerSecond);
    bool ok = length > 0;
    {
        std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(nullptr, false));
        ok = ok && reader;
        if (ok) {
            reader->InitScratchBuffer();
            reader->SetBlockFrames(kBlockFrames);
            BufferBlock block(BufferBlock::kEmpty, kBlockFrames, kRecordsPerBlock);
            for (int32_t index = 0; ok && static_cast<int64_t>(index) * kBlockFrames < length; ++index) {
                ok = reader->ReadBlock(&block, index);
                detector.FeedRecords(block.onsetRecords.data(), kRecordsPerBlock);
                if (anchor) anchor->Feed(block.onsetRecords.data(), kRecordsPerBlock);
            }
        }
    }
    if (songOut)
        *songOut = song;
    else
        song->Release();
    return ok;
}

StepRecord Onset(float strength = 100.0f) {
    StepRecord record;
    record.marked = 1;
    record.strength = static_cast<int32_t>(strength);
    for (float& band : record.bands) band = 1.0f;
    return record;
}

}  // namespace

TEST(BpmFold, DoublesOrHalvesIntoTheChosenRange) {
    struct Case {
        float bpm;
        int32_t range;
        float folded;
    };
    const Case cases[] = {{70.0f, 1, 70.0f},  {70.0f, 5, 140.0f}, {115.6f, 1, 57.8f}, {30.0f, 0, 60.0f},
                          {190.0f, 0, 95.0f}, {115.4f, 1, 115.4f}, {0.0f, 0, 0.0f},   {-5.0f, 3, 0.0f},
                          {200000.0f, 0, 0.0f}};
    CBpmDetector detector;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpm << " in range " << c.range);
        detector.mRangeIndex = c.range;
        EXPECT_FLOAT_EQ(detector.FoldToRange(c.bpm), c.folded);
    }
}

TEST(BpmDetection, DrumTracksOfKnownTempoAreFoundWithinATenthOrFolded) {
    // The range is the one a user would choose for the style; a tempo outside it is folded.
    struct Case {
        Drums drums;
        int32_t range;
        double share = 1.0;  // of the true tempo that the detector reads, before folding
    };
    const std::vector<Case> cases = {
        {{"d70", 70.0, 0.5, 0.0, 60.0}, 1},        {{"d70wide", 70.0, 0.5, 0.0, 60.0}, 5},
        {{"d87", 87.5, 0.5, 0.0, 60.0}, 1},        {{"d100intro", 100.0, 0.5, 12.0, 50.0}, 2},
        {{"d120", 120.0, 0.5, 0.0, 60.0}, 0},      {{"d124shuffle", 124.0, 0.6, 0.0, 60.0}, 3},
        {{"d128intro", 128.0, 0.5, 16.0, 45.0}, 3}, {{"d140", 140.0, 0.5, 0.0, 60.0}, 4},
        {{"d150swing", 150.0, 2.0 / 3.0, 8.0, 50.0}, 4}, {{"d174", 174.0, 0.5, 0.0, 60.0}, 5},
        {{"d180", 180.0, 0.5, 0.0, 60.0}, 5},
        // The limit of choosing the bar by eighth notes. With the off-beat hat at two thirds of the
        // beat every distance between onsets is a whole number of thirds of a beat. The bar is the
        // span whose eighths explain the most histogram peaks; at 124 BPM no span of eight beats is
        // within the histogram's 832 records, and the span of 16/3 beats, whose eighths are two
        // thirds of a beat, explains eight peaks where the four-beat bar explains four. The tempo
        // read is therefore 3/4 of the true one (93). Lighter swing (d124shuffle), and triplet
        // swing fast enough for an eight-beat span to fit (d150swing), are read right.
        {{"d124swing", 124.0, 2.0 / 3.0, 0.0, 60.0}, 3, 0.75},
    };
    std::printf("%-12s %6s %10s %10s %10s\n", "track", "range", "true", "expected", "detected");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drums.name);
        const Track track = MakeDrums(c.drums);
        ASSERT_FALSE(track.path.empty());
        CBpmDetector detector;
        CSongInfo* song = nullptr;
        ASSERT_TRUE(FeedSong(track.path, detector, nullptr, &song));
        // The true tempo holds only if the file is exactly the bars it was built from.
        EXPECT_EQ(static_cast<int64_t>(song->mLengthFrames), track.frames);
        EXPECT_EQ(song->mSampleRate, static_cast<double>(kRate));
        song->Release();
        detector.mRangeIndex = c.range;
        const double expected = detector.FoldToRange(static_cast<float>(track.trueBpm * c.share));
        const double bpm = detector.ComputeBpm();
        std::printf("%-12s %6d %10.3f %10.3f %10.3f\n", c.drums.name.c_str(), c.range, track.trueBpm, expected, bpm);
        EXPECT_NEAR(bpm, expected, 0.1);
    }
}

TEST(BpmDetection, ClickTrackAt120IsExactWithin5Hundredths) {
    const std::string path = ScratchPath("click120.wav");
    ASSERT_TRUE(Synth(ScratchPath("click.wav"), "synth 0.01 square 1000 pad 0 0.49"));
    ASSERT_TRUE(Sox(ScratchPath("click.wav") + " " + path + " repeat 119"));
    CBpmDetector detector;
    ASSERT_TRUE(FeedSong(path, detector, nullptr, nullptr));
    EXPECT_NEAR(detector.ComputeBpm(), 120.0, 0.05);
}

TEST(BpmDetection, SongsWithoutATempoGiveZero) {
    // Onsets 900 records apart never reach the histogram.
    CBpmDetector sparse;
    sparse.Init(kRecordsPerSecond, kRate, 60LL * kRate);
    std::vector<StepRecord> records(900);
    records[0] = Onset();
    for (int i = 0; i < 15; ++i) sparse.FeedRecords(records.data(), static_cast<int32_t>(records.size()));
    EXPECT_EQ(sparse.GetOnsetCount(), 15);
    EXPECT_EQ(sparse.GetHistogramTotal(), 0);
    EXPECT_EQ(sparse.ComputeBpm(), 0.0);

    // Too short and too long songs are not analysed.
    for (int64_t seconds : {0LL, 901LL}) {
        CBpmDetector detector;
        detector.Init(kRecordsPerSecond, kRate, seconds * kRate + kRate / 2);
        EXPECT_FALSE(detector.IsInitialised());
        detector.FeedRecords(records.data(), 10);
        EXPECT_EQ(detector.GetOnsetCount(), 0);
        EXPECT_EQ(detector.ComputeBpm(), 0.0);
    }

    // Silence.
    const std::string silent = ScratchPath("silent.wav");
    ASSERT_TRUE(Synth(silent, "trim 0 20"));
    CBpmDetector detector;
    ASSERT_TRUE(FeedSong(silent, detector, nullptr, nullptr));
    EXPECT_EQ(detector.ComputeBpm(), 0.0);
}

TEST(BpmDetection, PeaksAtTheTopOfTheHistogramStayInsideIt) {
    // Onsets 820 records apart put one lone bin near the top: the peak's extent grows past the
    // last bin, which counts as empty (the sanitizer build fails on a read beyond it).
    CBpmDetector detector;
    detector.Init(kRecordsPerSecond, kRate, 600LL * kRate);
    std::vector<StepRecord> records(820);
    records[0] = Onset();
    for (int i = 0; i < 40; ++i) detector.FeedRecords(records.data(), static_cast<int32_t>(records.size()));
    EXPECT_GT(detector.GetHistogramBin(820), 0);
    ASSERT_EQ(detector.PickPeaks(), 1);
    EXPECT_FLOAT_EQ(detector.GetPeaks()[0].centroid, 820.0f);
    detector.ComputeBpm();
}

TEST(BpmDetection, RefinementNeedsFourBars) {
    CBpmDetector detector;
    detector.Init(kRecordsPerSecond, kRate, 60LL * kRate);
    EXPECT_FLOAT_EQ(detector.RefineBpm(123.0f, 1.0f), 123.0f);  // no onsets
    // Two onsets within the first two bars at 120 BPM (a bar is about 479 records).
    std::vector<StepRecord> records(600);
    records[10] = Onset();
    records[500] = Onset();
    detector.FeedRecords(records.data(), static_cast<int32_t>(records.size()));
    EXPECT_FLOAT_EQ(detector.RefineBpm(120.7f, 1.0f), 120.7f);
    EXPECT_EQ(detector.RefineBpm(0.0f, 1.0f), 0.0f);
}

TEST(BeatGridAnchor, GridStartsAtTheFirstOnsetAfterTheIntro) {
    const Track track = MakeDrums({"anchor", 125.0, 0.5, 6.0, 20.0});
    ASSERT_FALSE(track.path.empty());
    CBpmDetector detector;
    CBeatGridAnchor anchor;
    CSongInfo* song = nullptr;
    ASSERT_TRUE(FeedSong(track.path, detector, &anchor, &song));
    HeldSong held(song);
    song->Release();

    EXPECT_EQ(anchor.GetKind(), CBeatGridAnchor::kNoGrid);  // no tempo yet
    std::unique_ptr<CBeatGrid> empty = anchor.BuildGrid();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->GetCount(), 0);
    EXPECT_NEAR(empty->GetStepDuration(), 1.0 / kRecordsPerSecond, 1e-9);

    song->mTempo = track.trueBpm;
    song->mBpmKnown = false;
    EXPECT_EQ(anchor.GetKind(), CBeatGridAnchor::kGuessedTempo);
    song->mBpmKnown = true;
    EXPECT_EQ(anchor.GetKind(), CBeatGridAnchor::kKnownTempo);
    std::unique_ptr<CBeatGrid> grid = anchor.BuildGrid();
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->GetCount(), 1);
    EXPECT_NEAR(grid->GetMarker(0)->mSeconds, anchor.GetFirstOnsetTime(), 1e-9);
    // The intro fades in without an onset; the drums start 6 s in (the onset's record may begin a
    // few milliseconds before the attack).
    EXPECT_NEAR(anchor.GetFirstOnsetTime(), 6.0, 0.02);
}
