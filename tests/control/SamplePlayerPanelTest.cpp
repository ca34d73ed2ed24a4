// The sample player's panel in the program's own window: the panel set up once the sample player is
// ready, its buttons and knobs driving the slots, the title's eject zone, songs dropped on a slot
// loading the slots from there, the play-from names, the strip layout by the slots' height and the
// compact rows of narrow slots.
#include "../support/BusSpy.h"
#include "../support/TestFiles.h"
#include "MessageIds.h"
#include "app/DropTarget.h"
#include "ScratchRig.h"
#include "control/MouseRouting.h"
#include "core/Task.h"
#include "deck/SamplePlayerComponent.h"
#include "deck/SamplePlayerManager.h"
#include "gui/GUIBitmap.h"
#include "gui/GUIDragonDrop.h"
#include "gui/InputState.h"
#include "gui/deck/GUIInfoDisplay.h"
#include "gui/deck/GUISamplePlayerManager.h"
#include "gui/panels/GUIKnob.h"
#include "gui/panels/MessageBox.h"
#include "library/DatabaseManager.h"
#include "platform/FileNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Works the built-in layout's own elements with mouse events and bus messages, then reads the
// result from the player's slots or from the elements. The fixture owns the player; the panel
// belongs to the layout manager and is not deleted here.
class SamplePlayerPanelTest : public ScratchRig {
protected:
    SamplePlayerPanelTest() : ScratchRig(BuiltInLayout{}) {}

    void SetUp() override {
        ScratchRig::SetUp();
        // The slots are not rendered here.
        StopStandalonePlayer();
        // The root takes the whole window rectangle, so that the elements get real positions for
        // the clicks to land on.
        gLayoutManager->GetRoot()->SetBounds(0, 0, mRect.right, mRect.bottom);
        // Cleared before the player is created, so that a gain or mute left in the settings cannot
        // reach this test.
        ForgetStoredPlayer();
        player = new CSamplePlayerManager;
        gSamplePlayerManager = player;
        panel = gLayoutManager->GetSamplePlayerPanel();
        ASSERT_NE(panel, nullptr);
    }
    void TearDown() override {
        // The player has to go before the settings are cleared again, because it stores its gain
        // and mute as it goes. Clearing first would leave them for the next test.
        delete player;
        ScratchRig::TearDown();
        ForgetStoredPlayer();
    }
    // The gain and mute the sample player keeps in the settings when it goes.
    static void ForgetStoredPlayer() {
        for (std::u16string_view name : {kSettingSamplePlayerGain, kSettingSamplePlayerMute}) DeleteSettingValue(name);
    }

    // The sample player ready and its panel open in the window.
    void Ready() {
        // The slots must exist before the panel opens, since the panel does not set itself up
        // without them. The open request takes effect through the ticks in Settle.
        player->Init();
        gLayoutManager->SetSamplePlayerEnabled(true);
        BroadcastMessage(kOpenSamplePlayerWidget, 1, 0);
        Settle();
        // A failed ASSERT returns from this helper only; the calling test runs on with the failure
        // recorded.
        ASSERT_TRUE(panel->IsSetUp());
        ASSERT_TRUE(panel->IsAttached());
    }
    // What the next frame ticks deliver: posted messages, layouts, the panel's refresh.
    static void Settle() {
        // Several rounds, because a delivered message can schedule a task and a task can post
        // further messages, which one round would leave waiting.
        for (int32_t i = 0; i < 3; ++i) {
            DispatchPostedMessages();
            gTaskScheduler.Tick();
        }
    }
    CSamplePlayerComponent& Slot(int32_t i) { return *player->GetSlot(i); }
    // An unknown name gives an empty rectangle, which ClickOn reports as a failure instead of
    // clicking at the origin.
    CBigRect RectOf(std::u16string_view name) { return Find(name) ? Find(name)->GetRect() : CBigRect(); }
    static void ClickAt(int32_t x, int32_t y) {
        HandleMouseDown(x, y, 0);
        HandleMouseUp(x, y);
    }
    void ClickOn(std::u16string_view name) {
        const CBigRect r = RectOf(name);
        ASSERT_GT(r.right - r.left, 0) << "not in the window: " << Utf8FromWide(std::u16string(name));
        ClickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }

    CSamplePlayerManager* player = nullptr;
    CGUISamplePlayerManager* panel = nullptr;
};

TEST_F(SamplePlayerPanelTest, NothingIsHandledBeforeTheSamplePlayerIsReady) {
    // The return value tells whether a receiver handled the message. The same message is sent
    // again after Ready and must then be handled and mute the player.
    EXPECT_FALSE(BroadcastMessage(kSamplePlayerMasterMuteMomentary, 0, 0));
    Settle();
    EXPECT_FALSE(panel->IsSetUp()) << "set up before the slots exist";
    Ready();
    EXPECT_TRUE(BroadcastMessage(kSamplePlayerMasterMuteMomentary, 0, 0));
    EXPECT_TRUE(player->GetMute());
}

TEST_F(SamplePlayerPanelTest, TheButtonsAndKnobsDriveTheirSlotAndShowItsState) {
    Ready();
    CSongInfo* song = Song("clip.wav", false, 2.0);
    player->LoadSlot(song, 0);
    Settle();

    ClickOn(u"Sample Player Play 1");
    EXPECT_TRUE(player->IsSlotPlaying(0));
    EXPECT_TRUE(On(u"Sample Player Play 1"));
    // The info display is brought up to date by the panel's refresh, so its highlight is read
    // after the ticks.
    Settle();
    auto* info = Find<CGUIInfoDisplay>(u"Sample Player Info 1");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(info->GetHighlightBytes(), info->GetHighlightBytes() + 3),
              (std::vector<uint8_t>{0x66, 0x22, 0x00}));
    ASSERT_NE(info->GetEdgeImage(), nullptr);
    EXPECT_EQ(info->GetEdgeImage()->mTint, CGUISamplePlayerManager::kEjectTint);

    // Alt with the play button stops the slot.
    const CBigRect play = RectOf(u"Sample Player Play 1");
    // Sent by hand because ClickAt passes no modifiers. Two pixels in from the corner is still
    // inside the button.
    HandleMouseDown(play.left + 2, play.top + 2, kModifierAlt);
    HandleMouseUp(play.left + 2, play.top + 2);
    EXPECT_FALSE(player->IsSlotPlaying(0));
    Settle();
    EXPECT_EQ(info->GetHighlightBytes()[0], 0);
    EXPECT_FALSE(On(u"Sample Player Play 1"));

    ClickOn(u"Sample Player Toggle 1");
    EXPECT_EQ(Slot(0).GetPlayMode(), CSamplePlayerComponent::kToggle);
    Settle();
    EXPECT_TRUE(On(u"Sample Player Toggle 1"));
    EXPECT_FALSE(On(u"Sample Player OneShot 1"));
    ClickOn(u"Sample Player Loop 1");
    EXPECT_TRUE(Slot(0).GetLoopMode());
    ClickOn(u"Sample Player Mute 1");
    EXPECT_TRUE(Slot(0).GetMute());
    EXPECT_FALSE(Slot(1).GetMute()) << "only the button's own slot";

    // The master knob: below 0 a linear factor, above it decibels.
    auto* master = Find<CGUIKnob>(u"Sample Player Gain Knob");
    ASSERT_NE(master, nullptr);
    // Below 0 the factor is 1 + knob / 12, so -6 gives 0.5 and -12 gives silence. Above 0 it is
    // 10^(knob / 20), so 6 gives 1.9953. Both meet at 1 when the knob is at 0.
    for (const auto& [knob, factor] : {std::pair{-6.0f, 0.5f}, std::pair{-12.0f, 0.0f}, std::pair{6.0f, 1.9953f}}) {
        master->SetScaledValue(knob);
        // The message carries the knob itself as a pointer, so the value has to be set on it
        // before the broadcast.
        BroadcastMessage(kSamplePlayerGain, 0, reinterpret_cast<intptr_t>(master));
        EXPECT_NEAR(player->GetMasterGain(), factor, 1e-3) << knob;
    }
}

TEST_F(SamplePlayerPanelTest, AClickOnTheTitlesRightEdgeEjectsTheSlot) {
    Ready();
    CSongInfo* song = Song("clip.wav");
    player->LoadSlot(song, 1);
    Settle();
    const CBigRect title = RectOf(u"Sample Player Info 2");
    // The title must be clearly wider than the eject zone, or the first click, just left of the
    // zone, could miss the title and prove nothing.
    ASSERT_GT(title.right - title.left, 3 * CGUISamplePlayerManager::kEjectZone);
    const int32_t y = (title.top + title.bottom) / 2;
    ClickAt(title.right - CGUISamplePlayerManager::kEjectZone - 2, y);
    EXPECT_EQ(Slot(1).GetSong(), song) << "left of the eject zone";
    ClickAt(title.right - 3, y);
    EXPECT_EQ(Slot(1).GetSong(), nullptr);
    EXPECT_FALSE(On(u"Sample Player Play 2"));
}

TEST_F(SamplePlayerPanelTest, SixSongsDroppedOnSlotTwoLoadSlotsTwoToFour) {
    Ready();
    std::vector<CSongInfo*> songs;
    for (int32_t i = 0; i < 6; ++i) songs.push_back(Song("song" + std::to_string(i) + ".wav"));
    auto* drag = new CGUIDragonDrop(nullptr);
    drag->AddRef();
    drag->mKind = CGUIDragonDrop::kLibraryTracks;
    // The address of a plain int serves as an entry that is no song. It must not use up a slot:
    // the first song still lands in slot index 1.
    const int list = 0;
    drag->AddEntry(&list);  // not a song: skipped
    for (CSongInfo* song : songs) drag->AddTrack(song, song->GetPath(), nullptr, nullptr);
    const CBigRect strip = RectOf(u"Sample Player Slot 2");
    EXPECT_TRUE(HandleDrop(drag, (strip.left + strip.right) / 2, strip.bottom - 3));
    drag->Release();
    EXPECT_EQ(Slot(0).GetSong(), nullptr);
    // Slot index 1 takes song 0, index 2 song 1 and index 3 song 2. The other three songs are left
    // over and do not wrap round to index 0, checked empty above.
    for (int32_t slot = 1; slot < 4; ++slot) EXPECT_EQ(Slot(slot).GetSong(), songs[static_cast<size_t>(slot - 1)]);
    EXPECT_TRUE(songs[0]->mInLibrary);
}

// Files from another program dropped on a slot: a name that is no UTF-8 still loads; a file that
// cannot play loads nothing and leaves its slot empty, while the slots that play go on playing.
TEST_F(SamplePlayerPanelTest, DroppedFilesLoadWhateverTheirNamesAndAnUnreadableOneLeavesItsSlotEmpty) {
    Ready();
    gDatabaseManager = new CDatabaseManager;
    // Slots 2 and 3 lie beyond the two that the drop fills, so they must still be playing after
    // the unreadable file has failed.
    for (int32_t slot : {2, 3}) {
        player->LoadSlot(Song("playing" + std::to_string(slot) + ".wav", false, 4.0), slot);
        player->GetSlot(slot)->SetPlayMode(CSamplePlayerComponent::kToggle);
        player->TriggerSlot(true, slot);
        ASSERT_TRUE(player->IsSlotPlaying(slot));
    }
    const std::string dir = testfiles::ScratchPath("sampler-drop");
    ASSERT_TRUE(testfiles::Run("rm -rf '" + dir + "' && mkdir -p '" + dir + "'"));
    // The bytes E9 and FF do not form valid UTF-8 here. The name therefore has to survive the
    // conversion to a wide string and back byte for byte, which is compared after the drop.
    const std::string odd = dir + "/\xE9t\xE9 \xFF.wav", broken = dir + "/broken.wav";
    ASSERT_TRUE(testfiles::Run("sox -q -n -r 44100 -c 2 -b 16 '" + dir + "/plain.wav' synth 1 sine 330"));
    // The clip is made under a plain name and then renamed, so the odd bytes never pass through
    // the shell or sox.
    ASSERT_EQ(std::rename((dir + "/plain.wav").c_str(), odd.c_str()), 0);
    ASSERT_TRUE(testfiles::Run("printf 'no RIFF here' > '" + broken + "'"));

    const CBigRect strip = RectOf(u"Sample Player Slot 1");
    CDropTarget target;
    EXPECT_TRUE(target.OnDrop({platform::FileNameFromUtf8(odd), platform::FileNameFromUtf8(broken)},
                              (strip.left + strip.right) / 2, strip.bottom - 3));
    ASSERT_NE(Slot(0).GetSong(), nullptr);
    EXPECT_EQ(platform::FileNameToUtf8(Slot(0).GetSong()->GetPath()), odd);
    EXPECT_FALSE(Slot(0).GetSong()->IsMissing());
    // The broken file was second in the drop, so its place is slot index 1, which stays empty.
    EXPECT_EQ(Slot(1).GetSong(), nullptr);
    EXPECT_TRUE(player->IsSlotPlaying(2));
    EXPECT_TRUE(player->IsSlotPlaying(3));
    // The slots are emptied while the database manager still exists, and the global is set to null
    // after the delete so that later tests do not find a dangling pointer.
    for (int32_t slot = 0; slot < 4; ++slot) player->LoadSlot(nullptr, slot);
    delete gDatabaseManager;
    gDatabaseManager = nullptr;
}

TEST_F(SamplePlayerPanelTest, ThePlayFromDisplayNamesCuesAndSavedLoopsByTheirOwnNumbers) {
    // Both indexes count from 0 and the names from 1, with -1 for none. A cue wins over a loop, as
    // {4, 3} gives "cue 5". Cue index 5 is past the named cues and falls back to "start", while
    // loops are named up to index 9, "loop 10".
    struct Case {
        int32_t cue, loop;
        std::u16string name;
    } cases[] = {{0, -1, u"cue 1"}, {4, 3, u"cue 5"},   {-1, 0, u"loop 1"},  {-1, 4, u"loop 5"},
                 {-1, 5, u"loop 6"}, {-1, 8, u"loop 9"}, {-1, 9, u"loop 10"}, {-1, -1, u"start"},
                 {5, -1, u"start"}};
    for (const Case& c : cases)
        EXPECT_EQ(CGUISamplePlayerManager::PlayFromName(c.cue, c.loop), c.name) << c.cue << " " << c.loop;

    Ready();
    CSongInfo* song = Song("loops.wav", false, 3.0);
    player->LoadSlot(song, 0);
    {
        // The lock covers the writes to the record and is released at the end of the block, before
        // the slot and the panel use the loop.
        CLockGuard records(song->GetMarkerLock());
        song->GetLoopRecord(5)->mStart = 500;
        song->GetLoopRecord(5)->mEnd = 1500;
    }
    Slot(0).SetPlayFromLoop(5);
    ASSERT_EQ(Slot(0).GetPlayFromLoop(), 5);
    Settle();
    auto* display = Find<CGUIMessageBox>(u"TQ7 Play From Display 1");
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->GetText(), u"loop 6");
}

TEST_F(SamplePlayerPanelTest, TheStripLayoutFollowsTheSlotsHeightAndNarrowSlotsSplitTheirRows) {
    Ready();
    CGUIElement* strip = Find(u"Sample Player Slot 1");
    ASSERT_NE(strip, nullptr);
    BusSpy spy({kSamplePlayerMainStripHorizontalLayout1, kSamplePlayerMainStripVerticalLayout2,
                kSamplePlayerMainStripVerticalLayout, kSplitTQ7PitchControls});
    // The cases sit on both sides of each limit: up to 75 pixels is horizontal, 76 to 130 the
    // second vertical layout, and from 131 the full vertical one.
    struct Case {
        int32_t height, layout;
    } cases[] = {{75, kSamplePlayerMainStripHorizontalLayout1},
                 {76, kSamplePlayerMainStripVerticalLayout2},
                 {130, kSamplePlayerMainStripVerticalLayout2},
                 {131, kSamplePlayerMainStripVerticalLayout}};
    const int32_t width = strip->GetRect().right - strip->GetRect().left;
    for (const Case& c : cases) {
        strip->mRect.bottom = strip->mRect.top + c.height;
        // Called directly, without ticks in between, since a layout pass could put the strip's
        // rectangle back before it is measured.
        panel->ChooseStripLayout();
        // Taking the last id of an empty list is undefined, so this stops the test first if
        // nothing was announced.
        ASSERT_FALSE(spy.Ids().empty());
        EXPECT_EQ(spy.Ids().back(), c.layout) << c.height;
    }

    // The pitch row splits once the slot is narrower than the row, and joins only with 10 pixels to
    // spare.
    const int32_t row = Find(u"TQ7 Pitch Horizontal Row 1")->GetLayoutWidth();
    // The order of the cases matters, as the result depends on the state before. At row - 1 the
    // row splits; at + 5 and + 9 it stays split; at + 10 it joins; at row - 1 it splits again.
    // That makes three changes in five refreshes.
    struct Width {
        int32_t width;
        bool split;
    } widths[] = {{row - 1, true}, {row + 5, true}, {row + 9, true}, {row + 10, false}, {row - 1, true}};
    int splits = 0;
    for (const Width& w : widths) {
        strip->mRect.right = strip->mRect.left + w.width;
        panel->RefreshPanel();
        EXPECT_EQ(panel->IsPitchRowSplit(), w.split) << w.width - row;
    }
    // The spy also holds the strip layout messages from above, so the pitch announcements are
    // counted by their id.
    for (const BusSpy::Entry& e : spy.Entries()) splits += e.id == kSplitTQ7PitchControls;
    EXPECT_EQ(splits, 3) << "one announcement per change";
    strip->mRect.right = strip->mRect.left + width;
}

}  // namespace

namespace {

// The stored master gain survives the panel's set-up, and switching the sample player off stops
// its slots and keeps its panel from opening.
TEST_F(SamplePlayerPanelTest, TheStoredGainIsShownAndTheSwitchedOffPlayerStopsAndStaysShut) {
    // Ready is not used here, because the gain has to be set after the slots exist but before the
    // panel is set up. A set-up that pushed the knob's own position to the player would overwrite
    // the -6 dB.
    player->Init();
    player->SetMasterGainDb(-6.0);
    gLayoutManager->SetSamplePlayerEnabled(true);
    BroadcastMessage(kOpenSamplePlayerWidget, 1, 0);
    Settle();
    ASSERT_TRUE(panel->IsSetUp());
    EXPECT_NEAR(player->GetMasterGainDb(), -6.0, 1e-3);
    auto* master = Find<CGUIKnob>(u"Sample Player Gain Knob");
    ASSERT_NE(master, nullptr);
    // The inverse of the knob's lower half: -6 dB is a factor of about 0.501, and 12 * (0.501 - 1)
    // puts the knob near -5.99.
    EXPECT_NEAR(master->GetScaledValue(), 12.0f * (std::pow(10.0f, -6.0f / 20.0f) - 1.0f), 0.05f);

    player->LoadSlot(Song("clip.wav", false, 3.0), 0);
    player->TriggerSlot(true, 0);
    ASSERT_TRUE(player->IsSlotPlaying(0));
    // The panel is closed first, so the last check can tell whether the switched-off player
    // refuses the new request to open it.
    BroadcastMessage(kOpenSamplePlayerWidget, 0, 0);
    BroadcastMessage(kEnableSamplePlayer, 0, 0);
    EXPECT_FALSE(player->IsSlotPlaying(0));
    BroadcastMessage(kOpenSamplePlayerWidget, 1, 0);
    EXPECT_NE(gLayoutManager->GetOpenPanel(), CGUILayoutManager::kSamplePlayerPanel);
}

}  // namespace
