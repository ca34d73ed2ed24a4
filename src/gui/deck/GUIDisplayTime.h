// CGUIDisplayTime: a time shown as minutes and seconds drawn with digit images instead of a font (the
// cue point rows, the loop panel). It keeps the name of its digit image. So far the least of it: an
// element that reads the attributes every element reads, so that a layout description naming it
// loads. GUI thread.
#pragma once

#include "gui/GUIElement.h"

#include <string>
#include <string_view>

class CGUIDisplayTime : public CGUIElement {
public:
    explicit CGUIDisplayTime(std::u16string_view digitImageName) : mDigitImageName(digitImageName) {}

    const std::u16string& GetDigitImageName() const { return mDigitImageName; }

private:
    std::u16string mDigitImageName;
};
