// CUserIOMessageReceiver: whatever acts on UserIO input messages. The hub calls it on the sender's
// thread (GUI, MIDI driver or hardware thread) with no hub lock held; the message belongs to the hub
// and is only read during the call. A control class sets its deck (-1: every deck of the set, or its
// own deck), its deck set and deck manager, subscribes its input ids in its constructor and
// unsubscribes them in its destructor.
#pragma once

#include <cstdint>

class CDeckManager;
class UserIO_MessageData;

class CUserIOMessageReceiver {
public:
    virtual ~CUserIOMessageReceiver() = default;
    // True when the receiver handled the message.
    virtual bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) = 0;

    int32_t mDeck = -1;  // -1: every deck of the set
    int32_t mDeckSet = 0;
    CDeckManager* mDeckManager = nullptr;
};
