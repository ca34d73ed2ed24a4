// What the MIDI mapping tests share: a millisecond clock the test sets, a UserIO receiver that keeps
// every value it gets, a MIDI-assignable control that keeps every value a mapping hands it, and the
// bytes of one message fed to an input manager as its driver would.
#pragma once

#include "MessageIds.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "userio/UserIOMessageReceiver.h"
#include "controllers/MIDIInputEvent.h"
#include "controllers/MIDIInputManager.h"
#include "controllers/MIDIOutRecord.h"
#include "gui/GUIMIDIAssignableControl.h"
#include "platform/Threads.h"

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace midirig {

// The millisecond clock of the test while a TestClock lives.
inline std::atomic<uint32_t> sNow{100000};
struct TestClock {
    explicit TestClock(uint32_t start = 100000) {
        sNow.store(start);
        platform::SetMillisecondClockForTesting([] { return sNow.load(); });
    }
    ~TestClock() { platform::SetMillisecondClockForTesting(nullptr); }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;
    void Set(uint32_t now) { sNow.store(now); }
    void Advance(uint32_t ms) { sNow.fetch_add(ms); }
    uint32_t Now() const { return sNow.load(); }
};

// One UserIO value as a receiver got it.
struct Received {
    int32_t id, value, range;
    uint8_t forceUpdate, setAbsolute;
    bool operator==(const Received&) const = default;
};

// Subscribed to the ids for deck 0 of the default decks while it lives.
class Receiver : public CUserIOMessageReceiver {
public:
    Receiver(std::initializer_list<int32_t> ids) : mIds(ids) {
        for (int32_t id : mIds) SubscribeUserIOInput(id, this, 0, kDefaultDecks);
    }
    ~Receiver() override {
        for (int32_t id : mIds) UnsubscribeUserIOInput(id, this, 0, kDefaultDecks);
    }
    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override {
        std::lock_guard<std::mutex> guard(mMutex);
        mValues.push_back({id, message->GetInt(), message->GetRange(), message->force_update, message->set_absolute});
        return true;
    }
    std::vector<Received> Take() {
        std::lock_guard<std::mutex> guard(mMutex);
        std::vector<Received> values;
        values.swap(mValues);
        return values;
    }

private:
    std::vector<int32_t> mIds;
    std::mutex mMutex;
    std::vector<Received> mValues;
};

// A control that keeps the absolute values (scaled back to 0..range) and the relative steps a
// mapping hands it.
class RecordingControl : public CGUIMIDIAssignableControl {
public:
    explicit RecordingControl(const char16_t* name) {
        SetName(name);
        mRect = CBigRect(0, 10, 0, 10);
    }
    void OnMidiValue(float value, uint16_t modifiers, const MIDIInputEvent* event) override {
        std::lock_guard<std::mutex> guard(mMutex);
        mValues.push_back(value);
        mModifiers.push_back(modifiers);
        if (event) mEvents.push_back(*event);
    }
    bool OnMidiRelative(int32_t direction, int32_t steps, int32_t, int32_t) override {
        std::lock_guard<std::mutex> guard(mMutex);
        mSteps.push_back(direction ? -steps : steps);
        return true;
    }
    std::vector<float> Values() {
        std::lock_guard<std::mutex> guard(mMutex);
        return mValues;
    }
    std::vector<MIDIInputEvent> Events() {
        std::lock_guard<std::mutex> guard(mMutex);
        return mEvents;
    }
    std::vector<int32_t> Steps() {
        std::lock_guard<std::mutex> guard(mMutex);
        return mSteps;
    }

private:
    std::mutex mMutex;
    std::vector<float> mValues;
    std::vector<uint16_t> mModifiers;
    std::vector<MIDIInputEvent> mEvents;
    std::vector<int32_t> mSteps;
};

inline void Feed(CMIDIInputManager& manager, std::initializer_list<uint8_t> bytes) {
    const std::vector<uint8_t> data(bytes);
    manager.OnMIDIMessage(MIDIOutRecord::Of(data.data(), data.size()));
}

using Bytes = std::vector<std::vector<uint8_t>>;

// An output manager that keeps every record it writes to its device, one entry per record.
template <class Base>
class Capturing : public Base {
public:
    using Base::Base;
    void SendBytes(const MIDIOutRecordList& records) override {
        std::lock_guard<std::mutex> guard(mMutex);
        for (const MIDIOutRecord& r : records) mSent.emplace_back(r.bytes, r.bytes + r.length);
    }
    Bytes Take() {
        std::lock_guard<std::mutex> guard(mMutex);
        Bytes sent;
        sent.swap(mSent);
        return sent;
    }

private:
    std::mutex mMutex;
    Bytes mSent;
};

// A preset document around the given elements.
inline std::string Preset(const std::string& elements) { return "<midi>" + elements + "</midi>"; }

}  // namespace midirig
