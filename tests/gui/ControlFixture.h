// What the tests of the controls share: a canvas without a window, a clock the test sets, an empty
// UserIO hub and bus queue; a receiver that records what the hub delivers to one UserIO id; and a
// colour-table row given two colours of the test's own for as long as it lives.
#pragma once

#include "ElementProbes.h"

#include "core/MessageBus.h"
#include "deck/UserOutputMessageReceiver.h"
#include "gui/Canvas.h"
#include "gui/ColorManager.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "userio/UserIOMessageReceiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

// The time the fixture's clock reads; the workers the controller starts read it too.
inline std::atomic<uint32_t> gNow{0};
inline uint32_t FakeClock() { return gNow; }

class ControlFixture : public ::testing::Test {
protected:
    void SetUp() override {
        gNow = 10000;
        platform::SetMillisecondClockForTesting(&FakeClock);
        DestroyUserIOHub();
        DiscardPostedMessages();
        InitCanvas(CBigRect(0, 200, 0, 300));
    }
    void TearDown() override {
        FreeCanvas();
        DiscardPostedMessages();
        DestroyUserIOHub();
        platform::SetMillisecondClockForTesting(nullptr);
    }
};

// Subscribed to the id for deck 0 of the default decks; records each message delivered there.
class UserIORecorder : public CUserIOMessageReceiver {
public:
    explicit UserIORecorder(int32_t id) : mId(id) { SubscribeUserIOInput(mId, this, 0, kDefaultDecks); }
    ~UserIORecorder() override { UnsubscribeUserIOInput(mId, this, 0, kDefaultDecks); }
    UserIORecorder(const UserIORecorder&) = delete;
    UserIORecorder& operator=(const UserIORecorder&) = delete;

    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override {
        ids.push_back(id);
        ints.push_back(message->GetInt());
        floats.push_back(message->GetValue());
        types.push_back(message->value_type);
        if (message->GetText()) texts.emplace_back(message->GetText());
        midiFlags.push_back(message->source_flags & kUserIOSourceMidiMappedControl);
        return true;
    }
    void Clear() {
        ids.clear();
        ints.clear();
        floats.clear();
        types.clear();
        texts.clear();
        midiFlags.clear();
    }

    int32_t mId;
    std::vector<int32_t> ids;
    std::vector<int32_t> ints;
    std::vector<float> floats;
    std::vector<int32_t> types;
    std::vector<std::u16string> texts;
    std::vector<uint32_t> midiFlags;
};

// Subscribed to output ids of one deck (of the default decks unless another set is named) and one
// property; keeps the last value the hub's poll delivered for each id.
class UserOutputRecorder : public CUserOutputMessageReceiver {
public:
    UserOutputRecorder(int32_t deck, int32_t property, std::initializer_list<int32_t> ids,
                       int32_t deckSet = kDefaultDecks) {
        mUserIOProperty = property;
        for (int32_t id : ids) {
            SubscribeUserIOOutput(id, this, deck, deckSet);
            mExtraOutputIds.push_back(id);  // unsubscribed by the base
        }
    }
    void OnOutputValue(UserIO_MessageData* message) override {
        ints[message->userio_event] = message->GetInt();
        floats[message->userio_event] = message->GetValue();
        if (message->GetText()) texts[message->userio_event] = message->GetText();
    }
    // The values after a poll; -1 (or no text) for an id that never had one.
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

// Gives the row the colours of profiles 0 and 1 and selects profile 0; the destructor puts back the
// row's colours and the profile.
class ThemeColorOverride {
public:
    ThemeColorOverride(int32_t row, uint32_t profile0, uint32_t profile1)
        : mRow(row), mProfile(gColorManager.mCurrentProfile),
          mSaved{gColorManager.mColors[row][0], gColorManager.mColors[row][1]} {
        gColorManager.mColors[row][0] = profile0;
        gColorManager.mColors[row][1] = profile1;
        gColorManager.mCurrentProfile = 0;
    }
    ~ThemeColorOverride() {
        gColorManager.mColors[mRow][0] = mSaved[0];
        gColorManager.mColors[mRow][1] = mSaved[1];
        gColorManager.mCurrentProfile = mProfile;
    }
    ThemeColorOverride(const ThemeColorOverride&) = delete;
    ThemeColorOverride& operator=(const ThemeColorOverride&) = delete;

private:
    int32_t mRow;
    int32_t mProfile;
    uint32_t mSaved[2];
};
