#include "gui/deck/GUIInfoDisplay.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "media/SongInfo.h"

#include <iterator>

namespace {

constexpr int32_t kSubscribed[] = {kChangedSongDeck, kMissingSongDeck, kUnsupportedSongDeck, kChangedSongInfo};
// Left aligned, vertically centred, one line, no prefix.
constexpr uint32_t kErrorTextFormat = 0x824;

constexpr std::u16string_view kKindNames[] = {
    u"kSongTitle", u"kArtist", u"kTime", u"kPlayTime", u"kElapsedTime", u"kRemainingTime", u"kBpm",
    u"kPitchNavigator", u"kMasterDeck", u"kPlaybackModeIndicator", u"kGridEditModeIndicator",
    u"kLoopingModeIndicator", u"kAutoLoopValue", u"kLoopSlotIndicator", u"kPitchRangeIndicator",
    u"kSyncIndicator", u"kUserIODisplay", u"kUserIODisplayTitle", u"kUserIODisplayFraction",
    u"kUserIODisplayPercent", u"kUserIODisplayRange", u"kUserIODisplayHiLoRange", u"kUserIODisplayTextSwitch"};

int32_t StateOf(CSongInfo* song) {
    if (song->IsUnsupported()) return CGUIInfoDisplay::kUnsupportedFile;
    return song->IsMissing() ? CGUIInfoDisplay::kMissingFile : CGUIInfoDisplay::kNormal;
}

}  // namespace

CGUIInfoDisplay::CGUIInfoDisplay(int32_t count, const std::u16string_view* names, const std::u16string_view* values) {
    ApplyXmlAttributes(count, names, values);
    for (int32_t id : kSubscribed) SubscribeInternalMessage(id, this);
}

CGUIInfoDisplay::~CGUIInfoDisplay() {
    for (int32_t id : kSubscribed) UnsubscribeInternalMessage(id, this);
}

void CGUIInfoDisplay::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                         const std::u16string_view* values) {
    CGUIElement::ApplyXmlAttributes(count, names, values);
    ParseLayoutAttributes(count, names, values);
    for (int32_t i = 0; i < count; ++i) {
        if (names[i] == u"display_type") {
            for (int32_t kind = 0; kind < static_cast<int32_t>(std::size(kKindNames)); ++kind)
                if (values[i] == kKindNames[kind]) mKind = kind;
        } else if (names[i] == u"text_color") {
            mTextColor = ParseColor(values[i]);
        } else if (names[i] == u"background") {
            mBackground = ParseColor(values[i]);
        } else if (names[i] == u"font") {
            mFont = GetFontIndex(values[i]);
        }
    }
}

bool CGUIInfoDisplay::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    switch (id) {
        case kChangedSongDeck:
            if (p != mDeckId || q != reinterpret_cast<intptr_t>(mPlayerManager)) return false;
            mSong = mPlayerManager ? mPlayerManager->GetSong(mDeckId) : nullptr;
            if (mSong) mSongState = StateOf(mSong);
            break;
        case kMissingSongDeck:
            if (p != mDeckId || q != reinterpret_cast<intptr_t>(mPlayerManager)) return false;
            mSongState = kMissingFile;
            break;
        case kUnsupportedSongDeck: {
            if (!q || q != reinterpret_cast<intptr_t>(GetDecoder())) return false;
            mSongState = kUnsupportedFile;
            auto* song = reinterpret_cast<CSongInfo*>(p);
            mHasTexts = song != nullptr;
            if (song) {
                const char16_t* reason = song->GetUnsupportedReason();
                if (!reason) reason = song->GetCorruptReason();
                const char16_t* detail = song->GetUnsupportedDetail();
                mFirstText = reason ? reason : u"";
                mSecondText = detail ? detail : u"";
            }
            break;
        }
        case kChangedSongInfo:
            if (!mSong || p != reinterpret_cast<intptr_t>(mSong)) return false;
            mSongState = kNormal;
            break;
        default: return false;
    }
    SetNeedsRedraw(true);
    return true;
}

std::u16string CGUIInfoDisplay::GetErrorText() const {
    if (mSongState == kMissingFile) return mKind == kSongTitle ? u"File Not Found" : u"";
    if (mSongState != kUnsupportedFile) return {};
    if (mKind == kSongTitle) {
        if (!mHasTexts) return u"File Requires A Newer";
        return mSecondText.empty() ? u"File Requires" : mSecondText;
    }
    if (mKind == kArtist) return mHasTexts ? mFirstText : u"Version of Velmar DJ";
    return {};
}

void CGUIInfoDisplay::Draw() {
    const std::u16string text = GetErrorText();
    if (!text.empty()) {
        uint8_t rgb[3];
        ColorToRgbBytes(mBackground, rgb);
        SetDrawColor(rgb[0], rgb[1], rgb[2]);
        FillRectForeground(&mRect);
        const CBigRect inner(mRect.top + 1, mRect.bottom - 1, mRect.left + 2, mRect.right - 1);
        SelectFont(mFont);
        ColorToRgbBytes(mTextColor, rgb);
        SetTextColors(rgb, nullptr);
        DrawTextInRect(text.c_str(), &inner, kErrorTextFormat);
        mErrorShown = true;
    } else if (mErrorShown) {
        // The read-outs draw nothing yet: the text goes with the parent's background.
        mErrorShown = false;
        PaintParentBackground(nullptr);
    }
    CGUIElement::Draw();
}
