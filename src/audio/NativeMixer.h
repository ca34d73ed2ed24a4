// CNativeMixer: the audio engine object with its signal graph, global gNativeMixer.
//
// So far the state that the main crossfader reads and writes: which crossfader sides are closed,
// the talk-over's routing to a side and whether it is held, and the ducking entry point. The graph,
// its building and the mixer controls arrive with the rest of the engine.
#pragma once

#include <atomic>

class CNativeMixer {
public:
    // Ducks the decks for the talk-over, or (release) lets them rise again.
    void SetTalkOverDucking(bool release);

    std::atomic<bool> mCrossfaderSideClosed[2] = {false, false};  // A, B
    // Check states of the last applied routing menu ("X-F A", "X-F B") and the talk-over button.
    std::atomic<bool> mRoutedToSide[2] = {false, false};
    std::atomic<bool> mTalkOverHeld{false};
};

// Not null while the engine exists.
extern CNativeMixer* gNativeMixer;
