/*
 * Carries MIDI between back-end devices and handlers. For input, a back end calls Deliver, which
 * stamps the bytes with the time, puts them into the port's ring and wakes the worker thread; the
 * worker empties the rings into the handlers. Output goes straight to the back end on the caller's
 * thread, cut into single messages. The port tables have one lock and the delivery rounds another,
 * and closing an input relies on both. The in-memory back end at the end keeps its devices under a
 * third lock.
 */
#include "platform/Midi.h"

#include "platform/Threads.h"

#include <climits>
#include <cstring>
#include <thread>

namespace platform {

std::string MidiDevicePath(std::string_view usbIds, std::string_view portName) {
    // Without USB ids there is no path at all; otherwise the parts are joined as "usb#", ids, "#",
    // port name.
    if (usbIds.empty()) return {};
    std::string path = "usb#";
    path += usbIds;
    path += '#';
    path += portName;
    return path;
}

// ---------------------------------------------------------------------------------------------
// The input ports and their rings

namespace {

// A single-producer, single-consumer byte ring of records {kind, time, length, bytes}: the driver's
// thread writes, the input thread reads; neither waits.
class RecordRing {
public:
    // Must stay a power of two, because positions are turned into indices with a mask.
    static constexpr size_t kCapacity = 1u << 15;
    // Two 4-byte fields and one byte, stored without the padding that sizeof(Header) would
    // include.
    static constexpr size_t kHeaderBytes = 9;
    struct Header {
        uint32_t time;
        uint32_t length;
        uint8_t longData;
    };

    bool Push(const Header& header, const uint8_t* bytes) {
        const size_t need = kHeaderBytes + header.length;
        const size_t head = mHead.load(std::memory_order_relaxed);
        const size_t tail = mTail.load(std::memory_order_acquire);
        // Head and tail count all bytes ever written and read and are not wrapped, so their
        // difference is the number in use. With head 32760 and tail 100, 108 bytes are free, and a
        // 3-byte message needs 12. A record that doesn't fit is refused whole.
        if (need > kCapacity - (head - tail)) return false;
        uint8_t fields[kHeaderBytes];
        std::memcpy(fields, &header.time, 4);
        std::memcpy(fields + 4, &header.length, 4);
        fields[8] = header.longData;
        Write(head, fields, kHeaderBytes);
        Write(head + kHeaderBytes, bytes, header.length);
        // Stored last and with release order, so a reader that sees the new head also sees the
        // complete record.
        mHead.store(head + need, std::memory_order_release);
        return true;
    }

    // The next record into `bytes` (resized); false when the ring is empty.
    bool Pop(Header& header, std::vector<uint8_t>& bytes) {
        const size_t tail = mTail.load(std::memory_order_relaxed);
        if (tail == mHead.load(std::memory_order_acquire)) return false;
        uint8_t fields[kHeaderBytes];
        Read(tail, fields, kHeaderBytes);
        std::memcpy(&header.time, fields, 4);
        std::memcpy(&header.length, fields + 4, 4);
        header.longData = fields[8];
        bytes.resize(header.length);
        Read(tail + kHeaderBytes, bytes.data(), header.length);
        // The space is given back only after the bytes are copied out; sooner, the writer could
        // overwrite them during the copy.
        mTail.store(tail + kHeaderBytes + header.length, std::memory_order_release);
        return true;
    }

private:
    void Write(size_t at, const uint8_t* bytes, size_t count) {
        // A record may run over the end of the array: position 32770 lands at index 2.
        for (size_t i = 0; i < count; ++i) mBytes[(at + i) & (kCapacity - 1)] = bytes[i];
    }
    void Read(size_t at, uint8_t* bytes, size_t count) const {
        for (size_t i = 0; i < count; ++i) bytes[i] = mBytes[(at + i) & (kCapacity - 1)];
    }

    uint8_t mBytes[kCapacity] = {};
    std::atomic<size_t> mHead{0};
    std::atomic<size_t> mTail{0};
};

}  // namespace

// An open input. Its ring takes one writer at a time, so a back end must not call Deliver for the
// same port from two threads at once.
struct MidiPorts::InputPort {
    int32_t id = 0;
    std::string name;
    MidiInputHandler* handler = nullptr;
    RecordRing ring;
    void* device = nullptr;  // the back end's
};

// The MIDI input thread: woken by every delivery, it empties the rings into the handlers.
class MidiPorts::Worker {
public:
    explicit Worker(MidiPorts& owner) : mOwner(owner), mThread([this] { Run(); }) {}
    ~Worker() { Stop(); }
    void Wake() { mWake.Set(); }
    void Stop() {
        if (!mThread.joinable()) return;
        // The flag is cleared before the wake-up; the other way round, the thread could wake, find
        // itself still running and wait again. A handler must not call this, as the thread can't
        // join itself.
        mRunning.store(false);
        mWake.Set();
        mThread.join();
    }

private:
    void Run() {
        // A controller's input is played live: the thread runs before ordinary ones where permitted.
        SetCurrentThreadPriority(ThreadPriority::Highest);
        std::vector<uint8_t> bytes;
        // No record exceeds the ring's capacity, so the resize in Pop doesn't allocate while input
        // is being delivered.
        bytes.reserve(RecordRing::kCapacity);
        std::vector<InputPort*> ports;
        while (mRunning.load()) {
            mWake.Wait(100);
            // The handlers run outside the port tables' lock, so that opening or closing another
            // port never waits for them; a port that is closed meanwhile is deleted only after
            // this round (CloseInput waits for the delivery lock).
            std::lock_guard<std::mutex> delivering(mOwner.mDeliveryMutex);
            // The pointers are gathered anew in each round, since a port may have been deleted
            // between two rounds.
            ports.clear();
            {
                std::lock_guard<std::mutex> guard(mOwner.mPortsMutex);
                for (auto& entry : mOwner.mInputs) ports.push_back(entry.second.get());
            }
            for (InputPort* port : ports) {
                const int32_t id = port->id;
                RecordRing::Header header{};
                while (port->ring.Pop(header, bytes)) {
                    if (header.longData) {
                        port->handler->OnMidiLongData(id, header.time, bytes.data(), bytes.size());
                    } else {
                        uint32_t packed = 0;
                        // The first byte goes lowest: 90 3C 40 becomes 0x403C90, the order
                        // SendShort unpacks.
                        for (size_t i = 0; i < bytes.size() && i < 3; ++i) packed |= static_cast<uint32_t>(bytes[i]) << (8 * i);
                        port->handler->OnMidiShortMessage(id, header.time, packed);
                    }
                    // Counted after the handler has returned, which is what lets WaitForDelivery
                    // take the count as work done.
                    mOwner.mDelivered.fetch_add(1);
                }
            }
        }
    }

    MidiPorts& mOwner;
    Event mWake{false};
    std::atomic<bool> mRunning{true};
    // Declared last because it starts running during construction and uses the event and the flag
    // above, which must exist by then.
    std::thread mThread;
};

MidiPorts::MidiPorts() : mWorker(std::make_unique<Worker>(*this)) {}

MidiPorts::~MidiPorts() { StopInputThread(); }

void MidiPorts::StopInputThread() {
    if (mWorker) mWorker->Stop();
}

int32_t MidiPorts::NewPortId() {
    int32_t id = mNextPortId.fetch_add(1);
    // Ids stay positive. When the counter reaches INT_MAX, this call gives 1 and the next starts
    // from 2; 0 is never given, so a back end can use it for "not open".
    if (id <= 0 || id == INT_MAX) {
        mNextPortId.store(2);
        id = 1;
    }
    return id;
}

void MidiPorts::Deliver(InputPort& port, const uint8_t* bytes, size_t count, bool longData) {
    if (count == 0) return;
    // A piece longer than half the ring, 16384 bytes, is dropped and counted, as is one that finds
    // the ring full. The caller is never made to wait.
    if (count > RecordRing::kCapacity / 2) {
        mDropped.fetch_add(1);
        return;
    }
    const RecordRing::Header header{MillisecondClock(), static_cast<uint32_t>(count), static_cast<uint8_t>(longData)};
    if (!port.ring.Push(header, bytes)) {
        mDropped.fetch_add(1);
        return;
    }
    mWorker->Wake();
}

// A name that is already open gives the existing port's id and keeps that port's handler; the one
// passed in is ignored.
MidiOpenResult MidiPorts::OpenInput(const std::string& name, MidiInputHandler* handler, int32_t& portId) {
    std::lock_guard<std::mutex> guard(mPortsMutex);
    for (auto& [id, port] : mInputs) {
        if (port->name != name) continue;
        portId = id;
        return MidiOpenResult::kAllocated;
    }
    auto port = std::make_unique<InputPort>();
    port->id = NewPortId();
    port->name = name;
    port->handler = handler;
    // On failure the new port is deleted and never enters the table, and portId is left untouched.
    if (!handler || !OpenInputDevice(name, *port)) return MidiOpenResult::kFailed;
    portId = port->id;
    mInputs.emplace(port->id, std::move(port));
    return MidiOpenResult::kOpened;
}

// The order matters: out of the table, so that no new round picks the port up; then the device is
// closed, so that its back end stops delivering; then the wait for the current round. A handler
// must not call this, because its own round holds the delivery lock.
void MidiPorts::CloseInput(int32_t portId) {
    std::unique_ptr<InputPort> port;
    {
        std::lock_guard<std::mutex> guard(mPortsMutex);
        auto found = mInputs.find(portId);
        if (found == mInputs.end()) return;
        port = std::move(found->second);
        mInputs.erase(found);
    }
    CloseInputDevice(*port);
    // A delivery round that took the port before it left the table ends before it goes.
    std::lock_guard<std::mutex> delivering(mDeliveryMutex);
}

MidiOpenResult MidiPorts::OpenOutput(const std::string& name, int32_t& portId) {
    std::lock_guard<std::mutex> guard(mPortsMutex);
    for (auto& [id, portName] : mOutputs) {
        if (portName != name) continue;
        portId = id;
        return MidiOpenResult::kAllocated;
    }
    const int32_t id = NewPortId();
    if (!OpenOutputDevice(name, id)) return MidiOpenResult::kFailed;
    mOutputs.emplace(id, name);
    portId = id;
    return MidiOpenResult::kOpened;
}

void MidiPorts::CloseOutput(int32_t portId) {
    std::lock_guard<std::mutex> guard(mPortsMutex);
    // An unknown id erases nothing and so never reaches the back end; closing twice does no harm.
    if (mOutputs.erase(portId)) CloseOutputDevice(portId);
}

bool MidiPorts::SendShort(int32_t portId, uint32_t packed, double dueMicroseconds) {
    uint8_t bytes[3] = {static_cast<uint8_t>(packed), static_cast<uint8_t>(packed >> 8), static_cast<uint8_t>(packed >> 16)};
    // A status byte's message length: the data bytes it takes.
    size_t count = 3;
    const uint8_t status = bytes[0];
    // Program change, channel pressure, time code quarter frame and song select carry one data
    // byte, and the statuses from 0xF4 up carry none. So 0x05C0 goes out as the two bytes C0 05.
    if ((status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 || status == 0xF1 || status == 0xF3) count = 2;
    else if (status >= 0xF4) count = 1;
    return SendMessage(portId, bytes, count, dueMicroseconds);
}

namespace {
// The number of bytes of the message that starts at `bytes`, 0 when none starts there.
size_t MessageLength(const uint8_t* bytes, size_t count) {
    const uint8_t status = bytes[0];
    // A data byte without a status, or a stray end of exclusive, starts no message. The caller
    // guarantees at least one byte.
    if (status < 0x80 || status == 0xF7) return 0;
    if (status == 0xF0) {
        for (size_t i = 1; i < count; ++i)
            if (bytes[i] == 0xF7) return i + 1;
        return 0;  // no end: not sent
    }
    size_t length = 3;
    if ((status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 || status == 0xF1 || status == 0xF3) length = 2;
    else if (status >= 0xF4) length = 1;
    // A message cut off by the end of the buffer counts as none.
    return length <= count ? length : 0;
}
}  // namespace

// Sends each complete message on its own: F0 01 F7 90 3C 40 becomes two sends of 3 bytes. Bytes
// that start no message are skipped and don't make the result false, and an empty buffer gives
// true.
bool MidiPorts::SendLong(int32_t portId, const uint8_t* bytes, size_t count, double dueMicroseconds) {
    bool ok = true;
    size_t at = 0;
    while (at < count) {
        const size_t length = MessageLength(bytes + at, count - at);
        if (length == 0) {
            ++at;
            continue;
        }
        // The send stands before "&& ok", so the remaining messages still go out after one has
        // failed.
        ok = SendMessage(portId, bytes + at, length, dueMicroseconds) && ok;
        at += length;
    }
    return ok;
}

// ---------------------------------------------------------------------------------------------
// MemoryMidiPorts

MemoryMidiPorts::MemoryMidiPorts() = default;

// Stops the thread while this class is still whole; the base destructor's own call then finds
// nothing left to join.
MemoryMidiPorts::~MemoryMidiPorts() { StopInputThread(); }

std::vector<MidiPortInfo> MemoryMidiPorts::InputPorts() {
    std::lock_guard<std::mutex> guard(mMutex);
    std::vector<MidiPortInfo> ports;
    for (auto& [name, device] : mDevices) ports.push_back({name, device.path});
    return ports;
}

std::vector<MidiPortInfo> MemoryMidiPorts::OutputPorts() { return InputPorts(); }

uint32_t MemoryMidiPorts::PortAnnouncements() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mAnnouncements;
}

void MemoryMidiPorts::Plug(const std::string& name, const std::string& devicePath) {
    std::lock_guard<std::mutex> guard(mMutex);
    // Plugging in a name that is already there changes its path and keeps its open ports and sent
    // messages.
    mDevices[name].path = devicePath;
    ++mAnnouncements;
}

void MemoryMidiPorts::Unplug(const std::string& name) {
    std::lock_guard<std::mutex> guard(mMutex);
    // An open port of a device that went stays open and silent, as a driver's does.
    mDevices.erase(name);
    ++mAnnouncements;
}

bool MemoryMidiPorts::IsInputOpen(const std::string& name) {
    std::lock_guard<std::mutex> guard(mMutex);
    auto found = mDevices.find(name);
    return found != mDevices.end() && found->second.input;
}

bool MemoryMidiPorts::IsOutputOpen(const std::string& name) {
    std::lock_guard<std::mutex> guard(mMutex);
    auto found = mDevices.find(name);
    return found != mDevices.end() && found->second.outputId != 0;
}

void MemoryMidiPorts::Receive(const std::string& name, const std::vector<uint8_t>& message) {
    ReceiveInPieces(name, message, message.size());
}

void MemoryMidiPorts::ReceiveInPieces(const std::string& name, const std::vector<uint8_t>& message, size_t pieceSize) {
    std::lock_guard<std::mutex> guard(mMutex);
    auto found = mDevices.find(name);
    if (found == mDevices.end() || !found->second.input || message.empty() || pieceSize == 0) return;
    // The first byte decides for every piece, since the later pieces of an exclusive message start
    // with plain data bytes.
    const bool longData = message[0] == 0xF0 || message[0] < 0x80;
    for (size_t at = 0; at < message.size(); at += pieceSize) {
        // The last piece may be shorter: 10 bytes in pieces of 4 go as 4, 4 and 2.
        const size_t count = std::min(pieceSize, message.size() - at);
        const uint64_t dropped = DroppedInput();
        Deliver(*found->second.input, message.data() + at, count, longData);
        // Only pieces that the ring took are counted; a dropped one would leave WaitForDelivery
        // waiting for a delivery that never comes.
        if (DroppedInput() == dropped) mReceived.fetch_add(1);
    }
}

void MemoryMidiPorts::WaitForDelivery() {
    while (DeliveredCount() < mReceived.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

std::vector<std::vector<uint8_t>> MemoryMidiPorts::Sent(const std::string& name) {
    std::lock_guard<std::mutex> guard(mMutex);
    auto found = mDevices.find(name);
    return found == mDevices.end() ? std::vector<std::vector<uint8_t>>{} : found->second.sent;
}

void MemoryMidiPorts::ClearSent() {
    std::lock_guard<std::mutex> guard(mMutex);
    for (auto& [name, device] : mDevices) device.sent.clear();
}

bool MemoryMidiPorts::OpenInputDevice(const std::string& name, InputPort& port) {
    std::lock_guard<std::mutex> guard(mMutex);
    auto found = mDevices.find(name);
    if (found == mDevices.end()) return false;
    found->second.input = &port;
    return true;
}

void MemoryMidiPorts::CloseInputDevice(InputPort& port) {
    // ReceiveInPieces holds the same lock while it uses the port, so once this returns no delivery
    // from here can still touch it.
    std::lock_guard<std::mutex> guard(mMutex);
    for (auto& [name, device] : mDevices)
        if (device.input == &port) device.input = nullptr;
}

bool MemoryMidiPorts::OpenOutputDevice(const std::string& name, int32_t portId) {
    std::lock_guard<std::mutex> guard(mMutex);
    auto found = mDevices.find(name);
    if (found == mDevices.end()) return false;
    found->second.outputId = portId;
    return true;
}

void MemoryMidiPorts::CloseOutputDevice(int32_t portId) {
    std::lock_guard<std::mutex> guard(mMutex);
    for (auto& [name, device] : mDevices)
        if (device.outputId == portId) device.outputId = 0;
}

// The due time is ignored and the message is recorded at once. False means that no plugged-in
// device has this port open, as after Unplug.
bool MemoryMidiPorts::SendMessage(int32_t portId, const uint8_t* bytes, size_t count, double) {
    std::lock_guard<std::mutex> guard(mMutex);
    for (auto& [name, device] : mDevices) {
        if (device.outputId != portId) continue;
        device.sent.emplace_back(bytes, bytes + count);
        return true;
    }
    return false;
}

}  // namespace platform
