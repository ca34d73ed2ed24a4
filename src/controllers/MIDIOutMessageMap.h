// CMIDIOutMessageMap: one output mapping of a MIDI output manager: what one lamp, ring or meter of
// the controller shows. It keeps the MIDI messages of each output state the preset gave (On, Off,
// Flashing, Dim, CCValue, CCIntValue and the steps of MultiValue), the state shown now, the value
// in the value modes, and whether it must be sent again. Its source is a UserIO output value (it is
// an output receiver of the hub) or a GUI control bound by its element name, whose requested state
// and values the GUI thread hands over.
//
// Threads: the hub's values and the control's state and values arrive on the GUI thread and are
// kept in atomics; a flush (MIDI worker or hardware I/O thread, under the output manager's mapping
// list lock) decides from them what to send and alone changes the records. A flush never touches
// the control.
#pragma once

#include "controllers/MIDIOutRecord.h"
#include "deck/UserOutputMessageReceiver.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CMIDIOutCapableControl;

class CMIDIOutMessageMap : public CUserOutputMessageReceiver {
public:
    enum State : int32_t { kOn = 0, kOff = 1, kFlashing = 2, kDim = 3, kCCValue = 4, kCCIntValue = 5, kMultiValue = 6 };
    static constexpr int32_t kStates = 7;
    enum ValueMode : int32_t { kStateMode = 0, kCCValueMode = 1, kCCIntMode = 2, kMultiValueMode = 3 };
    // A record holds at most this many 3-byte steps.
    static constexpr int32_t kMaxSteps = static_cast<int32_t>(MIDIOutRecord::kMaxBytes / 3);

    CMIDIOutMessageMap();
    ~CMIDIOutMessageMap() override;

    // Appends the record's bytes to the state's record (made on first use; step count 1). A further
    // MultiValue message becomes one more step (and the multi-value mode); CCValue and CCIntValue
    // switch their value modes.
    void AddMessage(int32_t state, const MIDIOutRecord& record);
    // A state that differs becomes the shown one and makes the mapping dirty. Any thread.
    void SetState(int32_t state);
    // Whether the flush sends the mapping: a flashing phase that changed (the phase moves), a CC
    // byte or a step that differs from what was sent, an update period that ran out, or dirty.
    bool NeedsSend(uint32_t now);
    // The same question without moving the flashing phase.
    bool IsPending(uint32_t now) const;
    // The record to send for the state (null when the preset gave none); CC records and steps take
    // the wanted bytes first (smoothed when asked), MultiValue gives only the steps that changed.
    const MIDIOutRecord* GetMessageToSend(uint32_t now);
    // The hub's output value: a state, a scaled CC value, an integer or a number of lit steps.
    void OnOutputValue(UserIO_MessageData* message) override;
    // The bound control's state and values, taken on the GUI thread.
    void TakeControlValues(CMIDIOutCapableControl& control);

    // The byte a step should show: the control's value, or the mapping's own value.
    uint8_t WantedByte(int32_t step) const;
    const MIDIOutRecord* Record(int32_t state) const { return state >= 0 && state < kStates ? mRecords[state].get() : nullptr; }
    int32_t GetState() const { return mState.load(std::memory_order_acquire); }
    int32_t GetValue() const { return mValue.load(std::memory_order_acquire); }
    int32_t GetValueMode() const { return mValueMode.load(std::memory_order_acquire); }

    // The bound control (compared on the GUI thread only), and the element name it was bound by,
    // which survives the control for the next layout.
    CMIDIOutCapableControl* mControl = nullptr;
    std::u16string mControlName;

    std::atomic<bool> mDirty{true};
    bool mSmoothing = false;
    int32_t mUpdatePeriod = -1;
    int32_t mStepCount = 1;
    int32_t mMinValue = 0;
    int32_t mMaxValue = 127;
    int32_t mFlashPhase = kOff;
    int32_t mFlashingDelay = 500;

private:
    // Data 2 of the step's message in a record.
    static uint8_t& StepByte(MIDIOutRecord& record, int32_t step) { return record.bytes[step * 3 + 2]; }
    static uint8_t Smoothed(uint8_t current, uint8_t wanted);
    bool StepsDiffer(uint32_t now) const;
    bool FlashesByItself() const { return GetState() == kFlashing && !mRecords[kFlashing]; }

    std::unique_ptr<MIDIOutRecord> mRecords[kStates];
    MIDIOutRecord mChangedSteps;
    std::atomic<int32_t> mState{kOff};
    std::atomic<int32_t> mValueMode{kStateMode};
    std::atomic<int32_t> mValue{0};
    // The control's answers: step 0 of 0 for the CC values, then each MultiValue step.
    std::atomic<uint8_t> mControlValue{0};
    std::array<std::atomic<uint8_t>, kMaxSteps> mControlSteps{};
};
