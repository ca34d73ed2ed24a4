/*
 * Reads the button's look and message from layout attributes, measures the text on the canvas and
 * paints a plain box with the text in it. Reading attributes ends in a measurement, and the layout
 * size is answered from those stored numbers until new attributes or the library font message
 * bring another. Simulated presses go through the mouse handlers, and drawing picks its colours by
 * the resulting on state.
 */
#include "gui/GUITextButton.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

CGUITextButton::CGUITextButton(int32_t count, const std::u16string_view* names, const std::u16string_view* values)
    : mStringEvent(kNumUserIOMessages) {
    ApplyXmlAttributes(count, names, values);
}

CGUITextButton::~CGUITextButton() {
    // The flag is set together with the subscription, so a button that never followed the library
    // font has nothing to undo.
    if (mFollowsLibraryFont) UnsubscribeInternalMessage(kLibraryFontSizeChanged, this);
}

// mWidth includes the padding, mTextHeight does not. A text 40 wide and 12 high with padding 3
// stores 46 and 12, and the rectangle becomes 46 x 18. When drawing cannot begin, both text sizes
// stay 0 and only the padding remains.
void CGUITextButton::Measure() {
    int32_t textWidth = 0;
    int32_t textHeight = 0;
    if (BeginDrawToTarget()) {
        // A number without a font keeps the context's current font.
        SelectFont(mTextFont);
        textWidth = GetTextWidth(mText.c_str());
        CBigRect box(0, 0, 0, 0);
        MeasureTextInRect(&box, textWidth + 2 * mPadding, mText.c_str());
        textHeight = box.bottom - box.top;
    }
    EndDrawToTarget();
    mWidth = textWidth + 2 * mPadding;
    mTextHeight = textHeight;
    SetSize(mWidth, mTextHeight + 2 * mPadding);
    SetRedrawFlag(true);
}

int32_t CGUITextButton::GetLayoutWidth() { return mWidth; }

int32_t CGUITextButton::GetLayoutHeight() { return mTextHeight + 2 * mPadding; }

void CGUITextButton::Draw() {
    UpdateShownState();
    const bool on = IsOn();
    // The arguments run top, bottom, left, right; one pixel on every side stays out of the fill.
    const CBigRect inset(mRect.top + 1, mRect.bottom - 1, mRect.left + 1, mRect.right - 1);
    uint8_t rgb[3];
    ColorToRgbBytes((on ? mBackgroundOn : mBackgroundOff).rgb, rgb);
    SetDrawColor(rgb[0], rgb[1], rgb[2]);
    FillRectForeground(&inset);
    if (mHasText) {
        SelectFont(mTextFont);
        ColorToRgbBytes((on ? mTextColorOn : mTextColorOff).rgb, rgb);
        SetTextColors(rgb, nullptr);
        DrawTextInRect(mText.c_str(), &inset, kLabelCentre);
    }
    SetRedrawFlag(false);
}

void CGUITextButton::SetPressed(bool on) {
    auto simulate = [&] {
        if (on)
            OnMouseDown(0, 0, 0);
        else
            OnMouseUp(0, 0, 0);
    };
    simulate();
    if (IsOn() != on && !GetUserIOMessage()) simulate();
    // This tests the state reached, not the argument, so a press that leaves the button off sends
    // no text.
    if (!mHasStringMessage || !IsOn()) return;
    // Without a UserIO name in `string_event` there is nobody to send the text to.
    if (mStringEvent < 0 || mStringEvent >= kNumUserIOMessages) return;
    SendUserIOMessage(mStringEvent, NewUserIOStringMessage(mStringEvent, mDeckId, mStringMessage.c_str()), false);
}

void CGUITextButton::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                        const std::u16string_view* values) {
    CGUIButton::ApplyXmlAttributes(count, names, values);
    struct ColorAttribute {
        std::u16string_view name;
        NamedColor CGUITextButton::*color;
    };
    static constexpr ColorAttribute kColors[] = {
        {u"text_color_on", &CGUITextButton::mTextColorOn},
        {u"text_color_off", &CGUITextButton::mTextColorOff},
        {u"background_on", &CGUITextButton::mBackgroundOn},
        {u"background_off", &CGUITextButton::mBackgroundOff},
    };
    for (int32_t i = 0; i < count; ++i) {
        const std::u16string_view name = names[i];
        const std::u16string_view value = values[i];
        for (const ColorAttribute& attribute : kColors)
            if (name == attribute.name) this->*attribute.color = {ParseColor(value), FindThemeColorIndex(value)};
        if (name == u"button_text") {
            mText.assign(value);
            mHasText = true;
        } else if (name == u"font") {
            mTextFont = GetFontIndex(value);
            // The flag keeps a repeated `font` attribute from subscribing twice, which the
            // destructor's single unsubscribe would not match.
            if (value == u"font_library_resizable" && !mFollowsLibraryFont) {
                SubscribeInternalMessage(kLibraryFontSizeChanged, this);
                mFollowsLibraryFont = true;
            }
        } else if (name == u"string_msg") {
            mStringMessage.assign(value);
            mHasStringMessage = true;
        } else if (name == u"string_event") {
            // An unknown name becomes kNumUserIOMessages, the value that SetPressed takes as no
            // event.
            const int32_t id = GetMessageIdByName(value);
            mStringEvent = id >= 0 && id < kNumUserIOMessages ? id : kNumUserIOMessages;
        }
    }
    // Measured after the loop because text and font may come in either order.
    Measure();
}

bool CGUITextButton::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    if (id == kLibraryFontSizeChanged) {
        Measure();
        return true;
    }
    if (id == kUpdateColors) {
        // Colours given as numbers have row -1 and keep their value.
        for (NamedColor* color : {&mTextColorOn, &mTextColorOff, &mBackgroundOn, &mBackgroundOff})
            if (color->row >= 0) color->rgb = GetThemeColor(color->row);
    }
    return CGUIButton::OnMessage(id, p, q);
}
