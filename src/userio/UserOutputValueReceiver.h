// CUserOutputValueReceiver: what the hub hands changed output values to. It is subscribed to ids per
// deck set and deck and takes the values of one property of them. What shows values in the window,
// in MIDI output maps or on controller displays is one through CUserOutputMessageReceiver, which binds
// it to its deck by its layout attributes. GUI thread.
#pragma once

#include <cstdint>

class UserIO_MessageData;

class CUserOutputValueReceiver {
public:
    virtual ~CUserOutputValueReceiver() = default;

    // A changed value of a subscribed id whose property is this receiver's. The message is the hub's,
    // read during the call only; the bindings lock is held (it is re-entrant: outputs may be
    // subscribed and unsubscribed from here).
    virtual void OnOutputValue(UserIO_MessageData* message) = 0;

    int32_t mUserIOProperty = 0;
};
