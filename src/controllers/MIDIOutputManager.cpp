#include "controllers/MIDIOutputManager.h"

#include "controllers/ControllerTable.h"
#include "controllers/HardwareIO.h"
#include "core/MessageBus.h"
#include "platform/Threads.h"

#include <algorithm>

CMIDIOutputManager::CMIDIOutputManager(int32_t portId, const char16_t* deviceName)
    : mPortId(portId), mDeviceName(deviceName ? deviceName : u"") {
    const uint32_t now = platform::MillisecondClock();
    mLastSendTime.store(now);
    mLastDisplayTime.store(now);
}

CMIDIOutputManager::~CMIDIOutputManager() = default;

bool CMIDIOutputManager::OnMessage(int32_t, intptr_t, intptr_t) { return false; }

bool CMIDIOutputManager::LoadOutputPreset(const char*) { return false; }

void CMIDIOutputManager::SendBytes(const MIDIOutRecordList& records) {
    if (records.empty()) return;
    if (CHardwareIO* hardware = gHardwareIO.load()) hardware->SendMIDIOutputRecords(mPortId, records);
}

void CMIDIOutputManager::Activate() { mActive.store(true); }

void CMIDIOutputManager::Deactivate() {
    mActive.store(false);
    CLockGuard mappings(mMappingListLock);
    CLockGuard queue(mRawQueueLock);
    if (mRawQueue.empty()) return;
    SendBytes(mRawQueue);
    mRawQueue.clear();
}

void CMIDIOutputManager::FlushQueue() { SendQueued(); }

void CMIDIOutputManager::QueueBytes(const uint8_t* bytes, size_t length) {
    if (!bytes || length == 0) return;
    CLockGuard guard(mRawQueueLock);
    mRawQueue.push_back(MIDIOutRecord::Of(bytes, length));
}

void CMIDIOutputManager::SendQueued() {
    mLastSendTime.store(platform::MillisecondClock());
    CLockGuard mappings(mMappingListLock);
    CLockGuard queue(mRawQueueLock);
    if (mRawQueue.empty()) return;
    SendBytes(mRawQueue);
    mRawQueue.clear();
}

void CMIDIOutputManager::SendNow(const MIDIOutRecordList& records) {
    CLockGuard mappings(mMappingListLock);
    if (!mSuspended.load()) SendBytes(records);
}

bool CMIDIOutputManager::IsFlushDue(uint32_t now) const {
    return static_cast<int32_t>(now - mLastSendTime.load()) > mOutputRateInterval;
}

CMIDIOutputManagerNuvel::CMIDIOutputManagerNuvel(int32_t portId, const char16_t* deviceName)
    : CMIDIOutputManager(portId, deviceName) {
    mSuspended.store(true);
}

void CMIDIOutputManagerNuvel::Activate() {
    const ControllerTableRow* row = FindControllerRowByDeviceName(mDeviceName);
    {
        CLockGuard queue(mRawQueueLock);
        mInitMessages.clear();
        if (row && row->initMessages) {
            for (const uint8_t* const* entry = row->initMessages; *entry; ++entry)
                if ((*entry)[0] > 0) mInitMessages.push_back(MIDIOutRecord::Of(*entry + 1, (*entry)[0]));
        }
        mInitDueTime = platform::MillisecondClock() + static_cast<uint32_t>(row ? std::max(row->initDelayMs, 0) : 0);
        mInitPending.store(true);
    }
    // Without a delay they go at once, as the first flush after activation.
    if (!row || row->initDelayMs <= 0) SendQueued();
}

void CMIDIOutputManagerNuvel::SendQueued() {
    bool initSent = false;
    if (mInitPending.load()) {
        CLockGuard queue(mRawQueueLock);
        if (static_cast<int32_t>(platform::MillisecondClock() - mInitDueTime) >= 0) {
            mRawQueue.insert(mRawQueue.begin(), mInitMessages.begin(), mInitMessages.end());
            mInitMessages.clear();
            mInitPending.store(false);
            initSent = true;
        }
    }
    CMIDIOutputManager::SendQueued();
    if (initSent) mSuspended.store(false);
}
