// CRecordingManager: the recorder, global gRecordingManager. So far what the mixer callback uses of
// it: the wake of its writer thread, which the audio thread asks for on the first block and on every
// tenth block after it. The writer itself arrives with the recorder.
#pragma once

#include <atomic>
#include <cstdint>

class CRecordingManager {
public:
    virtual ~CRecordingManager() = default;
    // Audio thread: tells the writer that new audio waits. Never blocks.
    virtual void WakeThread() { mWakes.fetch_add(1, std::memory_order_relaxed); }

    std::atomic<int32_t> mWakes{0};
};

// Not null while the recorder exists.
extern CRecordingManager* gRecordingManager;
