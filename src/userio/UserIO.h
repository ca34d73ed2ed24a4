// The UserIO hub: the exchange between everything the user touches and everything that acts on it.
// Input side: a sender hands a message for an id, deck set and deck to the hub, which keeps it as
// that slot's last value and calls every receiver subscribed to the slot, on the sender's thread,
// unless the id belongs to the GUI thread (library, layout, deck activation and loading ids) and the
// sender is another thread, or messages of the id still wait: then it waits in the queue that the
// frame tick drains, so the messages of one id arrive in the order sent. Output side: value sources
// register bindings per id, deck and property; every frame tick, after the drain, the hub polls
// them and hands each changed value to the output receivers subscribed to it, writing it to the
// settings when its source names a setting (restored when the binding is registered).
//
// Also here: the hub's entry points that the application shell calls (the frame tick's drain).
// Any thread but the audio thread unless noted.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

class CDeckManager;
class CUserIOMessageReceiver;
class CUserOutputController;
class CUserOutputValueReceiver;
class UserIO_MessageData;

// Any thread but the audio thread. Deck -1 means every deck slot of the set; ids outside the hub's
// range and decks beyond the set's slot count are ignored. A receiver is kept once per slot.
void SubscribeUserIOInput(int32_t id, CUserIOMessageReceiver* receiver, int32_t deck, int32_t deckSet);
// Once it returns, no other thread is inside a call of the receiver for those slots: a receiver that
// has left all its slots may be deleted. It waits for such calls, so it is never made while holding
// a lock that a receiver's handler may wait for (a deck, marker or graph lock).
void UnsubscribeUserIOInput(int32_t id, CUserIOMessageReceiver* receiver, int32_t deck, int32_t deckSet);

// Takes ownership of the message. Unless forced, a message of a GUI-thread id sent from another
// thread, or of an id whose earlier messages still wait, is queued (false). Otherwise it is stored
// as the last value of its slot (a negative deck, deck set or property counts as 0) and the slot's
// receivers are called in subscription order with no hub lock held (a receiver unsubscribed
// meanwhile is not called). Returns the OR of their answers; false when the message was queued or
// dropped (id out of range, deck set or deck beyond the table).
bool SendUserIOMessage(int32_t id, UserIO_MessageData* message, bool force);
// Appends the message to the queue for the next drain. Takes ownership.
void QueueUserIOMessage(int32_t id, UserIO_MessageData* message);
// Whether messages of the id may run on any thread (false: the GUI thread's).
bool IsUserIOAnyThreadId(int32_t id);
// The number of queued, not yet delivered messages of the id.
int32_t GetUserIOPendingCount(int32_t id);
// A new integer (range 1) or float message with property 0, sent unforced.
bool SendUserIOIntMessage(int32_t id, int32_t deck, int32_t value, int32_t deckSet);
bool SendUserIOFloatMessage(int32_t id, int32_t deck, float value, int32_t deckSet);

// The hub's stored message of the slot and property, or null. The only way to read a last value:
// the caller's reference keeps it alive while a send of the same id on another thread replaces it.
std::shared_ptr<UserIO_MessageData> GetUserIOLastValue(int32_t id, int32_t deck, int32_t deckSet, int32_t property);
// A count that moves after every store of a last value of the slot (any property) and when the hub
// is cleared: the change count of a source whose output shows a slot's last value (see
// CUserOutputController::OutputChangeCount). Null outside the table; it lives as long as the hub.
const std::atomic<uint32_t>* UserIOLastValueChangeCount(int32_t id, int32_t deck, int32_t deckSet);

// One binding per property of the controller's range and per deck (deck -1: every slot of the set).
// For a named deck, or slot 0 of deck -1, a setting the controller names is restored: its value is
// queued for the input receivers of the id (a flagged absolute hardware position already received
// wins over it).
void RegisterUserOutputController(int32_t id, CUserOutputController* controller, int32_t deck, int32_t deckSet);
// Removes every binding of that id and controller.
void UnregisterUserOutputController(int32_t id, CUserOutputController* controller);
// The number of bindings of that id and controller.
int32_t CountUserOutputBindings(int32_t id, const CUserOutputController* controller);

// A control's hub bindings in one step: the receiver and the output controller take the deck (-1:
// every deck of the set), the deck set and the deck manager; each input id is subscribed and each
// output id registered for them. The detach undoes both, with the unsubscription's wait.
void AttachUserIOControl(CUserIOMessageReceiver& receiver, CUserOutputController& controller, CDeckManager* manager,
                         int32_t deck, int32_t deckSet, std::span<const int32_t> inputs,
                         std::span<const int32_t> outputs);
void DetachUserIOControl(CUserIOMessageReceiver& receiver, CUserOutputController& controller,
                         std::span<const int32_t> inputs, std::span<const int32_t> outputs);

// Output receivers of an id, deck set and deck (-1: every slot of the set). A subscription for a
// named deck makes the binding of that slot and of the receiver's property deliver its current value
// at the next poll. Bindings the polls left unasked (see PollUserOutputBindings) are brought up to
// date first: on the GUI thread by asking them then, from another thread at the next poll. Removal waits for a poll under way (the bindings lock), so the receiver may be
// deleted after it.
void SubscribeUserIOOutput(int32_t id, CUserOutputValueReceiver* receiver, int32_t deck, int32_t deckSet);
void UnsubscribeUserIOOutput(int32_t id, CUserOutputValueReceiver* receiver, int32_t deck, int32_t deckSet);
// From every slot of every deck set of the id.
void UnsubscribeUserIOOutputEverywhere(int32_t id, CUserOutputValueReceiver* receiver);

// At exit: removes every receiver, deletes every stored value, the queue and every binding. The hub
// stays usable afterwards (empty).
void DestroyUserIOHub();
// Discards the queued messages (teardown).
void ClearUserIOQueue();

// The frame tick's step, GUI thread: delivers the queued messages in order, then polls the bindings.
void DrainUserIOQueue();
// The poll alone: every binding, in creation order, asked for its value; changes go to the output
// receivers and the settings. GUI thread. A binding whose slot has no output receiver, whose source
// says its answer only reads and which names no setting is not asked: its value would go nowhere.
// Nor is one whose source keeps a count of its changes that has not moved since its last ask.
void PollUserOutputBindings();
