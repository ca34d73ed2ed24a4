// CGUISlider: the fader and slider element: a background image with a thumb image that the mouse
// drags along one axis (a fine drag with Shift), optional value snap points, a Ctrl-click that jumps
// to a stored point, and MIDI input when a controller control is mapped to it. It reports its value
// as a UserIO float message when it carries a `userio_event`, else as its own event on the bus with
// a pointer to its normalised value (0..1) and itself. It owns its background bitmap, its snap and
// Ctrl-click points, its UserIO template and the four click counters that the control layer reads
// to tell where the track was pressed.
//
// GUI thread, except OnMidiValue and OnMidiRelative, which run on the thread that delivers MIDI
// input. That thread changes nothing of the element: it leaves the input in a mailbox and has the
// slider's task run on the GUI thread, which moves the slider and reports it. Only a `thread_safe`
// slider also reports on the MIDI thread at once, with the value it is about to take. The range and
// the points, which the MIDI thread reads for that, are guarded by a lock of the slider's own.
#pragma once

#include "controllers/MIDIInputEvent.h"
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
class UserIO_MessageData;
struct EmbeddedImage;

// A point on the slider's track: a position (0..1 along the track) and the value it stands for (in
// the range's units).
struct CSnapData {
    float position = 0.0f;
    float value = 0.0f;
};

class CGUISlider : public CGUIMIDIAssignableControl, public CMessageReceiver, public CUserOutputMessageReceiver {
public:
    // The change of the scaled value per relative MIDI step.
    static constexpr float kMidiStep = 0.001f;
    // The drag speed with Shift, as a share of the mouse's.
    static constexpr float kFineDragSpeed = 0.05f;

    // Range 0..1, the thumb in the middle of both axes, no images.
    CGUISlider();
    // The layout entry's attributes (ApplyXmlAttributes).
    CGUISlider(int32_t count, const std::u16string_view* names, const std::u16string_view* values);
    ~CGUISlider() override;

    // Without value snap points: range low + (range high - range low) x the normalised value, which is
    // range low for a range whose ends are equal. With them: the value of the point nearest to the
    // position (a position halfway between two points goes to the later one).
    float GetScaledValue() const;
    // Sets the position from a value in the range's units (onto the nearest snap point's position
    // when there are snap points), held to 0..1; a range whose ends are equal puts it at 0. Asks for
    // a redraw when the position changed or the slider is shown.
    void SetScaledValue(float scaled);
    // Appends a point (the position held to 0..1), keeps the list sorted by position and makes the
    // first and last point's values the range.
    void AddValueSnapPoint(float position, float value);
    void ClearValueSnapPoints();
    // A Ctrl-click point (kept in the order added); it turns the Ctrl-click on.
    void AddSnapPoint(float position, float value);
    void ClearSnapPoints();
    // With a UserIO template: sends the normalised value under the template's id, deck and deck set
    // (not forced) and answers true. Without one it sends nothing and answers false.
    bool NewFloatMessage();

    // The normalised value: the x position of a horizontal slider, else the y position (0 bottom).
    float GetValuePosition() const { return mHorizontal ? mX.load() : mY.load(); }
    float GetXPosition() const { return mX; }
    float GetYPosition() const { return mY; }
    bool IsHorizontal() const { return mHorizontal; }
    float GetRangeLow() const { return mRangeLow; }
    float GetRangeHigh() const { return mRangeHigh; }
    // The values of the two ends; the position stays where it is.
    void SetRange(float low, float high);
    // The thumb is being dragged; the mouse button is down on the slider (thumb or track).
    bool IsDragging() const { return mDragging; }
    bool IsHeld() const { return mPressSeen; }
    int32_t GetXTravel() const { return mXTravel; }
    int32_t GetYTravel() const { return mYTravel; }

    // Background (alpha-blended over the parent's background when it has no tint), then the thumb
    // laid pixel by pixel over what lies below it, never outside the element.
    void Draw() override;
    // A press on the thumb starts a drag, or with Ctrl jumps to the nearest Ctrl-click point (or
    // sends `userio_on_ctrl_click`); a press beside it counts as left, right, above or below and,
    // with `can_click_track`, sends the value. All three answer false: the slider sends itself.
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnMouseDrag(int32_t x, int32_t y) override;
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override;
    // Inside the rectangle (right and bottom edges excluded) while it takes up space.
    bool HitTest(int32_t x, int32_t y) override;
    // Both keep the thumb at the element's top-left and its travel the element's size less the thumb's.
    void MoveTo(int32_t x, int32_t y) override;
    void SetSize(int32_t width, int32_t height) override;
    // The background bitmap's frame size; without one the element's size.
    int32_t GetLayoutWidth() override;
    int32_t GetLayoutHeight() override;
    // The element's, the MIDI-assignable control's, the output receiver's and the UserIO template's
    // attributes, then the slider's own (images, colour, orientation, flags, offsets, `align`,
    // `snap_values`, `userio_on_ctrl_click`, `range_low`, `range_high`, `value`).
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
    // MIDI thread: an absolute value (0..1). Handed to the GUI thread: with a UserIO template the slider
    // sends its current value; else Ctrl (with the Ctrl-click on) jumps to the nearest Ctrl-click
    // point, another modifier key changes nothing, and no modifier sets the value (7-bit values scaled
    // by 127/128, 14-bit and pitch-wheel values by 16383/16384, a 14-bit 8191 is the middle).
    void OnMidiValue(float value, uint16_t modifiers, const MIDIInputEvent* message) override;
    // MIDI thread: direction 0 raises, 1 lowers the scaled value by kMidiStep per step; other
    // directions are ignored (false).
    bool OnMidiRelative(int32_t direction, int32_t steps, int32_t context1, int32_t context2) override;

    // kUpdateColors remakes the background in the current profile when its colour is a named one.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // The `userio_output` id's value (in range units) sets the slider.
    void OnOutputValue(UserIO_MessageData* message) override;

    // Due at once while MIDI input waits; otherwise as every task element.
    float GetUrgency(uint32_t now) override;
    // Takes the waiting MIDI input, then draws as every task element does. A slider outside the
    // layout leaves the scheduler again afterwards.
    void Run() override;
    void DetachFromContainer(CGUILayoutContainer* container) override;

    // Presses beside the thumb; the control layer reads and zeroes them.
    int32_t mClicksLeft = 0;
    int32_t mClicksRight = 0;
    int32_t mClicksAbove = 0;
    int32_t mClicksBelow = 0;

private:
    // One absolute MIDI value as it arrived (a copy of its message: the caller's lives for the call).
    struct MidiValue {
        float value = 0.0f;
        uint16_t modifiers = 0;
        MIDIInputEvent message;
    };

    // The position a scaled value gives (snapped, held to 0..1). Off the GUI thread under mConfigLock.
    float PositionForScaled(float scaled) const;
    // The position MIDI input moves the slider to from `current`. Off the GUI thread under mConfigLock.
    float MidiTargetPosition(const MidiValue& input, float current) const;
    // The nearest Ctrl-click point's position taken as a value in range units; `current` when there
    // are no points.
    float CtrlClickTarget(float current) const;
    // A position in range units as a position on the track; 0 for a range whose ends are equal.
    float PositionInRange(float scaled) const;
    // Stores the normalised value; a change asks for a redraw.
    void SetValuePosition(float position);
    // The value or the Ctrl-click via the bus or the hub, as the slider reports.
    void Send();
    // The report of MIDI input: the event of the modifiers with a pointer to the value (or null).
    void ReportMidi(uint16_t modifiers, const float* value);
    // Draws at once into the draw target while the slider is shown.
    void DrawNow();
    // Moves the thumb rectangle to the element's top-left and sets the travels.
    void PlaceThumb();
    // Makes the background bitmap of the named image with the background colour.
    void BuildBackground();
    // The GUI thread's half of MIDI input.
    void HandToGUIThread();
    void ApplyPendingMidi();
    void ApplyMidiValue(const MidiValue& input);
    void ApplyMidiSteps(int64_t steps);
    bool IsNamedOneOf(std::initializer_list<std::u16string_view> names) const;

    bool mHorizontal = false;
    // The positions; the MIDI thread reads them (never writes them).
    std::atomic<float> mX{0.5f};
    std::atomic<float> mY{0.5f};
    float mRangeLow = 0.0f;
    float mRangeHigh = 1.0f;
    int32_t mXTravel = 0;
    int32_t mYTravel = 0;
    CBigRect mThumbRect;
    int32_t mPressX = 0;
    int32_t mPressY = 0;
    bool mDragging = false;
    float mStartX = 0.0f;
    float mStartY = 0.0f;
    float mDragSpeed = 1.0f;
    std::unique_ptr<CGUIBitmap> mBackground;
    std::u16string mBackgroundName;
    uint32_t mBackgroundColor = 0;
    // The colour-table row of the background colour; -1 when it was given as a number.
    int32_t mBackgroundColorRow = -1;
    bool mFollowsColors = false;
    const EmbeddedImage* mThumb = nullptr;  // not owned
    int32_t mHOffset = 0;
    int32_t mHROffset = 0;
    int32_t mVOffset = 0;
    // Sorted by position.
    std::vector<CSnapData> mValueSnapPoints;
    std::vector<CSnapData> mCtrlClickPoints;
    bool mCanControlClick = false;
    bool mCanClickTrack = false;
    bool mSendOnMouseUp = false;
    bool mPressSeen = false;
    std::unique_ptr<UserIO_MessageData> mUserIOMessage;
    std::atomic<bool> mHasUserIOTemplate{false};
    int32_t mCtrlClickUserIOId;

    // Guards the range, the points, the Ctrl-click flag and the orientation against the MIDI
    // thread's reading; the GUI thread takes it to change them.
    mutable CLock mConfigLock;
    // What the MIDI thread left for the GUI thread.
    CMidiMailbox<MidiValue> mMidi;
};
