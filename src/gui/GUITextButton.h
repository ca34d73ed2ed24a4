// CGUITextButton: a button drawn as a coloured rectangle with a centred text instead of skin images.
// It is a CGUIButton in every other way (on and off state, events, UserIO event and output binding,
// MIDI assignment, blinking), sizes itself to its text in its font, and can send a fixed text as a
// UserIO string message when it is turned on. It owns its text and that message text.
// GUI thread only.
#pragma once

#include "gui/GUIButton.h"

#include <cstdint>
#include <string>
#include <string_view>

class CGUITextButton : public CGUIButton {
public:
    // A font number the canvas has no font for: the drawing context's current font is used.
    static constexpr int32_t kCurrentFont = 16;

    // The button's attributes, then the text button's own (ApplyXmlAttributes).
    CGUITextButton(int32_t count, const std::u16string_view* names, const std::u16string_view* values);
    ~CGUITextButton() override;

    // The inset rectangle filled with the background of the state, the text centred on one line in
    // the text colour of the state.
    void Draw() override;
    // A press (true) or release in code: simulated once, and once more when the on state still
    // differs (a toggle that was on needs a second press). A button whose presses go to the UserIO
    // hub is pressed once only: the hub answers later through the output value, and a second press
    // would undo the first. Ending up on sends the `string_msg` under `string_event`.
    void SetPressed(bool on) override;
    // The text width + 2 x padding, and the text height + 2 x padding.
    int32_t GetLayoutWidth() override;
    int32_t GetLayoutHeight() override;
    // The button's attributes, then `button_text`, `padding`, `text_color_on`, `text_color_off`,
    // `background_on`, `background_off`, `font`, `string_msg` and `string_event`; then the button
    // measures itself.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
    // kLibraryFontSizeChanged measures again (and is consumed); kUpdateColors re-reads the named
    // colours; everything but the font change then goes to the button.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    const std::u16string& GetText() const { return mText; }
    int32_t GetTextFont() const { return mTextFont; }

private:
    // A colour and its colour-table row (-1 when given as a number).
    struct NamedColor {
        uint32_t rgb = 0;
        int32_t row = -1;
    };
    // Width from the text in the button's font, height from the canvas's measure of the text laid
    // out at that width; the rectangle takes the size (at its top-left) and asks for a redraw.
    void Measure();

    bool mHasText = false;
    std::u16string mText;
    int32_t mTextFont = kCurrentFont;
    int32_t mWidth = 0;
    int32_t mTextHeight = 0;
    NamedColor mTextColorOn;
    NamedColor mTextColorOff;
    NamedColor mBackgroundOn;
    NamedColor mBackgroundOff;
    bool mHasStringMessage = false;
    std::u16string mStringMessage;
    int32_t mStringEvent;
    bool mFollowsLibraryFont = false;
};
