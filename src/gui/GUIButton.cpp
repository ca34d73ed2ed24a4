/*
 * Turns mouse, MIDI and drag input into either a UserIO hub message or the button's own bus event,
 * and paints the button's images and label. The mouse and MIDI value handlers offer a press or
 * release to SendUserIOValue first, and the button's own on and pressed state is worked out when
 * that returns false. LitStateToShow combines the on flag with the blink phase for drawing, Tick
 * and MIDI output. Draw records the result in mLastShown, and Tick asks for a redraw when the two
 * differ. Images are prepared in a fixed order: names are resolved to sources, sources become
 * bitmaps under the current tint, and then the button is sized.
 */
#include "gui/GUIButton.h"

#include "MessageIds.h"
#include "controllers/MIDIInputEvent.h"
#include "controllers/MIDIManager.h"
#include "core/MessageBus.h"
#include "core/StatusBar.h"
#include "core/Task.h"
#include "core/TextUtils.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/GUIBitmap.h"
#include "gui/InputState.h"
#include "gui/SkinImages.h"
#include "platform/GdiBitmap.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>

namespace {

constexpr uint32_t kStatusTextMs = 3000;
// OnMidiValue adds this bit to the modifiers of a press, so the event sent for a press differs
// from the one for its release.
constexpr uint16_t kModifierMouseDown = 0x2000;

// A pointer to one of several bases can hold a different address than the whole object. The
// broadcasts here and the sender check in OnMessage therefore both pass a CGUIButton pointer, or
// the comparison would not recognise the button's own event.
intptr_t AsArgument(const void* object) { return reinterpret_cast<intptr_t>(object); }

}  // namespace

// The other constructors delegate here, so the subscription is made once, whichever is used, and
// the destructor's single unsubscribe balances it.
CGUIButton::CGUIButton() { SubscribeInternalMessage(kUpdateColors, this); }

// The tint is set before BuildImage hands it to the bitmaps. The image names stay empty and the
// theme row stays -1, so a colour profile change rebuilds these images from the same sources with
// the same tint.
CGUIButton::CGUIButton(const EmbeddedImage* off, const EmbeddedImage* on, uint32_t tint) : CGUIButton() {
    mTint = tint;
    mImageSources[kImageOff] = off;
    mImageSources[kImageOn] = on;
    BuildImage(kImageOff);
    BuildImage(kImageOn);
    SizeToContent();
}

CGUIButton::CGUIButton(const char16_t* offName, const char16_t* onName, const char16_t* disabledName,
                       const char16_t* colorText)
    : CGUIButton() {
    // Without a colour text mTint stays 0, which is not kNoTint: the images then count as tinted
    // and are drawn opaque.
    if (colorText) {
        mTint = ParseColor(colorText);
        mThemeColorIndex = FindThemeColorIndex(colorText);
    }
    mImageNames[kImageOff] = offName ? offName : u"";
    mImageNames[kImageOn] = onName ? onName : u"";
    mImageNames[kImageDisabled] = disabledName ? disabledName : u"";
    FindImagesByName();
    for (int32_t index : {kImageOff, kImageOn, kImageDisabled}) BuildImage(index);
    SizeToContent();
}

CGUIButton::CGUIButton(int32_t count, const std::u16string_view* names, const std::u16string_view* values)
    : CGUIButton() {
    ApplyXmlAttributes(count, names, values);
}

CGUIButton::~CGUIButton() {
    if (mSubscribedEvent >= 0) UnsubscribeInternalMessage(mSubscribedEvent, this);
    UnsubscribeInternalMessage(kUpdateColors, this);
}

void CGUIButton::UpdateShownState() { mLastShown = LitStateToShow(); }

// The cast gives both branches the type bool, as mOn is a CTickInput wrapper. While a blink runs
// the on flag may change without any visible effect, and it shows again once the blink ends.
bool CGUIButton::LitStateToShow() const { return (mBlinking || mBlinkCount > 0) ? mBlinkLit : static_cast<bool>(mOn); }

bool CGUIButton::IsOn() { return mOn; }

// Sets no redraw flag itself: the next Tick finds that the lit state differs from mLastShown and
// asks for the redraw.
void CGUIButton::SetOn(bool on) {
    const bool changed = on != mOn;
    mOn = on;
    if (changed && mMIDIOutputBound) RequestMIDIOutput(0);
}

void CGUIButton::SetOnAndBroadcast(bool on) {
    SetOn(on);
    mPressed = false;
    // The button goes along as the sender, so that its own subscription to this event does not set
    // its state again in OnMessage.
    BroadcastMessage(GetEventForModifiers(0), mOn ? 1 : 0, AsArgument(this));
}

void CGUIButton::SetMomentary(bool momentary) { mMomentary = momentary; }

void CGUIButton::SetDownOnly(bool downOnly) { mDownOnly = downOnly; }

void CGUIButton::SetBroadcastMouseUp(bool broadcast) { mBroadcastMouseUp = broadcast; }

void CGUIButton::SetMouseDownOnly(bool mouseDownOnly) { mMouseDownOnly = mouseDownOnly; }

UserIO_MessageData* CGUIButton::GetUserIOMessage() { return mUserIOMessage.get(); }

void CGUIButton::SetBlinking(bool blinking) {
    const bool changed = blinking != mBlinking;
    mBlinking = blinking;
    // Asked for even while no output is bound. RequestMIDIOutput then leaves mRequestedState alone
    // but still posts its notice when there is a MIDI manager.
    if (changed) RequestMIDIOutput(0);
}

void CGUIButton::SetDisabled(bool disabled) {
    if (disabled != mDisabled) SetRedrawFlag(true);
    mDisabled = disabled;
    if (mMIDIOutputBound) RequestMIDIOutput(0);
}

void CGUIButton::SetDisabledWithMessage(bool disabled, const char16_t* message) {
    mHasDisabledMessage = message != nullptr;
    mDisabledMessage.assign(message ? message : u"");
    SetDisabled(disabled);
}

void CGUIButton::SetLabel(const char16_t* text) {
    CLockGuard guard(mLabelLock);
    // An unchanged label costs no redraw. Null and empty text are different: null means no label,
    // while an empty text is a label whose background is still filled by Draw.
    if (mHasLabel == (text != nullptr) && (!text || mLabel == text)) return;
    mHasLabel = text != nullptr;
    mLabel.assign(text ? text : u"");
    // Another thread only leaves word for the next tick: the redraw flag is the GUI thread's.
    if (gTaskScheduler.IsOwnerThread()) {
        SetRedrawFlag(true);
    } else {
        // The flag is stored after the text and before the wake-up, so a tick that sees it also
        // finds the new label. Without the wake-up a resting button would keep showing the old
        // one.
        mLabelChanged.store(true, std::memory_order_release);
        WakeTicks();
    }
}

// Returns a copy made under the lock, because another thread may replace the text right after.
std::u16string CGUIButton::GetLabel() {
    CLockGuard guard(mLabelLock);
    return mLabel;
}

// Paints without waiting for a tick, for input whose effect should show at once. Draw also clears
// the redraw flag and updates mLastShown, so the next Tick does not ask for the same picture
// again.
void CGUIButton::DrawNow() {
    BeginDrawToTarget();
    Draw();
    EndDrawToTarget();
    AddDirtyRect(mRect);
}

int32_t CGUIButton::ImageToShow() const {
    if (mDisabled) return kImageDisabled;
    // Relies on the enum order, where each lit image directly follows its unlit one: focused and
    // lit gives 2 + 1 = 3, kImageFocusedOn. A disabled button has one image for both lit states.
    return (mFocused ? kImageFocusedOff : kImageOff) + (LitStateToShow() ? 1 : 0);
}

void CGUIButton::Draw() {
    // Nothing is painted, but the lit state still counts as shown; otherwise Tick would keep
    // finding a difference and never let the button rest.
    if (!mTakesUpSpace) {
        UpdateShownState();
        SetRedrawFlag(false);
        return;
    }
    SetRedrawFlag(false);
    const int32_t width = mRect.right - mRect.left;
    const int32_t height = mRect.bottom - mRect.top;
    // Chosen by the on flag and not by the blink phase, so the picture keeps its position while a
    // blink swaps the images. If this image is missing, no image is drawn at all.
    const CGUIBitmap* sizing = mImages[mOn ? kImageOn : kImageOff].get();
    if (mHasImages && sizing && width > 0 && height > 0) {
        // Centres the image: a width of 40 with a 30 pixel image gives an offset of 5. An image
        // wider than the button gives a negative offset and starts left of it.
        const auto x = static_cast<int16_t>(mRect.left + (width - sizing->Width()) / 2);
        const auto y = static_cast<int16_t>(mRect.top + (height - sizing->Height()) / 2);
        // A button without the focused or disabled image shows its plain one.
        CGUIBitmap* image = mImages[ImageToShow()].get();
        if (!image) image = mImages[kImageOff + (LitStateToShow() ? 1 : 0)].get();
        if (image) {
            // An untinted image is blended with what lies beneath it, so the parent's background
            // is painted first; otherwise the previous picture would show through the transparent
            // parts. Tinted images are opaque and do not need this.
            if (image->mTint == kNoTint) PaintParentBackground(nullptr);
            image->DrawFrame(x, y, 0, false);
        }
    }
    {
        // Held until the text is drawn, because DrawTextInRect reads the label's own buffer, which
        // SetLabel on another thread could replace.
        CLockGuard guard(mLabelLock);
        if (mHasLabel) {
            // A plain colour such as 0x00202020 lies below kNoTint and is filled over the whole
            // button, covering any image. The default, kNoTint itself, fills nothing.
            if (mLabelBackground < kNoTint) FillRectWithColour(mRect, mLabelBackground);
            // The rectangle takes top, bottom, left, right in that order. Padding narrows the text
            // at the sides and leaves the height alone.
            const CBigRect text(mRect.top, mRect.bottom, mRect.left + mPadding, mRect.right - mPadding);
            SelectFont(mFontNumber);
            SetTextColors(mOn ? mLabelOnColor : mLabelColor, nullptr);
            DrawTextInRect(mLabel.c_str(), &text, mLabelFormat);
        }
    }
    UpdateShownState();
    SetRedrawFlag(false);
}

void CGUIButton::BuildImage(int32_t index) {
    const EmbeddedImage* source = mImageSources[index];
    // A slot without a source is emptied, and Draw then falls back from a focused or disabled
    // image to the plain one.
    mImages[index] = source ? std::make_unique<CGUIBitmap>(source, 1, mTint, true, 1.0f) : nullptr;
}

void CGUIButton::FindImagesByName() {
    const std::u16string* profile = GetColorProfileName();
    // Slots without a name keep the source they have, which preserves images passed to the
    // constructor as pointers.
    for (int32_t index = 0; index < kImageCount; ++index)
        if (!mImageNames[index].empty())
            mImageSources[index] = FindSkinImage(mImageNames[index], profile ? std::u16string_view(*profile) : u"");
}

void CGUIButton::SizeToContent() {
    // Both images are needed: with one alone mHasImages is not set here, and the size comes from
    // the label, if there is one.
    if (mImages[kImageOff] && mImages[kImageOn]) {
        mHasImages = true;
        SetBounds(0, 0, mImages[kImageOff]->Width(), mImages[kImageOff]->Height());
        return;
    }
    CLockGuard guard(mLabelLock);
    // Measuring text needs a current drawing context with the font selected, so a draw phase is
    // opened for it and closed again before the size is set.
    if (!mHasLabel || !BeginDrawToTarget()) return;
    SelectFont(mFontNumber);
    const int32_t width = GetTextWidth(mLabel.c_str());
    const int32_t height = gCurrentDC ? gCurrentDC->TextHeight() : 0;
    EndDrawToTarget();
    // A text of 50 x 14 with padding 4 gives 50 + 8 + 6 = 64 by 14 + 8 + 6 = 28.
    SetSize(width + 2 * mPadding + 6, height + 2 * mPadding + 6);
}

bool CGUIButton::HitTest(int32_t x, int32_t y) {
    if (!mTakesUpSpace || !mRect.ContainsPoint(x, y)) return false;
    if (!mRound) return true;
    const int64_t width = mRect.right - mRect.left;
    const int64_t height = mRect.bottom - mRect.top;
    // Distances from the centre are doubled to avoid halves, and 64-bit so the squares do not
    // overflow. In a 20 x 20 button the offset (2, 2) gives 256 + 256 = 512, not below 400, a
    // miss; (4, 4) gives 288, a hit. The circle's diameter is the longer side, so in an oblong
    // button the rectangle test above cuts it off.
    const int64_t dx = int64_t(x - mRect.left) * 2 - width;
    const int64_t dy = int64_t(y - mRect.top) * 2 - height;
    const int64_t size = std::max(width, height);
    return dx * dx + dy * dy < size * size;
}

bool CGUIButton::SendUserIOValue(bool fromMidi, bool pressed, uint16_t modifiers) {
    if (!mUserIOMessage) return false;
    // With no output id, a momentary button lights and darkens itself here. In the other cases
    // this method leaves the on flag alone.
    if (mOutputId == -1 && mMomentary) {
        mOn = pressed;
        SetRedrawFlag(true);
    }
    // A button with its own press value sends only the press.
    if (!pressed && mUserIOValue != -1) return true;
    // Each send gets its own copy, so the value and source flag set below do not stay behind in
    // the template.
    auto* message = new UserIO_IntMessageData(*mUserIOMessage);
    if (fromMidi) message->source_flags |= kUserIOSourceMidiMappedControl;
    // With a `userio_value` of 5 a press sends 5; without one a press sends 1 and a release 0.
    message->value = pressed ? (mUserIOValue == -1 ? 1 : mUserIOValue) : 0;
    int32_t id = mUserIOMessage->userio_event;
    // The pair is tested before ctrl alone, which would match it too. Shift by itself keeps the
    // plain id.
    if ((modifiers & kModifierCtrl) && (modifiers & kModifierShift))
        id = mUserIOMessage->ctrl_shift_userio_event;
    else if (modifiers & kModifierCtrl)
        id = mUserIOMessage->ctrl_userio_event;
    if (mThreadSafe || !fromMidi)
        SendUserIOMessage(id, message, false);
    else
        QueueUserIOMessage(id, message);
    return true;
}

bool CGUIButton::OnMouseDown(int32_t, int32_t, uint16_t modifiers) {
    if (mDisabled) {
        // A button without a message leaves the status bar alone: an empty text would clear it.
        if (mHasDisabledMessage && !mDisabledMessage.empty())
            PostStatusTextForMs(true, mDisabledMessage.c_str(), kStatusTextMs);
        return false;
    }
    if (SendUserIOValue(false, true, modifiers)) return false;
    mPressed = true;
    if (!mTakesUpSpace) return false;
    // The state changes on the press, not on the release; a momentary button that was off lights
    // here and is darkened by OnMouseUp.
    mOn = mDownOnly ? true : !mOn;
    mPointerInside = true;
    // A plain toggle button stops here: its immediate redraw and its event wait for OnMouseUp.
    if (!ActsOnPress()) return false;
    if (mAttached) DrawNow();
    // The first argument is the modifiers here, whereas OnMouseUp passes the on flag in the same
    // place.
    BroadcastMessage(GetEventForModifiers(modifiers), modifiers, AsArgument(this));
    return false;
}

bool CGUIButton::OnMouseDrag(int32_t x, int32_t y) {
    if (mDisabled || mUserIOMessage) return false;
    const bool wasOn = mOn;
    const bool hit = HitTest(x, y);
    // Undoes a press that switched the button off: a lit button goes dark when pressed, lights
    // again when the pointer leaves, and stays lit when it returns, because the test needs it to
    // be off.
    if (!mOn && !mMouseDownOnly && hit != mPointerInside) mOn = true;
    mPointerInside = hit;
    if (mDownOnly) mOn = true;
    if (mOn != wasOn) DrawNow();
    return false;
}

bool CGUIButton::OnMouseUp(int32_t, int32_t, uint16_t modifiers) {
    if (mDisabled) return false;
    if (SendUserIOValue(false, false, modifiers)) return false;
    mPressed = false;
    if (!mTakesUpSpace) return false;
    if (mMomentary) mOn = false;
    // Such a button stays lit, even if it is momentary as well, and sends nothing on release, as
    // OnMouseDown has already broadcast its event.
    if (mDownOnly) {
        mOn = true;
        return false;
    }
    if (mAttached && mVisible) DrawNow();
    if (mBroadcastMouseUp) BroadcastMessage(GetEventForModifiers(modifiers), mOn ? 1 : 0, AsArgument(this));
    return false;
}

void CGUIButton::OnMidiValue(float value, uint16_t modifiers, const MIDIInputEvent* message) {
    if (SendUserIOValue(true, value > 0.0f, modifiers)) return;
    // A disabled momentary button still follows presses and releases, so it does not stay lit if
    // it is disabled while held; the checks further down keep it from sending events.
    if (mDisabled && !mMomentary) return;
    const bool noteOn = message && message->kind == kMidiNoteOn;
    // A note-on counts as a press at any value but 0, so a soft note of 0.3 presses. Other
    // messages need at least half: 0.3 from a controller is a release.
    const bool pressed = noteOn ? value != 0.0f : value >= 0.5f;
    const uint16_t eventModifiers = static_cast<uint16_t>(modifiers | (pressed ? kModifierMouseDown : 0));
    if (pressed) {
        mPressed = true;
        if (mMomentary) {
            mOn = true;
            // Further press messages during a hold do not restart the repeat delay.
            if (mMidiRepeat && !mMidiHeld) {
                mMidiHeld = true;
                mMidiPressTime = platform::MillisecondClock();
                mLastRepeatTime = -1;
            }
        } else {
            mOn = mDownOnly ? true : !mOn;
        }
        if (!mDisabled) SendControlEvent(eventModifiers, mOn ? 1 : 0);
    } else if (mMomentary) {
        mPressed = false;
        if (mMidiHeld) {
            mMidiHeld = false;
            mLastRepeatTime = -1;
        }
        SetOn(false);
        if (mBroadcastMouseUp && !mDisabled) SendControlEvent(eventModifiers, mOn ? 1 : 0);
    } else {
        // Without a press before it a release is ignored: the values 0.7, 0.4, 0.2 make one press
        // and one release, and the last does nothing.
        if (!mPressed) return;
        mPressed = false;
        if (mBroadcastMouseUp && !mDisabled) SendControlEvent(eventModifiers, mOn ? 1 : 0);
    }
    if (mAttached && mVisible) SetRedrawFlag(true);
}

bool CGUIButton::OnMidiRelative(int32_t direction, int32_t, int32_t, int32_t) {
    if (direction == 0) {
        if (SendUserIOValue(true, true, 0)) return true;
        SetOn(true);
    } else if (direction == 1) {
        // The hub gets a release from a momentary button, but another press from any other kind.
        if (SendUserIOValue(true, !mMomentary, 0)) return true;
        SetOn(false);
    } else {
        return false;
    }
    if (mAttached && mVisible) SetRedrawFlag(true);
    SendControlEvent(0, 0);
    return true;
}

bool CGUIButton::AcceptsMidiMessage(int32_t kind, uint16_t) { return IsMidiAssignableType(kind); }

bool CGUIButton::AcceptsModifiers(uint16_t) { return true; }

void CGUIButton::Tick() {
    // Reading and clearing in one step means a label set just afterwards raises the flag anew and
    // is not lost.
    if (mLabelChanged.exchange(false, std::memory_order_acq_rel)) SetRedrawFlag(true);
    if (LitStateToShow() != mLastShown) {
        SetRedrawFlag(true);
        // A hidden button is marked as shown here, since no drawing will do it; otherwise the
        // difference would remain and the button could not rest.
        if (!IsVisible()) UpdateShownState();
    }
    if (!mBlinking && mBlinkCount <= 0) {
        // Shown as it is: nothing to do until the on flag, the blinking or the label changes, and
        // each of them wakes the ticks.
        if (LitStateToShow() == mLastShown) RestTick();
        return;
    }
    // At the default 500 ms the button is lit for the first 250 ms of each period and dark for the
    // rest. The phase comes from the clock itself, so buttons with equal periods blink in step.
    // The period must not be 0.
    const bool lit = platform::MillisecondClock() % mBlinkPeriod < mBlinkPeriod / 2;
    if (lit == mBlinkLit) return;
    mBlinkLit = lit;
    if (mMIDIOutputBound) RequestMIDIOutput(0);
    // Counts phase changes, not full cycles: a count of 4 gives two lit and two dark changes,
    // after which the on flag shows again.
    if (mBlinkCount > 0) --mBlinkCount;
    SetRedrawFlag(true);
}

void CGUIButton::SetFocused(bool focused) {
    if (focused != mFocused) SetRedrawFlag(true);
    mFocused = focused;
}

bool CGUIButton::CanAcceptDrop(CGUIDragonDrop*, int32_t, int32_t) { return mCanDrop; }

bool CGUIButton::Drop(CGUIDragonDrop* payload, int32_t, int32_t) {
    if (!mCanDrop) return false;
    BroadcastMessage(kCGUIButtonDrop, AsArgument(payload), AsArgument(this));
    return true;
}

void CGUIButton::OnDragEnter(CGUIDragonDrop*, int32_t, int32_t) {
    if (!mCanDrop) return;
    // There is room for one saved state, which OnDragLeave puts back; a second enter without a
    // leave between them would save the lit state instead.
    mOnBeforeDrag = mOn;
    mOn = true;
    if (mVisible && mAttached) DrawNow();
}

void CGUIButton::OnDragLeave(CGUIDragonDrop*, int32_t, int32_t) {
    if (!mCanDrop) return;
    mOn = mOnBeforeDrag;
    if (mVisible && mAttached) DrawNow();
}

void CGUIButton::DetachFromContainer(CGUILayoutContainer* container) {
    CGUIElement::DetachFromContainer(container);
    // Tested after the base class has done its part, so mAttached is read as that call left it.
    if (!mAttached && !mMidiRepeat && !mKeepsTask) Deactivate();
}

void CGUIButton::KeepTaskRunning() {
    mKeepsTask = true;
    Activate();
}

void CGUIButton::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                    const std::u16string_view* values) {
    CGUIElement::ApplyXmlAttributes(count, names, values);
    CGUIMIDIAssignableControl::ApplyXmlAttributes(count, names, values);
    CUserOutputMessageReceiver::ApplyXmlAttributes(count, names, values);
    mUserIOMessage.reset(ParseUserIOMessageAttributes(count, names, values));

    struct Flag {
        // A pointer to a bool member, so the simple flags share one loop. The on flag has another
        // type and goes through SetOn below.
        std::u16string_view name;
        bool CGUIButton::*field;
    };
    static constexpr Flag kFlags[] = {
        {u"momentary", &CGUIButton::mMomentary},
        {u"down_only", &CGUIButton::mDownOnly},
        {u"mouse_down_only", &CGUIButton::mMouseDownOnly},
        {u"broadcast_mouse_down", &CGUIButton::mBroadcastMouseDown},
        {u"broadcast_mouse_up", &CGUIButton::mBroadcastMouseUp},
        {u"can_drop", &CGUIButton::mCanDrop},
        {u"disabled", &CGUIButton::mDisabled},
        {u"round", &CGUIButton::mRound},
    };
    bool labelOnColorGiven = false;
    // Notes which images this call names, as the names kept in mImageNames may come from an
    // earlier call.
    bool givenImages[kImageCount] = {};
    for (int32_t i = 0; i < count; ++i) {
        const std::u16string_view name = names[i];
        const std::u16string_view value = values[i];
        bool matched = false;
        for (const Flag& flag : kFlags) {
            if (name != flag.name) continue;
            this->*flag.field = IsTrueAttribute(value);
            matched = true;
        }
        if (matched) continue;
        if (name == u"on") {
            SetOn(IsTrueAttribute(value));
        } else if (name == u"midi_repeat_broadcast") {
            mMidiRepeat = IsTrueAttribute(value);
            // A repeating button's task is due while a held press repeats: it never rests.
            if (mMidiRepeat) Wake();
            if (mMidiRepeat) Activate();
        } else if (name == u"bitmap_off" || name == u"bitmap_on" || name == u"bitmap_active_off" ||
                   name == u"bitmap_active_on" || name == u"bitmap_disabled") {
            const int32_t index = name == u"bitmap_off"          ? kImageOff
                                  : name == u"bitmap_on"         ? kImageOn
                                  : name == u"bitmap_active_off" ? kImageFocusedOff
                                  : name == u"bitmap_active_on"  ? kImageFocusedOn
                                                                 : kImageDisabled;
            mImageNames[index].assign(value);
            givenImages[index] = true;
        } else if (name == u"font") {
            mFontNumber = GetFontIndex(value);
        } else if (name == u"background") {
            mTint = ParseColor(value);
            mThemeColorIndex = FindThemeColorIndex(value);
        } else if (name == u"message_color") {
            ColorToRgbBytes(ParseColor(value), mLabelColor);
        } else if (name == u"message_on_color") {
            ColorToRgbBytes(ParseColor(value), mLabelOnColor);
            labelOnColorGiven = true;
        } else if (name == u"message_bgcolor") {
            mLabelBackground = ParseColor(value);
        } else if (name == u"padding") {
            mPadding = ParseDecimal(value);
        } else if (name == u"message") {
            // A string view need not end in a zero, which SetLabel relies on, hence the temporary
            // string.
            SetLabel(std::u16string(value).c_str());
        } else if (name == u"halign") {
            if (value == u"LEFT")
                mLabelFormat = kLabelLeft;
            else if (value == u"CENTER")
                mLabelFormat = kLabelCentre;
            else if (value == u"RIGHT")
                mLabelFormat = kLabelRight;
        } else if (name == u"disabled_message") {
            mHasDisabledMessage = true;
            mDisabledMessage.assign(value);
        } else if (name == u"userio_value") {
            mUserIOValue = ParseDecimal(value);
        } else if (name == u"update_from_broadcast") {
            if (IsTrueAttribute(value)) {
                // The old subscription is dropped first, so that applying attributes again leaves
                // the button on one event and the destructor has one to remove.
                if (mSubscribedEvent >= 0) UnsubscribeInternalMessage(mSubscribedEvent, this);
                mSubscribedEvent = GetEventForModifiers(0);
                SubscribeInternalMessage(mSubscribedEvent, this);
            }
        }
    }
    // Done after the loop, so the fallback uses the final label colour whatever the order of the
    // attributes.
    if (!labelOnColorGiven) std::copy(mLabelColor, mLabelColor + 3, mLabelOnColor);
    FindImagesByName();
    if (givenImages[kImageOff] && givenImages[kImageOn]) {
        BuildImage(kImageOff);
        BuildImage(kImageOn);
    }
    // Comes after the off and on images and the label's font and padding are settled, since these
    // decide the size. The focused and disabled images do not affect it.
    SizeToContent();
    if (givenImages[kImageFocusedOff] && givenImages[kImageFocusedOn]) {
        BuildImage(kImageFocusedOff);
        BuildImage(kImageFocusedOn);
    }
    if (givenImages[kImageDisabled]) BuildImage(kImageDisabled);
}

bool CGUIButton::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    if (id == kUpdateColors) {
        // The images follow the new profile's variants and, when the tint is a theme colour, its
        // colour in that profile.
        if (mThemeColorIndex >= 0) mTint = GetThemeColor(mThemeColorIndex);
        FindImagesByName();
        // Rebuilds the slots that already hold an image; one that was left empty stays empty even
        // if its name now has a source.
        for (int32_t index = 0; index < kImageCount; ++index)
            if (mImages[index]) BuildImage(index);
        SetRedrawFlag(true);
        return false;
    }
    if (id == mSubscribedEvent) {
        if (q != AsArgument(this)) SetOn(p != 0);
        return true;
    }
    return false;
}

void CGUIButton::OnOutputValue(UserIO_MessageData* message) {
    const int32_t value = message->GetInt();
    // With its own value the button is just on or off: 2 and 3 have no special meaning here and do
    // not make it blink or disable it.
    if (mUserIOValue != -1) {
        SetOn(value == mUserIOValue);
        return;
    }
    // Blinking leaves the on and disabled flags as they were. Any other value ends the blink, and
    // any value but 3 enables the button again.
    if (value == 2) {
        if (!mBlinking) SetBlinking(true);
        return;
    }
    SetBlinking(false);
    SetOn(value == 1);
    const bool disabled = value == 3;
    if (disabled != mDisabled) SetRedrawFlag(true);
    mDisabled = disabled;
    if (mMIDIOutputBound) RequestMIDIOutput(0);
}

void CGUIButton::Run() {
    CGUIMIDIAssignableControl::Run();
    if (!mMidiRepeat || !mMidiHeld) return;
    const uint32_t now = platform::MillisecondClock();
    // Unsigned subtraction stays right when the clock wraps: a press at 0xFFFFFFF0 and a time of
    // 0x10 give 32 ms.
    if (now - mMidiPressTime <= kRepeatDelayMs) return;
    // The first run after the delay starts the interval without sending. For a press at 0 that is
    // at 251 ms at the earliest, and the first repeat follows at 277 ms or later.
    if (mLastRepeatTime < 0) {
        mLastRepeatTime = now;
        return;
    }
    if (now - static_cast<uint32_t>(mLastRepeatTime) <= kRepeatIntervalMs) return;
    mLastRepeatTime = now;
    SendControlEvent(0, 1);
}

float CGUIButton::GetUrgency(uint32_t now) {
    const float urgency = CGUIMIDIAssignableControl::GetUrgency(now);
    if (!mMidiRepeat) return urgency;
    // A held press adds 1 to the base urgency, which is first raised to at least 0: a base of -0.5
    // gives 1 while held and 0 otherwise.
    return (mMidiHeld ? 1.0f : 0.0f) + std::max(urgency, 0.0f);
}

void CGUIButton::RequestMIDIOutput(int32_t) {
    // Disabled takes precedence over the lit state, and during a blink the lit state is the
    // current phase, so a bound lamp blinks along.
    if (mMIDIOutputBound) mRequestedState = mDisabled ? kMIDIOutDisabled : (LitStateToShow() ? kMIDIOutLit : kMIDIOutUnlit);
    if (gMIDIManager) {
        // Converted to the base type before it becomes a number, because that base may lie at
        // another address than the button and a receiver can turn the number back only into the
        // type it was made from.
        const auto part = AsArgument(static_cast<CMIDIOutCapableControl*>(this));
        PostBusMessage(kMIDIOutCapableControlChanged, part, part);
    }
}
