/*
 * Turns incoming MIDI messages into UserIO messages or calls on GUI controls, by way of flat
 * tables of mappings indexed by channel, event type and number. A message passes from
 * OnMIDIMessage through HandleMessage to the note, controller or pitch case, which picks an entry
 * and hands its value to ApplyAbsoluteMIDIValue or ApplyRelativeMIDIValue. The tables are shared
 * under mMappingLock: delivery just tries that lock and drops the message when it is taken, while
 * the editing methods wait for it. Controls are tied to entries through the list mNamed, whose
 * names Run resolves once BindControlName has raised mNamesPending. Learning goes the other way:
 * StartLearning arms it, HandleMessage stores the message in one atomic slot, and Run commits it
 * once it has settled.
 */
#include "controllers/MIDIInputManager.h"

#include "MessageIds.h"
#include "userio/UserIO.h"
#include "controllers/ControllerTable.h"
#include "controllers/MIDIManager.h"
#include "core/MessageBus.h"
#include "gui/GUIMIDIAssignableControl.h"
#include "gui/LayoutManager.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cmath>

namespace {

// The tables are one-dimensional arrays whose sizes are products of these dimensions, and the
// entry accessors and Locate multiply and divide by the same constants. A change to one dimension
// or to the order of the indices must be made in both directions.
constexpr size_t kChannels = 16;
constexpr size_t kNumbers = 128;
constexpr size_t kPlainEntries = kChannels * kMIDIEventTypes * kNumbers;
constexpr size_t kLayerEntries = CMIDIInputManager::kMaxModifiers * kPlainEntries;
constexpr size_t kDoubleEntries = kChannels * kNumbers;
constexpr size_t kLayerDoubleEntries = CMIDIInputManager::kMaxModifiers * kDoubleEntries;
constexpr size_t kParameterEntries = kChannels * 2 * CMIDIInputManager::kParameterNumbers;

// The packed learn slot: valid bit, time (32 bits), status, number and value.
uint64_t PackLearned(uint32_t time, uint8_t status, uint8_t d1, uint8_t d2) {
    // Bit 63 marks a filled slot, so 0 can mean empty even for a message at time 0. Time 1, status
    // 0x90, note 60 and velocity 100 give 0x01903C64 below that bit.
    return (1ull << 63) | (uint64_t(time) << 24) | (uint64_t(status) << 16) | (uint64_t(d1) << 8) | d2;
}
// The shift leaves the valid bit at bit 39, and the cast to 32 bits cuts it off together with
// everything else above the time.
uint32_t LearnedTime(uint64_t slot) { return static_cast<uint32_t>(slot >> 24); }
uint8_t LearnedStatus(uint64_t slot) { return static_cast<uint8_t>(slot >> 16); }
uint8_t LearnedNumber(uint64_t slot) { return static_cast<uint8_t>(slot >> 8); }

// Where a pointer lies in an array of `count` elements of type T; -1 when outside.
template <class T>
ptrdiff_t IndexIn(const T* array, size_t count, const void* pointer) {
    // A table not made yet is a null array and holds no entry. Locate relies on this for the
    // parameter tables, which may not exist.
    if (!array) return -1;
    // Compared as integers, because ordering pointers into different arrays is not defined in C++,
    // and the pointer usually belongs to another table.
    const auto begin = reinterpret_cast<uintptr_t>(array);
    const auto at = reinterpret_cast<uintptr_t>(pointer);
    if (at < begin || at >= begin + count * sizeof(T)) return -1;
    return static_cast<ptrdiff_t>((at - begin) / sizeof(T));
}

// The element that gets a control's values: the element its MIDI forward name names, when that is a
// MIDI-assignable control, else the control itself. GUI thread.
CGUIMIDIAssignableControl* DrivenBy(CGUIMIDIAssignableControl* control) {
    // Without a layout manager, a forward name or a suitable element the control drives itself, so
    // the result is null just when the argument is.
    if (!control || !gLayoutManager) return control;
    const char16_t* forward = control->GetMidiForwardName();
    if (!forward) return control;
    auto* target = dynamic_cast<CGUIMIDIAssignableControl*>(gLayoutManager->FindElement(forward));
    return target ? target : control;
}

}  // namespace

// Makes a new heap copy for one send, with the value and its range filled in. The message kept in
// the entry or modifier is a template and is left unchanged, so it can serve for the next value
// too.
UserIO_IntMessageData* CMIDIInputManager::MidiMessage(const UserIO_MessageData& message, int32_t value, int32_t range) {
    auto* copy = new UserIO_IntMessageData(message);
    copy->value = value;
    copy->range = range;
    copy->force_update = 1;
    return copy;
}

// Gives the role a controller number has by the MIDI convention: 0 to 13 without 3 and 9 carry the
// high seven bits and the number 32 above carries the low seven, as 7 and 39 do. For the parameter
// numbers the high halves are 99 and 101, the low halves 98 and 100. Other numbers are plain 7-bit
// values.
int32_t DefaultControlChangeKind(int32_t number) {
    switch (number) {
        case 0: case 1: case 2: case 4: case 5: case 6: case 7: case 8: case 10: case 11: case 12: case 13:
        case 99: case 101:
            return kMIDIMostSignificant;
        case 32: case 33: case 34: case 36: case 37: case 38: case 39: case 40: case 42: case 43: case 44: case 45:
        case 98: case 100:
            return kMIDILeastSignificant;
        default:
            return kMIDIAbsolute7;
    }
}

// ---------------------------------------------------------------------------------------------
// Construction and tables

CMIDIInputManager::CMIDIInputManager(int32_t portId, const char16_t* deviceName)
    : mPortId(portId),
      mDeviceName(deviceName ? deviceName : u""),
      mPlain(new MIDIInputMapping[kPlainEntries]),
      mPitch(new MIDIInputMapping[kChannels]),
      mLayers(new MIDIInputMapping[kLayerEntries]),
      mLayerPitch(new MIDIInputMapping[kMaxModifiers * kChannels]),
      mDouble(new MIDIDoublePressMapping[kDoubleEntries]),
      mLayerDouble(new MIDIDoublePressMapping[kLayerDoubleEntries]),
      mSysexBuffer(new uint8_t[kSysexBufferSize]()) {}

CMIDIInputManager::~CMIDIInputManager() = default;

// Channel and number are masked and the type is clamped, so an odd argument lands on another entry
// instead of failing: channel 17 gives channel 1, and number 130 gives number 2. Callers that need
// an error for such input must check it first.
MIDIInputMapping& CMIDIInputManager::PlainEntry(int32_t channel, int32_t type, int32_t number) {
    return mPlain[(size_t(channel & 15) * kMIDIEventTypes + size_t(std::clamp(type, 0, 9))) * kNumbers + size_t(number & 127)];
}

MIDIInputMapping& CMIDIInputManager::PitchEntry(int32_t channel) { return mPitch[size_t(channel & 15)]; }

// A layer is a full copy of the plain layout, one for each modifier index, so the offset within a
// layer is computed exactly as in PlainEntry.
MIDIInputMapping& CMIDIInputManager::LayerEntry(int32_t layer, int32_t channel, int32_t type, int32_t number) {
    return mLayers[size_t(layer & 15) * kPlainEntries +
                   (size_t(channel & 15) * kMIDIEventTypes + size_t(std::clamp(type, 0, 9))) * kNumbers + size_t(number & 127)];
}

MIDIInputMapping& CMIDIInputManager::LayerPitchEntry(int32_t layer, int32_t channel) {
    return mLayerPitch[size_t(layer & 15) * kChannels + size_t(channel & 15)];
}

MIDIDoublePressMapping& CMIDIInputManager::DoublePressEntry(int32_t channel, int32_t note) {
    return mDouble[size_t(channel & 15) * kNumbers + size_t(note & 127)];
}

MIDIDoublePressMapping& CMIDIInputManager::LayerDoublePressEntry(int32_t layer, int32_t channel, int32_t note) {
    return mLayerDouble[size_t(layer & 15) * kDoubleEntries + size_t(channel & 15) * kNumbers + size_t(note & 127)];
}

// Returns null until EnsureParameterTables has run, and for numbers outside the table. The acquire
// load pairs with the release store there, so a thread that sees the flag also sees the finished
// table. A channel has two sets in a row, RPN first and NRPN second.
MIDIInputMapping* CMIDIInputManager::ParameterEntry(int32_t channel, bool nrpn, int32_t number) {
    if (!mHasParameters.load(std::memory_order_acquire) || number < 0 || number >= kParameterNumbers) return nullptr;
    return &mParameters[(size_t(channel & 15) * 2 + (nrpn ? 1 : 0)) * kParameterNumbers + size_t(number)];
}

void CMIDIInputManager::EnsureParameterTables() {
    if (mHasParameters.load(std::memory_order_acquire)) return;
    // Made outside the mapping lock: a megabyte-sized table would hold up the driver thread.
    std::unique_ptr<MIDIInputMapping[]> tables(new MIDIInputMapping[kParameterEntries]);
    // Two threads may both have built a table by now. The second check under the lock keeps the
    // first one installed, so pointers already handed out by ParameterEntry stay good, and the
    // loser's table is freed on return.
    CLockGuard guard(mMappingLock);
    if (mHasParameters.load(std::memory_order_acquire)) return;
    mParameters = std::move(tables);
    mHasParameters.store(true, std::memory_order_release);
}

// Inverts the entry accessors: finds the table whose memory holds the entry, then takes the index
// apart by division and remainder. In the plain table, index (2 * kMIDIEventTypes + 9) * 128 + 60
// gives number 60, type 9 and channel 2.
CMIDIInputManager::Place CMIDIInputManager::Locate(const MIDIInputMapping* entry) const {
    Place place;
    ptrdiff_t i;
    if ((i = IndexIn(mPlain.get(), kPlainEntries, entry)) >= 0) {
        place = {Table::kPlain, 0, int32_t(i / (kMIDIEventTypes * kNumbers)), int32_t(i / kNumbers % kMIDIEventTypes),
                 int32_t(i % kNumbers)};
    } else if ((i = IndexIn(mLayers.get(), kLayerEntries, entry)) >= 0) {
        // The quotient by the size of a whole layer is the modifier index. The remainder is an
        // index as in the plain table and is split the same way.
        const ptrdiff_t j = i % ptrdiff_t(kPlainEntries);
        place = {Table::kLayer, int32_t(i / ptrdiff_t(kPlainEntries)), int32_t(j / (kMIDIEventTypes * kNumbers)),
                 int32_t(j / kNumbers % kMIDIEventTypes), int32_t(j % kNumbers)};
    } else if ((i = IndexIn(mPitch.get(), kChannels, entry)) >= 0) {
        place = {Table::kPitch, 0, int32_t(i), kMIDIPitchWheel, 0};
    } else if ((i = IndexIn(mLayerPitch.get(), kMaxModifiers * kChannels, entry)) >= 0) {
        place = {Table::kLayerPitch, int32_t(i / kChannels), int32_t(i % kChannels), kMIDIPitchWheel, 0};
    } else if ((i = IndexIn(mDouble.get(), kDoubleEntries, entry)) >= 0) {
        place = {Table::kDouble, 0, int32_t(i / kNumbers), kMIDINoteOn, int32_t(i % kNumbers)};
    } else if ((i = IndexIn(mLayerDouble.get(), kLayerDoubleEntries, entry)) >= 0) {
        const ptrdiff_t j = i % ptrdiff_t(kDoubleEntries);
        place = {Table::kLayerDouble, int32_t(i / ptrdiff_t(kDoubleEntries)), int32_t(j / kNumbers), kMIDINoteOn,
                 int32_t(j % kNumbers)};
    } else if ((i = IndexIn(mParameters.get(), kParameterEntries, entry)) >= 0) {
        // The sets alternate RPN, NRPN for each channel, so an odd set is NRPN and half the set
        // number is the channel: set 5 is NRPN on channel 2.
        const ptrdiff_t set = i / kParameterNumbers;
        place = {set % 2 ? Table::kNrpn : Table::kRpn, 0, int32_t(set / 2), kMIDIControlChange,
                 int32_t(i % kParameterNumbers)};
    }
    // An entry found in none of the tables yields the Place as it was default-constructed.
    return place;
}

// Packs a place into one number whose order is the search order, so that places compare with a
// single less-than. The table rank sits in the highest bits: a plain entry on channel 15 still
// comes before an RPN entry on channel 0. Layer and layer pitch entries share rank 4, so they are
// ordered by layer first.
uint64_t CMIDIInputManager::SearchOrder(const Place& place) {
    uint64_t table = 0;
    switch (place.table) {
        case Table::kPlain: table = 0; break;
        case Table::kRpn: table = 1; break;
        case Table::kNrpn: table = 2; break;
        case Table::kPitch: table = 3; break;
        case Table::kLayer: case Table::kLayerPitch: table = 4; break;
        case Table::kDouble: table = 5; break;
        case Table::kLayerDouble: table = 6; break;
    }
    // Within a table: layer, channel, event type (the pitch wheel after the others), number.
    return (table << 48) | (uint64_t(place.layer) << 40) | (uint64_t(place.channel) << 32) |
           (uint64_t(place.type) << 16) | uint64_t(place.number);
}

// Visits the double-press tables through their MIDIInputMapping part, so a visitor does not reach
// doubleHeld. ClearAllMappings resets that separately and holds mMappingLock during the walk.
template <class Visit>
void CMIDIInputManager::ForEachEntry(Visit visit) {
    for (size_t i = 0; i < kPlainEntries; ++i) visit(mPlain[i]);
    for (size_t i = 0; i < kChannels; ++i) visit(mPitch[i]);
    for (size_t i = 0; i < kLayerEntries; ++i) visit(mLayers[i]);
    for (size_t i = 0; i < kMaxModifiers * kChannels; ++i) visit(mLayerPitch[i]);
    for (size_t i = 0; i < kDoubleEntries; ++i) visit(mDouble[i]);
    for (size_t i = 0; i < kLayerDoubleEntries; ++i) visit(mLayerDouble[i]);
    if (mHasParameters.load(std::memory_order_acquire))
        for (size_t i = 0; i < kParameterEntries; ++i) visit(mParameters[i]);
}

// ---------------------------------------------------------------------------------------------
// Bindings

CMIDIInputManager::NamedBinding* CMIDIInputManager::FindNamedBinding(const MIDIInputMapping* entry) {
    // Entries are matched by address, which works because the tables stay where they were
    // allocated. The returned pointer goes into mNamed and is good just until that vector next
    // changes.
    for (NamedBinding& binding : mNamed)
        if (binding.entry == entry) return &binding;
    return nullptr;
}

// Ties an entry to a live control and records the control's name beside it, replacing an earlier
// name, so an entry has at most one record in mNamed. The name outlives the control: after
// ForgetControl it is what ResolveControlNames searches with. A null control unbinds.
// CommitLearnedMapping calls this with mMappingLock held.
void CMIDIInputManager::BindControl(MIDIInputMapping& entry, CGUIMIDIAssignableControl* control) {
    if (!control) {
        UnbindControl(entry);
        return;
    }
    const char16_t* name = control->GetName();
    if (NamedBinding* binding = FindNamedBinding(&entry))
        binding->name = name ? name : u"";
    else
        mNamed.push_back({&entry, name ? name : u""});
    entry.control = control;
    entry.driven = DrivenBy(control);
}

// Binds by name alone, for a control that may not exist yet. The entry drives no control until
// ResolveControlNames finds the element. The raised flag makes GetUrgency return 1 and the next
// Run do the search.
void CMIDIInputManager::BindControlName(MIDIInputMapping& entry, std::u16string name) {
    if (NamedBinding* binding = FindNamedBinding(&entry))
        binding->name = std::move(name);
    else
        mNamed.push_back({&entry, std::move(name)});
    entry.control = nullptr;
    entry.driven = nullptr;
    mNamesPending.store(true, std::memory_order_release);
}

void CMIDIInputManager::UnbindControl(MIDIInputMapping& entry) {
    entry.control = nullptr;
    entry.driven = nullptr;
    // The last record fills the gap, which saves shifting the rest but changes the order of
    // mNamed. Code that unbinds while walking the list must therefore go backwards, as
    // UnassignControlMappings does.
    for (size_t i = 0; i < mNamed.size(); ++i) {
        if (mNamed[i].entry != &entry) continue;
        mNamed[i] = std::move(mNamed.back());
        mNamed.pop_back();
        return;
    }
}

// Dissolves a high and low byte pair. The partner is released just when it points back here, so a
// partner that has since been paired elsewhere keeps its new pairing. Its half-received value is
// dropped by setting -1, the mark for no value.
void CMIDIInputManager::Unpair(MIDIInputMapping& entry) {
    MIDIInputMapping* partner = entry.partner;
    entry.partner = nullptr;
    if (!partner || partner->partner != &entry) return;
    partner->partner = nullptr;
    partner->lastValue = -1;
}

// Looks up the elements for bound names and refreshes what each bound control drives. It works in
// two passes: the entries are changed under the lock, then the controls and listeners are told
// without it, so that delivery is not kept out while they react.
void CMIDIInputManager::ResolveControlNames() {
    if (!gLayoutManager) return;
    struct Assigned {
        CGUIMIDIAssignableControl* control;
        int32_t modifierWord;
    };
    std::vector<Assigned> assigned;
    {
        CLockGuard guard(mMappingLock);
        // Cleared before the walk and under the lock, so a name bound afterwards raises the flag
        // again and is not lost. A name whose element is not found now is not tried again until
        // the flag is next raised.
        mNamesPending.store(false, std::memory_order_release);
        for (NamedBinding& binding : mNamed) {
            MIDIInputMapping& entry = *binding.entry;
            if (!entry.control) {
                if (binding.name.empty()) continue;
                auto* control = dynamic_cast<CGUIMIDIAssignableControl*>(gLayoutManager->FindElement(binding.name));
                if (!control) continue;
                entry.control = control;
                const Table table = Locate(&entry).table;
                // Layer entries leave the control's assignment alone: it shows what it does without
                // a modifier note.
                if (table != Table::kLayer && table != Table::kLayerPitch && table != Table::kLayerDouble)
                    assigned.push_back({control, entry.modifierWord});
            }
            // Done for entries that already had a control too, since the element named as the
            // forward target may have appeared or changed since the last pass.
            entry.driven = DrivenBy(entry.control);
        }
    }
    for (const Assigned& a : assigned) {
        a.control->SetMidiAssigned(true, static_cast<uint16_t>(a.modifierWord));
        BroadcastMessage(kAssignedControlToMIDIInput, reinterpret_cast<intptr_t>(a.control),
                         reinterpret_cast<intptr_t>(this));
    }
}

// Removes the pointers to a control that is going away. Its name stays in mNamed, so a later
// ResolveControlNames can tie the entry to a new control of that name.
void CMIDIInputManager::ForgetControl(CGUIMIDIAssignableControl* control) {
    if (!control) return;
    CLockGuard guard(mMappingLock);
    for (NamedBinding& binding : mNamed) {
        MIDIInputMapping& entry = *binding.entry;
        if (entry.control == control) {
            entry.control = nullptr;
            entry.driven = nullptr;
        } else if (entry.driven == control) {
            // The vanished control was just the forward target here, so the entry falls back to
            // driving its own control.
            entry.driven = entry.control;
        }
    }
    // Learning must end as well, or Run would commit a mapping to a control that no longer exists.
    if (mLearnTarget == control) CancelLearning();
}

// Returns the index of the first modifier with this name, or -1. Unnamed modifiers are skipped, so
// an empty name finds nothing. The lock is released on return and the list may be cleared before
// the index is used, which is why SetModifierState and GetModifierState check its range again.
int32_t CMIDIInputManager::FindModifier(const char* name) {
    CLockGuard guard(mMappingLock);
    for (int32_t i = 0; i < mModifierCount; ++i)
        if (!mModifiers[i].name.empty() && mModifiers[i].name == name) return i;
    return -1;
}

void CMIDIInputManager::SetModifierState(int32_t index, bool on) {
    CLockGuard guard(mMappingLock);
    if (index >= 0 && index < mModifierCount) mModifiers[index].state = on;
}

bool CMIDIInputManager::GetModifierState(int32_t index) {
    CLockGuard guard(mMappingLock);
    return index >= 0 && index < mModifierCount && mModifiers[index].state;
}

// ---------------------------------------------------------------------------------------------
// Incoming messages

void CMIDIInputManager::OnMIDIMessage(const MIDIOutRecord& packet) {
    // Sorts a packet into system exclusive, transport or channel messages. Empty and oversized
    // packets are ignored.
    if (packet.length == 0 || packet.length > MIDIOutRecord::kMaxBytes) return;
    if (packet.bytes[0] == 0xF0) {
        // The exchange takes the request and clears it in one step, so one request captures one
        // message. The packet is stored before mCaptured is set, so that whoever sees the flag
        // finds the whole message. Without a request the message is dropped.
        if (mCaptureWanted.exchange(false)) {
            mCapture = packet;
            mCaptured.store(true);
        }
        return;
    }
    const uint32_t now = platform::MillisecondClock();
    // Start and stop are single bytes, so they must be taken out before the length test below,
    // which would reject them.
    if (packet.bytes[0] == 0xFA || packet.bytes[0] == 0xFC) {
        HandleTransport(packet.bytes[0], now);
        return;
    }
    // A packet may carry several messages of three bytes: nine bytes are three messages, handled
    // in order with the same time. A length that is not a multiple of three is dropped whole.
    if (packet.length % 3 != 0) return;
    for (uint32_t at = 0; at < packet.length; at += 3)
        HandleMessage(packet.bytes[at], packet.bytes[at + 1], packet.bytes[at + 2], now);
}

void CMIDIInputManager::HandleTransport(uint8_t status, uint32_t now) {
    // The delivering thread does not wait for an edit of the tables. It counts the message as
    // dropped and returns.
    if (!mMappingLock.TryLock()) {
        mDroppedMessages.fetch_add(1);
        return;
    }
    MIDIInputEvent event;
    event.kind = status;
    event.variant = MIDIInputEvent::kTransport;
    event.value = status == 0xFA ? 1 : 0;
    event.time = now;
    // Transport has no channel or number, so start and stop use channel 0 and number 0 under their
    // own event types.
    MIDIInputMapping& entry = PlainEntry(0, status == 0xFA ? kMIDIClockStart : kMIDIClockStop, 0);
    if (entry.IsMapped()) ApplyAbsoluteMIDIValue(entry, entry.modifierWord, event, 127);
    mMappingLock.Unlock();
}

void CMIDIInputManager::HandleMessage(uint8_t status, uint8_t d1, uint8_t d2, uint32_t now) {
    const int32_t type = status >> 4;
    // The high nibble is the kind: 0x3C gives 3 and is dropped, as is 15, the system messages.
    if (type < 8 || type > 14) return;  // a data byte where a status belongs
    // This test comes before the lock, so learning also works while the tables are being edited.
    // The mask has one bit for each kind the target accepts: status 0xB2 gives 11 and tests bit
    // 11. Kinds it does not accept go on and are handled as usual.
    if (mLearning.load(std::memory_order_acquire) && ((mLearnKinds.load(std::memory_order_relaxed) >> type) & 1)) {
        // Captured whole in one store: the task reads the slot, never half of it.
        mLearned.store(PackLearned(now, status, d1 & 127, d2 & 127), std::memory_order_release);
        // A captured message drives nothing. A later one overwrites the slot with its own time, so
        // Run waits again from that point.
        return;
    }
    if (!mMappingLock.TryLock()) {
        mDroppedMessages.fetch_add(1);
        return;
    }
    MIDIInputEvent event;
    event.time = now;
    event.channel = status & 15;
    event.number = d1 & 127;
    event.value = d2 & 127;
    event.kind = type;
    switch (type) {
        // A note off becomes a note on with velocity 0, whatever release velocity it carried, so
        // that HandleNote has one form of release to deal with.
        case 8:
            event.kind = 9;
            event.value = 0;
            HandleNote(event.channel, event.number, 0, event);
            break;
        case 9:
            HandleNote(event.channel, event.number, event.value, event);
            break;
        case 11:
            HandleControlChange(event.channel, event.number, event.value, event);
            break;
        case 14: {
            MIDIInputMapping& entry = PitchEntry(event.channel);
            if (entry.IsMapped()) {
                // The second data byte holds the high seven bits: d1 = 0 and d2 = 64 give 8192,
                // the middle of the wheel's range.
                event.value = (d2 & 127) * 128 + (d1 & 127);
                entry.lastValue = event.value;
                ApplyAbsoluteMIDIValue(entry, entry.modifierWord, event, 16383);
            }
            break;
        }
        default:
            break;  // aftertouch, program change, channel pressure
    }
    mMappingLock.Unlock();
}

// Works in three steps: update the modifiers this note operates, choose the layer or plain entry,
// then let a double-press entry take its place. A modifier's own note is not used up and goes
// through the later steps too.
void CMIDIInputManager::HandleNote(int32_t channel, int32_t note, int32_t velocity, MIDIInputEvent& event) {
    for (int32_t i = 0; i < mModifierCount; ++i) {
        MIDIModifier& modifier = mModifiers[i];
        if (modifier.channel != channel || modifier.number != note) continue;
        // Mode 0 is on while the note is held. In other modes each press flips the state and the
        // release changes nothing. The new state is already in force when the layers are searched
        // below.
        if (modifier.mode == 0)
            modifier.state = velocity != 0;
        else if (velocity != 0)
            modifier.state = !modifier.state;
        if (modifier.message) {
            UserIO_IntMessageData* message = MidiMessage(*modifier.message, modifier.state ? 1 : 0, 1);
            message->set_absolute = 1;
            SendUserIOMessage(message->userio_event, message, false);
        }
    }
    MIDIInputMapping* chosen = nullptr;
    for (int32_t i = 0; i < mModifierCount; ++i) {
        MIDIInputMapping& entry = LayerEntry(i, channel, kMIDINoteOn, note);
        if (!entry.IsMapped()) continue;
        // A press needs the modifier to be on, but a release follows the press: the entry was
        // marked held then, so it gets the release even if the modifier was let go first.
        // Otherwise the control would stay pressed. When several layers match, the last one wins.
        if ((mModifiers[i].state && velocity != 0) || entry.held) {
            entry.held = !entry.held && velocity != 0;
            chosen = &entry;
        }
    }
    if (!chosen) chosen = &PlainEntry(channel, kMIDINoteOn, note);

    // A mapped plain double-press entry comes first. If there is none, the first layer with a
    // mapped entry and its modifier on is used.
    MIDIDoublePressMapping* second = &DoublePressEntry(channel, note);
    if (!second->IsMapped()) {
        second = nullptr;
        for (int32_t i = 0; i < mModifierCount && !second; ++i) {
            MIDIDoublePressMapping& entry = LayerDoublePressEntry(i, channel, note);
            if (entry.IsMapped() && mModifiers[i].state) second = &entry;
        }
    }
    if (second) {
        // The time runs from the note's last event, press or release. With a press at 1000, a
        // release at 1080 and a press at 1200, the gap tested is 120, not 200. The unsigned
        // subtraction stays right when the millisecond clock wraps.
        if (velocity != 0 && event.time - second->lastTime < kDoublePressMs) {
            chosen = second;
            second->doubleHeld = true;
            event.variant = MIDIInputEvent::kDoublePress;
        } else if (velocity == 0 && second->doubleHeld) {
            chosen = second;
            second->doubleHeld = false;
            event.variant = MIDIInputEvent::kDoublePress;
        }
        second->lastTime = event.time;
    }
    if (chosen->IsMapped()) ApplyAbsoluteMIDIValue(*chosen, chosen->modifierWord, event, 127);
}

// Chooses the entry, then decodes the value by the entry's kind into a relative step or an
// absolute position. When several active layers map the controller the last one wins, and the
// plain entry serves when none does.
void CMIDIInputManager::HandleControlChange(int32_t channel, int32_t number, int32_t value, MIDIInputEvent& event) {
    MIDIInputMapping* entry = nullptr;
    for (int32_t i = 0; i < mModifierCount; ++i) {
        if (!mModifiers[i].state) continue;
        MIDIInputMapping& layer = LayerEntry(i, channel, kMIDIControlChange, number);
        if (!layer.IsMapped()) continue;
        layer.held = !layer.held && value != 0;
        entry = &layer;
    }
    if (!entry) entry = &PlainEntry(channel, kMIDIControlChange, number);
    if (!entry->IsMapped()) return;

    // Direction 0 counts up and 1 counts down. The magnitude is not negative.
    const auto relative = [&](int32_t direction, int32_t magnitude) {
        ApplyRelativeMIDIValue(*entry, direction, magnitude, static_cast<int32_t>(event.time), 0);
    };
    // Writes the value into the event, because ApplyAbsoluteMIDIValue reads it from there. A dead
    // zone, if set, is applied first on the scale the caller gives.
    const auto absolute = [&](int32_t v, int32_t range) {
        event.value = entry->deadzone > 0 ? static_cast<int32_t>(ApplyDeadzone(v, entry->deadzone, range)) : v;
        return event.value;
    };
    switch (entry->kind) {
        case kMIDIRelativeSignedBit:
            // Bit 6 is the sign: 3 is three steps up, 67 is three steps down.
            value <= 64 ? relative(0, value) : relative(1, value - 64);
            break;
        case kMIDIRelativeBinaryOffset:
            // 64 is the rest position: 67 is three steps up, 61 is three steps down.
            value > 64 ? relative(0, value - 64) : relative(1, 64 - value);
            break;
        case kMIDIRelativeTwosComplement:
            // Seven-bit two's complement: 3 is three steps up, 125 is three steps down.
            value <= 64 ? relative(0, value) : relative(1, 128 - value);
            break;
        case kMIDIRelativeOnOff:
            value != 0 ? relative(1, 1) : relative(0, 1);
            break;
        case kMIDIWrapped: {
            // The first value has nothing to be compared with, so it just sets the starting point.
            if (entry->lastValue == -1) {
                entry->lastValue = value;
                break;
            }
            int32_t difference = value - entry->lastValue;
            // Takes the shorter way round the 128 positions: from 125 to 3 the difference is -122
            // and becomes 6 steps up, and from 3 to 125 it is 122 and becomes 6 steps down. An
            // exact half turn of 64 counts down.
            if (difference >= 64)
                difference -= 128;
            else if (difference <= -65)
                difference += 128;
            difference > 0 ? relative(0, difference) : relative(1, -difference);
            entry->lastValue = value;
            break;
        }
        case kMIDIAbsolute7:
            absolute(value, 127);
            ApplyAbsoluteMIDIValue(*entry, entry->modifierWord, event, 127);
            break;
        case kMIDIMostSignificant:
            // With a partner the high half is just kept, and nothing is sent until the low half
            // arrives. On its own it is scaled to 14 bits: 64 becomes 8192.
            if (entry->partner) {
                entry->lastValue = value;
                break;
            }
            entry->lastValue = absolute(value * 128, 16383);
            ApplyAbsoluteMIDIValue(*entry, entry->modifierWord, event, 16383);
            break;
        case kMIDILeastSignificant:
            entry->lastValue = value;
            if (entry->partner) {
                // A low half without a waiting high half is ignored, so the controller must send
                // the high half first. High 64 and low 5 make 64 * 128 + 5 = 8197. The value goes
                // out through the low half's entry, so that entry's message, pads and direction
                // apply.
                if (entry->partner->lastValue == -1) break;
                absolute(entry->partner->lastValue * 128 + value, 16383);
                event.variant = MIDIInputEvent::kFourteenBit;
                ApplyAbsoluteMIDIValue(*entry, entry->modifierWord, event, 16383);
                // Both halves are used up, so the next value needs a new high half before it is
                // sent.
                entry->lastValue = -1;
                entry->partner->lastValue = -1;
            } else {
                absolute(value, 16383);
                ApplyAbsoluteMIDIValue(*entry, entry->modifierWord, event, 16383);
            }
            break;
        default:
            break;
    }
}

// Holds the centre within the dead zone and stretches the rest so that both ends stay reachable.
// With a range of 127 and a dead zone of 20, 70 lies within 10 of 63.5 and gives 63. A value of 80
// is 6.5 past the edge, which is stretched by 127 / 107 to 7.7 and gives 71, and 127 still gives
// 127.
uint32_t CMIDIInputManager::ApplyDeadzone(int32_t value, int32_t deadzone, int32_t fullRange) {
    const double centre = fullRange * 0.5;
    const double x = value - centre;
    const double half = deadzone * 0.5;
    // A band as wide as the travel leaves only the centre.
    if (std::fabs(x) < half || fullRange - deadzone <= 0) return static_cast<uint32_t>(centre);
    const double y = x < 0 ? x + half : x - half;
    const double result = y * fullRange / (fullRange - deadzone) + centre;
    return static_cast<uint32_t>(std::clamp(result, 0.0, double(fullRange)));
}

void CMIDIInputManager::ApplyAbsoluteMIDIValue(MIDIInputMapping& entry, int32_t modifierWord, const MIDIInputEvent& event,
                                               int32_t range) {
    // The order matters: the pads cut the range first, and the reversal then mirrors within what
    // is left. With range 127, a minimum pad of 10 and a maximum pad of 7, 65 becomes 55 of 110.
    // Reversed, 20 becomes 10 and then 100.
    int32_t value = event.value;
    if (entry.minimumPad > 0 || entry.maximumPad > 0) {
        const int32_t low = entry.minimumPad, high = range - entry.maximumPad;
        // Pads that leave no travel are not applied: the range they would leave is empty.
        if (high > low) {
            value = std::clamp(value, low, high) - low;
            range = high - low;
        }
    }
    if (entry.reversed) value = range - value;
    // A UserIO message wins over a control. An entry with neither, such as one whose name is not
    // resolved yet, sends nothing.
    if (entry.message) {
        UserIO_IntMessageData* message = MidiMessage(*entry.message, value, range);
        SendUserIOMessage(message->userio_event, message, false);
    } else if (CGUIMIDIAssignableControl* control = entry.driven ? entry.driven : entry.control) {
        control->OnMidiValue(static_cast<float>(value) / static_cast<float>(range), static_cast<uint16_t>(modifierWord),
                             &event);
    }
}

void CMIDIInputManager::ApplyRelativeMIDIValue(MIDIInputMapping& entry, int32_t direction, int32_t magnitude, int32_t a,
                                               int32_t b) {
    // Turns the movement of an encoder into whole steps of the entry's factor and carries the rest
    // to the next call. With factor 4, a first 3 gives no step and leaves 3, and a second 3 makes
    // 6, which gives one step and leaves 2.
    if (entry.reversed) direction = direction == 0 ? 1 : 0;
    const int32_t accumulated = (direction == 0 ? magnitude : -magnitude) + entry.relativeRemainder;
    // A factor of zero or one that is not finite would spoil the division, so it counts as 1.
    const float factor = entry.relativeFactor != 0.0f && std::isfinite(entry.relativeFactor) ? entry.relativeFactor : 1.0f;
    // Rounding toward zero keeps both directions alike: -6 with factor 4 gives one step down and
    // leaves -2.
    const auto steps = static_cast<int32_t>(std::trunc(static_cast<float>(accumulated) / factor));
    entry.relativeRemainder = static_cast<int32_t>(static_cast<float>(accumulated) - static_cast<float>(steps) * factor);
    if (entry.message) {
        // A message has a single value field, so steps down are sent in seven-bit two's
        // complement: -3 becomes 125.
        UserIO_IntMessageData* message = MidiMessage(*entry.message, steps >= 0 ? steps : 128 - std::abs(steps), 127);
        SendUserIOMessage(message->userio_event, message, false);
    } else if (CGUIMIDIAssignableControl* control = entry.driven ? entry.driven : entry.control) {
        // Also called when the movement did not reach a whole step, with direction 0 and 0 steps.
        control->OnMidiRelative(steps < 0 ? 1 : 0, std::abs(steps), a, b);
    }
}

// ---------------------------------------------------------------------------------------------
// Learning

void CMIDIInputManager::StartLearning(CGUIMIDIAssignableControl* target, int32_t modifierWord) {
    // Asks the target once which kinds it accepts and keeps the answer as a bit mask, so the
    // delivering thread need not call the control. A null target leaves the mask empty and nothing
    // is captured.
    uint32_t kinds = 0;
    if (target)
        for (int32_t kind = 8; kind <= 14; ++kind)
            if (target->AcceptsMidiMessage(kind, static_cast<uint16_t>(modifierWord))) kinds |= 1u << kind;
    mLearnTarget = target;
    mLearnModifierWord = modifierWord;
    // The slot is emptied and the mask set before mLearning is raised. The release store then
    // makes both visible to the thread that sees the flag, so it cannot use the mask of an earlier
    // session.
    mLearned.store(0, std::memory_order_release);
    mLearnKinds.store(kinds, std::memory_order_relaxed);
    mLearning.store(true, std::memory_order_release);
}

// Lowers the flag first so that no new message enters the capture branch, then clears what
// belonged to the session. Harmless when no learning is running.
void CMIDIInputManager::CancelLearning() {
    mLearning.store(false, std::memory_order_release);
    mLearnKinds.store(0, std::memory_order_relaxed);
    mLearned.store(0, std::memory_order_release);
    mLearnTarget = nullptr;
}

// Returns 1 when Run has something to do, which is names to resolve or a learned message that is
// pending, and -1 otherwise.
float CMIDIInputManager::GetUrgency(uint32_t) {
    if (mNamesPending.load(std::memory_order_acquire)) return 1.0f;
    return mLearning.load(std::memory_order_acquire) && IsLearnPending() ? 1.0f : -1.0f;
}

void CMIDIInputManager::Run() {
    // Resolves names first, then commits a learned message if one is due. Nothing is lost by
    // returning early, since the slot stays filled for the next run.
    if (mNamesPending.load(std::memory_order_acquire)) ResolveControlNames();
    if (!mLearning.load(std::memory_order_acquire)) return;
    uint64_t slot = mLearned.load(std::memory_order_acquire);
    if (!(slot & kLearnedValid)) return;
    // Waits until the message has gone without a successor for kLearnSettleMs, so a control moved
    // across several messages is learned from the last one. The unsigned difference holds across a
    // wrap of the clock.
    if (platform::MillisecondClock() - LearnedTime(slot) < kLearnSettleMs) return;
    // A message that replaced it meanwhile waits its own time.
    if (!mLearned.compare_exchange_strong(slot, 0, std::memory_order_acq_rel)) return;
    // Copied first because CancelLearning clears the target.
    CGUIMIDIAssignableControl* target = mLearnTarget;
    const int32_t modifierWord = mLearnModifierWord;
    CancelLearning();
    if (target)
        CommitLearnedMapping(target, modifierWord, LearnedStatus(slot) & 15, LearnedStatus(slot) >> 4, LearnedNumber(slot));
}

// Replaces the control's old mapping with the learned one in stages: free the control, free the
// message from its former control, bind, then notify and save. Kinds other than notes, controllers
// and the pitch wheel are ignored.
void CMIDIInputManager::CommitLearnedMapping(CGUIMIDIAssignableControl* control, int32_t modifierWord, int32_t channel,
                                             int32_t type, int32_t number) {
    if (!control) return;
    const bool note = type == 8 || type == 9;
    const bool controlChange = type == 11;
    if (!note && !controlChange && type != 14) return;
    const int32_t eventType = note ? kMIDINoteOn : controlChange ? kMIDIControlChange : kMIDIPitchWheel;
    // A control that learns each kind separately loses just its mapping of this kind. Any other
    // control loses its mappings of every kind under this modifier word.
    UnassignControlMappings(control, modifierWord, control->LearnsEachMessageKind() ? eventType : -1);
    if (note || controlChange) {
        CGUIMIDIAssignableControl* previous = nullptr;
        int32_t previousWord = 0;
        {
            // The former owner is just looked up under the lock. It is unassigned afterwards, so
            // that its SetMidiAssigned call runs without the lock.
            CLockGuard guard(mMappingLock);
            MIDIInputMapping& entry = PlainEntry(channel, note ? kMIDINoteOn : kMIDIControlChange, number);
            if (entry.control && entry.control != control) {
                previous = entry.control;
                previousWord = entry.modifierWord;
            }
        }
        if (previous) UnassignControlMappings(previous, previousWord, previous->LearnsEachMessageKind() ? eventType : -1);
    }
    {
        CLockGuard guard(mMappingLock);
        MIDIInputMapping& entry = note            ? PlainEntry(channel, kMIDINoteOn, number)
                                  : controlChange ? PlainEntry(channel, kMIDIControlChange, number)
                                                  : PitchEntry(channel);
        BindControl(entry, control);
        // The learned control is what the message now drives: a UserIO message the entry carried
        // from a preset would otherwise win over it.
        entry.message.reset();
        entry.modifierWord = modifierWord;
        entry.reversed = false;
        if (!note) {
            // A learned controller is a plain 7-bit one, even at a number such as 7 that by
            // default is a high half. The old pair must be dissolved, or the partner would go on
            // waiting for a half that no longer comes.
            Unpair(entry);
            entry.kind = controlChange ? kMIDIAbsolute7 : kMIDIPitchBend;
            entry.controlType = controlChange ? 0 : -1;
            entry.lastValue = -1;
        }
    }
    control->SetMidiAssigned(true, static_cast<uint16_t>(modifierWord));
    PostBusMessage(kGUIMIDIInputAssignedToControl, reinterpret_cast<intptr_t>(control), mPortId);
    // Written after the mapping lock, so that the controller's messages are not dropped meanwhile.
    if (gMIDIManager) gMIDIManager->SavePresets(u"AUTO_SAVE");
}

// ---------------------------------------------------------------------------------------------
// Unassigning, clearing, describing

void CMIDIInputManager::UnassignControlMappings(CGUIMIDIAssignableControl* control, int32_t modifierWord,
                                                int32_t eventType) {
    // Unbinds the control's entries with this modifier word, limited to one event type unless
    // eventType is negative. Double-press entries are left as they are.
    if (!control) return;
    bool remaining = false;
    {
        CLockGuard guard(mMappingLock);
        // Backwards, because UnbindControl moves the last record into the gap. That record has
        // been looked at already, so none is skipped.
        for (size_t i = mNamed.size(); i-- > 0;) {
            MIDIInputMapping& entry = *mNamed[i].entry;
            if (entry.control != control || entry.modifierWord != modifierWord) continue;
            const Place place = Locate(&entry);
            if (place.table == Table::kDouble || place.table == Table::kLayerDouble) continue;
            if (eventType >= 0 && place.type != eventType) {
                // Another kind is still mapped, so the control must go on showing as assigned
                // under this modifier word.
                remaining = true;
                continue;
            }
            UnbindControl(entry);
        }
    }
    control->SetMidiAssigned(remaining, static_cast<uint16_t>(modifierWord));
}

// Puts modifiers and tables back to their unmapped state in one hold of the lock, so that delivery
// meets either the old mappings or none. The affected controls are gathered first, because
// clearing mNamed and the entries loses them, and are told after the lock is released.
void CMIDIInputManager::ClearAllMappings() {
    std::vector<CGUIMIDIAssignableControl*> controls;
    {
        CLockGuard guard(mMappingLock);
        for (MIDIModifier& modifier : mModifiers) {
            modifier.state = false;
            modifier.channel = -1;
            modifier.number = -1;
            modifier.mode = 0;
            modifier.message.reset();
            modifier.name.clear();
        }
        mModifierCount = 0;
        for (const NamedBinding& binding : mNamed)
            if (binding.entry->control &&
                std::find(controls.begin(), controls.end(), binding.entry->control) == controls.end())
                controls.push_back(binding.entry->control);
        mNamed.clear();
        ForEachEntry([](MIDIInputMapping& entry) {
            entry.control = nullptr;
            entry.driven = nullptr;
            entry.partner = nullptr;
            entry.message.reset();
            entry.kind = kMIDIAbsolute7;
            entry.modifierWord = 0;
            entry.controlType = -1;
            entry.lastValue = -1;
            entry.relativeRemainder = 0;
            entry.relativeFactor = 1.0f;
            entry.deadzone = 0;
            entry.minimumPad = 0;
            entry.maximumPad = 0;
            entry.reversed = false;
            entry.held = false;
        });
        // The general reset above does not reach this flag. Left set, it would send the next
        // release of the note to the double-press entry.
        for (size_t i = 0; i < kDoubleEntries; ++i) mDouble[i].doubleHeld = false;
        for (size_t i = 0; i < kLayerDoubleEntries; ++i) mLayerDouble[i].doubleHeld = false;
        // No names are left, so there is nothing for Run to resolve.
        mNamesPending.store(false, std::memory_order_release);
    }
    for (CGUIMIDIAssignableControl* control : controls) {
        control->mAssignedNone = control->mAssignedCtrl = control->mAssignedCtrlAlt = false;
        control->mAssignedAlt = control->mAssignedShift = false;
        PostBusMessage(kUnassignedControlFromMIDIInput, reinterpret_cast<intptr_t>(control),
                       reinterpret_cast<intptr_t>(control));
    }
}

// Finds the control's mapping that comes first in search order. It has to compare all matches,
// since mNamed is in no useful order after removals. The pointer stays valid after the lock is
// released, but the contents may change then. Null means no match.
MIDIInputMapping* CMIDIInputManager::FindControlMappingRecord(CGUIMIDIAssignableControl* control, int32_t modifierWord,
                                                              int32_t eventType) {
    if (!control) return nullptr;
    CLockGuard guard(mMappingLock);
    MIDIInputMapping* first = nullptr;
    uint64_t firstOrder = 0;
    for (const NamedBinding& binding : mNamed) {
        MIDIInputMapping* entry = binding.entry;
        if (entry->control != control || entry->modifierWord != modifierWord) continue;
        const Place place = Locate(entry);
        if (eventType >= 0 && place.type != eventType) continue;
        const uint64_t order = SearchOrder(place);
        if (!first || order < firstOrder) {
            first = entry;
            firstOrder = order;
        }
    }
    return first;
}

CMIDIInputManager::MappingDescription CMIDIInputManager::DescribeControlMapping(CGUIMIDIAssignableControl* control,
                                                                               int32_t modifierWord, int32_t eventType) {
    MappingDescription description;
    // Asks the control's own assignment flags first. If they show nothing for this modifier word,
    // the default description is returned without a search.
    if (!control || !(control->GetMidiAssignedForModifiers(static_cast<uint16_t>(modifierWord)) & 0xFF)) return description;
    // FindControlMappingRecord takes the same lock again, so this nesting needs a lock that its
    // owner can re-enter. Holding it here keeps the entry unchanged between the search and the
    // reading.
    CLockGuard guard(mMappingLock);
    const MIDIInputMapping* entry = FindControlMappingRecord(control, modifierWord, eventType);
    if (!entry) return description;
    const Place place = Locate(entry);
    description.channel = place.channel;
    description.number = place.number;
    description.controlType = entry->controlType;
    switch (place.table) {
        case Table::kPlain:
            // Status is given as the high nibble of the MIDI status byte: 9 for notes on or off,
            // 11 for controllers, 0 for other event types.
            description.status = place.type == kMIDINoteOn || place.type == kMIDINoteOff ? 9
                                 : place.type == kMIDIControlChange                   ? 11
                                                                                      : 0;
            break;
        case Table::kRpn:
        case Table::kNrpn:
            // Parameter numbers travel as controller messages, so they report the controller
            // status.
            description.status = 11;
            break;
        case Table::kPitch:
            description.status = 14;
            break;
        default:
            description.status = 9;
            break;
    }
    return description;
}

void CMIDIInputManager::MapPlainEntry(int32_t channel, int32_t type, int32_t number, UserIO_MessageData* message) {
    CLockGuard guard(mMappingLock);
    MIDIInputMapping& entry = PlainEntry(channel, type, number);
    // The entry takes ownership of the message and frees the one it had. Null leaves it without
    // one.
    entry.message.reset(message);
    // A controller gets the role its number has by default. Number 7 becomes a high half, but with
    // no partner set it is still sent on its own, scaled to 14 bits.
    entry.kind = type == kMIDIControlChange ? DefaultControlChangeKind(number) : kMIDIAbsolute7;
}

// ---------------------------------------------------------------------------------------------
// System exclusive

void CMIDIInputManager::RequestSysexCapture() {
    // The old result is cleared before the request is raised. The other way round, a message
    // arriving in between could be captured and its flag then wiped.
    mSysexLength.store(0);
    mCaptured.store(false);
    mCaptureWanted.store(true);
}

// Hands out a copy of the last captured message and clears the flag. It does not check that a new
// one has arrived, so the caller must know that before calling.
MIDIOutRecord CMIDIInputManager::TakeCapturedSysex() {
    mCaptured.store(false);
    return mCapture;
}

