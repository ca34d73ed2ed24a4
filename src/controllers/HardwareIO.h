// CHardwareIO: the central controller's hardware I/O object. Its thread discovers and watches the
// controllers; the GUI thread stamps device changes into it so that the thread looks again, and
// hands it the request to return to the disconnected mode after a failed audio connection, the
// request to look for MIDI devices again, the input level and the swap of its two inputs.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class CTurntableDecoder;

class CHardwareIO {
public:
    // The interface kinds that take the record-source command.
    static constexpr int32_t kInterfaceKindRecordSourceA = 2;
    static constexpr int32_t kInterfaceKindRecordSourceB = 3;
    static constexpr uint8_t kRecordSourceCommand = 0x12;

    virtual ~CHardwareIO() = default;

    // Writes a HID output report with the command's data bytes to the connected interface and, when
    // asked, waits for the reply; negative when no interface takes it. Any thread.
    virtual int32_t DoHIDCommand(uint8_t command, const uint8_t* data, int32_t length, bool wait);

    // The model of the connected audio interface, written by the hardware thread: 0 none, 1 QX1,
    // 2 MP4 100, 3 MP4 110, 4 TTM57QX, 5 TTM57QX mode, 6 QX3 (1, 4 and 6 take vinyl control).
    std::atomic<int32_t> mInterfaceKind{0};
    // The connected interface's firmware version; 0 while none has reported one.
    std::atomic<uint32_t> mFirmwareVersion{0};
    // The record source the recorder last chose.
    std::atomic<uint8_t> mRecordSource{0};

    // Milliseconds of the last device change, 0 = none. Written by the GUI thread, read by the
    // hardware thread.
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
    void SetReverseInputs(bool reverse) { mReverseInputs.store(reverse); }
    bool AreInputsReversed() const { return mReverseInputs.load(); }
    // The inputs' level: phono (true) or line.
    void SetPhonoInputLevel(bool phono) { mPhonoLevel.store(phono); }
    bool IsPhonoInputLevel() const { return mPhonoLevel.load(); }
    // Asks the hardware thread to look for MIDI devices again; it clears the request.
    void RequestMidiRediscovery() { mMidiRediscoveryRequested.store(true); }
    bool IsMidiRediscoveryRequested() const { return mMidiRediscoveryRequested.load(); }

private:
    std::atomic<bool> mReverseInputs{false};
    std::atomic<bool> mPhonoLevel{false};
    std::atomic<bool> mMidiRediscoveryRequested{false};
    std::atomic<bool> mRevertRequested{false};
    std::mutex mTextMutex;
    std::u16string mRevertText;
};
