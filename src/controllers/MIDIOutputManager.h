// CMIDIOutputManager: one open MIDI output port of a controller. So far the least of it: the port,
// the device's name, the raw queue of byte strings (initialisation messages, requests, display
// text) flushed with SendQueued, SendNow for records that go out at once (MIDI clock) and SendBytes,
// the device write through the hardware I/O object; the suspended, active and closing states.
// The output mappings of presets come with the output work. CMIDIOutputManagerNuvel, the manager of
// most controller rows, sends its row's initialisation messages when it is activated.
//
// Threads: flushes run on the MIDI manager's worker and the hardware I/O thread under the MIDI
// manager's output lock; QueueBytes from any thread. Locks: the mapping-list lock, then the
// raw-queue lock.
#pragma once

#include "controllers/MIDIOutRecord.h"
#include "core/Lock.h"
#include "core/MessageReceiver.h"

#include <atomic>
#include <cstdint>
#include <vector>

class CMIDIOutputManager : public CMessageReceiver {
public:
    // The name is the controller table row's; it is kept, not copied.
    CMIDIOutputManager(int32_t portId, const char16_t* deviceName);
    ~CMIDIOutputManager() override;
    CMIDIOutputManager(const CMIDIOutputManager&) = delete;
    CMIDIOutputManager& operator=(const CMIDIOutputManager&) = delete;

    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    virtual void UpdateDisplay() {}
    // The device write: each record in order, length 3 as a short message, else as one long one.
    virtual void SendBytes(const MIDIOutRecordList& records);
    virtual void Activate();
    // Sends what switches the outputs off, and what waits in the raw queue, at once.
    virtual void Deactivate();
    virtual void FlushQueue();
    virtual void PrepareDevice() {}
    virtual void SetDriverChannel(bool) {}
    // A preset's output elements; false: nothing loaded (no output mappings yet).
    virtual bool LoadOutputPreset(const char* text);

    // Appends a copy of the bytes (at most 512) to the raw queue. Any thread.
    void QueueBytes(const uint8_t* bytes, size_t length);
    // One flush: the raw queue goes out whole (also while suspended).
    virtual void SendQueued();
    // Sends the records at once, bypassing the queue, unless suspended; they stay the caller's.
    void SendNow(const MIDIOutRecordList& records);
    // Milliseconds since the last flush, against the rate interval.
    bool IsFlushDue(uint32_t now) const;

    const int32_t mPortId;
    const char16_t* const mDeviceName;
    std::string mInterfacePath;
    bool mHardware = false;

    int32_t mOutputRateInterval = 0;
    int32_t mAmount = 100;
    int32_t mDisplayInterval = 0;
    std::atomic<uint32_t> mLastSendTime{0};
    std::atomic<uint32_t> mLastDisplayTime{0};
    std::atomic<bool> mSuspended{false};
    std::atomic<bool> mDriverChannel{false};
    std::atomic<bool> mActive{true};

protected:
    CLock mMappingListLock;
    CLock mRawQueueLock;
    MIDIOutRecordList mRawQueue;
};

// The manager of most controller rows: it starts suspended and, when activated, sends its row's
// initialisation messages once the row's delay has passed, then lets its outputs go.
class CMIDIOutputManagerNuvel : public CMIDIOutputManager {
public:
    CMIDIOutputManagerNuvel(int32_t portId, const char16_t* deviceName);
    // Queues the row's initialisation messages to go out `initDelayMs` from now; the flush that
    // sends them ends the suspension. Waits for nothing, so that activation holds its locks only
    // briefly.
    void Activate() override;
    bool IsInitPending() const { return mInitPending.load(); }
    // The flush, with the initialisation messages first once they are due.
    void SendQueued() override;

private:
    std::atomic<bool> mInitPending{false};
    uint32_t mInitDueTime = 0;
    MIDIOutRecordList mInitMessages;
};
