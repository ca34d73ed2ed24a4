// CHardwareIO: the central controller's hardware I/O object. Its thread discovers and watches the
// controllers; the GUI thread stamps device changes into it so that the thread looks again.
#pragma once

#include <atomic>
#include <cstdint>

class CHardwareIO {
public:
    // Milliseconds of the last device change, 0 = none. Written by the GUI thread, read by the
    // hardware thread.
    std::atomic<uint32_t> mDeviceChangeStamp{0};
};
