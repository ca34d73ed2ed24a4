/*
 * Checks the message bus, which hands numbered messages to subscribed receivers, either at once by
 * broadcast or later from a queue. Broadcasts run the receivers on the calling thread; posts may
 * come from other threads and wait until DispatchPostedMessages is called. Most tests subscribe
 * the fixture's recorders, send, and read the shared call log. The later ones put threads against
 * each other to check that a receiver may be deleted once its unsubscribe has returned, and that
 * posted objects live long enough. Subscriptions and queue outlast a test, so each one has to
 * clear what it leaves.
 */
#include "core/MessageBus.h"
#include "core/ReferenceCounter.h"
#include "platform/RealtimeGuard.h"
#include "platform/Threads.h"
#include "../support/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

// Ids that nothing else in these tests subscribes to.
constexpr int32_t kIdA = 700;
constexpr int32_t kIdB = 701;

// The receiver is kept as a bare address for comparison only and is never followed, so an entry
// stays usable whatever happens to the receiver.
struct Call {
    const void* receiver;
    int32_t id;
    intptr_t p;
};

// One log for all recorders shows the order of calls across receivers. It has no lock: other
// threads only post to recorders, and the delivery runs on the test's own thread.
std::vector<Call> gCalls;

class Recorder : public CMessageReceiver {
public:
    explicit Recorder(bool answer = false) : mAnswer(answer) {}
    // The call is logged before the hook runs, so it counts even if the hook changes the
    // subscriptions.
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
    // The recorders die with the fixture while the bus keeps their addresses, so each is taken off
    // every list used here, whether it was on it or not. Leftover posts would otherwise reach the
    // next test's receivers.
    void TearDown() override {
        for (auto* r : {&all, &first, &second, &third}) {
            UnsubscribeInternalMessage(kAllMessages, r);
            UnsubscribeInternalMessage(kIdA, r);
            UnsubscribeInternalMessage(kIdB, r);
        }
        DiscardPostedMessages();
    }
    // Only second answers true, so a true result of a broadcast can be traced to it.
    Recorder all, first, second{true}, third;
};

// The all-messages receiver is subscribed last and still called first; the others follow in the
// order of their subscription. A true answer does not stop the delivery, and one is enough: false,
// false, true gives true.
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

// Valid ids run from 0 to kNumMessages - 1. Outside that range even the all-messages receiver
// hears nothing.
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

// The hook changes the very list that is being delivered. Removals count at once, so second is
// skipped, while third, added in the middle, waits for the next broadcast.
TEST_F(MessageBusTest, ReceiverMayUnsubscribeAndSubscribeDuringDelivery) {
    SubscribeInternalMessage(kIdA, &first);
    SubscribeInternalMessage(kIdA, &second);
    first.mHook = [&](int32_t, intptr_t) {
        UnsubscribeInternalMessage(kIdA, &first);
        UnsubscribeInternalMessage(kIdA, &second);  // not called any more: it may be deleted now
        SubscribeInternalMessage(kIdA, &third);     // first called next time
    };
    BroadcastMessage(kIdA);
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].receiver, &first);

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
    // The two threads may mix in any way, so only the order within each id is fixed: the values of
    // each must count up from 0 without a gap or a repeat.
    for (const Call& c : gCalls) {
        intptr_t& next = c.id == kIdA ? nextA : nextB;
        EXPECT_EQ(c.p, next);
        ++next;
    }
}

// A dispatch handles only what was queued when it began. A receiver that posts on every call
// therefore cannot keep one dispatch running forever.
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

// The object's address counts in either argument: post 1 carries it second, the third post carries
// it first, and both go. Posts 2 and 4 are about another object and stay, and 5 came after the
// cancel, which leaves 2, 4, 5.
TEST_F(MessageBusTest, PostsAboutACancelledObjectAreNotDeliveredAndTheRestKeepTheirOrder) {
    SubscribeInternalMessage(kIdA, &first);
    int gone = 0, kept = 0;
    const auto goneArg = reinterpret_cast<intptr_t>(&gone);
    const auto keptArg = reinterpret_cast<intptr_t>(&kept);
    PostBusMessage(kIdA, 1, goneArg);
    PostBusMessage(kIdA, 2, keptArg);
    PostBusMessage(kIdA, goneArg, 0);
    PostBusMessage(kIdA, 4, keptArg);
    CancelPostedMessagesAbout(&gone);
    // A later post about a new object at the same address is delivered.
    PostBusMessage(kIdA, 5, goneArg);
    DispatchPostedMessages();
    std::vector<intptr_t> delivered;
    for (const Call& call : gCalls) delivered.push_back(call.p);
    EXPECT_EQ(delivered, (std::vector<intptr_t>{2, 4, 5}));
}

// The scope covers the whole loop, so every post is made under it. The hundred posts must all fit
// in the queue, as nothing is dispatched in between.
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

// A receiver whose call can be held inside, on whichever thread sends.
class HeldReceiver : public CMessageReceiver {
public:
    // The first event tells the test that a call is under way, and the second keeps it there. The
    // count is raised last, so it stays 0 for as long as the call is held.
    bool OnMessage(int32_t, intptr_t, intptr_t) override {
        mInside.Set();
        mRelease.Wait();
        mCallsEnded.fetch_add(1);
        return false;
    }
    platform::Event mInside{true, false};
    platform::Event mRelease{true, false};
    std::atomic<int> mCallsEnded{0};
};

// Once an unsubscribe returns, the receiver may be deleted: a call of it that another thread began
// before has ended by then, whether through the id's list or the all-messages receiver's.
TEST_F(MessageBusTest, AnUnsubscribeReturnsOnlyOnceCallsOnOtherThreadsHaveEnded) {
    // The sender broadcasts kIdA in both rounds. In the second one the call reaches the receiver
    // through the all-messages subscription.
    for (int32_t list : {kIdA, static_cast<int32_t>(kAllMessages)}) {
        SCOPED_TRACE(list);
        HeldReceiver held;
        SubscribeInternalMessage(list, &held);
        std::thread sender([] { BroadcastMessage(kIdA); });
        // The unsubscribe must start while the call is running. If it came first, the receiver
        // would not be called and there would be nothing to wait for.
        ASSERT_TRUE(held.mInside.Wait(static_cast<uint32_t>(testfiles::TimeBound(std::chrono::seconds(5)).count())));

        std::atomic<bool> returned{false};
        // Taken right after the unsubscribe returns: 0 would mean that it did not wait for the
        // held call. It is read only after the join and so needs no atomic.
        int callsEndedAtReturn = -1;
        std::thread leaver([&] {
            UnsubscribeInternalMessage(list, &held);
            callsEndedAtReturn = held.mCallsEnded;
            returned = true;
        });
        // Gives a wrongly early return time to show. On a slow machine the check may see less, but
        // it cannot fail without cause.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(returned);
        held.mRelease.Set();
        leaver.join();
        sender.join();
        EXPECT_EQ(callsEndedAtReturn, 1);
    }
}

// Receivers come and go (subscribed, unsubscribed, deleted) while another thread broadcasts to
// their id without pause: none is ever called after its deletion (AddressSanitizer and
// ThreadSanitizer builds catch such a call).
TEST_F(MessageBusTest, ReceiversDeletedRightAfterUnsubscribingAreNeverCalledAgain) {
    // The count is atomic because the sending thread raises it while the test's thread reads it.
    struct Counting : CMessageReceiver {
        bool OnMessage(int32_t, intptr_t, intptr_t) override {
            calls.fetch_add(1);
            return false;
        }
        std::atomic<int> calls{0};
    };
    Counting steady;  // keeps the id's list from running empty
    SubscribeInternalMessage(kIdA, &steady);
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop) BroadcastMessage(kIdA);
    });
    for (int i = 0; i < 2000; ++i) {
        auto* passing = new Counting;
        SubscribeInternalMessage(kIdA, passing);
        // Giving way in every fourth round varies how the two threads meet.
        if (i % 4 == 0) std::this_thread::yield();
        UnsubscribeInternalMessage(kIdA, passing);
        delete passing;
    }
    // On a loaded machine the loop may end before the sender ran at all.
    testfiles::WaitUntil([&] { return steady.calls != 0; }, std::chrono::seconds(2), std::chrono::microseconds(0));
    stop = true;
    sender.join();
    UnsubscribeInternalMessage(kIdA, &steady);
    EXPECT_GT(steady.calls, 0);
}

// A posted message that carries a reference-counted object keeps it alive until its receivers
// have returned; a discarded one lets it go as well.
TEST_F(MessageBusTest, APostedReferenceKeepsItsObjectUntilDeliveredOrDiscarded) {
    // The counter lives outside the object, so it can still be read after the destructor has
    // raised it.
    struct Counted : CReferenceCounter {
        explicit Counted(std::atomic<int>& deleted) : mDeleted(deleted) {}
        ~Counted() override { mDeleted.fetch_add(1); }
        std::atomic<int>& mDeleted;
    };
    for (bool deliver : {true, false}) {
        SCOPED_TRACE(deliver ? "delivered" : "discarded");
        std::atomic<int> deleted{0};
        auto* object = new Counted(deleted);
        object->AddRef();  // the poster's own reference
        int countInReceiver = -1;
        first.mHook = [&](int32_t, intptr_t p) {
            countInReceiver = reinterpret_cast<Counted*>(p)->GetReferenceCount();
        };
        // In the second round the receiver is already subscribed; subscribing again adds no second
        // delivery.
        SubscribeInternalMessage(kIdA, &first);
        std::thread worker([&] {
            PostBusReference(kIdA, object, 7);
            object->Release();  // the poster is done with it before the tick
        });
        worker.join();
        EXPECT_EQ(deleted, 0);
        if (deliver)
            DispatchPostedMessages();
        else
            DiscardPostedMessages();
        EXPECT_EQ(deleted, 1);
        if (deliver) {
            ASSERT_EQ(gCalls.size(), 1u);
            EXPECT_EQ(gCalls[0].p, reinterpret_cast<intptr_t>(object));
            // The count goes from 1 (the poster) to 2 (the post) and back to 1 when the poster
            // releases. The receiver thus sees the queue's own reference, which is dropped after
            // it returns.
            EXPECT_EQ(countInReceiver, 1);
        } else {
            EXPECT_TRUE(gCalls.empty());
        }
        gCalls.clear();
        // The hook refers to variables of this round and must not outlive them.
        first.mHook = nullptr;
    }
}

// Names match exactly, case included. An unknown name gives 1323, the id of kUnknown, so the two
// cannot be told apart, and one id may have two names, as 0 does.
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
