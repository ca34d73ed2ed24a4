// CGUIBufferOverview: the whole track of one deck or sample-player slot in a strip: the song's
// overview (240 columns of 16 colour cells) stretched over the strip's length, each line lighter at
// a minute (three lines wide before every fifth minute), the loop region tinted, a triangle for the
// play position on one edge and triangles for the song's first five cue points and the deck's cue
// point on the other. A press or drag on the strip moves the deck to that point of the track while
// the strip takes clicks (the layout manager stops it in absolute vinyl mode); a controller's track
// search sliders move decks A and B the same way. The strip also computes the overview columns that
// the deck's decoded blocks cover and that it has not computed since the deck's last load, so the
// overview fills in as the deck decodes the song.
//
// It redraws itself as a task element: its tick compares the reader's loop, cue point and play
// position and the buffer's length and held blocks with what it drew last. A moved play position
// redraws only the lines around the old and the new playhead; anything else redraws the strip.
//
// GUI thread: ticks, drawing, the mouse and its bus messages, but for the marker changes of the
// deck's song, which editors announce on control threads too and which only set a flag for the next
// tick. The overview it reads and fills is computed by the deck's background filler too; both go
// through the overview's own lock.
#pragma once

#include "core/MessageReceiver.h"
#include "deck/DeckComponent.h"
#include "gui/GUITaskElement.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

class CScratchDynBuffer;
class CSongInfo;

class CGUIBufferOverview : public CGUITaskElement, public CDeckComponent, public CMessageReceiver {
public:
    static constexpr int32_t kColumns = 240;
    static constexpr int32_t kCells = 16;
    // The size the layout asks for along a resizable side.
    static constexpr int32_t kLayoutMinimum = 24;
    // Redraw bits: everything, or the lines around the playhead.
    enum : int32_t { kRedrawAll = 1, kRedrawPosition = 2 };
    // The song overview's cells, column by column.
    using Columns = std::array<std::array<uint8_t, kCells>, kColumns>;

    CGUIBufferOverview();
    ~CGUIBufferOverview() override;

    // The deck's attributes (`deck_id`, `deck_set`, `virtual_player_manager`), the element's, then
    // `reverse` ("true" sets it, any other value clears it).
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
    // The strip runs along its longer side: horizontal when wider than high.
    void SetSize(int32_t width, int32_t height) override;
    int32_t GetLayoutWidth() override;
    int32_t GetLayoutHeight() override;
    // A redraw asked for from outside redraws everything; false (the task's run) only clears the
    // request.
    void SetNeedsRedraw(bool needsRedraw) override;
    bool HitTest(int32_t x, int32_t y) override;
    // While the strip takes clicks, a press inside it moves a deck holding a song to the time of the
    // point, and the slip shadow with it. Answers false: a press broadcasts nothing.
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    // The same wherever the pointer is: a point beyond an end goes to that end of the track.
    bool OnMouseDrag(int32_t x, int32_t y) override;
    // Marker changes of the deck's song (from any thread; the next tick redraws), a new song on the
    // deck (its columns are computed afresh), changes of the song's overview; the track search
    // sliders of decks A and B.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    void Tick() override;
    void Draw() override;

    // The colour (0xRRGGBB) of an overview byte: a 6 x 6 x 6 cube over 0..215, 1 for no colour (0);
    // bytes above 215 wrap their red part into the next byte, as the overview's dark centre (223)
    // relies on.
    static uint32_t CellColour(uint8_t byte);
    // The time (ms) of the song on the deck at a point of the strip, clamped to the track.
    double TimeOfPoint(int32_t x, int32_t y);

    // Mouse presses move the deck; the layout manager switches it with the vinyl mode.
    bool mClickable = true;
    // The cells run from the far edge, and the triangles swap edges.
    bool mReverse = false;

private:
    struct Surface;
    struct Window;

    // Moves the deck to `ms`; with `slipFollows` the slip shadow starts again there.
    void MoveDeckTo(double ms, bool slipFollows);
    void TrackSearch(std::u16string_view slider);
    // Computes the overview columns whose analysis steps the buffer holds and that are not yet
    // computed since the last load; a column that changed asks for a redraw of everything.
    void FillOverviewColumns(CScratchDynBuffer& buffer);
    // The line of the strip at a position (frames), 0 .. length.
    int32_t LineOf(double frames, int32_t length) const;
    void RequestRedraw(int32_t bits);
    void DrawStrip(const Surface& surface);
    // One line across the strip: its colour (lighter before a minute), then the overview's cells.
    void DrawLine(const Surface& surface, int32_t x, const Columns* columns, double minutes) const;
    // Lines from position `from` up to `to` (frames) half-way toward the colour.
    void TintLines(const Surface& surface, const Window& window, double from, double to, uint32_t colour) const;
    // A triangle at a position (frames) pointing in from the start edge of the depth, or the far edge.
    void DrawMarker(const Surface& surface, const Window& window, double frames, uint32_t colour,
                    bool farEdge) const;
    void DrawCueMarkers(const Surface& surface, const Window& window, CSongInfo& song, double rate,
                        bool withDeckCue) const;

    // The contiguous blocks the buffer held at the last look, and its song length (frames).
    int32_t mBlockFirst = 0;
    int32_t mBlockEnd = 0;
    int32_t mSongLength = 0;
    // 1: this strip has computed column i since the deck's last load.
    std::array<uint8_t, kColumns> mFilled{};
    // The play position (frames) the playhead was drawn at.
    double mPlayPosition = 0.0;
    bool mHorizontal = false;
    // The reader's loop (frames), loop state and cue point (ms) as last seen.
    double mLoopStart = -1.0;
    double mLoopEnd = -1.0;
    bool mLooping = false;
    bool mLoopRecording = false;
    double mCuePosition = 0.0;
    bool mCueSeen = false;
    int32_t mRedrawBits = kRedrawAll;
    // The deck's song as the last tick saw it, and a change of its markers announced since.
    std::atomic<intptr_t> mShownSong{0};
    std::atomic<bool> mMarkersChanged{false};
};
