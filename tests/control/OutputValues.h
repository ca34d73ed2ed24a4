// The output values of one deck or slot as the hub's poll delivers them to the window's buttons and
// lamps: subscribed to the given ids for as long as it lives, it polls the bindings when asked for a
// value. GUI thread.
#pragma once

#include "deck/UserOutputMessageReceiver.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <initializer_list>
#include <map>

class OutputValues : public CUserOutputMessageReceiver {
public:
    OutputValues(std::initializer_list<int32_t> ids, int32_t deck, int32_t deckSet = kDefaultDecks) {
        for (int32_t id : ids) {
            SubscribeUserIOOutput(id, this, deck, deckSet);
            mExtraOutputIds.push_back(id);
        }
    }
    void OnOutputValue(UserIO_MessageData* message) override { mValues[message->userio_event] = message->GetInt(); }
    // The id's value after a poll; -1 when none was delivered.
    int32_t Int(int32_t id) {
        PollUserOutputBindings();
        const auto found = mValues.find(id);
        return found == mValues.end() ? -1 : found->second;
    }

private:
    std::map<int32_t, int32_t> mValues;
};
