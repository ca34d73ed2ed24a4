// The central controller's deck, song and deck-option handlers, and the previous and next song of a
// deck's list.
#include "MessageIds.h"
#include "../support/BusSpy.h"
#include "ScratchRig.h"
#include "core/Settings.h"
#include "gui/panels/GUIKnob.h"
#include "gui/panels/GUIPopupMenu.h"

#include <algorithm>

namespace {

class ScratchDecksTest : public ScratchRig {
protected:
    ScratchDecksTest()
        : ScratchRig(R"(
            <CGUIKnob id="Song Gain Knob A"/><CGUIKnob id="Song Gain Knob B"/>
            <CGUIKnob id="Song Gain Knob C"/><CGUIKnob id="Song Gain Knob D"/>
            <CGUIPopupMenu id="Auto Gain Target" one_only="true"/>
            <CGUIButton id="Loop Button A"/><CGUIButton id="Loop Button B"/>
            <CGUIButton id="Eject Button A"/><CGUIButton id="Eject Button B"/>
            <CGUIButton id="Normal Button A"/><CGUIButton id="Normal Button B"/>
            <CGUIButton id="Key Lock Button A"/><CGUIButton id="Key Lock Button B"/>
            <CGUIButton id="Censor Button A"/><CGUIButton id="Censor Button B"/>)") {}

    void SetUp() override {
        ScratchRig::SetUp();
        gDeckManager->mSongListNavigator = &mList;
    }
    void TearDown() override {
        gDeckManager->mSongListNavigator = nullptr;
        ScratchRig::TearDown();
    }

    FakeList mList;
};

TEST_F(ScratchDecksTest, AutoGainSwitchesEverySongGainKnobAndIsStored) {
    for (bool on : {false, true}) {
        BroadcastMessage(kUseAutoGainButton, on ? 1 : 0);
        for (const char16_t* name :
             {u"Song Gain Knob A", u"Song Gain Knob B", u"Song Gain Knob C", u"Song Gain Knob D"})
            EXPECT_EQ(Find<CGUIKnob>(name)->GetAutoGain(), on);
        uint32_t stored = 7;
        ASSERT_TRUE(ReadSettingDword(kSettingAudioAutogainOn, stored));
        EXPECT_EQ(stored, on ? 1u : 0u);
    }
}

// The target menu's row 5 is the standard target: the knobs' offset is the row less 5.
TEST_F(ScratchDecksTest, AutoGainTargetOffsetIsTheMenuRowLessFive) {
    auto* menu = Find<CGUIPopupMenu>(u"Auto Gain Target");
    for (int32_t i = 0; i < 10; ++i) menu->AddItem(u"target", false);
    const struct {
        int32_t row;
        int32_t offset;
    } cases[] = {{5, 0}, {0, -5}, {9, 4}};
    for (const auto& c : cases) {
        menu->SetCheckedIndex(c.row);
        BroadcastMessage(kAutogainTargetMenu);
        for (const char16_t* name : {u"Song Gain Knob A", u"Song Gain Knob D"})
            EXPECT_EQ(Find<CGUIKnob>(name)->GetAutoGainTargetOffset(), c.offset) << c.row;
        uint32_t stored = 99;
        ASSERT_TRUE(ReadSettingDword(kSettingAudioAutogainValue, stored));
        EXPECT_EQ(stored, static_cast<uint32_t>(c.row));
    }
}

// Switching a deck's loop from the panel changes only that deck and announces a change only when
// there is one; the loop button follows through the loop panel's refresh.
TEST_F(ScratchDecksTest, SetLoopingSwitchesTheDecksLoopOnlyOnAChange) {
    const struct {
        int32_t message;
        int32_t deck;
        const char16_t* loopButton;
    } cases[] = {{kSetLoopingDeckA, 0, u"Loop Button A"}, {kSetLoopingDeckB, 1, u"Loop Button B"}};
    for (const auto& c : cases) {
        for (int32_t deck = 0; deck < 2; ++deck) {
            Engine(deck).mLoopIn = 1000.0;
            Engine(deck).mLoopOut = 3000.0;
        }
        BusSpy spy({kUpdateLoopPanel});
        BroadcastMessage(c.message, 1);
        EXPECT_TRUE(Engine(c.deck).IsLoopActive());
        EXPECT_FALSE(Engine(1 - c.deck).IsLoopActive());
        EXPECT_EQ(spy.Count(kUpdateLoopPanel, c.deck), 1);
        EXPECT_TRUE(On(c.loopButton));

        BroadcastMessage(c.message, 1);
        EXPECT_EQ(spy.Count(kUpdateLoopPanel), 1);

        BroadcastMessage(c.message, 0);
        EXPECT_FALSE(Engine(c.deck).IsLoopActive());
        EXPECT_EQ(spy.Count(kUpdateLoopPanel, c.deck), 2);
        EXPECT_FALSE(On(c.loopButton));
    }
}

// Decks C and D have no panel of their own: a song change there shows on the B elements.
TEST_F(ScratchDecksTest, SongChangeOnDeckCUpdatesTheBElements) {
    for (const char16_t* name : {u"Eject Button A", u"Eject Button B", u"Normal Button B"})
        gLayoutManager->SetButtonState(name, true);
    for (const char16_t* name : {u"Key Lock Button B", u"Censor Button B"}) gLayoutManager->HideElementByName(name);
    CSongInfo* song = Song("c.wav");
    song->mLoopOnLoad = true;
    Engine(2).SetKeyLock(true);
    Engine(2).mFaderStartEnabled = 1;
    BusSpy spy({kUpdateLoopPanel});

    gDeckManager->LoadSong(2, song, nullptr, true, nullptr);
    ASSERT_EQ(gDeckManager->GetSong(2), song);
    EXPECT_FALSE(On(u"Eject Button B"));
    EXPECT_TRUE(On(u"Eject Button A"));
    EXPECT_FALSE(On(u"Normal Button B"));
    EXPECT_TRUE(On(u"Loop Button B"));
    EXPECT_FALSE(On(u"Loop Button A"));
    EXPECT_TRUE(Button(u"Key Lock Button B")->IsVisible());
    EXPECT_TRUE(On(u"Key Lock Button B"));
    EXPECT_TRUE(Button(u"Censor Button B")->IsVisible());
    EXPECT_EQ(Engine(2).mFaderStartEnabled.load(), 0);
    DispatchPostedMessages();
    EXPECT_GE(spy.Count(kUpdateLoopPanel, 2), 1);

    gDeckManager->LoadSong(2, nullptr, nullptr, true, nullptr);
    EXPECT_FALSE(Button(u"Key Lock Button B")->IsVisible());
    EXPECT_FALSE(Button(u"Censor Button B")->IsVisible());
}

// The loop-on-load flag is the song's: a song on both decks shows it on both loop buttons, and
// while the stand-alone player runs it cannot be set.
TEST_F(ScratchDecksTest, LoopOnLoadIsTheSongsAndShowsOnEveryDeckHoldingIt) {
    CSongInfo* song = Song("both.wav");
    gDeckManager->LoadSong(0, song, nullptr, true, nullptr);
    gDeckManager->LoadSong(1, song, nullptr, true, nullptr);
    ASSERT_TRUE(gStandalonePlayer && gStandalonePlayer->IsRunning());
    gLayoutManager->SetButtonState(u"Loop Button B", true);
    BroadcastMessage(kLoopA, 1);
    EXPECT_FALSE(song->mLoopOnLoad);
    EXPECT_FALSE(On(u"Loop Button B"));

    StopStandalonePlayer();
    BroadcastMessage(kLoopA, 1);
    EXPECT_TRUE(song->mLoopOnLoad);
    EXPECT_TRUE(On(u"Loop Button B"));
    BroadcastMessage(kLoopB, 0);
    EXPECT_FALSE(song->mLoopOnLoad);
    EXPECT_FALSE(On(u"Loop Button A"));

    // A deck without a song turns its loop button back off.
    gDeckManager->LoadSong(1, nullptr, nullptr, true, nullptr);
    gLayoutManager->SetButtonState(u"Loop Button B", true);
    BroadcastMessage(kLoopB, 1);
    EXPECT_FALSE(On(u"Loop Button B"));
}

// Auto advance on an engaged deck: songs that fail to load are passed over, and a list whose songs
// all fail ends after one attempt per row (the list wraps, so it would go round for ever).
TEST_F(ScratchDecksTest, AutoAdvanceTriesEachRowOnceAndLoadsTheFirstThatLoads) {
    for (const char* name : {"m1.wav", "m2.wav", "m3.wav"}) mList.mSongs.push_back(Song(name, true));
    gDeckManager->SetDeckEngaged(0, true);
    BusSpy spy({kChangedSongDeck, kUpdateVisiblePlaylists});
    // What deck A's engine posts: its index and its kind.
    BroadcastMessage(kSongHasCrossedFinishLine, 0, CTurntableDecoder::kDeckPlayer);
    EXPECT_EQ(spy.Count(kChangedSongDeck, 0), 3);
    EXPECT_EQ(spy.Count(kUpdateVisiblePlaylists), 1);
    EXPECT_EQ(gDeckManager->GetSong(0), nullptr);

    // A deck that is not engaged, or sample-player slot 0 (whose index is a deck's), does not advance.
    gDeckManager->SetDeckEngaged(0, false);
    BroadcastMessage(kSongHasCrossedFinishLine, 0, CTurntableDecoder::kDeckPlayer);
    gDeckManager->SetDeckEngaged(0, true);
    BroadcastMessage(kSongHasCrossedFinishLine, 0, CTurntableDecoder::kSamplePlayerSlot);
    EXPECT_EQ(spy.Count(kChangedSongDeck, 0), 3);

    CSongInfo* good = Song("good.wav");
    mList.mSongs[1] = good;
    EXPECT_EQ(gScratch->LoadNextSongOnDeck(0), good);
    EXPECT_EQ(gDeckManager->GetSong(0), good);
    EXPECT_EQ(gDeckManager->GetDeck(0)->GetSourceList(), &mList);
    EXPECT_EQ(spy.Count(kChangedSongDeck, 0), 5);
}

TEST_F(ScratchDecksTest, PreviousSongPassesOverFailingSongsAndStopsAtTheTop) {
    CSongInfo* first = Song("first.wav");
    mList.mSongs = {first, Song("gone.wav", true), Song("last.wav")};
    gDeckManager->LoadSong(0, mList.mSongs[2], &mList, true, nullptr);
    EXPECT_EQ(gScratch->LoadPreviousSongOnDeck(0), first);
    EXPECT_EQ(gDeckManager->GetSong(0), first);
    // At the top of the list nothing is loaded.
    EXPECT_EQ(gScratch->LoadPreviousSongOnDeck(0), nullptr);
    EXPECT_EQ(gDeckManager->GetSong(0), first);
    // Without the library's navigator there is no list.
    gDeckManager->mSongListNavigator = nullptr;
    EXPECT_EQ(gScratch->LoadNextSongOnDeck(0), nullptr);
    EXPECT_EQ(gDeckManager->GetSong(0), first);
}

}  // namespace
