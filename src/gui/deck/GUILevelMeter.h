// CGUILevelMeter: the audio level of a deck, of the master output, of an input or of the offline
// player as a column or row of LED segments. So far the least of it: an element that reads the
// attributes every element reads, so that a layout description naming it loads. GUI thread.
#pragma once

#include "gui/GUITaskElement.h"

#include <cstdint>
#include <string_view>

// The pitch of the meters' LED segments: a third of the long side of the vertical and of the
// horizontal LED image (each holds three segment frames). Set at start-up from the skin.
struct LevelMeterSegments {
    int32_t vertical = 0;
    int32_t horizontal = 0;
};
extern LevelMeterSegments gLevelMeterSegments;
void InitLevelMeterSegments();

class CGUILevelMeter : public CGUITaskElement {
public:
    CGUILevelMeter(int32_t count, const std::u16string_view* names, const std::u16string_view* values) {
        ApplyXmlAttributes(count, names, values);
    }
};
