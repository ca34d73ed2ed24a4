/*
 * Turns peak levels in dB into numbers of lit segments, draws them and offers them as MIDI output
 * values. Tick pulls values through TakePeaks, scales them with Fraction and asks for a drawing
 * and a MIDI update only when something visible changed; Draw and GetMIDIOutputValue then use the
 * stored levels. Reading a peak also consumes it, so each source should have one reader. The
 * segment count follows from the size and the skin's segment pitch, so the pitch must be set
 * before meters are sized.
 */
#include "gui/deck/GUILevelMeter.h"

#include "MessageIds.h"
#include "audio/AudioProcessingComponent.h"
#include "controllers/MIDIManager.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "deck/TurntableDecoder.h"
#include "gui/CanvasDraw.h"
#include "gui/ColorManager.h"
#include "gui/GUIBitmap.h"
#include "gui/LayoutManager.h"
#include "gui/SkinImages.h"

#include <algorithm>
#include <cmath>

LevelMeterSegments gLevelMeterSegments;

// A vertical image 24 pixels high gives a pitch of 8. A missing image leaves 0, which Pitch
// replaces with its default.
void InitLevelMeterSegments() {
    const EmbeddedImage* vertical = FindEmbeddedImage(u"gLevel_LED_ON.png");
    const EmbeddedImage* horizontal = FindEmbeddedImage(u"gLevel_LED_Horizontal_ON.png");
    gLevelMeterSegments.vertical = vertical ? vertical->height / 3 : 0;
    gLevelMeterSegments.horizontal = horizontal ? horizontal->width / 3 : 0;
}

namespace {

// The LED images hold three frames: the top segment, the two below it, and all the others.
constexpr int32_t kLedFrames = 3;
// How many segments the layout size assumes along a meter that may grow.
constexpr int32_t kLayoutSegments = 6;
constexpr uint32_t kPlainBarColour = 0x00CC00;
// Far below what a shown meter waiting for its drawing reports, which starts at -0.02 right after
// a run.
constexpr float kNotDue = -10.0f;

}  // namespace

CGUILevelMeter::CGUILevelMeter(int32_t count, const std::u16string_view* names, const std::u16string_view* values) {
    CTask::SetName(u"CGUILevelMeter");
    SetResizable(false, true);
    SubscribeInternalMessage(kChangedSongDeck, this);
    ApplyXmlAttributes(count, names, values);
}

CGUILevelMeter::CGUILevelMeter() {
    CTask::SetName(u"CGUILevelMeter");
    SetResizable(false, true);
    SubscribeInternalMessage(kChangedSongDeck, this);
    MakeImages();
}

CGUILevelMeter::~CGUILevelMeter() {
    UnsubscribeInternalMessage(kChangedSongDeck, this);
    if (mFollowsColors) UnsubscribeInternalMessage(kUpdateColors, this);
}

void CGUILevelMeter::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                        const std::u16string_view* values) {
    ParseLayoutAttributes(count, names, values);
    CGUIElement::ApplyXmlAttributes(count, names, values);
    for (int32_t i = 0; i < count; ++i) {
        const std::u16string_view name = names[i], value = values[i];
        if (name == u"draw_bars") {
            mDrawBars = value == u"true";
        } else if (name == u"stereo") {
            mStereo = value == u"true";
        } else if (name == u"horizontal") {
            mHorizontal = value == u"true";
            // A row grows in width instead of height. An explicit false only withdraws the
            // horizontal growth and leaves the vertical setting as it was.
            if (mHorizontal)
                SetResizable(true, false);
            else
                mResizableH = false;
        } else if (name == u"background") {
            mBackground = ParseColor(value);
            mBackgroundRow = FindThemeColorIndex(value);
            // mFollowsColors keeps the subscription single when attributes are applied again, and
            // tells the destructor whether there is one to remove.
            if (!mFollowsColors) SubscribeInternalMessage(kUpdateColors, this);
            mFollowsColors = true;
        } else if (name == u"output_id") {
            mHasOutputId = true;
            mOutputId = ParseDecimal(value);
        } else if (name == u"size") {
            // The segment count set here only serves GetLayoutHeight for a meter of fixed height,
            // since SetSize below computes it anew. mMidiRange keeps the given number as the scale
            // for MIDI output.
            mSegments = mMidiRange = ParseDecimal(value);
        }
    }
    // The order matters: the images need the final orientation and background, and the layout size
    // needs the frame size of the lit image.
    MakeImages();
    SetSize(GetLayoutWidth(), GetLayoutHeight());
}

void CGUILevelMeter::MakeImages() {
    const EmbeddedImage* unlit = FindSkinImage(mHorizontal ? u"gLevel_LED_Horizontal_OFF.png" : u"gLevel_LED_OFF.png");
    const EmbeddedImage* lit = FindSkinImage(mHorizontal ? u"gLevel_LED_Horizontal_ON.png" : u"gLevel_LED_ON.png");
    // A missing image leaves a null pointer, which the layout methods count as size 0 and
    // DrawColumn skips.
    mUnlit = unlit ? std::make_unique<CGUIBitmap>(unlit, kLedFrames, mBackground, mHorizontal, 1.0f) : nullptr;
    mLit = lit ? std::make_unique<CGUIBitmap>(lit, kLedFrames, mBackground, mHorizontal, 1.0f) : nullptr;
}

int32_t CGUILevelMeter::Pitch() const {
    const int32_t pitch = mHorizontal ? gLevelMeterSegments.horizontal : gLevelMeterSegments.vertical;
    // The fallback also keeps SetSize from dividing by zero when the skin gave no pitch.
    return pitch > 0 ? pitch : 8;
}

// A layout's min_width and min_height hold as the least size, so that a meter the layout makes
// longer has the segments to fill it.
int32_t CGUILevelMeter::GetLayoutWidth() {
    const int32_t frame = mLit ? mLit->mFrameWidth : 0;
    if (mHorizontal) return std::max(kLayoutSegments * frame, mMinWidth);
    return std::max(mStereo ? 2 * frame : frame, mMinWidth);
}

int32_t CGUILevelMeter::GetLayoutHeight() {
    const int32_t frame = mLit ? mLit->mFrameHeight : 0;
    if (mHorizontal) return std::max(mStereo ? 2 * frame : frame, mMinHeight);
    // A meter that may grow asks for six segments and gets more from the layout; a fixed one asks
    // for exactly its `size` in segments.
    return std::max(mResizableV ? kLayoutSegments * frame : frame * mSegments, mMinHeight);
}

void CGUILevelMeter::SetSize(int32_t width, int32_t height) {
    CGUIElement::SetSize(width, height);
    mWidth = width;
    mHeight = height;
    // Rounds down to whole segments: a height of 100 with a pitch of 8 gives 12 segments and
    // leaves 4 pixels over.
    mSegments = std::max(width, height) / Pitch();
}

void CGUILevelMeter::AttachToContainer(CGUILayoutContainer* container) {
    CGUITaskElement::AttachToContainer(container);
    // Whatever the sources gathered while the meter was away is stale.
    if (mLeftSource || mRightSource) {
        if (mLeftSource) mLeftSource->ReadPeakLevel(2);
        if (mRightSource) mRightSource->ReadPeakLevel(2);
    } else if (mStereoSource) {
        mStereoSource->ReadPeakLevel(2);
    } else if (CTurntableDecoder* decoder = mDeckId >= 0 ? GetDecoder() : nullptr) {
        decoder->ReadPeakLevel(0);
        decoder->ReadPeakLevel(1);
    }
}

bool CGUILevelMeter::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    if (id == kChangedSongDeck) {
        // Unlike the key display, this needs an exact match of the player manager, so a null q
        // does not reach a meter that has one.
        if (p != mDeckId || q != reinterpret_cast<intptr_t>(mPlayerManager)) return false;
        mLeftLevel = mRightLevel = 0;
        mPlainLevel = kNothing;
        SetNeedsRedraw(true);
        return true;
    }
    if (id == kUpdateColors) {
        // A fixed background has a negative row and keeps its colour.
        if (mBackgroundRow >= 0) mBackground = GetThemeColor(mBackgroundRow);
        for (CGUIBitmap* image : {mUnlit.get(), mLit.get()}) {
            if (!image) continue;
            // The tint must be set before LoadPixels, which makes the pixels again with it.
            image->mTint = mBackground;
            image->LoadPixels();
        }
        SetNeedsRedraw(true);
    }
    return false;
}

void CGUILevelMeter::RequestMIDIOutput(int32_t) {
    mRequestedState = 6;
    if (mMIDIOutputBound && gMIDIManager) {
        // The cast to the MIDI base comes first because, with several base classes, its address
        // can differ from that of the meter; receivers must get the address of the base part.
        const auto part = reinterpret_cast<intptr_t>(static_cast<CMIDIOutCapableControl*>(this));
        PostBusMessage(kMIDIOutCapableControlChanged, part, part);
    }
}

uint8_t CGUILevelMeter::GetMIDIOutputValue(int32_t index, int32_t count) {
    // A meter shorter than one pitch has no segments, and both formulas below divide by their
    // number.
    if (mSegments <= 0) return 0;
    if (count <= 2) return static_cast<uint8_t>(mMidiRange / mSegments * (index == 0 ? mLeftLevel : mRightLevel));
    const int32_t half = count / 2;
    const int32_t level = index < half ? mLeftLevel : mRightLevel;
    const int32_t led = index < half ? index : index - half;
    // Rescales the level from segments to the MIDI range. With 12 segments, a range of 6 and a
    // level of 6, the limit is 6 * 6 / 12 = 3, so LEDs 0 to 2 of that half are lit.
    return led < level * mMidiRange / mSegments ? 127 : 0;
}

float CGUILevelMeter::GetUrgency(uint32_t now) {
    if (!(mVisible && NeedsRedraw())) return kNotDue;
    // Milliseconds become seconds, and the result passes zero 20 ms after the last run: 50 ms
    // gives 0.03.
    return static_cast<float>(now - mLastRunTime.load(std::memory_order_relaxed)) / 1000.0f - 0.02f;
}

// With the default range, top 0 and offset 30, a value of -15 dB gives 15 / 30 = 0.5. Values
// outside the range are clamped, so kNothing and kSilence both come out as 0, and a range of no
// extent gives 0 rather than a division by zero.
float CGUILevelMeter::Fraction(float db) const {
    const float span = mRangeTop + mRangeOffset;
    if (span == 0.0f) return 0.0f;
    return std::clamp((mRangeOffset + db) / span, 0.0f, 1.0f);
}

void CGUILevelMeter::SetSources(CAudioProcessingComponent* stereo, CAudioProcessingComponent* left,
                                CAudioProcessingComponent* right) {
    mStereoSource = stereo;
    mLeftSource = left;
    mRightSource = right;
    // A computed level is never negative, so -1 differs from each of them and forces a change at
    // the next tick, even if the new source has nothing to report.
    mLastLeft = mLastRight = -1;
}

namespace {

// A node side's value in dB: the louder of its channels; 0 dB without a node.
float SideOf(CAudioProcessingComponent* node) { return node ? node->ReadPeakLevel(2) : 0.0f; }

}  // namespace

// The first source that applies wins: the owner's level, then the nodes per side, the stereo node
// and finally the deck's engine.
bool CGUILevelMeter::TakePeaks(float& left, float& right) {
    if (mOwnerDriven) {
        left = right = mOwnerLevel;
        // Each owner level is used once; until the owner sets another, later ticks read kNothing
        // and keep the level shown.
        mOwnerLevel = kNothing;
        return true;
    }
    if (mLeftSource || mRightSource) {
        left = SideOf(mLeftSource);
        right = SideOf(mRightSource);
        return true;
    }
    if (mStereoSource) {
        left = mStereoSource->ReadPeakLevel(0);
        right = mStereoSource->ReadPeakLevel(1);
        return true;
    }
    if (CTurntableDecoder* decoder = mDeckId >= 0 ? GetDecoder() : nullptr) {
        // A paused deck is silent: the meter falls back rather than holding the last peak.
        const bool paused = decoder->IsPaused();
        // kSilence is a real reading and brings the level down to 0, whereas kNothing would leave
        // it standing.
        left = paused ? kSilence : decoder->ReadPeakLevel(0);
        right = paused ? kSilence : decoder->ReadPeakLevel(1);
        return true;
    }
    left = right = kNothing;
    // Without a source this is true only until Tick has replaced the -1 left by SetSources, so an
    // unbound meter is emptied once and then left alone.
    return mLastLeft == -1 || mLastRight == -1;
}

void CGUILevelMeter::Tick() {
    // Nothing is read while the flag is set, so peaks stay with their source until a tick that can
    // show them.
    if (RedrawFlag()) return;
    float values[2];
    if (TakePeaks(values[0], values[1])) {
        const bool shown = IsAttached() && IsVisible();
        int32_t* levels[2] = {&mLeftLevel, &mRightLevel};
        int32_t* lasts[2] = {&mLastLeft, &mLastRight};
        bool changed = false;
        for (int32_t side = 0; side < 2; ++side) {
            // Keeps the old level when nothing was measured, except after SetSources, where
            // kNothing passes through and becomes level 0.
            if (values[side] == kNothing && *lasts[side] != -1) continue;
            // Truncates, so a segment lights only once its whole share is reached: 10 segments at
            // a fraction of 0.58 give 5.
            const auto level = static_cast<int32_t>(static_cast<float>(mSegments) * Fraction(values[side]));
            *levels[side] = level;
            if (level != *lasts[side]) changed = true;
            *lasts[side] = level;
        }
        // The plain bar shows the louder side of the newest peaks.
        const float louder = std::max(values[0], values[1]);
        if (louder != kNothing && louder != mPlainLevel) {
            const auto height = [this](float db) { return static_cast<int32_t>(static_cast<float>(mHeight) * Fraction(db)); };
            // Compares heights in pixels, so a change in dB too small to move the bar does not
            // count. At a height of 100 and the default range, -15 and -14.9 dB both give 50.
            if (!mDrawBars && height(louder) != height(mPlainLevel)) changed = true;
            mPlainLevel = louder;
        }
        if (changed) {
            // A hidden or detached meter asks for no drawing, but its level still goes out to
            // MIDI.
            SetRedrawFlag(shown);
            RequestMIDIOutput(0);
        }
    }
    if (RedrawFlag() && !(IsAttached() && IsVisible())) SetRedrawFlag(false);
}

void CGUILevelMeter::DrawColumn(int32_t x, int32_t y, int32_t level) {
    const int32_t pitch = Pitch();
    for (int32_t i = 0; i < mSegments; ++i) {
        CGUIBitmap* image = i < level ? mLit.get() : mUnlit.get();
        if (!image) continue;
        // Segment 0 is the quiet end. With 10 segments, number 9 uses frame 0, numbers 7 and 8 use
        // frame 1, and 0 to 6 use frame 2.
        const int32_t frame = i == mSegments - 1 ? 0 : i >= mSegments - 3 ? 1 : 2;
        if (mHorizontal)
            image->DrawFrame(x + i * pitch, y, frame, false);
        else
            image->DrawFrame(x, y - i * pitch, frame, true);
    }
}

void CGUILevelMeter::Draw() {
    Invalidate();
    if (!mDrawBars) {
        SetDrawColor(0, 0, 0);
        FillRectForeground(&mRect);
        // The plain bar ignores the segments and fills from the bottom by pixels; at kNothing its
        // height is 0 and only the black ground remains.
        const auto bar = static_cast<int32_t>(static_cast<float>(mHeight) * Fraction(mPlainLevel));
        if (bar > 0) {
            const CBigRect lit(mRect.bottom - bar, mRect.bottom, mRect.left, mRect.right);
            SetDrawColor((kPlainBarColour >> 16) & 0xFF, (kPlainBarColour >> 8) & 0xFF, kPlainBarColour & 0xFF);
            FillRectForeground(&lit);
        }
        return;
    }
    // Without a tint of its own the meter lets the parent's background show behind the segments.
    if (mBackground == CGUIBitmap::kNoTint) {
        PaintParentBackground(nullptr);
    } else {
        SetDrawColor((mBackground >> 16) & 0xFF, (mBackground >> 8) & 0xFF, mBackground & 0xFF);
        FillRectForeground(&mRect);
    }
    const int32_t frameWidth = mLit ? mLit->mFrameWidth : 0;
    const int32_t frameHeight = mLit ? mLit->mFrameHeight : 0;
    // Vertical columns grow up from one pitch above the bottom edge, rows right from the left edge.
    const int32_t firstX = mRect.left;
    // DrawColumn steps upwards from here: with a bottom edge of 100 and a pitch of 8, segments
    // start at 92, 84 and so on.
    const int32_t firstY = mHorizontal ? mRect.top : mRect.bottom - Pitch();
    if (!mStereo) {
        // A mono meter shows the mean of both sides, rounded down: levels 5 and 4 light 4
        // segments.
        DrawColumn(firstX, firstY, (mLeftLevel + mRightLevel) / 2);
        return;
    }
    DrawColumn(firstX, firstY, mLeftLevel);
    // The right channel sits against the far edge, the bottom for rows and the right for columns,
    // so any spare room falls between the two channels.
    if (mHorizontal)
        DrawColumn(firstX, mRect.bottom - frameHeight, mRightLevel);
    else
        DrawColumn(mRect.right - frameWidth, firstY, mRightLevel);
}

void BindLevelMeter(const LevelMeterBinding& binding) {
    if (!gLayoutManager || !binding.name) return;
    // The cast gives null both for a name that is not found and for an element of another type,
    // and then nothing is bound.
    if (auto* meter = dynamic_cast<CGUILevelMeter*>(gLayoutManager->FindElement(binding.name)))
        meter->SetSources(binding.stereo, binding.left, binding.right);
}
