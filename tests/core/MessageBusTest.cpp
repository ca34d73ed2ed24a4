#include "core/MessageBus.h"
#include "platform/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace {

// Ids that nothing else in these tests subscribes to.
constexpr int32_t kIdA = 700;
constexpr int32_t kIdB = 701;

struct Call {
    const void* receiver;
    int32_t id;
    intptr_t p;
};

std::vector<Call> gCalls;

class Recorder : public CMessageReceiver {
public:
    explicit Recorder(bool answer = false) : mAnswer(answer) {}
    bool OnMessage(int32_t id, intptr_t p, intptr_t) override {
        gCalls.push_back({this, id, p});
        if (mHook) mHook(id, p);
        return mAnswer;
    }
    bool mAnswer;
    std::function<void(int32_t, intptr_t)> mHook;
};

class MessageBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        gCalls.clear();
        DiscardPostedMessages();
    }
    void TearDown() override {
        for (auto* r : {&all, &first, &second, &third}) {
            UnsubscribeInternalMessage(kAllMessages, r);
            UnsubscribeInternalMessage(kIdA, r);
            UnsubscribeInternalMessage(kIdB, r);
        }
        DiscardPostedMessages();
    }
    Recorder all, first, second{true}, third;
};

TEST_F(MessageBusTest, AllMessagesReceiverIsCalledFirstAndAnswersAreOred) {
    SubscribeInternalMessage(kIdA, &first);
    SubscribeInternalMessage(kIdA, &second);
    SubscribeInternalMessage(kAllMessages, &all);
    EXPECT_TRUE(BroadcastMessage(kIdA, 5, 0));
    ASSERT_EQ(gCalls.size(), 3u);
    EXPECT_EQ(gCalls[0].receiver, &all);
    EXPECT_EQ(gCalls[1].receiver, &first);
    EXPECT_EQ(gCalls[2].receiver, &second);
    EXPECT_EQ(gCalls[2].p, 5);

    // No subscribers: only the all-messages receiver's answer counts.
    gCalls.clear();
    EXPECT_FALSE(BroadcastMessage(kIdB));
    ASSERT_EQ(gCalls.size(), 1u);
    all.mAnswer = true;
    EXPECT_TRUE(BroadcastMessage(kIdB));
}

TEST_F(MessageBusTest, InvalidIdsReachNobody) {
    SubscribeInternalMessage(kAllMessages, &all);
    SubscribeInternalMessage(kNumMessages, &first);  // ignored
    EXPECT_FALSE(BroadcastMessage(kNumMessages));
    EXPECT_FALSE(BroadcastMessage(-1));
    EXPECT_TRUE(gCalls.empty());
}

TEST_F(MessageBusTest, DoubleSubscriptionDeliversOnceAndOneUnsubscribeRemoves) {
    SubscribeInternalMessage(kIdA, &first);
    SubscribeInternalMessage(kIdA, &first);
    BroadcastMessage(kIdA);
    EXPECT_EQ(gCalls.size(), 1u);
    UnsubscribeInternalMessage(kIdA, &first);
    gCalls.clear();
    BroadcastMessage(kIdA);
    EXPECT_TRUE(gCalls.empty());
}

TEST_F(MessageBusTest, ReceiverMayUnsubscribeAndSubscribeDuringDelivery) {
    SubscribeInternalMessage(kIdA, &first);
    SubscribeInternalMessage(kIdA, &second);
    first.mHook = [&](int32_t, intptr_t) {
        UnsubscribeInternalMessage(kIdA, &first);
        UnsubscribeInternalMessage(kIdA, &second);  // still called this time
        SubscribeInternalMessage(kIdA, &third);     // first called next time
    };
    BroadcastMessage(kIdA);
    ASSERT_EQ(gCalls.size(), 2u);
    EXPECT_EQ(gCalls[1].receiver, &second);

    gCalls.clear();
    BroadcastMessage(kIdA);
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].receiver, &third);
}

TEST_F(MessageBusTest, PostsFromTwoThreadsArriveInOrderAtTheNextDispatch) {
    SubscribeInternalMessage(kIdA, &first);
    SubscribeInternalMessage(kIdB, &first);
    constexpr int kEach = 3000;
    auto poster = [](int32_t id) {
        for (int i = 0; i < kEach; ++i) PostBusMessage(id, i, 0);
    };
    std::thread a(poster, kIdA), b(poster, kIdB);
    a.join();
    b.join();
    EXPECT_TRUE(gCalls.empty());  // nothing is delivered before the tick
    DispatchPostedMessages();
    ASSERT_EQ(gCalls.size(), 2u * kEach);
    intptr_t nextA = 0, nextB = 0;
    for (const Call& c : gCalls) {
        intptr_t& next = c.id == kIdA ? nextA : nextB;
        EXPECT_EQ(c.p, next);
        ++next;
    }
}

TEST_F(MessageBusTest, PostMadeDuringDispatchArrivesOnTheFollowingTick) {
    SubscribeInternalMessage(kIdA, &first);
    SubscribeInternalMessage(kIdB, &second);
    first.mHook = [](int32_t, intptr_t) { PostBusMessage(kIdB, 2, 0); };
    PostBusMessage(kIdA, 1, 0);
    DispatchPostedMessages();
    ASSERT_EQ(gCalls.size(), 1u);
    DispatchPostedMessages();
    ASSERT_EQ(gCalls.size(), 2u);
    EXPECT_EQ(gCalls[1].receiver, &second);
}

TEST_F(MessageBusTest, DiscardedPostsAreNeverDelivered) {
    SubscribeInternalMessage(kIdA, &first);
    PostBusMessage(kIdA);
    PostBusMessage(kNumMessages + 5);  // dropped at delivery
    DiscardPostedMessages();
    DispatchPostedMessages();
    EXPECT_TRUE(gCalls.empty());
}

TEST_F(MessageBusTest, AudioThreadMayPostWithoutAllocatingOrBlocking) {
    SubscribeInternalMessage(kIdA, &first);
    std::thread audio([] {
        platform::RealtimeThreadScope realtime;
        for (int i = 0; i < 100; ++i) PostBusMessage(kIdA, i, 0);
    });
    audio.join();
    DispatchPostedMessages();
    EXPECT_EQ(gCalls.size(), 100u);
}

TEST(MessageNames, LookUpBothKindsOfName) {
    struct Case {
        const char16_t* name;
        int32_t id;
    } cases[] = {
        {u"kShift", 0},          {u"kAllMessages", 0},     {u"kAddTask", 1117}, {u"kStartExiting", 417},
        {u"kUnknown", 1323},     {u"kNoSuchMessage", 1323}, {u"kshift", 1323},  {u"", 1323},
        {u"kNumMessages", 1324}, {u"kNumUserIOMessages", 435},
    };
    for (const Case& c : cases) EXPECT_EQ(GetMessageIdByName(c.name), c.id);
}

}  // namespace
