// CHardwareIO: the central controller's hardware I/O object. Its thread discovers and watches the
// controllers; the GUI thread stamps device changes into it so that the thread looks again, and
// hands it the request to return to the disconnected mode after a failed audio connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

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

    // The kind of the connected audio interface (0 none), written by the hardware thread.
    std::atomic<int32_t> mInterfaceKind{0};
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

private:
    std::atomic<bool> mRevertRequested{false};
    std::mutex mTextMutex;
    std::u16string mRevertText;
};
