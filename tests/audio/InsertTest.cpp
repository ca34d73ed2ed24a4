/*
 * Checks how CInsert picks its targets and its tempo. Assign messages for the insert's unit attach
 * or detach entries of its target list, and the tempo comes from taps, from a source deck or from
 * a default of 120. Targets here only record a flag for each unit, and a bus listener collects the
 * notifications. Time comes from a fake clock, so the tap and hold rules can be stepped to the
 * exact millisecond by moving gNow and calling Run.
 */
#include "AudioTestSupport.h"
#include "MessageIds.h"
#include "audio/Insert.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>

#include <vector>

using namespace audiotest;

namespace {

// Not reset between tests, so only differences in time may be relied on, not the absolute value.
std::atomic<uint32_t> gNow{100000};
uint32_t FakeClock() { return gNow.load(); }

// Passes audio through untouched and counts tempo callbacks, so a test can tell a real change from
// a repeated update.
class TestInsert : public CInsert {
public:
    using CInsert::CInsert;
    float* Process(float* block, int32_t) override { return block; }
    void BPMChanged() override { ++mTempoChanges; }
    int mTempoChanges = 0;
};

class Target : public CInsertTarget {
public:
    // The id and deck are what an assign message is matched against: two targets may share an id,
    // as decks A and B do, and then differ by deck.
    Target(int32_t id, int32_t deck) {
        mDescriptorId = id;
        mDescriptorDeck = deck;
    }
    void Attach(CInsert* insert) override { mUnitFlags[insert->GetUnit()] = 1; }
    void Detach(CInsert* insert) override { mUnitFlags[insert->GetUnit()] = 0; }
    bool Attached(int32_t unit) const { return mUnitFlags[unit] != 0; }
};

class Notifications : public CMessageReceiver {
public:
    bool OnMessage(int32_t id, intptr_t p, intptr_t) override {
        if (id == kEffectAssignmentChanged) codes.push_back(static_cast<int32_t>(p));
        if (id == kUpdateEffectsChain) ++chainUpdates;
        return false;
    }
    std::vector<int32_t> codes;
    int chainUpdates = 0;
};

class CInsertTest : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        platform::SetMillisecondClockForTesting(&FakeClock);
        InitThreadStamp(gTaskScheduler);
        // Subscribed before the insert exists, since an insert can already notify while it is
        // being constructed.
        SubscribeInternalMessage(kEffectAssignmentChanged, &mNotifications);
        SubscribeInternalMessage(kUpdateEffectsChain, &mNotifications);
        mInsert = std::make_unique<TestInsert>(1);
        // The insert gets plain pointers to fixture members, so the targets have to outlive it.
        for (Target* t : {&mDeckA, &mDeckB, &mMix, &mAux}) mInsert->mTargets.PushBack(t);
    }
    void TearDown() override {
        // The insert goes first, while its targets, the fake clock and the listeners are still in
        // place.
        mInsert.reset();
        UnsubscribeInternalMessage(kEffectAssignmentChanged, &mNotifications);
        UnsubscribeInternalMessage(kUpdateEffectsChain, &mNotifications);
        platform::SetMillisecondClockForTesting(nullptr);
        DiscardPostedMessages();
        HubTest::TearDown();
    }
    // The default unit 1 matches the fixture's insert. The result tells whether a receiver took
    // the message.
    bool Press(int32_t id, int32_t deck, int32_t unit = 1) {
        return SendUserIOMessage(id, NewUserIOIntMessage(id, kDefaultDecks, deck, 1, unit), false);
    }

    Notifications mNotifications;
    Target mDeckA{kEffectSingleSouceAssign, 0};
    Target mDeckB{kEffectSingleSouceAssign, 1};
    Target mMix{kEffectMixAssign, 0};
    Target mAux{kEffectAuxAssign, 0};
    std::unique_ptr<TestInsert> mInsert;
};

}  // namespace

TEST_F(CInsertTest, AssignAttachesOneTargetAndPressingAgainRemovesIt) {
    EXPECT_TRUE(Press(kEffectSingleSouceAssign, 1));
    EXPECT_TRUE(mDeckB.Attached(1));
    EXPECT_FALSE(mDeckA.Attached(1));
    EXPECT_EQ(mInsert->GetCurrentTarget(), &mDeckB);
    // A single-source assignment sets both tempo sources to the chosen deck.
    EXPECT_EQ(mInsert->mTempoSources[0].load(), 1);
    EXPECT_EQ(mInsert->mTempoSources[1].load(), 1);

    Press(kEffectMixAssign, 0);
    EXPECT_TRUE(mMix.Attached(1));
    EXPECT_FALSE(mDeckB.Attached(1));
    Press(kEffectMixAssign, 0);
    EXPECT_FALSE(mMix.Attached(1));
    EXPECT_EQ(mInsert->GetCurrentTarget(), nullptr);
    Press(kEffectAuxAssign, 0);
    EXPECT_TRUE(mInsert->mAuxAssigned);
    Press(kEffectSingleSouceAssign, 0);
    // One code for each of the five presses: deck B 3, mix 0, mix again 0, aux 1, deck A 2. Deck
    // codes are 2 plus the deck index.
    EXPECT_EQ(mNotifications.codes, (std::vector<int32_t>{3, 0, 0, 1, 2}));
}

TEST_F(CInsertTest, OtherUnitsAndReleasesAreIgnored) {
    // Unit 2 is not this insert's, so the press is not taken. The next message has the right unit
    // but value 0, a release.
    EXPECT_FALSE(Press(kEffectMixAssign, 0, 2));
    SendUserIOMessage(kEffectMixAssign, NewUserIOIntMessage(kEffectMixAssign, kDefaultDecks, 0, 0, 1), false);
    EXPECT_FALSE(mMix.Attached(1));
    EXPECT_TRUE(mNotifications.codes.empty());
}

TEST_F(CInsertTest, MultiSourceTogglesADeckAndFollowsTheFirstAttachedDecksTempo) {
    mInsert->mDeckTempos[0] = 124.0f;
    mInsert->mDeckTempos[1] = 128.0f;
    Press(kEffectMultiSouceAssign, 1);
    EXPECT_TRUE(mDeckB.Attached(1));
    EXPECT_EQ(mInsert->mTempoSources[0].load(), 1);
    EXPECT_EQ(mInsert->mBPM, 128.0f);
    Press(kEffectMultiSouceAssign, 0);  // a second deck joins; the tempo stays with the first
    EXPECT_TRUE(mDeckA.Attached(1));
    EXPECT_TRUE(mDeckB.Attached(1));
    EXPECT_EQ(mInsert->mBPM, 128.0f);
    // Removing the deck that gives the tempo clears the source to -1; it is not handed on to deck
    // A. The chain update count of 3 is one for each press.
    Press(kEffectMultiSouceAssign, 1);
    EXPECT_FALSE(mDeckB.Attached(1));
    EXPECT_EQ(mInsert->mTempoSources[0].load(), -1);
    EXPECT_EQ(mNotifications.chainUpdates, 3);
}

TEST_F(CInsertTest, TempoComesFromTheLargerSourceDeckElse120) {
    EXPECT_EQ(mInsert->ChooseBPM(), 120.0f);
    mInsert->mDeckTempos[2] = 90.0f;
    mInsert->mTempoSources[0] = 0;
    // Sources 0 and 2 are both set, and the higher deck index wins, so deck 2's 90 is used.
    mInsert->mTempoSources[1] = 2;
    EXPECT_EQ(mInsert->ChooseBPM(), 90.0f);
    mInsert->UpdateBPM();
    EXPECT_EQ(mInsert->mBPM, 90.0f);
    EXPECT_EQ(mInsert->mTempoChanges, 1);
    mInsert->UpdateBPM();
    EXPECT_EQ(mInsert->mTempoChanges, 1);  // no change, no call
}

TEST_F(CInsertTest, TapsSetTheTempoAndHoldingThenSelectsOnlyTheTempoSource) {
    mInsert->mDeckTempos[0] = 100.0f;
    for (int tap = 0; tap < 4; ++tap) {  // 500 ms apart: 120 BPM from the third tap on
        // The argument is false when the button goes down and true when it comes up. Each pass is
        // one whole tap, and 60000 / 500 gives 120 BPM.
        mInsert->TapPressed(false);
        mInsert->TapPressed(true);
        gNow += 500;
    }
    EXPECT_EQ(mInsert->mTempoMode, 1);
    EXPECT_NEAR(mInsert->mBPM, 120.0f, 1e-3);

    Press(kEffectMixAssign, 0);
    EXPECT_TRUE(mMix.Attached(1));
    // Holding the tap button: 1000 ms after the press tap mode ends, 1000 ms later the next assign
    // press only picks the tempo-source deck.
    mInsert->TapPressed(false);
    EXPECT_TRUE(mInsert->IsActive());
    EXPECT_GT(mInsert->GetUrgency(gNow), 0.0f);
    // The clock alone changes nothing; the state moves on when Run sees the elapsed time. The
    // first 1000 ms end tap mode, and the second 1000 ms are counted from there, so 999 is one
    // short.
    gNow += 1000;
    mInsert->Run();
    EXPECT_EQ(mInsert->mTempoMode, 0);
    EXPECT_EQ(mInsert->mBPM, 120.0f);  // no source deck yet: the default
    gNow += 999;
    mInsert->Run();
    EXPECT_EQ(mInsert->mSelectOnly, 0);
    gNow += 1;
    mInsert->Run();
    EXPECT_EQ(mInsert->mSelectOnly, 1);
    EXPECT_FALSE(mInsert->IsActive());

    // Select-only lasts for one press: deck 0 becomes the tempo source and its 100 BPM applies,
    // the mix stays attached, and the flag drops back to 0.
    Press(kEffectSingleSouceAssign, 0);
    EXPECT_EQ(mInsert->mTempoSources[1].load(), 0);
    EXPECT_EQ(mInsert->mBPM, 100.0f);
    EXPECT_TRUE(mMix.Attached(1));  // the assignment stayed
    EXPECT_FALSE(mDeckA.Attached(1));
    EXPECT_EQ(mInsert->mSelectOnly, 0);
}

TEST_F(CInsertTest, SourceSelectorSendsTheAssignment) {
    auto select = [&](int32_t id, int32_t value) {
        SendUserIOMessage(id, NewUserIOIntMessage(id, kDefaultDecks, 0, value, 1), false);
    };
    SubscribeUserIOInput(kEffectSourceSelector, mInsert.get(), -1, kDefaultDecks);  // as the effect unit does
    SubscribeUserIOInput(kEffectSourceSelectorPioneer, mInsert.get(), -1, kDefaultDecks);
    select(kEffectSourceSelector, 1);
    EXPECT_TRUE(mDeckB.Attached(1));
    select(kEffectSourceSelector, 2);
    EXPECT_TRUE(mAux.Attached(1));
    // The same value means different things on the two selectors: 2 is aux on the first and mix on
    // this one, where aux is 3.
    select(kEffectSourceSelectorPioneer, 2);
    EXPECT_TRUE(mMix.Attached(1));
    select(kEffectSourceSelectorPioneer, 3);
    EXPECT_TRUE(mAux.Attached(1));
}

TEST_F(CInsertTest, ReplaysTheStoredAssignmentWhenMade) {
    mInsert.reset();
    Press(kEffectAuxAssign, 2);  // nobody listens yet; the hub keeps it
    // The constructor itself picks up the stored message. The target list is still empty at that
    // point, yet the aux flag is set and code 1 goes out once.
    TestInsert insert(1);
    EXPECT_TRUE(insert.mAuxAssigned);
    EXPECT_EQ(mNotifications.codes, (std::vector<int32_t>{1}));
}
