// CGUITapTempoControl: the tap button of a deck that is also its BPM read-out. A mouse press and
// release send kTapTempo 1 and 0 to the deck's tap-tempo control, which reports its progress and
// result back as the outputs kTapTempoState and kTapTempoBPM: "TAP" while armed, "..." after the
// first beat, the tapped BPM once measured. While nobody taps it shows the deck's current tempo under
// the caption "BPM", or "TAP" in the border colour when the deck has no song or no tempo.
//
// A MIDI mapping bound to it only lights its MIDI output; taps from a controller reach the tap
// control through its own mapping. GUI thread only.
#pragma once

#include "deck/UserOutputMessageReceiver.h"
#include "gui/GUIMIDIAssignableControl.h"

#include <cstdint>
#include <string>
#include <string_view>

class CGUITapTempoControl : public CGUIMIDIAssignableControl, public CUserOutputMessageReceiver {
public:
    CGUITapTempoControl(int32_t count, const std::u16string_view* names, const std::u16string_view* values);
    // Leaves both outputs.
    ~CGUITapTempoControl() override;

    // The output receiver's and the element's attributes, then the subscription to kTapTempoBPM and
    // kTapTempoState of the element's deck, then `auto_accept`, `text_color` and `bottom_line`.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
    // kTapTempoBPM and kTapTempoState; a change marks the element for redraw.
    void OnOutputValue(UserIO_MessageData* message) override;
    // The whole rectangle takes presses.
    bool HitTest(int32_t x, int32_t y) override { return mTakesUpSpace && mRect.ContainsPoint(x, y); }
    // Press and release send kTapTempo 1 and 0 for the element's deck; never handled here.
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override;
    void OnMidiValue(float value, uint16_t modifiers, const MIDIInputEvent* message) override;
    uint8_t GetMIDIOutputValue(int32_t, int32_t) override { return static_cast<uint8_t>(mRequestedState); }
    // Wide enough for "888.88" in the read-out's font; its height and some room for the caption.
    int32_t GetLayoutWidth() override;
    int32_t GetLayoutHeight() override;
    // Samples the deck's tempo; a change marks the element for redraw.
    void Tick() override;
    void Draw() override;

    virtual void FillBackground(uint8_t red, uint8_t green, uint8_t blue);
    virtual void DrawCentredText(const char16_t* text, uint8_t red, uint8_t green, uint8_t blue);
    virtual int32_t GetTapState() const { return mTapState; }
    virtual double GetTapBpm() const { return mTappedBpm; }

    // What the read-out shows now: "TAP", "...", the tapped BPM, or the deck's tempo ("%4.2f"); empty
    // in a state it does not know.
    std::u16string GetText();
    double GetShownTempo() const { return mShownTempo; }

private:
    // The deck's tempo as the read-out shows it: 0 without an engine.
    double SampleTempo();
    // The colour of the value texts: the `text_color` row, else its colour, else the deck text's.
    uint32_t ValueColour() const;
    void Send(int32_t value);

    int32_t mTapState = 0;
    double mTappedBpm = 0.0;
    double mShownTempo = 0.0;
    int32_t mTextThemeRow = -1;
    uint32_t mTextRgb = 0;
    bool mHasTextRgb = false;
    bool mBottomLine = false;
    bool mAutoAccept = false;
    bool mMidiPressed = false;
    bool mSubscribed = false;
};
