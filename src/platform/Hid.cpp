/*
 * Lists and opens HID interfaces through hidapi, and provides an in-memory device that answers
 * writes from a table of replies. Listing and opening both initialise hidapi first, and a listed
 * path is what OpenHidDevice takes. In memory, Write copies a matching reply to a queue that Read
 * drains in order; one mutex guards the table, queue, recorded writes and failure flag.
 */
#include "platform/Hid.h"

#include <hidapi.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace platform {

namespace {

std::string Narrow(const char* text) { return text ? text : ""; }

// Owns the handle and closes it on destruction; OpenHidDevice wraps only a handle that is not
// null.
class HidapiDevice : public HidDevice {
public:
    explicit HidapiDevice(hid_device* device) : mDevice(device) {}
    ~HidapiDevice() override { hid_close(mDevice); }
    int32_t Write(const uint8_t* bytes, size_t count) override { return hid_write(mDevice, bytes, count); }
    int32_t Read(uint8_t* report, size_t size, int32_t timeoutMs) override {
        return hid_read_timeout(mDevice, report, size, timeoutMs);
    }

private:
    hid_device* mDevice;
};

// The static runs hid_init once, even under concurrent first calls, and a failure is remembered
// for later calls.
bool InitHidapi() {
    static const bool ready = hid_init() == 0;
    return ready;
}

}  // namespace

std::vector<HidDeviceInfo> EnumerateHidDevices(uint16_t vendorId, uint16_t productId) {
    std::vector<HidDeviceInfo> devices;
    if (!InitHidapi()) return devices;
    hid_device_info* list = hid_enumerate(vendorId, productId);
    for (hid_device_info* info = list; info; info = info->next)
        devices.push_back({Narrow(info->path), info->vendor_id, info->product_id});
    hid_free_enumeration(list);
    return devices;
}

std::unique_ptr<HidDevice> OpenHidDevice(const std::string& path) {
    if (!InitHidapi()) return nullptr;
    hid_device* device = hid_open_path(path.c_str());
    if (!device) return nullptr;
    return std::make_unique<HidapiDevice>(device);
}

int32_t MemoryHidDevice::Write(const uint8_t* bytes, size_t count) {
    std::lock_guard<std::mutex> guard(mMutex);
    // A refused write is neither recorded nor answered; the count check also keeps bytes[0] below
    // valid.
    if (mFailWrites || count == 0) return -1;
    mWritten.emplace_back(bytes, bytes + count);
    auto reply = mReplies.find(bytes[0]);
    // The reply stays in the table, so writing the same command twice queues it twice.
    if (reply != mReplies.end()) mPending.push_back(reply->second);
    return static_cast<int32_t>(count);
}

int32_t MemoryHidDevice::Read(uint8_t* report, size_t size, int32_t timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(mMutex);
            if (!mPending.empty()) {
                const std::vector<uint8_t> next = std::move(mPending.front());
                mPending.pop_front();
                // One call takes one reply: of 64 bytes read with size 16, the other 48 are
                // dropped.
                const size_t count = std::min(size, next.size());
                std::memcpy(report, next.data(), count);
                return static_cast<int32_t>(count);
            }
        }
        if (std::chrono::steady_clock::now() >= end) return 0;
        // Sleeps with the mutex released, so another thread can queue a reply meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void MemoryHidDevice::SetReply(uint8_t command, std::vector<uint8_t> reply) {
    std::lock_guard<std::mutex> guard(mMutex);
    mReplies[command] = std::move(reply);
}

void MemoryHidDevice::FailWrites(bool fail) {
    std::lock_guard<std::mutex> guard(mMutex);
    mFailWrites = fail;
}

std::vector<std::vector<uint8_t>> MemoryHidDevice::Written() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mWritten;
}

}  // namespace platform
