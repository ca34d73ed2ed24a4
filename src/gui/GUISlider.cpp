/*
 * Implements a fader whose state is a position from 0 to 1 along its main axis, mX when horizontal
 * and mY otherwise. The position becomes a scaled value through a range or, when there are value
 * snap points, through the nearest point. Mouse input changes the position and reports it through
 * Send. MIDI input may arrive on another thread, so it goes into a mailbox that the GUI thread
 * empties, either at once or when the slider's task runs. mConfigLock keeps the range and the
 * point tables steady while that other thread computes a target from them.
 */
#include "gui/GUISlider.h"

#include "MessageIds.h"
#include "control/Scratch.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "core/TextUtils.h"
#include "gui/Canvas.h"
#include "gui/ColorManager.h"
#include "gui/GUIBitmap.h"
#include "gui/InputState.h"
#include "gui/SkinImages.h"
#include "platform/GdiBitmap.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <limits>

namespace {

// The keys that make MIDI input a modified one (command, Shift, Alt, Ctrl); Caps Lock and the mouse
// bits do not, so that a fader still moves while Caps Lock is on.
constexpr uint16_t kModifierKeys = 0x0100 | kModifierShift | kModifierAlt | kModifierCtrl;
constexpr int32_t kFourteenBitPair = 1;
// MidiTargetPosition maps this raw value to exactly 0.5, since the scaling used for the other
// values would leave it slightly off the middle.
constexpr int32_t kFourteenBitCentre = 8191;

intptr_t AsArgument(const void* object) { return reinterpret_cast<intptr_t>(object); }

// 0..1; what is not a number becomes 0.
float ClampPosition(float position) {
    // Written as a negated comparison because every comparison with a NaN is false; a plain
    // "position < 0" test would let it through.
    if (!(position >= 0.0f)) return 0.0f;
    return std::min(position, 1.0f);
}

// The nearest point to `key` by the midpoint rule, walking the list in its order: the first point
// the key does not exceed, the last point, or the first point the key lies below the midpoint to the
// next of. A key exactly halfway goes to the later point. The list is not empty.
size_t NearestPoint(const std::vector<CSnapData>& points, float key, float CSnapData::*field) {
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const float here = points[i].*field;
        // With points at 0, 0.5 and 1, a key of 0.2 is below the midpoint 0.25 and gives the first
        // point. A key of 0.3 passes it and stops at the second point, because 0.3 <= 0.5.
        if (key <= here || key < (here + points[i + 1].*field) / 2.0f) return i;
    }
    return points.size() - 1;
}

// The comma-separated numbers of a text.
std::vector<float> ParseNumberList(std::u16string_view text) {
    std::vector<float> numbers;
    size_t start = 0;
    // The bound is inclusive, so an empty text still yields one entry and a trailing comma adds
    // one for the empty piece after it. For "1,2" start goes 0, 2, 4 and the loop ends with two
    // numbers.
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(u',', start), text.size());
        numbers.push_back(static_cast<float>(ParseDecimalNumber(text.substr(start, comma - start))));
        start = comma + 1;
    }
    return numbers;
}

}  // namespace

// kNumUserIOMessages is one past the last valid id and stands for "no message"; OnMouseDown checks
// the id against it before sending.
CGUISlider::CGUISlider() : mCtrlClickUserIOId(kNumUserIOMessages) {}

CGUISlider::CGUISlider(int32_t count, const std::u16string_view* names, const std::u16string_view* values)
    : CGUISlider() {
    ApplyXmlAttributes(count, names, values);
}

CGUISlider::~CGUISlider() {
    // The subscription holds this object's address, so it has to end before the object does.
    if (mFollowsColors) UnsubscribeInternalMessage(kUpdateColors, this);
}

// --- Value --------------------------------------------------------------------------------------

float CGUISlider::PositionInRange(float scaled) const {
    // The result is not clamped; callers do that. In a range of -1..1 the value 0.5 gives 1.5 / 2
    // = 0.75. A range may also run downwards: from 1 to -1 the same value gives -0.5 / -2 = 0.25.
    // An empty range gives 0 instead of dividing by zero.
    const float span = mRangeHigh - mRangeLow;
    if (span == 0.0f) return 0.0f;
    return (scaled - mRangeLow) / span;
}

float CGUISlider::GetScaledValue() const {
    // With snap points the result is one of their values, with no interpolation between them, and
    // the range is not used.
    if (!mValueSnapPoints.empty())
        return mValueSnapPoints[NearestPoint(mValueSnapPoints, GetValuePosition(), &CSnapData::position)].value;
    return mRangeLow + (mRangeHigh - mRangeLow) * GetValuePosition();
}

float CGUISlider::PositionForScaled(float scaled) const {
    if (mValueSnapPoints.empty()) return ClampPosition(PositionInRange(scaled));
    // The value is matched to a point by its value, then turned into that point's position. With
    // values -8, 0 and 8 at 0, 0.5 and 1, a scaled 3 is below the midpoint 4 and lands on 0.5.
    const float position =
        ClampPosition(mValueSnapPoints[NearestPoint(mValueSnapPoints, scaled, &CSnapData::value)].position);
    return mValueSnapPoints[NearestPoint(mValueSnapPoints, position, &CSnapData::position)].position;
}

void CGUISlider::SetValuePosition(float position) {
    // Both axes are atomic because OnMidiValue reads them on the caller's thread. The position is
    // stored as given, so callers clamp it first.
    std::atomic<float>& axis = mHorizontal ? mX : mY;
    if (position == axis.load()) return;
    axis.store(position);
    SetRedrawFlag(true);
}

void CGUISlider::SetScaledValue(float scaled) {
    SetValuePosition(PositionForScaled(scaled));
    // Asks for a redraw even when the position did not change. No receiver is told from here, so
    // this is the way to set a value without reporting it.
    if (mAttached && mVisible) SetRedrawFlag(true);
}

void CGUISlider::SetRange(float low, float high) {
    // The position stays where it is, so the scaled value changes with the range. GetScaledValue
    // and the mouse code read the range without the lock, which means it must be changed on the
    // thread that runs them.
    CLockGuard guard(mConfigLock);
    mRangeLow = low;
    mRangeHigh = high;
}

void CGUISlider::AddValueSnapPoint(float position, float value) {
    // ApplyXmlAttributes calls this while it already holds the lock, so mConfigLock has to allow
    // the same thread to take it twice.
    CLockGuard guard(mConfigLock);
    mValueSnapPoints.push_back({ClampPosition(position), value});
    // NearestPoint relies on ascending positions. The sort is stable, so points that share a
    // position keep the order in which they were added.
    std::stable_sort(mValueSnapPoints.begin(), mValueSnapPoints.end(),
                     [](const CSnapData& a, const CSnapData& b) { return a.position < b.position; });
    // The range now follows the outer points and replaces whatever SetRange gave.
    mRangeLow = mValueSnapPoints.front().value;
    mRangeHigh = mValueSnapPoints.back().value;
}

void CGUISlider::ClearValueSnapPoints() {
    CLockGuard guard(mConfigLock);
    // The range keeps the values that the last points gave it.
    mValueSnapPoints.clear();
}

void CGUISlider::AddSnapPoint(float position, float value) {
    CLockGuard guard(mConfigLock);
    // These points serve Ctrl-clicks only and are separate from the value snap points. They are
    // neither sorted nor clamped, so NearestPoint walks them in the order of the calls.
    mCtrlClickPoints.push_back({position, value});
    mCanControlClick = true;
}

void CGUISlider::ClearSnapPoints() {
    CLockGuard guard(mConfigLock);
    // mCanControlClick stays on. A Ctrl-click that relies on the points then finds none and
    // CtrlClickTarget returns the current position.
    mCtrlClickPoints.clear();
}

float CGUISlider::CtrlClickTarget(float current) const {
    // With a single point the current position does not matter. A point at 0 in a range of -1..1
    // gives (0 + 1) / 2 = 0.5, the middle of the track.
    if (mCtrlClickPoints.empty()) return current;
    // The point's position is read as a value in the range's units.
    const CSnapData& point = mCtrlClickPoints[NearestPoint(mCtrlClickPoints, current, &CSnapData::position)];
    return ClampPosition(PositionInRange(point.position));
}

// --- Reporting ----------------------------------------------------------------------------------

bool CGUISlider::NewFloatMessage() {
    // Returning true means that the UserIO message has replaced the broadcast, and callers then
    // skip their own report.
    if (!mUserIOMessage) return false;
    SendUserIOMessage(mUserIOMessage->userio_event,
                      NewUserIOFloatMessage(mUserIOMessage->userio_event, mUserIOMessage->deck_set,
                                            mUserIOMessage->deck_id, GetValuePosition()),
                      false);
    return true;
}

void CGUISlider::Send() {
    if (NewFloatMessage()) return;
    // The receivers read the value during their call.
    const float value = GetValuePosition();
    BroadcastMessage(GetEventForModifiers(0), AsArgument(&value), AsArgument(this));
}

void CGUISlider::ReportMidi(uint16_t modifiers, const float* value) {
    // The value may be null, as it is for relative steps. Otherwise it points to a local of the
    // caller, so receivers must not keep the address.
    BroadcastMessage(GetEventForModifiers(modifiers), AsArgument(value), AsArgument(this));
}

bool CGUISlider::IsNamedOneOf(std::initializer_list<std::u16string_view> names) const {
    const char16_t* name = GetName();
    // A string view must not be built from a null pointer, so an unnamed slider matches nothing.
    // The comparison is exact, including case.
    if (!name) return false;
    return std::find(names.begin(), names.end(), std::u16string_view(name)) != names.end();
}

// --- Drawing and geometry -----------------------------------------------------------------------

void CGUISlider::DrawNow() {
    // Paints at once instead of waiting for the redraw flag to be served, so the checks for being
    // attached and visible are made here.
    if (!mAttached || !mVisible) return;
    BeginDrawToTarget();
    Draw();
    EndDrawToTarget();
}

void CGUISlider::Draw() {
    if (mBackground) {
        if (mBackground->mTint == CGUIBitmap::kNoTint) {
            // A blended bitmap lets what lies beneath show through, so the parent's background is
            // painted first; otherwise the previous thumb would remain visible.
            PaintParentBackground(nullptr);
            mBackground->AlphaBlendAt(mRect.left, mRect.top);
        } else {
            mBackground->BlitAt(mRect.left, mRect.top);
        }
    }
    uint32_t* pixels = nullptr;
    int32_t stride = 0;
    const CGUIBitmap* target = GetPrivateBitmap() ? GetPrivateBitmap() : gDrawTarget;
    if (mThumb && mThumb->pixels && target && target->Surface() && GetPixelBuffer(pixels, stride)) {
        // Position 1 is at the top, so the vertical share is inverted: a travel of 100 and mY =
        // 0.75 give 25 pixels down, plus mVOffset.
        const int32_t dy = static_cast<int32_t>((1.0f - mY) * static_cast<float>(mYTravel) + 0.5f) + mVOffset;
        // The two horizontal offsets shorten the track at its ends. With a travel of 100 and
        // offsets of 5 each, mX = 0 gives 5 and mX = 1 gives 95.
        const int32_t dx =
            static_cast<int32_t>(static_cast<float>(mXTravel - mHOffset - mHROffset) * mX + static_cast<float>(mHOffset));
        // The thumb relative to the element's top-left, cut to the element and to the bitmap written.
        const int32_t originX = GetPrivateBitmap() ? 0 : mRect.left;
        const int32_t originY = GetPrivateBitmap() ? 0 : mRect.top;
        // An element at x = -10 on a shared target has originX = -10, so drawing starts at its
        // column 10, the first one inside the bitmap.
        const int32_t left = std::max({dx, 0, -originX});
        const int32_t top = std::max({dy, 0, -originY});
        const int32_t right = std::min({dx + mThumb->width, mRect.right - mRect.left, target->Surface()->Width() - originX});
        const int32_t bottom =
            std::min({dy + mThumb->height, mRect.bottom - mRect.top, target->Surface()->Height() - originY});
        for (int32_t y = top; y < bottom; ++y) {
            // top is never less than dy, so the row index into the thumb cannot be negative.
            const uint32_t* source = mThumb->pixels + size_t(y - dy) * size_t(mThumb->width);
            uint32_t* row = pixels + ptrdiff_t(y) * stride;
            // The pixel below is the tint: where the thumb is transparent the background shows.
            for (int32_t x = left; x < right; ++x)
                row[x] = 0xFF000000u | CGUIBitmap::TransformPixel(source[x - dx], row[x] & 0xFFFFFFu);
        }
    }
    Invalidate();
    SetRedrawFlag(false);
}

bool CGUISlider::HitTest(int32_t x, int32_t y) { return mTakesUpSpace && mRect.ContainsPoint(x, y); }

void CGUISlider::PlaceThumb() {
    // Must run after mRect has changed. mThumbRect is the thumb at the element's top-left corner,
    // and OnMouseDown shifts a copy of it. The travel is the room left for the thumb: an element
    // 200 wide with a thumb of 30 leaves 170. It can be zero or negative when the thumb fills the
    // element.
    if (!mThumb) return;
    mThumbRect = CBigRect(mRect.top, mRect.top + mThumb->height, mRect.left, mRect.left + mThumb->width);
    mXTravel = (mRect.right - mRect.left) - mThumb->width;
    mYTravel = (mRect.bottom - mRect.top) - mThumb->height;
}

void CGUISlider::MoveTo(int32_t x, int32_t y) {
    CGUIElement::MoveTo(x, y);
    PlaceThumb();
}

void CGUISlider::SetSize(int32_t width, int32_t height) {
    CGUIElement::SetSize(width, height);
    PlaceThumb();
}

// The background's frame gives the natural size; without a background the slider keeps its present
// one.
int32_t CGUISlider::GetLayoutWidth() { return mBackground ? mBackground->mFrameWidth : mRect.right - mRect.left; }

int32_t CGUISlider::GetLayoutHeight() { return mBackground ? mBackground->mFrameHeight : mRect.bottom - mRect.top; }

// --- Mouse --------------------------------------------------------------------------------------

bool CGUISlider::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    // Set for every press, on the thumb or beside it, so that OnMouseUp can also report the end of
    // a track click.
    mPressSeen = true;
    CBigRect hit = mThumbRect;
    const int32_t offsetX = static_cast<int32_t>(static_cast<float>(mXTravel) * mX + 0.5f);
    const int32_t offsetY = static_cast<int32_t>((1.0f - mY) * static_cast<float>(mYTravel) + 0.5f);
    hit.left += offsetX;
    hit.right += offsetX;
    hit.top += offsetY;
    hit.bottom += offsetY;
    mPressX = x;
    mPressY = y;
    // A press beside the thumb is counted by side and does not move the slider or start a drag.
    // The horizontal sides are tested first, so a press above and to the left counts as left only.
    if (!hit.ContainsPoint(x, y)) {
        if (x < hit.left)
            ++mClicksLeft;
        else if (x >= hit.right)
            ++mClicksRight;
        else if (y < hit.top)
            ++mClicksAbove;
        else
            ++mClicksBelow;
        if (mCanClickTrack) Send();
        return false;
    }
    // Taking one of these sliders by mouse clears the mark that ApplyMidiValue sets for the fine
    // sliders.
    if (gScratch && IsNamedOneOf({u"Fine Slider A", u"Fine Slider B", u"Velocity Slider A", u"Velocity Slider B"}))
        gScratch->mFineByMidi = false;
    // A UserIO message takes precedence over the points, and both need mCanControlClick. Neither
    // branch starts a drag.
    if ((modifiers & kModifierCtrl) && mCanControlClick) {
        if (mCtrlClickUserIOId >= 0 && mCtrlClickUserIOId < kNumUserIOMessages) {
            SendUserIOMessage(mCtrlClickUserIOId, NewUserIOIntMessage(mCtrlClickUserIOId, mDeckSet, mDeckId, 1, 0),
                              false);
            return false;
        }
        SetValuePosition(CtrlClickTarget(GetValuePosition()));
        // Draws before sending because the receivers run inside Send, and by then the new position
        // is already on screen. With a UserIO message the drawing waits for the redraw flag.
        if (!mUserIOMessage) DrawNow();
        Send();
        return false;
    }
    // The speed is fixed at the press; pressing or releasing Shift during the drag does not change
    // it.
    mDragSpeed = (modifiers & kModifierShift) ? kFineDragSpeed : 1.0f;
    mStartX = mX;
    mStartY = mY;
    mDragging = true;
    return false;
}

bool CGUISlider::OnMouseDrag(int32_t x, int32_t y) {
    if (!mDragging) return false;
    // A thumb as large as the track has nowhere to go (and the travel would divide by zero).
    const int32_t travel = mHorizontal ? mXTravel : mYTravel;
    if (travel <= 0) return false;
    // Each move is computed from the press point and the starting position, so rounding does not
    // add up. With a vertical travel of 200, a start at 0.5 and a pointer 50 pixels higher, the
    // result is 0.5 + 50 / 200 = 0.75 at normal speed. After running past an end, the pointer has
    // to come back the same distance before the thumb moves again.
    float position = mHorizontal
                         ? mStartX - static_cast<float>(mPressX - x) / static_cast<float>(travel) * mDragSpeed
                         : static_cast<float>(mPressY - y) / static_cast<float>(travel) * mDragSpeed + mStartY;
    position = ClampPosition(position);
    if (!mValueSnapPoints.empty())
        position = mValueSnapPoints[NearestPoint(mValueSnapPoints, position, &CSnapData::position)].position;
    // Compared after snapping, so a drag between two snap points sends nothing until the nearest
    // point changes.
    const bool changed = position != GetValuePosition();
    SetValuePosition(position);
    if (!mUserIOMessage) DrawNow();
    if (changed) Send();
    return false;
}

bool CGUISlider::OnMouseUp(int32_t, int32_t, uint16_t) {
    // Read before the flags are cleared. A clickable track therefore reports at the press and
    // again at the release, while mSendOnMouseUp needs a press that took hold of the thumb.
    const bool send = (mCanClickTrack && mPressSeen) || (mSendOnMouseUp && mDragging);
    // The release's report sees the slider released.
    mPressSeen = false;
    mDragging = false;
    if (send) Send();
    return false;
}

// --- MIDI ---------------------------------------------------------------------------------------

float CGUISlider::MidiTargetPosition(const MidiValue& input, float current) const {
    // Ctrl is also part of kModifierKeys, so this test has to come first or the next one would
    // swallow it.
    if ((input.modifiers & kModifierCtrl) && mCanControlClick) return CtrlClickTarget(current);
    // Other modified input leaves the slider in place; its report still carries the modifiers,
    // which select the event sent.
    if (input.modifiers & kModifierKeys) return current;
    float share;
    // The factors turn a value divided by 127 or 16383 into one divided by 128 or 16384. A 7-bit
    // value of 64/127, for example, becomes 64/128 = 0.5.
    if (input.message.kind == kMidiPitchBend)
        share = input.value * 16383.0f / 16384.0f;
    else if (input.message.variant == kFourteenBitPair)
        share = input.message.value == kFourteenBitCentre ? 0.5f : input.value * 16383.0f / 16384.0f;
    else
        share = input.value * 127.0f / 128.0f;
    // Going through the scaled value applies the snap points. Without them the range cancels out:
    // in -1..1 a share of 0.75 becomes 0.5 and then position 0.75 again.
    return PositionForScaled(mRangeLow + (mRangeHigh - mRangeLow) * share);
}

void CGUISlider::OnMidiValue(float value, uint16_t modifiers, const MIDIInputEvent* message) {
    MidiValue input;
    input.value = value;
    input.modifiers = modifiers;
    if (message) input.message = *message;
    // A thread-safe slider tells its receivers now, on this thread, where it is about to go.
    const bool reportHere = mThreadSafe && !mHasUserIOTemplate;
    float target = 0.0f;
    if (reportHere) {
        // The lock covers only the calculation and is released before ReportMidi, so receivers do
        // not run while it is held.
        CLockGuard guard(mConfigLock);
        target = MidiTargetPosition(input, mHorizontal ? mX.load() : mY.load());
    }
    // The value must be in the mailbox before the hand-over, since on the GUI thread it is applied
    // within that call.
    mMidi.PutValue(input);
    HandToGUIThread();
    if (reportHere) ReportMidi(modifiers, &target);
}

bool CGUISlider::OnMidiRelative(int32_t direction, int32_t steps, int32_t, int32_t) {
    // Any other direction is refused before something is stored or reported.
    if (direction != 0 && direction != 1) return false;
    mMidi.AddSteps(direction, steps);
    HandToGUIThread();
    // Null tells the receivers that no target position comes with the steps.
    if (mThreadSafe) ReportMidi(0, nullptr);
    return true;
}

void CGUISlider::HandToGUIThread() {
    // On the GUI thread the input is applied directly, with no need for the task.
    if (gTaskScheduler.IsOwnerThread()) {
        ApplyPendingMidi();
        return;
    }
    // An attached slider's task is in the scheduler already; one outside the layout is added for
    // one run (from this thread the scheduler posts the add, which the slider's end cancels).
    Activate();
    Wake();
}

void CGUISlider::ApplyPendingMidi() {
    CMidiMailbox<MidiValue>::Contents input;
    if (!mMidi.Take(input)) return;
    // The absolute value goes first, so steps left in the same mailbox count from it.
    if (input.hasValue) ApplyMidiValue(input.value);
    if (input.steps != 0) ApplyMidiSteps(input.steps);
}

void CGUISlider::ApplyMidiValue(const MidiValue& input) {
    if (NewFloatMessage()) return;
    if (gScratch && IsNamedOneOf({u"Fine Slider A", u"Fine Slider B"})) gScratch->mFineByMidi = true;
    SetValuePosition(MidiTargetPosition(input, GetValuePosition()));
    // A thread-safe slider has already reported from OnMidiValue, and a second report would tell
    // the receivers twice.
    if (mThreadSafe) return;
    const float value = GetValuePosition();
    ReportMidi(input.modifiers, &value);
}

void CGUISlider::ApplyMidiSteps(int64_t steps) {
    // Steps are measured in the units of the scaled value, so one step moves the thumb less in a
    // wider range. The conversion back to a position stops it at the ends.
    SetScaledValue(GetScaledValue() + static_cast<float>(steps) * kMidiStep);
    if (!mThreadSafe) ReportMidi(0, nullptr);
}

float CGUISlider::GetUrgency(uint32_t now) {
    // Pending input makes the task urgent even when there is nothing to draw.
    if (mMidi.IsPending()) return 1.0f;
    // A value a controller's thread leaves in the mailbox wakes the task (HandToGUIThread).
    return CGUITaskElement::GetUrgency(now);
}

void CGUISlider::Run() {
    // Input is applied before the base class runs, so that run already sees the new position.
    ApplyPendingMidi();
    if (!mAttached) {
        // Back out of the scheduler, unless more input came meanwhile: its add may have found the
        // task still listed.
        Deactivate();
        if (mMidi.IsPending()) Activate();
        return;
    }
    // The base version is asked, not the override, because Run may have been called for MIDI alone
    // and input arriving now must not count as a reason for the base class to run.
    if (CGUITaskElement::GetUrgency(platform::MillisecondClock()) > 0.0f) CGUITaskElement::Run();
}

void CGUISlider::DetachFromContainer(CGUILayoutContainer* container) {
    CGUITaskElement::DetachFromContainer(container);
    // Input that was waiting for the attached slider's task would otherwise be left behind; this
    // gives it one more run.
    if (mMidi.IsPending()) Activate();
}

// --- Attributes, colours, outputs ---------------------------------------------------------------

void CGUISlider::BuildBackground() {
    const EmbeddedImage* image = mBackgroundName.empty() ? nullptr : FindSkinImage(mBackgroundName);
    // When the name is empty or unknown, the current background is kept.
    if (image) mBackground = std::make_unique<CGUIBitmap>(image, 1, mBackgroundColor, true, 1.0f);
}

void CGUISlider::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                    const std::u16string_view* values) {
    CGUIElement::ApplyXmlAttributes(count, names, values);
    CGUIMIDIAssignableControl::ApplyXmlAttributes(count, names, values);
    CUserOutputMessageReceiver::ApplyXmlAttributes(count, names, values);
    // The smart pointer takes over the parsed message, and null means that the attributes name
    // none. OnMidiValue looks only at the flag set below.
    mUserIOMessage.reset(ParseUserIOMessageAttributes(count, names, values));
    mHasUserIOTemplate = mUserIOMessage != nullptr;
    if (count <= 0) {
        SetScaledValue(0.0f);
        return;
    }

    // Held to the end, so that a controller's thread does not compute a target from half-applied
    // attributes.
    CLockGuard guard(mConfigLock);
    float rangeLow = -1.0f;
    float rangeHigh = 1.0f;
    float value = 0.0f;
    std::u16string_view align;
    std::u16string_view snapValues;
    bool hasBackgroundName = false;
    for (int32_t i = 0; i < count; ++i) {
        const std::u16string_view name = names[i];
        const std::u16string_view text = values[i];
        if (name == u"bitmap_slider") {
            mThumb = FindSkinImage(text);
        } else if (name == u"bitmap_bg") {
            mBackgroundName.assign(text);
            hasBackgroundName = true;
        } else if (name == u"background") {
            mBackgroundColor = ParseColor(text);
            mBackgroundColorRow = FindThemeColorIndex(text);
            // The flag keeps a repeated attribute from subscribing twice and tells the destructor
            // whether to unsubscribe. A negative row means a fixed colour that does not follow the
            // theme.
            if (mBackgroundColorRow >= 0 && !mFollowsColors) {
                SubscribeInternalMessage(kUpdateColors, this);
                mFollowsColors = true;
            }
        } else if (name == u"horizontal") {
            mHorizontal = IsTrueAttribute(text);
        } else if (name == u"mouse_up") {
            mSendOnMouseUp = IsTrueAttribute(text);
        } else if (name == u"can_click_track") {
            mCanClickTrack = IsTrueAttribute(text);
        } else if (name == u"can_control_click") {
            mCanControlClick = IsTrueAttribute(text);
        } else if (name == u"v_offset") {
            mVOffset = ParseDecimal(text);
        } else if (name == u"h_offset") {
            mHOffset = ParseDecimal(text);
            // The right offset follows the left one while it is zero. An hr_offset of 0 therefore
            // holds only when it comes after h_offset; a non-zero one holds in either order.
            if (mHROffset == 0) mHROffset = mHOffset;
        } else if (name == u"hr_offset") {
            mHROffset = ParseDecimal(text);
        } else if (name == u"align") {
            align = text;
        } else if (name == u"snap_values") {
            snapValues = text;
        } else if (name == u"userio_on_ctrl_click") {
            // Only a UserIO name counts; anything else leaves the Ctrl-click to the points.
            const int32_t id = GetMessageIdByName(text);
            if (id >= 0 && id < kNumUserIOMessages) mCtrlClickUserIOId = id;
        } else if (name == u"range_low") {
            rangeLow = static_cast<float>(ParseDecimalNumber(text));
        } else if (name == u"range_high") {
            rangeHigh = static_cast<float>(ParseDecimalNumber(text));
        } else if (name == u"value") {
            value = static_cast<float>(ParseDecimalNumber(text));
        }
    }
    // The place across the track, whatever the order of `align` and `horizontal`.
    if (align == u"CENTER") {
        (mHorizontal ? mY : mX) = 0.5f;
    } else if (!mHorizontal && (align == u"LEFT" || align == u"RIGHT")) {
        mX = align == u"LEFT" ? 0.0f : 1.0f;
    } else if (mHorizontal && (align == u"TOP" || align == u"BOTTOM")) {
        mY = align == u"TOP" ? 0.0f : 1.0f;
    }
    // Built after the loop because the colour may be listed after the bitmap's name.
    if (hasBackgroundName) BuildBackground();
    if (hasBackgroundName && mBackground) {
        SetRect(CBigRect(0, mBackground->Height(), 0, mBackground->Width()));
        if (!snapValues.empty()) {
            const std::vector<float> numbers = ParseNumberList(snapValues);
            // At least two numbers are needed, since the spacing divides by their count less one.
            // Three numbers are placed at 0, 0.5 and 1.
            if (numbers.size() >= 2)
                for (size_t n = 0; n < numbers.size(); ++n)
                    AddValueSnapPoint(static_cast<float>(n) / static_cast<float>(numbers.size() - 1), numbers[n]);
        }
        // Comes after the snap points because AddValueSnapPoint overwrites the range. The range
        // attributes, or their defaults of -1 and 1, therefore win, but they are applied only when
        // a background was named and found.
        mRangeLow = rangeLow;
        mRangeHigh = rangeHigh;
        PostBusMessage(kVelocitySliderRangeChange, AsArgument(this), AsArgument(this));
    }
    // Comes last because the conversion needs the final range and points: without points, 0 in a
    // range of -1..1 gives position 0.5.
    SetScaledValue(value);
}

bool CGUISlider::OnMessage(int32_t id, intptr_t, intptr_t) {
    // The result is false in every case, also after the colour was applied, so the message is not
    // claimed. A slider with a fixed colour ignores it.
    if (id != kUpdateColors || mBackgroundColorRow < 0) return false;
    mBackgroundColor = GetThemeColor(mBackgroundColorRow);
    BuildBackground();
    SetRedrawFlag(true);
    return false;
}

void CGUISlider::OnOutputValue(UserIO_MessageData* message) {
    // Only the event this slider is bound to counts. The value is taken as a scaled one and is not
    // reported back, so output from the program does not return as input.
    if (message && message->userio_event == mOutputId) SetScaledValue(message->GetValue());
}
