// What another program drops on the library's "Add Crate Button" reaches the crate manager through
// the central controller: a folder makes its crate and is scanned into it, a playlist fills its
// crate; a drop on another button makes none.
#include "ScratchRig.h"

#include "gui/GUIDragonDrop.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/FolderScan.h"
#include "platform/FileNames.h"
#include "../support/TestFiles.h"

#include <fstream>

namespace {

class CrateDropTest : public ScratchRig {
protected:
    CrateDropTest()
        : ScratchRig(R"(<CGUIButton id="Add Crate Button" can_drop="true"/><CGUIButton id="Other Button" can_drop="true"/>)") {}
    void SetUp() override {
        // The rig comes up first and goes down last, so its controller is there for as long as the
        // two managers are.
        ScratchRig::SetUp();
        gCrateManager = new CCrateManager;
        gDatabaseManager = new CDatabaseManager;
    }
    void TearDown() override {
        // The database manager hands out the folder scanner that fills crates, so it goes before
        // the crate manager.
        delete gDatabaseManager;
        gDatabaseManager = nullptr;
        delete gCrateManager;
        gCrateManager = nullptr;
        ScratchRig::TearDown();
    }
    bool Drop(const char16_t* button, int32_t kind, const std::u16string& path) {
        auto* drop = new CGUIDragonDrop(nullptr);
        // The test's own reference keeps the drop alive through the broadcast, which carries it as
        // a bare integer; Release then gives it up.
        drop->AddRef();
        drop->mKind = CGUIDragonDrop::kFiles;
        drop->AddFile(kind, path);
        const bool handled = BroadcastMessage(kCGUIButtonDrop, reinterpret_cast<intptr_t>(drop), reinterpret_cast<intptr_t>(Button(button)));
        drop->Release();
        return handled;
    }
};

TEST_F(CrateDropTest, AFolderAndAPlaylistDroppedOnTheButtonMakeTheirCrates) {
    const std::string folder = testfiles::ScratchPath("CrateDropTest") + "/Techno";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/a.mp3") << "x";
    // The playlist names its song relative to its own folder, where a.mp3 lies.
    std::ofstream(folder + "/Set.m3u") << "a.mp3\n";
    Drop(u"Other Button", DragonDropFile::kFolder, platform::FileNameFromUtf8(folder));
    EXPECT_EQ(gCrateManager->FindCrateByName(u"Techno"), nullptr);

    ASSERT_TRUE(Drop(u"Add Crate Button", DragonDropFile::kFolder, platform::FileNameFromUtf8(folder)));
    // The playlist arrives with the kind kAudio, so the kind alone does not tell it from a song.
    ASSERT_TRUE(Drop(u"Add Crate Button", DragonDropFile::kAudio, platform::FileNameFromUtf8(folder + "/Set.m3u")));
    CDirectoryReaderManager* scanner = gDatabaseManager->GetFolderScanner();
    // The scan advances only as Run is called, so the wait has to drive it as well as watch it.
    ASSERT_TRUE(testfiles::WaitUntil([scanner] {
        scanner->Run();
        return !scanner->IsBusy();
    }));
    for (const char16_t* name : {u"Techno", u"Set"}) {
        CCrate* crate = gCrateManager->FindCrateByName(name);
        ASSERT_NE(crate, nullptr);
        // The folder holds two files, but only the song counts for Techno; Set gets the playlist's
        // one entry.
        EXPECT_EQ(crate->GetCount(), 1);
    }
    std::filesystem::remove_all(testfiles::ScratchPath("CrateDropTest"));
}

}  // namespace
