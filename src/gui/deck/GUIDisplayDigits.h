// CGUIDisplayDigits: a small framed box that shows one number: the loop slot of a deck in the
// elements named "Current Loop Button A" and "Current Loop Button B" (the central controller sets
// their number and colours), the cue number at the start of each cue point row. A frame of the outer
// colour, the border width wide, around a box of the inner colour with the number centred in font 1.
// Both colours may follow colour-table rows (kUpdateColors). A MIDI controller mapped to a deck's
// box selects that deck's current loop through it: an absolute value picks one of eight slots, a
// step the previous or next one.
// GUI thread; the MIDI values arrive on the MIDI input thread, from which the box posts its
// messages to the GUI thread unless it is marked thread safe.
#pragma once

#include "core/MessageReceiver.h"
#include "gui/GUIMIDIAssignableControl.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CGUIDisplayDigits : public CGUIMIDIAssignableControl, public CMessageReceiver {
public:
    // Writes the text for a value into a buffer of that many units (terminated).
    using Formatter = void (*)(float value, char16_t* text, size_t capacity);

    // 16 x 16 at (0, 0); follows kUpdateColors.
    CGUIDisplayDigits();
    ~CGUIDisplayDigits() override;

    // The element's attributes, then `integer` ("true" sets whole-number text, anything else clears
    // it) and `value` (a whole number; the box is redrawn when it changes).
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
    // kUpdateColors: the inner and outer colours take their rows' colours in the current profile,
    // for the rows that are set. Never consumed.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // The outer colour over the whole rectangle, the inner one inset by the border width, and the
    // text centred in the inset in the text row's colour.
    void Draw() override;
    // A control change on a deck's current-loop box selects slot int(value x 8) of that deck
    // (kSetCurrentLoopDeckA or B with the slot and the box). Anything else is ignored.
    void OnMidiValue(float value, uint16_t modifiers, const MIDIInputEvent* message) override;
    // On a deck's current-loop box, direction 1 selects the previous loop, 0 the next one, once
    // whatever the step count; true when sent (or, from the GUI thread or thread safe, when a
    // receiver handled it). False on any other box.
    bool OnMidiRelative(int32_t direction, int32_t steps, int32_t context1, int32_t context2) override;

    // The text drawn for the value: the formatter's when one is set, else NumberText.
    std::u16string GetText() const;
    // The whole number ("%01d", truncated) with `integer`, two decimals ("%05.2f") without; a
    // negative value is written as "-" and its magnitude.
    static std::u16string NumberText(float value, bool integer);

    void SetFormatter(Formatter formatter) { mFormatter = formatter; }
    Formatter GetFormatter() const { return mFormatter; }

    // Each marks the box for redraw when the shown value changes.
    void SetValue(int32_t value) {
        if (static_cast<float>(value) != mValue) SetRedrawFlag(true);
        mValue = static_cast<float>(value);
    }
    void SetInnerColor(uint32_t color) {
        mInnerColor = color;
        SetRedrawFlag(true);
    }
    float GetValue() const { return mValue; }

    // Written by the owners directly (who then mark the box for redraw).
    // 0xRRGGBB: the frame (outer) and the box inside it (inner).
    uint32_t mOuterColor = 0;
    uint32_t mInnerColor = 0;
    int32_t mBorderWidth = 2;
    // Colour-table rows re-read on kUpdateColors; -1 for none.
    int32_t mInnerThemeRow = -1;
    int32_t mOuterThemeRow = -1;
    int32_t mTextThemeRow;
    bool mInteger = false;

private:
    // Which deck's current-loop box this is: 0 for A, 1 for B, -1 for any other box.
    int32_t LoopDeck() const;
    // Broadcast at once when thread safe or on the GUI thread, else posted; the broadcast's answer,
    // or true for a post.
    bool Send(int32_t id, intptr_t p);

    Formatter mFormatter = nullptr;
    float mValue = 0.0f;
};
