#include "controllers/MIDIInputManager.h"

#include "userio/UserIO.h"

#include <algorithm>

namespace {
constexpr size_t kPlainEntries = 16 * kMIDIEventTypes * 128;
}

CMIDIInputManager::CMIDIInputManager(int32_t portId, const char16_t* deviceName)
    : mPortId(portId),
      mDeviceName(deviceName ? deviceName : u""),
      mPlain(new MIDIInputMapping[kPlainEntries]),
      mSysexBuffer(new uint8_t[kSysexBufferSize]()) {}

CMIDIInputManager::~CMIDIInputManager() = default;

MIDIInputMapping& CMIDIInputManager::PlainEntry(int32_t channel, int32_t type, int32_t number) {
    const size_t index = (static_cast<size_t>(channel & 15) * kMIDIEventTypes + static_cast<size_t>(std::clamp(type, 0, 9))) * 128 +
                         static_cast<size_t>(number & 127);
    return mPlain[index];
}

void CMIDIInputManager::MapPlainEntry(int32_t channel, int32_t type, int32_t number, UserIO_MessageData* message) {
    CLockGuard guard(mMappingLock);
    MIDIInputMapping& entry = PlainEntry(channel, type, number);
    entry.message.reset(message);
    entry.kind = 1;
}

void CMIDIInputManager::ClearAllMappings() {
    CLockGuard guard(mMappingLock);
    for (size_t i = 0; i < kPlainEntries; ++i) {
        mPlain[i].message.reset();
        mPlain[i].control = nullptr;
    }
}

void CMIDIInputManager::UnassignControlMappings(CGUIMIDIAssignableControl* control, int32_t modifierWord) {
    if (!control) return;
    CLockGuard guard(mMappingLock);
    for (size_t i = 0; i < kPlainEntries; ++i)
        if (mPlain[i].control == control && mPlain[i].modifierWord == modifierWord) mPlain[i].control = nullptr;
}

MIDIInputMapping* CMIDIInputManager::FindControlMappingRecord(CGUIMIDIAssignableControl* control, int32_t modifierWord) {
    if (!control) return nullptr;
    for (size_t i = 0; i < kPlainEntries; ++i)
        if (mPlain[i].control == control && mPlain[i].modifierWord == modifierWord) return &mPlain[i];
    return nullptr;
}

CMIDIInputManager::MappingDescription CMIDIInputManager::DescribeControlMapping(CGUIMIDIAssignableControl* control,
                                                                               int32_t modifierWord) {
    MappingDescription description;
    CLockGuard guard(mMappingLock);
    MIDIInputMapping* entry = FindControlMappingRecord(control, modifierWord);
    if (!entry) return description;
    const auto index = static_cast<size_t>(entry - mPlain.get());
    const auto type = static_cast<int32_t>((index / 128) % kMIDIEventTypes);
    description.channel = static_cast<int32_t>(index / (128 * kMIDIEventTypes));
    description.number = static_cast<int32_t>(index % 128);
    description.status = type == kMIDINoteOn || type == kMIDINoteOff ? 9 : type == kMIDIControlChange ? 11 : 0;
    description.controlType = entry->controlType;
    return description;
}

bool CMIDIInputManager::LoadPresetText(const char*) { return false; }

bool CMIDIInputManager::SavePreset(const std::u16string&) { return false; }

void CMIDIInputManager::StartLearning(CGUIMIDIAssignableControl* target, int32_t modifierWord) {
    mLearnTarget.store(target);
    mLearnModifierWord.store(modifierWord);
    mLearning.store(true);
}

void CMIDIInputManager::CancelLearning() {
    mLearning.store(false);
    mLearnTarget.store(nullptr);
}

void CMIDIInputManager::RequestSysexCapture() {
    mSysexLength.store(0);
    mCaptured.store(false);
    mCaptureWanted.store(true);
}

MIDIOutRecord CMIDIInputManager::TakeCapturedSysex() {
    mCaptured.store(false);
    return mCapture;
}

void CMIDIInputManager::OnMIDIMessage(const MIDIOutRecord& packet) {
    if (packet.length == 0 || packet.length > MIDIOutRecord::kMaxBytes) return;
    if (packet.bytes[0] == 0xF0) {
        if (mCaptureWanted.exchange(false)) {
            mCapture = packet;
            mCaptured.store(true);
        }
        return;
    }
    if (packet.bytes[0] == 0xFA || packet.bytes[0] == 0xFC) {
        if (!mMappingLock.TryLock()) {
            mDroppedMessages.fetch_add(1);
            return;
        }
        MIDIInputMapping& entry = PlainEntry(0, packet.bytes[0] == 0xFA ? kMIDIClockStart : kMIDIClockStop, 0);
        if (entry.IsMapped()) ApplyAbsoluteMIDIValue(entry, packet.bytes[0] == 0xFA ? 1 : 0, 127);
        mMappingLock.Unlock();
        return;
    }
    if (packet.length % 3 != 0) return;
    for (uint32_t at = 0; at < packet.length; at += 3) HandleMessage(packet.bytes[at], packet.bytes[at + 1], packet.bytes[at + 2]);
}

void CMIDIInputManager::HandleMessage(uint8_t status, uint8_t d1, uint8_t d2) {
    const int32_t channel = status & 15;
    int32_t type = status >> 4;
    if (type != 8 && type != 9 && type != 11) return;  // the other kinds come with the mapping work
    if (mLearning.load() && mLearnTarget.load()) return;  // a learned message is not mapped
    if (!mMappingLock.TryLock()) {
        mDroppedMessages.fetch_add(1);
        return;
    }
    if (type == 8) {
        type = 9;
        d2 = 0;
    }
    MIDIInputMapping& entry = PlainEntry(channel, type == 9 ? kMIDINoteOn : kMIDIControlChange, d1 & 127);
    if (entry.IsMapped() && entry.kind == 1) ApplyAbsoluteMIDIValue(entry, d2 & 127, 127);
    mMappingLock.Unlock();
}

void CMIDIInputManager::ApplyAbsoluteMIDIValue(MIDIInputMapping& entry, int32_t value, int32_t range) {
    if (entry.minimumPad > 0 || entry.maximumPad > 0) {
        value = std::clamp(value, entry.minimumPad, range - entry.maximumPad) - entry.minimumPad;
        range -= entry.minimumPad + entry.maximumPad;
    }
    if (entry.reversed) value = range - value;
    if (!entry.message) return;
    auto* message = new UserIO_IntMessageData(*entry.message);
    message->value = value;
    message->range = range;
    message->force_update = 1;  // a hardware control's absolute position
    SendUserIOMessage(message->userio_event, message, false);
}
