// CMessageReceiver: the interface of every subscriber of the message bus. Receivers may be called
// on any thread that broadcasts one of their ids.
#pragma once

#include <cstdint>

class CMessageReceiver {
public:
    virtual ~CMessageReceiver() = default;
    // True when the receiver handled the message. p and q carry what the message's definition says.
    virtual bool OnMessage(int32_t id, intptr_t p, intptr_t q) = 0;
};
