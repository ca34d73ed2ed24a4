#include "gui/deck/GUITapTempoControl.h"

#include "MessageIds.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "controllers/MIDIManager.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "deck/TurntableDecoder.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "media/SongInfo.h"
#include "platform/GdiFont.h"

#include <algorithm>
#include <cstdio>

namespace {

// The canvas font of the read-out and the caption's font by its layout name.
constexpr int32_t kValueFont = 5;
constexpr std::u16string_view kCaptionFontName = u"font_1_big";
constexpr uint32_t kCentred = 0x825;
constexpr uint32_t kRightCentred = 0x826;
constexpr uint8_t kCaptionGrey = 204;

std::u16string TempoText(double tempo) {
    char text[32];
    std::snprintf(text, sizeof text, "%4.2f", tempo);
    return WideFromLatin1(text);
}

int32_t FontHeight(int32_t number) {
    const auto font = GetFont(number);
    return font ? font->Height() : 0;
}

}  // namespace

CGUITapTempoControl::CGUITapTempoControl(int32_t count, const std::u16string_view* names,
                                         const std::u16string_view* values) {
    SetResizable(false, true);
    ApplyXmlAttributes(count, names, values);
}

CGUITapTempoControl::~CGUITapTempoControl() {
    if (!mSubscribed) return;
    UnsubscribeUserIOOutput(kTapTempoBPM, this, mDeckId, mDeckSet);
    UnsubscribeUserIOOutput(kTapTempoState, this, mDeckId, mDeckSet);
}

void CGUITapTempoControl::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                             const std::u16string_view* values) {
    CUserOutputMessageReceiver::ApplyXmlAttributes(count, names, values);
    CGUIElement::ApplyXmlAttributes(count, names, values);
    CGUIMIDIAssignableControl::ApplyXmlAttributes(count, names, values);
    if (!mSubscribed) {
        SubscribeUserIOOutput(kTapTempoBPM, this, mDeckId, mDeckSet);
        SubscribeUserIOOutput(kTapTempoState, this, mDeckId, mDeckSet);
        mSubscribed = true;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (names[i] == u"auto_accept") {
            mAutoAccept = IsTrueAttribute(values[i]);
        } else if (names[i] == u"text_color") {
            mTextThemeRow = FindThemeColorIndex(values[i]);
            mTextRgb = ParseColor(values[i]) & 0xFFFFFF;
            mHasTextRgb = !values[i].empty();
        } else if (names[i] == u"bottom_line") {
            mBottomLine = IsTrueAttribute(values[i]);
        }
    }
}

void CGUITapTempoControl::OnOutputValue(UserIO_MessageData* message) {
    if (!message) return;
    if (message->userio_event == kTapTempoBPM) {
        const double bpm = message->GetValue();
        if (bpm != mTappedBpm) SetRedrawFlag(true);
        mTappedBpm = bpm;
    } else if (message->userio_event == kTapTempoState) {
        const int32_t state = message->GetInt();
        if (state != mTapState) SetRedrawFlag(true);
        mTapState = state;
    }
}

void CGUITapTempoControl::Send(int32_t value) {
    SendUserIOMessage(kTapTempo, NewUserIOIntMessage(kTapTempo, kDefaultDecks, mDeckId, value, 0), false);
}

bool CGUITapTempoControl::OnMouseDown(int32_t, int32_t, uint16_t) {
    Send(1);
    return false;
}

bool CGUITapTempoControl::OnMouseUp(int32_t, int32_t, uint16_t) {
    Send(0);
    return false;
}

void CGUITapTempoControl::OnMidiValue(float value, uint16_t, const MIDIInputEvent*) {
    mMidiPressed = value != 0.0f;
    mRequestedState = mMidiPressed ? 0 : 1;
    if (mMIDIOutputBound && gMIDIManager) {
        const auto part = reinterpret_cast<intptr_t>(static_cast<CMIDIOutCapableControl*>(this));
        PostBusMessage(kMIDIOutCapableControlChanged, part, part);
    }
}

int32_t CGUITapTempoControl::GetLayoutWidth() {
    // Measured with the font itself: the layout is computed outside any drawing.
    const auto font = GetFont(kValueFont);
    return std::max(font ? font->TextWidth(u"888.88") + 8 : 0, mMinWidth);
}

int32_t CGUITapTempoControl::GetLayoutHeight() { return std::max(FontHeight(kValueFont) + 15, mMinHeight); }

double CGUITapTempoControl::SampleTempo() {
    // The tempo at the deck's speed, as the pitch read-outs show it; nothing for a song of no tempo.
    CTurntableDecoder* decoder = GetDecoder();
    return decoder && decoder->ReadSongBpm() > 0.0 ? decoder->GetCurrentTempo() : 0.0;
}

void CGUITapTempoControl::Tick() {
    if (RedrawFlag()) return;
    const double tempo = SampleTempo();
    if (tempo != mShownTempo) {
        mShownTempo = tempo;
        SetRedrawFlag(true);
    }
}

std::u16string CGUITapTempoControl::GetText() {
    switch (GetTapState()) {
        case 0:
            if (mShownTempo == 0.0 || !GetSong()) return u"TAP";
            return TempoText(mShownTempo);
        case 1:
            return u"TAP";
        case 2:
            return u"...";
        case 3:
        case 4:
            return TempoText(GetTapBpm());
        default:
            return {};
    }
}

uint32_t CGUITapTempoControl::ValueColour() const {
    if (mTextThemeRow >= 0) return GetThemeColor(mTextThemeRow);
    return mHasTextRgb ? mTextRgb : GetThemeColor(kRGBDeckText);
}

void CGUITapTempoControl::FillBackground(uint8_t red, uint8_t green, uint8_t blue) {
    SetDrawColor(red, green, blue);
    FillRectForeground(&mRect);
}

void CGUITapTempoControl::DrawCentredText(const char16_t* text, uint8_t red, uint8_t green, uint8_t blue) {
    SelectFont(kValueFont);
    const uint8_t rgb[3] = {red, green, blue};
    SetTextColors(rgb, nullptr);
    DrawTextInRect(text, &mRect, kCentred);
}

void CGUITapTempoControl::Draw() {
    uint8_t back[3], ink[3];
    GetThemeColorRgb(back, kRGBInfoDisplay);
    const int32_t state = GetTapState();
    const std::u16string text = GetText();
    if (state == 0 && (mShownTempo == 0.0 || !GetSong())) {
        FillBackground(back[0], back[1], back[2]);
        GetThemeColorRgb(ink, kRGBInfoDisplayBorder);
        DrawCentredText(text.c_str(), ink[0], ink[1], ink[2]);
    } else if (state == 0) {
        FillBackground(back[0], back[1], back[2]);
        const uint8_t grey[3] = {kCaptionGrey, kCaptionGrey, kCaptionGrey};
        SelectFont(GetFontIndex(kCaptionFontName));
        SetTextColors(grey, nullptr);
        const CBigRect caption(mRect.top, mRect.top + 12, mRect.left - 1, mRect.right - 1);
        DrawTextInRect(u"BPM", &caption, kRightCentred);
        ColorToRgbBytes(ValueColour(), ink);
        SelectFont(kValueFont);
        SetTextColors(ink, nullptr);
        const CBigRect value(mRect.top + 9, mRect.bottom, mRect.left - 1, mRect.right - 1);
        DrawTextInRect(text.c_str(), &value, kRightCentred);
    } else if (state >= 1 && state <= 4) {
        FillBackground(back[0], back[1], back[2]);
        GetThemeColorRgb(ink, kRGBDeckText);
        DrawCentredText(text.c_str(), ink[0], ink[1], ink[2]);
    }
    if (mBottomLine) {
        GetThemeColorRgb(ink, kRGBDeckBackground);
        SetDrawColor(ink[0], ink[1], ink[2]);
        MoveDrawPosition(mRect.left, mRect.bottom - 1);
        DrawLineTo(mRect.right, mRect.bottom - 1);
    }
    SetRedrawFlag(false);
}
