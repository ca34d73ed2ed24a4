/*
 * Shows a deck's song key by splitting the work between messages and ticks. Messages only swap the
 * held song and let CheckKey compare its key with the text last shown, which raises mKeyChanged.
 * The next Tick copies the text, sets the width to 0 or kWidthWithKey and has the parent lay out
 * again if the width changed. Draw then works from the members alone and never reads the song, so
 * whatever it shows must have passed through Tick first.
 */
#include "gui/deck/GUIKeyInfoDisplay.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/GUILayoutContainer.h"
#include "media/EntryData.h"
#include "media/SongInfo.h"

namespace {

constexpr uint32_t kCentred = 0x825;
constexpr int32_t kKeyFont = 4;  // font_songinfo1
constexpr uint8_t kCaptionGrey[3] = {204, 204, 204};

// An empty key field counts as no key, so callers need only test for null.
const char16_t* SongKey(CSongInfo* song) {
    const char16_t* key = song ? song->GetFieldText(kFieldKey) : nullptr;
    return key && *key ? key : nullptr;
}

}  // namespace

CGUIKeyInfoDisplay::CGUIKeyInfoDisplay(int32_t count, const std::u16string_view* names,
                                       const std::u16string_view* values) {
    CTask::SetName(u"CGUIKeyInfoDisplay");
    SetResizable(false, false);
    GetThemeColorRgb(mLineColor, kRGBInfoDisplayBorder);
    ApplyXmlAttributes(count, names, values);
    SubscribeInternalMessage(kChangedSongDeck, this);
    SubscribeInternalMessage(kChangedSongInfo, this);
}

CGUIKeyInfoDisplay::~CGUIKeyInfoDisplay() {
    UnsubscribeInternalMessage(kUpdateColors, this);
    UnsubscribeInternalMessage(kChangedSongDeck, this);
    UnsubscribeInternalMessage(kChangedSongInfo, this);
    AttachSong(nullptr);
}

void CGUIKeyInfoDisplay::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                            const std::u16string_view* values) {
    ParseLayoutAttributes(count, names, values);
    CGUIElement::ApplyXmlAttributes(count, names, values);
    for (int32_t i = 0; i < count; ++i) {
        if (names[i] == u"text_color") {
            ColorToRgbBytes(ParseColor(values[i]), mTextColor);
            mTextColorRow = FindThemeColorIndex(values[i]);
            if (mTextColorRow >= 0) SubscribeInternalMessage(kUpdateColors, this);
        } else if (names[i] == u"bottom_line") {
            mBottomLine = values[i] == u"true";
        }
    }
    // This comes after both attribute parsers, so the width depends on mHasKey alone and not on
    // what the layout entry gave.
    mRect.right = mRect.left + (mHasKey ? kWidthWithKey : 0);
    mTakesUpSpace = mHasKey;
}

// Takes the new reference before dropping the old one, and the early return keeps the count
// balanced when the same song is announced again. Passing null just lets go of the song.
void CGUIKeyInfoDisplay::AttachSong(CSongInfo* song) {
    if (song == mSong) return;
    if (song) song->AddRef();
    if (mSong) mSong->Release();
    mSong = song;
}

// Only ever raises mKeyChanged and leaves clearing it to Tick, so several messages between two
// ticks merge into one update. mKeyText still holds the text of the last update here, which is
// what the comparison needs.
void CGUIKeyInfoDisplay::CheckKey() {
    if (!mSong) {
        if (mHasKey) mKeyChanged = true;
        mHasKey = false;
        return;
    }
    const char16_t* key = SongKey(mSong);
    const bool hasKey = key != nullptr;
    if (hasKey != mHasKey || (hasKey && mKeyText != key)) mKeyChanged = true;
    mHasKey = hasKey;
}

bool CGUIKeyInfoDisplay::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    switch (id) {
        case kChangedSongDeck:
            // A null q addresses the deck of any player manager; otherwise both the deck and the
            // manager must match.
            if (p != mDeckId || (q && q != reinterpret_cast<intptr_t>(mPlayerManager))) return false;
            AttachSong(mPlayerManager ? mPlayerManager->GetSong(mDeckId) : nullptr);
            CheckKey();
            SetNeedsRedraw(true);
            return true;
        case kChangedSongInfo:
            // Songs are matched by address, which is reliable because the held reference keeps
            // this one alive.
            if (!mSong || p != reinterpret_cast<intptr_t>(mSong)) return false;
            CheckKey();
            return true;
        case kUpdateColors:
            // A negative row marks a fixed text colour, which a theme change must leave alone.
            if (mTextColorRow >= 0) GetThemeColorRgb(mTextColor, mTextColorRow);
            GetThemeColorRgb(mLineColor, kRGBInfoDisplayBorder);
            SetNeedsRedraw(true);
            return false;
        default:
            return false;
    }
}

void CGUIKeyInfoDisplay::Tick() {
    if (!mKeyChanged) return;
    const char16_t* key = mHasKey ? SongKey(mSong) : nullptr;
    // The text is copied, so later edits to the song cannot change what is drawn before the next
    // update.
    mKeyText = key ? key : u"";
    const int32_t width = mHasKey ? kWidthWithKey : 0;
    // A change from one key to another, such as Am to C, keeps the width at 60 and skips the
    // layout; only a key that comes or goes moves the neighbours.
    if (mRect.right - mRect.left != width) {
        mRect.right = mRect.left + width;
        // Without a key it is out of the row altogether, gaps included.
        mTakesUpSpace = mHasKey;
        if (CGUILayoutContainer* parent = GetParent()) parent->UpdateLayout(true);
    }
    SetNeedsRedraw(true);
    mKeyChanged = false;
}

std::u16string_view CGUIKeyInfoDisplay::FirstCharacters(std::u16string_view text, size_t count) {
    size_t at = 0;
    for (size_t shown = 0; shown < count && at < text.size(); ++shown) {
        // A high surrogate followed by a low one advances by two units but counts as one
        // character. A lone surrogate counts as one by itself, so the scan moves on with malformed
        // text too.
        const bool pair = at + 1 < text.size() && text[at] >= 0xD800 && text[at] <= 0xDBFF && text[at + 1] >= 0xDC00 &&
                          text[at + 1] <= 0xDFFF;
        at += pair ? 2 : 1;
    }
    return text.substr(0, at);
}

void CGUIKeyInfoDisplay::Draw() {
    // Cleared before the early return, so a box without a key does not stay marked for drawing.
    SetNeedsRedraw(false);
    if (!mHasKey) return;
    uint8_t back[3];
    GetThemeColorRgb(back, kRGBInfoDisplay);
    SetDrawColor(back[0], back[1], back[2]);
    FillRectForeground(&mRect);
    SetDrawColor(mLineColor[0], mLineColor[1], mLineColor[2]);
    // Only the left and right edges get a line; the right one is at right - 1 to fall inside the
    // box.
    MoveDrawPosition(mRect.left, mRect.top);
    DrawLineTo(mRect.left, mRect.bottom - 1);
    MoveDrawPosition(mRect.right - 1, mRect.bottom - 1);
    DrawLineTo(mRect.right - 1, mRect.top);

    SelectFont(GetFontIndex(u"font_1_big"));
    SetTextColors(kCaptionGrey, nullptr);
    const CBigRect caption(mRect.top + 1, mRect.top + 8, mRect.left, mRect.right);
    DrawTextInRect(u"KEY", &caption, kCentred);

    // The view is not null-terminated at the cut, so it is copied into a string before c_str() is
    // passed on.
    const std::u16string shown(FirstCharacters(mKeyText, kShownCharacters));
    SelectFont(kKeyFont);
    SetTextColors(mTextColor, nullptr);
    const CBigRect value(mRect.top + 8, mRect.bottom, mRect.left - 4, mRect.right - 4);
    DrawTextInRect(shown.c_str(), &value, kCentred);
}
