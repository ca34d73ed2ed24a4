// CMIDIManager: owns the input and output manager of every open controller port. The hardware I/O
// thread opens them under the controller table row's device name (the row chooses their classes),
// registers their ports, activates a controller once both of its ports are open (its built-in
// presets, the mode request to the layout, the output's activation) and closes them when the ports
// go. Its worker thread flushes the outputs about every 10 ms and sends MIDI clock from the shared
// CMIDIClock, waking at each clock's due time; with no output open and no clock running it sleeps
// until an output opens or the clock starts. While the manager exists, GUI controls whose
// MIDI-output state changes post kMIDIOutCapableControlChanged.
//
// Threads: the hardware I/O thread opens, closes and activates; the worker flushes and sends clock;
// the GUI thread runs the learn, preset and exit operations. Lock order: the input lock, then the
// output lock. The MIDI input thread reaches an input manager through its port's own reference and
// takes neither lock.
#pragma once

#include "controllers/MIDIClock.h"
#include "controllers/MIDIInputManager.h"
#include "controllers/MIDIOutRecord.h"
#include "core/Lock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class CGUIMIDIAssignableControl;
class CMIDIOutCapableControl;
class CMIDIOutputManager;
class CMIDIMappingTask;
class CMIDIDropoutLog;
namespace platform {
class Event;
}

class CMIDIManager {
public:
    static constexpr int32_t kRegistrationSlots = 5;

    CMIDIManager();
    virtual ~CMIDIManager();
    CMIDIManager(const CMIDIManager&) = delete;
    CMIDIManager& operator=(const CMIDIManager&) = delete;

    // Devices (the hardware I/O thread). The name is kept, not copied: a controller table row's.
    std::shared_ptr<CMIDIInputManager> OpenInputDevice(int32_t portId, const char16_t* deviceName);
    CMIDIOutputManager* OpenOutputDevice(int32_t portId, const char16_t* deviceName);
    void CloseInputManager(CMIDIInputManager* manager);
    void CloseOutputManager(CMIDIOutputManager* manager);
    void RegisterInputPort(int32_t portId);
    void RegisterOutputPort(int32_t portId);
    void UnregisterInputPort(int32_t portId);
    void UnregisterOutputPort(int32_t portId);
    void ResetMIDIRegistrations();
    bool IsInputPortRegistered(int32_t portId);

    // Look-ups; callers hold the matching lock.
    CMIDIInputManager* FindInputManagerByHandle(int32_t portId);
    CMIDIInputManager* FindInputManagerByName(std::u16string_view name);
    CMIDIOutputManager* FindOutputManagerByHandle(int32_t portId);
    CMIDIOutputManager* FindOutputManagerByName(std::u16string_view name);
    // The input manager of the port, kept alive by the reference.
    std::shared_ptr<CMIDIInputManager> GetInputManagerOfPort(int32_t portId);

    // Device loss.
    // Whether an input or output manager is open; any thread, no lock.
    bool HasOpenDevices() const {
        return mInputCount.load(std::memory_order_acquire) > 0 || mOutputCount.load(std::memory_order_acquire) > 0;
    }
    int32_t CountInputManagers();
    int32_t CountOutputManagers();
    int32_t CountHardwareInputManagers();
    int32_t CountHardwareOutputManagers();
    void CloseHardwareInputManagers();
    void CloseHardwareOutputManagers();
    // Closes the hardware managers whose interface path is not among the present ones (any case).
    void CloseMissingInputManagers(const std::vector<std::string>& present);
    void CloseMissingOutputManagers(const std::vector<std::string>& present);
    // Up to 5 port ids of hardware input (or output) managers.
    std::vector<int32_t> CollectHardwarePortIds(bool outputs);

    // Activates every controller whose two ports are open and registered.
    void ActivateMIDIDevices();

    // List-wide operations of the learn GUI, the preset panel and the central controller.
    void StartMIDILearn(CGUIMIDIAssignableControl* target, int32_t modifierWord);
    void CancelMIDILearn();
    void UnassignMIDIControl(CGUIMIDIAssignableControl* control, int32_t modifierWord);
    void ToggleMappingReversed(CGUIMIDIAssignableControl* control, int32_t modifierWord);
    // The first input manager's description of the control's mapping (of the event type, when one
    // is given; status 0: none).
    CMIDIInputManager::MappingDescription FindControlMapping(CGUIMIDIAssignableControl* control, int32_t modifierWord,
                                                             int32_t eventType = -1);
    void ClearMappingsAndAutoSave();
    // Writes the preset of that name in the folder "MIDI" of the data folder (made when missing)
    // through the input managers in order; the first that writes it ends the walk. False when none
    // exists or every write failed.
    bool SavePresets(const std::u16string& name);
    bool LoadPresetFileIntoInputs(const std::u16string& name);
    void LoadPresetTextIntoInputs(const char* text);

    // A control that is about to be destroyed leaves every input manager's tables (the input part)
    // and every output manager's mappings (the output part), each under its own locks. GUI thread.
    void ForgetControl(CGUIMIDIAssignableControl* input, CMIDIOutCapableControl* output);
    // Every manager binds its named mappings to the controls of the layout now loaded. GUI thread.
    void ResolveControlNames();
    // The input managers' task step (learn commits, bindings made by name), which the manager's task
    // runs on the GUI thread; true when any input manager was due.
    bool RunInputTasks();

    // System exclusive, by port (0 / nothing without a manager) or device name.
    void DispatchSysex(int32_t portId, const MIDIOutRecord& packet);
    uint8_t* GetSysexBuffer(int32_t portId);
    int32_t GetSysexLength(int32_t portId);
    void SetSysexLength(int32_t portId, int32_t length);
    void RequestSysexCapture(std::u16string_view name);
    bool IsSysexCaptured(std::u16string_view name);
    MIDIOutRecord TakeCapturedSysex(std::u16string_view name);

    // Output side.
    void FlushOutputs(bool force);
    // At exit: flushes stop for good and every output is switched off.
    void DeactivateAllMIDIOutputs();
    void QueueBytesToOutput(std::u16string_view name, const uint8_t* bytes, size_t length);
    void SetDeviceOutputMode(std::u16string_view name, bool suspended);
    // The output of the device of that name goes live (the models whose device activation leaves it
    // to the audio connection).
    void ActivateOutput(std::u16string_view name);
    void SendClockMessages(const MIDIOutRecordList& records);

    // Ends the worker thread (flushes and clock stop) for good; a second call does nothing. The exit
    // calls it before the hardware I/O object it sends through goes, the teardown before the decks go.
    void StopWorker();

    // The shared clock, made on first request.
    std::shared_ptr<CMIDIClock> GetSharedMIDIClock();

    CLock mInputLock;
    CLock mOutputLock;
    std::atomic<bool> mPrepared{false};
    std::atomic<bool> mClosing{false};

private:
    void WorkerLoop();
    static bool RegisterPort(int32_t (&slots)[kRegistrationSlots], int32_t& last, int32_t portId, const char* what);

    // Runs the input managers' task steps on the GUI thread and hears layout loads.
    std::unique_ptr<CMIDIMappingTask> mMappingTask;
    std::vector<std::shared_ptr<CMIDIInputManager>> mInputs;
    std::vector<std::shared_ptr<CMIDIOutputManager>> mOutputs;
    // The lists' sizes, kept by whoever changes a list under its lock: the frame tick's mapping task
    // reads them to stay idle while no controller is open, without taking a lock.
    std::atomic<int32_t> mInputCount{0};
    std::atomic<int32_t> mOutputCount{0};
    int32_t mInputSlots[kRegistrationSlots];
    int32_t mOutputSlots[kRegistrationSlots];
    int32_t mLastInputSlot = 0;
    int32_t mLastOutputSlot = 0;

    std::mutex mClockMutex;
    std::shared_ptr<CMIDIClock> mClock;
    std::unique_ptr<platform::Event> mWake;  // setting it never blocks: the audio thread may
    std::atomic<bool> mRunning{true};
    uint32_t mNextFlushTime = 0;
    std::thread mWorker;
    // Writes the jog wheels' dropout lines; stopped with the worker.
    std::unique_ptr<CMIDIDropoutLog> mDropoutLog;
};

// Null while the MIDI manager does not exist.
extern CMIDIManager* gMIDIManager;

// Whether a controller is there: the MIDI manager has a device open. Any thread, no lock; the frame
// tick's controller tasks ask it to rest while there is none.
inline bool IsControllerOpen() { return gMIDIManager && gMIDIManager->HasOpenDevices(); }
