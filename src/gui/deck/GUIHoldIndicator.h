// CGUIHoldIndicator: a small status dot that lights up when the audio path limits or loses data and
// fades out over the following seconds. So far the state that the audio thread raises; the
// element draws and decays it with the deck displays.
#pragma once

#include "gui/GUIElement.h"

#include <atomic>
#include <cstdint>

class CGUIHoldIndicator : public CGUIElement {
public:
    CGUIHoldIndicator() = default;
    explicit CGUIHoldIndicator(std::u16string name) : CGUIElement(std::move(name)) {}

    // A limiter hit: the hold counter restarts at the hold length, the hit is counted and flagged.
    // Any thread (the audio thread raises it).
    void SignalHit() {
        mHoldCounter.store(mHoldLength, std::memory_order_relaxed);
        mHitCount.fetch_add(1, std::memory_order_relaxed);
        mHitFlag.store(1, std::memory_order_relaxed);
    }

    int32_t mHoldLength = 60;  // ticks
    std::atomic<int32_t> mHoldCounter{0};
    std::atomic<int32_t> mHitCount{0};
    std::atomic<uint8_t> mHitFlag{0};
};
