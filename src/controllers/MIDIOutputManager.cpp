/*
 * Turns preset XML into output mappings, then drains those mappings and a queue of raw records to
 * one MIDI port. Loading walks the elements recursively and ends in AddOutputMapping, which finds
 * or creates the mapping that a state's record belongs to. Hub values and control changes alter
 * the mappings, and SendQueued later picks out those that need sending. mMappings owns the
 * mappings while mTable merely points into it, so both are used under mMappingListLock. Where both
 * locks are needed, the mapping-list lock is taken before the raw-queue lock. The derived manager
 * holds all of this back until its row's initialisation records have gone.
 */
#include "controllers/MIDIOutputManager.h"

#include "MessageIds.h"
#include "audio/ASIOFuture.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "controllers/ControllerTable.h"
#include "controllers/HardwareIO.h"
#include "controllers/MIDIDisplayManager.h"
#include "controllers/MIDIManager.h"
#include "controllers/MIDIOutCapableControl.h"
#include "controllers/MIDIOutMessageMap.h"
#include "controllers/MIDIPresetFile.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "core/TextUtils.h"
#include "gui/GUIElement.h"
#include "gui/LayoutManager.h"
#include "platform/Threads.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstring>

namespace {

using midipreset::IntAttribute;

// Where each deck set's decks start in a UserIO id's row of the mapping table.
constexpr int32_t kDeckSetStart[kNumDeckSets + 1] = {0, 4, 8, 16, 18, 19};
// The last start doubles as the width of one id's row, so adding a deck set means extending the
// starts as well.
constexpr int32_t kDecksPerId = kDeckSetStart[kNumDeckSets];

// The status nibble of each event type an output can send (0: none; the clock types send nothing).
constexpr int32_t kOutputEventTypes = 7;
constexpr uint8_t kOutputStatus[kOutputEventTypes] = {0x8, 0x9, 0xA, 0xB, 0xC, 0x0, 0xE};

// A name's position here is the state number given to the mapping, so the order must follow the
// state constants of CMIDIOutMessageMap.
const char* const kStateNames[CMIDIOutMessageMap::kStates] = {"On",      "Off",        "Flashing",  "Dim",
                                                              "CCValue", "CCIntValue", "MultiValue"};

// The comparison is exact, case included. The -1 for an unknown name makes LoadOutputElement skip
// the element.
int32_t StateIndex(const char* name) {
    for (int32_t i = 0; i < CMIDIOutMessageMap::kStates; ++i)
        if (std::strcmp(kStateNames[i], name) == 0) return i;
    return -1;
}

// Whether a message's slot lies inside the hub's table: its id, its deck set and a deck of the set.
bool IsTableSlot(const UserIO_MessageData& message) {
    // The deck set is checked before it indexes gDeckSetSizes; the short circuit of the conditions
    // makes this order necessary.
    return message.userio_event >= 0 && message.userio_event < kNumUserIOMessages && message.deck_set >= 0 &&
           message.deck_set < kNumDeckSets && message.deck_id >= 0 && message.deck_id < gDeckSetSizes[message.deck_set];
}

}  // namespace

// The empty parentheses after the table's size set every slot to null, which AddOutputMapping
// reads as "no mapping yet".
CMIDIOutputManager::CMIDIOutputManager(int32_t portId, const char16_t* deviceName)
    : mPortId(portId),
      mDeviceName(deviceName ? deviceName : u""),
      mTable(new CMIDIOutMessageMap*[static_cast<size_t>(kNumUserIOMessages) * kDecksPerId]()) {
    // Both times start at the moment of construction, so the first flush and the first display
    // refresh are measured from here and not from 0.
    const uint32_t now = platform::MillisecondClock();
    mLastSendTime.store(now);
    mLastDisplayTime.store(now);
    SubscribeInternalMessage(kMIDIOutCapableControlChanged, this);
}

CMIDIOutputManager::~CMIDIOutputManager() {
    // The display first, outside the locks: leaving the hub waits for a poll that may be sending
    // through this manager.
    mDisplayManager.reset();
    // No posted control change reaches the manager once this returns.
    UnsubscribeInternalMessage(kMIDIOutCapableControlChanged, this);
    CLockGuard mappings(mMappingListLock);
    CLockGuard queue(mRawQueueLock);
    mMappings.clear();  // each mapping leaves the hub as it goes
    mRawQueue.clear();
}

// Gives the slot by reference so that the caller can read it and also store into it. There is no
// range check here: the message must have passed IsTableSlot, and the mapping-list lock must be
// held.
CMIDIOutMessageMap*& CMIDIOutputManager::TableEntry(int32_t id, int32_t deckSet, int32_t deck) {
    // For id 2, deck set 2 and deck 5 the index is 2 * 19 + 8 + 5 = 51.
    return mTable[static_cast<size_t>(id) * kDecksPerId + static_cast<size_t>(kDeckSetStart[deckSet] + deck)];
}

// ---------------------------------------------------------------------------------------------
// Loading

bool CMIDIOutputManager::LoadOutputPreset(const char* text) {
    if (!text) return false;
    tinyxml2::XMLDocument document;
    std::string error;
    if (!midipreset::ParsePresetText(text, document, &error)) return false;
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    // Top-level elements have no Output above them, so a state found directly here becomes a lamp
    // that is always lit.
    for (const tinyxml2::XMLElement* element = root->FirstChildElement(); element; element = element->NextSiblingElement())
        LoadOutputElement(element, nullptr, nullptr);
    // On another thread the names stay unresolved and mNamesPending stays set, until
    // ResolveControlNames is called on the GUI thread.
    if (gTaskScheduler.IsOwnerThread()) ResolveControlNames();
    return true;
}

// Calls itself for the children of an Output and hands down that Output's name or message. The
// state elements are the leaves that end in a mapping.
void CMIDIOutputManager::LoadOutputElement(const tinyxml2::XMLElement* element, const std::u16string* controlName,
                                           const UserIO_MessageData* message) {
    const std::string_view name = element->Name() ? element->Name() : "";
    if (name == "Display") return;
    if (name == "OutputRate") {
        int32_t value = 0;
        // An attribute that cannot be read leaves the current setting as it was, so a preset may
        // change one of the two alone.
        if (IntAttribute(element, "interval", value)) mOutputRateInterval.store(value);
        if (IntAttribute(element, "amount", value)) mAmount.store(value);
        return;
    }
    if (name == "DisplayOutputRate") {
        int32_t value = 0;
        if (IntAttribute(element, "interval", value)) mDisplayInterval.store(value);
        return;
    }
    if (name == "Output") {
        std::u16string named;
        std::unique_ptr<UserIO_MessageData> own;
        // A name takes precedence: with one present, the element is not read as a UserIO message
        // at all.
        if (const char* elementName = element->Attribute("name")) {
            named = WideFromUtf8(elementName);
        } else {
            own.reset(UserIOMessageFromXmlElement(element));
            // A slot outside the hub's table has no place in the mapping table: the element goes.
            if (own && !IsTableSlot(*own)) return;
        }
        // With an empty name, or when no message came from the element, the children get null for
        // both and load as lamps that are always lit.
        for (const tinyxml2::XMLElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
            LoadOutputElement(child, named.empty() ? nullptr : &named, own.get());
        return;
    }
    const int32_t state = StateIndex(element->Name());
    if (state < 0) return;  // an input element of the same preset
    int32_t channel = 0, control = 0, value = 0;
    // The event type, channel, control and value are required, and a state lacking one of them is
    // skipped without failing the load.
    const int32_t eventType = midipreset::EventTypeIndex(element->Attribute("event_type"));
    if (eventType < 0 || !IntAttribute(element, "channel", channel) || !IntAttribute(element, "control", control) ||
        !IntAttribute(element, "value", value))
        return;
    // These defaults differ in effect. A missing flashing_delay still writes 500 into the mapping,
    // while the -1 of a missing update_period fails the test for above 0 in AddOutputMapping and
    // leaves the mapping's own period alone.
    int32_t minimum = 0, maximum = 127, flashingDelay = 500, updatePeriod = -1, smoothing = 0;
    IntAttribute(element, "min_value", minimum);
    IntAttribute(element, "max_value", maximum);
    IntAttribute(element, "flashing_delay", flashingDelay);
    IntAttribute(element, "update_period", updatePeriod);
    IntAttribute(element, "smoothing", smoothing);
    MIDIOutRecord record;
    if (!BuildShortMessage(eventType, channel, control, value, record)) return;
    AddOutputMapping(controlName, state, record, minimum, maximum, flashingDelay, updatePeriod, smoothing != 0, message);
}

bool CMIDIOutputManager::BuildShortMessage(int32_t eventType, int32_t channel, int32_t control, int32_t value,
                                           MIDIOutRecord& record) {
    // Index 5 has a status of 0 in the table, so it is refused here just like an index out of
    // range, and the record is left untouched.
    if (eventType < 0 || eventType >= kOutputEventTypes || kOutputStatus[eventType] == 0) return false;
    record = MIDIOutRecord();
    // Channels count from 1 in the preset and from 0 on the wire. Event type 3 on channel 1 gives
    // 0xB0, and on channel 16 gives 0xBF; the mask keeps other numbers from spilling into the
    // status nibble, so 17 wraps to 0xB0.
    record.bytes[0] = static_cast<uint8_t>((kOutputStatus[eventType] << 4) | ((channel - 1) & 0x0F));
    record.bytes[1] = static_cast<uint8_t>(control);
    record.bytes[2] = static_cast<uint8_t>(value);
    record.length = 3;
    record.time = platform::MillisecondClock();
    return true;
}

// Called once per state element, so the states of one Output gather in one mapping: the first call
// creates it and the later ones find it again. The returned pointer stays owned by mMappings, and
// growth of that vector does not move the mapping.
CMIDIOutMessageMap* CMIDIOutputManager::AddOutputMapping(const std::u16string* controlName, int32_t state,
                                                         const MIDIOutRecord& record, int32_t minimum, int32_t maximum,
                                                         int32_t flashingDelay, int32_t updatePeriod, bool smoothing,
                                                         const UserIO_MessageData* message) {
    if (message && !IsTableSlot(*message)) return nullptr;
    CMIDIOutMessageMap* mapping = nullptr;
    bool subscribe = false;
    {
        CLockGuard guard(mMappingListLock);
        if (message) {
            CMIDIOutMessageMap* entry = TableEntry(message->userio_event, message->deck_set, message->deck_id);
            // The table has no place for the property, so a hit counts only if the property
            // matches too. Otherwise a new mapping takes over the slot, and the earlier one lives
            // on in mMappings.
            if (entry && entry->mUserIOProperty == message->userio_property) mapping = entry;
        } else if (controlName) {
            for (const auto& m : mMappings)
                if (m->mControlName == *controlName) {
                    mapping = m.get();
                    break;
                }
        }
        if (!mapping) {
            mMappings.push_back(std::make_unique<CMIDIOutMessageMap>());
            mapping = mMappings.back().get();
            if (message) {
                TableEntry(message->userio_event, message->deck_set, message->deck_id) = mapping;
                mapping->mOutputId = message->userio_event;
                mapping->mUserIOProperty = message->userio_property;
                subscribe = true;
            }
        }
        mapping->AddMessage(state, record);
        // The range belongs to the mapping and not to the state, so the state loaded last decides
        // it.
        mapping->mMinValue = minimum;
        mapping->mMaxValue = maximum;
        mapping->mDirty.store(true);
        if (flashingDelay > 0) mapping->mFlashingDelay = flashingDelay;
        if (updatePeriod > 0) mapping->mUpdatePeriod = updatePeriod;
        if (smoothing) mapping->mSmoothing = true;
        if (message) {
            mapping->SetDeckId(message->deck_id);
            mapping->SetDeckSet(message->deck_set);
        }
        // The first name given stays. The flag tells the GUI thread that a name is waiting for its
        // element.
        if (controlName && mapping->mControlName.empty()) {
            mapping->mControlName = *controlName;
            mNamesPending.store(true, std::memory_order_release);
        }
        // A lamp that is always lit: neither a control nor a message drives it.
        if (!controlName && !message) mapping->SetState(CMIDIOutMessageMap::kOn);
    }
    // The hub is called after the mapping-list lock is released, and just for a mapping created in
    // this call, so a second state of the same slot does not subscribe again.
    if (subscribe) SubscribeUserIOOutput(message->userio_event, mapping, message->deck_id, message->deck_set);
    return mapping;
}

// ---------------------------------------------------------------------------------------------
// Controls

void CMIDIOutputManager::ResolveControlNames() {
    // Without a layout there is nothing to search. Returning before the flag is cleared keeps the
    // names pending for a later call.
    if (!gLayoutManager) return;
    std::vector<CMIDIOutCapableControl*> bound;
    {
        CLockGuard guard(mMappingListLock);
        mNamesPending.store(false, std::memory_order_release);
        for (const auto& mapping : mMappings) {
            // Bound mappings are passed over, so the call can be repeated. A name without a
            // matching element stays unbound and is tried again by the next call, although the
            // flag is already cleared.
            if (mapping->mControl || mapping->mControlName.empty()) continue;
            auto* control = dynamic_cast<CMIDIOutCapableControl*>(gLayoutManager->FindElement(mapping->mControlName));
            if (!control) continue;
            mapping->mControl = control;
            control->mMIDIOutputBound = true;
            // The controls are gathered here and spoken to after the lock is released, so their
            // own code does not run under the mapping-list lock.
            bound.push_back(control);
        }
    }
    // Each control states its real state: the Off asked until then, then whatever it shows.
    for (CMIDIOutCapableControl* control : bound) {
        control->mRequestedState = CMIDIOutMessageMap::kOff;
        if (gMIDIManager)
            PostBusMessage(kMIDIOutCapableControlChanged, reinterpret_cast<intptr_t>(control), reinterpret_cast<intptr_t>(control));
        control->RequestMIDIOutput(CMIDIOutMessageMap::kOff);
    }
}

void CMIDIOutputManager::ForgetControl(CMIDIOutCapableControl* control) {
    if (!control) return;
    CLockGuard guard(mMappingListLock);
    // The search goes on after a match, because a pointer left in another mapping would dangle
    // once the control is destroyed.
    for (const auto& mapping : mMappings)
        if (mapping->mControl == control) mapping->mControl = nullptr;
}

void CMIDIOutputManager::SendControlValue(CMIDIOutCapableControl* control) {
    if (!control) return;
    CLockGuard guard(mMappingListLock);
    for (const auto& mapping : mMappings) {
        // The pointer is merely compared until it matches. A posted change that arrives after
        // ForgetControl finds no mapping, and the control that has gone is not touched.
        if (mapping->mControl != control) continue;
        mapping->TakeControlValues(*control);
        return;
    }
}

bool CMIDIOutputManager::OnMessage(int32_t id, intptr_t p, intptr_t) {
    if (id != kMIDIOutCapableControlChanged) return false;
    SendControlValue(reinterpret_cast<CMIDIOutCapableControl*>(p));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Flushing

bool CMIDIOutputManager::QueueBytes(const uint8_t* bytes, size_t length) {
    if (!bytes || length == 0 || length > kMaxQueuedBytes) return false;
    // Takes the raw-queue lock alone, which agrees with the lock order because the mapping list is
    // not needed.
    CLockGuard guard(mRawQueueLock);
    mRawQueue.push_back(MIDIOutRecord::Of(bytes, length));
    return true;
}

void CMIDIOutputManager::SendRawQueue() {
    if (mRawQueue.empty()) return;
    SendBytes(mRawQueue);
    mRawQueue.clear();
}

// Works in three stages: the mappings that need sending, the raw queue, then the display with the
// budget left over. The mapping-list lock spans the first two, so another flush cannot slip its
// records in between.
void CMIDIOutputManager::SendQueued() {
    const uint32_t now = platform::MillisecondClock();
    // Stamped even when nothing ends up being sent, so the rate interval runs from the start of
    // each flush.
    mLastSendTime.store(now);
    int32_t budget = mAmount.load();
    {
        CLockGuard mappings(mMappingListLock);
        if (!mSuspended.load()) {
            MIDIOutRecordList batch;
            for (const auto& mapping : mMappings) {
                // A mapping named for a control that is not there shows nothing.
                if (!mapping->mControlName.empty() && !mapping->mControl) continue;
                if (!mapping->NeedsSend(now)) continue;
                if (const MIDIOutRecord* record = mapping->GetMessageToSend(now)) {
                    batch.push_back(*record);
                    --budget;
                }
                // Cleared even when the mapping had no record to give; such a mapping costs no
                // budget.
                mapping->mDirty.store(false);
                // With an amount of 100 and 130 dirty mappings, 100 messages go and the rest stay
                // dirty for the next flush. The test comes after the work, so an amount of 0 still
                // handles one mapping and may leave the budget at -1, which is why the display
                // gets it raised to 0.
                if (budget <= 0) break;
            }
            SendBytes(batch);
        }
        CLockGuard queue(mRawQueueLock);
        SendRawQueue();
    }
    // While suspended the display's records wait, dirty, like the mappings.
    if (mDisplayManager && !mSuspended.load()) mDisplayManager->SendPending(std::max(budget, 0), false);
}

// Mappings whose control is absent are left out just as in SendQueued. Counting them would keep
// FlushQueue looping over outputs that cannot go.
int32_t CMIDIOutputManager::CountPendingOutputs() {
    const uint32_t now = platform::MillisecondClock();
    CLockGuard guard(mMappingListLock);
    int32_t pending = 0;
    for (const auto& mapping : mMappings)
        if ((mapping->mControlName.empty() || mapping->mControl) && mapping->IsPending(now)) ++pending;
    return pending;
}

void CMIDIOutputManager::FlushQueue() {
    // A mapping that keeps changing while it converges is sent on every round; the rounds end with
    // the pending ones, and at once while suspended, when no mapping goes out.
    for (int32_t round = 0; round < 256; ++round) {
        // This is a virtual call, so a derived manager's start delay also applies to each round.
        SendQueued();
        if (mSuspended.load() || CountPendingOutputs() == 0) return;
    }
}

void CMIDIOutputManager::MarkAllOutputsDirty() {
    CLockGuard guard(mMappingListLock);
    for (const auto& mapping : mMappings) mapping->mDirty.store(true);
}

// The lock keeps these records from landing in the middle of another flush's writes.
void CMIDIOutputManager::SendNow(const MIDIOutRecordList& records) {
    CLockGuard mappings(mMappingListLock);
    if (!mSuspended.load()) SendBytes(records);
}

bool CMIDIOutputManager::IsFlushDue(uint32_t now) const {
    // The unsigned difference survives the wrap of the millisecond clock: a last send at
    // 0xFFFFFFFB and a now of 5 give 10. The comparison is strict, so an interval of 0 still needs
    // one millisecond to pass.
    return static_cast<int32_t>(now - mLastSendTime.load()) > mOutputRateInterval.load();
}

bool CMIDIOutputManager::RecordsEqual(const MIDIOutRecord& a, const MIDIOutRecord& b) {
    // Two empty records do not count as equal.
    return a.length == b.length && a.length != 0 && a.time == b.time && std::memcmp(a.bytes, b.bytes, a.length) == 0;
}

void CMIDIOutputManager::UpdateDisplay() {
    const uint32_t now = platform::MillisecondClock();
    if (static_cast<int32_t>(now - mLastDisplayTime.load()) <= mDisplayInterval.load()) return;
    mLastDisplayTime.store(now);
    if (mDisplayManager) mDisplayManager->Refresh();
}

void CMIDIOutputManager::SetDisplayManager(std::unique_ptr<CMIDIDisplayManager> display) {
    mDisplayManager = std::move(display);
}

void CMIDIOutputManager::Activate() {
    if (mDisplayManager) mDisplayManager->OnActivate();
    mActive.store(true);
    // Nothing is sent from here; the dirty marks leave that to the next flush.
    MarkAllOutputsDirty();
}

// Leaves each lamp dark by the best record at hand: its Off record, else a zeroed copy of its
// MultiValue record, else a zeroed copy of what it would send now. A mapping with none of these is
// skipped.
void CMIDIOutputManager::Deactivate() {
    mActive.store(false);
    const uint32_t now = platform::MillisecondClock();
    {
        CLockGuard mappings(mMappingListLock);
        CLockGuard queue(mRawQueueLock);
        for (const auto& mapping : mMappings) {
            if (const MIDIOutRecord* off = mapping->Record(CMIDIOutMessageMap::kOff)) {
                mRawQueue.push_back(*off);
                continue;
            }
            const MIDIOutRecord* current = mapping->Record(CMIDIOutMessageMap::kMultiValue);
            if (!current) current = mapping->GetMessageToSend(now);
            if (!current || current->length == 0) continue;
            // A copy with every value byte at 0; the mapping keeps its own values.
            MIDIOutRecord zero = *current;
            // Treats the record as messages of three bytes and clears the third of each: B0 10 7F
            // B0 11 40 becomes B0 10 00 B0 11 00. Status and control bytes stay, so the same lamps
            // are addressed.
            for (uint32_t at = 2; at < zero.length; at += 3) zero.bytes[at] = 0;
            mRawQueue.push_back(zero);
        }
        // SendRawQueue does not look at mSuspended, so the lamps go dark on a suspended manager
        // too. Records queued earlier go out ahead of these.
        SendRawQueue();
    }
    if (!mDisplayManager) return;
    mDisplayManager->OnDeactivate();
    mDisplayManager->SendPending(512, false);
}

void CMIDIOutputManager::SendBytes(const MIDIOutRecordList& records) {
    if (records.empty()) return;
    if (mDriverChannel.load()) {
        SendViaAsioDriver(records);
        return;
    }
    // The atomic pointer is read once, so the test and the call use the same object. Without one
    // the records are dropped.
    if (CHardwareIO* hardware = gHardwareIO.load()) hardware->SendMIDIOutputRecords(mPortId, records);
}

void CMIDIOutputManager::SendViaAsioDriver(const MIDIOutRecordList& records) {
    std::vector<uint8_t> batch;
    batch.reserve(kDriverBatchBytes);
    const auto send = [&] {
        if (batch.empty()) return;
        ASIOFutureMIDIBlock block;
        block.bytes = batch.data();
        block.count = static_cast<uint32_t>(batch.size());
        ASIOFuture(kASIOFutureMIDIOutput, &block);  // without a driver nothing happens; the answer is not used
        batch.clear();
    };
    for (const MIDIOutRecord& record : records) {
        const size_t length = std::min<size_t>(record.length, MIDIOutRecord::kMaxBytes);
        // Sends what has gathered before a record that would overflow the batch, so no record is
        // split. With 4090 bytes waiting, a record of 10 starts a new batch.
        if (batch.size() + length > kDriverBatchBytes) send();
        batch.insert(batch.end(), record.bytes, record.bytes + length);
    }
    send();
}

// ---------------------------------------------------------------------------------------------
// The edition's manager

CMIDIOutputManagerNuvel::CMIDIOutputManagerNuvel(int32_t portId, const char16_t* deviceName)
    : CMIDIOutputManager(portId, deviceName) {
    // Holds the mappings back from the start, as values may reach them before Activate has run.
    mSuspended.store(true);
}

void CMIDIOutputManagerNuvel::Activate() {
    const ControllerTableRow* row = FindControllerRowByDeviceName(mDeviceName);
    {
        CLockGuard mappings(mMappingListLock);
        CLockGuard queue(mRawQueueLock);
        mInitMessages.clear();
        if (row && row->initMessages) {
            // The list ends at a null pointer, and each entry starts with its own length: 3, a, b,
            // c becomes a record of the three bytes a, b, c. Entries of length 0 are passed over.
            for (const uint8_t* const* entry = row->initMessages; *entry; ++entry)
                if ((*entry)[0] > 0) mInitMessages.push_back(MIDIOutRecord::Of(*entry + 1, (*entry)[0]));
        }
        mInitDueTime.store(platform::MillisecondClock() + static_cast<uint32_t>(row ? std::max(row->initDelayMs, 0) : 0));
        // Set last, when the records and the due time are ready, because SendQueued reads this
        // flag before it takes a lock.
        mInitPending.store(true);
    }
    // Without a delay they go at once, as the first flush after activation.
    if (!row || row->initDelayMs <= 0) SendQueued();
}

void CMIDIOutputManagerNuvel::SendQueued() {
    // This first look costs no lock once the start is over. The flag is read again under the
    // locks, since two flushes may get this far together.
    if (mInitPending.load()) {
        CLockGuard mappings(mMappingListLock);
        CLockGuard queue(mRawQueueLock);
        if (!mInitPending.load()) {
            // Another flush sent them meanwhile.
        } else if (static_cast<int32_t>(platform::MillisecondClock() - mInitDueTime.load()) < 0) {
            // Nothing goes out before the device is switched on.
            mLastSendTime.store(platform::MillisecondClock());
            // Skips the base flush altogether, so the raw queue and the display wait as well.
            return;
        } else {
            // The records go out before the suspension ends; the base flush below then sends the
            // waiting mappings in the same call.
            SendBytes(mInitMessages);
            mInitMessages.clear();
            mInitPending.store(false);
            mSuspended.store(false);
        }
    }
    CMIDIOutputManager::SendQueued();
}
