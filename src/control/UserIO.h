// The UserIO hub: the exchange between everything the user touches and everything that acts on it.
// Input side: a sender hands a message for an id, deck set and deck to the hub, which keeps it as
// that slot's last value and calls every receiver subscribed to the slot, on the sender's thread.
// Output side: value sources register output bindings per id and deck.
//
// Also here: the hub's entry points that the application shell calls (the frame tick's queue drain
// and the input handlers that turn window input into UserIO sends). GUI thread unless noted.
//
// So far the hub delivers every send at once (no queue for GUI-thread-only ids yet) and keeps the
// output bindings without polling them; the queue, the poll, the output receivers and the setting
// restore come with the rest of the control layer.
#pragma once

#include <cstdint>
#include <memory>

class CUserIOMessageReceiver;
class CUserOutputController;
class UserIO_MessageData;

// Any thread but the audio thread. Deck -1 means every deck slot of the set; ids outside the hub's
// range and decks beyond the set's slot count are ignored. A receiver is kept once per slot.
void SubscribeUserIOInput(int32_t id, CUserIOMessageReceiver* receiver, int32_t deck, int32_t deckSet);
// Once it returns, no other thread is inside a call of the receiver for those slots: a receiver that
// has left all its slots may be deleted. It waits for such calls, so it is never made while holding
// a lock that a receiver's handler may wait for (a deck, marker or graph lock).
void UnsubscribeUserIOInput(int32_t id, CUserIOMessageReceiver* receiver, int32_t deck, int32_t deckSet);

// Takes ownership of the message. Stores it as the last value of its slot (a negative deck, deck set
// or property counts as 0) and calls the slot's receivers in subscription order with no hub lock
// held (a receiver unsubscribed meanwhile is not called). Returns the OR of their answers; false when the message was dropped (id out of range, deck
// set or deck beyond the table). Any thread but the audio thread.
bool SendUserIOMessage(int32_t id, UserIO_MessageData* message, bool force);
// A new integer (range 1) or float message with property 0, sent unforced.
bool SendUserIOIntMessage(int32_t id, int32_t deck, int32_t value, int32_t deckSet);
bool SendUserIOFloatMessage(int32_t id, int32_t deck, float value, int32_t deckSet);

// The hub's stored message of the slot and property, or null. The caller's reference keeps it alive
// while a send of the same id from another thread replaces it (a replay may meet such a send).
std::shared_ptr<UserIO_MessageData> GetUserIOLastValue(int32_t id, int32_t deck, int32_t deckSet, int32_t property);

// One binding per property of the controller's range and per deck (deck -1: every slot of the set).
void RegisterUserOutputController(int32_t id, CUserOutputController* controller, int32_t deck, int32_t deckSet);
// Removes every binding of that id and controller.
void UnregisterUserOutputController(int32_t id, CUserOutputController* controller);
// The number of bindings of that id and controller.
int32_t CountUserOutputBindings(int32_t id, const CUserOutputController* controller);

// At exit: removes every receiver, deletes every stored value and every binding. The hub stays
// usable afterwards (empty).
void DestroyUserIOHub();

// Delivers the queued UserIO sends and polls the output bindings.
void DrainUserIOQueue();

bool HandleMouseDown(int32_t x, int32_t y, uint16_t modifiers);
bool HandleMouseDoubleClick(int32_t x, int32_t y, uint16_t modifiers);
void HandleMouseDrag(int32_t x, int32_t y);
void HandleMouseUp(int32_t x, int32_t y);
bool HandleVerticalScroll(int32_t x, int32_t y, int32_t step);
bool HandleHorizontalScroll(int32_t x, int32_t y, int32_t step);
bool HandleKeyDown(uint32_t keyCode, uint16_t modifiers, bool repeat);
bool HandleKeyUp(uint32_t keyCode);
bool HandleCharacter(char16_t character);

void SetWindowFocusState(bool focused);
void ShowPowerWarning(bool onBattery, uint8_t batteryPercent);
