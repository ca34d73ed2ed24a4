// CGUILink: an image that opens its web address in the user's browser when clicked. It owns the
// address. Only http and https addresses open: anything else (a file, a script) is never handed to
// the desktop, since a click must not run or show what a layout names.
// GUI thread only.
#pragma once

#include "gui/GUIImage.h"

#include <cstdint>
#include <string>
#include <string_view>

class CGUILink : public CGUIImage {
public:
    // The image's attributes and `url` (ApplyXmlAttributes).
    CGUILink(int32_t count, const std::u16string_view* names, const std::u16string_view* values);

    // The image's attributes, then `url`.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
    // Inside the rectangle (right and bottom edges excluded).
    bool HitTest(int32_t x, int32_t y) override;
    // Opens the address, if it is a web address, without waiting for the browser; answers false.
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;

    const std::u16string& GetUrl() const { return mUrl; }

private:
    bool mHasUrl = false;
    std::u16string mUrl;
};
