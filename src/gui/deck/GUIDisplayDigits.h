// CGUIDisplayDigits: a small framed box that shows one number, such as the loop slot of a deck. So
// far the least of it: an element that reads the attributes every element reads, so that a layout
// description naming it loads, with the number and the two colours that its owners set and the
// formatter its owner may give it to write the number's text. GUI thread.
#pragma once

#include "gui/GUIElement.h"

#include <cstddef>
#include <cstdint>

class CGUIDisplayDigits : public CGUIElement {
public:
    // Writes the text for a value into a buffer of that many units (terminated).
    using Formatter = void (*)(float value, char16_t* text, size_t capacity);

    void SetFormatter(Formatter formatter) { mFormatter = formatter; }
    Formatter GetFormatter() const { return mFormatter; }

    // Each marks the box for redraw when the shown value changes.
    void SetValue(int32_t value) {
        if (static_cast<float>(value) != mValue) mNeedsRedraw = true;
        mValue = static_cast<float>(value);
    }
    void SetInnerColor(uint32_t color) {
        mInnerColor = color;
        mNeedsRedraw = true;
    }
    float GetValue() const { return mValue; }

    // 0xRRGGBB: the frame (outer) and the box inside it (inner).
    uint32_t mOuterColor = 0;
    uint32_t mInnerColor = 0;

private:
    Formatter mFormatter = nullptr;
    float mValue = 0.0f;
};
