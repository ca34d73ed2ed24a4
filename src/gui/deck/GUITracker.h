// CGUITracker: a horizontal bar of up to four colour zones with a peak marker that is released 5
// seconds after it was set. Zone i covers the values from its lower bound to the next zone's lower
// bound (the last zone to 1); a clipping zone ends at the shown value. Subclasses (the CPU meter)
// set the value, the peak and the peak time. GUI thread.
#pragma once

#include "gui/GUITaskElement.h"

#include <cstdint>

class CGUITracker : public CGUITaskElement {
public:
    static constexpr int32_t kMaxZones = 4;
    // How long a peak at or above the value stays shown.
    static constexpr uint32_t kPeakHoldMs = 5000;
    static constexpr uint32_t kTrackFill = 0x181818;

    struct Zone {
        uint8_t red = 0, green = 0, blue = 0;
        float lower = 0.0f;
        bool clip = true;
    };

    CGUITracker();

    // Releases a peak held for more than kPeakHoldMs, then fills the track and the zones up to the
    // shown value (the peak while it is held above the value).
    void Draw() override;

    // Sets zone i (0 to kMaxZones - 1) from a 0x00RRGGBB colour; others are ignored.
    void SetZone(int32_t i, uint32_t colour, float lower, bool clip);
    // Holds the peak from now on (the platform's millisecond clock).
    void SetPeak(float peak);
    // Where zone i's fill ends on the element (its right edge, exclusive), for the value b.
    int32_t ZoneEnd(int32_t i, float b) const;

    uint32_t mBackground;
    float mValue = 0.0f;
    float mPeak = -1.0f;
    bool mPeakHold = true;
    Zone mZones[kMaxZones];
    int32_t mZoneCount = 1;
    uint32_t mPeakTime = 0;
};
