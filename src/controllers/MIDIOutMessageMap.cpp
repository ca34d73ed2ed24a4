/*
 * Turns hub values and control states into the MIDI bytes that one mapping sends. OnOutputValue
 * and TakeControlValues only store what is wanted in atomics. A flush then calls NeedsSend and, if
 * that agrees, GetMessageToSend, in this order because the first moves the flashing phase that the
 * second reads. In CC and step records the third byte of a message also remembers what was last
 * handed out, so comparing it with the wanted byte tells whether the output is behind.
 */
#include "controllers/MIDIOutMessageMap.h"

#include "MessageIds.h"
#include "userio/UserIOMessageData.h"
#include "controllers/MIDIOutCapableControl.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cmath>
#include <cstring>

CMIDIOutMessageMap::CMIDIOutMessageMap() {
    mDeckId = -1;
    mDeckSet = 0;
}

CMIDIOutMessageMap::~CMIDIOutMessageMap() = default;

void CMIDIOutMessageMap::AddMessage(int32_t state, const MIDIOutRecord& record) {
    if (state < 0 || state >= kStates) return;
    if (state == kCCValue) mValueMode.store(kCCValueMode, std::memory_order_release);
    if (state == kCCIntValue) mValueMode.store(kCCIntMode, std::memory_order_release);
    std::unique_ptr<MIDIOutRecord>& target = mRecords[state];
    if (!target) {
        target = std::make_unique<MIDIOutRecord>();
        // A MultiValue record's time is its last periodic refresh: the first counts from now.
        target->time = platform::MillisecondClock();
        mStepCount = 1;
    } else if (state == kMultiValue) {
        ++mStepCount;
        mValueMode.store(kMultiValueMode, std::memory_order_release);
    }
    const size_t room = MIDIOutRecord::kMaxBytes - target->length;
    const size_t count = std::min<size_t>(record.length, room);
    std::memcpy(target->bytes + target->length, record.bytes, count);
    target->length += static_cast<uint32_t>(count);
    // Counts only complete 3-byte messages: a full record of 512 bytes holds 170 steps, and the 2
    // bytes left over are no step.
    if (state == kMultiValue) mStepCount = std::min<int32_t>(mStepCount, static_cast<int32_t>(target->length / 3));
}

void CMIDIOutMessageMap::SetState(int32_t state) {
    if (mState.exchange(state, std::memory_order_acq_rel) != state) mDirty.store(true, std::memory_order_release);
}

// Without a bound control a MultiValue output is a bar: value 3 gives 127 for steps 0, 1 and 2,
// and 0 from step 3 on.
uint8_t CMIDIOutMessageMap::WantedByte(int32_t step) const {
    const int32_t state = GetState();
    if (!mControlName.empty()) {
        if (state == kMultiValue) return step >= 0 && step < kMaxSteps ? mControlSteps[step].load(std::memory_order_relaxed) : 0;
        return mControlValue.load(std::memory_order_relaxed);
    }
    const int32_t value = GetValue();
    if (state == kMultiValue) return step < value ? 127 : 0;
    return static_cast<uint8_t>(value);
}

// Moves half the remaining distance plus one, so a difference of 1, whose half truncates to 0,
// still arrives. From 0 to 127 the sends are 64, 96, 112, 120, 124, 126, 127.
uint8_t CMIDIOutMessageMap::Smoothed(uint8_t current, uint8_t wanted) {
    const int32_t difference = int32_t(wanted) - int32_t(current);
    if (difference > 0) return static_cast<uint8_t>(std::min<int32_t>(current + 1 + difference / 2, wanted));
    if (difference < 0) return static_cast<uint8_t>(std::max<int32_t>(current - 1 + difference / 2, wanted));
    return current;
}

bool CMIDIOutMessageMap::StepsDiffer(uint32_t now) const {
    const MIDIOutRecord* record = mRecords[kMultiValue].get();
    if (!record) return false;
    // The signed difference of the unsigned times stays right when the millisecond clock wraps. A
    // period of 0 or less turns the refresh off.
    if (mUpdatePeriod > 0 && static_cast<int32_t>(now - record->time) >= mUpdatePeriod) return true;
    const int32_t steps = std::min<int32_t>(mStepCount, static_cast<int32_t>(record->length / 3));
    for (int32_t i = 0; i < steps; ++i)
        if (WantedByte(i) != record->bytes[i * 3 + 2]) return true;
    return false;
}

bool CMIDIOutMessageMap::IsPending(uint32_t now) const {
    const int32_t state = GetState();
    if (FlashesByItself()) {
        // The delay is a whole cycle: with 500, On is due for the first 250 ms and Off for the
        // rest. The phase comes from the clock alone, so mappings with equal delays flash
        // together.
        const int32_t phase = static_cast<int32_t>(now % uint32_t(mFlashingDelay)) >= mFlashingDelay / 2 ? kOff : kOn;
        return phase != mFlashPhase;
    }
    if (state == kCCValue || state == kCCIntValue) {
        const MIDIOutRecord* record = mRecords[state].get();
        if (record && record->length >= 3 && WantedByte(0) != record->bytes[2]) return true;
    } else if (state == kMultiValue && StepsDiffer(now)) {
        return true;
    }
    return mDirty.load(std::memory_order_acquire);
}

bool CMIDIOutMessageMap::NeedsSend(uint32_t now) {
    if (FlashesByItself()) {
        const int32_t phase = static_cast<int32_t>(now % uint32_t(mFlashingDelay)) >= mFlashingDelay / 2 ? kOff : kOn;
        const bool changed = phase != mFlashPhase;
        mFlashPhase = phase;
        return changed;
    }
    return IsPending(now);
}

const MIDIOutRecord* CMIDIOutMessageMap::GetMessageToSend(uint32_t now) {
    const int32_t state = GetState();
    if (FlashesByItself()) return mRecords[mFlashPhase == kOn ? kOn : kOff].get();
    if (state == kCCValue || state == kCCIntValue) {
        MIDIOutRecord* record = mRecords[state].get();
        if (!record) return nullptr;
        const uint8_t wanted = WantedByte(0);
        // The smoothed byte is stored in the record, so while it falls short of the wanted one
        // IsPending stays true and later flushes carry on from it.
        for (uint32_t at = 0; at + 2 < record->length; at += 3)
            record->bytes[at + 2] = mSmoothing ? Smoothed(record->bytes[at + 2], wanted) : wanted;
        return record;
    }
    if (state == kMultiValue) {
        MIDIOutRecord* record = mRecords[kMultiValue].get();
        if (!record) return nullptr;
        const bool refresh = mUpdatePeriod > 0 && static_cast<int32_t>(now - record->time) >= mUpdatePeriod;
        mChangedSteps.length = 0;
        const int32_t steps = std::min<int32_t>(mStepCount, static_cast<int32_t>(record->length / 3));
        for (int32_t i = 0; i < steps; ++i) {
            const uint8_t wanted = WantedByte(i);
            uint8_t& stored = StepByte(*record, i);
            if (stored == wanted && !refresh) continue;
            stored = mSmoothing ? Smoothed(stored, wanted) : wanted;
            // Steps are packed as whole messages into a member record, so the returned pointer
            // holds good only until the next call.
            std::memcpy(mChangedSteps.bytes + mChangedSteps.length, record->bytes + i * 3, 3);
            mChangedSteps.length += 3;
        }
        if (mChangedSteps.length == 0) return record;  // dirty: every step again
        if (refresh) record->time = now;
        mChangedSteps.time = now;
        return &mChangedSteps;
    }
    return mRecords[state >= 0 && state < kStates ? state : kOff].get();
}

void CMIDIOutMessageMap::OnOutputValue(UserIO_MessageData* message) {
    if (!message) return;
    if (message->force_update) mDirty.store(true, std::memory_order_release);
    const float v = message->value_type == kUserIOIntValue ? message->GetNormalizedValue() : message->GetValue();
    switch (GetValueMode()) {
        case kStateMode: {
            static constexpr int32_t kStateOfValue[] = {kOff, kOn, kFlashing, kDim};
            const int32_t value = message->GetInt();
            // A table is needed because hub values number the states differently: 0 is Off and 1
            // is On. Other values leave the state alone.
            if (value >= 0 && value <= 3) SetState(kStateOfValue[value]);
            return;
        }
        case kCCValueMode: {
            int32_t value;
            if (message->userio_event == kPitchSlider) {
                // Twelve rungs from 23 to 111, the centre alone at 63.
                const float x = -v;
                // Full travel gives the ends: v = 1 makes x = -1, rung 2 and byte 23; v = -1 makes
                // rung 13 and byte 111. In between, v = 0.5 gives 4.5, cut to rung 4, byte 39.
                const int32_t rung = x > -0.001f && x < 0.001f ? 7
                                     : x < 0.0f                ? static_cast<int32_t>(std::trunc((x + 1.0f) * 5.0f + 2.0f))
                                                               : static_cast<int32_t>(std::trunc(x * 5.0f + 8.0f));
                value = std::clamp(8 * rung + 7, 0, 127);
            } else {
                value = static_cast<int32_t>(std::trunc(static_cast<float>(mMaxValue - mMinValue) * v + static_cast<float>(mMinValue)));
                // The limits are sorted because a mapping may run backwards: from 127 down to 0, v
                // = 0.25 gives 95.
                value = std::clamp(value, std::min(mMinValue, mMaxValue), std::max(mMinValue, mMaxValue));
            }
            // The value goes in before the state, so a flush that sees the new state also sees its
            // value. If the state stays the same, the byte comparison notices the change.
            mValue.store(value, std::memory_order_release);
            SetState(kCCValue);
            return;
        }
        case kCCIntMode:
            mValue.store(message->GetInt(), std::memory_order_release);
            SetState(kCCIntValue);
            return;
        case kMultiValueMode:
            // Truncation lights a step only once it is fully reached: with 8 steps, 0.5 lights 4,
            // 0.99 lights 7 and only 1.0 lights all.
            mValue.store(std::clamp(static_cast<int32_t>(std::trunc(static_cast<float>(mStepCount) * v)), 0, mStepCount),
                         std::memory_order_release);
            SetState(kMultiValue);
            return;
        default:
            return;
    }
}

void CMIDIOutMessageMap::TakeControlValues(CMIDIOutCapableControl& control) {
    mControlValue.store(control.GetMIDIOutputValue(0, 0), std::memory_order_relaxed);
    const int32_t steps = std::min(mStepCount, kMaxSteps);
    if (mRecords[kMultiValue])
        for (int32_t i = 0; i < steps; ++i)
            mControlSteps[i].store(control.GetMIDIOutputValue(i, steps), std::memory_order_relaxed);
    // Comes last so that its release publishes the relaxed stores above to a flush that reads the
    // state.
    SetState(control.mRequestedState);
}
