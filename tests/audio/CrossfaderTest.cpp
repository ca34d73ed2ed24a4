/*
 * Checks how a crossfader turns its position and curve settings into a gain for each of two sides,
 * and what else follows from a move: decks starting and stopping, and the mixer learning which
 * side is closed. The fixture puts one fader on each side, with a deck behind each. Tests either
 * write the crossfader's fields and call Update, or bind it and send messages through the UserIO
 * hub, which recompute the gains without that call. After binding, most tests drain the hub's
 * queue first, so that restored settings cannot land on top of the values they send.
 */
#include "../support/DeckTestSupport.h"
#include "AudioTestSupport.h"
#include "MessageIds.h"
#include "audio/Crossfader.h"
#include "audio/Fader.h"
#include "audio/NativeMixer.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>

using namespace audiotest;

namespace {

class CCrossfaderTest : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        for (int i = 0; i < 2; ++i) {
            mDecks.mDecoders[i] = &mDecoders[i];
            // Fader start acts only on a deck with a song.
            mSongs[i] = std::make_unique<decktest::MemoryDeck>(mDecoders[i], std::vector<float>(2048, 0.0f), 44100.0);
        }
        gDeckManager = &mDecks;
        mCrossfader.AddFaderToSide(&mFaderA, 0);
        mCrossfader.AddFaderToSide(&mFaderB, 1);
        Tick();
    }
    // The global and the songs refer to members of the fixture, so they are dropped while the
    // decks still exist.
    void TearDown() override {
        gDeckManager = nullptr;
        for (auto& song : mSongs) song.reset();
        HubTest::TearDown();
    }

    // Goes through the hub, so it moves the crossfader only after BindPosition(kCrossfader).
    void SetPosition(float p) { SendUserIOFloatMessage(kCrossfader, 0, p, kDefaultDecks); }

    CDeckManager mDecks;
    CTurntableDecoder mDecoders[2];
    std::unique_ptr<decktest::MemoryDeck> mSongs[2];
    CFader mFaderA{0};
    CFader mFaderB{1};
    // Declared after the faders so that it is destroyed before them, as it is given their
    // addresses.
    CCrossfader mCrossfader;
};

}  // namespace

TEST_F(CCrossfaderTest, CurvesGiveTheSideGains) {
    struct Case {
        int32_t mode;
        float width;
        float power;
        float position;
        float gainA;
        float gainB;
    };
    // The linear rows fit one rule. Take the distance from the end where a side is closed: the
    // position for B, 1 minus the position for A. From the curve width on, the gain is 1; below
    // it, the gain is (distance - 0.01) / width, but at least 0. At position 0.25 and width 0.5, B
    // gets 0.24 / 0.5 = 0.48 and A, at 0.75, gets 1. The power rows raise the distance to the
    // power: 0.5 squared is 0.25.
    const Case cases[] = {
        {CCrossfader::kLinearCurve, 0.5f, 0.5f, 0.25f, 1.0f, 0.48f},
        {CCrossfader::kLinearCurve, 0.5f, 0.5f, 0.75f, 0.48f, 1.0f},
        {CCrossfader::kLinearCurve, 0.5f, 0.5f, 0.5f, 1.0f, 1.0f},
        {CCrossfader::kLinearCurve, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f},  // not below 0
        {CCrossfader::kLinearCurve, 1.0f, 0.5f, 1.0f, 0.0f, 1.0f},
        {CCrossfader::kLinearCurve, 1.0f, 0.5f, 0.5f, 0.49f, 0.49f},
        {CCrossfader::kPowerCurve, 0.5f, 2.0f, 0.5f, 0.25f, 0.25f},
        {CCrossfader::kPowerCurve, 0.5f, 1.0f, 0.2f, 0.8f, 0.2f},
        {CCrossfader::kDisabled, 0.5f, 2.0f, 0.0f, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        mCrossfader.mCurveMode = c.mode;
        mCrossfader.mCurveWidth = c.width;
        mCrossfader.mCurvePower = c.power;
        mCrossfader.mPosition = c.position;
        // Writing the fields does not by itself reach the faders; Update works out the gains and
        // hands them over as targets.
        mCrossfader.Update();
        EXPECT_NEAR(mCrossfader.GetGainA(), c.gainA, 1e-6) << c.mode << " " << c.position;
        EXPECT_NEAR(mCrossfader.GetGainB(), c.gainB, 1e-6) << c.mode << " " << c.position;
        EXPECT_NEAR(mFaderA.GetTargetGain(), c.gainA, 1e-6);
        EXPECT_NEAR(mFaderB.GetTargetGain(), c.gainB, 1e-6);
    }
}

TEST_F(CCrossfaderTest, MessagesMoveThePositionAndTheCurve) {
    mCrossfader.BindPosition(kCrossfader);
    mCrossfader.BindCurve();
    Tick();  // the restored settings arrive first
    // The curve value runs against the width: 1 gives the narrowest, which stays above 0, and 0
    // gives the full width of 1 that the gains below rely on.
    SendUserIOFloatMessage(kCrossfaderCurve, 0, 1.0f, kDefaultDecks);
    EXPECT_NEAR(mCrossfader.mCurveWidth.load(), 0.0012f, 1e-7);
    SendUserIOFloatMessage(kCrossfaderCurve, 0, 0.0f, kDefaultDecks);
    EXPECT_NEAR(mCrossfader.mCurveWidth.load(), 1.0f, 1e-7);
    SetPosition(0.3f);
    // With width 1 these are 0.3 - 0.01 and 0.7 - 0.01.
    EXPECT_NEAR(mFaderB.GetTargetGain(), 0.29, 1e-6);
    EXPECT_NEAR(mFaderA.GetTargetGain(), 0.69, 1e-6);

    SendUserIOFloatMessage(kCrossFaderCurvePower, 0, 1.0f, kDefaultDecks);
    EXPECT_NEAR(mCrossfader.mCurvePower.load(), 0.1f, 1e-6);
    // Changing the function alone recomputes the gains at the position already set: 0.3 to the
    // power 0.1 is about 0.887.
    SendUserIOIntMessage(kCrossFaderCurveFunction, 0, CCrossfader::kPowerCurve, kDefaultDecks);
    EXPECT_NEAR(mFaderB.GetTargetGain(), std::pow(0.3, 0.1), 1e-6);

    // Reading back undoes the mapping: the stored power 0.1 is reported as the 1.0 that was sent,
    // and the width 1.0 as 0.0. The caller owns the returned message.
    std::unique_ptr<UserIO_MessageData> power(mCrossfader.GetOutputValue(nullptr, kCrossFaderCurvePower, 0, 0));
    EXPECT_NEAR(power->GetValue(), 1.0f, 1e-6);
    std::unique_ptr<UserIO_MessageData> curve(mCrossfader.GetOutputValue(nullptr, kCrossfaderCurve, 0, 0));
    EXPECT_NEAR(curve->GetValue(), 0.0f, 1e-6);
}

TEST_F(CCrossfaderTest, ReverseSwapsTheSidesAndDisableOpensBoth) {
    mCrossfader.BindPosition(kCrossfader);
    Tick();  // the restored settings arrive first
    SetPosition(0.0f);
    EXPECT_EQ(mFaderB.GetTargetGain(), 0.0);
    SendUserIOIntMessage(kCrossfaderReverse, 0, 1, kDefaultDecks);  // a press flips
    EXPECT_EQ(mFaderA.GetTargetGain(), 0.0);
    EXPECT_EQ(mFaderB.GetTargetGain(), 1.0);
    std::unique_ptr<UserIO_MessageData> reversed(mCrossfader.GetOutputValue(nullptr, kCrossfaderReverse, 0, 0));
    EXPECT_EQ(reversed->GetInt(), 1);

    auto* state = NewUserIOIntMessage(kCrossfaderReverse, kDefaultDecks, 0, 1, 0);
    state->set_absolute = 1;  // a state, not a press: stays reversed
    SendUserIOMessage(kCrossfaderReverse, state, false);
    EXPECT_TRUE(mCrossfader.mReversed.load());

    // The position is still 0 and reverse still on, so B closing again shows that the lock
    // overrides the swap.
    mCrossfader.mAssignmentLocked = true;  // the assignment wins over reverse
    mCrossfader.Update();
    EXPECT_EQ(mFaderB.GetTargetGain(), 0.0);

    SendUserIOIntMessage(kCrossfaderDisable, 0, 1, kDefaultDecks);
    EXPECT_EQ(mFaderA.GetTargetGain(), 1.0);
    EXPECT_EQ(mFaderB.GetTargetGain(), 1.0);
    SendUserIOIntMessage(kCrossfaderDisable, 0, 0, kDefaultDecks);
    EXPECT_EQ(mCrossfader.mCurveMode.load(), CCrossfader::kLinearCurve);
}

TEST_F(CCrossfaderTest, OnlyTheMainCrossfaderTakesReverseAndDisable) {
    mCrossfader.BindPosition(kMonitorCrossfader);
    // Handed straight to the handler, so the check does not depend on which ids were registered.
    // The temporary pointer frees the message once the call returns.
    mCrossfader.OnUserIOMessage(kCrossfaderReverse, std::unique_ptr<UserIO_MessageData>(
                                                        NewUserIOIntMessage(kCrossfaderReverse, 0, 0, 1, 0)).get());
    EXPECT_FALSE(mCrossfader.mReversed.load());
    SendUserIOFloatMessage(kMonitorCrossfader, 0, 1.0f, kDefaultDecks);
    EXPECT_EQ(mFaderA.GetTargetGain(), 0.0);
}

TEST_F(CCrossfaderTest, SidesAndAssignment) {
    EXPECT_EQ(mCrossfader.SideOf(&mFaderA), 0);
    EXPECT_EQ(mCrossfader.SideOf(&mFaderB), 1);
    // At position 1 side A is closed and B open, so the moved fader has to drop from 1 to 0
    // without another Update.
    mCrossfader.mPosition = 1.0f;
    mCrossfader.Update();
    mCrossfader.AddFaderToSide(&mFaderB, 0);  // moves, and takes side A's gain at once
    EXPECT_EQ(mCrossfader.SideOf(&mFaderB), 0);
    EXPECT_EQ(mFaderB.GetTargetGain(), 0.0);
    mCrossfader.RemoveFader(&mFaderB);
    EXPECT_EQ(mCrossfader.SideOf(&mFaderB), -1);
    EXPECT_EQ(mCrossfader.SideOf(nullptr), -1);
}

TEST_F(CCrossfaderTest, FaderStartOpensAndClosesTheSidesDecks) {
    mCrossfader.BindPosition(kCrossfader);
    Tick();  // the restored settings arrive first
    // Fader start has to be switched on first; while it is off, the enable messages below leave
    // the decks unchanged.
    mCrossfader.SetFaderStart(true, false);
    // The second argument picks the side, and the setting lands on the deck of the fader assigned
    // there.
    SendUserIOIntMessage(kFaderStartEnable, 0, 1, kDefaultDecks);  // side A
    SendUserIOIntMessage(kFaderStartEnable, 1, 1, kDefaultDecks);  // side B
    EXPECT_EQ(mDecoders[0].mFaderStartEnabled, 1);
    EXPECT_EQ(mDecoders[1].mFaderStartEnabled, 1);

    SetPosition(0.0f);  // side B closes: its deck stops
    EXPECT_TRUE(mDecoders[0].IsPlaying());
    EXPECT_FALSE(mDecoders[1].IsPlaying());
    SetPosition(0.5f);  // from the end into the middle: both open
    EXPECT_TRUE(mDecoders[0].IsPlaying());
    EXPECT_TRUE(mDecoders[1].IsPlaying());
    // Stopped by hand, so that a wrong restart during the next move would show.
    mDecoders[1].mPlaying = false;
    SetPosition(0.6f);  // moves inside the middle: nothing happens
    EXPECT_FALSE(mDecoders[1].IsPlaying());
    SetPosition(1.0f);  // side A closes
    EXPECT_FALSE(mDecoders[0].IsPlaying());
    // Deck 1 was stopped by hand, so reaching B's end must have started it again.
    EXPECT_TRUE(mDecoders[1].IsPlaying());
}

TEST_F(CCrossfaderTest, FaderStartIsIgnoredWhileOff) {
    mCrossfader.BindPosition(kCrossfader);
    Tick();  // the restored settings arrive first
    SendUserIOIntMessage(kFaderStartEnable, 0, 1, kDefaultDecks);
    EXPECT_EQ(mDecoders[0].mFaderStartEnabled, 0);
    // With fader start on, this same move would start deck 0.
    SetPosition(0.0f);
    EXPECT_FALSE(mDecoders[0].IsPlaying());
}

TEST_F(CCrossfaderTest, MainCrossfaderTellsTheMixerWhichSideIsClosed) {
    CNativeMixer mixer;
    gNativeMixer = &mixer;
    mCrossfader.BindPosition(kCrossfader);
    Tick();  // the restored settings arrive first
    // Position 1 closes side A, which is index 0; returning to the middle has to clear the flag
    // again.
    SetPosition(1.0f);
    EXPECT_TRUE(mixer.mCrossfaderSideClosed[0].load());
    EXPECT_FALSE(mixer.mCrossfaderSideClosed[1].load());
    SetPosition(0.5f);
    EXPECT_FALSE(mixer.mCrossfaderSideClosed[0].load());
    // The mixer is local to this test, so the global must not outlive it.
    gNativeMixer = nullptr;
}

TEST_F(CCrossfaderTest, SettingNames) {
    mCrossfader.BindPosition(kCrossfader);
    mCrossfader.BindCurve();
    Tick();  // the restored settings arrive first
    struct Case {
        int32_t id;
        const char16_t* name;
        int32_t persist;
        int32_t kind;
    };
    const Case cases[] = {
        {kCrossfaderReverse, u"Audio_Crossfader_Reversed", 1, 0},
        {kCrossfaderDisable, u"crossfader disable", 0, 0},
        {kCrossfaderCurve, u"Audio_Crossfader_Curve", 1, 1},
        {kCrossFaderCurvePower, u"crossfader curve power", 0, 1},
    };
    for (const Case& c : cases) {
        // Starts at a value no row expects, so a call that fails to write it is caught.
        int32_t persist = -1;
        EXPECT_EQ(mCrossfader.GetSettingName(c.id, 0, 0, persist), c.name);
        EXPECT_EQ(persist, c.persist);
        // Kind 0 goes with the ids sent as int messages in these tests, and kind 1 with those sent
        // as floats.
        EXPECT_EQ(mCrossfader.GetValueKind(c.id), c.kind);
    }
}
