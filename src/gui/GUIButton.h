// CGUIButton: the push, toggle and momentary button of the main window. It owns its five images
// (off, on, focused off, focused on, disabled) with the names they were found by, or a text label,
// its on, blink, press and disabled state, its UserIO message template and its MIDI repeat timing.
// A press goes either to the UserIO hub (when the button carries a `userio_event`) or out as the
// button's own event on the bus. The hub's output values show on it (0 off, 1 on, 2 blinking,
// 3 disabled, or on exactly at its `userio_value`), and its lit state goes to MIDI outputs.
//
// GUI thread, except OnMidiValue and OnMidiRelative, which run on the thread that delivers MIDI
// input: from there UserIO values are queued and events posted unless the button is thread safe.
// The label is guarded by its own lock because panels set it from other threads.
#pragma once

#include "core/Lock.h"
#include "core/MessageReceiver.h"
#include "deck/UserOutputMessageReceiver.h"
#include "gui/GUIMIDIAssignableControl.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class CGUIBitmap;
class UserIO_MessageData;
struct EmbeddedImage;

class CGUIButton : public CGUIMIDIAssignableControl, public CMessageReceiver, public CUserOutputMessageReceiver {
public:
    // The images by index.
    enum ImageIndex { kImageOff, kImageOn, kImageFocusedOff, kImageFocusedOn, kImageDisabled, kImageCount };
    // Text formats of the label: single line, no prefix, vertically centred, and left, centred or
    // right.
    static constexpr uint32_t kLabelLeft = 0x824;
    static constexpr uint32_t kLabelCentre = 0x825;
    static constexpr uint32_t kLabelRight = 0x826;
    static constexpr uint32_t kNoTint = 0xFF000000;
    static constexpr uint32_t kBlinkPeriodMs = 500;
    // A held MIDI repeat button starts repeating after this long, then repeats at most this often.
    static constexpr uint32_t kRepeatDelayMs = 250;
    static constexpr uint32_t kRepeatIntervalMs = 25;
    // The MIDI output states: lit, unlit, disabled.
    static constexpr int32_t kMIDIOutLit = 0;
    static constexpr int32_t kMIDIOutUnlit = 1;
    static constexpr int32_t kMIDIOutDisabled = 3;

    CGUIButton();
    // Off and on images (either may be null) rendered with the tint; with both the button takes the
    // off image's size at (0, 0).
    CGUIButton(const EmbeddedImage* off, const EmbeddedImage* on, uint32_t tint);
    // Skin images by name (null: none) and a colour text for the tint (hexadecimal or a theme
    // colour name, whose row the tint then follows).
    CGUIButton(const char16_t* offName, const char16_t* onName, const char16_t* disabledName,
               const char16_t* colorText);
    // The layout entry's attributes (ApplyXmlAttributes).
    CGUIButton(int32_t count, const std::u16string_view* names, const std::u16string_view* values);
    // Leaves the bus lists it joined; frees the images, texts and the UserIO template.
    ~CGUIButton() override;

    // The lit state last drawn: the blink phase while blinking or counting, else the on flag.
    virtual void UpdateShownState();
    virtual bool IsOn();
    // A change refreshes the MIDI output while one is bound.
    virtual void SetOn(bool on);
    // SetOn, ends a press, and broadcasts the event for no modifiers with the on flag and the button.
    virtual void SetOnAndBroadcast(bool on);
    virtual void SetMomentary(bool momentary);
    virtual void SetDownOnly(bool downOnly);
    virtual void SetBroadcastMouseUp(bool broadcast);
    virtual void SetMouseDownOnly(bool mouseDownOnly);
    virtual UserIO_MessageData* GetUserIOMessage();

    void Draw() override;
    // Presses and releases go to the UserIO hub when the button has a UserIO template; otherwise
    // they toggle, light or darken the button and broadcast its event as its flags say. All three
    // answer false: the button sends what it has to send itself.
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnMouseDrag(int32_t x, int32_t y) override;
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override;
    // Inside the rectangle (right and bottom edges excluded); a round button only inside the circle
    // (the ellipse) that the rectangle bounds. Never while it takes up no space.
    bool HitTest(int32_t x, int32_t y) override;
    // Follows the blink phase and asks for a redraw when the lit state to show changed.
    void Tick() override;
    void SetFocused(bool focused) override;
    bool CanAcceptDrop(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    // Broadcasts kCGUIButtonDrop with the payload and the button.
    bool Drop(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    // A dragged payload lights the button while it is over it.
    void OnDragEnter(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    void OnDragLeave(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    // Leaving the layout stops the task unless the button repeats MIDI presses or keeps its task
    // running (joining it starts the task, as for every task element).
    void DetachFromContainer(CGUILayoutContainer* container) override;
    // From now until its destruction the button's task runs whether or not the button is in the
    // layout shown: for a button whose lamp or timing follows a deck for a controller.
    void KeepTaskRunning();
    // The element's, the MIDI-assignable control's, the output receiver's and the UserIO template's
    // attributes, then the button's own (images, colours, label, flags, `userio_value`).
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
    void OnMidiValue(float value, uint16_t modifiers, const MIDIInputEvent* message) override;
    // Direction 0 presses (lights), 1 releases (darkens); other directions are ignored.
    bool OnMidiRelative(int32_t direction, int32_t steps, int32_t context1, int32_t context2) override;
    bool AcceptsMidiMessage(int32_t kind, uint16_t modifiers) override;
    bool AcceptsModifiers(uint16_t modifiers) override;

    // The own event (with `update_from_broadcast`) from another sender sets the on state;
    // kUpdateColors re-renders the images in the current profile's colours.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // Without a `userio_value`: 0 off, 1 on, 2 blinking, 3 disabled. With one: on exactly at it.
    void OnOutputValue(UserIO_MessageData* message) override;

    // The task: redraws as every task element does, and repeats a held MIDI press.
    void Run() override;
    float GetUrgency(uint32_t now) override;
    // The MIDI output part: while an output is bound, its state becomes disabled, lit or unlit;
    // while the MIDI manager exists the output layer is told to read it.
    void RequestMIDIOutput(int32_t argument) override;

    // A change refreshes the MIDI output.
    void SetBlinking(bool blinking);
    void SetDisabled(bool disabled);
    // Null clears the message.
    void SetDisabledWithMessage(bool disabled, const char16_t* message);
    // Any thread (from another thread the redraw follows at the next tick). Null clears the label.
    void SetLabel(const char16_t* text);
    std::u16string GetLabel();
    // Sends the press (the `userio_value`, else 1) or release (0; none at all with a `userio_value`)
    // to the hub under the id of the modifiers (ctrl + shift, ctrl, else the plain id): at once, or
    // queued for the GUI thread when it comes from MIDI and the button is not thread safe. False
    // without a UserIO template (the caller then handles the press itself).
    bool SendUserIOValue(bool fromMidi, bool pressed, uint16_t modifiers);

    // The lit state to show now: the blink phase while blinking or counting, else the on flag.
    bool LitStateToShow() const;
    bool IsBlinking() const { return mBlinking; }
    bool IsDisabled() const { return mDisabled; }
    bool IsPressed() const { return mPressed; }

    uint32_t mTint = 0;
    bool mCanDrop = false;
    bool mHasImages = false;
    // What the tick reads to know whether the button looks as it should (see Tick).
    CTickInput<bool> mOn{false};
    bool mBlinkLit = false;
    bool mOnBeforeDrag = false;
    bool mLastShown = true;
    bool mPointerInside = false;
    bool mMomentary = false;
    bool mDownOnly = false;
    CTickInput<bool> mBlinking{false};
    uint32_t mBlinkPeriod = kBlinkPeriodMs;
    bool mRound = false;
    bool mBroadcastMouseUp = true;
    bool mMouseDownOnly = false;
    bool mFocused = false;
    // Phase changes left of a counted blink; the button blinks while it is above 0.
    CTickInput<int32_t> mBlinkCount{0};
    bool mBroadcastMouseDown = false;
    bool mDisabled = false;
    bool mPressed = false;
    bool mMidiRepeat = false;
    bool mKeepsTask = false;
    bool mMidiHeld = false;
    uint32_t mMidiPressTime = 0;
    // -1: no repeat yet.
    int64_t mLastRepeatTime = -1;
    uint8_t mLabelColor[3] = {204, 204, 204};
    uint8_t mLabelOnColor[3] = {204, 204, 204};
    uint32_t mLabelBackground = kNoTint;
    uint32_t mLabelFormat = kLabelLeft;
    int32_t mPadding = 0;
    int32_t mFontNumber = 1;
    // The colour-table row of the tint; -1 when the tint is no theme colour.
    int32_t mThemeColorIndex = -1;
    int32_t mUserIOValue = -1;

    // Owned; null where the button has no such image.
    std::unique_ptr<CGUIBitmap> mImages[kImageCount];
    // The images' sources and the names they were found by (to find them again in another profile).
    const EmbeddedImage* mImageSources[kImageCount] = {};
    std::u16string mImageNames[kImageCount];

private:
    // Draws the button at once into the draw target and marks its rectangle dirty.
    void DrawNow();
    // Makes the image of the slot from its source with the tint (one frame, opacity 1); none
    // without a source.
    void BuildImage(int32_t index);
    // The source images of the slots found again by their names, in the current colour profile.
    void FindImagesByName();
    // The button's size from its images (at (0, 0)), else from its label in its font.
    void SizeToContent();
    // The image to draw now: disabled, else focused or not, lit or not.
    int32_t ImageToShow() const;
    // Presses with one of these flags are drawn and broadcast at once.
    bool ActsOnPress() const { return mBroadcastMouseDown || mMomentary || mDownOnly || mMouseDownOnly; }

    CLock mLabelLock;
    bool mHasLabel = false;
    std::u16string mLabel;
    // Set by SetLabel on another thread than the GUI thread; the tick turns it into a redraw.
    std::atomic<bool> mLabelChanged{false};
    std::unique_ptr<UserIO_MessageData> mUserIOMessage;
    bool mHasDisabledMessage = false;
    std::u16string mDisabledMessage;
    // The event the button subscribed to with `update_from_broadcast`; -1 when none.
    int32_t mSubscribedEvent = -1;
};
