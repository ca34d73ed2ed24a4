// CGUICalibrator: the read-out of the control-vinyl calibration view for one deck: a scope with a
// fading trace and the timecode's kind, position, speed and quality. So far the least of it: an
// element that reads the attributes every element reads, so that a layout description naming it
// loads. GUI thread.
#pragma once

#include "gui/GUITaskElement.h"

#include <cstdint>
#include <string_view>

class CGUICalibrator : public CGUITaskElement {
public:
    CGUICalibrator(int32_t count, const std::u16string_view* names, const std::u16string_view* values) {
        ApplyXmlAttributes(count, names, values);
    }
};
