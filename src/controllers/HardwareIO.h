// CHardwareIO: the program's link to the controller hardware. Its thread (the hardware I/O thread,
// above normal priority) finds the supported controllers among the machine's MIDI ports by the USB
// ids of the controller table, opens their ports and hands them to the MIDI manager, notices when
// they go, flushes the MIDI outputs, serves the requests to return to the disconnected mode and to
// look for MIDI devices again, and watches the audio stream. It also holds the MIDI input handler
// of every open port (system-exclusive assembly, then the port's input manager), the MIDI output
// write, and a HID report channel (64-byte reports, numbered commands) for USB HID interfaces.
//
// Threads: the thread runs the passes, scans and activation; the MIDI input thread (platform/Midi)
// calls the port handlers, which reach their input manager through the port's own reference and
// take no lock another thread holds long; the GUI thread stamps device changes, sets the input
// settings and the requests, and deletes the object (which stops the thread first). Locks: the input
// port list, then the MIDI manager's input lock; the MIDI manager's output lock, then the output
// port list.
#pragma once

#include "controllers/MIDIOutRecord.h"
#include "core/Lock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CMIDIInputManager;
class CTurntableDecoder;
namespace platform {
class Event;
class HidDevice;
}

class CHardwareIO {
public:
    // The interface kinds that take the record-source command.
    static constexpr int32_t kInterfaceKindRecordSourceA = 2;
    static constexpr int32_t kInterfaceKindRecordSourceB = 3;
    static constexpr uint8_t kRecordSourceCommand = 0x12;
    static constexpr int32_t kHardwareSlots = 5;
    // DoHIDCommand's failures.
    static constexpr int32_t kHidNotSent = -1;   // no channel, a bad id, or the thread stopped
    static constexpr int32_t kHidWriteFailed = -2;
    static constexpr int32_t kHidNoReply = -3;

    // Starts the thread, which scans once the central controller holds this object and says so
    // through ControllerReady (at once when `waitForController` is false).
    explicit CHardwareIO(bool waitForController = true);
    virtual ~CHardwareIO();
    // The central controller is made and published: the thread may scan and reach it. Any thread.
    void ControllerReady();
    CHardwareIO(const CHardwareIO&) = delete;
    CHardwareIO& operator=(const CHardwareIO&) = delete;

    // Closes every MIDI port and ends the thread.
    void StopHardwareIOThread();

    // Writes a HID output report (`bytes`, its first byte the id 0-127) and, when asked, waits up to
    // 500 ms for the reply of that id. 0 when sent (and answered); a negative failure otherwise, at
    // once when no channel is open. Any thread.
    virtual int32_t DoHIDCommand(uint8_t id, const uint8_t* bytes, int32_t length, bool wait);
    // Gives the thread a HID interface to read and write; null closes the channel.
    void OpenHIDChannel(std::unique_ptr<platform::HidDevice> device);

    // Sends the records to the output port, when it is a controller port: length 3 as a short
    // message, any other as one long message.
    void SendMIDIOutputRecords(int32_t portId, const MIDIOutRecordList& records);
    // How long before its due time a record may be sent: the ports put it on its time.
    static double MIDISendAheadMicroseconds();

    // The model of the connected audio interface: 0 none, 1 QX1, 2 MP4 100, 3 MP4 110, 4 TTM57QX,
    // 5 TTM57QX mode, 6 QX3 (1, 4 and 6 take vinyl control).
    std::atomic<int32_t> mInterfaceKind{0};
    // The connected interface's firmware version; 0 while none has reported one.
    std::atomic<uint32_t> mFirmwareVersion{0};
    // The record source the recorder last chose.
    std::atomic<uint8_t> mRecordSource{0};

    // Milliseconds of the last device change, 0 = none: the rescan follows on the first pass more
    // than 10 ms later. Written by the GUI thread and by this thread for the MIDI ports' own
    // announcements.
    std::atomic<uint32_t> mDeviceChangeStamp{0};

    // The revert request: any thread sets it with its text (none for no text).
    void RequestRevert(const char* text);
    bool IsRevertRequested() const { return mRevertRequested.load(); }
    // One pass's handling of the revert request: clears the stream's error callback, closes the
    // stream, clears the request, shows its text in the status bar for 3000 ms and posts
    // kDisconnectedMode (1). Nothing without a request.
    void ServiceRevertRequest();

    // The playback engine the left (0) or right (1) input drives: deck A's and deck B's, the other
    // way round while the inputs are reversed. Null without that deck.
    CTurntableDecoder* GetInputEngine(int32_t side) const;
    // Stores the state and writes it into each device slot's two input-channel records.
    void SetReverseInputs(bool reverse);
    bool AreInputsReversed() const { return mReverseInputs.load(); }
    // The inputs' level, phono (true) or line: stored, then told the interface by HID commands 0,
    // 7 (with 1 for line, 0 for phono) and 6.
    void SetPhonoInputLevel(bool phono);
    bool IsPhonoInputLevel() const { return mPhonoLevel.load(); }
    // Asks the thread to look for MIDI devices again; it clears the request.
    void RequestMidiRediscovery() { mMidiRediscoveryRequested.store(true); }
    bool IsMidiRediscoveryRequested() const { return mMidiRediscoveryRequested.load(); }

    // The scans (this thread; public for the tests that drive them).
    void ScanDevices();
    void ScanMIDIInputDevices();
    void ScanMIDIOutputDevices();
    void CloseAllMIDIInputs();
    void CloseAllMIDIOutputs();

    // System-exclusive messages dropped whole because they outgrew the buffer or a packet.
    uint32_t DroppedSysexMessages() const { return mDroppedSysex.load(); }
    // Whether the thread has made its first scan.
    bool HasScanned() const { return mScanned.load(); }

    // The handler of one MIDI message as the driver hands it over (short: bytes packed low first).
    void HandleShortMessage(CMIDIInputManager& manager, uint32_t timeMs, uint32_t packed);
    void HandleLongData(CMIDIInputManager& manager, uint32_t timeMs, const uint8_t* bytes, size_t count);

private:
    class InputPort;
    struct OutputPort {
        int32_t portId = 0;
        std::string name;
    };

    void ThreadLoop();
    void Pass();
    void StoreHIDReport(const uint8_t* report, size_t count);
    void WaitOrReadHid(uint32_t ms);
    static void FreeSlotsNotIn(int32_t (&slots)[kHardwareSlots], const std::vector<int32_t>& keep);

    std::atomic<bool> mReverseInputs{false};
    std::atomic<bool> mPhonoLevel{false};
    std::atomic<bool> mMidiRediscoveryRequested{false};
    std::atomic<bool> mRevertRequested{false};
    std::mutex mTextMutex;
    std::u16string mRevertText;

    CLock mObjectLock;
    static constexpr int32_t kDeviceSlots = 4;
    uint8_t mChannelRecords[kDeviceSlots][2] = {};

    // HID: the reply of each report id and whether it came.
    std::mutex mHidMutex;
    std::unique_ptr<platform::HidDevice> mHid;
    uint8_t mReplies[256][64] = {};
    std::atomic<bool> mReceived[256] = {};

    CLock mInputListLock;
    std::vector<std::unique_ptr<InputPort>> mInputPorts;
    CLock mOutputListLock;
    std::vector<OutputPort> mOutputPorts;
    int32_t mInputSlots[kHardwareSlots];
    int32_t mOutputSlots[kHardwareSlots];

    std::atomic<uint32_t> mDroppedSysex{0};
    std::atomic<bool> mScanned{false};
    uint32_t mLastAnnouncements = 0;
    bool mWaitForController;
    std::atomic<bool> mControllerReady{false};
    std::atomic<bool> mRunning{false};
    std::unique_ptr<platform::Event> mStop;
    std::thread mThread;
};

// The one hardware I/O object while it exists.
extern std::atomic<CHardwareIO*> gHardwareIO;
