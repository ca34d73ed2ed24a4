// The velocity managers: the speed a deck's rate, reverse and quartz give, the setters that switch
// quartz off, the master clock's rate under a nudge, following and the master clock's lifetime.
// The audio callback's passes run on a thread marked real-time.
#include "../support/BusSpy.h"
#include "../support/DeckTestSupport.h"
#include "MessageIds.h"
#include "deck/TurntableDecoder.h"
#include "deck/VelocityManager.h"
#include "platform/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

void Passes() {
    platform::RealtimeThreadScope realtime;
    RunVelocityPassesBeforeRender();
    UpdateVelocityPositionsAfterRender(256, 44100.0);
}

}  // namespace

TEST(VelocityManager, QuartzGivesExactlyTheSongsSpeedAndEverySpeedSetterSwitchesItOff) {
    CTurntableDecoder deck;
    CVelocityManager& v = deck.mVelocity;
    v.SetRate(1.37);
    v.SetQuartzLock(true);
    Passes();
    EXPECT_EQ(v.mSignedSpeed.load(), 1.0);
    EXPECT_EQ(deck.GetPitch(), 1.0);
    v.SetReverse(true);  // switches quartz off: the rate, reversed
    Passes();
    EXPECT_EQ(v.mSignedSpeed.load(), -1.37);
    v.SetQuartzLock(true);
    Passes();
    EXPECT_EQ(v.mSignedSpeed.load(), -1.0);

    struct Case {
        const char* what;
        std::function<void(CVelocityManager&)> call;
    };
    const Case offs[] = {
        {"SetRate", [](CVelocityManager& m) { m.SetRate(0.9); }},
        {"NudgeRate", [](CVelocityManager& m) { m.NudgeRate(0.01); }},
        {"SetKeyShift", [](CVelocityManager& m) { m.SetKeyShift(3); }},
        {"SetReverse", [](CVelocityManager& m) { m.SetReverse(true); }},
        {"TryFollow of itself", [](CVelocityManager& m) { m.TryFollow(nullptr); }},
    };
    for (const Case& c : offs) {
        SCOPED_TRACE(c.what);
        CTurntableDecoder other;
        other.mVelocity.SetQuartzLock(true);
        c.call(other.mVelocity);
        EXPECT_FALSE(other.mVelocity.mQuartz.load());
    }
}

TEST(VelocityManager, KeyShiftIsHeldToAnOctaveAndTheTargetOnlyMovesOnceValid) {
    CVelocityManager v;
    v.SetKeyShift(20);
    EXPECT_EQ(v.mKeyShift.load(), 12);
    v.SetKeyShift(-20);
    EXPECT_EQ(v.mKeyShift.load(), -12);

    // The first target only makes the target valid; later ones move it.
    v.SetTargetRate(1.5);
    EXPECT_TRUE(v.mTargetValid.load());
    EXPECT_EQ(v.mTargetRate.load(), 1.0);
    v.SetTargetRate(1.5);
    EXPECT_EQ(v.mTargetRate.load(), 1.5);
    // A rate while a valid target is more than 0.005 away moves only the target.
    v.SetRate(1.2);
    EXPECT_EQ(v.mRate.load(), 1.0);
    EXPECT_EQ(v.mTargetRate.load(), 1.2);
    v.SetTargetRate(1.003);
    v.SetRate(1.1);  // the target was near the rate: the rate follows
    EXPECT_EQ(v.mRate.load(), 1.1);
    EXPECT_EQ(v.mTargetRate.load(), 1.1);
}

// Two decks: one that has a follower re-links, so the master clock takes its tempo and speed and
// the follower follows the clock. A nudge on the follower then moves the clock, held to 2.
TEST(VelocityManager, ANudgeWhileFollowingTheMasterClockMovesTheClocksRateHeldToTwo) {
    CTurntableDecoder leaderDeck, followerDeck;
    decktest::MemoryDeck leaderSong(leaderDeck, std::vector<float>(2 * 4410, 0.0f), 44100.0, false);
    decktest::MemoryDeck followerSong(followerDeck, std::vector<float>(2 * 4410, 0.0f), 44100.0, false);
    leaderSong.song->SetTempo(124.0);
    followerSong.song->SetTempo(120.0);
    CVelocityManager& leader = leaderDeck.mVelocity;
    CVelocityManager& follower = followerDeck.mVelocity;
    Passes();  // the BPMs
    follower.TryFollow(&leader);
    EXPECT_EQ(follower.GetLeader(), &leader);
    leader.SetRate(1.1);
    Passes();  // its speed
    leader.RequestRelink();
    EXPECT_FALSE(leader.mRelink.load());  // it follows itself: nothing to re-link
    follower.RequestRelink();
    EXPECT_TRUE(follower.mRelink.load());
    leader.mRelink = true;  // a load on the leader asks for it
    Passes();
    CGhostVelocityManager* clock = gMasterVelocityManager.load();
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(follower.GetLeader(), clock);
    EXPECT_EQ(clock->mBpm.load(), 124.0);
    EXPECT_DOUBLE_EQ(clock->mRate.load(), 1.1);

    const double own = follower.mRate.load();
    follower.NudgeRate(0.5);
    EXPECT_DOUBLE_EQ(clock->mRate.load(), 1.6);
    EXPECT_EQ(follower.mRate.load(), own);
    follower.NudgeRate(0.5);
    EXPECT_EQ(clock->mRate.load(), 2.0);
    leader.NudgeRate(5.0);  // following itself: its own rate, held to 1000
    EXPECT_DOUBLE_EQ(leader.mRate.load(), 6.1);
}

TEST(VelocityManager, DecksWithoutATempoDoNotFollowAndANewLeaderIsAnnouncedOnce) {
    DiscardPostedMessages();
    BusSpy spy({kDisplayMasterClock});
    CVelocityManager a, b;
    CGhostVelocityManager* clock = gMasterVelocityManager.load();
    ASSERT_NE(clock, nullptr);
    b.TryFollow(&a);  // neither has a BPM nor a grid
    EXPECT_EQ(b.GetLeader(), &b);
    EXPECT_FALSE(b.mFollowed.load());

    clock->mBpm = 120.0;
    b.mBpm = 100.0;
    b.mControllerMode = kNS6Mode;  // the mode that shows the master clock
    b.TryFollow(clock);
    EXPECT_EQ(b.GetLeader(), clock);
    EXPECT_TRUE(b.mFollowed.load());
    EXPECT_EQ(clock->GetFollowerCount(), 1);
    b.SetLeader(clock);  // already its leader: nothing
    b.SetLeader(nullptr);
    b.SetLeader(nullptr);
    EXPECT_EQ(clock->GetFollowerCount(), 0);
    EXPECT_EQ(spy.Count(kDisplayMasterClock), 0);  // posted, not yet delivered
    DispatchPostedMessages();
    EXPECT_EQ(spy.Count(kDisplayMasterClock, 1), 1);
    EXPECT_EQ(spy.Count(kDisplayMasterClock, 0), 1);
}

// The master clock has one owner, the list of every manager: a deck's manager that goes takes it
// along only when it was the last one, so the decks that follow it never follow a deleted clock;
// a deck that followed a deleted deck follows itself.
TEST(VelocityManager, TheMasterClockOutlivesEveryManagerThatCouldFollowIt) {
    ASSERT_EQ(gMasterVelocityManager.load(), nullptr);
    auto first = std::make_unique<CTurntableDecoder>();
    CGhostVelocityManager* clock = gMasterVelocityManager.load();
    ASSERT_NE(clock, nullptr);
    auto second = std::make_unique<CTurntableDecoder>();
    auto third = std::make_unique<CTurntableDecoder>();
    EXPECT_EQ(gMasterVelocityManager.load(), clock);
    second->mVelocity.mBpm = 120.0;
    clock->mBpm = 120.0;
    second->mVelocity.TryFollow(clock);
    third->mVelocity.mBpm = 100.0;
    first->mVelocity.mBpm = 90.0;
    third->mVelocity.TryFollow(&first->mVelocity);
    ASSERT_EQ(third->mVelocity.GetLeader(), &first->mVelocity);

    first.reset();  // not the last: the clock stays, and its follower follows itself
    EXPECT_EQ(gMasterVelocityManager.load(), clock);
    EXPECT_EQ(third->mVelocity.GetLeader(), &third->mVelocity);
    Passes();  // ASan: the clock and the followers are all alive
    EXPECT_EQ(second->mVelocity.GetLeader(), clock);
    second->mVelocity.NudgeRate(0.1);
    third.reset();
    second.reset();
    EXPECT_EQ(gMasterVelocityManager.load(), nullptr);
    Passes();
}

// Outside sync the deck's speed is the signed rate; in sync the tick's ApplyTempo sets it.
TEST(VelocityManager, TheSpeedFollowsTheRateOnlyWhileTheDeckIsOutOfSync) {
    CTurntableDecoder deck;
    deck.mVelocity.SetRate(0.8);
    deck.mVelocity.SetReverse(true);
    Passes();
    EXPECT_EQ(deck.GetPitch(), -0.8);
    deck.SetSyncMode(CSyncableObject::kTempoSync, false);
    deck.SetSyncLock(true);
    deck.mPitch = 1.25;
    Passes();
    EXPECT_EQ(deck.GetPitch(), 1.25);
    EXPECT_DOUBLE_EQ(deck.mVelocity.mCurrentTempo.load(), 0.0);  // no song: no tempo
}
