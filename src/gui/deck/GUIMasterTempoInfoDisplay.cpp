/*
 * Samples the master clock and the deck's engine in Tick and paints the sample in Draw. The two
 * meet only in mState, mMasterBpm and mBeat, and the display type decides which of them is in use.
 * Tick asks for a redraw when a sampled value differs from the stored one, and Draw clears that
 * request at its end without touching an engine.
 */
#include "gui/deck/GUIMasterTempoInfoDisplay.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "deck/BeatGridHolder.h"
#include "deck/TurntableDecoder.h"
#include "deck/VelocityManager.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr uint8_t kCaptionGrey[3] = {204, 204, 204};
constexpr uint8_t kWhite[3] = {255, 255, 255};
constexpr uint8_t kBlack[3] = {0, 0, 0};
constexpr uint32_t kUnlitSquare = 0x333333;
constexpr uint32_t kLitSquare = 0xFFFFFF;

std::u16string Wide(const char* text) { return WideFromLatin1(text); }

}  // namespace

CGUIMasterTempoInfoDisplay::CGUIMasterTempoInfoDisplay() { CTask::SetName(u"CGUIMasterTempoInfoDisplay"); }

void CGUIMasterTempoInfoDisplay::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                                    const std::u16string_view* values) {
    CGUIElement::ApplyXmlAttributes(count, names, values);
    ParseLayoutAttributes(count, names, values);
    for (int32_t i = 0; i < count; ++i) {
        const std::u16string_view name = names[i], value = values[i];
        if (name == u"display_type") {
            // An unknown type name leaves the type as it was.
            if (value == u"kMTInfoDisplayDeck") mType = kDeck;
            if (value == u"kMTInfoDisplaySync") mType = kSync;
            if (value == u"kMTInfoDisplayBPM") mType = kBpm;
            if (value == u"kMTInfoDisplayClock") mType = kClock;
        } else if (name == u"background") {
            mBackground = ParseColor(value) & 0xFFFFFF;
        } else if (name == u"autotempo_color") {
            mAutotempo = ParseColor(value) & 0xFFFFFF;
        } else if (name == u"sync_color") {
            mSync = ParseColor(value) & 0xFFFFFF;
        } else if (name == u"halign") {
            // Any other value keeps the current alignment, at first the header's 0x824.
            if (value == u"RIGHT") mAlignment = 0x826;
            if (value == u"CENTER") mAlignment = 0x825;
        } else if (name == u"font") {
            mFont = GetFontIndex(value);
        } else if (name == u"header_font") {
            mHeaderFont = GetFontIndex(value);
        } else if (name == u"min_height") {
            // Zero or less makes Draw use the full height of the element.
            mRowHeight = ParseDecimal(value);
        }
    }
}

bool CGUIMasterTempoInfoDisplay::OnMouseDown(int32_t, int32_t, uint16_t) {
    PostBusMessage(kDisplayMasterClock, 0, reinterpret_cast<intptr_t>(this));
    return true;
}

void CGUIMasterTempoInfoDisplay::Tick() {
    // Loaded once, so that the whole tick works with the same master. A null master counts as not
    // running and gives 0.0 BPM.
    CGhostVelocityManager* master = gMasterVelocityManager.load(std::memory_order_acquire);
    const int32_t masterState = master && master->mLockedAndRunning.load(std::memory_order_relaxed) ? 1 : 0;
    bool changed = false;
    // Stores the value and remembers whether it differed; it takes both the integer and the double
    // fields, and one change among several is enough.
    auto update = [&changed](auto& field, auto value) {
        if (field != value) changed = true;
        field = value;
    };
    switch (mType) {
        case kDeck: {
            CTurntableDecoder* decoder = GetDecoder();
            int32_t link = kNotLinked;
            // The test for a master keeps a deck without a leader from matching a null master.
            if (decoder && master && decoder->mVelocity.GetLeader() == master)
                link = decoder->IsLocked() ? kFollowsLocked : kFollows;
            update(mState, link);
            break;
        }
        case kSync: update(mState, masterState); break;
        case kBpm: update(mMasterBpm, master ? master->mCurrentTempo.load(std::memory_order_relaxed) : 0.0); break;
        case kClock:
            update(mState, masterState);
            // While the master stands still mBeat keeps its last value; Draw then lights no
            // square.
            if (masterState && master) {
                CBeatGridHolder& holder = master->GetBeatGridHolder();
                // The grid is used only between LockGrid and Unlock. Without a grid there is no
                // Unlock either.
                if (CBeatGrid* grid = holder.LockGrid()) {
                    const double beat = grid->PositionToBeat(master->mPosition.load(std::memory_order_relaxed));
                    holder.Unlock();
                    // The finite test comes first because converting a NaN or an infinity to an
                    // integer is undefined. The floor keeps beats before zero apart: -0.5 becomes
                    // -1, where a plain cast would give 0.
                    if (std::isfinite(beat)) update(mBeat, static_cast<int32_t>(std::floor(beat)));
                }
            }
            break;
        default: break;
    }
    if (changed) SetNeedsRedraw(true);
}

void CGUIMasterTempoInfoDisplay::Draw() {
    uint32_t fill = mBackground;
    if (mType == kDeck && mState == kFollows) fill = mAutotempo;
    if (mType == kDeck && mState == kFollowsLocked) fill = mSync;
    FillRectWithColour(mRect, fill);
    const int32_t rowHeight = mRowHeight > 0 ? mRowHeight : mRect.bottom - mRect.top;
    // The edges are given as top, bottom, left, right, with five pixels free at either side.
    const CBigRect text(mRect.top + 1, mRect.top + rowHeight, mRect.left + 5, mRect.right - 5);
    if (mType == kDeck) {
        // Deck 0 is shown as "1"; a negative deck leaves only the fill.
        if (mDeckId >= 0) {
            const std::u16string number = Wide(std::to_string(mDeckId + 1).c_str());
            SelectFont(mFont);
            // Black on the two link colours, white on the plain background.
            SetTextColors(mState != kNotLinked ? kBlack : kWhite, nullptr);
            DrawTextInRect(number.c_str(), &text, mAlignment);
        }
    } else {
        const char16_t* caption = mType == kSync ? u"SYNC" : mType == kBpm ? u"MASTER BPM" : u"CLOCK";
        SelectFont(mHeaderFont);
        SetTextColors(kCaptionGrey, nullptr);
        const CBigRect captionRect(mRect.top + 1, mRect.top + 13, text.left, text.right);
        DrawTextInRect(caption, &captionRect, mAlignment);
        // Starts two pixels above the caption's lower edge, so the two rectangles overlap
        // slightly.
        const CBigRect valueRect(mRect.top + 11, mRect.top + rowHeight, text.left, text.right);
        SelectFont(mFont);
        SetTextColors(kWhite, nullptr);
        if (mType == kSync) {
            DrawTextInRect(mState ? u"ON" : u"OFF", &valueRect, mAlignment);
        } else if (mType == kBpm) {
            char bpm[32];
            std::snprintf(bpm, sizeof bpm, "%.2f", mMasterBpm);
            DrawTextInRect(Wide(bpm).c_str(), &valueRect, mAlignment);
        } else {
            // A width of 110 gives a unit of 20 and squares starting 25, 45, 65 and 85 pixels from
            // the left edge.
            const int32_t unit = (mRect.right - mRect.left - 10) / 5;
            // The remainder of a negative beat is negative in C++, so 4 is added before the second
            // remainder: beat -1 lights square 3, beat 5 square 1.
            const int32_t lit = ((mBeat % 4) + 4) % 4;
            const int32_t y = mRect.top + 1 + (rowHeight - 1) / 2 + 4;
            for (int32_t i = 0; i < 4; ++i) {
                const int32_t x = mRect.left + 5 + (i + 1) * unit;
                FillRectWithColour(CBigRect(y, y + 4, x, x + 4), mState && i == lit ? kLitSquare : kUnlitSquare);
            }
        }
    }
    SetNeedsRedraw(false);
}
