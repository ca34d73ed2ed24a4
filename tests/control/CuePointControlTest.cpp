// The cue-point buttons of the decks as pads, controllers and cue rows drive them: UserIO messages
// sent through the hub reach the control each deck makes, and the outputs come back through the
// hub's poll, one receiver per cue slot. Deck A holds a 40-second song held in memory, loaded by
// CDeckManager::LoadSong with its reader thread, and renders block by block as the audio thread does.
// The test's clock stands still unless the test moves it, so the reader's position is the deck's.
#include "../support/DeckTestSupport.h"
#include "HotCuePads.h"
#include "MessageIds.h"
#include "control/UserIOCuePointControl.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "deck/UserOutputMessageReceiver.h"
#include "gui/Canvas.h"
#include "media/SongInfo.h"
#include "metadata/SongWriterManager.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr double kSongSeconds = 40.0;
constexpr int32_t kSlots = CUserIOCuePointControl::kSlotCount;

std::atomic<uint32_t> gClock{50000};
uint32_t TestClock() { return gClock.load(); }

// Silence, which a deck loads like a file.
class LoadableSong : public decktest::CLoadableMemorySong {
public:
    LoadableSong() : CLoadableMemorySong(std::vector<float>(2 * static_cast<size_t>(kSongSeconds * 44100.0), 0.0f), 44100.0) {}
};

// The outputs of one cue slot of a deck, as the hub's poll last delivered them.
class SlotOutputs : public CUserOutputMessageReceiver {
public:
    SlotOutputs(int32_t deck, int32_t slot) {
        mUserIOProperty = slot;
        for (int32_t id : {kCuePoint, kCuePointIn, kCuePointOut, kCuePointDelete, kCuePointDeleteOffline,
                           kCuePointNumark, kCuePointMode, kCuePointOffset, kCuePointOffline, kRecMode}) {
            SubscribeUserIOOutput(id, this, deck, kDefaultDecks);
            mExtraOutputIds.push_back(id);
        }
    }
    void OnOutputValue(UserIO_MessageData* message) override { values[message->userio_event] = message->GetInt(); }
    std::map<int32_t, int32_t> values;
};

class CuePointControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetMillisecondClockForTesting(&TestClock);
        DestroyUserIOHub();
        DiscardPostedMessages();
        gSongWriterManager = new CSongWriterManager;
        gDeckManager = mManager = new CDeckManager(CDeckManager::kMaxDecks);
        mSong = new LoadableSong;
        mSong->AddRef();
        mManager->LoadSong(0, mSong, nullptr, true, nullptr);
        ASSERT_EQ(mManager->GetSong(0), mSong);
        for (int32_t slot = 0; slot < kSlots; ++slot) mOutputs.push_back(std::make_unique<SlotOutputs>(0, slot));
    }
    void TearDown() override {
        mOutputs.clear();
        gDeckManager = nullptr;
        delete mManager;
        delete gSongWriterManager;
        gSongWriterManager = nullptr;
        mSong->Release();
        DiscardPostedMessages();
        DestroyUserIOHub();
        platform::SetMillisecondClockForTesting(nullptr);
    }

    CTurntableDecoder& Deck() { return *mManager->GetDecoder(0); }
    double Position() { return Deck().mPlayPosition.load(); }
    static bool Send(int32_t id, int32_t slot, int32_t value, int32_t deck = 0) {
        return SendUserIOMessage(id, NewUserIOIntMessage(id, kDefaultDecks, deck, value, slot), false);
    }
    // A press and its release.
    static void Click(int32_t id, int32_t slot) {
        Send(id, slot, 1);
        Send(id, slot, 0);
    }
    // The output of the slot after a poll.
    int32_t Output(int32_t id, int32_t slot) {
        PollUserOutputBindings();
        const auto& values = mOutputs[static_cast<size_t>(slot)]->values;
        return values.count(id) ? values.at(id) : -1;
    }
    void Render(int32_t blocks) { decktest::RenderBlocks(Deck(), blocks); }
    void StandAt(double seconds) { decktest::StandAt(Deck(), seconds); }
    void PlayFrom(double seconds) { decktest::PlayFrom(Deck(), seconds); }
    CSongMarker Cue(int32_t slot) {
        CSongMarkerGuard guard(mSong);
        CSongMarker copy;
        copy.Assign(*mSong->GetCueRecord(slot));
        return copy;
    }
    CSongMarker Loop(int32_t id) {
        CSongMarkerGuard guard(mSong);
        CSongMarker copy;
        copy.Assign(*mSong->GetLoopRecord(id));
        return copy;
    }
    int32_t Link(int32_t slot) {
        CSongMarkerGuard guard(mSong);
        return mSong->GetCueLoopLinks()[static_cast<size_t>(slot)];
    }
    // A saved loop in a loop record, linked to the cue slot unless the link is -1.
    void SetLoop(int32_t id, int32_t start, int32_t end, bool locked, int32_t linkedSlot) {
        CSongMarkerGuard guard(mSong);
        CSongMarker* loop = mSong->GetLoopRecord(id);
        loop->mStart = start;
        loop->mEnd = end;
        loop->mKind = CSongMarker::kSavedLoop;
        loop->mLoopLocked = locked ? 1 : 0;
        if (linkedSlot >= 0) mSong->GetCueLoopLinks()[static_cast<size_t>(linkedSlot)] = id;
    }

    CDeckManager* mManager = nullptr;
    LoadableSong* mSong = nullptr;
    std::vector<std::unique_ptr<SlotOutputs>> mOutputs;
};

}  // namespace

// A pressed empty slot stores a cue where the deck plays, in the slot's colour, and queues the song
// for the tag writer; the deck plays on and the release changes nothing. kCuePointSet stores in any
// slot the song holds; from slot 8 on the colour is the grey of the last entry. A stray slot beyond
// the five pads stores nothing.
TEST_F(CuePointControlTest, AnEmptyHotCueStoresThePlayPositionWithTheSlotsColour) {
    struct Case {
        int32_t id;
        int32_t slot;
        int32_t colour;  // -1: nothing is stored
    };
    const Case cases[] = {
        {kCuePoint, 0, 0xCC0000}, {kCuePoint, 3, 0xCCCC00},    {kCuePoint, 4, 0x00CC00},
        {kCuePoint, 5, -1},       {kCuePointSet, 7, 0x8800CC}, {kCuePointSet, 8, 0xCCCCCC},
        {kCuePointSet, 31, 0xCCCCCC},
    };
    double from = 3.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        RemoveSongFromWriterQueues(mSong);
        PlayFrom(from);
        Render(100);
        const double at = Position();
        const bool handled = Send(c.id, c.slot, 1);
        EXPECT_EQ(handled, c.colour != -1);
        Send(c.id, c.slot, 0);
        Render(10);
        EXPECT_NEAR(Position(), at + 10 * 32 / 44100.0, 1e-6);  // no jump
        const CSongMarker cue = Cue(c.slot);
        if (c.colour == -1) {
            EXPECT_EQ(cue.mStart, -1);
            EXPECT_FALSE(IsSongQueuedForWriting(mSong));
            continue;
        }
        EXPECT_EQ(cue.mStart, static_cast<int32_t>(at * 1000.0));
        EXPECT_EQ(cue.mColour, c.colour);
        EXPECT_TRUE(IsSongQueuedForWriting(mSong));
        if (c.slot < kSlots) {
            EXPECT_EQ(Output(kCuePoint, c.slot), 1);
        }
        from += 2.5;
    }
}

// A set hot cue jumps there. A playing deck plays on from it; a paused deck plays from it while the
// pad is held (the row shows the held slot) and goes back to it when let go. The release of another
// pad does not end that preview.
TEST_F(CuePointControlTest, AHotCueJumpsAPlayingDeckAndPreviewsAPausedOneWhileHeld) {
    mSong->SetCuePoint(10000, gCueColours[1], 0, 1);
    mSong->SetCuePoint(30000, gCueColours[2], 0, 2);
    PlayFrom(20.0);
    EXPECT_TRUE(Send(kCuePoint, 1, 1));
    EXPECT_DOUBLE_EQ(Position(), 10.0);
    EXPECT_TRUE(Send(kCuePoint, 1, 0));
    Render(10);
    EXPECT_FALSE(Deck().IsPaused());
    EXPECT_NEAR(Position(), 10.0 + 10 * 32 / 44100.0, 1e-6);
    EXPECT_EQ(Output(kCuePointOffline, 1), 0);

    StandAt(20.0);
    EXPECT_TRUE(Send(kCuePoint, 1, 1));
    Render(10);
    EXPECT_FALSE(Deck().IsPaused());
    EXPECT_EQ(Output(kCuePointOffline, 1), 1);
    EXPECT_EQ(Output(kCuePointOffline, 2), 0);
    EXPECT_EQ(Output(kCuePointOffline, 3), 3);  // no cue
    Send(kCuePoint, 2, 0);
    Render(10);
    EXPECT_FALSE(Deck().IsPaused());
    EXPECT_NEAR(Position(), 10.0 + 20 * 32 / 44100.0, 1e-6);
    Send(kCuePoint, 1, 0);
    EXPECT_TRUE(Deck().IsPaused());
    EXPECT_DOUBLE_EQ(Position(), 10.0);
    EXPECT_EQ(Output(kCuePointOffline, 1), 0);
}

// With slip on, the release of any pad returns the deck to where it would have been, even a pad
// other than the one pressed; without slip that release leaves the deck playing from the cue.
TEST_F(CuePointControlTest, WithSlipOnTheReleaseOfAnyPadReturnsTheDeckToItsShadow) {
    mSong->SetCuePoint(10000, gCueColours[1], 0, 1);
    mSong->SetCuePoint(30000, gCueColours[2], 0, 2);
    for (const bool slip : {false, true}) {
        SCOPED_TRACE(slip);
        PlayFrom(20.0);
        if (slip != Deck().IsSlipActive()) Deck().ToggleSlip();
        Send(kCuePoint, 1, 1);
        Render(100);
        Send(kCuePoint, 2, 0);
        Render(1);
        const double elapsed = 101 * 32 / 44100.0;
        EXPECT_NEAR(Position(), (slip ? 20.0 : 10.0) + elapsed, 0.01);
        EXPECT_FALSE(Deck().IsPaused());
        Send(kCuePoint, 1, 0);
    }
}

// kCuePointOffset counts up with property 1 and down with any other, never leaving 0..3; a zero
// value is not a press.
TEST_F(CuePointControlTest, TheOffsetCountsUpWithPropertyOneAndDownOtherwiseWithinZeroToThree) {
    struct Step {
        int32_t property;
        int32_t value;
        int32_t offset;
    };
    const Step steps[] = {{0, 1, 0}, {1, 1, 1}, {1, 1, 2}, {1, 1, 3}, {1, 1, 3}, {1, 0, 3},
                          {0, 1, 2}, {4, 1, 1}, {2, 1, 0}, {0, 1, 0}, {1, 127, 1}};
    for (const Step& step : steps) {
        EXPECT_EQ(Send(kCuePointOffset, step.property, step.value), step.value != 0);
        for (int32_t slot = 0; slot < kSlots; ++slot) EXPECT_EQ(Output(kCuePointOffset, slot), step.offset);
    }
}

// The three deletes on cue 1, whose loop lives in loop record 2: kCuePointDelete drops the cue and
// its link (a cue with a loop end of its own keeps the cue and loses the end), kCuePointInDelete
// drops the cue and its loop, kCuePointOutDelete the loop alone. A locked loop, or a locked cue,
// keeps everything.
TEST_F(CuePointControlTest, DeletesClearTheCueOrItsLoopAndLeaveLockedLoopsAsTheyWere) {
    struct Case {
        const char* what;
        int32_t id;
        bool ownEnd;      // the cue holds its loop end itself, no loop record is linked
        bool loopLocked;  // the linked loop record, or the cue's own record
        int32_t cueStart, cueEnd, link, loopStart, loopEnd;
    };
    const Case cases[] = {
        {"delete", kCuePointDelete, false, false, -1, -1, -1, 10000, 12000},
        {"delete of an own end", kCuePointDelete, true, false, 10000, -1, -1, -1, -1},
        {"in delete", kCuePointInDelete, false, false, -1, -1, -1, -1, -1},
        {"out delete", kCuePointOutDelete, false, false, 10000, -1, -1, -1, -1},
        {"delete, locked", kCuePointDelete, false, true, 10000, -1, 2, 10000, 12000},
        {"in delete, locked", kCuePointInDelete, false, true, 10000, -1, 2, 10000, 12000},
        {"out delete, locked", kCuePointOutDelete, false, true, 10000, -1, 2, 10000, 12000},
        {"delete, own end locked", kCuePointDelete, true, true, 10000, 12000, -1, -1, -1},
        {"out delete, own end locked", kCuePointOutDelete, true, true, 10000, 12000, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mSong->ResetLoop(2);
        mSong->ResetCue(1);
        mSong->SetCuePoint(10000, gCueColours[1], 0, 1);
        if (c.ownEnd) {
            CSongMarkerGuard guard(mSong);
            mSong->GetCueLoopLinks()[1] = -1;
            mSong->GetCueRecord(1)->mEnd = 12000;
            mSong->GetCueRecord(1)->mLoopLocked = c.loopLocked ? 1 : 0;
        } else {
            SetLoop(2, 10000, 12000, c.loopLocked, 1);
        }
        Send(c.id, 1, 1);
        Send(c.id, 1, 0);
        const CSongMarker cue = Cue(1);
        EXPECT_EQ(cue.mStart, c.cueStart);
        EXPECT_EQ(cue.mEnd, c.cueEnd);
        EXPECT_EQ(Link(1), c.link);
        EXPECT_EQ(Loop(2).mStart, c.loopStart);
        EXPECT_EQ(Loop(2).mEnd, c.loopEnd);
        EXPECT_EQ(Output(kCuePoint, 1), c.cueStart == -1 ? 0 : 1);
    }
}

// The mode button: a press and release turns the cue point mode on, in which kCuePointNumark
// deletes instead of playing, and the deletion ends the mode. Held, the mode stays through a
// deletion and ends when the button is let go; kGlobalSetCuePointMode with 0 then only marks that.
// A value marked absolute sets the mode as it says.
TEST_F(CuePointControlTest, InCuePointModeTheNumarkPadDeletesAndTheModeEndsWithTheButton) {
    for (int32_t slot = 0; slot < 3; ++slot) mSong->SetCuePoint(1000 * (slot + 1), 0, 0, slot);
    StandAt(20.0);
    EXPECT_EQ(Output(kCuePointNumark, 0), 1);
    EXPECT_FALSE(Send(kCuePointMode, 0, 1));
    EXPECT_TRUE(Send(kCuePointMode, 0, 0));
    EXPECT_EQ(Output(kCuePointMode, 0), 1);
    EXPECT_EQ(Output(kCuePointNumark, 0), 2);
    EXPECT_EQ(Output(kCuePointNumark, 3), 0);
    EXPECT_TRUE(Send(kCuePointNumark, 0, 1));
    EXPECT_EQ(Cue(0).mStart, -1);
    EXPECT_DOUBLE_EQ(Position(), 20.0);
    EXPECT_EQ(Output(kCuePointMode, 0), 0);

    Send(kCuePointMode, 0, 1);  // held
    Send(kCuePointNumark, 1, 1);
    EXPECT_EQ(Cue(1).mStart, -1);
    BroadcastMessage(kGlobalSetCuePointMode, 0, 0);
    EXPECT_EQ(Output(kCuePointMode, 0), 1);
    Send(kCuePointMode, 0, 0);
    EXPECT_EQ(Output(kCuePointMode, 0), 0);
    // Out of the mode the pad plays its cue.
    EXPECT_TRUE(Send(kCuePointNumark, 2, 1));
    EXPECT_EQ(Cue(2).mStart, 3000);
    EXPECT_DOUBLE_EQ(Position(), 3.0);
    Send(kCuePointNumark, 2, 0);

    auto absolute = [](int32_t value) {
        auto* message = NewUserIOIntMessage(kCuePointMode, kDefaultDecks, 0, value, 0);
        message->set_absolute = 1;
        return SendUserIOMessage(kCuePointMode, message, false);
    };
    for (const int32_t value : {1, 1, 0}) {
        EXPECT_FALSE(absolute(value));
        EXPECT_EQ(Output(kCuePointMode, 0), value);
    }
    Click(kCuePointMode, 0);
    BroadcastMessage(kGlobalSetCuePointMode, 0, 0);
    EXPECT_EQ(Output(kCuePointMode, 0), 0);
}

// kCuePointOut before the cue does nothing. Past it, the cue's loop goes into the first loop record
// without an end, which the deck selects and closes where it plays. The loop buttons then show it
// playing; the next click switches it off and the one after on again. With the loop button held, the
// cue button leaves the loop at its end.
TEST_F(CuePointControlTest, ACueLoopOutPastTheCueTakesTheFirstFreeLoopRecordAndClosesItThere) {
    mSong->SetCuePoint(10000, gCueColours[0], 0, 0);
    SetLoop(0, 1000, 2000, false, -1);
    SetLoop(1, 3000, 4000, false, -1);
    PlayFrom(8.0);
    EXPECT_TRUE(Send(kCuePointOut, 0, 1));
    Send(kCuePointOut, 0, 0);
    EXPECT_EQ(Link(0), -1);
    EXPECT_EQ(Output(kCuePointOut, 0), 0);

    PlayFrom(12.0);
    Render(99);
    const double closedAt = Position() * 1000.0;
    EXPECT_TRUE(Send(kCuePointOut, 0, 1));
    EXPECT_EQ(Link(0), 2);
    EXPECT_EQ(mManager->GetLoopPanelSelection(0), 2);
    Render(1);
    EXPECT_TRUE(Send(kCuePointOut, 0, 0));
    Render(1);
    EXPECT_TRUE(Deck().IsLoopActive());
    EXPECT_DOUBLE_EQ(Deck().GetLoopInMs(), 10000.0);
    EXPECT_NEAR(Deck().GetLoopOutMs(), closedAt, 1.0);
    EXPECT_EQ(Loop(2).mStart, 10000);
    EXPECT_EQ(Loop(2).mEnd, static_cast<int32_t>(Deck().GetLoopOutMs()));
    EXPECT_EQ(Loop(1).mStart, 3000);
    EXPECT_EQ(Output(kCuePointOut, 0), 1);
    EXPECT_EQ(Output(kCuePointIn, 0), 3);

    Click(kCuePointOut, 0);
    EXPECT_FALSE(Deck().IsLoopActive());
    EXPECT_EQ(Output(kCuePointOut, 0), 3);
    EXPECT_EQ(Output(kCuePointIn, 0), 1);
    Click(kCuePointOut, 0);
    EXPECT_TRUE(Deck().IsLoopActive());

    Send(kCuePointOut, 0, 1);
    EXPECT_TRUE(Send(kCuePointIn, 0, 1));
    EXPECT_TRUE(Send(kCuePointIn, 0, 0));
    Send(kCuePointOut, 0, 0);
    EXPECT_FALSE(Deck().IsLoopActive());
    EXPECT_DOUBLE_EQ(Position(), Loop(2).mEnd / 1000.0);
    // Out of the held state the cue button plays the cue again.
    Send(kCuePointIn, 0, 1);
    EXPECT_DOUBLE_EQ(Position(), 10.0);
}

// Record mode: kRecMode toggles it, its output blinks with a 600 ms period, kRecModeOff darkens it at
// once. While it is on the pad of that controller stores a cue where the deck plays, over a set one;
// off, the pad plays the cue. Without a song the toggle is refused.
TEST_F(CuePointControlTest, RecordModeBlinksAndMakesItsPadStoreTheCue) {
    mSong->SetCuePoint(10000, gCueColours[1], 0, 1);
    PlayFrom(20.0);
    EXPECT_FALSE(Send(kRecMode, 0, 1));
    Send(kRecMode, 0, 0);
    const uint32_t start = gClock.load();
    for (const auto& [after, lit] : {std::pair{0u, 1}, {299u, 1}, {300u, 0}, {599u, 0}, {600u, 1}, {1150u, 0}}) {
        gClock = start + after;
        EXPECT_EQ(Output(kRecMode, 0), lit) << after;
    }
    gClock = start + 600;
    Render(10);
    const double at = Position();
    EXPECT_TRUE(Send(kCuePointPioneer, 1, 1));
    Send(kCuePointPioneer, 1, 0);
    EXPECT_EQ(Cue(1).mStart, static_cast<int32_t>(at * 1000.0));
    EXPECT_NEAR(Position(), at, 1e-9);

    EXPECT_FALSE(Send(kRecModeOff, 0, 1));
    EXPECT_EQ(Output(kRecMode, 0), 0);
    Send(kCuePointPioneer, 1, 1);
    EXPECT_NEAR(Position(), at, 0.001);  // jumped back to the new cue
    Send(kCuePointPioneer, 1, 0);

    mManager->LoadSong(0, nullptr, nullptr, true, nullptr);
    EXPECT_TRUE(Send(kRecMode, 0, 1));
    EXPECT_EQ(Output(kRecMode, 0), 0);
}

// The buttons of a cue row: kCuePointOffline plays a set cue and leaves an empty slot alone;
// kCuePointDeleteOffline stores a cue in an empty slot and deletes a set one.
TEST_F(CuePointControlTest, CueRowButtonsPlaySetCuesAndStoreOrDeleteTheOthers) {
    PlayFrom(12.0);
    EXPECT_FALSE(Send(kCuePointOffline, 3, 1));
    EXPECT_EQ(Cue(3).mStart, -1);
    EXPECT_EQ(Output(kCuePointOffline, 3), 3);
    EXPECT_TRUE(Send(kCuePointDeleteOffline, 3, 1));
    Send(kCuePointDeleteOffline, 3, 0);
    EXPECT_EQ(Cue(3).mStart, 12000);
    EXPECT_EQ(Output(kCuePointDeleteOffline, 3), 1);
    PlayFrom(15.0);
    EXPECT_TRUE(Send(kCuePointOffline, 3, 1));
    EXPECT_DOUBLE_EQ(Position(), 12.0);
    Send(kCuePointOffline, 3, 0);
    EXPECT_TRUE(Send(kCuePointDeleteOffline, 3, 1));
    Send(kCuePointDeleteOffline, 3, 0);
    EXPECT_EQ(Cue(3).mStart, -1);
    EXPECT_EQ(Output(kCuePointDeleteOffline, 3), 0);
}

// A deck positioned by an absolute platter, and an empty deck, take no cue input; a relative
// platter does.
TEST_F(CuePointControlTest, CuesAreIgnoredOnAnAbsolutePlatterAndOnAnEmptyDeck) {
    mSong->SetCuePoint(10000, gCueColours[1], 0, 1);
    StandAt(20.0);
    Deck().mInternalMode = false;
    EXPECT_FALSE(Send(kCuePoint, 1, 1));
    EXPECT_FALSE(Send(kCuePoint, 2, 1));
    EXPECT_FALSE(Send(kCuePointOut, 1, 1));
    EXPECT_DOUBLE_EQ(Position(), 20.0);
    EXPECT_EQ(Cue(2).mStart, -1);
    Deck().mRelativeMode = true;
    EXPECT_TRUE(Send(kCuePoint, 1, 1));
    EXPECT_DOUBLE_EQ(Position(), 10.0);
    Send(kCuePoint, 1, 0);
    Deck().mRelativeMode = false;
    Deck().mInternalMode = true;

    mManager->LoadSong(0, nullptr, nullptr, true, nullptr);
    for (const int32_t id : {kCuePoint, kCuePointNumark, kCuePointDelete, kCuePointIn, kCuePointOut})
        EXPECT_FALSE(Send(id, 1, 1)) << id;
    EXPECT_EQ(Output(kCuePoint, 1), 0);
    EXPECT_EQ(Output(kCuePointOffline, 1), 3);
}

// The window's hot-cue pads of decks A and B, with the messages the built-in layout gives them: the
// pads of slots 0 to 4 store a cue on their own deck's song in their slot; a pad beyond them stores
// nothing anywhere.
TEST_F(CuePointControlTest, TheWindowsHotCuePadsStoreCuesOnTheirDeck) {
    auto* second = new LoadableSong;
    second->AddRef();
    mManager->LoadSong(1, second, nullptr, true, nullptr);
    std::string text;
    const std::vector<cuetest::HotCuePad> pads = cuetest::BuiltInHotCuePads(text);
    ASSERT_GE(pads.size(), 10u);
    InitCanvas(CBigRect(0, 200, 0, 300));
    gLayoutManager = new CGUILayoutManager(CBigRect(0, 200, 0, 300), text);
    PlayFrom(4.0);
    CTurntableDecoder& deckB = *mManager->GetDecoder(1);
    deckB.SeekSeconds(6.0, false, false);
    decktest::RenderBlocks(deckB, 1);
    auto setCues = [](CSongInfo* song) {
        int32_t count = 0;
        CSongMarkerGuard guard(song);
        for (int32_t slot = 0; slot < CSongInfo::kCueSlotCount; ++slot) count += song->GetCueRecord(slot)->mStart != -1;
        return count;
    };
    for (const cuetest::HotCuePad& pad : pads) {
        SCOPED_TRACE(Utf8FromWide(pad.name));
        ASSERT_TRUE(pad.deck == 0 || pad.deck == 1);
        CSongInfo* song = pad.deck == 0 ? static_cast<CSongInfo*>(mSong) : second;
        const int32_t before = setCues(mSong) + setCues(second);
        cuetest::ClickPad(*gLayoutManager, pad.name);
        if (pad.slot >= 0 && pad.slot < kSlots) {
            CSongMarkerGuard guard(song);
            EXPECT_EQ(song->GetCueRecord(pad.slot)->mStart, pad.deck == 0 ? 4000 : 6000);
            EXPECT_EQ(song->GetCueRecord(pad.slot)->mColour, gCueColours[pad.slot]);
        } else {
            EXPECT_EQ(setCues(mSong) + setCues(second), before);
        }
    }
    delete gLayoutManager;
    gLayoutManager = nullptr;
    FreeCanvas();
    mManager->LoadSong(1, nullptr, nullptr, true, nullptr);
    second->Release();
}
