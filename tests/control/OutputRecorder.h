// What the tests of the controls read back through the hub: one deck's (or slot's) outputs, each
// id's value as the hub's poll last delivered it. Asking for a value polls the bindings first.
#pragma once

#include "control/UserIO.h"
#include "control/UserIOMessageData.h"
#include "control/UserOutputMessageReceiver.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>

namespace controltest {

class OutputRecorder : public CUserOutputMessageReceiver {
public:
    OutputRecorder(std::initializer_list<int32_t> ids, int32_t deck = 0, int32_t deckSet = kDefaultDecks) {
        for (int32_t id : ids) {
            SubscribeUserIOOutput(id, this, deck, deckSet);
            mExtraOutputIds.push_back(id);  // unsubscribed with the receiver
        }
    }
    void OnOutputValue(UserIO_MessageData* message) override {
        ints[message->userio_event] = message->GetInt();
        floats[message->userio_event] = message->GetValue();
        if (message->GetText()) texts[message->userio_event] = message->GetText();
    }
    // The values after a poll; -1 for an id never delivered.
    int32_t Int(int32_t id) {
        PollUserOutputBindings();
        return ints.count(id) ? ints[id] : -1;
    }
    float Float(int32_t id) {
        PollUserOutputBindings();
        return floats.count(id) ? floats[id] : -1.0f;
    }
    std::u16string Text(int32_t id) {
        PollUserOutputBindings();
        return texts.count(id) ? texts[id] : std::u16string();
    }

    std::map<int32_t, int32_t> ints;
    std::map<int32_t, float> floats;
    std::map<int32_t, std::u16string> texts;
};

}  // namespace controltest
