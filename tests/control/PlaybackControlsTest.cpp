// The transport controls of the decks as a controller, a key or an on-screen button drives them:
// UserIO messages sent through the hub reach the controls that the deck manager makes with its
// decks, and the outputs come back through the hub's poll. Deck A holds a 40-second song held in
// memory, loaded by CDeckManager::LoadSong with its reader thread; the deck renders block by block
// as the audio thread does, on a thread marked real-time. The test's clock stands still unless the
// test moves it, so the reader's position reports are exact.
#include "../gui/ControlFixture.h"
#include "../support/DeckTestSupport.h"
#include "MessageIds.h"
#include "control/UserIOPlaybackControls.h"
#include "core/LayoutMode.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "deck/UserOutputMessageReceiver.h"
#include "gui/Canvas.h"
#include "gui/GUIButton.h"
#include "gui/InputState.h"
#include "gui/LayoutManager.h"
#include "media/SongInfo.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "userio/UserIOMessageReceiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <vector>

namespace {

constexpr double kSongSeconds = 40.0;
constexpr int32_t kModeConnected = 0;

std::atomic<uint32_t> gClock{50000};
uint32_t TestClock() { return gClock.load(); }

class PlaybackControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetMillisecondClockForTesting(&TestClock);
        DestroyUserIOHub();
        DiscardPostedMessages();
        SetCurrentLayoutMode(kModeConnected);
        gDeckManager = mManager = new CDeckManager(CDeckManager::kMaxDecks);
        mSong = new decktest::CLoadableMemorySong(std::vector<float>(2 * static_cast<size_t>(kSongSeconds * 44100.0), 0.0f),
                                                  44100.0);
        mSong->AddRef();
        mManager->LoadSong(0, mSong, nullptr, true, nullptr);
        ASSERT_EQ(mManager->GetSong(0), mSong);
        // Every output of deck A.
        mOutputs = std::make_unique<UserOutputRecorder>(
            0, 0,
            std::initializer_list<int32_t>{kPlayPause, kPlay, kPause, kCue, kCueStutter, kCueDenon, kCensor,
                                           kReversePlay, kCensorReverse, kSlipPlayMode, kFaderStartEnable,
                                           kSongEnding, kSongProgress});
    }
    void TearDown() override {
        mOutputs.reset();
        gDeckManager = nullptr;
        delete mManager;
        mSong->Release();
        DiscardPostedMessages();
        DestroyUserIOHub();
        SetCurrentLayoutMode(-1);
        platform::SetMillisecondClockForTesting(nullptr);
    }

    CTurntableDecoder& Deck() { return *mManager->GetDecoder(0); }
    double Position() { return Deck().mPlayPosition.load(); }
    static bool Send(int32_t id, int32_t value, int32_t deck = 0) {
        return SendUserIOMessage(id, NewUserIOIntMessage(id, kDefaultDecks, deck, value, 0), false);
    }
    static bool SendFloat(int32_t id, float value) {
        return SendUserIOMessage(id, NewUserIOFloatMessage(id, kDefaultDecks, 0, value), false);
    }
    void Render(int32_t blocks) { decktest::RenderBlocks(Deck(), blocks); }
    void StandAt(double seconds) { decktest::StandAt(Deck(), seconds); }
    void PlayFrom(double seconds) { decktest::PlayFrom(Deck(), seconds); }

    CDeckManager* mManager = nullptr;
    decktest::CLoadableMemorySong* mSong = nullptr;
    std::unique_ptr<UserOutputRecorder> mOutputs;
};

}  // namespace

// kPlayPause plays a paused deck and pauses a playing one with the brake, so that it slows down
// over the next blocks; kPlayWithoutBraking stops it at once. The release does nothing.
TEST_F(PlaybackControlsTest, PlayPausePlaysThenPausesWithTheBrakeAndTheOtherPausesAtOnce) {
    StandAt(5.0);
    EXPECT_TRUE(Send(kPlayPause, 1));
    EXPECT_FALSE(Send(kPlayPause, 0));
    EXPECT_FALSE(Deck().IsPaused());
    EXPECT_TRUE(Deck().IsPlayWanted());
    Render(20);
    EXPECT_NEAR(Deck().GetSpeed(), 1.0, 1e-9);
    EXPECT_EQ(mOutputs->Int(kPlayPause), 1);
    EXPECT_EQ(mOutputs->Int(kPause), 0);

    EXPECT_TRUE(Send(kPlayPause, 1));
    EXPECT_TRUE(Deck().IsPaused());
    EXPECT_EQ(Deck().GetBrakeFraction(), 1.0);
    Render(1);
    const double braking = Deck().GetSpeed();
    EXPECT_GT(braking, 0.5);
    EXPECT_LT(braking, 1.0);
    Render(1000);  // 0.73 s, beyond the brake time
    EXPECT_EQ(Deck().GetSpeed(), 0.0);
    EXPECT_EQ(mOutputs->Int(kPlay), 0);
    EXPECT_EQ(mOutputs->Int(kPause), 1);

    EXPECT_TRUE(Send(kPlayWithoutBraking, 1));
    Render(20);
    ASSERT_FALSE(Deck().IsPaused());
    EXPECT_TRUE(Send(kPlayWithoutBraking, 1));
    Render(1);  // the frames' step falls to 0 within this block
    EXPECT_EQ(Deck().GetSpeed(), 0.0);
    const double stopped = Position();
    Render(10);
    EXPECT_EQ(Position(), stopped);
}

// kPlay and kPause set the state rather than toggle it.
TEST_F(PlaybackControlsTest, PlayAndPauseSetTheStateWhateverItWas) {
    StandAt(5.0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(Send(kPlay, 1));
        EXPECT_FALSE(Deck().IsPaused());
        EXPECT_TRUE(Deck().IsPlayWanted());
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(Send(kPause, 1));
        EXPECT_TRUE(Deck().IsPaused());
        EXPECT_FALSE(Deck().IsPlayWanted());
    }
}

// On a stopped deck 2 s past its cue point the cue button sets the cue point there. Pressed again,
// now at the cue point, it plays from there while held and the release returns to it and pauses. On
// a playing deck it returns to the cue point and pauses at once.
TEST_F(PlaybackControlsTest, CueSetsTheCueOnAStoppedDeckThenPlaysWhileHeldAndReturnsOnRelease) {
    Deck().mCuePointMs = 10000.0;
    StandAt(12.0);
    EXPECT_EQ(mOutputs->Int(kCue), 2);  // stopped away from the cue point
    EXPECT_EQ(mOutputs->Int(kCueDenon), 0);
    EXPECT_TRUE(Send(kCue, 1));
    Render(1);
    EXPECT_DOUBLE_EQ(Deck().GetCuePointMs(), 12000.0);
    EXPECT_TRUE(Send(kCue, 0));
    Render(1);
    EXPECT_TRUE(Deck().IsPaused());
    EXPECT_DOUBLE_EQ(Position(), 12.0);
    EXPECT_EQ(mOutputs->Int(kCue), 1);
    EXPECT_EQ(mOutputs->Int(kCueDenon), 1);

    EXPECT_TRUE(Send(kCue, 1));
    EXPECT_TRUE(Deck().mCueHeld.load());
    Render(100);
    EXPECT_FALSE(Deck().IsPaused());
    EXPECT_NEAR(Position(), 12.0 + 100 * 32 / 44100.0, 0.001);
    EXPECT_TRUE(Send(kCue, 0));
    EXPECT_FALSE(Deck().mCueHeld.load());
    EXPECT_TRUE(Deck().IsPaused());
    EXPECT_DOUBLE_EQ(Position(), 12.0);

    PlayFrom(20.0);
    Render(10);
    EXPECT_TRUE(Send(kCue, 1));
    EXPECT_TRUE(Deck().IsPaused());
    EXPECT_DOUBLE_EQ(Position(), 12.0);
    EXPECT_DOUBLE_EQ(Deck().GetCuePointMs(), 12000.0);
}

// A play pressed while the cue is held takes the preview over: the release leaves the deck playing.
// A cue stutter restarts from the cue point and keeps playing after its release.
TEST_F(PlaybackControlsTest, PlayDuringAHeldCueAndCueStutterKeepTheDeckPlaying) {
    Deck().mCuePointMs = 8000.0;
    StandAt(8.0);
    Send(kCue, 1);
    Render(10);
    EXPECT_EQ(mOutputs->Int(kPlayPause), 2);  // the preview is not play
    EXPECT_TRUE(Send(kPlayPause, 1));
    Send(kCue, 0);
    Render(10);
    EXPECT_FALSE(Deck().IsPaused());
    EXPECT_GT(Position(), 8.0 + 19 * 32 / 44100.0);
    EXPECT_EQ(mOutputs->Int(kPlayPause), 1);

    PlayFrom(15.0);
    EXPECT_TRUE(Send(kCueStutter, 1));
    EXPECT_DOUBLE_EQ(Position(), 8.0);
    EXPECT_FALSE(Send(kCueStutter, 0));
    Render(10);
    EXPECT_FALSE(Deck().IsPaused());
    EXPECT_NEAR(Position(), 8.0 + 10 * 32 / 44100.0, 1e-4);
}

// The song-ending lamp lights while less than 30 s remain, by the reader's play position; the
// progress is that position over the song's length.
TEST_F(PlaybackControlsTest, SongEndingIsOneWithTwentyNineSecondsLeftAndZeroWithThirtyOne) {
    PlayFrom(kSongSeconds - 31.0);
    EXPECT_EQ(mOutputs->Int(kSongEnding), 0);
    EXPECT_NEAR(mOutputs->Float(kSongProgress), 9.0 / kSongSeconds, 0.001);
    PlayFrom(kSongSeconds - 29.0);
    EXPECT_EQ(mOutputs->Int(kSongEnding), 1);
    EXPECT_NEAR(mOutputs->Float(kSongProgress), 11.0 / kSongSeconds, 0.001);
    // An empty deck has neither.
    mManager->LoadSong(0, nullptr, nullptr, true, nullptr);
    EXPECT_EQ(mOutputs->Int(kSongEnding), 0);
    EXPECT_EQ(mOutputs->Float(kSongProgress), 0.0f);
    EXPECT_EQ(mOutputs->Int(kCue), 0);
}

// The touch strip seeks to its position in the song. On the controller whose strip reports 17 to
// 6400 the raw value is scaled (17 is the start, 6400 the end); elsewhere the value is the position.
// Positions outside 0..1 do not seek.
TEST_F(PlaybackControlsTest, TouchSeekMovesToThePositionOfTheStrip) {
    struct Case {
        const char* what;
        int32_t mode;
        bool integer;
        float value;
        double expected;  // s, negative: no seek from 20 s
    };
    const Case cases[] = {
        {"strip low end", kDDJS1Mode - kConnectedMode, true, 17, 0.0},
        {"strip high end", kDDJS1Mode - kConnectedMode, true, 6400, kSongSeconds},
        {"strip middle", kDDJS1Mode - kConnectedMode, true, 3208, 3191.0 / 6383.0 * kSongSeconds},
        {"strip below its range", kDDJS1Mode - kConnectedMode, true, 10, -1.0},
        {"a quarter", kModeConnected, false, 0.25f, kSongSeconds / 4.0},
        {"the end", kModeConnected, false, 1.0f, kSongSeconds},
        {"beyond the end", kModeConnected, false, 1.5f, -1.0},
        {"before the start", kModeConnected, false, -0.1f, -1.0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        SetCurrentLayoutMode(test.mode);
        StandAt(20.0);
        EXPECT_TRUE(test.integer ? Send(kTouchSeek, static_cast<int32_t>(test.value)) : SendFloat(kTouchSeek, test.value));
        EXPECT_NEAR(Position(), test.expected < 0.0 ? 20.0 : test.expected, 1e-4);
    }
}

// On the strip controller the strip with the deck's shift held belongs to the library and does not
// seek; after the shift is let go the strip stays quiet for 2 s, so that a finger sliding on does not
// throw the deck about. A deck locked while it plays is not moved either.
TEST_F(PlaybackControlsTest, TheStripWithShiftAndJustAfterItAndOnALockedPlayingDeckDoesNotSeek) {
    SetCurrentLayoutMode(kDDJS1Mode - kConnectedMode);
    StandAt(20.0);
    EXPECT_FALSE(Send(kShift, 1));  // others see the shift too
    EXPECT_FALSE(Send(kTouchSeek, 17));
    EXPECT_DOUBLE_EQ(Position(), 20.0);
    Send(kShift, 0);
    gClock += 100;
    EXPECT_TRUE(Send(kTouchSeek, 17));
    gClock += CUserIOPlaybackControls::kStripJumpQuietMs - 200;
    EXPECT_TRUE(Send(kTouchSeek, 17));
    EXPECT_DOUBLE_EQ(Position(), 20.0);
    gClock += 200;
    EXPECT_TRUE(Send(kTouchSeek, 17));
    EXPECT_DOUBLE_EQ(Position(), 0.0);
    // Another deck's shift leaves this deck's strip alone.
    Send(kShift, 1, 1);
    Send(kTouchSeek, 6400);
    EXPECT_DOUBLE_EQ(Position(), kSongSeconds);
    Send(kShift, 0, 1);

    mManager->mLockPlayingDeck = 1;
    PlayFrom(20.0);
    Render(10);
    const double playing = Position();
    EXPECT_TRUE(Send(kTouchSeek, 17));
    EXPECT_DOUBLE_EQ(Position(), playing);
    // Paused, the lock does not hold.
    StandAt(20.0);
    Send(kTouchSeek, 17);
    EXPECT_DOUBLE_EQ(Position(), 0.0);
}

// Censor, reverse, rewind and fast forward, slip, jump to start and repeat: what each input does to
// the deck, and the outputs that show it.
TEST_F(PlaybackControlsTest, CensorReverseSearchSlipJumpAndRepeatDriveTheDeckAndShowIt) {
    PlayFrom(20.0);
    EXPECT_TRUE(Send(kCensor, 1));
    Render(10);
    EXPECT_LT(Deck().GetSpeed(), 0.0);
    EXPECT_EQ(mOutputs->Int(kCensor), 1);
    EXPECT_EQ(mOutputs->Int(kCensorReverse), 1);
    EXPECT_TRUE(Send(kCensor, 0));
    Render(10);
    EXPECT_GT(Deck().GetSpeed(), 0.0);
    EXPECT_EQ(mOutputs->Int(kCensor), 0);

    // The reverse button toggles on its press; the momentary one follows the button.
    EXPECT_TRUE(Send(kReversePlay, 1));
    EXPECT_FALSE(Send(kReversePlay, 0));
    Render(10);
    EXPECT_LT(Deck().GetSpeed(), 0.0);
    EXPECT_EQ(mOutputs->Int(kReversePlay), 1);
    EXPECT_EQ(mOutputs->Int(kCensorReverse), 2);
    Send(kReversePlay, 1);
    Render(10);
    EXPECT_GT(Deck().GetSpeed(), 0.0);
    EXPECT_EQ(mOutputs->Int(kCensorReverse), 0);
    EXPECT_TRUE(Send(kReverseMomentary, 1));
    Render(10);
    EXPECT_LT(Deck().GetSpeed(), 0.0);
    Send(kReverseMomentary, 0);
    Render(10);
    EXPECT_GT(Deck().GetSpeed(), 0.0);

    // Fast forward searches while held; its release ends the search.
    EXPECT_TRUE(Send(kFastForward, 1));
    Render(50);
    EXPECT_GT(Deck().GetSpeed(), 1.1);
    EXPECT_TRUE(Send(kFastForward, 0));
    EXPECT_EQ(Deck().GetSearchOffset(), 0.0);
    Render(1);
    EXPECT_NEAR(Deck().GetSpeed(), 1.0, 1e-9);
    EXPECT_TRUE(Send(kRewind, 1));
    Render(400);
    EXPECT_LT(Deck().GetSpeed(), 0.0);
    Send(kRewind, 0);

    // Slip on shows 1, and 2 once the deck has left its shadow (censor plays backwards while the
    // shadow runs on).
    EXPECT_EQ(mOutputs->Int(kSlipPlayMode), 0);
    EXPECT_TRUE(Send(kSlipPlayMode, 1));
    EXPECT_FALSE(Send(kSlipPlayMode, 0));
    EXPECT_TRUE(Deck().IsSlipActive());
    Render(10);
    EXPECT_EQ(mOutputs->Int(kSlipPlayMode), 1);
    Send(kCensor, 1);
    Render(10);
    EXPECT_EQ(mOutputs->Int(kSlipPlayMode), 2);
    Send(kCensor, 0);
    Send(kSlipPlayMode, 1);
    EXPECT_FALSE(Deck().IsSlipActive());
    EXPECT_EQ(mOutputs->Int(kSlipPlayMode), 0);

    EXPECT_TRUE(Send(kJumpToStart, 1));
    EXPECT_DOUBLE_EQ(Position(), 0.0);

    EXPECT_FALSE(Send(kRepeat, 1));
    EXPECT_TRUE(mSong->mLoopOnLoad);
    Send(kRepeat, 0);
    EXPECT_FALSE(mSong->mLoopOnLoad);
}

// The play-pause and cue-stutter lamps: 2 and 1 for a deck with a song while a controller is
// connected, 0 while none is; fader start shows the engine's option.
TEST_F(PlaybackControlsTest, LampsOfAPausedDeckFollowTheConnectionAndTheFaderStartOption) {
    StandAt(5.0);
    EXPECT_EQ(mOutputs->Int(kPlayPause), 2);
    EXPECT_EQ(mOutputs->Int(kCueStutter), 1);
    SetCurrentLayoutMode(kDisconnectedMode - kConnectedMode);
    EXPECT_EQ(mOutputs->Int(kPlayPause), 0);
    EXPECT_EQ(mOutputs->Int(kCueStutter), 0);
    EXPECT_EQ(mOutputs->Int(kFaderStartEnable), 0);
    Deck().mFaderStartEnabled = 1;
    EXPECT_EQ(mOutputs->Int(kFaderStartEnable), 1);
}

// The 2Go's play button tells its platter whether the deck ran before it toggles it.
TEST_F(PlaybackControlsTest, TheTwoGoPlayButtonReportsThePlatterStateThenToggles) {
    UserIORecorder platter(kPlatterTouch2Go2);
    StandAt(5.0);
    EXPECT_TRUE(Send(kPlayPauseNumark2Go2, 1));
    EXPECT_FALSE(Deck().IsPaused());
    EXPECT_TRUE(Send(kPlayPauseNumark2Go2, 1));
    EXPECT_TRUE(Deck().IsPaused());
    EXPECT_EQ(platter.ints, (std::vector<int32_t>{0, 1}));
}

// Inputs for a deck without an engine are taken and change nothing; once the deck manager is gone
// nothing receives them.
TEST_F(PlaybackControlsTest, InputsForMissingDecksAreHarmlessAndTheControlsGoWithTheDecks) {
    gDeckManager = nullptr;
    delete mManager;
    mManager = new CDeckManager(1);
    gDeckManager = mManager;
    EXPECT_TRUE(Send(kPlayPause, 1, 3));
    EXPECT_TRUE(Send(kCue, 1, 3));
    EXPECT_TRUE(Send(kTouchSeek, 1, 3));
    gDeckManager = nullptr;
    delete mManager;
    mManager = new CDeckManager();  // no decks, no controls; the fixture's teardown deletes it
    EXPECT_FALSE(Send(kPlayPause, 1));
    EXPECT_FALSE(Send(kCue, 1));
}

// A VCI-300 set to play and cue with its shift refuses both without a shift held (the on-screen
// shift modifiers or the keyboard's Shift) and leaves the deck as it was.
TEST_F(PlaybackControlsTest, TheVci300ShiftOptionRefusesCueAndPlayWithoutAShift) {
    InitCanvas(CBigRect(0, 200, 0, 300));
    gLayoutManager = new CGUILayoutManager(CBigRect(0, 200, 0, 300), R"(
        <CGUIVerticalFlowContainer id="Base Panel">
          <CGUIButton id="VCI Play/Cue Use Shift Button"/>
          <CGUIButton id="Shift A Modifier"/>
          <CGUIButton id="Shift B Modifier"/>
        </CGUIVerticalFlowContainer>)");
    BroadcastMessage(kChangeModeRequest, kVCI300Mode, 0);
    ASSERT_TRUE(LayoutModeIs(kVCI300Mode));
    auto button = [](const char16_t* name) { return dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(name)); };
    button(u"VCI Play/Cue Use Shift Button")->SetOn(true);
    gModifierFlags = 0;
    Deck().mCuePointMs = 10000.0;
    StandAt(12.0);

    EXPECT_FALSE(Send(kCue, 1));
    EXPECT_FALSE(Send(kPlayPause, 1));
    EXPECT_FALSE(Send(kCueStutter, 1));
    Render(1);
    EXPECT_TRUE(Deck().IsPaused());
    EXPECT_DOUBLE_EQ(Deck().GetCuePointMs(), 10000.0);
    EXPECT_DOUBLE_EQ(Position(), 12.0);

    gModifierFlags = kModifierShift;
    EXPECT_TRUE(Send(kCue, 1));
    Render(1);
    EXPECT_DOUBLE_EQ(Deck().GetCuePointMs(), 12000.0);
    gModifierFlags = 0;
    button(u"Shift B Modifier")->SetOn(true);
    EXPECT_TRUE(Send(kPlayPause, 1));
    EXPECT_FALSE(Deck().IsPaused());
    button(u"Shift B Modifier")->SetOn(false);
    // Without the option nothing is asked.
    button(u"VCI Play/Cue Use Shift Button")->SetOn(false);
    EXPECT_TRUE(Send(kPlayPause, 1));
    EXPECT_TRUE(Deck().IsPaused());

    delete gLayoutManager;
    gLayoutManager = nullptr;
    FreeCanvas();
}
