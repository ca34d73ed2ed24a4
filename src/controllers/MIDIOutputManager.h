// CMIDIOutputManager: one open MIDI output port of a controller. It turns the program's values into
// MIDI messages for the controller's lamps, rings and meters through the output mappings a preset
// gives (CMIDIOutMessageMap: UserIO output values of the hub, or GUI controls bound by element
// name), and sends a queue of raw byte strings (initialisation messages, requests, display text). A
// flush sends what changed, at most `amount` mapping messages, then the whole raw queue; flushes
// come no closer than the output rate interval. While suspended the mappings wait and the raw queue
// still goes. Everything goes to the MIDI port through the hardware I/O object, or, with the driver
// channel switched on, through the audio driver's private request in batches of at most 4096 bytes.
//
// CMIDIOutputManagerNuvel, the manager of most controller rows, starts suspended and on activation
// queues its row's initialisation messages to go out once the row's delay has passed; until they
// have gone nothing else goes out, and then its outputs are released.
//
// Threads: flushes run on the MIDI manager's worker and on the hardware I/O thread (under the MIDI
// manager's output lock) and may meet a device manager's own flush: the mapping-list lock, then the
// raw-queue lock, serialise them. Preset loads run on the hardware I/O thread (activation) or the
// GUI thread; a control named by a preset is looked up on the GUI thread only (ResolveControlNames).
// Bus messages and hub values arrive on the GUI thread; QueueBytes from any thread.
#pragma once

#include "controllers/MIDIOutRecord.h"
#include "core/Lock.h"
#include "core/MessageReceiver.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CMIDIDisplayManager;
class CMIDIOutCapableControl;
class CMIDIOutMessageMap;
class UserIO_MessageData;
namespace tinyxml2 {
class XMLElement;
}

class CMIDIOutputManager : public CMessageReceiver {
public:
    // A raw record longer than this is refused: it would not fit one MIDI record.
    static constexpr size_t kMaxQueuedBytes = MIDIOutRecord::kMaxBytes;
    // The driver channel's batches.
    static constexpr size_t kDriverBatchBytes = 4096;

    // The name is the controller table row's; it is kept, not copied.
    CMIDIOutputManager(int32_t portId, const char16_t* deviceName);
    // Deletes every mapping (each leaves the hub) and what the raw queue still holds. The scan may
    // close a manager on the hardware thread, so neither it nor a model's manager cancels posted
    // messages (a GUI-thread step): their posts name the manager in q only as the sender.
    ~CMIDIOutputManager() override;
    CMIDIOutputManager(const CMIDIOutputManager&) = delete;
    CMIDIOutputManager& operator=(const CMIDIOutputManager&) = delete;

    // kMIDIOutCapableControlChanged (p: the control): its mapping takes its state and values. True
    // for it, false for any other id.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // Refreshes the display manager once the display interval has passed since the last refresh.
    virtual void UpdateDisplay();
    // The controller's display manager, owned from here on (made with the manager, before any
    // flush); the manager deletes it first when it goes.
    void SetDisplayManager(std::unique_ptr<CMIDIDisplayManager> display);
    CMIDIDisplayManager* GetDisplayManager() const { return mDisplayManager.get(); }
    // The device write of the records in order (through the driver channel when it is on).
    virtual void SendBytes(const MIDIOutRecordList& records);
    // The display's activation, then every mapping dirty, so the next flush sends every state again.
    virtual void Activate();
    // Every mapping's Off record, or its values at 0, goes out at once with the raw queue; then the
    // display switches off and sends up to 512 of its records.
    virtual void Deactivate();
    // Flushes until no mapping waits (at once when suspended: its mappings wait anyway).
    virtual void FlushQueue();
    virtual void PrepareDevice() {}
    virtual void SetDriverChannel(bool) {}
    // A device manager's own step (its version query, its firmware update), run on the GUI thread by
    // the MIDI manager's task while it is due (above 0).
    virtual float GetTaskUrgency(uint32_t) { return 0.0f; }
    virtual void RunTask() {}
    // The output elements of a preset text; false when it does not parse (nothing changes).
    virtual bool LoadOutputPreset(const char* text);

    // One element of a preset (an output rate, an Output with its states, or a state) for the
    // control named (or the UserIO message) of the Output above it.
    void LoadOutputElement(const tinyxml2::XMLElement* element, const std::u16string* controlName,
                           const UserIO_MessageData* message);
    // The mapping of the UserIO slot, or of the control's name, or a new one, with the record added
    // for the state. Null when the message's slot lies outside the hub's table.
    CMIDIOutMessageMap* AddOutputMapping(const std::u16string* controlName, int32_t state, const MIDIOutRecord& record,
                                         int32_t minimum, int32_t maximum, int32_t flashingDelay, int32_t updatePeriod,
                                         bool smoothing, const UserIO_MessageData* message);
    // A channel message of the event type (0 to 6, channel pressure excepted) on the channel (1-16);
    // false for the types an output cannot send.
    static bool BuildShortMessage(int32_t eventType, int32_t channel, int32_t control, int32_t value,
                                  MIDIOutRecord& record);
    // The control's mapping takes its requested state and values. GUI thread.
    void SendControlValue(CMIDIOutCapableControl* control);

    // Appends a copy of the bytes to the raw queue; false for none or more than kMaxQueuedBytes.
    // Any thread.
    bool QueueBytes(const uint8_t* bytes, size_t length);
    // One flush: at most `amount` mapping messages in list order (unless suspended), then the whole
    // raw queue, then the display's pending records within what is left of the amount.
    virtual void SendQueued();
    // The mappings a flush would send.
    int32_t CountPendingOutputs();
    void MarkAllOutputsDirty();
    // Sends the records at once, bypassing the queue and the rate, unless suspended; they stay the
    // caller's.
    void SendNow(const MIDIOutRecordList& records);
    // Milliseconds since the last flush, against the rate interval.
    bool IsFlushDue(uint32_t now) const;
    // Equal lengths (not 0), times and bytes.
    static bool RecordsEqual(const MIDIOutRecord& a, const MIDIOutRecord& b);
    // The records packed whole into batches of at most 4096 bytes, each handed to the audio driver's
    // private request; its answer is not used.
    void SendViaAsioDriver(const MIDIOutRecordList& records);

    // Control lifetime and names (GUI thread): a control about to be destroyed leaves the mappings
    // (which keep its name); mappings waiting for a control take the element their name names.
    void ForgetControl(CMIDIOutCapableControl* control);
    void ResolveControlNames();
    bool HasNamesPending() const { return mNamesPending.load(std::memory_order_acquire); }

    // The mappings in list order, for the tests' eyes; callers hold the mapping-list lock.
    const std::vector<std::unique_ptr<CMIDIOutMessageMap>>& Mappings() const { return mMappings; }

    const int32_t mPortId;
    const char16_t* const mDeviceName;
    std::string mInterfacePath;
    bool mHardware = false;

    std::atomic<int32_t> mOutputRateInterval{0};
    std::atomic<int32_t> mAmount{100};
    std::atomic<int32_t> mDisplayInterval{0};
    std::atomic<uint32_t> mLastSendTime{0};
    std::atomic<uint32_t> mLastDisplayTime{0};
    std::atomic<bool> mSuspended{false};
    std::atomic<bool> mDriverChannel{false};
    std::atomic<bool> mActive{true};

    CLock mMappingListLock;

protected:
    // Sends the raw queue and empties it; callers hold both locks.
    void SendRawQueue();

    CLock mRawQueueLock;
    MIDIOutRecordList mRawQueue;

private:
    CMIDIOutMessageMap*& TableEntry(int32_t id, int32_t deckSet, int32_t deck);

    std::vector<std::unique_ptr<CMIDIOutMessageMap>> mMappings;
    // For each UserIO id and deck set, one entry per deck of the set.
    std::unique_ptr<CMIDIOutMessageMap*[]> mTable;
    std::atomic<bool> mNamesPending{false};
    std::unique_ptr<CMIDIDisplayManager> mDisplayManager;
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
    // The flush: nothing while the initialisation messages wait, then they go first.
    void SendQueued() override;

private:
    std::atomic<bool> mInitPending{false};
    std::atomic<uint32_t> mInitDueTime{0};
    MIDIOutRecordList mInitMessages;
};
