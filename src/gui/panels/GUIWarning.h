// CGUIWarning: a layout element that shows a blinking warning icon with a one-line message, dismissed
// by a click. It stays hidden until its owner gives it a count and asks to show it; it then blinks
// once a second until clicked. The message is a fixed text, or a format whose "%d" places the count
// fills. GUI thread only.
#pragma once

#include "core/MessageReceiver.h"
#include "gui/GUITaskElement.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class CGUIImage;

class CGUIWarning : public CGUITaskElement, public CMessageReceiver {
public:
    static constexpr int32_t kBlinkPeriodMs = 1000;
    static constexpr uint32_t kDefaultMessageColor = 0xCCCCCC;
    // The text starts this far right of the icon and this far below the top.
    static constexpr int32_t kTextGap = 4;
    // A formatted message is at most this much longer than its format.
    static constexpr size_t kFormatSlack = 15;

    // The icon, the colours, the task's name and the icon's size at (0, 0); then the attributes.
    // Hidden until shown by a count.
    CGUIWarning(int32_t count, const std::u16string_view* names, const std::u16string_view* values);
    ~CGUIWarning() override;

    // The parent's background, the icon on the visible blink phase, the message; the phase flips.
    void Draw() override;
    // With a count or a format: the count and the show request are cleared and the warning hides.
    // Never handled (the click broadcasts nothing).
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool HitTest(int32_t x, int32_t y) override;
    // The text's width and the icon's.
    int32_t GetLayoutWidth() override;
    // The element's attributes, then `message` and `message_color` (a colour or a theme colour name,
    // which the message then follows).
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
    // A pending show request with a count makes the warning visible; due once per blink period.
    float GetUrgency(uint32_t now) override;
    // kUpdateColors: a message colour from the theme takes the profile's.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    // The shown text; the width follows it (measured in font 1 on the current draw target).
    void SetMessage(std::u16string_view text);
    // The format's "%d" places take the count at every draw; empty for a fixed message.
    void SetMessageFormat(std::u16string_view format) { mFormat = format; }
    void SetCount(int32_t count) { mCount = count; }
    // The warning shows at its task's next turn when it has a count.
    void RequestShow() { mShowRequest = true; }

    int32_t GetCount() const { return mCount; }
    const std::u16string& GetShownText() const { return mText; }
    uint32_t GetMessageColor() const { return mMessageColor; }
    bool IsBlinkPhaseOn() const { return mBlinkOn; }

private:
    // The format with each "%d" replaced by the count ("%%" is a percent sign), cut at the format's
    // length + 15 characters.
    std::u16string Formatted() const;

    int32_t mCount = 0;
    int32_t mDrawnCount = 0;
    bool mShowRequest = false;
    bool mBlinkOn = true;
    int32_t mBlinkPeriod = kBlinkPeriodMs;
    std::unique_ptr<CGUIImage> mIcon;
    std::u16string mFormat;
    std::u16string mText;
    uint32_t mMessageColor = kDefaultMessageColor;
    // The theme row the message colour follows; -1 for a fixed colour.
    int32_t mMessageColorRow = -1;
    int32_t mLayoutWidth = 0;
    bool mColorsSubscribed = false;
};
