// The whole program on a home of the test's own: songs dropped into "Auto Import" before the start
// are in "Imported" and their crates once it has started, and songs played on decks A and B by
// clicking their play buttons become the live history session's entries "left" and "right", shown in
// the history panel once played, which its M3U export lists.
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
#include "platform/FileNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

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

}  // namespace
