// The whole program on a home of the test's own: songs dropped into "Auto Import" before the start
// are in "Imported" and their crates once it has started, and songs played on decks A and B by
// clicking their play buttons become the live history session's entries "left" and "right", shown in
// the history panel once played, which its M3U export lists. The history panel lists the sessions of
// earlier runs with their tracks; a session file cut short loses only its torn track, says so, and
// is kept as it is.
#include "../support/TestFiles.h"
#include "../support/TestHome.h"
#include "AppRig.h"
#include "control/ScratchWindow.h"
#include "gui/LayoutManager.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/library/GUISongReviewManager.h"
#include "gui/library/GUISongReviewRows.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/SongReviewEntry.h"
#include "library/SongReviewExporter.h"
#include "library/SongReviewManager.h"
#include "library/SongReviewSession.h"
#include "media/EntryData.h"
#include "platform/FileNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool MakeTone(const std::string& path, int hertz) {
    fs::create_directories(fs::path(path).parent_path());
    return testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + path + "' synth 20 sine " + std::to_string(hertz) + " gain -6");
}

class HistoryEndToEnd : public AppRig {
protected:
    void SetUp() override {
        base = testfiles::ScratchPath(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-home");
        fs::remove_all(base);
        home = std::make_unique<TestHome>(base);
        data = home->DataFolder();
        ASSERT_TRUE(MakeTone(data + "/Auto Import/Set 1/one.wav", 440));
        ASSERT_TRUE(MakeTone(data + "/Auto Import/loose.wav", 550));
        AppRig::SetUp();
    }
    void TearDown() override {
        AppRig::TearDown();
        home.reset();
        fs::remove_all(base);
    }
    // The history panel.
    CGUISongReviewManager* Panel() {
        auto* library = dynamic_cast<CGUILibraryContainer*>(gLayoutManager->FindElement(u"Main Library"));
        return library ? library->GetHistoryPanel() : nullptr;
    }
    // What the history panel shows: each session row's name with the paths of the track rows shown
    // under it, in the panel's order.
    std::vector<std::pair<std::u16string, std::vector<std::u16string>>> ShownSessions() {
        std::vector<std::pair<std::u16string, std::vector<std::u16string>>> shown;
        CGUISongReviewManager* panel = Panel();
        if (!panel) return shown;
        panel->Update();
        for (CGUIEntryData* row : panel->GetDisplayedRows()) {
            if (auto* session = dynamic_cast<CGUISongReviewSession*>(row)) {
                const char16_t* name = session->GetSession() ? session->GetSession()->GetFieldText(kFieldSessionName) : nullptr;
                shown.emplace_back(name ? name : u"", std::vector<std::u16string>());
            } else if (auto* track = dynamic_cast<CGUISongReviewEntry*>(row); track && !shown.empty()) {
                const char16_t* path = track->GetReviewEntry()->GetFieldText(kFieldPath);
                shown.back().second.emplace_back(path ? path : u"");
            }
        }
        return shown;
    }
    // Plays the song on the deck until the live session holds it (with `played`, until it counts as
    // played), then pauses the deck. A deck's first song is counted played while it plays; a later
    // one, and one on a deck that is not heard, when the session ends.
    void PlayIntoHistory(std::u16string_view area, std::u16string_view play, int32_t deck, const std::string& song, bool played) {
        LoadByDrop(area, deck, song);
        ClickOn(play);
        ASSERT_TRUE(TickUntil([&song, played] {
            CSongReviewSession* live = gSongReviewManager->GetNewestSession();
            auto* entry = live ? static_cast<CSongReviewEntry*>(live->GetEntries().PeekLast()) : nullptr;
            const char16_t* path = entry ? entry->GetFieldText(kFieldPath) : nullptr;
            return path && platform::FileNameToUtf8(path) == song && (!played || GetEntryBool(entry, kFieldReviewThreshold, false));
        })) << song << " did not reach the history";
        ClickOn(play);
        ASSERT_TRUE(gDeckManager->GetDecoder(deck)->IsPaused());
    }

    bool CrateHolds(const char16_t* name, int32_t count) {
        CCrate* crate = gCrateManager->FindCrateByName(name);
        return crate && crate->GetCount() == count;
    }

    std::string base, data;
    std::unique_ptr<TestHome> home;
};

TEST_F(HistoryEndToEnd, AutoImportedSongsAreInTheirCratesAndPlayedSongsInTheHistory) {
    EXPECT_TRUE(fs::is_regular_file(data + "/Imported/Set 1/one.wav"));
    EXPECT_TRUE(fs::is_regular_file(data + "/Imported/Latest Import/loose.wav"));
    EXPECT_FALSE(fs::exists(data + "/Auto Import/Set 1"));
    EXPECT_TRUE(TickUntil([this] { return CrateHolds(u"Set 1", 1) && CrateHolds(u"Latest Import", 1); }))
        << "the imported songs did not reach their crates";

    const std::string a = data + "/Imported/Set 1/one.wav", b = data + "/Imported/Latest Import/loose.wav";
    LoadByDrop(u"Deck A", 0, a);
    LoadByDrop(u"Deck B", 1, b);
    ASSERT_NE(gSongReviewManager, nullptr);
    EXPECT_EQ(gSongReviewManager->GetNewestSession(), nullptr) << "a loaded song is not yet played";
    const auto entriesReach = [this](int32_t count) {
        return TickUntil([count] {
            CSongReviewSession* live = gSongReviewManager->GetNewestSession();
            return live && live->CountEntries() == count;
        });
    };
    ClickOn(u"Play A");
    ASSERT_TRUE(entriesReach(1)) << "the song played on deck A did not reach the history";
    // Past the play threshold the track shows in the history panel's live session, which hides
    // tracks not played.
    auto* library = dynamic_cast<CGUILibraryContainer*>(gLayoutManager->FindElement(u"Main Library"));
    ASSERT_NE(library, nullptr);
    CGUISongReviewManager* panel = library->GetHistoryPanel();
    EXPECT_TRUE(TickUntil([panel] {
        CSongReviewSession* live = gSongReviewManager->GetNewestSession();
        CGUIEntryData* row = panel->RowOf(live->GetEntries().PeekFirst());
        panel->Update();
        const auto& shown = panel->GetDisplayedRows();
        return row && std::find(shown.begin(), shown.end(), row) != shown.end();
    })) << "the played track does not show in the history panel";
    ClickOn(u"Play B");
    ASSERT_TRUE(entriesReach(2)) << "the song played on deck B did not reach the history";

    CSongReviewSession* live = gSongReviewManager->GetNewestSession();
    ASSERT_FALSE(live->HasEndTime());
    // The session notes the audio interface the controller sees.
    const char16_t* interfaceName = GetConnectedInterfaceName();
    ASSERT_NE(interfaceName, nullptr);
    const char16_t* stored = live->GetFieldText(kFieldHardware);
    EXPECT_EQ(std::u16string_view(stored ? stored : u""), std::u16string_view(interfaceName));
    auto* first = static_cast<CSongReviewEntry*>(live->GetEntries().PeekFirst());
    auto* second = static_cast<CSongReviewEntry*>(live->GetEntries().PeekLast());
    EXPECT_EQ(first->GetDisplayText(kFieldDeck), u"left");
    EXPECT_EQ(std::u16string(first->GetFieldText(kFieldPath)), platform::FileNameFromUtf8(a));
    EXPECT_EQ(second->GetDisplayText(kFieldDeck), u"right");
    EXPECT_EQ(std::u16string(second->GetFieldText(kFieldPath)), platform::FileNameFromUtf8(b));

    // Playing on does not add the songs again.
    PlayFor(0.3);
    EXPECT_EQ(live->CountEntries(), 2);

    CSongReviewExporter exporter;
    exporter.mFormat = CSongReviewExporter::kM3u;
    ASSERT_TRUE(exporter.Export(live));
    std::string exported;
    for (const auto& entry : fs::directory_iterator(data + "/History Export")) {
        std::ifstream in(entry.path(), std::ios::binary);
        exported = std::string(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(exported, "#EXTM3U\n" + a + "\n" + b + "\n");
}

TEST_F(HistoryEndToEnd, TheHistoryPanelListsEarlierSessionsWithTheirTracksAndASessionFileCutShortLosesOnlyItsTail) {
    const std::string a = data + "/Imported/Set 1/one.wav", b = data + "/Imported/Latest Import/loose.wav";
    const std::string c = dir + "/three.wav", d = dir + "/four.wav";
    ASSERT_TRUE(MakeTone(c, 660));
    ASSERT_TRUE(MakeTone(d, 770));
    const auto wide = [](const std::string& path) { return platform::FileNameFromUtf8(path); };
    PlayIntoHistory(u"Deck A", u"Play A", 0, a, true);
    PlayIntoHistory(u"Deck B", u"Play B", 1, b, false);
    PlayIntoHistory(u"Deck A", u"Play A", 0, c, false);
    const char16_t* own = gSongReviewManager->GetNewestSession()->GetFieldText(kFieldSessionName);
    ASSERT_NE(own, nullptr);
    const std::u16string first = own;

    Restart();
    ASSERT_FALSE(HasFatalFailure());
    using Shown = std::vector<std::pair<std::u16string, std::vector<std::u16string>>>;
    const Shown yesterday = {{first, {wide(a), wide(b), wide(c)}}};
    EXPECT_TRUE(TickUntil([&] { return ShownSessions() == yesterday; })) << "the last run's session is not listed with its three tracks";
    CSongReviewSession* stored = gSongReviewManager->GetNewestSession();
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(stored->HasEndTime());
    std::vector<std::u16string> decks;
    for (void* item = stored->GetEntries().First(); item; item = stored->GetEntries().Next())
        decks.push_back(static_cast<CSongReviewEntry*>(item)->GetDisplayText(kFieldDeck));
    EXPECT_EQ(decks, (std::vector<std::u16string>{u"left", u"right", u"left"}));

    // A track played now starts a session of its own, numbered after everything stored.
    PlayIntoHistory(u"Deck A", u"Play A", 0, d, true);
    CSongReviewSession* now = gSongReviewManager->GetNewestSession();
    ASSERT_NE(now, stored);
    int32_t storedLast = 0;
    ASSERT_TRUE(GetEntryInt32(stored, CSongReviewSession::kLastEntryNumberField, storedLast));
    EXPECT_GT(now->GetNumber(), storedLast);
    const std::string firstFile = data + "/History/Sessions/" + std::to_string(stored->GetNumber()) + ".session";
    const std::string secondFile = data + "/History/Sessions/" + std::to_string(now->GetNumber()) + ".session";
    ASSERT_NE(now->GetFieldText(kFieldSessionName), nullptr);
    const std::u16string secondName = now->GetFieldText(kFieldSessionName);
    const Shown both = {{first, {wide(a), wide(b), wide(c)}}, {secondName, {wide(d)}}};
    EXPECT_TRUE(TickUntil([&] { return ShownSessions() == both; })) << "the new session does not follow the stored one";

    // The first session's file loses a few bytes of its last track, as a damaged disk might leave it.
    CloseProgram();
    ASSERT_FALSE(HasFatalFailure());
    testfiles::Bytes cut = testfiles::ReadBytes(firstFile);
    ASSERT_GT(cut.size(), 100u);
    cut.resize(cut.size() - 20);
    testfiles::WriteBytes(firstFile, cut);
    const testfiles::Bytes second = testfiles::ReadBytes(secondFile);
    StartAgain();
    ASSERT_FALSE(HasFatalFailure());
    const Shown damaged = {{first, {wide(a), wide(b)}}, {secondName, {wide(d)}}};
    EXPECT_TRUE(TickUntil([&] { return ShownSessions() == damaged; })) << "the damaged session does not keep the tracks before its break";
    std::ifstream log(data + "/SongDatabaseJournal.log");
    const std::string logText((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(logText.find("could not be read whole: the tracks before the break are shown, and " + firstFile + " is kept as it is"),
              std::string::npos)
        << logText;
    // Nothing of it is written over, not even at the exit; the other session is as it was.
    CloseProgram();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(testfiles::ReadBytes(firstFile), cut);
    EXPECT_EQ(testfiles::ReadBytes(secondFile), second);
}

}  // namespace
