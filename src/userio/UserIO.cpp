#include "userio/UserIO.h"

#include "MessageIds.h"
#include "core/LayoutMode.h"
#include "core/Lock.h"
#include "core/ReceiverList.h"
#include "core/Settings.h"
#include "userio/UserIOMessageData.h"
#include "userio/UserIOMessageReceiver.h"
#include "userio/UserOutputController.h"
#include "userio/UserOutputValueReceiver.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

// The ids whose receivers do library, layout, deck-activation or loading work: they run on the GUI
// thread only.
constexpr int32_t kGUIThreadIds[] = {
    kLibraryArea, kNavigationTab, kSortRotate, kAddToPrepare, kNavigationUp, kNavigationDown, kNavigationForward,
    kNavigationBack, kNavigationPush, kSortByBPM, kSortBySongTitle, kSortByArtist, kSortByAlbum, kSortByCrateOrder,
    kPioneerSortRotateFwd, kPioneerSortRotateRev, kLoadTrack, kPrevTrack, kNextTrack, kInstantDouble,
    kInstantDouble2Go2, kTouchSeek, kAlphabetJump, kTouchSearchStrip, kRecModeOff, kAuxOn, kEffectSingleSouceAssign,
    kEffectMultiSouceAssign, kEffectMixAssign, kEffectAuxAssign, kEffectSourceSelector, kDeckActive, kDeckConnected,
    kDeckSlot, kInsertTask, kToggleLayoutOptions,
    // These change the layout or the library, or load and eject, as well.
    kLayoutOptions, kToggleLibraryMode, kViewWaveforms, kColorProfile, kNavigationLeft, kNavigationRight,
    kNavigationScroll, kBrowseKnob, kSelectStartingWith, kPrepareTab, kLibraryLayoutMode, kEjectTrack,
    kEjectSlotSamplePlayer,
    // These write a song's tempo, grid or grid lock and tell the window.
    kTapTempoSet, kGridLockToggle, kGridEditMode, kGridSet, kHardwareGridSet, kGridClear, kHardwareGridClear,
    kGridClearAll, kGridEditAccept, kGridEditReject, kGridSlipRelative};

// One deck slot of one (id, deck set): its input receivers, its last values by property and its
// output receivers.
struct Slot {
    CReceiverList receivers;  // CUserIOMessageReceiver*, in subscription order
    CLock lock;               // guards the last values
    // Shared so that a value being read or delivered survives a send that replaces it.
    std::vector<std::shared_ptr<UserIO_MessageData>> lastValues;
    std::vector<CUserOutputValueReceiver*> outputs;  // guarded by the bindings lock
    // Moved after every store or removal of a last value, for sources that show one.
    std::atomic<uint32_t> lastValueChanges{0};
};

struct OutputBinding {
    int32_t deck;
    int32_t id;
    int32_t deckSet;
    CUserOutputController* controller;  // null once unregistered during a poll
    std::unique_ptr<UserIO_MessageData> previous;
    std::unique_ptr<UserIO_MessageData> scratch;
    Slot* slot;  // its own slot: the table never moves
    // Its source only reads when asked for this id and names no setting for it: while the slot has
    // no output receiver, the polls leave it unasked.
    bool mayWait;
    // The source's count of the changes of its value, or null when it keeps none (see
    // CUserOutputController::OutputChangeCount).
    const std::atomic<uint32_t>* changes;
    // Left unasked by a poll since it was last asked: its previous value may be behind.
    bool behind = false;
    // The properties of the receivers of its deck that subscribed from another thread while it was
    // behind: once it is brought up to date, the next poll delivers its value if it has one of them.
    std::vector<int32_t> deliverFor{};
};

// One binding the polls ask, in the list they walk: everything an ask reads of the binding sits here,
// side by side with the others, so that the walk touches the binding itself, its slot and its
// source only for what the ask needs of them. A binding whose count stands still costs one look at
// its count. The list is made anew after every change of the bindings or of the receivers (a
// subscription that wants the current value among them), so what it copies holds while it is used;
// the previous and scratch messages, which the walk's own asks replace, are kept up to date by it.
struct AskedBinding {
    const std::atomic<uint32_t>* changes;  // the source's count of changes, or null
    // The count when the binding was last asked from this list; none before its first ask, so that
    // every counted binding is asked once more after the list is made.
    uint32_t seen;
    bool everSeen;
    int32_t id;
    int32_t deck;
    CUserOutputController* controller;
    const std::vector<CUserOutputValueReceiver*>* outputs;  // its slot's output receivers
    UserIO_MessageData* previous;
    UserIO_MessageData* scratch;
    OutputBinding* binding;  // kept in place: none is deleted while a poll walks
    size_t index;            // in the bindings
};

struct QueueEntry {
    int32_t id;
    std::unique_ptr<UserIO_MessageData> message;
};

class Hub {
public:
    Hub() : mGUIThread(std::this_thread::get_id()) {
        int32_t offset = 0;
        for (int32_t set = 0; set < kNumDeckSets; ++set) {
            mSetOffset[set] = offset;
            offset += gDeckSetSizes[set];
        }
        mSlotsPerId = offset;
        mSlots = std::make_unique<Slot[]>(static_cast<size_t>(kNumUserIOMessages) * mSlotsPerId);
        mAnyThread.fill(true);
        for (int32_t id : kGUIThreadIds) mAnyThread[static_cast<size_t>(id)] = false;
        for (auto& count : mPending) count.store(0, std::memory_order_relaxed);
    }

    static bool ValidId(int32_t id) { return id >= 0 && id < kNumUserIOMessages; }

    // Null for an id, deck set or deck outside the table.
    Slot* At(int32_t id, int32_t deckSet, int32_t deck) {
        if (!ValidId(id) || deckSet < 0 || deckSet >= kNumDeckSets) return nullptr;
        if (deck < 0 || deck >= gDeckSetSizes[deckSet]) return nullptr;
        return &mSlots[static_cast<size_t>(id) * mSlotsPerId + mSetOffset[deckSet] + deck];
    }

    // The slot of a named deck, or every slot of the set for deck -1.
    template <class Action>
    void ForEachSlot(int32_t id, int32_t deck, int32_t deckSet, Action&& action) {
        if (deckSet < 0 || deckSet >= kNumDeckSets) return;
        if (deck >= 0) {
            if (Slot* slot = At(id, deckSet, deck)) action(*slot);
            return;
        }
        for (int32_t d = 0; d < gDeckSetSizes[deckSet]; ++d)
            if (Slot* slot = At(id, deckSet, d)) action(*slot);
    }

    bool OnGUIThread() const { return std::this_thread::get_id() == mGUIThread; }

    void ClearQueue() {
        std::deque<QueueEntry> dropped;
        {
            CLockGuard guard(mQueueLock);
            dropped.swap(mQueue);
        }
        for (const QueueEntry& entry : dropped) mPending[static_cast<size_t>(entry.id)].fetch_sub(1);
    }

    void Clear() {
        for (size_t i = 0; i < static_cast<size_t>(kNumUserIOMessages) * mSlotsPerId; ++i) {
            Slot& slot = mSlots[i];
            slot.receivers.RemoveAll();
            CLockGuard guard(slot.lock);
            slot.lastValues.clear();
            slot.lastValueChanges.fetch_add(1, std::memory_order_release);
        }
        ClearQueue();
        CLockGuard guard(mBindingsLock);
        for (size_t i = 0; i < static_cast<size_t>(kNumUserIOMessages) * mSlotsPerId; ++i) mSlots[i].outputs.clear();
        mBindings.clear();
        mAsked.clear();
        mAskedStale = true;
        mMarkedWhilePolling = false;
    }

    std::array<bool, kNumUserIOMessages> mAnyThread{};
    std::array<std::atomic<int32_t>, kNumUserIOMessages> mPending;
    CLock mQueueLock;
    std::deque<QueueEntry> mQueue;
    // Guards the bindings and every slot's output receivers; held through the whole poll.
    CLock mBindingsLock;
    std::vector<std::unique_ptr<OutputBinding>> mBindings;
    bool mPolling = false;  // under the bindings lock: unregistrations then only mark their bindings
    bool mMarkedWhilePolling = false;  // some were marked: the poll removes them as it ends
    // The bindings the polls ask, in list order (the others wait for a receiver), made again at the
    // next poll after any change of the bindings or of the output receivers (stale). Under the
    // bindings lock.
    std::vector<AskedBinding> mAsked;
    bool mAskedStale = true;

private:
    std::thread::id mGUIThread;
    int32_t mSetOffset[kNumDeckSets] = {};
    int32_t mSlotsPerId = 0;
    std::unique_ptr<Slot[]> mSlots;
};

// Made during static initialisation, on the thread that runs the window; never destroyed:
// receivers made in static storage may still unsubscribe during the exit.
Hub& TheHub() {
    static Hub* hub = new Hub();
    return *hub;
}
[[maybe_unused]] const Hub& gHubAtStart = TheHub();

void StoreLastValue(Slot& slot, const std::shared_ptr<UserIO_MessageData>& value) {
    CLockGuard guard(slot.lock);
    const size_t property = static_cast<size_t>(std::max(value->userio_property, 0));
    if (slot.lastValues.size() <= property) slot.lastValues.resize(property + 1);
    slot.lastValues[property] = value;
    slot.lastValueChanges.fetch_add(1, std::memory_order_release);
}

// A default value as a whole number, truncated toward zero and held to the int32 range.
int32_t TruncatedDefault(float value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<int32_t>(std::clamp<double>(std::trunc(value), INT32_MIN, INT32_MAX));
}

// The value a registration restores from a stored setting, or null when the controller names none.
UserIO_MessageData* RestoredValue(CUserOutputController& controller, const UserIO_MessageData& header, int32_t id,
                                  int32_t deck, int32_t deckSet, int32_t property) {
    int32_t persist = 0;
    const std::u16string name = controller.GetSettingName(id, deck, property, persist);
    if (name.empty()) return nullptr;
    const int32_t kind = controller.GetValueKind(id);
    const float fallback = controller.GetDefaultValue(id);
    uint32_t stored = 0;
    const bool haveStored = persist >= 1 && ReadSettingDword(name, stored);
    // An absolute position a hardware control reported already wins over the stored one.
    std::shared_ptr<UserIO_MessageData> known = GetUserIOLastValue(id, deck, deckSet, property);
    if (known && !known->force_update) known.reset();
    if (kind == 1) {
        float value = haveStored ? UserIOFloatFromStored(stored) : UserIOFloatFromStored(StoredUserIOFloat(fallback));
        if (known) value = known->GetValue();
        auto* message = new UserIO_FloatMessageData(header);
        message->value = value;
        return message;
    }
    int32_t value = haveStored ? static_cast<int32_t>(stored) : TruncatedDefault(fallback);
    if (known) value = kind == 0 ? known->GetInt() : (known->GetBool() ? 1 : 0);
    auto* message = new UserIO_IntMessageData(header);
    message->value = value;
    message->set_absolute = 1;
    return message;
}

// Whether the poll asks the binding now: not while it may wait and nothing shows its value. One
// left unasked is marked as behind; a delivery that receivers gone since had asked for is spent, as
// a poll with no receiver would have spent it.
bool AskedNow(OutputBinding& binding) {
    if (!binding.controller || !binding.previous) return false;
    if (binding.mayWait && binding.slot->outputs.empty()) {
        binding.behind = true;
        binding.deliverFor.clear();
        return false;
    }
    return true;
}

// An ask's changed value becomes the binding's previous one, with a new scratch message like it.
void KeepChangedValue(OutputBinding& binding, UserIO_MessageData* value) {
    if (value == binding.scratch.get()) binding.scratch.release();
    binding.previous.reset(value);
    binding.scratch.reset(NewUserIOMessageLike(*value));
}

// Brings a binding that the polls left unasked up to date, as a poll with no receiver would have:
// its current value becomes the previous one (which also spends the registration's forced first
// delivery, as the first of those polls did). GUI thread, under the bindings lock.
void CatchUp(OutputBinding& binding) {
    binding.behind = false;
    if (binding.controller && binding.previous) {
        UserIO_MessageData* value = binding.controller->GetOutputValue(binding.scratch.get(), binding.id, binding.deck,
                                                                       binding.previous->userio_property);
        if (value && !value->force_update && !binding.previous->force_update && binding.previous->Equals(*value)) {
            if (value != binding.scratch.get()) delete value;
        } else if (value) {
            KeepChangedValue(binding, value);
        }
    }
    if (binding.previous &&
        std::find(binding.deliverFor.begin(), binding.deliverFor.end(), binding.previous->userio_property) !=
            binding.deliverFor.end())
        binding.previous->force_update = 1;
    binding.deliverFor.clear();
}

}  // namespace

bool IsUserIOAnyThreadId(int32_t id) { return Hub::ValidId(id) && TheHub().mAnyThread[static_cast<size_t>(id)]; }

int32_t GetUserIOPendingCount(int32_t id) {
    return Hub::ValidId(id) ? TheHub().mPending[static_cast<size_t>(id)].load(std::memory_order_acquire) : 0;
}

void SubscribeUserIOInput(int32_t id, CUserIOMessageReceiver* receiver, int32_t deck, int32_t deckSet) {
    if (!receiver) return;
    TheHub().ForEachSlot(id, deck, deckSet, [&](Slot& slot) { slot.receivers.Add(receiver); });
}

void UnsubscribeUserIOInput(int32_t id, CUserIOMessageReceiver* receiver, int32_t deck, int32_t deckSet) {
    TheHub().ForEachSlot(id, deck, deckSet, [&](Slot& slot) { slot.receivers.Remove(receiver); });
}

void QueueUserIOMessage(int32_t id, UserIO_MessageData* message) {
    std::unique_ptr<UserIO_MessageData> owned(message);
    if (!owned || !Hub::ValidId(id)) return;
    Hub& hub = TheHub();
    CLockGuard guard(hub.mQueueLock);
    hub.mQueue.push_back({id, std::move(owned)});
    hub.mPending[static_cast<size_t>(id)].fetch_add(1, std::memory_order_acq_rel);
}

bool SendUserIOMessage(int32_t id, UserIO_MessageData* message, bool force) {
    std::unique_ptr<UserIO_MessageData> owned(message);
    if (!owned || !Hub::ValidId(id)) return false;
    Hub& hub = TheHub();
    if (!force) {
        // A GUI-thread id from another thread waits for the GUI thread; so does every message of an
        // id whose earlier messages still wait, so that one id's messages arrive in order.
        const bool mayRunHere = hub.mAnyThread[static_cast<size_t>(id)] || hub.OnGUIThread();
        if (!mayRunHere || hub.mPending[static_cast<size_t>(id)].load(std::memory_order_acquire) != 0) {
            QueueUserIOMessage(id, owned.release());
            return false;
        }
    }
    Slot* slot = hub.At(id, std::max(owned->deck_set, 0), std::max(owned->deck_id, 0));
    if (!slot) return false;
    // The slot's last value from now on; this reference keeps it alive for the receivers even when a
    // send on another thread replaces it meanwhile.
    const std::shared_ptr<UserIO_MessageData> value(std::move(owned));
    StoreLastValue(*slot, value);
    bool handled = false;
    slot->receivers.ForEach([&](void* receiver) {
        handled |= static_cast<CUserIOMessageReceiver*>(receiver)->OnUserIOMessage(id, value.get());
    });
    return handled;
}

bool SendUserIOIntMessage(int32_t id, int32_t deck, int32_t value, int32_t deckSet) {
    return SendUserIOMessage(id, NewUserIOIntMessage(id, deckSet, deck, value, 0), false);
}

bool SendUserIOFloatMessage(int32_t id, int32_t deck, float value, int32_t deckSet) {
    return SendUserIOMessage(id, NewUserIOFloatMessage(id, deckSet, deck, value), false);
}

std::shared_ptr<UserIO_MessageData> GetUserIOLastValue(int32_t id, int32_t deck, int32_t deckSet, int32_t property) {
    Slot* slot = TheHub().At(id, std::max(deckSet, 0), std::max(deck, 0));
    if (!slot) return nullptr;
    CLockGuard guard(slot->lock);
    const size_t index = static_cast<size_t>(std::max(property, 0));
    return index < slot->lastValues.size() ? slot->lastValues[index] : nullptr;
}

const std::atomic<uint32_t>* UserIOLastValueChangeCount(int32_t id, int32_t deck, int32_t deckSet) {
    Slot* slot = TheHub().At(id, std::max(deckSet, 0), std::max(deck, 0));
    return slot ? &slot->lastValueChanges : nullptr;
}

void AttachUserIOControl(CUserIOMessageReceiver& receiver, CUserOutputController& controller, CDeckManager* manager,
                         int32_t deck, int32_t deckSet, std::span<const int32_t> inputs,
                         std::span<const int32_t> outputs) {
    receiver.mDeck = deck;
    receiver.mDeckSet = deckSet;
    receiver.mDeckManager = manager;
    controller.mOutputDeckSet = deckSet;
    controller.mOutputDeckManager = manager;
    for (int32_t id : inputs) SubscribeUserIOInput(id, &receiver, deck, deckSet);
    for (int32_t id : outputs) RegisterUserOutputController(id, &controller, deck, deckSet);
}

void DetachUserIOControl(CUserIOMessageReceiver& receiver, CUserOutputController& controller,
                         std::span<const int32_t> inputs, std::span<const int32_t> outputs) {
    for (int32_t id : inputs) UnsubscribeUserIOInput(id, &receiver, receiver.mDeck, receiver.mDeckSet);
    for (int32_t id : outputs) UnregisterUserOutputController(id, &controller);
}

void RegisterUserOutputController(int32_t id, CUserOutputController* controller, int32_t deck, int32_t deckSet) {
    if (!controller || !Hub::ValidId(id) || deckSet < 0 || deckSet >= kNumDeckSets) return;
    if (deck >= gDeckSetSizes[deckSet]) return;
    Hub& hub = TheHub();
    const int32_t first = deck >= 0 ? deck : 0;
    const int32_t last = deck >= 0 ? deck : gDeckSetSizes[deckSet] - 1;
    for (int32_t p = 0; p < controller->mPropertyCount; ++p) {
        const int32_t property = controller->mFirstProperty + p;
        for (int32_t d = first; d <= last; ++d) {
            auto header = std::make_unique<UserIO_MessageData>();
            header->userio_event = id;
            header->deck_id = d;
            header->deck_set = deckSet;
            header->userio_property = property;
            header->force_update = 1;  // the first poll delivers whatever the value is
            UserIO_MessageData restoreHeader(*header);
            int32_t persist = 0;
            const bool mayWait =
                controller->OutputValueOnlyReads(id) && controller->GetSettingName(id, d, property, persist).empty();
            const std::atomic<uint32_t>* changes = controller->OutputChangeCount(id, d);
            {
                CLockGuard guard(hub.mBindingsLock);
                hub.mBindings.push_back(std::unique_ptr<OutputBinding>(new OutputBinding{
                    d, id, deckSet, controller, std::move(header), nullptr, hub.At(id, deckSet, d), mayWait, changes}));
                hub.mAskedStale = true;
            }
            // A setting is restored once per registration: for its named deck, or for slot 0.
            if (d != first) continue;
            UserIO_MessageData* restored = RestoredValue(*controller, restoreHeader, id, d, deckSet, property);
            if (!restored) continue;
            // Without the mixer's own faders the cue gain and the upfaders start closed, at once.
            const bool closedAtOnce = restored->value_type == kUserIOFloatValue && LayoutModeIs(kNumark2Go2Mode) &&
                                      (id == kCueGain || id == kUpfader);
            if (closedAtOnce) {
                static_cast<UserIO_FloatMessageData*>(restored)->value = 0.0f;
                SendUserIOMessage(id, restored, false);
            } else {
                QueueUserIOMessage(id, restored);
            }
        }
    }
}

void UnregisterUserOutputController(int32_t id, CUserOutputController* controller) {
    Hub& hub = TheHub();
    CLockGuard guard(hub.mBindingsLock);
    auto matches = [&](const std::unique_ptr<OutputBinding>& b) { return b->id == id && b->controller == controller; };
    if (hub.mPolling) {
        // The poll walks the list: the bindings are only marked, and removed when it ends.
        for (auto& binding : hub.mBindings)
            if (matches(binding)) binding->controller = nullptr;
        hub.mMarkedWhilePolling = true;
        // Its count may go with the controller: the walk no longer reads the list's counts.
        hub.mAskedStale = true;
        return;
    }
    std::erase_if(hub.mBindings, matches);
    hub.mAskedStale = true;
}

int32_t CountUserOutputBindings(int32_t id, const CUserOutputController* controller) {
    Hub& hub = TheHub();
    CLockGuard guard(hub.mBindingsLock);
    return static_cast<int32_t>(std::count_if(hub.mBindings.begin(), hub.mBindings.end(), [&](const auto& b) {
        return b->id == id && b->controller == controller;
    }));
}

void SubscribeUserIOOutput(int32_t id, CUserOutputValueReceiver* receiver, int32_t deck, int32_t deckSet) {
    if (!receiver || !Hub::ValidId(id)) return;
    Hub& hub = TheHub();
    CLockGuard guard(hub.mBindingsLock);
    hub.ForEachSlot(id, deck, deckSet, [&](Slot& slot) {
        if (std::find(slot.outputs.begin(), slot.outputs.end(), receiver) == slot.outputs.end())
            slot.outputs.push_back(receiver);
    });
    hub.mAskedStale = true;
    // The bindings the polls left unasked while nothing showed them are brought up to date first, so
    // that what counts as a change for the new receiver is what it would have been had they been
    // asked all along. Only the GUI thread asks sources: from another thread the next poll does it.
    const bool here = hub.OnGUIThread();
    for (auto& binding : hub.mBindings) {
        if (!binding->behind || binding->id != id || binding->deckSet != deckSet) continue;
        if (here && (deck < 0 || binding->deck == deck)) CatchUp(*binding);
    }
    // A receiver of one deck gets the current value at the next poll; one of every deck waits for a
    // change. Every source bound to the deck is asked: several may cover it (one per effect unit)
    // while only one gives it a value.
    if (deck < 0) return;
    for (auto& binding : hub.mBindings) {
        if (binding->id != id || binding->deckSet != deckSet || binding->deck != deck || !binding->previous) continue;
        // One still behind learns its value's property only when it is brought up to date.
        if (binding->behind)
            binding->deliverFor.push_back(receiver->mUserIOProperty);
        else if (binding->previous->userio_property == receiver->mUserIOProperty)
            binding->previous->force_update = 1;
    }
}

void UnsubscribeUserIOOutput(int32_t id, CUserOutputValueReceiver* receiver, int32_t deck, int32_t deckSet) {
    if (!Hub::ValidId(id)) return;
    Hub& hub = TheHub();
    CLockGuard guard(hub.mBindingsLock);
    hub.ForEachSlot(id, deck, deckSet, [&](Slot& slot) { std::erase(slot.outputs, receiver); });
    hub.mAskedStale = true;
}

void UnsubscribeUserIOOutputEverywhere(int32_t id, CUserOutputValueReceiver* receiver) {
    for (int32_t set = 0; set < kNumDeckSets; ++set) UnsubscribeUserIOOutput(id, receiver, -1, set);
}

void DestroyUserIOHub() { TheHub().Clear(); }

void ClearUserIOQueue() { TheHub().ClearQueue(); }

void DrainUserIOQueue() {
    Hub& hub = TheHub();
    // Most frames find the queue empty: a list to deliver from (an empty deque already takes memory)
    // is made only when there is something in it, and outside the lock.
    std::optional<std::deque<QueueEntry>> taken;
    bool queued = false;
    {
        CLockGuard guard(hub.mQueueLock);
        queued = !hub.mQueue.empty();
    }
    if (queued) {
        taken.emplace();
        CLockGuard guard(hub.mQueueLock);
        taken->swap(hub.mQueue);
    }
    if (taken) {
        for (QueueEntry& entry : *taken) {
            // Counted down one by one, not cleared: a send of the id made while this drain delivers
            // must still wait behind the messages of the id this drain has yet to deliver.
            hub.mPending[static_cast<size_t>(entry.id)].fetch_sub(1, std::memory_order_acq_rel);
            SendUserIOMessage(entry.id, entry.message.release(), true);
        }
    }
    PollUserOutputBindings();
}

void PollUserOutputBindings() {
    Hub& hub = TheHub();
    CLockGuard guard(hub.mBindingsLock);
    if (hub.mPolling) return;  // a receiver's nested drain: the walk under way covers it
    hub.mPolling = true;
    if (hub.mAskedStale) {
        hub.mAsked.clear();
        // Cleared first: should a catch-up change the bindings meanwhile, the walk goes by index.
        hub.mAskedStale = false;
        for (size_t i = 0; i < hub.mBindings.size(); ++i) {
            OutputBinding& binding = *hub.mBindings[i];
            if (!AskedNow(binding)) continue;
            // A receiver came from another thread while the binding waited.
            if (binding.behind) CatchUp(binding);
            hub.mAsked.push_back({binding.changes, 0, false, binding.id, binding.deck, binding.controller,
                                  &binding.slot->outputs, binding.previous.get(), binding.scratch.get(), &binding, i});
        }
    }
    // The list of asked bindings while it holds, where a binding whose count has not moved since
    // its last ask is passed over. A controller or receiver may register or unregister bindings or
    // change the receivers while the walk goes on: from the first such change, the walk goes on
    // through every later binding by index, asking each, so that it still covers what the change
    // brought.
    size_t listed = 0;
    size_t next = 0;
    while (!hub.mAskedStale && listed < hub.mAsked.size()) {
        AskedBinding& asked = hub.mAsked[listed++];
        if (asked.changes) {
            // Read before the ask: a change made during or after it moves the count again.
            const uint32_t count = asked.changes->load(std::memory_order_acquire);
            if (asked.everSeen && asked.seen == count) continue;
            asked.seen = count;
            asked.everSeen = true;
        }
        UserIO_MessageData* value =
            asked.controller->Update(*asked.outputs, asked.previous, asked.scratch, asked.id, asked.deck);
        // Should the ask have changed the bindings, the walk goes on by index after this one (none
        // moves while a poll walks: new ones are appended, gone ones only marked).
        if (hub.mAskedStale) next = asked.index + 1;
        if (!value) continue;
        KeepChangedValue(*asked.binding, value);
        asked.previous = asked.binding->previous.get();
        asked.scratch = asked.binding->scratch.get();
    }
    if (hub.mAskedStale) {
        for (size_t i = next; i < hub.mBindings.size(); ++i) {
            OutputBinding& binding = *hub.mBindings[i];
            if (!AskedNow(binding)) continue;
            if (binding.behind) CatchUp(binding);
            UserIO_MessageData* value = binding.controller->Update(binding.slot->outputs, binding.previous.get(),
                                                                   binding.scratch.get(), binding.id, binding.deck);
            if (value) KeepChangedValue(*hub.mBindings[i], value);
        }
    }
    if (hub.mMarkedWhilePolling) {
        std::erase_if(hub.mBindings, [](const auto& b) { return !b->controller; });
        hub.mMarkedWhilePolling = false;
        hub.mAskedStale = true;
    }
    hub.mPolling = false;
}

// --- The output side's bases -------------------------------------------------------------------

UserIO_MessageData* CUserOutputController::Update(const std::vector<CUserOutputValueReceiver*>& receivers,
                                                  UserIO_MessageData* previous, UserIO_MessageData* scratch, int32_t id,
                                                  int32_t deck) {
    if (!previous) return nullptr;
    UserIO_MessageData* value = GetOutputValue(scratch, id, deck, previous->userio_property);
    if (!value) return nullptr;
    if (!value->force_update && !previous->force_update && previous->Equals(*value)) {
        if (value != scratch) delete value;
        return nullptr;
    }
    // A receiver may unsubscribe itself or another from inside its call: each is looked up in the
    // live list before it is called.
    const std::vector<CUserOutputValueReceiver*> snapshot = receivers;
    for (CUserOutputValueReceiver* receiver : snapshot) {
        if (std::find(receivers.begin(), receivers.end(), receiver) == receivers.end()) continue;
        if (receiver->mUserIOProperty == value->userio_property) receiver->OnOutputValue(value);
    }
    previous->force_update = 0;
    int32_t persist = 0;
    const std::u16string name = GetSettingName(id, deck, previous->userio_property, persist);
    if (!name.empty() && persist >= 1)
        WriteSettingDword(name, value->value_type == kUserIOFloatValue ? StoredUserIOFloat(value->GetValue())
                                                                       : static_cast<uint32_t>(value->GetInt()));
    return value;
}

UserIO_MessageData* CUserOutputController::MakeBoolOutput(UserIO_MessageData* scratch, int32_t id, bool flag,
                                                          int32_t deck) const {
    return InitUserIOIntMessage(scratch, id, mOutputDeckSet, deck, flag ? 1 : 0, 0);
}

uint32_t StoredUserIOFloat(float value) {
    const float scaled = value * 10000.0f;
    if (!std::isfinite(scaled)) return std::isnan(scaled) ? 0u : static_cast<uint32_t>(scaled > 0 ? INT32_MAX : INT32_MIN);
    const double truncated = std::clamp<double>(std::trunc(static_cast<double>(scaled)), INT32_MIN, INT32_MAX);
    return static_cast<uint32_t>(static_cast<int32_t>(truncated));
}

float UserIOFloatFromStored(uint32_t stored) { return static_cast<float>(static_cast<int32_t>(stored)) / 10000.0f; }
