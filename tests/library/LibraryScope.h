// The library's global managers for a test: a home of the test's own (with the volumes given in its
// mount table), the crate manager and the database manager, all gone again with the object, the
// messages they posted discarded.
#pragma once

#include "../support/TestFiles.h"
#include "../support/TestHome.h"

#include "core/MessageBus.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/EntryDataTable.h"
#include "library/SongDatabaseJournal.h"
#include "library/SongDatabase.h"
#include "metadata/TagReaderManager.h"
#include "platform/FileNames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

class LibraryScope {
public:
    explicit LibraryScope(const std::string& base, const std::vector<std::string>& volumes = {}) : mHome(base, volumes) {
        gCrateManager = new CCrateManager;
        gDatabaseManager = new CDatabaseManager;
    }
    ~LibraryScope() {
        delete gDatabaseManager;
        gDatabaseManager = nullptr;
        delete gCrateManager;
        gCrateManager = nullptr;
        DiscardPostedMessages();
    }
    LibraryScope(const LibraryScope&) = delete;
    LibraryScope& operator=(const LibraryScope&) = delete;

    const TestHome& Home() const { return mHome; }

    // Stops the song database's tag reader, which reads every new song on a thread of its own, so
    // that the test may fork a child: a thread inside the allocator at the fork leaves its lock held
    // in the child for ever. What is queued stays unread.
    static void StopTagReads() { gDatabaseManager->GetSongDatabase()->GetTagReader()->StopWorker(); }

    // Whether everything queued on the volume's journal files (its song database and crate files) is
    // in them: a change leaves its queue before the drive thread writes it, and the thread holds the
    // file until it has written them all.
    static bool AllWritten(CDriveContainer* drive) {
        const auto written = [](CJournal* journal) { return !journal->HasPendingChanges() && !journal->IsFileLockHeld(); };
        bool all = written(drive->GetSongDatabaseJournal());
        drive->GetCrateJournals().Lock();
        drive->GetCrateJournals().FindItem([&](void* item) {
            all = all && written(static_cast<CJournal*>(item));
            return !all;
        });
        drive->GetCrateJournals().Unlock();
        return all;
    }

    // The full names of the crate manager's crates, in its order.
    static std::vector<std::u16string> CrateOrder() {
        std::vector<std::u16string> names;
        gCrateManager->LockCrates();
        CLinkedContainerList crates;
        gCrateManager->CollectCrates(crates);
        gCrateManager->UnlockCrates();
        for (void* item = crates.First(); item; item = crates.Next()) names.push_back(static_cast<CCrate*>(item)->GetName());
        return names;
    }

    // A folder of the running test's own, new for each run of it: a repeated test must not load the
    // library that its last run saved there.
    static std::string TestFolder() {
        return testfiles::ScratchPath(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                                      std::to_string(testfiles::TestRunNumber()));
    }

private:
    TestHome mHome;
};

// For the crate file tests: the library browser's answer to kGetCrateSongContainer: the given table for every crate.
class TableAnswer : public CMessageReceiver {
public:
    explicit TableAnswer(CEntryDataTable* table) : mTable(table) { SubscribeInternalMessage(kGetCrateSongContainer, this); }
    ~TableAnswer() override { UnsubscribeInternalMessage(kGetCrateSongContainer, this); }
    bool OnMessage(int32_t, intptr_t, intptr_t q) override {
        *reinterpret_cast<CEntryDataTable**>(q) = mTable;
        return true;
    }

private:
    CEntryDataTable* mTable;
};

// One volume "stick" with its library folder "_Velmar_" below a folder of the test's own, the
// library's managers in scope; Load adds the volume and waits for its library to load.
class LibraryVolume {
public:
    explicit LibraryVolume(const std::string& folder = LibraryScope::TestFolder())
        : base(folder), volume(base + "/stick"), library(volume + "/_Velmar_"),
          root(platform::FileNameFromUtf8(volume + "/")), driveId(CDatabaseManager::GetDriveIdForRoot(root)),
          scope(base, {volume}) {
        std::filesystem::create_directories(library + "/Subcrates");
    }
    LibraryVolume(const LibraryVolume&) = delete;
    LibraryVolume& operator=(const LibraryVolume&) = delete;

    CDriveContainer* Load() {
        CDriveContainer* drive = gDatabaseManager->FindOrAddDriveContainer(driveId, root, u"stick");
        EXPECT_TRUE(testfiles::WaitUntil([drive] { return drive->IsLoaded(); }));
        return drive;
    }

    const std::string base, volume, library;
    const std::u16string root;
    const uint16_t driveId;
    LibraryScope scope;
};

