/*
 * Runs a rotary control whose position, mValue, is nominally -1 to 1 and is mapped to a range or
 * to snap points. Mouse, MIDI, output messages and a deck's newly bound song reach it through
 * SetValue, which marks the knob for redraw and wakes Tick. Mouse changes go out as a user IO
 * message when one is configured, otherwise mostly as a broadcast, and a bound track gets its gain
 * from the position. MIDI from other threads waits in a mailbox until Run applies it. Draw picks
 * one of three styles and records the value drawn, which lets Tick rest.
 */
#include "gui/panels/GUIKnob.h"

#include "MessageIds.h"
#include "controllers/MIDIManager.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "core/Task.h"
#include "core/TextUtils.h"
#include "deck/DeckManager.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/GUIBitmap.h"
#include "gui/InputState.h"
#include "gui/SkinImages.h"
#include "media/SongInfo.h"
#include "metadata/SongWriterManager.h"
#include "platform/GdiBitmap.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace {

// The keys that make MIDI input a modified one; Caps Lock and the mouse bits do not.
constexpr uint16_t kModifierKeys = kModifierCommand | kModifierShift | kModifierAlt | kModifierCtrl;
// The end stops of the arcs, in radians clockwise from twelve o'clock.
constexpr float kArcEndStop = 2.67f;
// The arc canvas is drawn this many times larger than the knob and reduced.
constexpr int32_t kArcSupersampling = 4;
// In pixels of the enlarged canvas: 8 there is 2 on screen after the fourfold reduction.
constexpr int32_t kArcPenWidth = 8;
constexpr int32_t kLabelFont = 12;
constexpr int32_t kLabelHeight = 9;
constexpr float kPi = std::numbers::pi_v<float>;

intptr_t AsArgument(const void* object) { return reinterpret_cast<intptr_t>(object); }

// The comma-separated numbers of a text.
std::vector<float> ParseNumberList(std::u16string_view text) {
    // Empty entries count too, so "1,,3" gives three numbers and a trailing comma adds one more.
    // The positions of the snap points depend on this count.
    std::vector<float> numbers;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(u',', start), text.size());
        numbers.push_back(static_cast<float>(ParseDecimalNumber(text.substr(start, comma - start))));
        start = comma + 1;
    }
    return numbers;
}

// The value of 0x00RRGGBB as red, green and blue bytes.
void RgbBytes(uint32_t rgb, uint8_t* bytes) { ColorToRgbBytes(rgb & 0xFFFFFFu, bytes); }

// A gain in dB as a linear factor.
double FactorOfDb(double dB) { return std::pow(10.0, dB / 20.0); }

}  // namespace

CGUIKnob::CGUIKnob() { SubscribeInternalMessage(kChangedSongInfo, this); }

CGUIKnob::CGUIKnob(int32_t count, const std::u16string_view* names, const std::u16string_view* values) : CGUIKnob() {
    ApplyXmlAttributes(count, names, values);
}

// Undoes the subscriptions, so the bus keeps no pointer to a destroyed knob. The colour one exists
// only once ApplyKnobAttributes has got past its count check, which mFollowsColors records.
CGUIKnob::~CGUIKnob() {
    UnsubscribeInternalMessage(kChangedSongInfo, this);
    if (mFollowsColors) UnsubscribeInternalMessage(kUpdateColors, this);
}

// --- Attributes ---------------------------------------------------------------------------------

void CGUIKnob::ApplyXmlAttributes(int32_t count, const std::u16string_view* names, const std::u16string_view* values) {
    CGUIElement::ApplyXmlAttributes(count, names, values);
    CGUIMIDIAssignableControl::ApplyXmlAttributes(count, names, values);
    CUserOutputMessageReceiver::ApplyXmlAttributes(count, names, values);
    const int32_t backlit = BindExtraOutput(u"backlit_color_io", count, names, values);
    if (backlit >= 0) mBacklitOutputId = backlit;
    if (UserIO_MessageData* message = ParseUserIOMessageAttributes(count, names, values)) mUserIOMessage.reset(message);
    mLabel.clear();
    mLabelWidth = -1;
    ApplyKnobAttributes(count, names, values);
}

void CGUIKnob::ApplyKnobAttributes(int32_t count, const std::u16string_view* names, const std::u16string_view* values) {
    if (count < 2) return;
    float rangeLow = -1.0f;
    float rangeHigh = 1.0f;
    float value = 0.0f;
    bool hasCtrlClick = false;
    float ctrlClick = 0.0f;
    int32_t centreH = 0;
    int32_t centreV = 0;
    bool disabled = false;
    mBackground = GetThemeColor(kRGBBackground);
    mBackgroundRow = -1;
    mSelectedColor = mUnselectedColor = mBacklitColor = mDisabledColor = ThemedColor();
    const auto color = [](std::u16string_view text) { return ThemedColor{ParseColor(text), FindThemeColorIndex(text)}; };
    for (int32_t i = 0; i < count; ++i) {
        const std::u16string_view name = names[i];
        const std::u16string_view text = values[i];
        if (name == u"bitmap") mBitmapName.assign(text);
        else if (name == u"background") {
            mBackground = ParseColor(text);
            mBackgroundRow = FindThemeColorIndex(text);
        } else if (name == u"mark_radius") mMarkRadius = ParseDecimal(text);
        else if (name == u"mark_length") mMarkLength = static_cast<float>(ParseDecimalNumber(text));
        else if (name == u"num_images") mFrameCount = std::max(1, ParseDecimal(text));
        else if (name == u"range_low") rangeLow = static_cast<float>(ParseDecimalNumber(text));
        else if (name == u"range_high") rangeHigh = static_cast<float>(ParseDecimalNumber(text));
        else if (name == u"value") value = static_cast<float>(ParseDecimalNumber(text));
        else if (name == u"ctrl_click_value") {
            ctrlClick = static_cast<float>(ParseDecimalNumber(text));
            hasCtrlClick = true;
        } else if (name == u"center_h") centreH = static_cast<int32_t>(ParseDecimalNumber(text));
        else if (name == u"center_v") centreV = static_cast<int32_t>(ParseDecimalNumber(text));
        else if (name == u"snap_values") {
            // The k-th of n + 1 values sits at k / n of the travel; fewer than two make no points.
            const std::vector<float> numbers = ParseNumberList(text);
            // "0,50,100" gives fractions 0, 0.5 and 1, which AddSnapPoint turns into positions -1,
            // 0 and 1.
            if (numbers.size() >= 2)
                for (size_t k = 0; k < numbers.size(); ++k)
                    AddSnapPoint(static_cast<float>(k) / static_cast<float>(numbers.size() - 1), numbers[k]);
        } else if (name == u"continuous") mContinuous = IsTrueAttribute(text);
        else if (name == u"clickable") mClickable = IsTrueAttribute(text);
        else if (name == u"ctrl_clickable") mCtrlClickable = IsTrueAttribute(text);
        else if (name == u"draw_arc") mDrawArc = IsTrueAttribute(text);
        else if (name == u"draw_mark") mDrawMark = IsTrueAttribute(text);
        else if (name == u"value_color_selected") mSelectedColor = color(text);
        else if (name == u"value_color_nonselected") mUnselectedColor = color(text);
        else if (name == u"value_color_backlit") mBacklitColor = color(text);
        else if (name == u"value_color_disabled") mDisabledColor = color(text);
        else if (name == u"twelve_oclock_aligned") mTwelveOClock = IsTrueAttribute(text);
        else if (name == u"knob_label") mLabel.assign(text);
        else if (name == u"disabled") disabled = IsTrueAttribute(text);
    }
    // Set before BuildImage, which chooses the image's opacity from it.
    mDisabled = disabled;
    BuildImage();
    // The image gives the size; without one the element keeps the size its attributes gave (else
    // 1 x 1). The layout places it later.
    if (mImage) SetRect(CBigRect(0, mImage->mFrameHeight, 0, mImage->mFrameWidth));
    else if (mRect.right <= mRect.left || mRect.bottom <= mRect.top) SetRect(CBigRect(0, 1, 0, 1));

    // Reset first because SetScaledValue can leave the position alone, with a zero span or with no
    // snap point at or below the value; the knob then rests at the middle.
    mValue = 0.0f;
    mGainSyncFactor = 1.0f;
    mDragSensitivity = 1.0f;
    mDragging = false;
    mCentreX = (mRect.right - mRect.left) / 2;
    mCentreY = (mRect.bottom - mRect.top) / 2;
    mMarkWidthFactor = 2;
    mTrack = nullptr;
    mCurrentFrame = 0;
    mMidiAbsoluteScale = 1.0;
    mAutoGainColor = GetThemeColor(kRGBKnobAutoGain);
    if (!mFollowsColors) {
        SubscribeInternalMessage(kUpdateColors, this);
        mFollowsColors = true;
    }
    // The attributes' range wins over the one the snap points set.
    mRangeLow = rangeLow;
    mRangeHigh = rangeHigh;
    // Without ctrl_click_value the target is the middle of the range. It is then mapped to a
    // position: in a range of 0 to 10, 2.5 becomes 2 * 2.5 / 10 - 1 = -0.5.
    mCtrlClickScaled = hasCtrlClick ? ctrlClick : (rangeLow + rangeHigh) * 0.5f;
    const float span = rangeHigh - rangeLow;
    mCtrlClickValue = span != 0.0f ? 2.0f * (mCtrlClickScaled - rangeLow) / span - 1.0f : 0.0f;
    SetScaledValue(value);
    if (centreH != 0 || centreV != 0) {
        mCentreX = centreH;
        mCentreY = centreV;
    }
    mLastDrawnValue = mValue;
}

// An empty or unknown name leaves the knob without an image; Draw then uses the arc style if it is
// switched on, else draws at most the label.
void CGUIKnob::BuildImage() {
    const EmbeddedImage* image = mBitmapName.empty() ? nullptr : FindSkinImage(mBitmapName);
    if (!image) {
        mImage.reset();
        return;
    }
    mImage = std::make_unique<CGUIBitmap>(image, mFrameCount, mBackground, true, mDisabled ? 0.2f : 1.0f);
}

bool CGUIKnob::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    if (id == kUpdateColors) {
        if (!mBitmapName.empty()) {
            // A colour given as a number stays; a named one takes the profile's.
            if (mBackgroundRow >= 0) mBackground = GetThemeColor(mBackgroundRow);
            BuildImage();
        } else if (mBackgroundRow >= 0 && mImage) {
            // An image that was not built from a name is tinted and reloaded in place, as
            // BuildImage would drop it.
            mBackground = GetThemeColor(mBackgroundRow);
            mImage->mTint = mBackground;
            mImage->LoadPixels();
        }
        for (ThemedColor* c : {&mSelectedColor, &mUnselectedColor, &mBacklitColor, &mDisabledColor})
            if (c->row >= 0) c->rgb = GetThemeColor(c->row);
        mAutoGainColor = GetThemeColor(kRGBKnobAutoGain);
        SetNeedsRedraw(true);
        return false;
    }
    if (id != kChangedSongInfo || !gDeckManager) return false;
    // The announcement names the deck by its address; the deck names its gain knob.
    for (int32_t i = 0; i < gDeckManager->mDeckCount; ++i) {
        const CDeck* deck = gDeckManager->GetDeck(i);
        if (deck && reinterpret_cast<intptr_t>(deck) == q && deck->mGainKnob == this) {
            BindTrackGain(reinterpret_cast<CSongInfo*>(p));
            break;
        }
    }
    return false;
}

// --- Value --------------------------------------------------------------------------------------

void CGUIKnob::SetValue(float value) {
    if (value == mValue) return;
    mValue = value;
    SetNeedsRedraw(true);
    // A resting tick reads the value.
    WakeTicks();
}

void CGUIKnob::SetRange(float low, float high) {
    mRangeLow = low;
    mRangeHigh = high;
}

// Maps -1 to 1 linearly onto the range: 0.5 in a range of 0 to 10 is 0 + 1.5 * 0.5 * 10 = 7.5. In
// snap mode reading has a side effect, as SnapValue moves the knob onto the point it returns.
float CGUIKnob::GetScaledValue() {
    if (mSnapMode) return SnapValue();
    return mRangeLow + (mValue + 1.0f) * 0.5f * (mRangeHigh - mRangeLow);
}

void CGUIKnob::SetScaledValue(float scaled) {
    if (mSnapMode) {
        CLockGuard guard(mSnapLock);
        const SnapPoint* chosen = nullptr;
        // The points are in order of position and the last match wins. With 1, 2 and 4 at
        // positions -1, 0 and 1, a value of 3 picks 2 and position 0; a value below 1 finds
        // nothing and the knob stays put.
        for (const SnapPoint& point : mSnapPoints)
            if (point.scaled <= scaled) chosen = &point;
        if (chosen) SetValue(chosen->position);
    } else {
        const float span = mRangeHigh - mRangeLow;
        // The inverse of GetScaledValue: 7.5 in 0 to 10 gives 0.5. A zero span has no inverse and
        // leaves the position alone.
        if (span != 0.0f) SetValue(2.0f * (scaled - mRangeLow) / span - 1.0f);
    }
    RequestMIDIOutput(0);
}

void CGUIKnob::AddSnapPoint(float fraction, float scaled) {
    CLockGuard guard(mSnapLock);
    mSnapPoints.push_back({2.0f * fraction - 1.0f, scaled});
    mSnapMode = true;
    // SnapValue and StepSnapPoint walk neighbours, so the list must stay sorted by position. The
    // stable sort keeps points of equal position in the order they were added; the range follows
    // the two ends.
    std::stable_sort(mSnapPoints.begin(), mSnapPoints.end(),
                     [](const SnapPoint& a, const SnapPoint& b) { return a.position < b.position; });
    mRangeLow = mSnapPoints.front().scaled;
    mRangeHigh = mSnapPoints.back().scaled;
}

void CGUIKnob::RemoveSnapPoints() {
    CLockGuard guard(mSnapLock);
    mSnapPoints.clear();
    mSnapMode = false;
}

float CGUIKnob::SnapValue() {
    CLockGuard guard(mSnapLock);
    if (mSnapPoints.empty()) return 0.0f;
    for (size_t i = 0; i + 1 < mSnapPoints.size(); ++i) {
        const SnapPoint& lower = mSnapPoints[i];
        const SnapPoint& upper = mSnapPoints[i + 1];
        // Finds the pair around the value. A tie goes to the upper point: 0.5 between positions 0
        // and 1 is not nearer to 0, so the knob moves to 1.
        if (lower.position <= mValue && mValue <= upper.position) {
            const SnapPoint& nearer = (mValue - lower.position < upper.position - mValue) ? lower : upper;
            SetValue(nearer.position);
            return nearer.scaled;
        }
    }
    // No pair encloses a value beyond the ends, and a single point makes no pair; the sign then
    // picks the end.
    const SnapPoint& end = mValue > 0.0f ? mSnapPoints.back() : mSnapPoints.front();
    SetValue(end.position);
    return end.scaled;
}

void CGUIKnob::StepSnapPoint(bool up) {
    CLockGuard guard(mSnapLock);
    if (mSnapPoints.empty()) return;
    // Walks in the direction of travel, with reverse iterators for down. From a point it moves to
    // the next; from the last point, or from a position that matches no point exactly, it goes to
    // the end in that direction.
    const auto step = [this](auto begin, auto end) {
        auto it = begin;
        for (; it != end; ++it) {
            if (it->position == mValue) {
                auto next = std::next(it);
                if (next != end) {
                    SetValue(next->position);
                    return;
                }
                break;
            }
        }
        SetValue(std::prev(end)->position);
    };
    if (up) step(mSnapPoints.begin(), mSnapPoints.end());
    else step(mSnapPoints.rbegin(), mSnapPoints.rend());
}

bool CGUIKnob::WriteValueSetting(std::u16string_view name, int32_t enable) {
    if (name.empty()) return false;
    // A value beyond the end stops (an unclamped scaled value, a restored setting) would turn
    // negative or wrap in the unsigned setting.
    const float value = std::isnan(mValue) ? 0.0f : std::clamp(mValue, -1.0f, 1.0f);
    // Stores the position reversed, in steps of 1/10000: 1 gives 0, 0 gives 10000 and -1 gives
    // 20000.
    if (enable >= 1) WriteSettingDword(name, static_cast<uint32_t>(std::lround((1.0f - value) * 10000.0f)));
    return true;
}

// --- Disabled state, colours --------------------------------------------------------------------

void CGUIKnob::SetDisabled(bool disabled) {
    if (disabled == mDisabled) return;
    mDisabled = disabled;
    if (mImage) {
        const float opacity = disabled ? 0.2f : 1.0f;
        if (mImage->mOpacity != opacity) {
            mImage->mOpacity = opacity;
            mImage->LoadPixels();
        }
    }
    SetNeedsRedraw(true);
}

uint32_t CGUIKnob::GetValueColor() const {
    if (mDisabled) return mDisabledColor.rgb;
    if (mBacklit) return mBacklitColor.rgb;
    return mSelectedColor.rgb;
}

// --- Track gain ---------------------------------------------------------------------------------

float CGUIKnob::AutoGainBase() const {
    return mTrack ? mAutoGainTargetOffset + static_cast<float>(mTrack->mAutoGain) : mAutoGainTargetOffset;
}

// A null song lets go of the track. The knob does not own the song, and the gain methods check the
// pointer for null first.
void CGUIKnob::BindTrackGain(CSongInfo* song) {
    mTrack = song;
    SetNeedsRedraw(true);
    mGainActive = false;
    if (!song) return;
    if (mAutoGain && song->mHasAutoGain) {
        mGainActive = true;
        // The parts add up in dB: an auto gain of -4, an adjustment of 1 and an offset of 0 make
        // -3 dB, a factor of about 0.71. The position is limited to the knob's span, the factor is
        // not; a sum of 30 dB or more either way is dropped for a factor of 1.
        const float a = static_cast<float>(song->mAutoGainAdjust + song->mAutoGain) + mAutoGainTargetOffset;
        const double factor = FactorOfDb(a);
        if (a > -30.0f && a < 30.0f) {
            SetValue(std::clamp(a, -kGainSpanDb, kGainSpanDb) / kGainSpanDb);
            // A sync factor other than 1 tells the next Tick to take the position from mGain[1].
            // The explicit wake is needed because SetValue wakes nothing if the position is
            // unchanged.
            mGainSyncFactor = static_cast<float>(factor);
            WakeTicks();
            song->mGain[0] = factor;
        } else {
            song->mGain[0] = 1.0;
        }
        return;
    }
    song->mGain[0] = 1.0;
}

void CGUIKnob::SetTrackFactors(double dB) {
    const double factor = FactorOfDb(dB);
    // Both gains get the same factor, about 2 for 6 dB. A factor above the limit is skipped and
    // the track keeps its old gains.
    if (mTrack && factor <= kLargestGainFactor) mTrack->mGain = {factor, factor};
}

void CGUIKnob::WriteTrackGain(bool adjustment) {
    if (!mTrack) return;
    SetTrackFactors(mValue * kGainSpanDb);
    // Stores only what the user added to the automatic part, so that BindTrackGain's sum gives the
    // knob's dB again: a knob at 3 dB over a base of -4 stores 7, and 7 - 4 is 3.
    if (adjustment && mAutoGain) mTrack->mAutoGainAdjust = mValue * kGainSpanDb - AutoGainBase();
}

void CGUIKnob::ResetTrackGain(double dB) {
    if (!mTrack) return;
    SetTrackFactors(dB);
    if (!mAutoGain) return;
    mTrack->mAutoGainAdjust = 0.0;
    QueueTrack(false);
}

void CGUIKnob::QueueTrack(bool gainQueue) {
    if (!mTrack || !gSongWriterManager) return;
    AddToWriterQueue(gainQueue ? gSongWriterManager->mGainQueue : gSongWriterManager->mTagsQueue, mTrack);
}

// --- Reporting ----------------------------------------------------------------------------------

bool CGUIKnob::SendValue(bool fromMidi) {
    if (!mUserIOMessage) return false;
    const int32_t id = mUserIOMessage->userio_event;
    UserIO_FloatMessageData* message =
        NewUserIOFloatMessage(id, mUserIOMessage->deck_set, mUserIOMessage->deck_id, GetScaledValue());
    message->userio_property = mUserIOProperty;
    if (fromMidi) message->source_flags |= kUserIOSourceMidiMappedControl;
    if (mThreadSafe) SendUserIOMessage(id, message, false);
    else QueueUserIOMessage(id, message);
    return true;
}

void CGUIKnob::Report(bool refreshMidiOut) {
    if (SendValue(false)) return;
    mLastSent = GetScaledValue();
    if (refreshMidiOut) RequestMIDIOutput(0);
    // The receivers read the value during their call.
    BroadcastMessage(GetEventForModifiers(0), AsArgument(&mLastSent), AsArgument(this));
}

void CGUIKnob::RequestMIDIOutput(int32_t) {
    mRequestedState = 4;
    if (mMIDIOutputBound && gMIDIManager) {
        // The cast comes before the conversion to an integer: with several base classes the part's
        // address can differ from the knob's, and an integer carries no type to correct it later.
        const auto part = AsArgument(static_cast<CMIDIOutCapableControl*>(this));
        PostBusMessage(kMIDIOutCapableControlChanged, part, part);
    }
}

uint8_t CGUIKnob::GetMIDIOutputValue(int32_t, int32_t) {
    const float scaled = GetScaledValue();
    // A range of exactly 0 to 1 is stretched to MIDI's 0 to 127, so 0.5 becomes 63.5 and rounds to
    // 64. Other ranges go out as their own numbers, rounded and cut to the low byte.
    const float out = (mRangeLow == 0.0f && mRangeHigh == 1.0f) ? scaled * 127.0f : scaled;
    return static_cast<uint8_t>(std::lround(out) & 0xFF);
}

void CGUIKnob::OnOutputValue(UserIO_MessageData* message) {
    if (!message) return;
    if (message->userio_event == mBacklitOutputId) {
        mBacklit = message->GetBool();
        SetNeedsRedraw(true);
        return;
    }
    if (message->userio_event != mOutputId) return;
    // An incoming value must not pull the knob away from the pointer during a drag; a knob without
    // a user IO message accepts it even then.
    if (mUserIOMessage && mDragging) return;
    const float v = message->GetValue();
    // An int message is a share of the range, so 1 in a range of 0 to 10 becomes 10; other types
    // carry the scaled value itself.
    if (message->value_type == kUserIOIntValue) SetScaledValue(mRangeLow + v * (mRangeHigh - mRangeLow));
    else SetScaledValue(v);
}

// --- Mouse --------------------------------------------------------------------------------------

bool CGUIKnob::HitTest(int32_t x, int32_t y) { return mRect.ContainsPoint(x, y); }

bool CGUIKnob::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    if (mDisabled || !mClickable) return false;
    if ((modifiers & kModifierCtrl) && !mSnapMode && mCtrlClickable) {
        SetValue(mCtrlClickValue);
        ResetTrackGain(mValue * kGainSpanDb);
        Report(true);
        return false;
    }
    if ((modifiers & kModifierAlt) && !mSnapMode) {
        if (mTrack) {
            // Back to the gain without the user's part: the base if the track has an auto gain,
            // else 0 dB.
            const float a = mTrack->mHasAutoGain ? AutoGainBase() : 0.0f;
            SetValue(a / kGainSpanDb);
            ResetTrackGain(a);
        }
        Report(false);
        return false;
    }
    mDragSensitivity = (modifiers & kModifierShift) ? kFineDragSensitivity : 1.0f;
    mDragStartX = x;
    mDragStartY = y;
    // The drag is measured from this start rather than from the last move, so movement too small
    // to reach the next snap point still adds up.
    mDragStartValue = mValue;
    mDragging = true;
    SetNeedsRedraw(true);
    return false;
}

bool CGUIKnob::OnMouseDrag(int32_t x, int32_t y) {
    if (mDisabled) return false;
    // Moving right and moving up both raise the value: 10 right and 5 up count as 15 pixels. After
    // a click that began no drag the position is kept, but it is still reported below.
    float value = mValue;
    if (mDragging)
        value = static_cast<float>((x - mDragStartX) - (y - mDragStartY)) * mDragSensitivity * kDragScale +
                mDragStartValue;
    if (mContinuous) {
        if (value < -1.0f) value = 1.0f;
        else if (value > 1.0f) value = -1.0f;
    } else {
        value = std::clamp(value, -1.0f, 1.0f);
    }
    SetValue(value);
    if (mSnapMode) SnapValue();
    if (mTrack) {
        WriteTrackGain(true);
        if (mAutoGain) QueueTrack(false);
    }
    mLastSent = GetScaledValue();
    RequestMIDIOutput(0);
    if (!SendValue(false)) BroadcastMessage(GetEventForModifiers(0), AsArgument(&mLastSent), AsArgument(this));
    return false;
}

bool CGUIKnob::OnMouseUp(int32_t, int32_t, uint16_t) {
    if (mDisabled) return false;
    if (mTrack) {
        WriteTrackGain(true);
        QueueTrack(true);
        if (mAutoGain) QueueTrack(false);
    }
    // Cleared before the final send, so that an output value sent in answer is no longer ignored
    // by OnOutputValue.
    mDragging = false;
    SetNeedsRedraw(true);
    SendValue(false);
    return false;
}

// --- MIDI ---------------------------------------------------------------------------------------

void CGUIKnob::OnMidiValue(float value, uint16_t modifiers, const MIDIInputEvent*) {
    mMidi.PutValue({value, modifiers});
    HandToGUIThread();
}

bool CGUIKnob::OnMidiRelative(int32_t direction, int32_t steps, int32_t, int32_t) {
    if (direction != 0 && direction != 1) return false;
    mMidi.AddSteps(direction, steps);
    HandToGUIThread();
    return true;
}

void CGUIKnob::HandToGUIThread() {
    // On the scheduler's own thread the input is applied at once. From another thread the task is
    // only activated and woken, and Run applies the input, so that MIDI changes the knob's state
    // on one thread.
    if (gTaskScheduler.IsOwnerThread()) {
        ApplyPendingMidi();
        return;
    }
    Activate();
    Wake();
}

void CGUIKnob::ApplyPendingMidi() {
    CMidiMailbox<MidiValue>::Contents input;
    if (!mMidi.Take(input)) return;
    // The value goes first, so the steps count from it.
    if (input.hasValue) ApplyMidiValue(input.value.value, input.value.modifiers);
    if (input.steps != 0) ApplyMidiSteps(input.steps);
}

void CGUIKnob::BroadcastMidiEvent(uint16_t modifiers, bool withValue) {
    BroadcastMessage(GetEventForModifiers(modifiers), withValue ? AsArgument(&mLastSent) : 0, AsArgument(this));
}

void CGUIKnob::ApplyMidiValue(float x, uint16_t modifiers) {
    uint16_t keys = modifiers & kModifierKeys;
    if ((keys & kModifierCtrl) && !mSnapMode && mCtrlClickable) {
        // A Ctrl-held control resets the knob on its press, not on its release.
        if (x == 0.0f) return;
        // Resets to the middle position, a gain factor of 1 and, with auto gain, an adjustment
        // that cancels the base: a base of -4 dB stores 4. This branch sends no report.
        SetValue(0.0f);
        if (mTrack) {
            mTrack->mGain = {1.0, 1.0};
            if (mAutoGain) mTrack->mAutoGainAdjust = -AutoGainBase();
            QueueTrack(false);
        }
        return;
    }
    // Ctrl alone means nothing to a knob without a Ctrl reset, so the input counts as unmodified.
    // Input that still has a modifier after this is ignored.
    if (keys == kModifierCtrl && !mCtrlClickable) keys = 0;
    if (keys != 0) return;
    // x is a share of the range: 0.25 in a range of -1 to 1 gives -0.5 at a scale of 1.
    SetScaledValue(static_cast<float>(mRangeLow + x * (mRangeHigh - mRangeLow) * mMidiAbsoluteScale));
    if (mTrack) {
        WriteTrackGain(true);
        QueueTrack(false);
        return;
    }
    if (SendValue(true)) return;
    mLastSent = GetScaledValue();
    BroadcastMidiEvent(modifiers, true);
}

void CGUIKnob::ApplyMidiSteps(int64_t steps) {
    if (mSnapMode) {
        // One step moves one point, and StepSnapPoint stays at the end once it is reached.
        for (int64_t n = 0; n < std::abs(steps); ++n) StepSnapPoint(steps > 0);
    } else {
        SetScaledValue(GetScaledValue() + static_cast<float>(steps) * kMidiRelativeStep * (mRangeHigh - mRangeLow));
    }
    if (mAttached && mVisible) SetNeedsRedraw(true);
    if (!SendValue(true)) BroadcastMidiEvent(0, false);
}

float CGUIKnob::GetUrgency(uint32_t now) {
    // Waiting MIDI asks for a run even when the base class has nothing due.
    if (mMidi.IsPending()) return 1.0f;
    // A value a controller's thread leaves in the mailbox wakes the task (HandToGUIThread).
    return CGUITaskElement::GetUrgency(now);
}

void CGUIKnob::Run() {
    ApplyPendingMidi();
    if (!mAttached) {
        // Back out of the scheduler, unless more input came meanwhile.
        Deactivate();
        // Checked after Deactivate, because input that arrived just before it had its activation
        // undone.
        if (mMidi.IsPending()) Activate();
        return;
    }
    // The run may have been for the mailbox alone, so the base class works only if it has
    // something due.
    if (CGUITaskElement::GetUrgency(platform::MillisecondClock()) > 0.0f) CGUITaskElement::Run();
}

// --- Tick and drawing ---------------------------------------------------------------------------

void CGUIKnob::Tick() {
    if (RedrawFlag()) return;
    if (mValue != mLastDrawnValue) SetNeedsRedraw(true);
    if (mTrack && mGainSyncFactor != 1.0f) {
        mGainSyncFactor = 1.0f;
        const double second = mTrack->mGain[1];
        // Turns the factor back into dB: 0.5 is about -6. Zero or a negative factor has no usable
        // logarithm and puts the knob at its lower end.
        const float dB = second > 0.0 ? static_cast<float>(20.0 * std::log10(second)) : -kGainSpanDb;
        SetValue(std::clamp(dB / kGainSpanDb, -1.0f, 1.0f));
        SetNeedsRedraw(true);
    }
    // Drawn with its value and no gain to take over: only a new value or gain factor (which wake the
    // ticks) gives the tick work again.
    if (mValue == mLastDrawnValue && !(mTrack && mGainSyncFactor != 1.0f)) RestTick();
}

void CGUIKnob::Draw() {
    // The parent's background goes down first, since both the image and the arc canvas, which
    // copies it, are drawn on top.
    if (mImage && mImage->mTint == CGUIBitmap::kNoTint) PaintParentBackground(nullptr);
    if (mImage && mFrameCount >= kFrameModeFrames) DrawFrameMode();
    else if (mDrawArc || mDrawMark) DrawArcMode();
    else if (mImage) DrawImageMode();
    mLastDrawnValue = mValue;
    if (!mLabel.empty()) DrawLabel();
    Invalidate();
    SetRedrawFlag(false);
}

void CGUIKnob::DrawFrameMode() {
    const float share = std::clamp((mValue + 1.0f) * 0.5f, 0.0f, 1.0f);
    // Cutting off the fraction means the last frame appears only at the top end: with 64 frames,
    // position 0 gives 63 * 0.5 = 31.5 and so frame 31.
    mCurrentFrame = static_cast<int32_t>(static_cast<float>(mFrameCount - 1) * share);
    mImage->DrawFrame(mRect.left, mRect.top, mCurrentFrame, false);
}

// Draws the image, then blends a white mark over it pixel by pixel in fixed point. Each pixel is
// turned back by the knob's angle, so that u measures its distance across the mark and v, negated,
// its distance from the centre along it.
void CGUIKnob::DrawImageMode() {
    mImage->DrawFrame(mRect.left, mRect.top, mCurrentFrame, false);
    uint32_t* pixels = nullptr;
    int32_t stride = 0;
    const CGUIBitmap* target = GetPrivateBitmap() ? GetPrivateBitmap() : gDrawTarget;
    if (!target || !GetPixelBuffer(pixels, stride)) return;
    // The element's top-left inside the bitmap written, to skip what lies outside it.
    const int32_t originX = GetPrivateBitmap() ? 0 : mRect.left;
    const int32_t originY = GetPrivateBitmap() ? 0 : mRect.top;
    const int32_t R = mMarkRadius;
    const float L = mMarkLength;
    // The angle is negative because the pixels are turned, not the mark. The end stops, at 3.4 *
    // pi / 4, lie 153 degrees either side of twelve, while a continuous knob covers the full 180.
    const float t = mContinuous ? -mValue * kPi : -(mValue * 3.4f * kPi * 0.25f);
    const auto sinT = static_cast<int64_t>(std::sin(t) * 65536.0f);
    const auto cosT = static_cast<int64_t>(std::cos(t) * 65536.0f);
    // These peaks make soft edges: coverage falls by 256 per pixel and is clamped to 255. With a
    // width factor of 2 the peak is 382, so half a pixel off the axis gives 254, one pixel 126 and
    // one and a half nothing.
    const int64_t widthPeak = (mMarkWidthFactor + 1) * 255 / 2;
    const auto lengthPeak = static_cast<int64_t>((L + 1.0f) * 127.5f);
    // The mark's middle lies half its length inside the radius: with a radius of 10 and a length
    // of 4 it is centred 8 pixels out and runs from 6 to 10.
    const auto shift = static_cast<int64_t>(static_cast<float>(R) * 65536.0f - L * 32768.0f);
    // An automatic gain shows the mark at a quarter of its strength, except during a drag.
    const int64_t divisor = (mGainActive && !mDragging) ? 4 : 1;
    for (int32_t i = -R; i <= R; ++i) {
        const int32_t py = mCentreY + i;
        if (originY + py < 0 || originY + py >= target->Height()) continue;
        // x = j + 0.5, y = i + 0.5, in 16.16.
        const int64_t y = int64_t(i) * 65536 + 32768;
        int64_t x = int64_t(-R) * 65536 + 32768;
        int64_t u = (x * cosT - y * sinT) >> 16;
        int64_t v = (x * sinT + y * cosT) >> 16;
        // One pixel to the right changes u by cosT and v by sinT, which saves the multiplications.
        // The steps stand in the loop header so that skipped pixels still advance them.
        for (int32_t j = -R; j <= R; ++j, u += cosT, v += sinT) {
            const int32_t px = mCentreX + j;
            if (originX + px < 0 || originX + px >= target->Width()) continue;
            const int64_t a1 = std::clamp<int64_t>(widthPeak - std::llabs(u) / 256, 0, 255);
            const int64_t a2 = std::clamp<int64_t>(lengthPeak - std::llabs(v + shift) / 256, 0, 255);
            const auto w = static_cast<uint32_t>((a2 / divisor) * a1 / 256);
            if (w == 0) continue;
            // The buffer starts at the element's corner, so px and py go in without the origin and
            // can be negative where the mark reaches past it.
            uint32_t& pixel = pixels[ptrdiff_t(py) * stride + px];
            uint32_t out = 0xFF000000u;
            for (int32_t s = 0; s < 24; s += 8) {
                const uint32_t c = (pixel >> s) & 0xFF;
                // Mixes towards white: a channel of 100 with a weight of 127 becomes 100 * 128 /
                // 256 + 127 = 177.
                out |= std::min<uint32_t>(255, c * (255 - w) / 256 + w) << s;
            }
            pixel = out;
        }
    }
}

void CGUIKnob::DrawArcs(platform::GdiDc& dc, int32_t centre, int32_t radius, float angle) {
    // Angles run clockwise from twelve; sin(p - pi / 2) is -cos(p), so angle 0 lands straight
    // above the centre.
    const auto point = [&](float p) {
        return std::pair<int32_t, int32_t>{centre + static_cast<int32_t>(static_cast<float>(radius) * std::sin(p)),
                                           centre + static_cast<int32_t>(static_cast<float>(radius) * std::sin(p - kPi / 2))};
    };
    const platform::Rect box{centre - radius, centre - radius, centre + radius, centre + radius};
    const auto [lx, ly] = point(-kArcEndStop);
    const auto [ax, ay] = point(angle);
    const auto [rx, ry] = point(kArcEndStop);
    // At an end stop the two ends of the arc would coincide, and GDI draws such an arc as a whole
    // ellipse. The exact comparison holds because DrawArcMode clamps the angle to these same
    // constants.
    if (angle != -kArcEndStop) {
        dc.SetPen(GetValueColor() & 0xFFFFFFu, kArcPenWidth);
        dc.Arc(box, lx, ly, ax, ay);
    }
    if (angle != kArcEndStop) {
        dc.SetPen((mGainActive ? mAutoGainColor : mUnselectedColor.rgb) & 0xFFFFFFu, kArcPenWidth);
        dc.Arc(box, ax, ay, rx, ry);
    }
}

// The value arc runs between twelve and the pointer, and the rest fills both sides: at an angle of
// -1 the pieces are -2.67 to -1, -1 to 0 and 0 to 2.67. At 0 the value arc is empty and skipped.
void CGUIKnob::DrawArcsFromTwelve(platform::GdiDc& dc, int32_t centre, int32_t radius, float angle) {
    const auto point = [&](float p) {
        return std::pair<int32_t, int32_t>{centre + static_cast<int32_t>(static_cast<float>(radius) * std::sin(p)),
                                           centre + static_cast<int32_t>(static_cast<float>(radius) * std::sin(p - kPi / 2))};
    };
    const platform::Rect box{centre - radius, centre - radius, centre + radius, centre + radius};
    const uint32_t value = GetValueColor() & 0xFFFFFFu;
    const uint32_t rest = (mGainActive ? mAutoGainColor : mUnselectedColor.rgb) & 0xFFFFFFu;
    const auto arc = [&](float from, float to, uint32_t colour) {
        const auto [x0, y0] = point(from);
        const auto [x1, y1] = point(to);
        // An arc whose ends share a row or a column is too short to draw (or would be a whole circle).
        if (x0 == x1 || y0 == y1) return;
        dc.SetPen(colour, kArcPenWidth);
        dc.Arc(box, x0, y0, x1, y1);
    };
    if (angle < 0.0f) {
        arc(-kArcEndStop, angle, rest);
        arc(angle, 0.0f, value);
        arc(0.0f, kArcEndStop, rest);
    } else {
        arc(-kArcEndStop, 0.0f, rest);
        arc(0.0f, angle, value);
        arc(angle, kArcEndStop, rest);
    }
}

void CGUIKnob::DrawArcMode() {
    const int32_t W = mRect.right - mRect.left;
    if (W <= 2) return;
    const int32_t big = kArcSupersampling * W;
    if (!mArcCanvas4x) mArcCanvas4x = std::make_unique<CGUIBitmap>(CBigRect(0, big, 0, big));
    if (!mArcCanvas) mArcCanvas = std::make_unique<CGUIBitmap>(CBigRect(0, W, 0, W));
    if (!mArcCanvas4x->mDC || !mArcCanvas->mDC) return;
    platform::GdiDc& dc = *mArcCanvas4x->mDC;
    const uint32_t tint = mImage ? mImage->mTint : GetThemeColor(kRGBBackground);
    if (tint == CGUIBitmap::kNoTint && gDrawTarget && gDrawTarget->Surface() && !GetPrivateBitmap()) {
        // The parent's background, painted under the element already, enlarged.
        dc.StretchCopy(platform::Rect{0, 0, big, big}, *gDrawTarget->Surface(),
                       platform::Rect{mRect.left, mRect.top, mRect.left + W, mRect.top + W});
    } else {
        dc.FillRect(platform::Rect{0, 0, big, big}, tint & 0xFFFFFFu);
    }
    // Half of the enlarged canvas. For a width of 40 the canvas is 160, the centre 80 and the
    // radius 76, which leaves 4 at the edge for half the pen.
    const int32_t centre = 2 * W;
    const int32_t radius = kArcSupersampling * (W / 2 - 1);
    // 0.85 * pi is about 2.6704, just past the stop of 2.67, so positions -1 and 1 clamp to the
    // exact stop that DrawArcs tests for.
    const float angle = std::clamp(mValue * 0.85f * kPi, -kArcEndStop, kArcEndStop);
    if (mDrawArc) {
        if (mTwelveOClock) DrawArcsFromTwelve(dc, centre, radius, angle);
        else DrawArcs(dc, centre, radius, angle);
    }
    if (mDrawMark) {
        const int32_t px = centre + static_cast<int32_t>(static_cast<float>(radius) * std::sin(angle));
        const int32_t py = centre + static_cast<int32_t>(static_cast<float>(radius) * std::sin(angle - kPi / 2));
        dc.SetPen(GetValueColor() & 0xFFFFFFu, kArcPenWidth);
        // Here mMarkLength is a share of the radius, not pixels as in DrawImageMode: 0.25 starts
        // the line a quarter of the way in and draws it out to the rim.
        dc.MoveTo(px + static_cast<int32_t>(mMarkLength * static_cast<float>(centre - px)),
                  py + static_cast<int32_t>(mMarkLength * static_cast<float>(centre - py)));
        dc.LineTo(px, py);
    }
    mArcCanvas->mDC->StretchCopy(platform::Rect{0, 0, W, W}, *mArcCanvas4x->Surface(), platform::Rect{0, 0, big, big});
    if (mImage) mImage->BlitAt(mRect.left, mRect.top);
    mArcCanvas->BlitAt(mRect.left, mRect.top);
}

void CGUIKnob::DrawLabel() {
    if (!gCurrentDC) return;
    if (GetFont(kLabelFont)) SelectFont(kLabelFont);
    // Measured once per label, after the font is selected, so that the kept width belongs to the
    // font used for drawing.
    if (mLabelWidth < 0) mLabelWidth = GetTextWidth(mLabel.c_str());
    const int32_t mid = mRect.left + (mRect.right - mRect.left) / 2;
    const CBigRect rect(mRect.bottom - kLabelHeight, mRect.bottom, mid - mLabelWidth / 2, mid + mLabelWidth / 2);
    uint8_t text[3];
    uint8_t background[3];
    RgbBytes(GetThemeColor(kRGBUnselectedText), text);
    RgbBytes(mImage ? mImage->mTint : GetThemeColor(kRGBBackground), background);
    SetTextColors(text, background);
    DrawTextInRect(mLabel.c_str(), &rect, platform::TextFormat::kCenter);
}
