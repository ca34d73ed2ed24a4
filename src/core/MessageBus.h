// The message bus: numbered internal messages with two untyped arguments. Broadcast calls every
// subscriber at once on the caller's thread; post queues the message, from any thread (the audio
// thread included: it only takes the queue's short lock), for delivery on the GUI thread at the next
// frame tick. The receiver subscribed first to kAllMessages (the central controller) sees every
// message before anybody else. The UserIO names of the control layer share the name table.
#pragma once

#include "MessageIds.h"
#include "core/MessageReceiver.h"

#include <cstdint>
#include <string_view>

// Sets up the receiver lists and the posted-message queue. Runs during static initialisation,
// before anything can subscribe; calling it again later does nothing.
void InitMessageBus();
// Empties every receiver list without touching the receivers and discards the posted messages.
void ShutdownMessageBus();

void SubscribeInternalMessage(int32_t id, CMessageReceiver* receiver);
void UnsubscribeInternalMessage(int32_t id, CMessageReceiver* receiver);

// Calls the receivers of the id and returns the OR of their answers.
bool BroadcastMessage(int32_t id, intptr_t p = 0, intptr_t q = 0);
// Queues the message for the next frame tick; always returns 0.
int PostBusMessage(int32_t id, intptr_t p = 0, intptr_t q = 0);
// The frame tick's delivery of everything posted before it began, in posting order. GUI thread.
void DispatchPostedMessages();
// Frees every queued message without delivering it.
void DiscardPostedMessages();

// The id of a UserIO or internal message name; kUnknown when the table has no such name.
int32_t GetMessageIdByName(std::u16string_view name);
// The number of rows of the name table.
int GetMessageNameTableSize();
