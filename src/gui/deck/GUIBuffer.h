// CGUIBuffer: the scrolling waveform of one deck, the strip the DJ watches while playing. It shows a
// window of the deck's decoded audio around the play position, which stays at the middle of the
// strip, and scrolls as the deck plays. Each pixel column stands for a fixed number of the deck
// buffer's analysis steps (zoom x the deck's rate); a column's picture is built from the buffer's
// detail and step records (a density plot of the sample values, tinted by the column's spectral
// balance) and kept in a ring bitmap of the element's size, so that a frame in which the deck moved
// by a few columns draws only the columns that entered the view. Over the waveform it paints the
// loop region, the slicer's domain and slices, the deck's cue point and the song's first five cue
// points with their ends, the play marker, and an optional label strip at one end. Dragging the
// strip scratches the deck through the engine's platter hold.
//
// The waveform views of the deck-view control: the strips take no room in view 0 (kViewWaveforms
// 0); in view 1 (kViewBeatgrid) the deck's beat grid is drawn over the waveform while beat grids are
// on: a line on each beat, a brighter one on each bar's first; view 2 shows the waveform alone.
// While its deck edits its grid, the grid is drawn in either view with its markers (a line and a
// flag at the strip's top edge), and the mouse wheel over the strip nudges the deck (the grid edit
// control's live adjust).
//
// The element registers itself with its deck by its `deck_id` (0 to 3) and follows the deck's load
// announcement (kChangedSongInfo from the deck that names it) to take the song, its reader and the
// deck buffer. It is ticked and drawn by its container, CGUIBufferDrawTask.
//
// GUI thread only. The column loop of each redraw holds the buffer's lock (the reader thread that
// fills the buffer waits meanwhile); the engine's and the reader's positions and flags, which the
// audio thread writes, are read without a lock.
#pragma once

#include "core/MessageReceiver.h"
#include "deck/UserOutputMessageReceiver.h"
#include "gui/GUIElement.h"
#include "media/DecodedBlocks.h"
#include "userio/UserIOMessageReceiver.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CBufferReader;
class CGUIBitmap;
class CScratchDynBuffer;
class CSongInfo;

// Shared by every waveform view of the program.
// 0: coloured waveform, 1: six stacked band bars. Bit 0 of the setting Waveform_View.
extern int32_t gWaveformStyle;
// Amplitude bins that one pixel of a column shows: 2 gives 36-pixel columns, 1 full 72-pixel ones.
// The saved value is what the forced full waveforms return to.
extern int32_t gWaveformBinsPerPixel;
extern int32_t gWaveformBinsPerPixelSaved;
// The highlighted state tints empty waveform pixels dark red.
extern bool gWaveformHighlightTint;
// Whether a horizontal waveform returns to half-height columns: 1 never, 2 only on desktops lower
// than 900 pixels, other values always.
extern int32_t gWaveformScaleRule;

// The brightness curve of the coloured waveform: row r (the amplitude's count level), entry i (a
// colour channel) gives min(255, trunc((2i + 50) x (r / 128)^0.22)).
inline constexpr int32_t kWaveformShadeRows = 512;
inline constexpr int32_t kWaveformShadeEntries = 256;
extern uint32_t gWaveformShadeTable[kWaveformShadeRows][kWaveformShadeEntries];
// Fills the table (the same values every time).
void FillWaveformShadeTable();
// Reads the waveform style from the settings once per run; nothing when the value is absent.
void ReadWaveformStyleSetting();

// The waveform arrangement shared by the decks' waveforms, set with each controller mode: whether
// four decks are shown, the deck mode (0 no controller, 1 two decks, 2 four decks) and the rows of
// waveforms (1 or 2) of the two sides.
inline int32_t gWaveformFourDecks = 0;
inline int32_t gWaveformDeckMode = 0;
inline int32_t gWaveformRowCount = 1;
inline int32_t gWaveformRowCount2 = 1;

class CGUIBuffer : public CGUIElement,
                   public CUserOutputMessageReceiver,
                   public CMessageReceiver,
                   public CUserIOMessageReceiver {
public:
    static constexpr int32_t kBins = DetailColumn::kBins;
    static constexpr int32_t kMarkerCount = 10;
    // A cue triangle shows on the columns less than this far from its own.
    static constexpr int32_t kMarkerReach = 8;
    static constexpr int32_t kDefaultZoom = 2;

    // One cue or cue end the strip marks.
    enum MarkerKind : uint8_t { kNoMarker = 0, kCueMarker = 1, kEndAfterCue = 2, kEndAtOrBeforeCue = 3 };
    struct MarkerRecord {
        int32_t position = -1;  // ms; -1 none
        uint8_t kind = kNoMarker;
        uint8_t solid = 0;
        int32_t colour = 0;
        int32_t column = 0;  // the position's column, as of the last full redraw
    };

    // What the strip shows of the deck's slicer (positions in seconds), taken at each tick.
    struct SlicerView {
        bool on = false;
        bool looped = false;
        bool follow = false;
        double domainStart = 0.0;
        double domainEnd = 0.0;
        double sliceStart = 0.0;
        double sliceEnd = 0.0;
        double ghost = 0.0;
        double play = 0.0;
    };

    // The parts of the element's state that colour a column.
    struct ColumnStyle {
        int32_t style = 0;        // gWaveformStyle
        int32_t colourMode = 0;   // 0 band colours, 1 grey, 2 fixed colour
        bool darkRed = false;     // the highlight tint is on and the strip is highlighted
        uint32_t emptyColour = 0; // what a pixel of no samples shows
    };

    // Fills the shade table, takes the slicer and loop colours and subscribes to the bus and to the
    // waveform's UserIO outputs of every deck.
    CGUIBuffer();
    // Writes the waveform style setting, leaves the deck's table and every subscription.
    ~CGUIBuffer() override;

    // The deck's song and reader (both may be null); the loop columns and state start afresh and the
    // strip is drawn completely next time.
    void SetSong(CSongInfo* song, CBufferReader* reader);
    // The deck buffer the song's audio is decoded into.
    void SetBuffer(CScratchDynBuffer* buffer) { mBuffer = buffer; }
    CSongInfo* GetSong() override { return mSong; }
    CBufferReader* GetReader() const { return mReader; }
    CScratchDynBuffer* GetBuffer() const { return mBuffer; }

    void SetHorizontal(bool horizontal);
    void SetWaveformBinsPerPixel(int32_t value);
    void SetWaveformBinsPerPixelOnly(int32_t value);
    // The tick's slicer step, for whoever drives a slicer: the stored slicer state follows the
    // view and asks for the redraws a change needs (a moved slice redraws only the two slices).
    void UpdateSlicer(const SlicerView& view);

    // Element.
    void Draw() override;
    bool HitTest(int32_t x, int32_t y) override;
    // Without alt a press holds the deck's platter; a drag along the strip moves the hold position
    // (towards the start of the strip: forward); the release lets go. All answer false.
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnMouseDrag(int32_t x, int32_t y) override;
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnDoubleClick(int32_t x, int32_t y, uint16_t modifiers) override;
    // While the deck edits its grid: one notch nudges the deck forward (up) or back (down).
    bool OnVerticalScroll(int32_t x, int32_t y, int32_t amount) override;
    void Tick() override;
    void SetSize(int32_t width, int32_t height) override;
    void MoveTo(int32_t x, int32_t y) override;
    int32_t GetLayoutWidth() override;
    int32_t GetLayoutHeight() override;
    // The output and deck attributes, the element's, `grey_output`; registers with the deck (an id
    // outside 0 to 3 is refused with a log line); then `key`, `horizontal`, `label`, `color`.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;

    void OnOutputValue(UserIO_MessageData* message) override;
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    bool OnUserIOMessage(int32_t, UserIO_MessageData*) override { return false; }

    // The column of a position in frames: trunc(frames x records per block / (frames per block x
    // zoom x speed)), limited to what a column number holds.
    static int32_t ColumnOf(double frames, int32_t framesPerBlock, int32_t recordsPerBlock, int32_t zoom,
                            double speed);
    // The column of a marker position in frames, counted through whole blocks.
    static int32_t MarkerColumnOf(double frames, int32_t framesPerBlock, int32_t recordsPerBlock, double recordsPerColumn);

    // The colouring of one column, step by step.
    // The amplitude histogram of [w, w + x) steps from the detail records of steps trunc(w) on (two
    // halves per step, `count` halves), scaled; false when the records do not reach.
    static bool BuildHistogram(const DetailColumn* halves, size_t count, double w, double x, uint32_t scale,
                               uint16_t* histogram);
    // The mean band levels of [w, w + x) from the step records of steps trunc(w) on; false when
    // they do not reach.
    static bool BuildBandRecord(const StepRecord* steps, int32_t count, double w, double x, float* bands);
    // Writes `depth` pixels from `first`, `step` apart: the histogram shaded with the band colours
    // (style 0), or the six band bars (style 1, which needs no histogram).
    static void FillColumn(uint32_t* first, ptrdiff_t step, int32_t depth, const uint16_t* histogram,
                           const float* bands, const ColumnStyle& style);
    // The pixel for a mean bin count and a colour; empty pixels take the style's empty colour.
    static uint32_t ShadePixel(int32_t average, int32_t red, int32_t green, int32_t blue, const ColumnStyle& style);
    // Each channel the mean of the pixel and the colour.
    static uint32_t TintPixel(uint32_t pixel, uint32_t colour);
    // Channels that are 0 take half the colour's.
    static uint32_t DomainFillPixel(uint32_t pixel, uint32_t colour);
    // A cue triangle (or an end bracket) of colour c at distance k from the marker's column, drawn
    // from both ends of the column inward; `blend` mixes it with the pixels below.
    static void DrawMarkerShape(uint32_t* first, ptrdiff_t step, int32_t depth, uint32_t colour, int32_t k, bool blend);

    // The state (GUI thread).
    CBufferReader* mReader = nullptr;  // not owned
    CSongInfo* mSong = nullptr;        // not owned; the deck holds it
    CScratchDynBuffer* mBuffer = nullptr;  // not owned
    bool mStreamKnown = false;
    CBigRect mWaveformRect;
    int32_t mZoom = kDefaultZoom;
    int32_t mViewEnd = 0;
    int32_t mPreviousViewEnd = 0;
    bool mDragging = false;
    int32_t mLastPointX = 0;
    int32_t mLastPointY = 0;
    bool mHorizontal = true;
    bool mNeedsRebuild = false;
    std::unique_ptr<CGUIBitmap> mRingBitmap;
    int32_t mTargetColumn = 0;
    int32_t mDrawnColumn = 0;
    std::u16string mKeyText;
    MarkerRecord mMarkers[kMarkerCount];
    // The marker records in position order (unset ones last).
    int32_t mMarkerOrder[kMarkerCount] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    int32_t mLoopInColumn = 0;
    int32_t mLoopOutColumn = 0;
    bool mLoopActive = false;
    // The deck edits its loop-in (loop-out) point: the strip centres on that point. The central
    // controller clears both when a deck leaves for absolute mode.
    bool mLoopInEditHighlight = false;
    bool mLoopOutEditHighlight = false;
    // The waveform is one of four deck waveforms; it shows a second display (set with each
    // controller mode).
    bool mFourDecks = false;
    bool mSecondDisplay = false;
    bool mLastAdjustedIsOut = false;
    bool mLoopColumnsChanged = false;
    uint32_t mLoopOnColour = 0;
    uint32_t mLoopOffColour = 0;
    double mDisplayPosition = 0.0;  // frames
    double mSpeedFactor = 0.0;
    int32_t mColourMode = 0;
    std::u16string mLabelText;
    bool mHasLabel = false;
    int32_t mBinsPerPixel = 2;
    bool mLabelStripShown = false;
    int32_t mLabelStripWidth = 15;
    bool mLabelStripAtFarEnd = false;
    uint8_t mStripBackground[3] = {255, 255, 255};
    uint8_t mStripTextColour[3] = {0, 0, 0};
    uint32_t mLabelColour = 0xFFFFFF;
    bool mHighlighted = false;
    bool mFullWaveformsForced = false;
    int32_t mGreyOutputId = -1;
    // Slicer.
    bool mSliceChanged = false;
    SlicerView mSlicer;
    // The deck's slicer was switched on at the last tick: the strip follows it.
    bool mSlicerFollowed = false;
    double mPreviousSliceStart = 0.0;
    double mPreviousSliceEnd = 0.0;
    int32_t mGhostColumn = 0;
    int32_t mPreviousGhostColumn = 0;
    int32_t mSlicerPlayColumn = 0;
    int32_t mPreviousSlicerPlayColumn = 0;
    static constexpr int32_t kSlicerColourCount = 14;
    uint32_t mSlicerColours[kSlicerColourCount] = {};
    // The beat grid version of the song at the last tick.
    uint32_t mGridVersion = 0;
    // The deck's cue point (ms) and its column, as of the last full redraw.
    double mDeckCueMs = 0.0;
    int32_t mDeckCueColumn = 0;
    // The waveform views: the strip is shown; the beat grid view is chosen.
    bool mShown = true;
    bool mBeatGridView = true;
    // The deck edits its beat grid.
    bool mGridEditing = false;
    // The grid is drawn over the waveform (beat grids on, and the grid view or an edit).
    bool mGridDrawn = false;
    // The grid lines of the columns in view, by column, as of the last redraw.
    enum GridLineKind : uint8_t { kBeatLine = 1, kBarLine = 2 };
    struct GridLine {
        int32_t column;
        GridLineKind kind;
    };
    std::vector<GridLine> mGridLines;
    // The columns of the grid's markers near the view, while the deck edits its grid.
    std::vector<int32_t> mGridMarkerColumns;

private:
    // The row counts of the strip: its length along the time axis and its depth across it.
    int32_t Length() const;
    int32_t Depth() const;
    // The first pixel of absolute column c in the ring bitmap and the distance between its pixels;
    // false without pixels.
    bool ColumnPixels(int32_t c, uint32_t*& first, ptrdiff_t& step) const;
    double RecordsPerColumn() const;
    // The column of a position in frames at the given speed.
    int32_t Column(double frames, double speed) const;
    double SongRate() const;
    bool StreamRead() const;
    bool ReaderLooping() const;
    ColumnStyle CurrentStyle() const;

    // The redraws.
    // The column style and the histogram scale for the columns of one redraw.
    void PrepareRedraw();
    void FullRedraw();
    void ScrollRedraw();
    void SliceRedraw();
    // Draws column i: the waveform, the slicer overlay, the markers and (outside a full redraw) the
    // loop tint.
    void DrawColumn(int32_t i, bool inFullRedraw);
    void DrawBlankColumn(uint32_t* first, ptrdiff_t step) const;
    void DrawMarkers(int32_t i, uint32_t* first, ptrdiff_t step);
    void FillWholeColumn(int32_t c, uint32_t colour);
    void TintColumn(int32_t c, uint32_t colour);
    void DomainFillColumn(int32_t c, uint32_t colour);
    // Black, white, black on the columns around the play column that lie in the view from
    // viewStart on.
    void DrawPlayMarker(int32_t playColumn, int32_t viewStart);
    // Shows the strip (taking room) or hides it.
    void SetShown(bool shown);
    // Whether the grid is to be drawn over the waveform now.
    bool GridWanted() const;
    // The time at the start of column c, in seconds of the song.
    double SecondsOfColumn(int32_t c) const;
    // Takes the grid's beats and markers that fall on the view around the target column.
    void CollectGridLines(int32_t target);
    // The beat line and the markers of the grid on column i.
    void DrawGridLines(int32_t i, uint32_t* first, ptrdiff_t step) const;
    // The target of a redraw: the play column, or the loop point being edited.
    int32_t RedrawTarget(int32_t playColumn) const;
    bool InView(int32_t c, int32_t target) const;
    void UpdateLoopColumns();
    // Copies the song's cue slots 0 to 4 and their ends into the marker records, sorted, with their
    // columns.
    void RefreshMarkers();
    // The slicer's positions as columns, and its colours.
    int32_t SlicerColumn(double seconds) const;
    uint32_t SliceColour() const;
    uint32_t DomainColour(int32_t i, int32_t domainStart, int32_t domainEnd) const;
    void CopyToScreen();
    void DrawSlicerLines();
    void DrawLabelStrip();
    CBigRect LabelStripRect() const;
    CBigRect WaveformArea() const;
    void LoadThemeColours();
    // The element's own output (and kLayoutOptions that stands for it): 1 highlights, 0 not.
    void SetHighlight(int32_t value);
    // Registers with the deck of the deck id; refuses an id outside the deck table.
    void RegisterWithDeck();
    bool mRegistered = false;
    // Set by each redraw for its columns.
    ColumnStyle mColumnStyle;
    uint32_t mHistogramScale = 1;
    // The step records of one column; kept and grown from column to column.
    std::vector<StepRecord> mStepScratch;
};
