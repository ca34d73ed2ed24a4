// CGUIIndicator: a plain multi-state picture: a list of skin images of which exactly one, the
// current image, is shown. So far the least of it: an element that reads the attributes every
// element reads, so that a layout description naming it loads. GUI thread.
#pragma once

#include "gui/GUITaskElement.h"

#include <cstdint>
#include <string_view>

class CGUIIndicator : public CGUITaskElement {
public:
    CGUIIndicator(int32_t count, const std::u16string_view* names, const std::u16string_view* values) {
        ApplyXmlAttributes(count, names, values);
    }
};
