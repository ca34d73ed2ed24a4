/*
 * Draws a number in a framed box and turns MIDI input on two specially named boxes into
 * loop-selection messages. SetValue, SetInnerColor and colour updates change the stored state and
 * raise the redraw flag; Draw then asks GetText for the text and lowers the flag. The MIDI methods
 * leave that state alone: they find the deck from the element's name and hand a message to Send,
 * which picks how it is delivered.
 */
#include "gui/deck/GUIDisplayDigits.h"

#include "MessageIds.h"
#include "controllers/MIDIInputEvent.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "core/TextUtils.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"

#include <cmath>
#include <cstdio>

namespace {

// The longest text drawn, terminator included.
constexpr size_t kMaxText = 30;
// The canvas font of the number, and the DrawText flags that centre it horizontally.
constexpr int32_t kTextFont = 1;
constexpr uint32_t kTextFormat = 5;
// An absolute MIDI value picks one of this many loop slots.
constexpr float kMidiLoopSlots = 8.0f;

}  // namespace

CGUIDisplayDigits::CGUIDisplayDigits() : mTextThemeRow(kRGBDeckText) {
    SetBounds(0, 0, 16, 16);
    SubscribeInternalMessage(kUpdateColors, this);
}

CGUIDisplayDigits::~CGUIDisplayDigits() { UnsubscribeInternalMessage(kUpdateColors, this); }

void CGUIDisplayDigits::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                           const std::u16string_view* values) {
    CGUIElement::ApplyXmlAttributes(count, names, values);
    for (int32_t i = 0; i < count; ++i) {
        if (names[i] == u"integer") {
            mInteger = IsTrueAttribute(values[i]);
        } else if (names[i] == u"value") {
            SetValue(ParseDecimal(values[i]));
        }
    }
}

bool CGUIDisplayDigits::OnMessage(int32_t id, intptr_t, intptr_t) {
    if (id != kUpdateColors) return false;
    // SetInnerColor raises the redraw flag itself; the outer colour is written directly, so its
    // branch has to raise it.
    if (mInnerThemeRow >= 0) SetInnerColor(GetThemeColor(mInnerThemeRow));
    if (mOuterThemeRow >= 0) {
        mOuterColor = GetThemeColor(mOuterThemeRow);
        SetRedrawFlag(true);
    }
    return false;
}

std::u16string CGUIDisplayDigits::GetText() const {
    if (mFormatter) {
        char16_t text[kMaxText] = {};
        mFormatter(mValue, text, kMaxText);
        // A formatter that fills all 30 units may leave no terminator, and the string built from
        // the array on return runs to the first zero.
        text[kMaxText - 1] = 0;
        return text;
    }
    return NumberText(mValue, mInteger);
}

std::u16string CGUIDisplayDigits::NumberText(float value, bool integer) {
    char text[kMaxText];
    if (integer) {
        // Truncated toward zero as a whole number, without an integer conversion that any value
        // beyond its range would make undefined.
        const double whole = std::trunc(static_cast<double>(value));
        // The sign is chosen after truncation: -3.7 becomes -3 and prints "-3", while -0.4 becomes
        // a negative zero, fails the test and prints "0". A very long number is cut to 29
        // characters.
        std::snprintf(text, sizeof text, whole < 0.0 ? "-%.0f" : "%.0f", std::fabs(whole));
    } else {
        // The width of 5 counts the point and both decimals, and the minus stands outside it: 1.5
        // prints "01.50" and -1.5 prints "-01.50".
        std::snprintf(text, sizeof text, value < 0.0f ? "-%05.2f" : "%05.2f", std::fabs(static_cast<double>(value)));
    }
    return WideFromLatin1(text);
}

void CGUIDisplayDigits::Draw() {
    uint8_t rgb[3];
    ColorToRgbBytes(mOuterColor, rgb);
    SetDrawColor(rgb[0], rgb[1], rgb[2]);
    // The whole rectangle is filled first; the inset fill then leaves mBorderWidth of it showing
    // as the frame.
    FillRectForeground(&mRect);
    const CBigRect inset(mRect.top + mBorderWidth, mRect.bottom - mBorderWidth, mRect.left + mBorderWidth,
                         mRect.right - mBorderWidth);
    ColorToRgbBytes(mInnerColor, rgb);
    SetDrawColor(rgb[0], rgb[1], rgb[2]);
    FillRectForeground(&inset);
    const std::u16string text = GetText();
    SelectFont(kTextFont);
    ColorToRgbBytes(GetThemeColor(mTextThemeRow), rgb);
    SetTextColors(rgb, nullptr);
    DrawTextInRect(text.c_str(), &inset, kTextFormat);
    SetRedrawFlag(false);
}

int32_t CGUIDisplayDigits::LoopDeck() const {
    // The name is set when the layout is loaded and never changes, so any thread may read it.
    const char16_t* name = GetName();
    if (!name) return -1;
    const std::u16string_view view(name);
    if (view == u"Current Loop Button A") return 0;
    if (view == u"Current Loop Button B") return 1;
    return -1;
}

bool CGUIDisplayDigits::Send(int32_t id, intptr_t p) {
    // The cast to the control base comes before the conversion to an integer, so a receiver has to
    // cast the integer back to that same base type.
    const intptr_t self = reinterpret_cast<intptr_t>(static_cast<CGUIMIDIAssignableControl*>(this));
    if (mThreadSafe || gTaskScheduler.IsOwnerThread()) return BroadcastMessage(id, p, self);
    PostBusMessage(id, p, self);
    return true;
}

void CGUIDisplayDigits::OnMidiValue(float value, uint16_t, const MIDIInputEvent* message) {
    if (!message || message->kind != kMidiControlChange) return;
    const int32_t deck = LoopDeck();
    if (deck < 0) return;
    // The cast drops the fraction: a value of 0.3 gives 2.4 and so slot 2.
    Send(deck == 0 ? kSetCurrentLoopDeckA : kSetCurrentLoopDeckB, static_cast<intptr_t>(value * kMidiLoopSlots));
}

bool CGUIDisplayDigits::OnMidiRelative(int32_t direction, int32_t, int32_t, int32_t) {
    const int32_t deck = LoopDeck();
    if (deck < 0) return false;
    const bool previous = direction == 1;
    const int32_t id = deck == 0 ? (previous ? kPreviousLoopA : kNextLoopA) : (previous ? kPreviousLoopB : kNextLoopB);
    return Send(id, 0);
}
