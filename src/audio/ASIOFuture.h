// ASIOFuture: the audio driver's private request channel (selector and parameter block), through
// which some controllers take their MIDI output. No audio driver of this system offers one, so every
// request answers kASIOFutureNoDriver; tests put a receiver in place to see what would go out.
// Any thread but the audio thread.
#pragma once

#include <cstdint>

inline constexpr int32_t kASIOFutureNoDriver = -1000;
// The selector of a MIDI output request, and its parameter block.
inline constexpr int32_t kASIOFutureMIDIOutput = 0x1002;
struct ASIOFutureMIDIBlock {
    uint32_t size = sizeof(ASIOFutureMIDIBlock);
    uint32_t request = 2;
    uint32_t reserved = 0;
    const uint8_t* bytes = nullptr;
    uint32_t count = 0;
};

// Hands the request to the loaded driver; kASIOFutureNoDriver without one.
int32_t ASIOFuture(int32_t selector, void* parameters);
// A receiver of the requests in the driver's place (null removes it); its answer is returned.
void SetASIOFutureReceiverForTesting(int32_t (*receiver)(int32_t selector, void* parameters));
