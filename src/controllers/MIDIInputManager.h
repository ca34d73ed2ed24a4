// CMIDIInputManager: one open MIDI input port of a controller and its mapping from incoming
// messages to UserIO messages. So far the least of it: the port, the device's name and interface
// path, the system-exclusive assembly buffer that the driver callback fills and the capture that
// device managers ask for, and the plain table of note and control-change entries, each carrying a
// UserIO message that an incoming note or control change sends with its value (the entries are
// filled by tests until presets come). Presets, learning and the other handling kinds come with
// the mapping work.
//
// Threads: OnMIDIMessage runs on the MIDI input thread; it takes the mapping lock only by try-lock
// (a message that finds it busy is dropped) and sends on that thread. Everything that fills the
// tables holds the mapping lock only while it writes entries.
#pragma once

#include "controllers/MIDIOutRecord.h"
#include "userio/UserIOMessageData.h"
#include "core/Lock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CGUIMIDIAssignableControl;

// Event types of a mapping entry, as presets number them.
enum MIDIEventType : int32_t {
    kMIDINoteOff = 0,
    kMIDINoteOn = 1,
    kMIDIAftertouch = 2,
    kMIDIControlChange = 3,
    kMIDIProgramChange = 4,
    kMIDIChannelPressure = 5,
    kMIDIPitchWheel = 6,
    kMIDIClock = 7,
    kMIDIClockStart = 8,
    kMIDIClockStop = 9,
    kMIDIEventTypes = 10,
};

struct MIDIInputMapping {
    CGUIMIDIAssignableControl* control = nullptr;
    std::unique_ptr<UserIO_MessageData> message;  // mapped when it has a control or a message
    MIDIInputMapping* partner = nullptr;
    int32_t kind = 1;  // 1: absolute 7-bit value
    int32_t modifierWord = 0;
    int32_t controlType = -1;
    int32_t lastValue = -1;
    int32_t relativeRemainder = 0;
    float relativeFactor = 1.0f;
    bool reversed = false;
    int32_t deadzone = 0;
    int32_t minimumPad = 0;
    int32_t maximumPad = 0;
    bool held = false;

    bool IsMapped() const { return control || message; }
};

class CMIDIInputManager {
public:
    static constexpr size_t kSysexBufferSize = 1000;

    // The name is the controller table row's; it is kept, not copied.
    CMIDIInputManager(int32_t portId, const char16_t* deviceName);
    virtual ~CMIDIInputManager();
    CMIDIInputManager(const CMIDIInputManager&) = delete;
    CMIDIInputManager& operator=(const CMIDIInputManager&) = delete;

    // One packet from the port: a system-exclusive message (captured when a capture waits), or
    // whole three-byte messages. MIDI input thread.
    virtual void OnMIDIMessage(const MIDIOutRecord& packet);
    // A preset's text for the mapping; false: nothing loaded (no presets yet).
    virtual bool LoadPresetText(const char* text);
    // Writes the mapping as a preset file; false: not written (no presets yet).
    virtual bool SavePreset(const std::u16string& path);
    // A device-specific manager stops or restarts its port's input.
    virtual void SetInputPaused(bool) {}

    // The plain entry of a channel (0-15), event type and number (0-127); callers hold the
    // mapping lock while they change it.
    MIDIInputMapping& PlainEntry(int32_t channel, int32_t type, int32_t number);
    // Maps the entry to a UserIO message (taking ownership), under the mapping lock.
    void MapPlainEntry(int32_t channel, int32_t type, int32_t number, UserIO_MessageData* message);
    // Every entry loses its message and control.
    void ClearAllMappings();
    // The entries bound to the control with exactly that modifier word lose it.
    void UnassignControlMappings(CGUIMIDIAssignableControl* control, int32_t modifierWord);
    // The first entry bound to the control with exactly that modifier word, or null; callers hold
    // the mapping lock while they use it.
    MIDIInputMapping* FindControlMappingRecord(CGUIMIDIAssignableControl* control, int32_t modifierWord);
    // What the first entry bound to the control is: the status nibble (9 note, 11 control change,
    // 14 pitch wheel, 0 none), the control type, the channel and the number.
    struct MappingDescription {
        int32_t status = 0;
        int32_t controlType = -1;
        int32_t channel = 0;
        int32_t number = 0;
    };
    MappingDescription DescribeControlMapping(CGUIMIDIAssignableControl* control, int32_t modifierWord);
    // Sends the entry's message with value v of range, or nothing without one.
    void ApplyAbsoluteMIDIValue(MIDIInputMapping& entry, int32_t value, int32_t range);

    // Learning, as the MIDI manager arms and cancels it in every input manager.
    void StartLearning(CGUIMIDIAssignableControl* target, int32_t modifierWord);
    void CancelLearning();

    // The capture a device-specific manager asks for: the next system-exclusive packet.
    void RequestSysexCapture();
    bool IsSysexCaptured() const { return mCaptured.load(); }
    MIDIOutRecord TakeCapturedSysex();

    const int32_t mPortId;
    const char16_t* const mDeviceName;
    // Set by the hardware scan for the managers of controller ports.
    std::string mInterfacePath;
    bool mHardware = false;

    CLock mMappingLock;

    // Where the driver callback assembles a system-exclusive message, and how much it holds.
    uint8_t* SysexBuffer() { return mSysexBuffer.get(); }
    std::atomic<int32_t> mSysexLength{0};

    // Messages dropped because the mapping lock was busy.
    std::atomic<uint32_t> mDroppedMessages{0};

private:
    void HandleMessage(uint8_t status, uint8_t d1, uint8_t d2);

    std::unique_ptr<MIDIInputMapping[]> mPlain;  // 16 channels x 10 types x 128 numbers
    std::unique_ptr<uint8_t[]> mSysexBuffer;
    MIDIOutRecord mCapture;
    std::atomic<bool> mCaptureWanted{false};
    std::atomic<bool> mCaptured{false};

    std::atomic<CGUIMIDIAssignableControl*> mLearnTarget{nullptr};
    std::atomic<bool> mLearning{false};
    std::atomic<int32_t> mLearnModifierWord{0};
};
