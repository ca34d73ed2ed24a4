// CGUIKnob: the rotary control of the main window and the setup screen (song gain, balance, master and
// headphone levels, the mixer's trim, EQ and filter, setup values). It keeps one value from -1 (left
// end stop) to +1 (right end stop), maps it onto its range or onto snap points, and shows it as a
// frame of a strip of knob images, as value arcs and a mark drawn four times larger and reduced, or as
// one knob image with a soft white pointer. The DJ turns it by dragging (Shift: fine), resets it with
// Ctrl+click (or, on a song gain knob, Alt+click to the song's automatic gain); a MIDI mapping turns
// it absolutely or step by step. Each change goes out as a UserIO float message when the knob has a
// `userio_event`, else as its own event on the bus; output values of the hub move it back, and a
// second output can light it. A knob bound to a song (the deck's song gain knob follows its deck's
// announcements of its song) sets the song's gain and queues the song for the tag writer.
//
// It owns its knob image, the two arc canvases, its snap points and its UserIO template; the bound
// song is borrowed (the deck announces a new song before it lets the old one go).
//
// GUI thread, except OnMidiValue and OnMidiRelative, which arrive on the thread that delivers MIDI
// input. That thread only leaves the input in a mailbox and has the knob's task run on the GUI thread,
// which turns the knob, changes the song's gain and reports the change there.
#pragma once

#include "core/Lock.h"
#include "core/MessageReceiver.h"
#include "deck/UserOutputMessageReceiver.h"
#include "gui/GUIMIDIAssignableControl.h"
#include "gui/MidiMailbox.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CGUIBitmap;
class CSongInfo;
namespace platform {
class GdiDc;
}  // namespace platform
class UserIO_MessageData;

class CGUIKnob : public CGUIMIDIAssignableControl, public CMessageReceiver, public CUserOutputMessageReceiver {
public:
    // Value per pixel of drag: 100 pixels right or up move the knob over half its travel (from -1
    // to 0, or from 0 to 0.5 of a 0..1 range). With Shift held at the press the mouse moves it at a
    // twentieth of that.
    static constexpr float kDragScale = 0.01f;
    static constexpr float kFineDragSensitivity = 0.05f;
    // A knob value v stands for v x 24 dB on a song gain knob; factors above 16 are not written.
    static constexpr float kGainSpanDb = 24.0f;
    static constexpr double kLargestGainFactor = 16.0;
    // A relative MIDI step on a knob without snap points: a hundredth of the range.
    static constexpr float kMidiRelativeStep = 0.01f;
    // Frame mode from this many frames in the strip.
    static constexpr int32_t kFrameModeFrames = 6;

    CGUIKnob();
    // The layout entry's attributes (ApplyXmlAttributes).
    CGUIKnob(int32_t count, const std::u16string_view* names, const std::u16string_view* values);
    ~CGUIKnob() override;

    // The element's, the MIDI-assignable control's, the output receiver's (`userio_output`,
    // `userio_property`, `backlit_color_io`) and the UserIO template's attributes, then the knob's own:
    // `bitmap`, `background`, `mark_radius`, `mark_length`, `num_images`, `range_low`, `range_high`,
    // `value`, `ctrl_click_value`, `center_h`, `center_v`, `snap_values`, `continuous`, `clickable`,
    // `ctrl_clickable`, `draw_arc`, `draw_mark`, the four `value_color_*`, `twelve_oclock_aligned`,
    // `knob_label` and `disabled`. With fewer than two attributes there is no set-up and no image.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;

    // kChangedSongInfo from the deck that names this knob its gain knob binds the knob to the
    // announced song (or unbinds it); kUpdateColors rebuilds the image and the named colours.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // The backlit output sets the backlit state; any other value moves the knob unless the DJ drags
    // a knob that has a `userio_event`: integer data as a share of the range, other data as a scaled
    // value.
    void OnOutputValue(UserIO_MessageData* message) override;

    // Binds the knob to the song's gain; null unbinds. An auto-gain knob bound to a song with an
    // automatic gain shows the song's total gain (its adjustment, its automatic gain and the target
    // offset) and gives the song that factor; every other binding resets the song's first factor to 1.
    void BindTrackGain(CSongInfo* song);
    CSongInfo* GetBoundTrack() const { return mTrack; }
    bool IsGainActive() const { return mGainActive; }

    // The knob's own value runs from -1 to 1; the scaled value maps it linearly onto the range, or is
    // the value of the snap point it sits on.
    float GetValue() const { return mValue; }
    void SetValue(float value);
    float GetScaledValue();
    // Snap mode: the position of the last snap point whose scaled value is at most x (unchanged when
    // there is none); else the linear inverse, not clamped. Then the MIDI outputs are refreshed.
    void SetScaledValue(float scaled);
    float GetRangeLow() const { return mRangeLow; }
    float GetRangeHigh() const { return mRangeHigh; }
    void SetRange(float low, float high);
    // Appends a snap point at the fraction (0..1) of the travel, turns snap mode on, keeps the points
    // sorted by position and makes the range run from the first point's value to the last's.
    void AddSnapPoint(float fraction, float scaled);
    void RemoveSnapPoints();
    bool IsSnapMode() const { return mSnapMode; }
    // Moves the value onto the nearer of the two points around it (the upper on a tie) and answers
    // that point's scaled value; beyond the outer points onto the last (value above 0) or the first.
    // 0 with no points.
    float SnapValue();
    // Moves the value to the next snap point up or down from the one it sits on.
    void StepSnapPoint(bool up);
    // The value Ctrl+click sets: scaled, and the knob value it stands for.
    float GetCtrlClickScaledValue() const { return mCtrlClickScaled; }
    float GetCtrlClickValue() const { return mCtrlClickValue; }
    void SetCtrlClickValue(float value) { mCtrlClickValue = value; }
    // Writes (1 - value) x 10000 as the DWORD setting of that name when enable is 1 or more, the value
    // held to -1..1 first; false for no name. The reader restores value = (10000 - stored) / 10000.
    bool WriteValueSetting(std::u16string_view name, int32_t enable);

    // A song gain knob's automatic gain: whether it applies, and the offset from the standard target
    // in dB.
    void SetAutoGain(bool on) { mAutoGain = on; }
    bool GetAutoGain() const { return mAutoGain; }
    void SetAutoGainTargetOffset(int32_t offset) { mAutoGainTargetOffset = static_cast<float>(offset); }
    int32_t GetAutoGainTargetOffset() const { return static_cast<int32_t>(mAutoGainTargetOffset); }

    // Dims the image to 0.2 and ignores the mouse while disabled.
    void SetDisabled(bool disabled);
    bool IsDisabled() const { return mDisabled; }
    bool IsBacklit() const { return mBacklit; }
    bool IsDragging() const { return mDragging; }
    // The disabled colour while disabled, else the backlit colour while lit, else the selected one.
    uint32_t GetValueColor() const;
    // The frame the last frame-mode drawing showed.
    int32_t GetCurrentFrame() const { return mCurrentFrame; }
    // The scaled value of the last bus event.
    float GetLastSentValue() const { return mLastSent; }

    // With a UserIO template: a float message of the scaled value under the template's id, deck, deck
    // set and `userio_property` (flagged as MIDI-driven when asked), sent at once from a `thread_safe`
    // knob, else queued; true. Without a template nothing is sent (false).
    bool SendValue(bool fromMidi);

    // See the class comment. All three answer false: the knob reports its changes itself.
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnMouseDrag(int32_t x, int32_t y) override;
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override;
    bool HitTest(int32_t x, int32_t y) override;
    // Asks for a redraw when the value moved since the last drawing, and takes over the song's gain
    // after a binding.
    void Tick() override;
    void Draw() override;

    // MIDI thread: an absolute value 0..1 and a relative step (direction 0 up, 1 down; other
    // directions are ignored). Both are applied on the GUI thread.
    void OnMidiValue(float value, uint16_t modifiers, const MIDIInputEvent* message) override;
    bool OnMidiRelative(int32_t direction, int32_t steps, int32_t context1, int32_t context2) override;
    // Marks the MIDI output state changed and, with a MIDI manager, has the outputs read the value.
    void RequestMIDIOutUpdate(int32_t argument) override;
    // Range 0..1: scaled x 127 rounded; else the scaled value rounded (halves away from zero).
    uint8_t GetMIDIOutValue(int32_t index, int32_t count) override;

    // Due at once while MIDI input waits; otherwise as every task element.
    float GetUrgency(uint32_t now) override;
    void Run() override;

private:
    struct SnapPoint {
        float position;  // knob value, -1..1
        float scaled;
    };
    // A colour of the knob and the theme row it follows (-1: fixed).
    struct ThemedColor {
        uint32_t rgb = 0xFFFFFF;
        int32_t row = -1;
    };
    // One absolute MIDI value as it arrived.
    struct MidiValue {
        float value = 0.0f;
        uint16_t modifiers = 0;
    };

    void ApplyKnobAttributes(int32_t count, const std::u16string_view* names, const std::u16string_view* values);
    void BuildImage();
    // The song's gain factors from a knob value (nothing above the largest factor) and, on an
    // auto-gain knob, the DJ's part of it as the song's adjustment.
    void WriteTrackGain(bool adjustment);
    // The song's two gain factors for a gain in dB, unless above the largest factor.
    void SetTrackFactors(double dB);
    // A reset to a gain in dB: the factors and, on an auto-gain knob, no adjustment of the DJ's.
    void ResetTrackGain(double dB);
    void QueueTrack(bool gainQueue);
    // The scaled value to the hub or, without a template, the default event on the bus.
    void Report(bool refreshMidiOut);
    float AutoGainBase() const;
    bool AtSnapLimits(float position) const;

    void HandToGUIThread();
    void ApplyPendingMidi();
    void ApplyMidiValue(float value, uint16_t modifiers);
    void ApplyMidiSteps(int64_t steps);
    void BroadcastMidiEvent(uint16_t modifiers, bool withValue);

    void DrawFrameMode();
    void DrawArcMode();
    void DrawImageMode();
    void DrawLabel();
    // The arcs on the four-times canvas, from the left end stop or from twelve o'clock.
    void DrawArcs(platform::GdiDc& dc, int32_t centre, int32_t radius, float angle);
    void DrawArcsFromTwelve(platform::GdiDc& dc, int32_t centre, int32_t radius, float angle);

    CSongInfo* mTrack = nullptr;
    float mGainSyncFactor = 1.0f;
    float mRangeLow = -1.0f;
    float mRangeHigh = 1.0f;
    int32_t mMarkRadius = 8;
    float mMarkLength = 0.7f;
    float mValue = 0.0f;
    float mLastDrawnValue = 0.0f;
    float mCtrlClickScaled = 0.0f;
    float mCtrlClickValue = 0.0f;
    float mDragStartValue = 0.0f;
    int32_t mDragStartX = 0;
    int32_t mDragStartY = 0;
    int32_t mCentreX = 0;
    int32_t mCentreY = 0;
    int32_t mMarkWidthFactor = 2;
    float mDragSensitivity = 1.0f;
    bool mDragging = false;
    std::unique_ptr<CGUIBitmap> mImage;
    std::unique_ptr<CGUIBitmap> mArcCanvas;
    std::unique_ptr<CGUIBitmap> mArcCanvas4x;
    uint32_t mBackground = 0;
    int32_t mBackgroundRow = -1;
    // Guards the snap points against the MIDI thread's reading.
    mutable CLock mSnapLock;
    std::vector<SnapPoint> mSnapPoints;
    bool mSnapMode = false;
    bool mContinuous = false;
    bool mClickable = true;
    bool mCtrlClickable = true;
    bool mDisabled = false;
    int32_t mCurrentFrame = 0;
    int32_t mFrameCount = 1;
    bool mDrawArc = false;
    bool mDrawMark = false;
    bool mTwelveOClock = false;
    ThemedColor mSelectedColor;
    ThemedColor mUnselectedColor;
    ThemedColor mBacklitColor;
    ThemedColor mDisabledColor;
    int32_t mBacklitOutputId = -1;
    bool mBacklit = false;
    uint32_t mAutoGainColor = 0;
    bool mAutoGain = true;
    bool mGainActive = false;
    float mAutoGainTargetOffset = 0.0f;
    double mMidiAbsoluteScale = 1.0;
    float mLastSent = 0.0f;
    std::unique_ptr<UserIO_MessageData> mUserIOMessage;
    std::u16string mBitmapName;
    std::u16string mLabel;
    int32_t mLabelWidth = -1;
    bool mFollowsColors = false;

    // What the MIDI thread left for the GUI thread.
    CMidiMailbox<MidiValue> mMidi;
};
