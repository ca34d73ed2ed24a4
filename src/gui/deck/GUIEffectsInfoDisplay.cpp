/*
 * Shows one read-out of an effect unit, such as its name, depth, time or tempo source, under an
 * optional caption. The layout attributes come first, since they fix the kind of read-out, the
 * unit whose values are accepted and the bus messages followed. After that OnOutputValue stores
 * incoming values and OnMessage handles colours and saves, both asking for a redraw, and Draw
 * turns the stored state into text through GetValueText. A save starts a flash that Tick keeps
 * redrawing until Draw finds its time used up.
 */
#include "gui/deck/GUIEffectsInfoDisplay.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The position of a name here is cast straight to Kind, so the table must keep the order of that
// enumeration.
constexpr std::u16string_view kKindNames[] = {
    u"kEffectsInfoDisplayCue",   u"kEffectsInfoDisplaySelected",    u"kEffectsInfoDisplayCurrent",
    u"kEffectsInfoDisplayDeckSelect", u"kEffectsInfoDisplayDepth", u"kEffectsInfoDisplayModFb",
    u"kEffectsInfoDisplayNext",  u"kEffectsInfoDisplayX",           u"kEffectsInfoDisplayTempoSource",
    u"kEffectsInfoDisplayTime",  u"kEffectsInfoDisplayEffectP2"};

constexpr uint8_t kWhite[3] = {255, 255, 255};

std::u16string Printed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return WideFromLatin1(text);
}

std::u16string PrintedPair(int32_t a, int32_t b) {
    char text[64];
    std::snprintf(text, sizeof text, "%d/%d", a, b);
    return WideFromLatin1(text);
}

// Accepts an optional minus and then digits alone; "", "-", "+5" and "12x" fail and leave value
// untouched, so callers keep their earlier setting. The limit is tested before each digit is
// added, which keeps the result far inside 32 bits: 1234567 parses, but an eighth digit after it
// fails.
bool ParseInt(std::u16string_view text, int32_t& value) {
    if (text.empty()) return false;
    int64_t v = 0;
    bool negative = false;
    size_t i = 0;
    if (text[0] == u'-') negative = true, i = 1;
    if (i == text.size()) return false;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9' || v > 1000000) return false;
        v = v * 10 + (text[i] - u'0');
    }
    value = static_cast<int32_t>(negative ? -v : v);
    return true;
}

}  // namespace

CGUIEffectsInfoDisplay::~CGUIEffectsInfoDisplay() {
    for (int32_t id : mBusIds) UnsubscribeInternalMessage(id, this);
}

// A name found in the colour table keeps its row, so kUpdateColors can read the colour again; any
// other value is parsed as a fixed colour with a negative row. The mask keeps the low 24 bits in
// both cases.
CGUIEffectsInfoDisplay::ThemedColor CGUIEffectsInfoDisplay::ParseThemedColor(std::u16string_view value) {
    ThemedColor color;
    color.row = FindThemeColorIndex(value);
    color.rgb = color.row >= 0 ? GetThemeColor(color.row) & 0xFFFFFF : ParseColor(value) & 0xFFFFFF;
    return color;
}

void CGUIEffectsInfoDisplay::Subscribe(int32_t id) {
    // Several attributes ask for the same message, as the three colours do for kUpdateColors. One
    // entry per id lets the destructor undo each subscription once.
    if (std::find(mBusIds.begin(), mBusIds.end(), id) != mBusIds.end()) return;
    SubscribeInternalMessage(id, this);
    mBusIds.push_back(id);
}

void CGUIEffectsInfoDisplay::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                                const std::u16string_view* values) {
    CGUIElement::ApplyXmlAttributes(count, names, values);
    CUserOutputMessageReceiver::ApplyXmlAttributes(count, names, values);
    mUpdateIo = BindExtraOutput(u"update_io", count, names, values);
    // The ids of these outputs are not kept: their values are told apart in OnOutputValue by the
    // event itself. Only update_io and header_io need their ids there, because they are handled by
    // role, whatever event they are bound to.
    for (std::u16string_view extra : {u"text_io", u"userio_source", u"userio_bpm", u"userio_free", u"userio_freeoutput"})
        BindExtraOutput(extra, count, names, values);
    mHeaderIo = BindExtraOutput(u"header_io", count, names, values);
    // A unit follows its own deck's tempo until it is told otherwise: before it gives its source
    // (or when there is none yet), the read-out names that deck rather than deck 1.
    mTempoSource = std::max(mDeckId, 0);
    for (int32_t i = 0; i < count; ++i) {
        const std::u16string_view name = names[i], value = values[i];
        int32_t number = 0;
        if (name == u"effect_processor") {
            if (ParseInt(value, number)) mEffectProcessor = number;
        } else if (name == u"display_type") {
            // The kind may be given by name or by number. An unknown name or a number outside the
            // range leaves mKind as it was.
            for (int32_t k = 0; k < static_cast<int32_t>(std::size(kKindNames)); ++k)
                if (value == kKindNames[k]) mKind = static_cast<Kind>(k);
            if (ParseInt(value, number) && number >= kCue && number <= kEffectP2) mKind = static_cast<Kind>(number);
        } else if (name == u"text_color" || name == u"background" || name == u"highlight") {
            ThemedColor& color = name == u"text_color" ? mText : name == u"background" ? mBackground : mHighlight;
            color = ParseThemedColor(value);
            Subscribe(kUpdateColors);
        } else if (name == u"halign") {
            // Any value other than RIGHT or CENTER, a misspelling included, takes the last
            // setting.
            mAlign = value == u"RIGHT" ? 0x826 : value == u"CENTER" ? 0x825 : 0x824;
        } else if (name == u"font") {
            mFont = GetFontIndex(value);
        } else if (name == u"header_font") {
            mHeaderFont = GetFontIndex(value);
        } else if (name == u"min_height") {
            if (ParseInt(value, number)) mRowHeight = number;
        } else if (name == u"header_text") {
            mHeaderText.assign(value);
        }
    }
    // This waits until the loop has ended, because display_type may stand anywhere in the
    // attribute list and the subscriptions depend on it.
    switch (mKind) {
        case kCurrent:
            Subscribe(mDeckId == 1 ? kEffectProcessor2Toggle : kEffectProcessor1Toggle);
            break;
        case kDeckSelect:
            for (int32_t id : {kInsertSlotDeckA, kInsertSlotDeckB, kInsertSlotMicAux, kInsertSlotMix}) Subscribe(id);
            break;
        case kModFb:
        case kX:
            Subscribe(kEffectSaved);
            break;
        case kTempoSource:
            Subscribe(kEffectBPMChanged);
            break;
        default:
            break;
    }
    Subscribe(kEffectLoaded);
}

bool CGUIEffectsInfoDisplay::OnMessage(int32_t id, intptr_t p, intptr_t) {
    switch (id) {
        case kUpdateColors:
            // Colours given as fixed values have no row and keep what the layout set.
            for (ThemedColor* color : {&mText, &mBackground, &mHighlight})
                if (color->row >= 0) color->rgb = GetThemeColor(color->row) & 0xFFFFFF;
            SetRedrawFlag(true);
            return false;
        case kEffectSaved:
            // The message names the unit that saved, which is the element's deck.
            if (static_cast<int32_t>(p) != mDeckId) return false;
            mFlash = true;
            mFlashStart = platform::MillisecondClock();
            SetRedrawFlag(true);
            return false;
        // These messages store nothing here; they ask for a redraw, and the values shown come in
        // through OnOutputValue.
        case kEffectLoaded:
        case kEffectProcessor1Toggle:
        case kEffectProcessor2Toggle:
        case kEffectBPMChanged:
        case kInsertSlotDeckA:
        case kInsertSlotDeckB:
        case kInsertSlotMicAux:
        case kInsertSlotMix:
            SetRedrawFlag(true);
            return true;
        default:
            return false;
    }
}

void CGUIEffectsInfoDisplay::OnOutputValue(UserIO_MessageData* message) {
    // Values of other effect units are dropped here, so one event can serve several units that
    // differ in their property.
    if (!message || message->userio_property != mEffectProcessor) return;
    const int32_t id = message->userio_event;
    auto text = [message] { return std::u16string(message->GetText() ? message->GetText() : u""); };
    // An update_io value is not stored, but it still reaches the redraw request at the end.
    if (id == mUpdateIo) {
    } else if (id == mHeaderIo) {
        // An empty text removes the override, and Draw goes back to the caption from the layout.
        mHeaderOverride = text();
    } else {
        switch (id) {
            case kEffectSelectMode:
            case kEffectOn:
            case kEffectCue:
                // The three events share one flag, so the latest to arrive decides whether the
                // element is lit; a value other than 1 turns it off.
                mOn = message->GetInt() == 1;
                break;
            case kCurrentEffectName:
            case kSelectedEffectName:
                mEffectName = text();
                break;
            case kEffectValueTextP1:
            case kEffectValueTextP2:
            case kEffectValueTextP3:
                mValueText = text();
                break;
            case kEffectAutoMode:
                mManualTempo = !message->GetBool();
                break;
            case kEffectBPMSource:
                mTempoSource = message->GetInt();
                break;
            case kEffectBPM:
                mBpm = message->GetValue();
                break;
            case kEffectTime:
                // Without a fraction the old numbers stay stored, but the cleared flag makes the
                // time read-out blank unless free mode is on.
                mHasFraction = message->GetFraction() != nullptr;
                if (mHasFraction) {
                    mNumerator = message->GetFraction()->numerator;
                    mDenominator = message->GetFraction()->denominator;
                }
                break;
            case kEffectFreeMode:
                mFreeMode = message->GetBool();
                break;
            case kEffectDepth:
            case kEffectMod:
            case kEffectX:
            case kEffectFreeTime:
                // These events share one number, so an element should be bound to just the one
                // that its kind displays.
                mValue = message->GetValue();
                break;
            default:
                // An event with no case here changes nothing and skips the redraw.
                return;
        }
    }
    SetRedrawFlag(true);
}

// Sends the request without touching mManualTempo; the read-out changes when a kEffectAutoMode
// value arrives in OnOutputValue.
void CGUIEffectsInfoDisplay::SendAutoMode(int32_t value) {
    SendUserIOMessage(kEffectAutoMode, NewUserIOIntMessage(kEffectAutoMode, kDefaultDecks, mDeckId, value, 0), false);
}

bool CGUIEffectsInfoDisplay::OnMouseDown(int32_t, int32_t, uint16_t) {
    // The tempo source read-out works as a momentary button, sending 1 on the press and 0 on the
    // release; the other kinds leave the mouse event unhandled.
    if (mKind != kTempoSource) return false;
    SendAutoMode(1);
    return true;
}

bool CGUIEffectsInfoDisplay::OnMouseUp(int32_t, int32_t, uint16_t) {
    if (mKind != kTempoSource) return false;
    SendAutoMode(0);
    return true;
}

uint32_t CGUIEffectsInfoDisplay::FlashTime() const {
    // The cap keeps the subtraction from kFlashMs in Draw from going below zero when a redraw
    // comes late.
    return std::min(platform::MillisecondClock() - mFlashStart, kFlashMs);
}

bool CGUIEffectsInfoDisplay::IsFlashing() const { return mFlash && FlashTime() < kFlashMs; }

void CGUIEffectsInfoDisplay::Tick() {
    // These two kinds are the ones that subscribe to kEffectSaved. The test uses mFlash rather
    // than IsFlashing, so that one more Draw runs after the time is up, paints the end of the fade
    // and clears the flag.
    if ((mKind == kModFb || mKind == kX) && mFlash) SetRedrawFlag(true);
}

std::u16string CGUIEffectsInfoDisplay::GetValueText() const {
    switch (mKind) {
        case kCue:
            return u"CUE";
        case kSelected:
        case kCurrent:
        case kNext:
            return mEffectName.empty() ? u"EMPTY" : mEffectName;
        case kDepth:
            // A depth of exactly -1 stands for no value and shows nothing; 0.5 shows "50.00%".
            return mValue == -1.0f ? u"" : Printed("%2.2f%%", static_cast<double>(mValue) * 100.0);
        case kModFb:
        case kX:
        case kEffectP2:
            return mValueText;
        case kTempoSource:
            // The source is counted from 0 but shown from 1, so source 0 reads "DECK 1".
            return mManualTempo ? Printed("MAN: %4.2f", mBpm) : Printed("DECK %.0f", mTempoSource + 1.0);
        case kTime:
            // Adding a half and taking the floor rounds halves upward: 250.5 shows 251ms, where
            // the format alone would normally round to the even 250.
            if (mFreeMode) return Printed("%.0fms", std::floor(static_cast<double>(mValue) + 0.5));
            return mHasFraction ? PrintedPair(mNumerator, mDenominator) : u"";
        default:
            return {};
    }
}

void CGUIEffectsInfoDisplay::Draw() {
    uint8_t header[3] = {204, 204, 204};
    uint8_t back[3] = {0, 0, 0};
    if (mFlash) {
        const uint32_t t = FlashTime();
        // b falls from 1 at the save to 0 at the end, taking the background from white to black
        // and the caption from (86, 165, 26) to white. Halfway, the background is 127 in each
        // channel and the caption is (170, 210, 140).
        const double b = (kFlashMs - t) / static_cast<double>(kFlashMs);
        const auto g = static_cast<uint8_t>(255.0 * b);
        back[0] = back[1] = back[2] = g;
        header[0] = static_cast<uint8_t>(86.0 * b + 255.0 * (1.0 - b));
        header[1] = static_cast<uint8_t>(165.0 * b + 255.0 * (1.0 - b));
        header[2] = static_cast<uint8_t>(26.0 * b + 255.0 * (1.0 - b));
        if (t >= kFlashMs) mFlash = false;
    }
    uint8_t fill[3];
    // The highlight takes the place of the fading background while the element is on, so a flash
    // then shows in the caption alone.
    if (mOn)
        ColorToRgbBytes(mHighlight.rgb, fill);
    else
        std::copy(std::begin(back), std::end(back), fill);
    SetDrawColor(fill[0], fill[1], fill[2]);
    FillRectForeground(&mRect);

    // The text area ends mRowHeight below the top, whatever the height of the element, so
    // min_height sets where the value line is placed.
    const CBigRect text(mRect.top + 1, mRect.top + mRowHeight, mRect.left + 5, mRect.right - 5);
    const bool named = mKind == kSelected || mKind == kCurrent || mKind == kNext;
    if (named) std::copy(std::begin(kWhite), std::end(kWhite), header);
    const std::u16string& caption = !mHeaderOverride.empty() ? mHeaderOverride : mHeaderText;
    if (!caption.empty()) {
        const CBigRect row(mRect.top + 1, mRect.top + 13, text.left, text.right);
        SelectFont(mHeaderFont);
        SetTextColors(header, nullptr);
        DrawTextInRect(caption.c_str(), &row, mAlign);
    }
    if (mKind == kDeckSelect) return;
    uint8_t ink[3] = {255, 255, 255};
    // A lit cue is written in black and a lit effect name in the layout's text colour; everything
    // else stays white.
    if (mKind == kCue && mOn) ink[0] = ink[1] = ink[2] = 0;
    if (named && mOn) ColorToRgbBytes(mText.rgb, ink);
    // With a caption the value starts 11 pixels down, so the two rows overlap by 2 pixels; without
    // one it takes the whole text area.
    const CBigRect value(caption.empty() ? mRect.top + 1 : mRect.top + 11, text.bottom, text.left, text.right);
    SelectFont(mFont);
    SetTextColors(ink, nullptr);
    const std::u16string shown = GetValueText();
    DrawTextInRect(shown.c_str(), &value, mAlign);
    // During a flash the request is left standing, so that the next step of the fade is drawn.
    if (!mFlash) SetRedrawFlag(false);
}
