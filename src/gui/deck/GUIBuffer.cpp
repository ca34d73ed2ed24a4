// CGUIBuffer's element side: attributes, messages, the tick and the redraw decisions, orientation,
// label strip and the mouse. The colouring and the redraws themselves are in GUIBufferDrawing.cpp.
#include "gui/deck/GUIBuffer.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "core/TextUtils.h"
#include "deck/BeatGridHolder.h"
#include "deck/DeckManager.h"
#include "deck/ScratchDynBuffer.h"
#include "deck/Slicer.h"
#include "deck/TurntableDecoder.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/GUIBitmap.h"
#include "gui/InputState.h"
#include "gui/LayoutLoader.h"
#include "gui/LayoutManager.h"
#include "media/BufferReader.h"
#include "media/SongInfo.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <cmath>
#include <cstdio>
#include <string>

int32_t gWaveformStyle = 0;
int32_t gWaveformBinsPerPixel = 2;
// The scale to go back to when forced full waveforms end; SetWaveformBinsPerPixelOnly leaves it
// alone for that reason.
int32_t gWaveformBinsPerPixelSaved = 2;
bool gWaveformHighlightTint = false;
// With 1, SetHorizontal leaves the scale untouched; with 2 it does so on desktops at least 900
// pixels high.
int32_t gWaveformScaleRule = 1;

namespace {

constexpr std::u16string_view kStyleSetting = u"Waveform_View";
// Text drawn centred both ways on one line, without prefix handling.
constexpr uint32_t kLabelTextFormat = 0x825;
constexpr int32_t kLabelFont = 4;
constexpr int32_t kThruFont = 8;

// One list serves both constructor and destructor, so an id added here is subscribed and
// unsubscribed together.
constexpr int32_t kBusMessages[] = {kSongMarkerChanged, kUpdateColors,       kJogWheelInA,      kJogWheelInB,
                                    kJogWheelOutA,      kJogWheelOutB,       kBufferSize,       kUpdateLoopPanel,
                                    kHorizontalWaveforms, kConnectedMode,    kDisconnectedMode, kNS6Mode,
                                    kForceFullWaveforms, kUpdateWaveforms,   kChangedSongInfo};
constexpr int32_t kOutputs[] = {kViewWaveforms, kViewBeatgrid, kGridEditMode, kLayoutOptions};

// The position in this table is the index into mSlicerColours, so changing the order changes which
// colour the slicer parts get.
constexpr int32_t kSlicerColourRows[CGUIBuffer::kSlicerColourCount] = {
    kRGBSlicerStandardColor,        kRGBSlicerLoopColor,
    kRGBSlicerFollowColor,          kRGBSlicerDomainOddColor,
    kRGBSlicerDomainEvenColor,      kRGBSlicerDomainOddLoopedColor,
    kRGBSlicerDomainEvenLoopedColor, kRGBSlicerDomainOddFollowColor,
    kRGBSlicerDomainEvenFollowColor, kRGBSlicerDomainEndingsStandardColor,
    kRGBSlicerDomainEndingsLoopColor, kRGBSlicerPlayheadColor,
    kRGBSlicerStandardGhostPlayheadColor, kRGBSlicerLoopGhostPlayheadColor};

// One wheel notch over the waveform of a deck that edits its grid nudges the deck as a twentieth of
// a turn of the record would: a few milliseconds, less than a column of the strip.
constexpr float kWheelNudgeRevolutions = 0.05f;

// The layout manager's controller mode is the disconnected one.
bool Disconnected() { return gLayoutManager && gLayoutManager->GetControllerMode() == 1; }

void SetBytes(uint8_t* bytes, uint32_t colour) { ColorToRgbBytes(colour, bytes); }

}  // namespace

void ReadWaveformStyleSetting() {
    static bool read = false;
    // Read once per run: the style is shared, and a waveform built later would otherwise put the
    // stored value back over one changed in the meantime.
    if (read) return;
    read = true;
    uint32_t value = 0;
    // Just the lowest bit counts, so a stored 3 is style 1. If the setting cannot be read the
    // style stays as it is.
    if (ReadSettingDword(kStyleSetting, value)) gWaveformStyle = static_cast<int32_t>(value & 1);
}

CGUIBuffer::CGUIBuffer() {
    // Table, style and colours are prepared before the subscriptions, so a message that arrives
    // afterwards finds them filled.
    FillWaveformShadeTable();
    ReadWaveformStyleSetting();
    LoadThemeColours();
    mLoopOnColour = GetThemeColor(kRGBLoopOnColor);
    mLoopOffColour = GetThemeColor(kRGBLoopOffColor);
    for (int32_t id : kBusMessages) SubscribeInternalMessage(id, this);
    // The deck id is not known yet: the outputs of every deck of the default set.
    for (int32_t id : kOutputs) SubscribeUserIOOutput(id, this, -1, kDefaultDecks);
}

CGUIBuffer::~CGUIBuffer() {
    WriteSettingDword(kStyleSetting, static_cast<uint32_t>(gWaveformStyle));
    for (int32_t id : kBusMessages) UnsubscribeInternalMessage(id, this);
    // The constructor subscribed for a set of decks and not for one, so the removal has to cover
    // them too.
    for (int32_t id : kOutputs) UnsubscribeUserIOOutputEverywhere(id, this);
    // A newer waveform may have taken the deck's slot; its pointer is left in place.
    if (mRegistered && gDeckManager && gDeckManager->GetWaveformElement(mDeckId) == this)
        gDeckManager->SetWaveformElement(mDeckId, nullptr);
}

void CGUIBuffer::LoadThemeColours() {
    for (int32_t i = 0; i < kSlicerColourCount; ++i) mSlicerColours[i] = GetThemeColor(kSlicerColourRows[i]);
}

void CGUIBuffer::SetSong(CSongInfo* song, CBufferReader* reader) {
    mSong = song;
    mReader = reader;
    // The columns of the former song's loop mean nothing in the new one. UpdateLoopColumns works
    // them out again from the reader at the next draw.
    mLoopInColumn = 0;
    mLoopOutColumn = 0;
    mLoopActive = false;
    // An emptied deck shows the empty strip at once; a loaded one is compared with the cached
    // state at the next draw, which then redraws completely.
    mFullRedraw = true;
    SetRedrawFlag(true);
    NotifyParent(true);
}

// ---- Attributes ----

void CGUIBuffer::RegisterWithDeck() {
    // An id out of range is reported and mRegistered stays false, so the destructor does not touch
    // the deck manager.
    if (mDeckId < 0 || mDeckId >= CDeckManager::kMaxDecks) {
        const char16_t* name = GetName();
        char id[16];
        std::snprintf(id, sizeof id, "%d", mDeckId);
        std::u16string line = u"the waveform \"";
        line += name ? name : u"";
        line += u"\" names deck ";
        line += WideFromUtf8(id);
        line += u", outside 0 to 3: it is bound to no deck";
        LogLayoutLine(line);
        return;
    }
    if (gDeckManager) gDeckManager->SetWaveformElement(mDeckId, this);
    mRegistered = true;
}

void CGUIBuffer::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                    const std::u16string_view* values) {
    // The base classes read their attributes first: the registration and the deck test at the end
    // need mDeckId.
    CUserOutputMessageReceiver::ApplyXmlAttributes(count, names, values);
    CGUIElement::ApplyXmlAttributes(count, names, values);
    const int32_t grey = BindExtraOutput(u"grey_output", count, names, values);
    // A result of -1 keeps the grey output bound before.
    if (grey != -1) mGreyOutputId = grey;
    RegisterWithDeck();
    for (int32_t i = 0; i < count; ++i) {
        if (names[i] == u"key") {
            mKeyText = values[i];
        } else if (names[i] == u"horizontal") {
            // Just the exact text "true" gives a horizontal strip; any other value makes it
            // vertical.
            SetHorizontal(values[i] == u"true");
        } else if (names[i] == u"label") {
            mLabelText = values[i];
            mHasLabel = true;
            mFullRedraw = true;
        } else if (names[i] == u"color") {
            mLabelColour = ParseColor(values[i]);
            SetBytes(mStripBackground, mLabelColour);
        }
    }
    // Decks 2 and 3 carry their label at the right end of a horizontal strip.
    if (mDeckId > 1) {
        mLabelStripAtFarEnd = true;
        mFullRedraw = true;
    }
}

// ---- Orientation and size ----

void CGUIBuffer::SetHorizontal(bool horizontal) {
    // The orientation is taken over in any case; the returns below concern only the shared scale,
    // which otherwise goes to two bins per pixel.
    mHorizontal = horizontal;
    if (!horizontal || gWaveformScaleRule == 1) return;
    if (gWaveformScaleRule == 2 && gDesktopRect.bottom - gDesktopRect.top >= 900) return;
    if (Disconnected()) return;
    mFullWaveformsForced = false;
    gWaveformBinsPerPixel = 2;
    NotifyParent(true);
}

void CGUIBuffer::SetWaveformBinsPerPixel(int32_t value) {
    // A scale chosen here is also the one to return to, so it ends the forced state and overwrites
    // the saved value.
    mFullWaveformsForced = false;
    gWaveformBinsPerPixel = gWaveformBinsPerPixelSaved = value;
    NotifyParent(true);
}

void CGUIBuffer::SetWaveformBinsPerPixelOnly(int32_t value) {
    gWaveformBinsPerPixel = value;
    NotifyParent(true);
}

int32_t CGUIBuffer::GetLayoutWidth() {
    // Guards the division below against a scale of zero or less.
    const int32_t bins = gWaveformBinsPerPixel > 0 ? gWaveformBinsPerPixel : 1;
    // The bins lie across the strip, so the scale sets the height of a horizontal waveform and the
    // width of a vertical one: two bins per pixel need half the room of one. The other direction
    // is time, where 60 is asked for.
    return mHorizontal ? 60 : kBins / bins;
}

int32_t CGUIBuffer::GetLayoutHeight() {
    const int32_t bins = gWaveformBinsPerPixel > 0 ? gWaveformBinsPerPixel : 1;
    return mHorizontal ? kBins / bins : 60;
}

void CGUIBuffer::SetSize(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return;
    CGUIElement::SetSize(width, height);
    mWaveformRect = mRect;
    // The new bitmap holds none of the old columns, so a partial redraw would leave gaps; hence
    // the full redraw.
    mRingBitmap = std::make_unique<CGUIBitmap>(CBigRect(0, height, 0, width));
    mFullRedraw = true;
    // Taken together with the size, because the size was laid out for this scale. A later change
    // of the shared value reaches this copy at the next SetSize.
    mBinsPerPixel = gWaveformBinsPerPixel;
}

void CGUIBuffer::MoveTo(int32_t x, int32_t y) {
    // No full redraw is needed for a move: the columns in the ring bitmap do not depend on where
    // the element stands.
    if (x == mRect.left && y == mRect.top) return;
    CGUIElement::MoveTo(x, y);
    mWaveformRect = mRect;
}

bool CGUIBuffer::HitTest(int32_t x, int32_t y) { return mTakesUpSpace && mRect.ContainsPoint(x, y); }

void CGUIBuffer::SetShown(bool shown) {
    if (shown == mShown) return;
    mShown = shown;
    SetTakesUpSpace(shown);
    SetVisible(shown);
    // Draw returns early while hidden and leaves this flag set, so the strip is rebuilt in full
    // once it is shown again.
    mFullRedraw = true;
}

bool CGUIBuffer::GridWanted() const { return gBeatGridsEnabled && (mBeatGridView || mGridEditing); }

// ---- Outputs and messages ----

void CGUIBuffer::SetHighlight(int32_t value) {
    // 1 puts black text on the label colour, 0 white text on black; other values change nothing
    // and cause no redraw.
    if (value == 1) {
        mHighlighted = true;
        SetBytes(mStripBackground, mLabelColour);
        SetBytes(mStripTextColour, 0x000000);
    } else if (value == 0) {
        mHighlighted = false;
        SetBytes(mStripBackground, 0x000000);
        SetBytes(mStripTextColour, 0xFFFFFF);
    } else {
        return;
    }
    mFullRedraw = true;
}

void CGUIBuffer::OnOutputValue(UserIO_MessageData* message) {
    if (!message) return;
    const int32_t id = message->userio_event;
    const int32_t value = message->GetInt();
    // Tested first because the id comes from the layout and is not a fixed one.
    if (id == mGreyOutputId) {
        mColourMode = value != 0 ? 1 : 0;
        mFullRedraw = true;
    } else if (id == kViewWaveforms) {
        SetShown(value != 0);
    } else if (id == kViewBeatgrid) {
        mBeatGridView = value != 0;
        mFullRedraw = true;
        NotifyParent(true);
    } else if (id == kGridEditMode) {
        // Every deck's edit mode arrives here; only this deck's edit draws its markers.
        if (message->deck_id == mDeckId) mGridEditing = value != 0;
        mFullRedraw = true;
    } else if (id == kLayoutOptions && gLayoutManager && !Disconnected()) {
        if (message->userio_property != 0) return;
        // Values 1 and 2 make the strip vertical, and 2 also asks for full waveforms, so value 2
        // gives a vertical strip at one bin per pixel.
        SetHorizontal(value != 1 && value != 2);
        // Sent over the bus because the scale is shared: the other waveforms have to follow along
        // with this one.
        BroadcastMessage(kForceFullWaveforms, value == 2 ? 1 : 0, reinterpret_cast<intptr_t>(this));
        mLabelStripAtFarEnd = value == 1 || value == 2 || mDeckId > 1;
        mFullRedraw = true;
    } else {
        SetHighlight(value);
    }
}

bool CGUIBuffer::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    switch (id) {
        case kSongMarkerChanged:
            // p names the song whose markers changed; a change in a song of another deck is
            // ignored.
            if (p != reinterpret_cast<intptr_t>(mSong)) return false;
            [[fallthrough]];
        case kUpdateLoopPanel:
            mStreamKnown = false;
            // Stays set until the strip has been rebuilt; Draw treats it like a full redraw, and
            // Tick clears it when there is no song.
            mNeedsRebuild = true;
            SetRedrawFlag(true);
            return true;
        case kJogWheelInA:
        case kJogWheelInB:
            // These ids exist for decks A and B, that is 0 and 1. Tick refreshes the same
            // highlights from the decoder, for any deck that has one.
            if (mDeckId == (id == kJogWheelInA ? 0 : 1)) {
                mLoopInEditHighlight = p != 0;
                if (p != 0) mLastAdjustedIsOut = false;
            }
            return false;
        case kJogWheelOutA:
        case kJogWheelOutB:
            if (mDeckId == (id == kJogWheelOutA ? 0 : 1)) {
                mLoopOutEditHighlight = p != 0;
                if (p != 0) mLastAdjustedIsOut = true;
            }
            return false;
        case kForceFullWaveforms: {
            const bool forced = p != 0;
            // The state is kept per element, so a repeated broadcast has no effect.
            if (forced == mFullWaveformsForced) return false;
            mFullWaveformsForced = forced;
            if (forced) {
                // The scale is shared but the message reaches each waveform: the first changes the
                // value and asks for a new layout, the others find it already 1.
                if (gWaveformBinsPerPixel != 1) {
                    gWaveformBinsPerPixel = 1;
                    NotifyParent(true);
                }
            } else if (gWaveformBinsPerPixelSaved != gWaveformBinsPerPixel) {
                // The same holds on the way back: once one waveform has restored the saved scale,
                // the comparison above fails for the rest.
                SetWaveformBinsPerPixelOnly(gWaveformBinsPerPixelSaved);
            }
            return false;
        }
        case kUpdateWaveforms:
            mFullRedraw = true;
            return false;
        case kConnectedMode:
            // Even deck ids take the right deck's text colour and odd ones the left's. The strip's
            // ground changes only while highlighted, since it is black otherwise.
            mLabelColour = GetThemeColor(mDeckId % 2 == 0 ? kRGBRightDeckText : kRGBLeftDeckText);
            if (mHighlighted) SetBytes(mStripBackground, mLabelColour);
            return false;
        case kDisconnectedMode:
            SetHorizontal(true);
            return false;
        case kNS6Mode:
            mLabelStripAtFarEnd = false;
            mFullRedraw = true;
            // Here the colours go by pairs and not by odd and even: decks 0 and 1 take one, the
            // others the second.
            mLabelColour = GetThemeColor(mDeckId == 0 || mDeckId == 1 ? kRGBRightDeckText : kRGBLeftDeckText);
            if (mHighlighted) SetBytes(mStripBackground, mLabelColour);
            return false;
        case kUpdateColors: {
            const int32_t profile = gColorManager.mCurrentProfile;
            // Two names are looked at: profile 0 uses the first and any other profile the second.
            const auto& name = gColorManager.mProfileNames[profile == 0 ? 0 : 1];
            mColourMode = name && *name == u"pene" ? 2 : 0;
            LoadThemeColours();
            mLoopOnColour = GetThemeColor(kRGBLoopOnColor);
            mLoopOffColour = GetThemeColor(kRGBLoopOffColor);
            mFullRedraw = true;
            return false;
        }
        case kBufferSize:
            NotifyParent(true);
            return false;
        case kChangedSongInfo:
            // The deck that names this waveform announces its new song (or none).
            if (gDeckManager) {
                CDeck* deck = gDeckManager->GetDeck(mDeckId);
                // The message goes to the waveforms of other decks too, so both the sender and the
                // element it names are compared before the new song is taken.
                if (deck && q == reinterpret_cast<intptr_t>(deck) && deck->mWaveform == this) {
                    SetBuffer(deck->GetBuffer());
                    SetSong(reinterpret_cast<CSongInfo*>(p), deck->GetReader());
                }
            }
            return false;
        default:
            return false;
    }
}

// ---- Tick ----

void CGUIBuffer::UpdateSlicer(const SlicerView& view) {
    if (view.on != mSlicer.on) {
        mSlicer.on = view.on;
        SetRedrawFlag(true);
        mFullRedraw = true;
    }
    // While slicing is off the other fields keep their last values; the comparisons below bring
    // them up to date once it is on again.
    if (!view.on) return;
    if (view.domainStart != mSlicer.domainStart || view.domainEnd != mSlicer.domainEnd) {
        // The domain's limits affect the colouring of many columns, so a partial redraw is not
        // enough.
        mFullRedraw = true;
        mSlicer.domainStart = view.domainStart;
        mSlicer.domainEnd = view.domainEnd;
    }
    if (view.sliceStart != mSlicer.sliceStart || view.sliceEnd != mSlicer.sliceEnd) {
        // The old slice is kept beside the new one, so that the partial redraw can give its
        // columns their normal colours back.
        mPreviousSliceStart = mSlicer.sliceStart;
        mPreviousSliceEnd = mSlicer.sliceEnd;
        mSlicer.sliceStart = view.sliceStart;
        mSlicer.sliceEnd = view.sliceEnd;
        mSliceChanged = true;
        SetRedrawFlag(true);
    }
    if (view.looped != mSlicer.looped) {
        SetRedrawFlag(true);
        mFullRedraw = true;
        mSlicer.looped = view.looped;
    }
    // These three ask for no redraw of their own: the slicer lines are drawn over the screen copy
    // at each Draw, not into the ring bitmap.
    mSlicer.follow = view.follow;
    mSlicer.ghost = view.ghost;
    mSlicer.play = view.play;
}

void CGUIBuffer::Tick() {
    mDisplayPosition = mReader ? mReader->GetDisplayPosition() : 0.0;
    if (mFullRedraw) SetRedrawFlag(true);
    if (mRingBitmap && mReader) {
        CTurntableDecoder* decoder = GetDecoder();
        // The sign is dropped because playing backwards does not change the scale. Without a
        // decoder the rate equals the factor in use and so causes no redraw.
        const double rate = decoder ? std::fabs(decoder->GetPitch()) : mSpeedFactor;
        if (decoder) {
            if (decoder->mLoopInEdit.load(std::memory_order_relaxed)) {
                mLoopInEditHighlight = true;
                mLastAdjustedIsOut = false;
            } else {
                mLoopInEditHighlight = false;
            }
            if (decoder->mLoopOutEdit.load(std::memory_order_relaxed)) {
                mLoopOutEditHighlight = true;
                mLastAdjustedIsOut = true;
            } else {
                mLoopOutEditHighlight = false;
            }
        }
        // The position is turned into a column at the current rate; as long as it stays in the
        // same column there is nothing to scroll.
        const int32_t c = Column(mDisplayPosition, rate);
        if (c != mTargetColumn) {
            mTargetColumn = c;
            SetRedrawFlag(true);
        }
        // The exchange reads and clears the flag in one step, so a cue point changed right after
        // it is seen at the next tick and not lost.
        if (mReader->mCuePointChanged.exchange(false)) mFullRedraw = true;
        if (mSong) {
            CBeatGridHolder& holder = mSong->GetBeatGridHolder();
            // If the grid cannot be locked now, the version is compared at a later tick instead of
            // waiting here.
            if (holder.LockGrid()) {
                const uint32_t version = holder.GetVersion();
                holder.Unlock();
                if (version != mGridVersion) {
                    mGridVersion = version;
                    mFullRedraw = true;
                }
            }
        }
        // Every column's place depends on the rate, so any change of pitch makes the drawn ones
        // useless. Draw stores the new rate before it rebuilds.
        if (mSpeedFactor != rate) mFullRedraw = true;
        if (const bool grid = GridWanted(); grid != mGridDrawn) {
            mGridDrawn = grid;
            mFullRedraw = true;
        }
        // The slicer step: the strip follows the deck's slicer while it is switched on, and shows
        // it off once it is switched off.
        CSlicer* slicer = decoder ? &decoder->GetSlicer() : nullptr;
        const bool slicerOn = slicer && slicer->IsEnabled();
        // mSlicerFollowed allows one more pass after the slicer is switched off, in which the
        // untouched default view goes to UpdateSlicer. After that the step is skipped.
        if (slicerOn || mSlicerFollowed) {
            SlicerView view;
            if (slicerOn) {
                view.on = slicer->IsSlicing();
                view.looped = slicer->IsLooped();
                view.follow = slicer->IsFollow();
                view.domainStart = slicer->GetDomainStart();
                view.domainEnd = slicer->GetDomainEnd();
                view.sliceStart = slicer->GetSliceStart();
                view.sliceEnd = slicer->GetSliceEnd();
                view.ghost = slicer->GetLinearPosition();
                view.play = slicer->GetOutputPosition();
            }
            UpdateSlicer(view);
            mSlicerFollowed = slicerOn;
        }
    }
    // There is nothing to rebuild without a song, and Draw does not reset this flag itself, so it
    // becomes a single full redraw of the empty strip.
    if (mNeedsRebuild && !mSong) {
        mNeedsRebuild = false;
        SetRedrawFlag(true);
        mFullRedraw = true;
    }
    if (mNeedsRebuild || mTargetColumn != mDrawnColumn) SetRedrawFlag(true);
    // The same conditions make Draw choose a full redraw. They are tested here as well because a
    // stopped deck's column does not change and would ask for no draw.
    if (mSong && (mLoopInEditHighlight || mLoopOutEditHighlight || mLoopColumnsChanged ||
                  StreamRead() != mStreamKnown || (mReader && ReaderLooping() != mLoopActive)))
        SetRedrawFlag(true);
}

// ---- Draw ----

void CGUIBuffer::Draw() {
    if (!mShown) return;
    bool full = mFullRedraw || mNeedsRebuild;
    // Cleared before the drawing, so a request raised while drawing survives for the next one.
    mFullRedraw = false;
    mDisplayPosition = mReader ? mReader->GetDisplayPosition() : 0.0;
    if (mRingBitmap && mRingBitmap->mPixels && Length() > 0) {
        if (mSong && mBuffer && mReader) {
            if (mLoopInEditHighlight || mLoopOutEditHighlight || mLoopColumnsChanged || StreamRead() != mStreamKnown ||
                mLoopActive != ReaderLooping())
                full = true;
            if (!full) {
                // A loop edge that moved is noted here in mLoopColumnsChanged; this draw still
                // goes the partial way, and the next one is full because of it.
                UpdateLoopColumns();
                if (mSliceChanged)
                    SliceRedraw();
                else
                    ScrollRedraw();
            } else {
                CTurntableDecoder* decoder = GetDecoder();
                // Must be stored before UpdateLoopColumns, which converts the loop's frames to
                // columns with this factor. The columns would otherwise belong to the old scale.
                mSpeedFactor = decoder ? std::fabs(decoder->GetPitch()) : 1.0;
                UpdateLoopColumns();
                mStreamKnown = StreamRead();
                FullRedraw();
            }
            const int32_t length = Length();
            // Brings a negative end into the ring as well: with length 100 an end of -30 becomes
            // 70.
            mPreviousViewEnd = ((mViewEnd % length) + length) % length;
        } else if (full) {
            const uint32_t empty = GetThemeColor(kRGBInfoDisplay) & 0xFFFFFF;
            const int32_t length = Length();
            for (int32_t c = 0; c < length; ++c) FillWholeColumn(c, empty);
            // The view covers the length columns before mViewEnd, so the marker stands in its
            // middle: with an end and length of 400 that is column 200.
            DrawPlayMarker(mViewEnd - length + length / 2, mViewEnd - length);
        }
        CopyToScreen();
        // Drawn after the copy and on top of it, so the lines can move without the columns beneath
        // being redrawn.
        if (mSlicer.on) DrawSlicerLines();
    }
    if (full) DrawLabelStrip();
    mSliceChanged = false;
    SetRedrawFlag(false);
}

void CGUIBuffer::UpdateLoopColumns() {
    if (!mReader) return;
    const int32_t in = Column(mReader->mLoopInFrames.load(std::memory_order_relaxed), mSpeedFactor);
    const int32_t out = Column(mReader->mLoopOutFrames.load(std::memory_order_relaxed), mSpeedFactor);
    const bool looping = ReaderLooping();
    CTurntableDecoder* decoder = GetDecoder();
    // A start below zero stands for no start yet, so the loop is not shown until one is set.
    const bool recording = decoder && decoder->mLoopSetting.load(std::memory_order_relaxed) &&
                           mReader->mLoopInFrames.load(std::memory_order_relaxed) >= 0.0;
    if (recording) {
        // A loop being set: it runs from its start to the play position.
        mLoopInColumn = in;
        mLoopActive = true;
        // Stays true for as long as the loop is being set, because its end moves with the play
        // position; this makes each draw in that time a full one.
        mLoopColumnsChanged = true;
        mLoopOutColumn = Column(mDisplayPosition, mSpeedFactor);
        return;
    }
    if (mLoopInEditHighlight || mLoopOutEditHighlight || in != mLoopInColumn || out != mLoopOutColumn ||
        looping != mLoopActive) {
        mLoopInColumn = in;
        mLoopOutColumn = out;
        mLoopActive = looping;
        // Once the loop is off, its ends cannot be under adjustment, so the highlights go with it.
        if (!looping) mLoopInEditHighlight = mLoopOutEditHighlight = false;
        mLoopColumnsChanged = true;
    } else {
        // Reached when a pass finds nothing different. After a change the flag therefore lasts
        // until the following draw, which recolours the columns in full and then ends it.
        mLoopColumnsChanged = false;
    }
}

// ---- Label strip ----

CBigRect CGUIBuffer::LabelStripRect() const {
    // A vertical waveform has its strip at the top whatever mLabelStripAtFarEnd says. A horizontal
    // one from 0 to 500 with a strip of 20 has it at 480 to 500 at the far end, else at 0 to 20.
    CBigRect strip = mRect;
    if (!mHorizontal)
        strip.bottom = strip.top + mLabelStripWidth;
    else if (mLabelStripAtFarEnd)
        strip.left = strip.right - mLabelStripWidth;
    else
        strip.right = strip.left + mLabelStripWidth;
    return strip;
}

CBigRect CGUIBuffer::WaveformArea() const {
    CBigRect area = mRect;
    // Without a strip the waveform gets the whole element; otherwise this is exactly what
    // LabelStripRect leaves over, so the side tests of both must stay alike.
    if (!mLabelStripShown || mLabelStripWidth <= 0) return area;
    if (!mHorizontal)
        area.top += mLabelStripWidth;
    else if (mLabelStripAtFarEnd)
        area.right -= mLabelStripWidth;
    else
        area.left += mLabelStripWidth;
    return area;
}

void CGUIBuffer::DrawLabelStrip() {
    if (!mLabelStripShown || mLabelStripWidth <= 0) return;
    const CBigRect strip = LabelStripRect();
    FillRectWithColour(strip, (uint32_t(mStripBackground[0]) << 16) | (uint32_t(mStripBackground[1]) << 8) |
                                  mStripBackground[2]);
    SetTextColors(mStripTextColour, nullptr);
    // In colour mode 1, set by the grey output, the word takes the place of the deck's own label.
    if (mColourMode == 1) {
        SelectFont(kThruFont);
        DrawTextInRect(u"THRU", &strip, kLabelTextFormat);
    } else if (mHasLabel) {
        SelectFont(kLabelFont);
        DrawTextInRect(mLabelText.c_str(), &strip, kLabelTextFormat);
    }
    uint8_t edge[3];
    GetThemeColorRgb(edge, kRGBBackground);
    SetDrawColor(edge[0], edge[1], edge[2]);
    // One line in the background colour on the side that faces the waveform parts the two. Right
    // and bottom lie just outside the rectangle, hence the - 1.
    if (!mHorizontal) {
        MoveDrawPosition(strip.left, strip.bottom - 1);
        DrawLineTo(strip.right - 1, strip.bottom - 1);
    } else if (mLabelStripAtFarEnd) {
        MoveDrawPosition(strip.left, strip.top);
        DrawLineTo(strip.left, strip.bottom - 1);
    } else {
        MoveDrawPosition(strip.right - 1, strip.top);
        DrawLineTo(strip.right - 1, strip.bottom - 1);
    }
    Invalidate();
}

// ---- Mouse ----

bool CGUIBuffer::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    // With Alt held no scratch hold begins and mDragging stays false, so the drag moves nothing
    // and the release has no hold to end.
    if (!(modifiers & kModifierAlt)) {
        mDragging = true;
        if (CTurntableDecoder* decoder = GetDecoder()) decoder->BeginScratchHold(false);
    }
    mLastPointX = x;
    mLastPointY = y;
    return false;
}

bool CGUIBuffer::OnMouseDrag(int32_t x, int32_t y) {
    CScratchDynBuffer* buffer = mPlayerManager ? mPlayerManager->GetBuffer(mDeckId) : nullptr;
    // The player manager's buffer is preferred; the one handed over at the load serves when it
    // gives none.
    if (!buffer) buffer = mBuffer;
    CTurntableDecoder* decoder = GetDecoder();
    if (buffer && decoder) {
        // Pulling the picture left or up gives a positive distance, which moves the deck forward,
        // as if the audio were dragged past the fixed marker.
        const int32_t delta = mHorizontal ? mLastPointX - x : mLastPointY - y;
        const BlockGeometry& geometry = buffer->GetGeometry();
        const int32_t records = buffer->GetRecordsPerBlock();
        // Both counts are divisors below. mDragging keeps a drag without a begun hold from
        // shifting the position.
        if (geometry.blockCount > 0 && records > 0 && mDragging) {
            const int32_t blockMs = geometry.timeWindowMs / geometry.blockCount;
            // Pixels become records through mZoom, and records become milliseconds through the
            // block's duration. With blocks of 1000 ms, 100 records each and a zoom of 1, five
            // pixels are 5 * 1000 / 100 = 50 ms.
            const double amount = double(mZoom) * delta * blockMs / records;
            const double moved = decoder->mHoldPosition.load() + amount;
            decoder->mHoldPosition = moved;
            // Position and target get the same value, so no distance is left between them after
            // the drag step.
            decoder->mHoldTarget = moved;
        }
    }
    // Moved on at each event, so the next distance counts from here and not from the press.
    mLastPointX = x;
    mLastPointY = y;
    return false;
}

bool CGUIBuffer::OnMouseUp(int32_t, int32_t, uint16_t) {
    if (mDragging) {
        // The hold ends as a platter's does: the deck goes on at its own speed at once.
        if (CTurntableDecoder* decoder = GetDecoder()) decoder->ReleasePlatter(0.02, 1.0, false);
        mDragging = false;
    }
    return false;
}

bool CGUIBuffer::OnDoubleClick(int32_t, int32_t, uint16_t) { return false; }

bool CGUIBuffer::OnVerticalScroll(int32_t, int32_t, int32_t amount) {
    // The wheel acts only while this deck's grid is edited and grids are enabled; otherwise false
    // leaves the scroll unanswered.
    if (!mGridEditing || !gBeatGridsEnabled || amount == 0) return false;
    // Only the direction of the scroll counts: an amount of 1 and one of 5 send the same nudge.
    const float revolutions = amount > 0 ? kWheelNudgeRevolutions : -kWheelNudgeRevolutions;
    SendUserIOMessage(kGridAdjustLive, NewUserIOFloatMessage(kGridAdjustLive, kDefaultDecks, mDeckId, revolutions),
                      false);
    return true;
}
