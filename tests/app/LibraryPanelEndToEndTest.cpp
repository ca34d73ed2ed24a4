// The library panel in the whole program at 1920x1080: a folder of songs dropped on it becomes rows
// of the main list, a word typed in the search box narrows them, a row dragged onto deck B loads
// there and deck B's load button loads the row selected next, and the divider the DJ dragged is
// where it was after a restart. A controller's library buttons, sent from its driver's thread, walk
// the list and load deck B, which plays through the controller's audio device.
#include "AppRig.h"
#include "ControllerAudio.h"
#include "../support/TestHome.h"

#include "gui/GUIEditBox.h"
#include "gui/GUIPanel.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/library/GUISongContainer.h"
#include "media/Entry.h"
#include "media/EntryData.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <thread>

namespace {

// The program on a home of the test's own: an empty library and no stored settings.
class LibraryPanelEndToEnd : public AppRig {
protected:
    void SetUp() override {
        base = testfiles::ScratchPath(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-home");
        std::filesystem::remove_all(base);
        home = std::make_unique<TestHome>(base);
        std::filesystem::create_directories(home->DataFolder());
        AppRig::SetUp();
    }
    void TearDown() override {
        AppRig::TearDown();
        home.reset();
    }
    std::string base;
    std::unique_ptr<TestHome> home;

    CGUILibraryContainer* Panel() {
        return dynamic_cast<CGUILibraryContainer*>(gLayoutManager->FindElement(u"Main Library"));
    }
    // Songs of the names made in a folder of the test and dropped on the library: rows of its main
    // list.
    void DropFolderOfSongs(const std::string& music, std::initializer_list<const char*> names, const std::string& synth) {
        ASSERT_TRUE(testfiles::Run("mkdir -p '" + music + "'"));
        for (const char* name : names)
            ASSERT_TRUE(testfiles::Run("sox -q -n -r 44100 -c 2 -b 16 '" + music + "/" + name + ".wav' " + synth));
        ASSERT_NE(Panel(), nullptr);
        ASSERT_NE(gMainLibraryTable, nullptr);
        Tick();
        DropOnDeck(u"Main Library", music);
        const size_t rows = names.size();
        ASSERT_TRUE(TickUntil([rows] { return gMainLibraryTable->GetDisplayedRows().size() == rows; }))
            << gMainLibraryTable->GetDisplayedRows().size() << " rows";
    }
    // A point of the row on the screen, found through the table's own hit test.
    static std::pair<int32_t, int32_t> RowCentre(size_t index) {
        const CBigRect view = gMainLibraryTable->GetViewRect();
        const int32_t x = view.left + 60;
        for (int32_t y = view.top; y < view.bottom; ++y)
            if (gMainLibraryTable->IndexAtPoint(x, y) == static_cast<int32_t>(index))
                return {x, y + gMainLibraryTable->GetRowHeight() / 2};
        return {0, 0};
    }
    // The row pressed, dragged in steps onto deck B and let go there.
    void DragRowOntoDeckB(size_t index) {
        const auto [rowX, rowY] = RowCentre(index);
        const CBigRect deckB = RectOf(u"Deck B");
        Mouse(WindowEventType::MouseDown, rowX, rowY);
        for (int32_t step = 1; step <= 20; ++step)
            Mouse(WindowEventType::MouseMove, rowX + ((deckB.left + deckB.right) / 2 - rowX) * step / 20,
                  rowY + (deckB.top + 40 - rowY) * step / 20);
        Mouse(WindowEventType::MouseUp, (deckB.left + deckB.right) / 2, deckB.top + 40);
    }
    std::vector<std::u16string> ShownTitles() {
        std::vector<std::u16string> titles;
        for (CGUIEntryData* row : gMainLibraryTable->GetDisplayedRows()) {
            const char16_t* title = row->GetEntry()->GetFieldText(kFieldTitle);
            titles.push_back(title ? title : u"");
        }
        return titles;
    }
};

TEST_F(LibraryPanelEndToEnd, DroppedSongsAreSearchedLoadedOnDeckBAndTheDividerComesBackAfterARestart) {
    ASSERT_NO_FATAL_FAILURE(DropFolderOfSongs(dir + "/music", {"alpha sunrise", "bravo night", "charlie dawn"}, "synth 1 sine 440"));

    auto* search = dynamic_cast<CGUIEditBox*>(gLayoutManager->FindElement(u"Search Edit Box"));
    ASSERT_NE(search, nullptr);
    search->SetText(u"sunrise");
    ASSERT_TRUE(TickUntil([] { return gMainLibraryTable->GetDisplayedRows().size() == 1; }));
    const std::vector<std::u16string> shown = ShownTitles();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find(u"sunrise"), std::u16string::npos);
    search->SetText(u"");
    ASSERT_TRUE(TickUntil([] { return gMainLibraryTable->GetDisplayedRows().size() == 3; }));

    // A row dragged onto deck B loads there; deck B's load button loads the row selected next.
    auto songOfRow = [](size_t index) { return gMainLibraryTable->GetSongAt(static_cast<int32_t>(index)); };
    CSongInfo* dragged = songOfRow(0);
    ASSERT_NE(dragged, nullptr);
    ASSERT_NO_FATAL_FAILURE(DragRowOntoDeckB(0));
    ASSERT_TRUE(TickUntil([dragged] { return gDeckManager->GetSong(1) == dragged; })) << "the dragged row did not load on deck B";
    const auto [nextX, nextY] = RowCentre(2);
    Mouse(WindowEventType::MouseDown, nextX, nextY);
    Mouse(WindowEventType::MouseUp, nextX, nextY);
    Tick();
    CSongInfo* next = songOfRow(2);
    ASSERT_NE(next, dragged);
    ClickOn(u"Load Button B");
    ASSERT_TRUE(TickUntil([next] { return gDeckManager->GetSong(1) == next; })) << "the load button did not load the selected row";

    // The vertical divider dragged 150 pixels to the right.
    const CBigRect divider = Panel()->GetVerticalDividerRect();
    const int32_t x = (divider.left + divider.right) / 2, y = (divider.top + divider.bottom) / 2;
    const int32_t before = Panel()->GetDividerX();
    Mouse(WindowEventType::MouseDown, x, y);
    EXPECT_EQ(Panel()->GetPressedPart(), CGUILibraryContainer::kPressedVerticalDivider);
    Mouse(WindowEventType::MouseMove, x + 150, y);
    Mouse(WindowEventType::MouseUp, x + 150, y);
    Tick();
    ASSERT_EQ(Panel()->GetDividerX(), before + 150);

    Restart();
    ASSERT_NE(Panel(), nullptr);
    EXPECT_EQ(Panel()->GetDividerX(), before + 150);
    EXPECT_EQ(Panel()->GetSelectorPanel()->GetRect().right, Panel()->GetVerticalDividerRect().left);
}

// A controller's buttons through the hub from another thread, as its driver thread sends them: a
// held "down" moves the library's selection one row at a time and stops at its release; push loads
// the selected row on deck B (the message's deck), and deck B plays.
TEST_F(LibraryPanelEndToEnd, AControllersHeldDownWalksTheListRowByRowAndPushLoadsDeckBWhichPlays) {
    const std::string music = dir + "/music";
    ASSERT_TRUE(testfiles::Run("mkdir -p '" + music + "'"));
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(testfiles::Run("sox -q -n -r 44100 -c 2 -b 16 '" + music + "/track " + std::to_string(i) +
                                   ".wav' synth 4 sine " + std::to_string(300 + 50 * i)));
    platform::MemoryAudioDevices devices;
    ControllerAudio connection(devices, kTwoDeckTestRow);
    BroadcastMessage(kNumarkMixtrackPro3Mode, 0, 0);
    ASSERT_EQ(devices.OutputChannels(), 2) << "the controller's device did not open";
    ASSERT_NE(Panel(), nullptr);
    DropOnDeck(u"Main Library", music);
    ASSERT_TRUE(TickUntil([] { return gMainLibraryTable->GetDisplayedRows().size() == 8; }))
        << gMainLibraryTable->GetDisplayedRows().size() << " rows";
    gMainLibraryTable->SelectIndex(0);
    Panel()->FocusTrackList();
    Tick();
    ASSERT_EQ(Panel()->GetFocusedTable(), gMainLibraryTable);

    const auto fromDriver = [](int32_t id, int32_t deck, int32_t value) {
        std::thread([=] { SendUserIOMessage(id, NewUserIOIntMessage(id, kDefaultDecks, deck, value, 0), false); }).join();
    };
    const auto row = [] { return gMainLibraryTable->GetCurrentIndex(); };
    std::vector<int32_t> walked{row()};
    fromDriver(kNavigationDown, 0, 1);
    ASSERT_TRUE(TickUntil([&] {
        if (row() != walked.back()) walked.push_back(row());
        return row() >= 3;
    })) << "the held button did not move the selection on";
    fromDriver(kNavigationDown, 0, 0);
    for (int i = 0; i < 3; ++i) {
        Tick();
        if (row() != walked.back()) walked.push_back(row());
    }
    for (size_t i = 1; i < walked.size(); ++i) EXPECT_EQ(walked[i], walked[i - 1] + 1) << "step " << i;
    const int32_t stopped = row();
    ASSERT_LT(stopped, 7);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    while (std::chrono::steady_clock::now() < until) Tick();
    EXPECT_EQ(row(), stopped) << "the selection went on after the release";

    CSongInfo* chosen = gMainLibraryTable->GetCurrentSongInfo();
    ASSERT_NE(chosen, nullptr);
    fromDriver(kNavigationPush, 1, 1);
    fromDriver(kNavigationPush, 1, 0);
    ASSERT_TRUE(TickUntil([&] {
        PlayDevice(devices, 0.02);
        CSongInfo* loaded = gDeckManager->GetSong(1);
        return loaded == chosen && loaded->mStreamReady;
    })) << "push did not load the selected row on deck B";
    EXPECT_EQ(gDeckManager->GetSong(0), nullptr);
    fromDriver(kPlayPause, 1, 1);
    fromDriver(kPlayPause, 1, 0);
    PlayDevice(devices, 1.0);
    EXPECT_GT(gDeckManager->GetDecoder(1)->GetPositionSeconds(), 0.5) << "deck B does not play";
}

}  // namespace
