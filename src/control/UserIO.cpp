/*
 * Routes each user input message to the receivers subscribed to its id, deck set and deck, and
 * remembers the latest message per property. A single hub holds a fixed table of input slots and a
 * separate list of output bindings. A send stores the message under the slot's lock, lets go of
 * the lock and then calls the receivers on the sender's thread, so a receiver may itself send or
 * read last values. The output functions only maintain the binding list, under its own lock.
 */
#include "control/UserIO.h"

#include "MessageIds.h"
#include "control/Scratch.h"
#include "control/UserIOMessageData.h"
#include "control/UserIOMessageReceiver.h"
#include "control/UserOutputController.h"
#include "core/Lock.h"
#include "core/ReceiverList.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// One deck slot of one (id, deck set): its input receivers and its last values by property.
struct InputSlot {
    CReceiverList receivers;  // CUserIOMessageReceiver*, in subscription order
    CLock lock;               // guards the last values
    // Shared so that a message being delivered survives a nested send that replaces it.
    std::vector<std::shared_ptr<UserIO_MessageData>> lastValues;
};

// One property of one deck. The controller is a plain pointer that the hub does not own, so it
// must be unregistered before it is deleted.
struct OutputBinding {
    int32_t deck;
    int32_t id;
    int32_t deckSet;
    int32_t property;
    CUserOutputController* controller;
};

// The table is one flat array: all slots of an id lie together, ordered by deck set and then by
// deck. Its size is fixed at construction, so slot pointers stay valid for the hub's whole life.
class Hub {
public:
    Hub() {
        int32_t offset = 0;
        for (int32_t set = 0; set < kNumDeckSets; ++set) {
            // Each set starts where the previous one ended. With set sizes of 4 and 2, for
            // example, the offsets are 0 and 4 and every id has 6 slots.
            mSetOffset[set] = offset;
            offset += gDeckSetSizes[set];
        }
        mSlotsPerId = offset;
        mSlots = std::make_unique<InputSlot[]>(static_cast<size_t>(kNumUserIOMessages) * mSlotsPerId);
    }

    // Null for an id, deck set or deck outside the table.
    InputSlot* Slot(int32_t id, int32_t deckSet, int32_t deck) {
        if (id < 0 || id >= kNumUserIOMessages || deckSet < 0 || deckSet >= kNumDeckSets) return nullptr;
        if (deck < 0 || deck >= gDeckSetSizes[deckSet]) return nullptr;
        // With 6 slots per id and a set offset of 4, id 3 and deck 1 give 3 * 6 + 4 + 1 = 23.
        return &mSlots[static_cast<size_t>(id) * mSlotsPerId + mSetOffset[deckSet] + deck];
    }

    // A deck of 0 or more reaches at most one slot, and a negative one reaches the whole set.
    // Arguments outside the table do nothing.
    template <class Action>
    void ForEachSlot(int32_t id, int32_t deck, int32_t deckSet, Action&& action) {
        if (deckSet < 0 || deckSet >= kNumDeckSets) return;
        if (deck >= 0) {
            if (InputSlot* slot = Slot(id, deckSet, deck)) action(*slot);
            return;
        }
        for (int32_t d = 0; d < gDeckSetSizes[deckSet]; ++d)
            if (InputSlot* slot = Slot(id, deckSet, d)) action(*slot);
    }

    // Empties the slots but keeps the table, so later calls still find valid slots. The slot lock
    // is held for one slot at a time and never together with the bindings lock.
    void Clear() {
        for (size_t i = 0; i < static_cast<size_t>(kNumUserIOMessages) * mSlotsPerId; ++i) {
            InputSlot& slot = mSlots[i];
            slot.receivers.RemoveAll();
            CLockGuard guard(slot.lock);
            slot.lastValues.clear();
        }
        CLockGuard guard(mBindingsLock);
        mBindings.clear();
    }

    // Callers take this lock themselves around every use of mBindings.
    CLock mBindingsLock;
    std::vector<OutputBinding> mBindings;

private:
    int32_t mSetOffset[kNumDeckSets] = {};
    int32_t mSlotsPerId = 0;
    std::unique_ptr<InputSlot[]> mSlots;
};

// Never destroyed: receivers made in static storage may still unsubscribe during the exit.
Hub& TheHub() {
    static Hub* hub = new Hub();
    return *hub;
}

}  // namespace

void SubscribeUserIOInput(int32_t id, CUserIOMessageReceiver* receiver, int32_t deck, int32_t deckSet) {
    if (!receiver) return;
    TheHub().ForEachSlot(id, deck, deckSet, [&](InputSlot& slot) { slot.receivers.Add(receiver); });
}

void UnsubscribeUserIOInput(int32_t id, CUserIOMessageReceiver* receiver, int32_t deck, int32_t deckSet) {
    TheHub().ForEachSlot(id, deck, deckSet, [&](InputSlot& slot) { slot.receivers.Remove(receiver); });
}

bool SendUserIOMessage(int32_t id, UserIO_MessageData* message, bool /*force*/) {
    // Ownership is taken before the first check, so the early returns also delete the message.
    std::shared_ptr<UserIO_MessageData> owned(message);
    if (!message) return false;
    // Negative values are raised to 0, so unlike in a subscription a deck of -1 here means deck 0,
    // not every deck.
    const int32_t deckSet = std::max(message->deck_set, 0);
    const int32_t deck = std::max(message->deck_id, 0);
    InputSlot* slot = TheHub().Slot(id, deckSet, deck);
    if (!slot) return false;

    {
        CLockGuard guard(slot->lock);
        const size_t property = static_cast<size_t>(std::max(message->userio_property, 0));
        // The list grows on demand: a first message with property 3 makes four entries, of which 0
        // to 2 stay null. GetUserIOLastValue returns null for such gaps.
        if (slot->lastValues.size() <= property) slot->lastValues.resize(property + 1);
        // Stored before delivery, so a receiver that asks for the last value already gets this
        // message.
        slot->lastValues[property] = owned;
    }
    bool handled = false;
    // The answers are combined without short-circuit, so a receiver that returns true does not
    // keep the message from those after it. The local reference keeps the message alive even if a
    // nested send replaces the stored one.
    slot->receivers.ForEach(
        [&](void* receiver) { handled |= static_cast<CUserIOMessageReceiver*>(receiver)->OnUserIOMessage(id, message); });
    return handled;
}

bool SendUserIOIntMessage(int32_t id, int32_t deck, int32_t value, int32_t deckSet) {
    return SendUserIOMessage(id, NewUserIOIntMessage(id, deckSet, deck, value, 0), false);
}

bool SendUserIOFloatMessage(int32_t id, int32_t deck, float value, int32_t deckSet) {
    return SendUserIOMessage(id, NewUserIOFloatMessage(id, deckSet, deck, value), false);
}

// The reference is copied under the lock and outlives it, so the caller can read the message after
// a newer one took its place.
std::shared_ptr<UserIO_MessageData> GetUserIOLastValue(int32_t id, int32_t deck, int32_t deckSet, int32_t property) {
    InputSlot* slot = TheHub().Slot(id, std::max(deckSet, 0), std::max(deck, 0));
    if (!slot) return nullptr;
    CLockGuard guard(slot->lock);
    const size_t index = static_cast<size_t>(std::max(property, 0));
    return index < slot->lastValues.size() ? slot->lastValues[index] : nullptr;
}

void RegisterUserOutputController(int32_t id, CUserOutputController* controller, int32_t deck, int32_t deckSet) {
    if (!controller || id < 0 || id >= kNumUserIOMessages || deckSet < 0 || deckSet >= kNumDeckSets) return;
    // Only the upper bound is tested, because a negative deck is valid and expands to all decks of
    // the set below.
    if (deck >= gDeckSetSizes[deckSet]) return;
    Hub& hub = TheHub();
    CLockGuard guard(hub.mBindingsLock);
    // A controller with first property 2 and a count of 3 gets bindings for 2, 3 and 4 on each
    // deck. Both fields must be set before registering, and repeated registration adds further
    // bindings.
    for (int32_t p = 0; p < controller->mPropertyCount; ++p) {
        const int32_t property = controller->mFirstProperty + p;
        if (deck >= 0) {
            hub.mBindings.push_back({deck, id, deckSet, property, controller});
            continue;
        }
        for (int32_t d = 0; d < gDeckSetSizes[deckSet]; ++d) hub.mBindings.push_back({d, id, deckSet, property, controller});
    }
}

void UnregisterUserOutputController(int32_t id, CUserOutputController* controller) {
    Hub& hub = TheHub();
    CLockGuard guard(hub.mBindingsLock);
    // Matches on id and controller alone, so one call removes the bindings of all decks, sets and
    // properties.
    std::erase_if(hub.mBindings, [&](const OutputBinding& b) { return b.id == id && b.controller == controller; });
}

int32_t CountUserOutputBindings(int32_t id, const CUserOutputController* controller) {
    Hub& hub = TheHub();
    CLockGuard guard(hub.mBindingsLock);
    return static_cast<int32_t>(std::count_if(hub.mBindings.begin(), hub.mBindings.end(), [&](const OutputBinding& b) {
        return b.id == id && b.controller == controller;
    }));
}

void DestroyUserIOHub() { TheHub().Clear(); }

// The queue and the output poll come with the rest of the control layer; until then every send is
// delivered at once and the drain has nothing to do.
void DrainUserIOQueue() {}

bool HandleMouseDown(int32_t, int32_t, uint16_t) { return false; }
bool HandleMouseDoubleClick(int32_t, int32_t, uint16_t) { return false; }
void HandleMouseDrag(int32_t, int32_t) {}
void HandleMouseUp(int32_t, int32_t) {}
bool HandleVerticalScroll(int32_t, int32_t, int32_t) { return false; }
bool HandleHorizontalScroll(int32_t, int32_t, int32_t) { return false; }
bool HandleKeyDown(uint32_t, uint16_t, bool) { return false; }
bool HandleKeyUp(uint32_t) { return false; }
bool HandleCharacter(char16_t) { return false; }

void SetWindowFocusState(bool) {}

void ShowPowerWarning(bool onBattery, uint8_t) {
    if (gScratch) gScratch->mOnBattery = onBattery;
}
