#include "MessageIds.h"
#include "control/UserIO.h"
#include "control/UserIOMessageData.h"
#include "control/UserIOMessageReceiver.h"
#include "control/UserOutputController.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

class Probe : public CUserIOMessageReceiver {
public:
    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override {
        seen.push_back({id, message->deck_id, message->GetValue()});
        if (onMessage) onMessage(message);
        return answer;
    }
    struct Seen {
        int32_t id;
        int32_t deck;
        float value;
    };
    std::vector<Seen> seen;
    bool answer = false;
    std::function<void(UserIO_MessageData*)> onMessage;
};

class Source : public CUserOutputController {
public:
    UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck, int32_t property) override {
        return InitUserIOFloatMessage(scratch, id, 0, deck, 0.5f, property);
    }
};

class UserIOHubTest : public ::testing::Test {
protected:
    void SetUp() override { DestroyUserIOHub(); }
    void TearDown() override { DestroyUserIOHub(); }
};

}  // namespace

TEST_F(UserIOHubTest, DeliversToTheSlotsReceiversOnceEach) {
    Probe all, deckTwo;
    SubscribeUserIOInput(kUpfader, &all, -1, kDefaultDecks);
    SubscribeUserIOInput(kUpfader, &all, 2, kDefaultDecks);  // already there
    SubscribeUserIOInput(kUpfader, &deckTwo, 2, kDefaultDecks);
    deckTwo.answer = true;
    EXPECT_FALSE(SendUserIOFloatMessage(kUpfader, 1, 0.25f, kDefaultDecks));
    EXPECT_TRUE(SendUserIOFloatMessage(kUpfader, 2, 0.75f, kDefaultDecks));
    ASSERT_EQ(all.seen.size(), 2u);
    EXPECT_EQ(all.seen[1].deck, 2);
    ASSERT_EQ(deckTwo.seen.size(), 1u);
    UnsubscribeUserIOInput(kUpfader, &all, -1, kDefaultDecks);
    SendUserIOFloatMessage(kUpfader, 2, 0.5f, kDefaultDecks);
    EXPECT_EQ(all.seen.size(), 2u);
    EXPECT_EQ(deckTwo.seen.size(), 2u);
}

TEST_F(UserIOHubTest, KeepsTheLastValueOfEachSlotAndProperty) {
    EXPECT_EQ(GetUserIOLastValue(kTrim, 0, kDefaultDecks, 0), nullptr);
    SendUserIOMessage(kTrim, NewUserIOIntMessage(kTrim, kDefaultDecks, -1, 7, 5), false);  // deck -1 is slot 0
    SendUserIOFloatMessage(kTrim, 0, 0.5f, kDefaultDecks);
    ASSERT_NE(GetUserIOLastValue(kTrim, 0, kDefaultDecks, 5), nullptr);
    EXPECT_EQ(GetUserIOLastValue(kTrim, 0, kDefaultDecks, 5)->GetInt(), 7);
    EXPECT_EQ(GetUserIOLastValue(kTrim, 0, kDefaultDecks, 0)->GetValue(), 0.5f);
    EXPECT_EQ(GetUserIOLastValue(kTrim, 0, kDefaultDecks, 3), nullptr);
    EXPECT_EQ(GetUserIOLastValue(kTrim, 1, kDefaultDecks, 0), nullptr);
}

TEST_F(UserIOHubTest, DropsWhatLiesOutsideTheTable) {
    Probe probe;
    SubscribeUserIOInput(kUpfader, &probe, 7, kDefaultDecks);  // deck set 0 has 4 decks
    SubscribeUserIOInput(kNumUserIOMessages, &probe, 0, kDefaultDecks);
    EXPECT_FALSE(SendUserIOFloatMessage(kUpfader, 7, 1.0f, kDefaultDecks));
    EXPECT_FALSE(SendUserIOFloatMessage(kNumUserIOMessages, 0, 1.0f, kDefaultDecks));
    EXPECT_FALSE(SendUserIOFloatMessage(kUpfader, 0, 1.0f, 9));
    EXPECT_TRUE(probe.seen.empty());
    EXPECT_EQ(GetUserIOLastValue(kUpfader, 7, kDefaultDecks, 0), nullptr);
}

TEST_F(UserIOHubTest, AMessageOutlivesANestedSendThatReplacesIt) {
    Probe probe;
    SubscribeUserIOInput(kUpfader, &probe, 0, kDefaultDecks);
    bool nested = false;
    probe.onMessage = [&](UserIO_MessageData* message) {
        if (nested) return;
        nested = true;
        SendUserIOFloatMessage(kUpfader, 0, 0.9f, kDefaultDecks);
        EXPECT_EQ(message->GetValue(), 0.1f);  // still the outer message
    };
    SendUserIOFloatMessage(kUpfader, 0, 0.1f, kDefaultDecks);
    EXPECT_EQ(GetUserIOLastValue(kUpfader, 0, kDefaultDecks, 0)->GetValue(), 0.9f);
}

TEST_F(UserIOHubTest, AReadLastValueOutlivesASendThatReplacesIt) {
    SendUserIOFloatMessage(kTrim, 0, 0.25f, kDefaultDecks);
    std::shared_ptr<UserIO_MessageData> held = GetUserIOLastValue(kTrim, 0, kDefaultDecks, 0);
    ASSERT_NE(held, nullptr);
    // Another thread's send drops the hub's reference; the reader's copy must still be whole.
    SendUserIOFloatMessage(kTrim, 0, 0.75f, kDefaultDecks);
    EXPECT_EQ(held->GetValue(), 0.25f);
    EXPECT_EQ(GetUserIOLastValue(kTrim, 0, kDefaultDecks, 0)->GetValue(), 0.75f);
}

TEST_F(UserIOHubTest, OutputBindingsPerDeckAndProperty) {
    Source source;
    source.mPropertyCount = 2;
    RegisterUserOutputController(kUpfader, &source, -1, kDefaultDecks);
    RegisterUserOutputController(kTrim, &source, 3, kDefaultDecks);
    RegisterUserOutputController(kTrim, &source, 4, kDefaultDecks);  // no such deck
    EXPECT_EQ(CountUserOutputBindings(kUpfader, &source), 8);
    EXPECT_EQ(CountUserOutputBindings(kTrim, &source), 2);
    UnregisterUserOutputController(kUpfader, &source);
    EXPECT_EQ(CountUserOutputBindings(kUpfader, &source), 0);
    EXPECT_EQ(CountUserOutputBindings(kTrim, &source), 2);
}
