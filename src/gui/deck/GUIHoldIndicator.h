// CGUIHoldIndicator: a small status dot that lights up when the audio path limits or loses data and
// fades out over the following seconds. The audio engine only counts (a limiter's hits, a dropout
// watch's dropouts, in an atomic of its own); the element compares the count with what it has shown
// at each tick on the GUI thread and holds the light from there. It draws and decays it with the
// deck displays.
#pragma once

#include "gui/GUIElement.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

class CGUIHoldIndicator : public CGUIElement {
public:
    CGUIHoldIndicator() = default;
    // The layout entry's attributes; such an indicator has no counter to show.
    CGUIHoldIndicator(int32_t count, const std::u16string_view* names, const std::u16string_view* values) {
        ApplyXmlAttributes(count, names, values);
    }
    // The counter the element shows; it outlives the element (the engine's counters live for the
    // whole run).
    CGUIHoldIndicator(std::u16string name, const std::atomic<int32_t>* counter)
        : mCounter(counter), mSeen(counter ? counter->load(std::memory_order_relaxed) : 0) {
        SetName(name.c_str());
    }

    // GUI thread, once per frame tick: hits counted since the last tick restart the hold counter at
    // the hold length, add to the hit count and raise the flag.
    void Tick() override {
        if (!mCounter) return;
        const int32_t now = mCounter->load(std::memory_order_relaxed);
        if (now == mSeen) return;
        mHitCount += now - mSeen;
        mSeen = now;
        mHoldCounter = mHoldLength;
        mHitFlag = 1;
    }

    int32_t mHoldLength = 60;  // ticks
    int32_t mHoldCounter = 0;
    int32_t mHitCount = 0;
    uint8_t mHitFlag = 0;

private:
    const std::atomic<int32_t>* mCounter = nullptr;
    int32_t mSeen = 0;
};
