// CGUICalibrator: the read-out of the control-vinyl calibration view for one deck: a scope with a
// fading trace and the timecode's kind, position, speed and quality. So far the least of it: an
// element that reads the attributes every element reads, so that a layout description naming it
// loads, and keeps the noise threshold and the zoom that the central controller sets. GUI thread.
#pragma once

#include "gui/GUITaskElement.h"

#include <cstdint>
#include <string_view>

class CGUICalibrator : public CGUITaskElement {
public:
    CGUICalibrator(int32_t count, const std::u16string_view* names, const std::u16string_view* values) {
        ApplyXmlAttributes(count, names, values);
    }

    // The input's noise floor (dB) drawn as the scope's threshold.
    float mThreshold = 0.0f;
    // The scope's zoom: 8 less the zoom slider's whole value.
    int32_t mZoom = 8;
};
