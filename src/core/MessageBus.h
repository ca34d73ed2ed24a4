// The message bus: numbered internal messages with two untyped arguments. Broadcast calls every
// subscriber at once on the caller's thread; post queues the message, from any thread (the audio
// thread included: posting takes no lock and allocates nothing), for delivery on the GUI thread at
// the next frame tick. What a posted message carries across threads is an id, or an object the
// message holds a reference to (PostBusReference), never a bare pointer. The receiver subscribed first to kAllMessages (the central controller) sees every
// message before anybody else. The UserIO names of the control layer share the name table.
#pragma once

#include "MessageIds.h"
#include "core/MessageReceiver.h"

#include <cstdint>
#include <string_view>

class CReferenceCounter;

// Sets up the receiver lists and the posted-message queue. Runs during static initialisation,
// before anything can subscribe; calling it again later does nothing.
void InitMessageBus();
// Empties every receiver list without touching the receivers and discards the posted messages.
void ShutdownMessageBus();

void SubscribeInternalMessage(int32_t id, CMessageReceiver* receiver);
// Once it returns, no other thread is inside a call of the receiver for that id: a receiver that
// has left all its ids may be deleted. It waits for such calls, so it is never made while holding a
// lock that a receiver's handler may wait for (a deck, marker or graph lock).
void UnsubscribeInternalMessage(int32_t id, CMessageReceiver* receiver);

// Calls the receivers of the id, on the calling thread, and returns the OR of their answers. A
// receiver unsubscribed meanwhile (by an earlier receiver, or by another thread) is not called.
bool BroadcastMessage(int32_t id, intptr_t p = 0, intptr_t q = 0);
// Queues the message for the next frame tick; always returns 0.
int PostBusMessage(int32_t id, intptr_t p = 0, intptr_t q = 0);
// The same for a message whose p is a reference-counted object (a song, an overview): the message
// holds a reference from the post until every receiver of its delivery has returned (or until it is
// discarded), so receivers may use p during their call; one that keeps it takes its own reference.
// Any thread but the audio thread, which may not take a reference: it posts ids.
template <class T>
int PostBusReference(int32_t id, T* object, intptr_t q = 0);
int PostBusMessageHolding(int32_t id, CReferenceCounter* object, intptr_t p, intptr_t q);
// The frame tick's delivery of everything posted before it began, in posting order. GUI thread.
void DispatchPostedMessages();
// Frees every queued message without delivering it, releasing the references they hold.
void DiscardPostedMessages();
// Cancels every queued message that carries the object's address as either argument: an object
// that is deleted on the GUI thread (an element, a control's MIDI-output part) is never handed to a
// receiver by a later tick. Only messages whose posting has finished are seen, so the object's owner
// first makes sure no other thread can post about it any more (a MIDI control leaves the MIDI
// manager's tables before this runs). GUI thread.
void CancelPostedMessagesAbout(const void* object);

// The id of a UserIO or internal message name; kUnknown when the table has no such name.
int32_t GetMessageIdByName(std::u16string_view name);
// The number of rows of the name table.
int GetMessageNameTableSize();

template <class T>
int PostBusReference(int32_t id, T* object, intptr_t q) {
    // p is the object's own address; the held reference is its counter's.
    return PostBusMessageHolding(id, object, reinterpret_cast<intptr_t>(object), q);
}
