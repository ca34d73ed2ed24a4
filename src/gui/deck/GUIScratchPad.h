// CGUIScratchPad: the round platter picture of one deck ("Pad A" to "Pad D"), redrawn whenever the
// deck's play position changes: a square in the colour of the loaded song; a 10-pixel ring at the
// rim that fills clockwise from twelve o'clock with the played part of the track (with the file
// scan's progress while the length is not known yet), flashing over the last 20 s of a track longer
// than a minute while the end-of-track warning is on; a broad stripe that turns like the label of a
// record at 33 1/3 or 45 rpm, pointing at the nearest cue point in that cue's colour and shorter the
// more turns away it is; a centre pin; and the corners outside the circle in the pad's background
// colour. Dragging from it drags the deck's song. GUI thread; the play position and the song's
// fields are read without the deck's locks (the cues under the song's marker lock).
#pragma once

#include "core/MessageReceiver.h"
#include "deck/DeckComponent.h"
#include "gui/GUITaskElement.h"

#include <cstdint>
#include <string_view>

class CSongInfo;

class CGUIScratchPad : public CGUITaskElement, public CDeckComponent, public CMessageReceiver {
public:
    static constexpr uint32_t kEmptyColour = 0x181818;
    static constexpr uint32_t kPlayedColour = 0x999999;
    static constexpr uint32_t kDefaultBackground = 0xBFC1C1;
    static constexpr int32_t kRingWidth = 10;
    // The warning: tracks longer than this, over their last kWarningWindowMs.
    static constexpr double kWarningMinLengthMs = 60000.0;
    static constexpr double kWarningWindowMs = 20000.0;
    static constexpr uint32_t kHiddenPhaseMs = 200;

    CGUIScratchPad();
    ~CGUIScratchPad() override;

    // The deck's attributes, the element's, then `background`.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names, const std::u16string_view* values) override;
    // A new song on its deck, or a marker or label change of its song, redraws it (handled);
    // k33RPM and k45RPM set the platter speed.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    void SetSize(int32_t width, int32_t height) override;
    // 100 x 100 unless the layout gives the pad a size of its own (`min_width`, `min_height`).
    int32_t GetLayoutWidth() override { return mMinWidth > 0 ? mMinWidth : 100; }
    int32_t GetLayoutHeight() override { return mMinHeight > 0 ? mMinHeight : 100; }
    // The pad takes presses anywhere in its square: a drag starts from it.
    bool HitTest(int32_t x, int32_t y) override { return mTakesUpSpace && mRect.ContainsPoint(x, y); }
    bool OnMouseDown(int32_t, int32_t, uint16_t) override { return true; }
    bool OnMouseUp(int32_t, int32_t, uint16_t) override { return true; }
    // Starts a drag of the deck's song; nothing from an empty deck.
    bool OnMouseDrag(int32_t x, int32_t y) override;
    // Redraws when the play position moved, the warning's phase ran out, the scan went on or the
    // song became scanned.
    void Tick() override;
    void Draw() override;

    // While the warning is shown: true in its hidden phase.
    bool IsWarningActive() const { return mWarningActive; }
    bool IsRingHidden() const { return mWarningActive && mWarningHidden; }

    // The pad warns as its song nears the end.
    bool mTrackEndWarning = false;
    // The pad shows the platter corrected for the vinyl's drift.
    bool mVinylCorrection = false;
    // Off where the connected controller has platters of its own.
    bool mEnabled = true;
    // The platter's speed (33 1/3 or 45 rpm), set by the rpm messages and the controller's platter.
    float mRpm = 100.0f / 3.0f;
    uint32_t mBackground = kDefaultBackground;

private:
    // The song's length is known.
    static bool IsScanned(CSongInfo* song);
    // The position in ms, or -1 without a song and reader.
    double PositionMs(CSongInfo* song);
    void UpdateWarning(double positionMs, double lengthMs);
    void DrawRing(double fraction);
    void DrawStripe(CSongInfo* song, double positionMs);
    void DrawPin();
    void DrawRoundMask();

    double mLastPosition = -1.0;
    float mLastScanProgress = -1.0f;
    bool mScannedAtDraw = false;
    bool mWarningHidden = false;
    bool mWarningActive = false;
    uint32_t mPhaseLengthMs = kHiddenPhaseMs;
    uint32_t mPhaseStart = 0;
};
