// CGUIBeatBuffer: a narrow, strongly zoomed strip of one deck's audio around the play position, in
// which each column is a short bar whose length follows the loudest band levels of that moment and
// whose colour follows the spectral balance: kicks and snares stand out as long bars, so the DJ sees
// the beats coming. Its zoom follows the deck's stable speed, so the beats keep their spacing on
// screen when the tempo changes. It reads the deck's decoded-audio buffer (the step records) as the
// waveform does, and registers with its deck, which hands it the song, reader and buffer at a load.
//
// GUI thread. The column loop of a full draw holds the deck buffer's lock; the play position comes
// from the reader's read-out.
#pragma once

#include "core/MessageReceiver.h"
#include "deck/DeckComponent.h"
#include "gui/GUITaskElement.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class CBufferReader;
class CGUIBitmap;
class CScratchDynBuffer;
class CSongInfo;
struct StepRecord;

class CGUIBeatBuffer : public CGUITaskElement, public CDeckComponent, public CMessageReceiver {
public:
    CGUIBeatBuffer();
    ~CGUIBeatBuffer() override;

    // The deck's attributes, the element's, then the strip registers with its deck; then `key` (kept,
    // no effect), `horizontal`, `reversed` ("true" sets it), `min_width` and `min_height`.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
    int32_t GetLayoutWidth() override { return mMinWidth; }
    int32_t GetLayoutHeight() override { return mMinHeight; }
    // Positive sizes only: a new blank picture of the size, drawn afresh.
    void SetSize(int32_t width, int32_t height) override;
    void MoveTo(int32_t x, int32_t y) override;
    // A press redraws the strip and is answered (the element's event is broadcast); drags and
    // releases only follow the dragging state.
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnMouseDrag(int32_t x, int32_t y) override;
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override;
    // The deck's load announcement (its song, reader and buffer); kHorizontalWaveforms.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // Asks for a redraw when the play position crosses a step, or after a load.
    void Tick() override;
    void Draw() override;

    // What the deck hands over at a load (null: none); the strip draws afresh.
    void SetSource(CSongInfo* song, CBufferReader* reader, CScratchDynBuffer* buffer);
    void SetPlayPosition(double frames) { mPlayPosition = frames; }

    // The step index of a position (frames) in the block geometry.
    static int64_t StepIndexOf(double frames, int32_t framesPerBlock, int32_t recordsPerBlock);
    // The stable speed as the strip's zoom: 0.25 .. 2.5 (0.25 for a stopped deck or none).
    static double ZoomOf(double stableSpeed);
    // One column's bar from its mean and peak records, `depth` pixels (0xRRGGBB) from pixels[0]
    // onward, `step` apart, starting at the far end when reversed. Returns the pixels drawn.
    static int32_t DrawBar(uint32_t* pixels, int32_t step, int32_t depth, bool reversed, const StepRecord& mean,
                           const StepRecord& peak);
    // The bar's pixel count for an intensity (at most `depth`).
    static int32_t BarLength(double intensity, int32_t depth);

    bool mReversed = false;
    bool mHorizontal = true;
    bool mDirty = false;
    int32_t mStepDivisor = 1;
    int32_t mViewOffset = 0;
    int32_t mTargetStep = 0;
    int32_t mDrawnStep = 0;
    std::u16string mKey;

private:
    void CopyRect();
    void FullDraw(CScratchDynBuffer& buffer, int32_t length, int32_t depth);
    void DrawPlayMarker(int32_t at);
    // The step of the play position, or 0 without a buffer.
    int64_t PlayStep() const;
    void ReadPlayPosition();

    CBufferReader* mReader = nullptr;
    CSongInfo* mSong = nullptr;
    CScratchDynBuffer* mBuffer = nullptr;
    CBigRect mStripRect;
    bool mDragging = false;
    int32_t mLastPointX = 0;
    int32_t mLastPointY = 0;
    std::unique_ptr<CGUIBitmap> mBitmap;
    double mPlayPosition = 0.0;
    bool mRegistered = false;
};
