#include "MessageIds.h"
#include "control/UserIO.h"
#include "control/UserIOMessageData.h"
#include "control/UserIOMessageReceiver.h"
#include "control/UserOutputController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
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

// The MIDI thread sends to a slot without pause while the GUI thread makes and deletes receivers
// of it (a graph torn down and built again): an unsubscribe returns only once the receiver's calls
// have ended, so none is called after its deletion (AddressSanitizer and ThreadSanitizer builds
// catch such a call), and one unsubscribed during a send is not called by it any more.
TEST_F(UserIOHubTest, ReceiversDeletedRightAfterUnsubscribingAreNeverCalledAgain) {
    struct Counting : CUserIOMessageReceiver {
        bool OnUserIOMessage(int32_t, UserIO_MessageData* message) override {
            last.store(message->GetValue());
            if (holdFirstCall.exchange(false)) {
                inside = true;
                while (!release) std::this_thread::yield();
            }
            calls.fetch_add(1);
            return false;
        }
        std::atomic<float> last{0.0f};
        std::atomic<int> calls{0};
        std::atomic<bool> holdFirstCall{false}, inside{false}, release{false};
    };
    Counting steady;
    SubscribeUserIOInput(kUpfader, &steady, 1, kDefaultDecks);
    std::atomic<bool> stop{false};
    std::thread midi([&] {
        while (!stop) SendUserIOFloatMessage(kUpfader, 1, 0.5f, kDefaultDecks);
    });

    // One receiver held inside its call: its unsubscribe waits for the call to end.
    auto* held = new Counting;
    held->holdFirstCall = true;
    SubscribeUserIOInput(kUpfader, held, -1, kDefaultDecks);
    while (!held->inside) std::this_thread::yield();
    std::atomic<bool> returned{false};
    std::thread leaver([&] {
        UnsubscribeUserIOInput(kUpfader, held, -1, kDefaultDecks);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned);
    held->release = true;
    leaver.join();
    const int callsAtReturn = held->calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(held->calls, callsAtReturn);
    delete held;

    for (int i = 0; i < 2000; ++i) {
        auto* passing = new Counting;
        SubscribeUserIOInput(kUpfader, passing, 1, kDefaultDecks);
        if (i % 4 == 0) std::this_thread::yield();
        UnsubscribeUserIOInput(kUpfader, passing, 1, kDefaultDecks);
        delete passing;
    }
    stop = true;
    midi.join();
    EXPECT_GT(steady.calls, 0);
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
