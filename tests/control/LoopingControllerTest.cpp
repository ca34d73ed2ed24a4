// The loop buttons of a deck as a controller, a key or an on-screen button drives them: UserIO
// messages sent through the hub reach the loop control that each deck makes, and its lamps come back
// through the hub's poll. Decks A and B hold a 40-second song at 120 BPM (a beat is 500 ms), loaded by
// CDeckManager::LoadSong with its reader thread; a deck renders block by block as the audio thread
// does. The test's clock stands still unless the test moves it.
#include "../gui/ControlFixture.h"
#include "../support/BusSpy.h"
#include "../support/DeckTestSupport.h"
#include "../support/TestFiles.h"
#include "MessageIds.h"
#include "control/UserIOLoopingController.h"
#include "control/UserIOPitchControl.h"
#include "core/BuiltInData.h"
#include "core/LayoutMode.h"
#include "core/Lock.h"
#include "core/MessageBus.h"
#include "core/NamedItemMap.h"
#include "core/TextUtils.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "gui/GUIElement.h"
#include "gui/LayoutLoader.h"
#include "media/SongInfo.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr double kSongSeconds = 40.0;
constexpr double kBeatMs = 500.0;
constexpr int32_t kModeConnected = 0;

using Lamps = UserOutputRecorder;

// A cue slot of a song: start (ms), colour and the saved loop it is linked to.
struct Cue {
    int32_t start, colour, link;
    bool operator==(const Cue&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Cue& c) {
        return out << "{" << c.start << ", " << std::hex << c.colour << std::dec << ", " << c.link << "}";
    }
};

class LoopingControllerTest : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        SetCurrentLayoutMode(kModeConnected);
        gDeckManager = mManager = new CDeckManager(CDeckManager::kMaxDecks);
        for (int32_t d = 0; d < 2; ++d) {
            mSongs[d] = new decktest::CLoadableMemorySong(
                std::vector<float>(2 * static_cast<size_t>(kSongSeconds * 44100.0), 0.0f), 44100.0);
            mSongs[d]->mTempo = 60000.0 / kBeatMs;
            mSongs[d]->mBpmKnown = true;
            mSongs[d]->AddRef();
            mManager->LoadSong(d, mSongs[d], nullptr, true, nullptr);
            ASSERT_EQ(mManager->GetSong(d), mSongs[d]);
        }
        mLamps = std::make_unique<Lamps>(
            0, 0,
            std::initializer_list<int32_t>{kLoopOn, kLoopIn, kLoopOut, kExitReloop, kReloop, kIncrementNonAutoLoopSlot,
                                           kLoopEditMode, kAutoLoopSlot, kAutoLoopEnable, kLockLoop, kAutoLoopLength,
                                           kLoopHalf, kInOne, kOutTwo, kSelectFour, kReloopEight});
    }
    void TearDown() override {
        mLamps.reset();
        gDeckManager = nullptr;
        delete mManager;
        for (CSongInfo* song : mSongs) song->Release();
        SetCurrentLayoutMode(-1);
        ControlFixture::TearDown();
    }

    CTurntableDecoder& Deck(int32_t d = 0) { return *mManager->GetDecoder(d); }
    double PositionMs(int32_t d = 0) { return Deck(d).mPlayPosition.load() * 1000.0; }
    double LoopBeats(int32_t d = 0) { return (Deck(d).GetLoopOutMs() - Deck(d).GetLoopInMs()) / kBeatMs; }
    void Render(int32_t blocks, int32_t d = 0) { decktest::RenderBlocks(Deck(d), blocks); }
    void PlayFrom(double seconds, int32_t d = 0) {
        Deck(d).SetPlaying(false, false, true);
        Deck(d).SeekSeconds(seconds, false, false);
        Deck(d).SetPlaying(true, false, true);
        Render(1, d);
    }
    // Renders blocks until the deck has set the loop points asked of it. A point snaps to the decoded
    // audio, and while the deck's reader is storing blocks (as it does right after a seek) the audio
    // thread does not wait for it: the request stays for a later block, at the position where the
    // first block saw it. On a busy machine that can be any number of blocks.
    void RenderUntilLoopSet(int32_t d = 0) {
        EXPECT_TRUE(testfiles::WaitUntil([&] {
            Render(1, d);
            return !Deck(d).mLoopInRequest && !Deck(d).mLoopOutRequest && Deck(d).mRequestedBeats == 0.0;
        }));
    }
    // A loop set by hand (no beat length), active or not.
    void HandLoop(double inMs, double outMs, bool active) {
        Deck().mLoopIn = inMs;
        Deck().mLoopOut = outMs;
        Deck().SetLoopActive(active, false);
    }
    // One message as a button, key or controller sends it; true when a receiver handled it.
    static bool Send(int32_t id, int32_t value, int32_t property = 0, int32_t deck = 0, int32_t range = 1,
                     bool absolute = false) {
        UserIO_IntMessageData* message = NewUserIOIntMessage(id, kDefaultDecks, deck, value, property);
        message->range = range;
        message->set_absolute = absolute ? 1 : 0;
        return SendUserIOMessage(id, message, false);
    }
    // A press and its release; whether the press was handled.
    static bool Click(int32_t id, int32_t property = 0, int32_t deck = 0) {
        const bool handled = Send(id, 1, property, deck);
        Send(id, 0, property, deck);
        return handled;
    }
    float AutoLoopLength() { return mLamps->Float(kAutoLoopLength); }

    CDeckManager* mManager = nullptr;
    decktest::CLoadableMemorySong* mSongs[2] = {};
    std::unique_ptr<Lamps> mLamps;
};

}  // namespace

// Halving and doubling keep the auto-loop length within 1..8 beats: at a bound the length stays and
// the loop, set again at that length, keeps both points. Inside the bounds the active auto loop
// follows the new length from its loop-in point.
TEST_F(LoopingControllerTest, HalvingAndDoublingKeepTheLengthWithinOneToEightBeats) {
    struct Case {
        const char* what;
        int32_t property;  // kAutoLoopSpecific: the starting length 2^property / 16 and its loop
        int32_t id;
        double length;     // afterwards, beats
        bool handled;
    };
    const Case cases[] = {
        {"halve at 1", 4, kLoopHalf, 1.0, false},
        {"double at 8", 7, kLoopDouble, 8.0, false},
        {"auto halve at 1", 4, kAutoLoopHalf, 1.0, true},
        {"auto double at 8", 7, kAutoLoopDouble, 8.0, true},
        {"halve at 4", 6, kLoopHalf, 2.0, false},
        {"auto double at 2", 5, kAutoLoopDouble, 4.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Deck().ClearLoop();
        PlayFrom(5.0);
        EXPECT_TRUE(Click(kAutoLoopSpecific, c.property));
        RenderUntilLoopSet();
        ASSERT_TRUE(Deck().IsLoopActive());
        const double in = Deck().GetLoopInMs(), out = Deck().GetLoopOutMs();
        EXPECT_EQ(Click(c.id), c.handled);
        RenderUntilLoopSet();
        EXPECT_EQ(AutoLoopLength(), c.length);
        EXPECT_TRUE(Deck().IsLoopActive());
        EXPECT_EQ(Deck().GetLoopInMs(), in);
        EXPECT_NEAR(LoopBeats(), c.length, 1e-9);
        if (c.length == std::ldexp(1.0, c.property - 4)) {
            EXPECT_EQ(Deck().GetLoopOutMs(), out);
        }
    }
}

// A loop set by hand has no beat length: the loop buttons halve and double the loop itself, and only
// the auto-loop buttons change the length. Without a loop the length changes and the auto-loop slot
// is chosen.
TEST_F(LoopingControllerTest, AHandLoopIsHalvedAndDoubledItselfAndNoLoopChoosesTheAutoSlot) {
    PlayFrom(5.2);
    HandLoop(5000.0, 6000.0, true);
    Click(kLoopHalf);
    EXPECT_EQ(Deck().GetLoopOutMs(), 5500.0);
    EXPECT_EQ(AutoLoopLength(), 4.0f);
    Click(kAutoLoopDouble);
    EXPECT_EQ(Deck().GetLoopOutMs(), 6000.0);
    EXPECT_EQ(AutoLoopLength(), 8.0f);
    EXPECT_TRUE(Send(kAutoLoopLength, 127, 0, 0, 127));  // one step back
    EXPECT_EQ(Deck().GetLoopOutMs(), 5500.0);
    EXPECT_EQ(AutoLoopLength(), 8.0f);

    Deck().SetLoopActive(false, false);
    mManager->SelectLoop(0, 3);
    Click(kLoopHalf);
    EXPECT_EQ(AutoLoopLength(), 4.0f);
    EXPECT_EQ(mManager->GetLoopPanelSelection(0), CDeck::kLoopPanelClosed);
    EXPECT_TRUE(Send(kAutoLoopLength, 2, 0, 0, 127));
    EXPECT_EQ(AutoLoopLength(), 8.0f);  // 16 is beyond the range
    EXPECT_EQ(Deck().GetLoopOutMs(), 5500.0);
}

// kAutoLoopSpecific chooses any power of two from 1/16 beat on, the same length pressed again ends
// the loop, and the fixed-length lamps show the loop's length with the index that chooses it as
// their property.
TEST_F(LoopingControllerTest, AutoLoopSpecificChoosesFromASixteenthAndPressedAgainEndsTheLoop) {
    PlayFrom(5.0);
    EXPECT_TRUE(Click(kAutoLoopSpecific, 0));
    RenderUntilLoopSet();
    EXPECT_EQ(AutoLoopLength(), 1.0f / 16.0f);
    EXPECT_TRUE(Deck().IsLoopActive());
    EXPECT_NEAR(LoopBeats(), 1.0 / 16.0, 1e-9);
    EXPECT_EQ(mLamps->Int(kAutoLoopEnable), 1);
    EXPECT_TRUE(Click(kAutoLoopEnable));
    EXPECT_FALSE(Deck().IsLoopActive());
    EXPECT_EQ(mLamps->Int(kAutoLoopEnable), 0);
    EXPECT_TRUE(Click(kAutoLoopSlot));
    RenderUntilLoopSet();
    EXPECT_TRUE(Deck().IsLoopActive());
    EXPECT_FALSE(Click(kAutoLoopSpecific, -1));  // no such length: nothing changes
    EXPECT_EQ(AutoLoopLength(), 1.0f / 16.0f);

    std::vector<std::unique_ptr<Lamps>> fixed;
    for (int32_t property = 1; property <= 8; ++property)
        fixed.push_back(std::make_unique<Lamps>(0, property, std::initializer_list<int32_t>{
                                                                kAutoloopOneEigth, kAutoloopOneEigth + 1,
                                                                kAutoloopOneEigth + 2, kAutoloopOne, kAutoloopOne + 1,
                                                                kAutoloopOne + 2, kAutoloopOne + 3, kAutoloopSixteen}));
    for (int32_t property = 1; property <= 8; ++property) {
        SCOPED_TRACE(property);
        Deck().ClearLoop();
        PlayFrom(5.0);
        Click(kAutoLoopSpecific, property);
        RenderUntilLoopSet();
        for (int32_t lamp = 1; lamp <= 8; ++lamp)
            EXPECT_EQ(fixed[lamp - 1]->Int(kAutoloopOneEigth + lamp - 1), lamp == property ? 1 : 0) << lamp;
    }
}

// Slot selection wraps over the ten slots 0..9 in both directions; a chosen slot (an absolute value)
// switches the loop on with a jump to its start and ends the cue point mode of every deck. A deck
// without a song selects nothing.
TEST_F(LoopingControllerTest, SlotSelectionWrapsOverTenSlotsAndAChosenSlotJumpsIntoTheLoop) {
    struct Case {
        int32_t id, from, value, range, slot;
        bool handled;
    };
    const Case cases[] = {
        {kLoopSlotSelect, 0, 127, 127, 9, true},  // one step back
        {kLoopSlotSelect, 9, 1, 127, 0, true},
        {kLoopSlotSelect, 4, 126, 127, 2, true},
        {kLoopNext, 9, 1, 1, 0, true},
        {kLoopNext, 3, 1, 1, 4, true},
        {kLoopPrevious, 0, 1, 1, 9, true},
        {kLoopPrevious, 5, 1, 1, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " from " << c.from);
        mManager->SelectLoop(0, c.from);
        EXPECT_EQ(Send(c.id, c.value, 0, 0, c.range), c.handled);
        EXPECT_FALSE(Send(c.id, 0, 0, 0, c.range));
        EXPECT_EQ(mManager->GetLoopPanelSelection(0), c.slot);
    }
    EXPECT_EQ(mLamps->Int(kAutoLoopSlot), 0);
    mManager->SelectLoop(0, 8);
    Click(kLoopNext);  // next from 8 is the auto-loop slot
    EXPECT_EQ(mLamps->Int(kAutoLoopSlot), 1);

    BusSpy cueMode{kGlobalSetCuePointMode};
    PlayFrom(20.0);
    HandLoop(8000.0, 9000.0, false);
    EXPECT_TRUE(Send(kLoopSlotSelect, 1, 3, 0, 1, true));
    EXPECT_EQ(mManager->GetLoopPanelSelection(0), 3);
    EXPECT_TRUE(Deck().IsLoopActive());
    EXPECT_DOUBLE_EQ(PositionMs(), 8000.0);
    EXPECT_EQ(cueMode.Count(kGlobalSetCuePointMode, 0), 1);

    mManager->LoadSong(1, nullptr, nullptr, true, nullptr);
    mManager->SelectLoop(1, 4);
    EXPECT_FALSE(Send(kLoopSlotSelect, 1, 0, 1, 127));
    EXPECT_FALSE(Send(kAutoLoopLength, 1, 0, 1, 127));
    EXPECT_EQ(mManager->GetLoopPanelSelection(1), 4);
}

// kLoopIn sets the loop-in point and blinks with a 600 ms period for two seconds while the loop waits
// for its end, then lights steadily; kLoopOut stays dark until it closes the loop. Each then moves its
// point on a press (blinking with 500 ms while it does) and a second press ends that.
TEST_F(LoopingControllerTest, LoopInBlinksForTwoSecondsWhileTheLoopWaitsThenTheEditedPointBlinks) {
    PlayFrom(5.0);
    gNow = 60000;  // a whole number of both blink periods
    Click(kLoopIn);
    RenderUntilLoopSet();
    EXPECT_NEAR(Deck().GetLoopInMs(), 5000.0, 1.0);
    struct Sample {
        uint32_t after;  // ms after the press
        int32_t in;
    };
    const Sample samples[] = {{0, 1},    {299, 1},  {300, 0},  {599, 0},  {600, 1},
                              {1700, 0}, {1999, 1}, {2100, 1}, {2399, 1}, {5000, 1}};
    for (const Sample& s : samples) {
        gNow = 60000 + s.after;
        EXPECT_EQ(mLamps->Int(kLoopIn), s.in) << s.after;
        EXPECT_EQ(mLamps->Int(kLoopOut), 0) << s.after;
    }
    Render(1500);
    Click(kLoopOut);
    RenderUntilLoopSet();
    EXPECT_TRUE(Deck().IsLoopActive());
    gNow = 63300;  // in a dark half of both blinks
    EXPECT_EQ(mLamps->Int(kLoopIn), 1);
    EXPECT_EQ(mLamps->Int(kLoopOut), 1);
    EXPECT_EQ(mLamps->Int(kLoopOn), 1);

    Click(kLoopIn);
    EXPECT_TRUE(Deck().mLoopInEdit.load());
    EXPECT_EQ(mLamps->Int(kLoopIn), 0);
    gNow = 63000;
    EXPECT_EQ(mLamps->Int(kLoopIn), 1);
    Click(kLoopIn);
    EXPECT_FALSE(Deck().mLoopInEdit.load());
    Click(kLoopOut);
    EXPECT_TRUE(Deck().mLoopOutEdit.load());
    EXPECT_EQ(mLamps->Int(kLoopOut), 1);
    gNow = 63300;
    EXPECT_EQ(mLamps->Int(kLoopOut), 0);
    EXPECT_EQ(mLamps->Int(kLoopIn), 1);
    Click(kLoopOut);
    EXPECT_FALSE(Deck().mLoopOutEdit.load());
}

// The controller's shift darkens the loop-in, loop-out and exit lamps; its grid-set, tap-tempo and
// grid-clear buttons light one each while held, over the shift.
TEST_F(LoopingControllerTest, HeldControllerButtonsOverrideTheLoopLamps) {
    struct Case {
        const char* what;
        bool loop;
        std::vector<int32_t> held;
        int32_t in, out, exit;
    };
    const std::vector<Case> cases = {
        {"loop", true, {}, 1, 1, 1},
        {"shift", true, {kShift}, 0, 0, 0},
        {"no loop", false, {}, 0, 0, 0},
        {"grid set", false, {kHardwareGridSet, kShift}, 1, 0, 0},
        {"tap tempo", false, {kHardwareTapTempo, kShift}, 0, 1, 0},
        {"grid clear", false, {kHardwareGridClear, kShift}, 0, 0, 1},
    };
    PlayFrom(5.2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandLoop(c.loop ? 5000.0 : -1.0, c.loop ? 6000.0 : -1.0, c.loop);
        for (int32_t id : c.held) Send(id, 1);
        EXPECT_EQ(mLamps->Int(kLoopIn), c.in);
        EXPECT_EQ(mLamps->Int(kLoopOut), c.out);
        EXPECT_EQ(mLamps->Int(kExitReloop), c.exit);
        for (int32_t id : c.held) Send(id, 0);
    }
}

// Reloop jumps into the loop and lights while held; exit-reloop toggles the loop; the exit button
// leaves the loop; the loop-on button toggles it where the deck is.
TEST_F(LoopingControllerTest, ReloopJumpsInExitLeavesAndLoopOnTogglesWithoutAJump) {
    PlayFrom(8.0);
    HandLoop(5000.0, 6000.0, false);
    EXPECT_EQ(mLamps->Int(kExitReloop), 1);  // a loop is there
    Send(kReloop, 1);
    EXPECT_TRUE(Deck().IsLoopActive());
    EXPECT_DOUBLE_EQ(PositionMs(), 5000.0);
    EXPECT_EQ(mLamps->Int(kReloop), 1);
    Send(kReloop, 0);
    EXPECT_EQ(mLamps->Int(kReloop), 0);

    Click(kExitReloop);
    EXPECT_FALSE(Deck().IsLoopActive());
    Render(10);
    const double at = PositionMs();
    Click(kExitReloop);
    EXPECT_TRUE(Deck().IsLoopActive());
    EXPECT_DOUBLE_EQ(PositionMs(), 5000.0);
    EXPECT_NE(at, 5000.0);

    Send(kIncrementNonAutoLoopSlot, 1);
    EXPECT_FALSE(Deck().IsLoopActive());
    EXPECT_EQ(mLamps->Int(kIncrementNonAutoLoopSlot), 1);
    Send(kIncrementNonAutoLoopSlot, 0);
    EXPECT_EQ(mLamps->Int(kIncrementNonAutoLoopSlot), 0);

    PlayFrom(5.5);
    const double here = PositionMs();
    Click(kLoopOn);
    EXPECT_TRUE(Deck().IsLoopActive());
    EXPECT_EQ(PositionMs(), here);
    EXPECT_EQ(mLamps->Int(kLoopOn), 1);
    Click(kLoopOn);
    EXPECT_FALSE(Deck().IsLoopActive());
    EXPECT_EQ(mLamps->Int(kLoopOn), 0);
}

// The loop's lamp, the fixed-length lamps, the auto-loop length and the key lock show every change
// at the next poll, whoever makes it: a controller, a window button, the audio thread carrying out
// a request, a new song or the engine itself. Playing, looping round and polling write none of
// them, and leave their counts where they stood, so that the poll does not ask for them again.
TEST_F(LoopingControllerTest, CountedLampsFollowEveryWriterAndPlayingMovesNoCount) {
    Lamps oneBeat(0, 4, {kAutoloopOne});  // a 1-beat loop: kAutoLoopSpecific's index 4
    Lamps keyLock(0, 0, {kKeylock});
    CDeck& deck = *mManager->GetDeck(0);
    const std::atomic<uint32_t>* engine = deck.mLoopingController->OutputChangeCount(kLoopOn, 0);
    const std::atomic<uint32_t>* length = deck.mLoopingController->OutputChangeCount(kAutoLoopLength, 0);
    ASSERT_NE(engine, nullptr);
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(deck.mLoopingController->OutputChangeCount(kAutoloopOne, 0), engine);
    EXPECT_EQ(deck.mPitchControl->OutputChangeCount(kKeylock, 0), engine);
    // The blinking lamps follow a clock: they are asked at every poll.
    EXPECT_EQ(deck.mLoopingController->OutputChangeCount(kLoopIn, 0), nullptr);
    EXPECT_EQ(deck.mPitchControl->OutputChangeCount(kPitch, 0), nullptr);
    DrainUserIOQueue();  // the stored key lock, restored as the first frame does
    PlayFrom(5.0);

    const struct {
        const char* name;
        std::function<void()> write;
        int32_t loopOn, oneBeat;
        float length;
        int32_t keyLock;
    } writers[] = {
        {"a controller asks for a 1-beat loop, which the audio thread sets",
         [&] { Click(kAutoLoopSpecific, 4), RenderUntilLoopSet(); }, 1, 1, 1.0f, 0},
        {"the window's double asks for 2 beats", [&] { Click(kAutoLoopDouble), RenderUntilLoopSet(); }, 1, 0, 2.0f, 0},
        {"the loop button ends it", [&] { Click(kLoopOn); }, 0, 0, 2.0f, 0},
        {"the controller's length steps back", [&] { Send(kAutoLoopLength, 127, 0, 0, 127); }, 0, 0, 1.0f, 0},
        {"the loop button takes it up again", [&] { Click(kLoopOn); }, 1, 0, 1.0f, 0},
        {"the engine's own 1-beat loop", [&] { Deck().AutoLoop(1.0), RenderUntilLoopSet(); }, 1, 1, 1.0f, 0},
        {"the controller's key lock", [&] { Click(kKeylock); }, 1, 1, 1.0f, 1},
        {"the deck's song goes", [&] { deck.Unload(); }, 0, 0, 1.0f, 1},
        {"the engine's key lock", [&] { Deck().SetKeyLock(false); }, 0, 0, 1.0f, 0},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        w.write();
        EXPECT_EQ(mLamps->Int(kLoopOn), w.loopOn);
        EXPECT_EQ(oneBeat.Int(kAutoloopOne), w.oneBeat);
        EXPECT_EQ(AutoLoopLength(), w.length);
        EXPECT_EQ(keyLock.Int(kKeylock), w.keyLock);
        const uint32_t standing[] = {engine->load(), length->load()};
        Render(200);  // round the loop many times when one plays
        PollUserOutputBindings();
        EXPECT_EQ(engine->load(), standing[0]);
        EXPECT_EQ(length->load(), standing[1]);
    }
}

// A saved loop goes into the first of slots 0..8 that holds none, which the deck then selects, and
// keeps playing. The song's free cues 0..2 take the saved loops' starts in their slots' colours;
// in unified mode a cue already at a loop's start is linked to it first. With all nine slots taken
// nothing changes. The lock keeps the selected saved loop from being cleared.
TEST_F(LoopingControllerTest, SavingALoopTakesTheFirstFreeSlotAndTheFreeCuesFollowTheSavedLoops) {
    CSongInfo& song = *mSongs[0];
    auto saveLoop = [&](int32_t k, int32_t start) {
        CLockGuard records(song.GetMarkerLock());
        CSongMarker* loop = song.GetLoopRecord(k);
        loop->mStart = start;
        loop->mEnd = start + 1000;
        loop->mKind = CSongMarker::kSavedLoop;
    };
    auto cues = [&] {
        std::vector<Cue> result;
        for (int32_t j = 0; j < 3; ++j)
            result.push_back({song.GetCueRecord(j)->mStart, song.GetCueRecord(j)->mColour, song.GetCueLoopLinks()[j]});
        return result;
    };
    saveLoop(0, 2000);
    saveLoop(1, 4000);
    PlayFrom(12.5);
    HandLoop(12000.0, 13000.0, true);
    {
        BusSpy markers{kSongMarkerChanged};
        Click(kSaveAutoLoop);
        EXPECT_EQ(mManager->GetLoopPanelSelection(0), 2);
        EXPECT_EQ(song.GetLoopRecord(2)->mStart, 12000);
        EXPECT_EQ(song.GetLoopRecord(2)->mEnd, 13000);
        EXPECT_TRUE(Deck().IsLoopActive());
        EXPECT_EQ(cues(), (std::vector<Cue>{{2000, 0xCC0000, 0}, {4000, 0xCC8800, 1}, {12000, 0x0000CC, 2}}));
        EXPECT_GE(markers.Count(kSongMarkerChanged, reinterpret_cast<intptr_t>(&song)), 1);
    }

    Click(kLockLoop);
    EXPECT_TRUE(Deck().IsLoopLocked());
    EXPECT_EQ(mLamps->Int(kLockLoop), 1);
    Click(kLoopClear);
    EXPECT_TRUE(Deck().IsSavedLoopSet(2));
    Click(kLockLoop);
    EXPECT_EQ(mLamps->Int(kLockLoop), 0);
    Click(kLoopClear);
    EXPECT_FALSE(Deck().IsSavedLoopSet(2));
    EXPECT_FALSE(Deck().HasLoop());

    // Unified: cue 0 lies 1 ms from loop 1's start, so it follows loop 1, and loop 0 goes to cue 1.
    {
        CLockGuard records(song.GetMarkerLock());
        for (int32_t j = 0; j < 3; ++j) song.GetCueRecord(j)->Reset();
        song.GetCueLoopLinks() = {-1, -1, -1};
        song.GetCueRecord(0)->mStart = 4001;
        song.GetCueRecord(0)->mKind = CSongMarker::kCue;
    }
    BroadcastMessage(kUnifiedCuesAndLoopsMode, 1, 0);
    HandLoop(15000.0, 16000.0, true);
    Click(kSaveAutoLoop);
    EXPECT_EQ(cues(), (std::vector<Cue>{{4001, 0, 1}, {2000, 0xCC8800, 0}, {15000, 0x0000CC, 2}}));
    BroadcastMessage(kUnifiedCuesAndLoopsMode, 0, 0);

    for (int32_t k = 3; k <= 8; ++k) saveLoop(k, 20000 + 1000 * k);
    HandLoop(30000.0, 31000.0, true);
    const int32_t selected = mManager->GetLoopPanelSelection(0);
    BusSpy markers{kSongMarkerChanged};
    Click(kSaveAutoLoop);
    EXPECT_EQ(mManager->GetLoopPanelSelection(0), selected);
    for (int32_t k = 0; k <= 8; ++k) EXPECT_NE(song.GetLoopRecord(k)->mStart, 30000) << k;
    EXPECT_EQ(markers.Count(kSongMarkerChanged), 0);
}

// The multi-function loop button starts an auto loop of the chosen length on the auto-loop slot and
// only leaves it there; on a saved slot it toggles the loop where the deck is.
TEST_F(LoopingControllerTest, TheMultiFunctionLoopButtonStartsAnAutoLoopOnTheAutoSlotAndTogglesASavedOne) {
    PlayFrom(5.0);
    Click(kMultiFunctionLoopOn);
    RenderUntilLoopSet();
    EXPECT_TRUE(Deck().IsLoopActive());
    EXPECT_NEAR(LoopBeats(), CUserIOLoopingController::kInitialAutoLoopLength, 1e-9);
    Click(kMultiFunctionLoopOn);
    EXPECT_FALSE(Deck().IsLoopActive());
    Click(kMultiFunctionLoopOn);
    RenderUntilLoopSet();
    EXPECT_TRUE(Deck().IsLoopActive());

    mManager->SelectLoop(0, 2);
    HandLoop(5000.0, 6000.0, true);
    Click(kMultiFunctionLoopOn);
    EXPECT_FALSE(Deck().IsLoopActive());
    PlayFrom(8.0);
    const double here = PositionMs();
    Click(kMultiFunctionLoopOn);
    EXPECT_TRUE(Deck().IsLoopActive());
    EXPECT_EQ(PositionMs(), here);
    EXPECT_NEAR(LoopBeats(), 2.0, 1e-9);
}

// The shift buttons move the selected saved loop by its own length and light while held; the
// increment button steps to the next slot that holds a loop, over the auto-loop slot.
TEST_F(LoopingControllerTest, ShiftMovesTheSavedLoopByItsLengthAndIncrementStepsToTheNextSavedLoop) {
    CSongInfo& song = *mSongs[0];
    {
        CLockGuard records(song.GetMarkerLock());
        for (int32_t k : {0, 3}) {
            song.GetLoopRecord(k)->mStart = 2000 * (k + 1);
            song.GetLoopRecord(k)->mEnd = 2000 * (k + 1) + 1000;
            song.GetLoopRecord(k)->mKind = CSongMarker::kSavedLoop;
        }
    }
    Deck().SelectSavedLoop(3);
    EXPECT_EQ(Deck().GetLoopInMs(), 8000.0);
    Lamps held(0, 0, {kLoopShiftLeft, kLoopShiftRight});
    Send(kLoopShiftRight, 1);
    EXPECT_EQ(held.Int(kLoopShiftRight), 1);
    EXPECT_EQ(held.Int(kLoopShiftLeft), 0);
    Send(kLoopShiftRight, 0);
    EXPECT_EQ(held.Int(kLoopShiftRight), 0);
    EXPECT_EQ(Deck().GetLoopInMs(), 9000.0);
    EXPECT_EQ(Deck().GetLoopOutMs(), 10000.0);
    Click(kLoopShiftLeft);
    Click(kLoopShiftLeft);
    EXPECT_EQ(Deck().GetLoopInMs(), 7000.0);
    EXPECT_EQ(song.GetLoopRecord(3)->mStart, 7000);

    for (int32_t slot : {0, 3, 0}) {
        Click(kIncrementLoopSlot);
        EXPECT_EQ(mManager->GetLoopPanelSelection(0), slot);
    }
}

// In edit mode the four multi-function buttons light for the active loop of 1, 2, 4 and 8 beats;
// out of it the first two show a loop there (2) and the other two their own held state.
TEST_F(LoopingControllerTest, TheMultiFunctionButtonsShowLoopLengthsInEditMode) {
    PlayFrom(5.0);
    Click(kAutoLoopSpecific, 5);  // 2 beats
    RenderUntilLoopSet();
    EXPECT_EQ(mLamps->Int(kInOne), 2);
    EXPECT_EQ(mLamps->Int(kOutTwo), 2);
    EXPECT_EQ(mLamps->Int(kSelectFour), 0);
    Send(kSelectFour, 1);
    EXPECT_EQ(mLamps->Int(kSelectFour), 2);
    Send(kSelectFour, 0);

    EXPECT_TRUE(Click(kLoopEditMode));
    EXPECT_EQ(mLamps->Int(kLoopEditMode), 1);
    EXPECT_EQ(mLamps->Int(kInOne), 0);
    EXPECT_EQ(mLamps->Int(kOutTwo), 1);
    EXPECT_EQ(mLamps->Int(kSelectFour), 0);
    EXPECT_EQ(mLamps->Int(kReloopEight), 0);
    EXPECT_TRUE(Send(kLoopEditMode, 1, 0, 0, 1, true));  // a state to take: stays on
    EXPECT_EQ(mLamps->Int(kLoopEditMode), 1);
    EXPECT_TRUE(Click(kLoopEditMode));
    EXPECT_EQ(mLamps->Int(kLoopEditMode), 0);
}

// The loop buttons of the built-in window, made from their layout entries, drive their own deck
// through the hub: IN and OUT set a loop that the deck then plays round, RELOOP jumps back into it.
TEST_F(LoopingControllerTest, TheWindowsLoopButtonsOfDecksAAndBSetAndReenterTheirDecksLoop) {
    const std::string text = GetBuiltInLayoutText();
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(text.c_str(), text.size()), tinyxml2::XML_SUCCESS);
    CNamedItemMap registry;
    CLayoutLoader loader(registry);
    std::map<std::string, CGUIElement*> buttons;
    std::vector<const tinyxml2::XMLElement*> stack{document.RootElement()};
    while (!stack.empty()) {
        const tinyxml2::XMLElement* element = stack.back();
        stack.pop_back();
        const char* id = element->Attribute("id");
        for (const char* name : {"Loop In Adjust Button ", "Loop Out Adjust Button ", "Reloop Button "})
            for (const char* deck : {"A", "B"})
                if (id && std::string(id) == std::string(name) + deck) buttons[id] = loader.BuildElement(element, nullptr);
        for (const tinyxml2::XMLElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
            stack.push_back(child);
    }
    ASSERT_EQ(buttons.size(), 6u);
    auto click = [&](const std::string& name) {
        CGUIElement* button = buttons.at(name);
        button->OnMouseDown(0, 0, 0);
        button->OnMouseUp(0, 0, 0);
    };
    for (int32_t d = 0; d < 2; ++d) {
        const std::string letter = d == 0 ? "A" : "B";
        SCOPED_TRACE(letter);
        Lamps lamps(d, 0, {kLoopIn, kLoopOut, kLoopOn});
        const bool otherActive = Deck(1 - d).IsLoopActive();
        const double otherIn = Deck(1 - d).GetLoopInMs(), otherOut = Deck(1 - d).GetLoopOutMs();
        PlayFrom(5.0, d);
        click("Loop In Adjust Button " + letter);
        Render(1, d);
        Render(1378, d);  // 1 s
        click("Loop Out Adjust Button " + letter);
        RenderUntilLoopSet(d);
        EXPECT_TRUE(Deck(d).IsLoopActive());
        // Within a block (1.45 ms) or two of the seek: whether the deck's first block after it
        // already played depends on when its reader had the audio ready.
        EXPECT_NEAR(Deck(d).GetLoopInMs(), 5000.0, 3.0);
        EXPECT_NEAR(Deck(d).GetLoopOutMs() - Deck(d).GetLoopInMs(), 1000.0, 1.0);
        EXPECT_EQ(lamps.Int(kLoopOn), 1);
        EXPECT_EQ(lamps.Int(kLoopOut), 1);
        Render(2000, d);
        EXPECT_GE(PositionMs(d), Deck(d).GetLoopInMs());
        EXPECT_LE(PositionMs(d), Deck(d).GetLoopOutMs());
        Deck(d).SetLoopActive(false, false);
        Render(3000, d);
        EXPECT_GT(PositionMs(d), 6000.0);
        click("Reloop Button " + letter);
        EXPECT_TRUE(Deck(d).IsLoopActive());
        EXPECT_NEAR(PositionMs(d), Deck(d).GetLoopInMs(), 1e-6);
        // The other deck's loop is as it was.
        EXPECT_EQ(Deck(1 - d).IsLoopActive(), otherActive);
        EXPECT_EQ(Deck(1 - d).GetLoopInMs(), otherIn);
        EXPECT_EQ(Deck(1 - d).GetLoopOutMs(), otherOut);
    }
    for (CGUIElement* element : loader.TakeUnplacedElements()) delete element;
}
