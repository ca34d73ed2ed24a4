// CGUIDisplayDigits: a small framed box that shows one number, such as the loop slot of a deck. So
// far the least of it: an element that reads the attributes every element reads, so that a layout
// description naming it loads, and the formatter its owner may give it to write the number's text.
// GUI thread.
#pragma once

#include "gui/GUIElement.h"

#include <cstddef>

class CGUIDisplayDigits : public CGUIElement {
public:
    // Writes the text for a value into a buffer of that many units (terminated).
    using Formatter = void (*)(float value, char16_t* text, size_t capacity);

    void SetFormatter(Formatter formatter) { mFormatter = formatter; }
    Formatter GetFormatter() const { return mFormatter; }

private:
    Formatter mFormatter = nullptr;
};
