// The deck waveform: positions to columns, the colouring of one column (a golden column from fixed
// records, the depth of a column, the shading, the cue marks), and the element on a deck in memory
// drawn by its container on the canvas: it scrolls while the deck plays and stands still while it
// is paused, a jump of a whole strip's length redraws it completely, a drag along it scratches the
// deck, and it binds itself to the deck its layout entry names.
#include "../support/DeckTestSupport.h"
#include "CanvasFixture.h"
#include "ElementProbes.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "deck/BeatGridHolder.h"
#include "deck/DeckManager.h"
#include "deck/Slicer.h"
#include "gui/ColorManager.h"
#include "gui/deck/GUIBuffer.h"
#include "gui/deck/GUIBufferDrawTask.h"
#include "platform/Threads.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// ---- Positions to columns ----

TEST(WaveformColumns, APositionFallsInTheColumnOfItsStepsAtTheDecksRate) {
    // 11200 frames and 28 records per block: one analysis step is 400 frames; a column is zoom 2 x
    // rate steps.
    struct Case {
        double frames;
        double rate;
        int32_t column;
    };
    for (const Case& c : {Case{800, 1.0, 1}, Case{800, 2.0, 0}, Case{799, 1.0, 0}, Case{1600, 1.0, 2},
                          Case{1600, 2.0, 1}, Case{-800, 1.0, -1}}) {
        EXPECT_EQ(CGUIBuffer::ColumnOf(c.frames, 11200, 28, 2, c.rate), c.column) << c.frames << " at " << c.rate;
    }
}

// ---- One column ----

constexpr int32_t kHalves = 8;  // four steps

// Four steps of detail records: each half counts its samples in a bell over the middle bins (the
// six outer bins on each side get none), with a small ripple that differs from half to half; the
// mean positions step through tenths. Band levels fall from the low bands to the high ones and rise
// a little from step to step; the right channel is a little quieter.
std::vector<DetailColumn> FixedHalves() {
    std::vector<DetailColumn> halves(kHalves);
    for (int32_t h = 0; h < kHalves; ++h)
        for (int32_t k = 0; k < DetailColumn::kBins; ++k) {
            const int32_t bell = 20 - std::abs(2 * k - 71) / 3;
            halves[h].counts[k] = static_cast<uint16_t>(bell > 0 ? bell + (k * 7 + h * 13) % 5 : 0);
            halves[h].positions[k] = static_cast<float>((k * 5 + h * 3) % 10) / 10.0f;
        }
    return halves;
}

std::vector<StepRecord> FixedSteps() {
    std::vector<StepRecord> steps(kHalves / 2);
    for (int32_t s = 0; s < kHalves / 2; ++s)
        for (int32_t b = 0; b < StepRecord::kBands; ++b) {
            steps[s].bands[b] = static_cast<float>(0.6 - 0.05 * b + 0.03 * s);
            steps[s].bands[StepRecord::kBands + b] = static_cast<float>(0.5 - 0.04 * b + 0.02 * s);
        }
    return steps;
}

std::vector<uint32_t> ReadGoldenColumn(const std::string& path) {
    std::vector<uint32_t> pixels;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) pixels.push_back(static_cast<uint32_t>(std::stoul(line, nullptr, 16)));
    return pixels;
}

// tests/data/waveform-column.txt holds the 72 pixels (RRGGBB, top first) of a full-depth column
// that spans steps 0.75 to 2.75 of the fixed records at 44100 Hz (histogram scale 8). It pins the
// histogram's counting of the partial first and last half steps by their mean positions, the
// 16-bit scaling, the band levels averaged over a fractional span, the colour weights of the bands,
// the shade curve, and the empty colour of bins without samples. It was made once from this code
// after an independent reading of the colouring rules gave the same 72 values.
TEST(WaveformColumns, AColumnFromFixedRecordsMatchesTheGoldenColumn) {
    FillWaveformShadeTable();
    const std::vector<DetailColumn> halves = FixedHalves();
    const std::vector<StepRecord> steps = FixedSteps();
    uint16_t histogram[DetailColumn::kBins];
    float bands[2 * StepRecord::kBands];
    ASSERT_TRUE(CGUIBuffer::BuildHistogram(halves.data(), halves.size(), 0.75, 2.0, 8, histogram));
    ASSERT_TRUE(CGUIBuffer::BuildBandRecord(steps.data(), int32_t(steps.size()), 0.75, 2.0, bands));
    CGUIBuffer::ColumnStyle style;
    style.emptyColour = 0x0A0B0C;
    uint32_t pixels[DetailColumn::kBins];
    CGUIBuffer::FillColumn(pixels, 1, DetailColumn::kBins, histogram, bands, style);

    const std::vector<uint32_t> golden = ReadGoldenColumn(std::string(VELMAR_TEST_DATA_DIR) + "/waveform-column.txt");
    ASSERT_EQ(golden.size(), size_t(DetailColumn::kBins));
    for (int32_t j = 0; j < DetailColumn::kBins; ++j) EXPECT_EQ(pixels[j] & 0xFFFFFF, golden[j]) << "pixel " << j;
}

TEST(WaveformColumns, RecordsThatDoNotReachTheColumnGiveNoPicture) {
    const std::vector<DetailColumn> halves = FixedHalves();
    const std::vector<StepRecord> steps = FixedSteps();
    uint16_t histogram[DetailColumn::kBins];
    float bands[2 * StepRecord::kBands];
    // Steps 2.75 to 4.75 from the records of steps 2 and 3 would need a fifth step; steps 2.0 to
    // 4.0 need none.
    EXPECT_FALSE(CGUIBuffer::BuildHistogram(&halves[4], 4, 2.75, 2.0, 8, histogram));
    EXPECT_FALSE(CGUIBuffer::BuildBandRecord(&steps[2], 2, 2.75, 2.0, bands));
    EXPECT_TRUE(CGUIBuffer::BuildHistogram(&halves[4], 4, 2.0, 2.0, 8, histogram));
    EXPECT_TRUE(CGUIBuffer::BuildBandRecord(&steps[2], 2, 2.0, 2.0, bands));
    EXPECT_FALSE(CGUIBuffer::BuildHistogram(halves.data(), 0, 0.0, 2.0, 8, histogram));
}

// A column shows all 72 bins over the whole depth the window gives the waveform: one bin a pixel at
// 72 pixels, the mean of each pair at 36, each bin on several pixels when deeper, and never a dark
// start or a cut-off end.
TEST(WaveformColumns, AColumnSpreadsItsBinsOverItsWholeDepth) {
    FillWaveformShadeTable();
    // Every bin a different count, so that each pixel tells which bins it shows.
    uint16_t histogram[DetailColumn::kBins];
    for (int32_t k = 0; k < DetailColumn::kBins; ++k) histogram[k] = static_cast<uint16_t>(16 * (k + 1));
    const std::vector<StepRecord> steps = FixedSteps();
    float bands[2 * StepRecord::kBands];
    ASSERT_TRUE(CGUIBuffer::BuildBandRecord(steps.data(), 1, 0.0, 1.0, bands));
    CGUIBuffer::ColumnStyle style;
    style.emptyColour = 0x0A0B0C;
    // Each bin alone, as the reference of what each pixel shows.
    uint32_t single[DetailColumn::kBins];
    CGUIBuffer::FillColumn(single, 1, DetailColumn::kBins, histogram, bands, style);

    struct Case {
        int32_t depth;
        int32_t firstBin, lastBin;  // of pixel 0 and of the last pixel
    };
    for (const Case& c : {Case{72, 0, 71}, Case{144, 0, 71}, Case{145, 0, 71}, Case{40, 0, 70}}) {
        std::vector<uint32_t> column(size_t(c.depth), 0xDEADBEEF);
        CGUIBuffer::FillColumn(column.data(), 1, c.depth, histogram, bands, style);
        EXPECT_EQ(column.front() & 0xFFFFFF, single[c.firstBin] & 0xFFFFFF) << "depth " << c.depth;
        // The counts grow with the bin, and so does the shade: no pixel is darker than the one before.
        for (int32_t p = 1; p < c.depth; ++p)
            EXPECT_GE(column[size_t(p)] & 0xFF, column[size_t(p - 1)] & 0xFF) << "depth " << c.depth << ", pixel " << p;
        if (c.depth % DetailColumn::kBins == 0) {
            EXPECT_EQ(column.back() & 0xFFFFFF, single[c.lastBin] & 0xFFFFFF) << "depth " << c.depth;
        }
    }
    // At 36 pixels two bins a pixel show the mean of the pair: the same as one bin a pixel of those
    // means.
    uint32_t paired[36];
    CGUIBuffer::FillColumn(paired, 1, 36, histogram, bands, style);
    uint16_t means[DetailColumn::kBins] = {};
    for (int32_t j = 0; j < 36; ++j) means[2 * j] = means[2 * j + 1] = static_cast<uint16_t>((histogram[2 * j] + histogram[2 * j + 1]) / 2);
    uint32_t reference[DetailColumn::kBins];
    CGUIBuffer::FillColumn(reference, 1, DetailColumn::kBins, means, bands, style);
    for (int32_t j = 0; j < 36; ++j) EXPECT_EQ(paired[j], reference[2 * j]) << j;
}

TEST(WaveformColumns, ShadingFollowsTheCountsTheColourModeAndTheEmptyColour) {
    FillWaveformShadeTable();
    CGUIBuffer::ColumnStyle style;
    style.emptyColour = 0x0A0B0C;
    // No samples: row 0, all zero, so the empty colour; dark red while highlighted with the tint.
    EXPECT_EQ(CGUIBuffer::ShadePixel(0, 200, 100, 50, style), 0x0A0B0Cu);
    style.darkRed = true;
    EXPECT_EQ(CGUIBuffer::ShadePixel(0, 200, 100, 50, style), 0x200000u);
    style.darkRed = false;
    // Row 128 (an average of 2033..2048) is 50 + 2i, capped at 255.
    EXPECT_EQ(CGUIBuffer::ShadePixel(2040, 10, 100, 200, style), 0x46FAFFu);
    // 8176 and more use the last row.
    EXPECT_EQ(CGUIBuffer::ShadePixel(8176, 10, 20, 30, style), CGUIBuffer::ShadePixel(60000, 10, 20, 30, style));
    EXPECT_NE(CGUIBuffer::ShadePixel(8160, 10, 20, 30, style), CGUIBuffer::ShadePixel(8176, 10, 20, 30, style));
    // Grey takes entry 51 on all three channels; the fixed colour entries 255, 51 and 102.
    style.colourMode = 1;
    EXPECT_EQ(CGUIBuffer::ShadePixel(2040, 10, 100, 200, style), 0x989898u);
    style.colourMode = 2;
    EXPECT_EQ(CGUIBuffer::ShadePixel(2040, 10, 100, 200, style), 0xFF98FEu);
}

// A 40-pixel column of one colour, as the marks are drawn over it.
std::vector<uint32_t> MarkedColumn(uint32_t under, uint32_t colour, int32_t k, bool blend) {
    std::vector<uint32_t> column(40, 0xFF000000u | under);
    CGUIBuffer::DrawMarkerShape(column.data(), 1, 40, colour, k, blend);
    for (uint32_t& p : column) p &= 0xFFFFFF;
    return column;
}

TEST(WaveformColumns, ACueTriangleNarrowsWithTheDistanceFromItsColumn) {
    const uint32_t c = 0x408020, under = 0x202020;
    const uint32_t tail[5] = {0x38701C, 0x204010, 0x000000, 0x101010, 0x1C1C1C};
    // At its own column: 11 pixels of the colour from each end, then the five-pixel tail.
    std::vector<uint32_t> at = MarkedColumn(under, c, 0, false);
    for (int32_t j = 0; j < 11; ++j) {
        EXPECT_EQ(at[size_t(j)], c) << j;
        EXPECT_EQ(at[size_t(39 - j)], c) << j;
    }
    for (int32_t t = 0; t < 5; ++t) {
        EXPECT_EQ(at[size_t(11 + t)], tail[t]) << t;
        EXPECT_EQ(at[size_t(39 - 11 - t)], tail[t]) << t;
    }
    EXPECT_EQ(at[16], under);
    // Six columns away (k = 12): no solid part, the last four entries of the tail.
    std::vector<uint32_t> far = MarkedColumn(under, c, 12, false);
    for (int32_t t = 0; t < 4; ++t) EXPECT_EQ(far[size_t(t)], tail[t + 1]) << t;
    EXPECT_EQ(far[4], under);
    // Eight columns away nothing is drawn.
    EXPECT_EQ(MarkedColumn(under, c, 16, false), std::vector<uint32_t>(40, under));
    // A cue end blends: the solid part half the colour and half the pixel below.
    std::vector<uint32_t> end = MarkedColumn(under, c, 0, true);
    EXPECT_EQ(end[0], ((0x40 * 128 + 0x20 * 127) >> 8) << 16 | ((0x80 * 128 + 0x20 * 127) >> 8) << 8 |
                          ((0x20 * 128 + 0x20 * 127) >> 8));
}

// ---- The element on a deck ----

uint32_t gNow = 0;
uint32_t Clock() { return gNow; }

// The canvas, a deck in memory playing a song of short noise bursts, and the waveform of deck A in
// its container.
class WaveformTest : public CanvasFixture {
protected:
    static constexpr int32_t kLeft = 10, kTop = 20, kWidth = 160, kHeight = 36;

    void SetUp() override {
        CanvasFixture::SetUp();
        DiscardPostedMessages();
        gNow = 100000;
        platform::SetMillisecondClockForTesting(&Clock);
        mManager.mDecoders[0] = &mDecoder;
        gDeckManager = &mManager;
        std::initializer_list<double> starts = {0.05, 0.12, 0.3, 0.33, 0.5, 0.71, 0.8, 1.0, 1.1, 1.35, 1.5,
                                                1.62, 1.9, 2.0, 2.2, 2.45, 2.6, 2.9, 3.1, 3.3, 3.6, 3.8};
        mDeck = std::make_unique<decktest::MemoryDeck>(mDecoder, decktest::Bursts(4.0, starts), 44100.0);

        mWaveform = new CGUIBuffer;
        Attributes({{u"id", u"Buffer A"}, {u"deck_id", u"0"}, {u"resizable_h", u"true"}, {u"resizable_v", u"true"}})
            .ApplyTo(*mWaveform);
        Attributes({{u"halign", u"FILL"}, {u"valign", u"FILL"}}).ApplyTo(mTask);
        mTask.AddChild(mWaveform);
        mTask.SetBounds(kLeft, kTop, kWidth, kHeight);
        mTask.AttachToContainer(nullptr);
        mWaveform->SetBuffer(&mDeck->buffer);
        mWaveform->SetSong(mDeck->song, mDeck->reader.get());
        DispatchPostedMessages();
    }
    void TearDown() override {
        mTask.DetachFromContainer(nullptr);
        mWaveform->SetSong(nullptr, nullptr);
        mDeck.reset();
        gDeckManager = nullptr;
        DiscardPostedMessages();
        platform::SetMillisecondClockForTesting(nullptr);
        CanvasFixture::TearDown();
    }

    // One frame tick: the tree's tick, then the scheduler.
    void Frame() {
        gNow += 16;
        mTask.Tick();
        gTaskScheduler.Tick();
    }
    std::vector<uint32_t> Region() const {
        std::vector<uint32_t> pixels;
        const CBigRect r = mWaveform->GetRect();
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x) pixels.push_back(CanvasPixel(x, y));
        return pixels;
    }
    // The deck stands at the middle of column c.
    void StandAtColumn(int32_t c) {
        const double framesPerColumn =
            double(mDeck->buffer.GetFramesPerBlock()) * CGUIBuffer::kDefaultZoom / mDeck->buffer.GetRecordsPerBlock();
        mDeck->reader->SetPlayPositionReport((c + 0.5) * framesPerColumn / 44100.0, gNow, 0.0, true);
    }

    CDeckManager mManager;
    CTurntableDecoder mDecoder;
    std::unique_ptr<decktest::MemoryDeck> mDeck;
    CGUIBufferDrawTask mTask;
    CGUIBuffer* mWaveform = nullptr;  // the container's
};

TEST_F(WaveformTest, APlayingDeckScrollsItsWaveformAndAPausedOneStandsStill) {
    ASSERT_EQ(mWaveform->GetRect().right - mWaveform->GetRect().left, kWidth);
    Frame();
    mDecoder.Play();
    std::vector<uint32_t> before = Region();
    for (int32_t frame = 0; frame < 4; ++frame) {
        decktest::RenderFrames(mDecoder, 1470);  // a thirtieth of a second
        Frame();
        const std::vector<uint32_t> now = Region();
        EXPECT_NE(now, before) << "frame " << frame;
        before = now;
    }
    // The white play marker stands in the middle.
    EXPECT_EQ(CanvasPixel(kLeft + kWidth / 2, kTop + 5), 0xFFFFFFu);

    const int32_t playing = mWaveform->mDrawnColumn;
    EXPECT_GT(playing, 0);
    mDecoder.Pause();
    decktest::RenderFrames(mDecoder, 1470);
    Frame();
    const std::vector<uint32_t> paused = Region();
    for (int32_t frame = 0; frame < 3; ++frame) {
        decktest::RenderFrames(mDecoder, 1470);
        Frame();
        EXPECT_EQ(Region(), paused) << "frame " << frame;
    }
    // Still the song where it paused, not the empty strip.
    EXPECT_NE(paused, std::vector<uint32_t>(paused.size(), paused.front()));
    EXPECT_NEAR(mWaveform->mDrawnColumn, playing, 4);
}

TEST_F(WaveformTest, AJumpOfAWholeStripLengthRedrawsEveryColumn) {
    struct Case {
        int32_t move;
        bool rebuild;
    };
    for (const Case& c : {Case{kWidth - 1, false}, Case{kWidth, true}, Case{-kWidth, true}, Case{3, false}}) {
        StandAtColumn(200);
        Frame();
        Frame();
        ASSERT_EQ(mWaveform->mDrawnColumn, 200);
        ASSERT_FALSE(mWaveform->mNeedsRebuild);
        StandAtColumn(200 + c.move);
        Frame();
        EXPECT_EQ(mWaveform->mNeedsRebuild, c.rebuild) << c.move;
        // Either way the next frame shows the strip around the new position.
        Frame();
        EXPECT_EQ(mWaveform->mDrawnColumn, 200 + c.move) << c.move;
        EXPECT_FALSE(mWaveform->mNeedsRebuild) << c.move;
    }
}

TEST_F(WaveformTest, AStripBroughtUpToDateColumnByColumnLooksAsOneDrawnWhole) {
    for (bool horizontal : {true, false}) {
        mWaveform->SetHorizontal(horizontal);
        mWaveform->SetFullRedraw(true);
        StandAtColumn(300);
        Frame();
        // Forward and back by less than the strip's length: each frame draws the columns that
        // entered the view and moves the play marker.
        for (int32_t move : {5, 1, -7, 20, -3, 2}) {
            StandAtColumn(mWaveform->mDrawnColumn + move);
            Frame();
            ASSERT_FALSE(mWaveform->mNeedsRebuild) << move;
        }
        const std::vector<uint32_t> scrolled = Region();
        mWaveform->SetFullRedraw(true);
        Frame();
        EXPECT_EQ(Region(), scrolled) << (horizontal ? "horizontal" : "vertical");
    }
}

TEST_F(WaveformTest, AMovedSliceRedrawsTheStripAsACompleteDrawDoes) {
    const double secondsPerColumn =
        double(mDeck->buffer.GetFramesPerBlock()) * CGUIBuffer::kDefaultZoom / mDeck->buffer.GetRecordsPerBlock() / 44100.0;
    StandAtColumn(100);
    for (int32_t i = 0; i < CGUIBuffer::kSlicerColourCount; ++i)
        mWaveform->mSlicerColours[i] = 0x203040u + 0x0B0907u * uint32_t(i);
    // A domain of 64 columns around the play position in eight slices of 8.
    CGUIBuffer::SlicerView view;
    view.on = true;
    view.domainStart = 80 * secondsPerColumn;
    view.domainEnd = 144 * secondsPerColumn;
    view.sliceStart = 96 * secondsPerColumn;
    view.sliceEnd = 104 * secondsPerColumn;
    mWaveform->UpdateSlicer(view);
    Frame();
    const int32_t viewStart = mWaveform->mDrawnColumn + kWidth / 2 - kWidth;
    auto at = [&](int32_t column) { return CanvasPixel(kLeft + column - viewStart, kTop + kHeight / 2); };
    // Inside the slice the waveform is tinted; the domain's background shows its slice colours.
    const std::vector<uint32_t> before = Region();
    view.sliceStart = 104 * secondsPerColumn;
    view.sliceEnd = 112 * secondsPerColumn;
    mWaveform->UpdateSlicer(view);
    EXPECT_TRUE(mWaveform->mSliceChanged);
    Frame();
    EXPECT_FALSE(mWaveform->mSliceChanged);
    const std::vector<uint32_t> moved = Region();
    EXPECT_NE(moved, before);
    mWaveform->SetFullRedraw(true);
    Frame();
    EXPECT_EQ(Region(), moved);
    // The domain's ending columns are solid.
    EXPECT_EQ(at(80), mWaveform->mSlicerColours[9] & 0xFFFFFF);
    EXPECT_EQ(at(143), mWaveform->mSlicerColours[9] & 0xFFFFFF);
    // Off again: the strip as without a slicer.
    view.on = false;
    mWaveform->UpdateSlicer(view);
    Frame();
    EXPECT_NE(at(80), mWaveform->mSlicerColours[9] & 0xFFFFFF);
}

// The deck's own slicer, running on a 120 BPM grid with pad 3 held, is what the strip shows: its
// domain (the song's first 8 beats, 4 s) with solid ends in the domain colour and the slice being
// played; switched off, the strip shows no slicer.
TEST_F(WaveformTest, TheDecksSlicerShowsItsDomainAndPlayingSliceOnTheStrip) {
    const double secondsPerColumn =
        double(mDeck->buffer.GetFramesPerBlock()) * CGUIBuffer::kDefaultZoom / mDeck->buffer.GetRecordsPerBlock() / 44100.0;
    for (int32_t i = 0; i < CGUIBuffer::kSlicerColourCount; ++i)
        mWaveform->mSlicerColours[i] = 0x203040u + 0x0B0907u * uint32_t(i);
    SetBeatGridsEnabled(true);
    mDeck->song->GetBeatGridHolder().SetGrid(new CBeatGrid(CBeatGrid::kDefaultStepDuration, 0.0, 120.0));
    mDecoder.GetSlicer().SetEnabled(true);
    mDecoder.GetSlicer().Hold(2);
    decktest::PlayFrom(mDecoder, 0.02);
    decktest::RenderFrames(mDecoder, 44100 / 2);
    Frame();
    Frame();
    ASSERT_TRUE(mDecoder.GetSlicer().IsSlicing());
    EXPECT_TRUE(mWaveform->mSlicer.on);
    EXPECT_DOUBLE_EQ(mWaveform->mSlicer.domainStart, 0.0);
    EXPECT_NEAR(mWaveform->mSlicer.domainEnd, 4.0, 1e-9);
    EXPECT_DOUBLE_EQ(mWaveform->mSlicer.sliceStart, 1.0);
    EXPECT_DOUBLE_EQ(mWaveform->mSlicer.sliceEnd, 1.5);
    // The strip stands at the slice; the domain's first column is in view when it is.
    const int32_t viewStart = mWaveform->mDrawnColumn + kWidth / 2 - kWidth;
    const auto column = [&](double seconds) { return static_cast<int32_t>(seconds / secondsPerColumn); };
    const int32_t first = column(0.0) - viewStart;
    if (first >= 0 && first < kWidth) {
        EXPECT_EQ(CanvasPixel(kLeft + first, kTop + kHeight / 2), mWaveform->mSlicerColours[9] & 0xFFFFFF);
    }
    const std::vector<uint32_t> slicing = Region();

    mDecoder.GetSlicer().SetEnabled(false);
    Frame();
    EXPECT_FALSE(mWaveform->mSlicer.on);
    EXPECT_NE(Region(), slicing);
    SetBeatGridsEnabled(false);
}

TEST_F(WaveformTest, TheLabelStripShowsTheHighlightInTheLabelsColour) {
    Attributes({{u"label", u"A"}, {u"color", u"FF2010"}}).ApplyTo(*mWaveform);
    mWaveform->mLabelStripShown = true;
    UserIO_IntMessageData own;
    own.userio_event = kPlayPause;
    struct Case {
        int32_t value;
        uint32_t strip;
    };
    for (const Case& c : {Case{1, 0xFF2010}, Case{0, 0x000000}}) {
        own.value = c.value;
        mWaveform->OnOutputValue(&own);
        Frame();
        // The strip at the left end, its inner edge a line of the background colour.
        EXPECT_EQ(CanvasPixel(kLeft + 1, kTop + 1), c.strip) << c.value;
        EXPECT_EQ(CanvasPixel(kLeft + 14, kTop + 1), GetThemeColor(kRGBBackground) & 0xFFFFFF) << c.value;
    }
    // Another value changes nothing.
    own.value = 2;
    mWaveform->OnOutputValue(&own);
    EXPECT_FALSE(mWaveform->mFullRedraw);
}

TEST_F(WaveformTest, DraggingTheStripScratchesTheDeck) {
    Frame();
    mWaveform->OnMouseDown(100, 30, 0);
    EXPECT_TRUE(mDecoder.IsPlatterHeld());
    const double start = mDecoder.mHoldPosition.load();
    // Ten pixels towards the start: zoom 2 x 10 x a 117 ms block / 28 steps, forward.
    mWaveform->OnMouseDrag(90, 30);
    EXPECT_NEAR(mDecoder.mHoldPosition.load() - start, 2.0 * 10 * 117 / 28, 1e-9);
    EXPECT_DOUBLE_EQ(mDecoder.mHoldTarget.load(), mDecoder.mHoldPosition.load());
    mWaveform->OnMouseDrag(95, 30);
    EXPECT_NEAR(mDecoder.mHoldPosition.load() - start, 2.0 * 5 * 117 / 28, 1e-9);
    mWaveform->OnMouseUp(95, 30, 0);
    EXPECT_FALSE(mDecoder.IsPlatterHeld());
    // With alt the press holds nothing and a drag moves nothing.
    mWaveform->OnMouseDown(100, 30, 0x800);
    EXPECT_FALSE(mDecoder.IsPlatterHeld());
    const double resting = mDecoder.mHoldPosition.load();
    mWaveform->OnMouseDrag(80, 30);
    EXPECT_DOUBLE_EQ(mDecoder.mHoldPosition.load(), resting);
}

// ---- Binding to a deck ----

TEST(WaveformDeck, AWaveformBindsToTheDeckItNamesAndRefusesAnIdOutsideTheTable) {
    CDeckManager decks(4);
    gDeckManager = &decks;
    {
        CGUIBuffer third;
        Attributes({{u"id", u"Buffer C"}, {u"deck_id", u"2"}}).ApplyTo(third);
        EXPECT_EQ(decks.GetWaveformElement(2), &third);
        // The deck's load announcement binds its song, reader and buffer; another deck's does not.
        auto* song = new decktest::CMemorySong({0.0f, 0.0f}, 44100.0);
        song->AddRef();
        BroadcastMessage(kChangedSongInfo, reinterpret_cast<intptr_t>(song),
                         reinterpret_cast<intptr_t>(decks.GetDeck(1)));
        EXPECT_EQ(third.GetSong(), nullptr);
        BroadcastMessage(kChangedSongInfo, reinterpret_cast<intptr_t>(song),
                         reinterpret_cast<intptr_t>(decks.GetDeck(2)));
        EXPECT_EQ(third.GetSong(), song);
        EXPECT_EQ(third.GetBuffer(), decks.GetDeck(2)->GetBuffer());
        BroadcastMessage(kChangedSongInfo, 0, reinterpret_cast<intptr_t>(decks.GetDeck(2)));
        EXPECT_EQ(third.GetSong(), nullptr);
        song->Release();

        for (std::u16string_view id : {u"4", u"-1", u"1000"}) {
            testing::internal::CaptureStderr();
            CGUIBuffer stray;
            Attributes({{u"id", u"Buffer E"}, {u"deck_id", id}}).ApplyTo(stray);
            const std::string log = testing::internal::GetCapturedStderr();
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
            EXPECT_NE(log.find("Buffer E"), std::string::npos) << log;
            for (int32_t d = 0; d < 4; ++d) EXPECT_NE(decks.GetWaveformElement(d), &stray);
        }
        EXPECT_EQ(decks.GetWaveformElement(2), &third);
        DiscardPostedMessages();
    }
    // A waveform that goes leaves its deck.
    EXPECT_EQ(decks.GetWaveformElement(2), nullptr);
    gDeckManager = nullptr;
}

// ---- The container ----

// A waveform-sized element that counts its draws and whether they were complete.
class CountingElement : public Probe {
public:
    CountingElement() : Probe(0, 0, 50, 20, 0x336699) {}
    void Draw() override {
        ++draws;
        if (mFullRedraw) ++fullDraws;
        Probe::Draw();
    }
    int draws = 0;
    int fullDraws = 0;
};

class DrawTaskTest : public CanvasFixture {
protected:
    void SetUp() override {
        CanvasFixture::SetUp();
        DiscardPostedMessages();
        gNow = 200000;
        platform::SetMillisecondClockForTesting(&Clock);
    }
    void TearDown() override {
        DiscardPostedMessages();
        platform::SetMillisecondClockForTesting(nullptr);
        CanvasFixture::TearDown();
    }
};

TEST_F(DrawTaskTest, OnlyAnAttachedContainerIsDueAndDrawsTheChildrenThatAsked) {
    CGUIBufferDrawTask task;
    auto* first = new CountingElement;
    auto* second = new CountingElement;
    task.AddChild(first);
    task.AddChild(second);
    task.SetBounds(5, 5, 100, 60);
    EXPECT_LT(task.GetUrgency(gNow), 0.0f);
    second->SetRedrawFlag(true);
    task.Tick();
    task.Draw();
    EXPECT_EQ(second->draws, 0);

    task.AttachToContainer(nullptr);
    EXPECT_FLOAT_EQ(task.GetUrgency(gNow), 1.0f);
    task.Draw();  // the first draw after the attach
    first->draws = second->draws = 0;
    second->SetRedrawFlag(true);
    task.Tick();
    gTaskScheduler.Tick();
    EXPECT_EQ(first->draws, 0);
    EXPECT_EQ(second->draws, 1);
    EXPECT_FALSE(second->RedrawFlag());
    // Nothing asked: nothing drawn, and the task rests out of the scheduler's walk until a waveform
    // asks again.
    task.Tick();
    gTaskScheduler.Tick();
    EXPECT_EQ(second->draws, 1);
    EXPECT_TRUE(task.IsResting());
    second->SetRedrawFlag(true);
    task.Tick();
    gTaskScheduler.Tick();
    EXPECT_EQ(second->draws, 2);

    // A complete draw of the container draws every child completely, and leaves no flag set.
    task.SetFullRedraw(true);
    task.Draw();
    EXPECT_EQ(first->fullDraws, 1);
    EXPECT_EQ(second->fullDraws, 1);
    EXPECT_FALSE(first->mFullRedraw || second->mFullRedraw || first->RedrawFlag() || second->RedrawFlag());

    task.DetachFromContainer(nullptr);
    EXPECT_LT(task.GetUrgency(gNow), 0.0f);
    second->SetRedrawFlag(true);
    task.Draw();
    EXPECT_EQ(second->draws, 3);
}

}  // namespace
