// Hid: USB HID interfaces as the hardware I/O thread uses them: devices listed by their ids and
// path, opened by path, 64-byte reports written and read (a read waits at most a given time).
// Over hidapi's hidraw back end; MemoryHidDevice stands in for an interface in tests, answering the
// commands it was given replies for. A device is used by one thread at a time; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

inline constexpr size_t kHidReportSize = 64;

struct HidDeviceInfo {
    std::string path;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

class HidDevice {
public:
    virtual ~HidDevice() = default;
    // Writes one output report (its first byte the report id). The bytes written, -1 on failure.
    virtual int32_t Write(const uint8_t* bytes, size_t count) = 0;
    // Reads one input report into `report`, waiting at most `timeoutMs`: the bytes read, 0 when
    // none came, -1 on failure.
    virtual int32_t Read(uint8_t* report, size_t size, int32_t timeoutMs) = 0;
};

// The HID interfaces present; ids of 0 match any.
std::vector<HidDeviceInfo> EnumerateHidDevices(uint16_t vendorId = 0, uint16_t productId = 0);
// Null when it cannot be opened.
std::unique_ptr<HidDevice> OpenHidDevice(const std::string& path);

// An interface in memory: a written report whose first byte has a reply queues that reply for the
// reader; every write is kept.
class MemoryHidDevice : public HidDevice {
public:
    int32_t Write(const uint8_t* bytes, size_t count) override;
    int32_t Read(uint8_t* report, size_t size, int32_t timeoutMs) override;

    void SetReply(uint8_t command, std::vector<uint8_t> reply);
    void FailWrites(bool fail);
    std::vector<std::vector<uint8_t>> Written();

private:
    std::mutex mMutex;
    std::map<uint8_t, std::vector<uint8_t>> mReplies;
    std::deque<std::vector<uint8_t>> mPending;
    std::vector<std::vector<uint8_t>> mWritten;
    bool mFailWrites = false;
};

}  // namespace platform
