// CUserIOMessageReceiver: whatever acts on UserIO input messages. The hub calls it on the sender's
// thread (GUI, MIDI driver or hardware thread); the message belongs to the hub and is only read
// during the call.
#pragma once

#include <cstdint>

class CDeckManager;
class UserIO_MessageData;

class CUserIOMessageReceiver {
public:
    virtual ~CUserIOMessageReceiver() = default;
    // True when the receiver handled the message.
    virtual bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) = 0;

    int32_t mDeck = -1;     // -1: every deck of the set
    int32_t mDeckSet = 0;
    CDeckManager* mDeckManager = nullptr;
};
