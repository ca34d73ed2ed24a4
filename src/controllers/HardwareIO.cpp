/*
 * Runs the thread that keeps the list of open MIDI ports in step with the devices plugged in, and
 * carries bytes between those ports, the MIDI managers and a HID channel. After an optional wait
 * the thread scans once, then repeats a pass of duties followed by a pause in which it reads HID
 * reports. Input bytes go from the port's handler straight to its input manager; output records
 * come from the managers and pass only to ports that hold a slot. Other threads mostly leave a
 * flag or a stamp here, which a later pass picks up.
 */
#include "controllers/HardwareIO.h"

#include "MessageIds.h"
#include "audio/AudioStream.h"
#include "control/Scratch.h"
#include "controllers/ControllerTable.h"
#include "controllers/MIDIInputManager.h"
#include "controllers/MIDIManager.h"
#include "controllers/MIDIOutputManager.h"
#include "core/MessageBus.h"
#include "core/StatusBar.h"
#include "core/TextUtils.h"
#include "deck/DeckManager.h"
#include "platform/Hid.h"
#include "platform/Midi.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

std::atomic<CHardwareIO*> gHardwareIO{nullptr};

namespace {

// A slot of -1 is free. With every slot taken the id is not stored, and an output port without a
// slot gets nothing from SendMIDIOutputRecords.
void PutInFreeSlot(int32_t (&slots)[CHardwareIO::kHardwareSlots], int32_t portId) {
    for (int32_t& slot : slots)
        if (slot == -1) {
            slot = portId;
            return;
        }
}

bool InSlots(const int32_t (&slots)[CHardwareIO::kHardwareSlots], int32_t portId) {
    return std::find(std::begin(slots), std::end(slots), portId) != std::end(slots);
}

}  // namespace

// One open input port: its handler holds a reference to its input manager, so that what arrives
// reaches the manager without a list or its lock, and the manager lives until the port is closed.
class CHardwareIO::InputPort final : public platform::MidiInputHandler {
public:
    explicit InputPort(CHardwareIO& owner) : mOwner(owner) {}

    void OnMidiShortMessage(int32_t, uint32_t timeMs, uint32_t packed) override {
        if (mReady.load(std::memory_order_acquire) && mManager) mOwner.HandleShortMessage(*mManager, timeMs, packed);
    }
    void OnMidiLongData(int32_t, uint32_t timeMs, const uint8_t* bytes, size_t count) override {
        if (mReady.load(std::memory_order_acquire) && mManager) mOwner.HandleLongData(*mManager, timeMs, bytes, count);
    }

    CHardwareIO& mOwner;
    int32_t mPortId = 0;
    std::string mName;
    std::string mPath;
    std::shared_ptr<CMIDIInputManager> mManager;
    // Set last, after mManager, with release order; the acquire load in the handlers then makes
    // the manager pointer visible to the input thread. Whatever arrives between the opening of the
    // port and this store is dropped.
    std::atomic<bool> mReady{false};
};

CHardwareIO::CHardwareIO(bool waitForController)
    : mWaitForController(waitForController), mStop(std::make_unique<platform::Event>(true)) {
    std::fill(std::begin(mInputSlots), std::end(mInputSlots), -1);
    std::fill(std::begin(mOutputSlots), std::end(mOutputSlots), -1);
    gHardwareIO.store(this);
    // The MIDI back end probes the JACK and ALSA libraries, as the audio device layer does on this
    // thread: neither library's start-up may run on two threads at once.
    platform::GetMidiPorts();
    // Must be true before the thread starts: ThreadLoop leaves at once when it finds it false.
    mRunning.store(true);
    mThread = std::thread([this] {
        platform::SetCurrentThreadPriority(platform::ThreadPriority::AboveNormal);
        ThreadLoop();
    });
}

CHardwareIO::~CHardwareIO() {
    // The thread has to be gone before the members it uses are torn down.
    StopHardwareIOThread();
    CHardwareIO* self = this;
    // Clears the global only while it still points here, so that an instance registered later
    // stays registered.
    gHardwareIO.compare_exchange_strong(self, nullptr);
    std::lock_guard<std::mutex> guard(mHidMutex);
    mHid.reset();
}

// Only a flag, no wake-up: ThreadLoop polls it, every 5 ms during the first 100 rounds and every
// 500 ms after that.
void CHardwareIO::ControllerReady() {
    mControllerReady.store(true);
}

// The flag falls before the event is set, so the woken thread finds it false. The thread closes
// its ports on its own way out; closing them again after the join finds empty lists, and covers a
// thread that left before it reached that point.
void CHardwareIO::StopHardwareIOThread() {
    mRunning.store(false);
    mStop->Set();
    if (mThread.joinable()) mThread.join();
    CloseAllMIDIInputs();
    CloseAllMIDIOutputs();
    // CloseAllMIDIOutputs empties the port list but not the slots. With them cleared,
    // SendMIDIOutputRecords refuses every port from here on.
    CLockGuard guard(mOutputListLock);
    std::fill(std::begin(mOutputSlots), std::end(mOutputSlots), -1);
}

// ---------------------------------------------------------------------------------------------
// The thread

void CHardwareIO::ThreadLoop() {
    if (mWaitForController) {
        // The rounds bound the wait: 100 of 5 ms and 19900 of 500 ms are about 166 minutes, after
        // which the scan goes ahead without the controller's word. Setting mStop cuts a wait
        // short.
        for (int32_t i = 0; i < 20000 && mRunning.load(); ++i) {
            if (mControllerReady.load()) break;
            mStop->Wait(i < 100 ? 5 : 500);
        }
    }
    if (!mRunning.load()) return;
    // Read before the scan, so that a port announced while it runs still counts as a change in the
    // first pass.
    mLastAnnouncements = platform::GetMidiPorts().PortAnnouncements();
    ScanDevices();
    mScanned.store(true);
    while (mRunning.load()) {
        Pass();
        WaitOrReadHid(50);
    }
    CloseAllMIDIInputs();
    CloseAllMIDIOutputs();
}

void CHardwareIO::Pass() {
    const uint32_t now = platform::MillisecondClock();
    // The MIDI back end's own port announcements count as device changes.
    const uint32_t announcements = platform::GetMidiPorts().PortAnnouncements();
    if (announcements != mLastAnnouncements) {
        mLastAnnouncements = announcements;
        // Zero means that no change is pending, so a clock that reads 0 is stored as 1.
        mDeviceChangeStamp.store(now == 0 ? 1 : now);
    }
    const uint32_t stamp = mDeviceChangeStamp.load();
    // A scan waits until the last change is more than 10 ms old, which gathers a burst of
    // announcements into one scan. The difference is taken both ways round because another thread
    // may stamp after `now` was read: with now at 1000 and a stamp of 1003 it is 3, not a huge
    // unsigned number.
    if (stamp != 0 && (now > stamp ? now - stamp : stamp - now) > 10) {
        // Cleared before the scan, so that a stamp set while it runs is kept for a later pass.
        mDeviceChangeStamp.store(0);
        if (gMIDIManager) gMIDIManager->mPrepared.store(false);
        ScanDevices();
    }
    if (gMIDIManager) gMIDIManager->FlushOutputs(false);
    if (mRevertRequested.load()) ServiceRevertRequest();
    if (mMidiRediscoveryRequested.load()) {
        if (gMIDIManager) {
            gMIDIManager->ResetMIDIRegistrations();
            // The ports open now register again, so that the scan activates every open controller
            // once more: an open port is not opened, and so not registered, by a scan.
            for (int32_t id : gMIDIManager->CollectHardwarePortIds(false)) gMIDIManager->RegisterInputPort(id);
            for (int32_t id : gMIDIManager->CollectHardwarePortIds(true)) gMIDIManager->RegisterOutputPort(id);
        }
        PostBusMessage(kDisconnectAudio, 1, 0);
        ScanDevices();
        mMidiRediscoveryRequested.store(false);
    }
    // The audio watchdog: a running stream whose callback stopped coming asks once for a restart.
    if (gStreamRunning.load() && !gStreamStopping.load() && GetStreamCounterDelta() > 4000 &&
        platform::MillisecondClock() - gStreamTiming.callbackTimeMs.load() > 1000)
        RequestStreamRestart(0);
}

// The pause between two passes, during which HID reports are collected. It ends early when the
// thread is told to stop.
void CHardwareIO::WaitOrReadHid(uint32_t ms) {
    const uint32_t end = platform::MillisecondClock() + ms;
    for (;;) {
        // The signed difference survives the clock's wrap: with the end at 20 and the clock at
        // 0xFFFFFFF0, 36 ms are left.
        const int32_t left = static_cast<int32_t>(end - platform::MillisecondClock());
        if (left <= 0 || !mRunning.load()) return;
        uint8_t report[platform::kHidReportSize];
        int32_t count = 0;
        {
            std::unique_lock<std::mutex> guard(mHidMutex);
            if (!mHid) {
                // The mutex is let go before the sleep, or OpenHIDChannel would be blocked for the
                // whole pause.
                guard.unlock();
                mStop->Wait(static_cast<uint32_t>(left));
                continue;
            }
            // Reads for 10 ms at most while holding the mutex, so that DoHIDCommand can get in
            // between two reads to write.
            count = mHid->Read(report, sizeof report, std::min(left, 10));
        }
        if (count > 0) StoreHIDReport(report, static_cast<size_t>(count));
    }
}

void CHardwareIO::ScanDevices() {
    ScanMIDIInputDevices();
    ScanMIDIOutputDevices();
    // Activation comes after both scans, when the managers of a controller's input and its output
    // have both been made.
    if (gMIDIManager) gMIDIManager->ActivateMIDIDevices();
}

void CHardwareIO::FreeSlotsNotIn(int32_t (&slots)[kHardwareSlots], const std::vector<int32_t>& keep) {
    for (int32_t& slot : slots)
        if (slot != -1 && std::find(keep.begin(), keep.end(), slot) == keep.end()) slot = -1;
}

void CHardwareIO::ScanMIDIInputDevices() {
    platform::MidiPorts& ports = platform::GetMidiPorts();
    const std::vector<platform::MidiPortInfo> list = ports.InputPorts();
    std::vector<std::string> present;
    int32_t count = 0;
    CLockGuard guard(mInputListLock);
    // Ports that went are closed (their managers go below).
    for (size_t i = mInputPorts.size(); i-- > 0;) {
        const std::string& name = mInputPorts[i]->mName;
        if (std::any_of(list.begin(), list.end(), [&](const auto& p) { return p.name == name; })) continue;
        // The record is the port's handler, so the port is closed before the record is destroyed.
        // The list is walked from its end, which keeps the indexes still to come valid after an
        // erase.
        ports.CloseInput(mInputPorts[i]->mPortId);
        mInputPorts.erase(mInputPorts.begin() + static_cast<ptrdiff_t>(i));
    }
    for (const platform::MidiPortInfo& port : list) {
        const std::string path = port.devicePath.empty() ? port.name : port.devicePath;
        const ControllerTableRow* row = FindControllerRowByDevicePath(path);
        const bool open = std::any_of(mInputPorts.begin(), mInputPorts.end(), [&](const auto& p) { return p->mName == port.name; });
        if (open) {
            // Ports kept from an earlier scan count too: left out of `count` and `present`, their
            // managers would be taken for missing ones below.
            if (row || DevicePathMatchesVidPid(path, 0x1aa1, 0x0110)) {
                present.push_back(path);
                ++count;
            }
            continue;
        }
        if (!row) continue;  // a port of no controller is left alone
        // Made before the port is opened because the opening takes the handler's address. Being on
        // the heap, it stays at that address when it moves into the list and when the list grows.
        auto record = std::make_unique<InputPort>(*this);
        record->mName = port.name;
        record->mPath = path;
        int32_t portId = 0;
        // A port that cannot be opened is not listed, so the next scan tries it again.
        if (ports.OpenInput(port.name, record.get(), portId) != platform::MidiOpenResult::kOpened) continue;
        record->mPortId = portId;
        std::printf("New MIDI device: %s\n", std::string(row->displayName, row->displayName + std::char_traits<char16_t>::length(row->displayName)).c_str());
        std::fflush(stdout);
        present.push_back(path);
        ++count;
        if (gMIDIManager) {
            // Without a manager the port stays open and listed, and its handler ignores what
            // arrives.
            if (std::shared_ptr<CMIDIInputManager> manager = gMIDIManager->OpenInputDevice(portId, row->deviceName)) {
                manager->mInterfacePath = path;
                manager->mHardware = true;
                record->mManager = std::move(manager);
            }
        }
        record->mReady.store(true, std::memory_order_release);
        PutInFreeSlot(mInputSlots, portId);
        mInputPorts.push_back(std::move(record));
    }
    if (!gMIDIManager) return;
    // Fewer ports than hardware managers means that some went. With two managers and one port
    // left, the manager whose path is not in `present` is closed, and the slots are then reduced
    // to the ids that remain.
    if (count < gMIDIManager->CountHardwareInputManagers()) {
        gMIDIManager->CloseMissingInputManagers(present);
        FreeSlotsNotIn(mInputSlots, gMIDIManager->CollectHardwarePortIds(false));
    }
    if (count == 0) {
        gMIDIManager->CloseHardwareInputManagers();
        // Equal counts mean that no input manager other than hardware ones is left.
        if (gMIDIManager->CountInputManagers() == gMIDIManager->CountHardwareInputManagers())
            PostBusMessage(kDisconnectedMode, 1, 0);
    }
}

void CHardwareIO::ScanMIDIOutputDevices() {
    platform::MidiPorts& ports = platform::GetMidiPorts();
    const std::vector<platform::MidiPortInfo> list = ports.OutputPorts();
    std::vector<std::string> present;
    int32_t count = 0, further = 0;
    {
        // Stands in for the manager's lock when there is no MIDI manager, so that the guard below
        // always has a lock to hold.
        CLock dummy;
        CLock& outputLock = gMIDIManager ? gMIDIManager->mOutputLock : dummy;
        // The port list's lock is taken last of all and never around a call into a manager: a
        // manager sends through SendMIDIOutputRecords while it holds its own locks, so holding
        // the list's lock while a manager is made or destroyed inverts that order.
        CLockGuard manager(outputLock);
        {
            CLockGuard guard(mOutputListLock);
            for (size_t i = mOutputPorts.size(); i-- > 0;) {
                const std::string& name = mOutputPorts[i].name;
                if (std::any_of(list.begin(), list.end(), [&](const auto& p) { return p.name == name; })) continue;
                ports.CloseOutput(mOutputPorts[i].portId);
                mOutputPorts.erase(mOutputPorts.begin() + static_cast<ptrdiff_t>(i));
            }
        }
        for (const platform::MidiPortInfo& port : list) {
            const std::string path = port.devicePath.empty() ? port.name : port.devicePath;
            const ControllerTableRow* row = FindControllerRowByDevicePath(path);
            const bool open = std::any_of(mOutputPorts.begin(), mOutputPorts.end(), [&](const auto& p) { return p.name == port.name; });
            if (open) {
                if (row) present.push_back(path);
                // These ids are added to `present` and also counted in `further`, which is
                // subtracted below. An open port with a table row and such an id is added twice
                // and subtracted once, so it counts as one; without a row it counts as none.
                if (DevicePathMatchesVidPid(path, 0x1aa1, 0x0110) || DevicePathMatchesVidPid(path, 0x15e4, 0x0076) ||
                    DevicePathMatchesVidPid(path, 0x0a4a, 0xffdd)) {
                    present.push_back(path);
                    ++further;
                }
                continue;
            }
            if (!row) continue;
            int32_t portId = 0;
            {
                CLockGuard guard(mOutputListLock);
                if (ports.OpenOutput(port.name, portId) != platform::MidiOpenResult::kOpened) continue;
                mOutputPorts.push_back({portId, port.name});
            }
            ++count;
            present.push_back(path);
            if (gMIDIManager) {
                if (CMIDIOutputManager* output = gMIDIManager->OpenOutputDevice(portId, row->deviceName)) {
                    output->mInterfacePath = path;
                    output->mHardware = true;
                }
            }
            // From here on SendMIDIOutputRecords lets records through to this port; it turns away
            // what is sent before the port has its slot.
            CLockGuard guard(mOutputListLock);
            PutInFreeSlot(mOutputSlots, portId);
        }
    }
    if (!gMIDIManager) return;
    // Every controller port present counts, the ones opened before as well: counting only those
    // opened by this scan would close the managers of every controller at each later scan.
    count = static_cast<int32_t>(present.size()) - further;
    if (count < gMIDIManager->CountHardwareOutputManagers()) {
        std::printf("Some devices were unplugged, Cleaning up...\n");
        std::fflush(stdout);
        gMIDIManager->CloseMissingOutputManagers(present);
        // Collected before the list's lock is taken, since this calls into the MIDI manager.
        const std::vector<int32_t> keep = gMIDIManager->CollectHardwarePortIds(true);
        CLockGuard guard(mOutputListLock);
        FreeSlotsNotIn(mOutputSlots, keep);
    }
    if (gMIDIManager->CountOutputManagers() == further) PostBusMessage(kDisconnectedMode, 1, 0);
    if (count == 0) {
        gMIDIManager->CloseHardwareOutputManagers();
        if (gMIDIManager->CountOutputManagers() == gMIDIManager->CountHardwareOutputManagers())
            PostBusMessage(kDisconnectedMode, 1, 0);
    }
}

// The MIDI manager gives up each input manager first. The record's own reference keeps the object
// alive for a handler call still running, until the port is closed and the list cleared.
void CHardwareIO::CloseAllMIDIInputs() {
    platform::MidiPorts& ports = platform::GetMidiPorts();
    CLockGuard guard(mInputListLock);
    for (auto& record : mInputPorts) {
        if (gMIDIManager && record->mManager) gMIDIManager->CloseInputManager(record->mManager.get());
        // After the close no handler call runs, so the port's reference may go.
        ports.CloseInput(record->mPortId);
    }
    mInputPorts.clear();
    std::fill(std::begin(mInputSlots), std::end(mInputSlots), -1);
}

void CHardwareIO::CloseAllMIDIOutputs() {
    platform::MidiPorts& ports = platform::GetMidiPorts();
    CLock dummy;
    CLockGuard manager(gMIDIManager ? gMIDIManager->mOutputLock : dummy);
    // The managers go first, outside the port list's lock (a manager's own locks come before it);
    // only this thread changes the list, so it stays as read.
    if (gMIDIManager)
        for (const OutputPort& port : mOutputPorts)
            if (CMIDIOutputManager* output = gMIDIManager->FindOutputManagerByHandle(port.portId)) gMIDIManager->CloseOutputManager(output);
    // The ports go last, so that they are still open and listed while their managers are being
    // closed.
    CLockGuard guard(mOutputListLock);
    for (const OutputPort& port : mOutputPorts) ports.CloseOutput(port.portId);
    mOutputPorts.clear();
}

void CHardwareIO::SendMIDIOutputRecords(int32_t portId, const MIDIOutRecordList& records) {
    CLockGuard guard(mOutputListLock);
    // A port that has lost its slot, or never had one, is skipped without an error.
    if (!InSlots(mOutputSlots, portId)) return;
    platform::MidiPorts& ports = platform::GetMidiPorts();
    for (const MIDIOutRecord& record : records) {
        // A three-byte system-exclusive message (F0 xx F7) is still one.
        if (record.length == 3 && record.bytes[0] != 0xF0) {
            // The first byte goes lowest: 90 3C 7F is sent as 0x7F3C90.
            ports.SendShort(portId, record.bytes[0] | (record.bytes[1] << 8) | (record.bytes[2] << 16), record.dueMicroseconds);
        } else if (record.length > 0 && record.length <= MIDIOutRecord::kMaxBytes) {
            // Takes every other length as well, two-byte messages included; empty and oversized
            // records are passed over. A failed long send gives up the rest of the batch, while
            // the result of a short one is not looked at.
            if (!ports.SendLong(portId, record.bytes, record.length, record.dueMicroseconds)) break;
        }
    }
}

double CHardwareIO::MIDISendAheadMicroseconds() { return platform::GetMidiPorts().SendAheadMicroseconds(); }

// ---------------------------------------------------------------------------------------------
// MIDI input (the MIDI input thread)

void CHardwareIO::HandleShortMessage(CMIDIInputManager& manager, uint32_t timeMs, uint32_t packed) {
    // A system-exclusive start is never a short message: it comes as long data.
    if ((packed & 0xFFu) == 0xF0u) return;
    MIDIOutRecord packet;
    packet.time = timeMs;
    // The length is 3 even for messages with fewer data bytes. The bytes are taken from the lowest
    // upwards, so 0x7F3C90 becomes 90 3C 7F.
    packet.length = 3;
    packet.bytes[0] = static_cast<uint8_t>(packed);
    packet.bytes[1] = static_cast<uint8_t>(packed >> 8);
    packet.bytes[2] = static_cast<uint8_t>(packed >> 16);
    manager.OnMIDIMessage(packet);
}

// Joins the pieces of a system-exclusive message until one ends in F7, then delivers the whole as
// one packet. The state lies in the manager, so two inputs cannot mix their pieces. For F0 7E
// followed by 01 F7, the first call stores a length of 2 and the second delivers 4 bytes.
void CHardwareIO::HandleLongData(CMIDIInputManager& manager, uint32_t timeMs, const uint8_t* bytes, size_t count) {
    if (count == 0) return;
    // The collected length; -1 while a message too long for the buffer or for one packet is
    // dropped whole, until its end byte comes.
    int32_t length = manager.mSysexLength.load();
    // A new message starts over whatever an unfinished one left.
    if (bytes[0] == 0xF0 && length != 0) {
        // Counts only a message cut off while it was being collected; one at -1 was counted when
        // it grew too long.
        if (length > 0) mDroppedSysex.fetch_add(1);
        length = 0;
    }
    if (length >= 0) {
        // The message has to fit both the collecting buffer and the packet it is copied into.
        const size_t limit = std::min<size_t>(CMIDIInputManager::kSysexBufferSize, MIDIOutRecord::kMaxBytes);
        if (static_cast<size_t>(length) + count > limit) {
            mDroppedSysex.fetch_add(1);
            length = -1;
        } else {
            std::memcpy(manager.SysexBuffer() + length, bytes, count);
            length += static_cast<int32_t>(count);
        }
    }
    if (bytes[count - 1] != 0xF7) {
        manager.mSysexLength.store(length);
        return;
    }
    // Reset for the next message whether this one is delivered or not; a dropped one, at -1, ends
    // at the following test.
    manager.mSysexLength.store(0);
    if (length <= 0) return;
    MIDIOutRecord packet;
    packet.time = timeMs;
    packet.length = static_cast<uint32_t>(length);
    std::memcpy(packet.bytes, manager.SysexBuffer(), packet.length);
    manager.OnMIDIMessage(packet);
}

// ---------------------------------------------------------------------------------------------
// HID

void CHardwareIO::OpenHIDChannel(std::unique_ptr<platform::HidDevice> device) {
    std::lock_guard<std::mutex> guard(mHidMutex);
    // The former device is destroyed under the mutex, so no read or write can be under way on it.
    mHid = std::move(device);
    // A reply from the former device must not end a wait for the new one.
    for (auto& received : mReceived) received.store(false);
}

// Files a report under its first byte, so the caller must pass at least one byte. The rest of the
// entry is zeroed, or a short report would keep the tail of a longer one. The flag is set last,
// when the reply is complete.
void CHardwareIO::StoreHIDReport(const uint8_t* report, size_t count) {
    const uint8_t id = report[0];
    std::memset(mReplies[id], 0, sizeof mReplies[id]);
    std::memcpy(mReplies[id], report, std::min(count, sizeof mReplies[id]));
    mReceived[id].store(true);
}

// Sends a command whose first byte repeats its id, and may wait for the answer. The answer is read
// by the hardware thread in WaitOrReadHid, so a waiting call belongs on another thread: on that
// one nothing would be read while it sleeps.
int32_t CHardwareIO::DoHIDCommand(uint8_t id, const uint8_t* bytes, int32_t length, bool wait) {
    if (!mRunning.load() || id > 127 || !bytes || length <= 0 || bytes[0] != id) return kHidNotSent;
    const std::string label = "Do HID Command (" + std::to_string(id) + ")";
    {
        std::lock_guard<std::mutex> guard(mHidMutex);
        if (!mHid) return kHidNotSent;
        if (mHid->Write(bytes, static_cast<size_t>(length)) < 0) {
            std::printf("*Write %s failed, err=%d\n", label.c_str(), -1);
            return kHidWriteFailed;
        }
    }
    if (!wait) return 0;
    bool replied = false;
    for (int32_t i = 0; i < 10 && !replied; ++i) {
        // Reports 254 and 255 end the wait as well and count as a reply. The ten rounds of 50 ms
        // bound it to about half a second.
        replied = mReceived[id].load() || mReceived[254].load() || mReceived[255].load();
        if (!replied) platform::SleepMs(50);
    }
    mReceived[id].store(false);
    mReceived[254].store(false);
    mReceived[255].store(false);
    return replied ? 0 : kHidNoReply;
}

// ---------------------------------------------------------------------------------------------
// Settings and requests

CTurntableDecoder* CHardwareIO::GetInputEngine(int32_t side) const {
    if (!gDeckManager || side < 0 || side > 1) return nullptr;
    // With the inputs reversed, side 0 gets the engine of deck 1 and side 1 that of deck 0.
    return gDeckManager->GetDecoder(mReverseInputs.load() ? 1 - side : side);
}

void CHardwareIO::SetReverseInputs(bool reverse) {
    // For this kind only the flag changes; the channel records stay as they are.
    if (mInterfaceKind.load() == 4) {
        mReverseInputs.store(reverse);
        return;
    }
    CLockGuard guard(mObjectLock);
    mReverseInputs.store(reverse);
    // Each record names the channels of its two sides: 1, 0 when reversed and 0, 1 otherwise.
    for (auto& slot : mChannelRecords) {
        slot[0] = reverse ? 1 : 0;
        slot[1] = reverse ? 0 : 1;
    }
}

// Keeps the setting even when no interface is there to take it. Each of the three commands waits
// for its reply, so a silent device can hold the caller for about a second and a half.
void CHardwareIO::SetPhonoInputLevel(bool phono) {
    mPhonoLevel.store(phono);
    const uint8_t command0[] = {0};
    const uint8_t command7[] = {7, static_cast<uint8_t>(phono ? 0 : 1)};
    const uint8_t command6[] = {6};
    // Only a command that could not be sent at all ends the sequence; after a failed write or a
    // missing reply the other two are still tried.
    if (DoHIDCommand(0, command0, 1, true) == kHidNotSent) return;  // no interface: nothing to tell
    DoHIDCommand(7, command7, 2, true);
    DoHIDCommand(6, command6, 1, true);
}

void CHardwareIO::RequestRevert(const char* text) {
    {
        // Text and flag change under one lock, so whoever takes the flag gets the text that
        // belongs to it. A second request before the first is served replaces its text.
        std::lock_guard<std::mutex> guard(mTextMutex);
        // UTF-8: the text may name a controller.
        mRevertText = text ? WideFromUtf8(text) : std::u16string();
        mRevertRequested.store(true);
    }
}

void CHardwareIO::ServiceRevertRequest() {
    // The GUI thread serves a request at once too: whichever thread takes it serves it alone.
    std::u16string text;
    {
        std::lock_guard<std::mutex> guard(mTextMutex);
        if (!mRevertRequested.exchange(false)) return;
        text.swap(mRevertText);
    }
    // Cleared before the stream is closed, so that the closing finds no error callback to call.
    gStreamErrorCallback.store(nullptr);
    CloseAudioStream();
    // A request without text still closes the stream and leaves the connected mode; it only shows
    // no message.
    if (!text.empty() && gStatusBarManager) PostStatusText(text.c_str(), false, 3000.0f, 0.0f);
    PostBusMessage(kDisconnectedMode, 1, 0);
}
