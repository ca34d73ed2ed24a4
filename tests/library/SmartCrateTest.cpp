// Smart crates: what each rule selects, how a crate combines its rules, and the manager that works
// the crates' songs out on its worker thread - a refresh that empties a crate and fills it in one
// step, the refreshes of every crate, live updates of changed songs, songs that leave the library
// while they wait, and crates deleted while the worker runs.
#include "LibraryScope.h"

#include "core/MessageBus.h"
#include "library/DatabaseManager.h"
#include "library/SmartCrate.h"
#include "library/SmartCrateManager.h"
#include "library/SmartCrateRule.h"
#include "library/SongDatabase.h"
#include "media/EntryData.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"
#include "platform/FileNames.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

namespace {

int64_t LocalTime(int year, int month, int day, int hour = 0) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&fields));
}

// A song name of its own for each number.
std::u16string Name(int i) { return u"song " + std::u16string(1, static_cast<char16_t>(0x4E00 + i)); }

std::unique_ptr<CSmartCrateRule> TextRule(const char16_t* condition, uint32_t field, const char16_t* text) {
    return std::make_unique<CSmartCrateStringRule>(field, GetSmartCrateCondition(condition), text);
}
std::unique_ptr<CSmartCrateRule> NumberRule(const char16_t* condition, uint32_t value, uint32_t field = kFieldBpmRounded) {
    return std::make_unique<CSmartCrateUInt32Rule>(field, GetSmartCrateCondition(condition), value);
}
std::unique_ptr<CSmartCrateRule> DateRule(const char16_t* condition, int64_t time) {
    return std::make_unique<CSmartCrateTimeTRule>(kFieldDateAdded, GetSmartCrateCondition(condition), time);
}

// The library's managers, with the smart crate manager's worker stopped so that a test runs its
// passes one by one (unless it asks for the thread).
class SmartCrateTest : public ::testing::Test {
protected:
    SmartCrateTest() : scope(LibraryScope::TestFolder(), {Stick()}) {
        gSmartCrateManager = new CSmartCrateManager;
        gSmartCrateManager->StopThread();
    }
    ~SmartCrateTest() override {
        crates.clear();
        delete gSmartCrateManager;
        gSmartCrateManager = nullptr;
    }

    // A volume of the test's mount table, its library loaded.
    static std::string Stick() { return LibraryScope::TestFolder() + "/stick"; }
    CDriveContainer* LoadStick() {
        std::filesystem::create_directories(Stick() + "/_Velmar_/Subcrates");
        const std::u16string root = platform::FileNameFromUtf8(Stick() + "/");
        CDriveContainer* drive = gDatabaseManager->FindOrAddDriveContainer(CDatabaseManager::GetDriveIdForRoot(root), root, u"stick");
        EXPECT_TRUE(testfiles::WaitUntil([drive] { return drive->IsLoaded(); }));
        return drive;
    }

    CSongInfo* Song(const std::u16string& name, const char16_t* artist, int32_t bpm) {
        CSongInfo* song = gDatabaseManager->FindOrCreateSong(u"/music/" + name + u".mp3");
        song->mInLibrary = true;
        if (artist) song->SetArtist(artist);
        SetBpm(song, bpm);
        return song;
    }
    static void SetBpm(CSongInfo* song, int32_t bpm) { song->SetFieldData(kFieldBpmRounded, &bpm, false); }
    CSmartCrate* Crate(const char16_t* name) {
        crates.push_back(std::make_unique<CSmartCrate>(name));
        gSmartCrateManager->AddSmartCrate(crates.back().get());
        return crates.back().get();
    }
    static int32_t Count(CSmartCrate* crate) {
        crate->Lock();
        const int32_t count = crate->GetCount();
        crate->Unlock();
        return count;
    }
    static bool Holds(CSmartCrate* crate, CSongInfo* song) {
        crate->Lock();
        const bool held = crate->ContainsSong(song);
        crate->Unlock();
        return held;
    }
    // Passes until the manager has no work left; the number of passes.
    static int RunPasses() {
        int passes = 0;
        while (gSmartCrateManager->IsWorkPending() && passes < 100) {
            gSmartCrateManager->DoWork();
            ++passes;
        }
        return passes;
    }

    LibraryScope scope;
    std::vector<std::unique_ptr<CSmartCrate>> crates;
};

TEST_F(SmartCrateTest, RulesSelectByTheirConditions) {
    CSongInfo* beatmaker = Song(u"beat", u"Beatmaker", 120);
    CSongInfo* djMix = Song(u"mix", u"Dj Mix", 0);
    CSongInfo* slow = Song(u"slow", nullptr, 90);
    djMix->SetDateAdded(LocalTime(2024, 5, 1, 10));
    const int64_t mayFirst = LocalTime(2024, 5, 1);
    struct Case {
        const char* name;
        std::unique_ptr<CSmartCrateRule> rule;
        CSongInfo* song;
        bool matches;
    };
    Case cases[] = {
        {"contains", TextRule(u"cond_con_str", kFieldArtist, u"Beat"), beatmaker, true},
        // Rule text and song key are both lower-case.
        {"is, any case", TextRule(u"cond_is_str", kFieldArtist, u"DJ Mix"), djMix, true},
        {"is not", TextRule(u"cond_isn_str", kFieldArtist, u"DJ Mix"), djMix, false},
        {"before", TextRule(u"cond_bef_str", kFieldArtist, u"c"), beatmaker, true},
        {"after", TextRule(u"cond_aft_str", kFieldArtist, u"c"), beatmaker, false},
        {"contains, no artist", TextRule(u"cond_con_str", kFieldArtist, u"a"), slow, false},
        {"does not contain, no artist", TextRule(u"cond_dnc_str", kFieldArtist, u"a"), slow, true},
        {"does not contain", TextRule(u"cond_dnc_str", kFieldArtist, u"beat"), beatmaker, false},
        {"at least", NumberRule(u"cond_greq_uint", 120), beatmaker, true},
        {"at most", NumberRule(u"cond_lseq_uint", 100), slow, true},
        // A tempo of 0 was never measured: it is not "at most" anything.
        {"at most, bpm 0", NumberRule(u"cond_lseq_uint", 100), djMix, false},
        {"bits set", NumberRule(u"cond_eq_bool", 8), beatmaker, true},
        {"bits clear", NumberRule(u"cond_neq_bool", 8), beatmaker, false},
        // Every date read from a file is the midnight that starts its day.
        {"added after", DateRule(u"cond_aft_time", mayFirst), djMix, true},
        {"added before", DateRule(u"cond_bef_time", mayFirst), djMix, false},
        {"no date added", DateRule(u"cond_bef_time", mayFirst), beatmaker, false},
        {"no song", TextRule(u"cond_dnc_str", kFieldArtist, u"a"), nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.rule->Matches(c.song), c.matches);
    }

    // Names and types of the conditions.
    EXPECT_EQ(std::u16string(GetSmartCrateConditionName(GetSmartCrateCondition(u"cond_lseq_uint"))), u"cond_lseq_uint");
    EXPECT_EQ(GetSmartCrateCondition(u"cond_con_str "), nullptr);
    EXPECT_EQ(GetSmartCrateConditionName(nullptr), nullptr);
    EXPECT_TRUE(IsConditionValidForType(GetSmartCrateCondition(u"cond_bef_time"), kEntryTypeDateTime));
    EXPECT_FALSE(IsConditionValidForType(GetSmartCrateCondition(u"cond_bef_time"), kEntryTypeWideText));
}

TEST_F(SmartCrateTest, ACrateCombinesItsRulesAndKeepsEqualRulesOnce) {
    CSongInfo* beatmaker = Song(u"beat", u"Beatmaker", 120);
    CSmartCrate* crate = Crate(u"Beat");
    EXPECT_FALSE(crate->Matches(beatmaker));  // no rules match nothing

    EXPECT_TRUE(crate->AddRule(TextRule(u"cond_con_str", kFieldArtist, u"Beat")));
    EXPECT_TRUE(crate->AddRule(NumberRule(u"cond_greq_uint", 200)));
    crate->SetMatchAll(false);
    EXPECT_TRUE(crate->Matches(beatmaker));
    crate->SetMatchAll(true);
    EXPECT_FALSE(crate->Matches(beatmaker));

    // The same text in another case, and a number rule of the same condition and value on another
    // field, are the rules the crate has.
    EXPECT_FALSE(crate->AddRule(TextRule(u"cond_con_str", kFieldArtist, u"BEAT")));
    EXPECT_FALSE(crate->AddRule(NumberRule(u"cond_greq_uint", 200, kFieldBpm)));
    EXPECT_TRUE(crate->AddRule(TextRule(u"cond_con_str", kFieldTitle, u"Beat")));
    EXPECT_TRUE(crate->AddRule(NumberRule(u"cond_lseq_uint", 200)));
    EXPECT_EQ(crate->GetRuleCount(), 4);
}

TEST_F(SmartCrateTest, ARefreshEmptiesTheCrateAndFillsItInOneStepAtTheThirdPass) {
    for (int i = 0; i < 2500; ++i) Song(Name(i), i % 2 ? u"House" : u"Techno", 120);
    ASSERT_EQ(gDatabaseManager->GetSongDatabase()->GetCount(), 2500);
    CSmartCrate* crate = Crate(u"House");
    crate->AddRule(TextRule(u"cond_is_str", kFieldArtist, u"house"));
    CSongInfo* stale = Song(u"stale", u"Techno", 0);
    crate->Lock();
    crate->AddSong(stale, false);
    crate->Unlock();

    EXPECT_TRUE(BroadcastMessage(kRefreshSmartCrateDelayed, reinterpret_cast<intptr_t>(crate)));
    EXPECT_EQ(Count(crate), 0);
    EXPECT_TRUE(crate->IsRefreshing());
    for (int pass = 1; pass <= 2; ++pass) {
        gSmartCrateManager->DoWork();
        EXPECT_EQ(Count(crate), 0) << "pass " << pass;
        EXPECT_TRUE(crate->IsRefreshing());
    }
    gSmartCrateManager->DoWork();
    EXPECT_EQ(Count(crate), 1250);
    EXPECT_FALSE(crate->IsRefreshing());
    EXPECT_FALSE(Holds(crate, stale));
    EXPECT_FALSE(gSmartCrateManager->IsWorkPending());
    // A crate the manager does not know is not refreshed.
    CSmartCrate stranger(u"Stranger");
    EXPECT_FALSE(BroadcastMessage(kRefreshSmartCrateDelayed, reinterpret_cast<intptr_t>(&stranger)));
}

TEST_F(SmartCrateTest, RefreshesOfEveryCrateLeaveTheCratesFilled) {
    for (const int32_t message : {kRefreshAllSmartCrates, kImportFinished}) {
        SCOPED_TRACE(message);
        crates.clear();
        for (int i = 0; i < 1500; ++i) Song(Name(i), i < 300 ? u"House" : u"Techno", 100 + i % 50);
        CSmartCrate* house = Crate(u"House");
        house->AddRule(TextRule(u"cond_is_str", kFieldArtist, u"House"));
        CSmartCrate* fast = Crate(u"Fast");
        fast->AddRule(NumberRule(u"cond_greq_uint", 140));
        CSongInfo* stale = Song(u"stale", u"Techno", 0);
        house->Lock();
        house->AddSong(stale, false);
        house->Unlock();

        BroadcastMessage(message, 0, 0);
        EXPECT_EQ(Count(house), 0);
        EXPECT_EQ(RunPasses(), 2);
        EXPECT_EQ(Count(house), 300);
        EXPECT_EQ(Count(fast), 1500 / 50 * 10);
        EXPECT_FALSE(house->IsRefreshing());
        EXPECT_FALSE(fast->IsRefreshing());
    }
}

TEST_F(SmartCrateTest, AnImportOfOneVolumeTestsItsSongsAndEmptiesNoCrate) {
    CSmartCrate* fast = Crate(u"Fast");
    fast->AddRule(NumberRule(u"cond_greq_uint", 140));
    CSongInfo* elsewhere = Song(u"elsewhere", u"Techno", 150);
    fast->Lock();
    fast->AddSong(elsewhere, false);
    fast->Unlock();
    CDriveContainer* drive = LoadStick();
    CSongInfo* quick = gDatabaseManager->FindOrCreateSong(drive->GetRootPath() + u"quick.mp3");
    CSongInfo* slow = gDatabaseManager->FindOrCreateSong(drive->GetRootPath() + u"slow.mp3");
    SetBpm(quick, 150);
    SetBpm(slow, 100);
    BroadcastMessage(kImportFinished, 0, reinterpret_cast<intptr_t>(drive));
    EXPECT_EQ(gSmartCrateManager->GetQueuedCount(), 2u);
    RunPasses();
    EXPECT_TRUE(Holds(fast, quick));
    EXPECT_FALSE(Holds(fast, slow));
    EXPECT_TRUE(Holds(fast, elsewhere));
}

TEST_F(SmartCrateTest, AChangedSongEntersAndLeavesTheCratesWithLiveUpdate) {
    CSongInfo* song = Song(u"song", u"Techno", 100);
    CSmartCrate* live = Crate(u"Live");
    live->AddRule(NumberRule(u"cond_greq_uint", 120));
    CSmartCrate* still = Crate(u"Still");
    still->AddRule(NumberRule(u"cond_greq_uint", 120));
    still->SetLiveUpdate(false);

    SetBpm(song, 128);
    BroadcastMessage(kChangedSongBpm, reinterpret_cast<intptr_t>(song));
    RunPasses();
    EXPECT_TRUE(Holds(live, song));
    EXPECT_FALSE(Holds(still, song));

    SetBpm(song, 90);
    BroadcastMessage(kUpdatedSongInfo, reinterpret_cast<intptr_t>(song));
    RunPasses();
    EXPECT_FALSE(Holds(live, song));

    // A song played from outside the library enters no crate.
    CSongInfo* outside = CreateSongForPath(0, u"/elsewhere/loose.mp3", false, false, false);
    outside->AddRef();
    SetBpm(outside, 130);
    BroadcastMessage(kChangedSongInfo, reinterpret_cast<intptr_t>(outside));
    RunPasses();
    EXPECT_FALSE(Holds(live, outside));
    outside->Release();
}

TEST_F(SmartCrateTest, ARemovedSongLeavesEveryQueue) {
    for (int i = 0; i < 1200; ++i) Song(Name(i), u"House", 128);
    CSongInfo* leaving = Song(u"leaving", u"House", 128);
    CSmartCrate* house = Crate(u"House");
    house->AddRule(TextRule(u"cond_con_str", kFieldArtist, u"house"));
    CSmartCrate* fast = Crate(u"Fast");
    fast->AddRule(NumberRule(u"cond_greq_uint", 120));
    // The song waits in the queue, in a crate's tested songs, in another's pending songs and as a
    // changed song.
    BroadcastMessage(kRefreshAllSmartCrates);
    gSmartCrateManager->DoWork();
    BroadcastMessage(kRefreshSmartCrateDelayed, reinterpret_cast<intptr_t>(fast));
    BroadcastMessage(kChangedSongBpm, reinterpret_cast<intptr_t>(leaving));

    const int32_t held = leaving->GetReferenceCount();
    leaving->AddRef();
    gDatabaseManager->GetSongDatabase()->RemoveSongsOfDrive(0);
    // Every song of the library left: nothing waits anywhere, and the manager's three references
    // to the song (queued, pending, changed) went with the library's own.
    EXPECT_EQ(gSmartCrateManager->GetQueuedCount(), 0u);
    EXPECT_EQ(house->GetPendingCount() + fast->GetPendingCount(), 0u);
    EXPECT_FALSE(house->HasResults());
    EXPECT_FALSE(fast->HasResults());
    EXPECT_LE(leaving->GetReferenceCount(), held - 3 + 1);
    RunPasses();
    EXPECT_EQ(Count(house), 0);
    EXPECT_EQ(Count(fast), 0);
    leaving->Release();
}

TEST_F(SmartCrateTest, ACrateDeletedWhileTheWorkerRunsIsNeverReadAgain) {
    for (int i = 0; i < 3000; ++i) Song(Name(i), u"House", 128);
    gSmartCrateManager->StartThread();
    for (int round = 0; round < 5; ++round) {
        CSmartCrate* crate = Crate(u"House");
        crate->AddRule(TextRule(u"cond_con_str", kFieldArtist, u"house"));
        BroadcastMessage(kRefreshSmartCrateDelayed, reinterpret_cast<intptr_t>(crate));
        BroadcastMessage(kRefreshAllSmartCrates);
        crates.clear();
    }
    CSmartCrate* kept = Crate(u"Kept");
    kept->AddRule(TextRule(u"cond_con_str", kFieldArtist, u"house"));
    BroadcastMessage(kRefreshAllSmartCrates);
    EXPECT_TRUE(testfiles::WaitUntil([kept] { return !gSmartCrateManager->IsWorkPending() && Count(kept) == 3000; }));
}

}  // namespace

namespace {

// The crate manager made after the smart crate manager, as at start-up, has its two built-in lists
// filled by it: "All Audio..." with the songs that are not video files, "All Videos..." with the
// video files, changed songs followed, songs that leave the library dropped. The start of the exit
// stops them: no rule is left, and a song changed afterwards enters neither.
TEST_F(SmartCrateTest, TheBuiltInListsHoldTheAudioAndTheVideoFilesUntilTheExitStopsThem) {
    delete gCrateManager;
    gCrateManager = new CCrateManager;
    CSmartCrate* audio = gCrateManager->GetAllAudio();
    CSmartCrate* videos = gCrateManager->GetAllVideos();
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(videos, nullptr);
    EXPECT_EQ(audio->GetName(), u"All Audio...");
    EXPECT_EQ(videos->GetName(), u"All Videos...");
    CSongInfo* song = Song(u"song", u"House", 120);
    // A video joins the library as a deck's load of it does: it is never imported.
    CSongInfo* clip = CreateSongForPath(0, u"/music/clip.mp4", false, true, false);
    ASSERT_NE(clip, nullptr);
    ASSERT_TRUE(clip->IsVideoFile());
    gDatabaseManager->GetSongDatabase()->AddSong(clip, false, false);
    BroadcastMessage(kRefreshAllSmartCrates);
    RunPasses();
    EXPECT_TRUE(Holds(audio, song));
    EXPECT_FALSE(Holds(audio, clip));
    EXPECT_TRUE(Holds(videos, clip));
    EXPECT_FALSE(Holds(videos, song));
    // Neither is a crate of the tree nor kept in a file.
    EXPECT_EQ(gCrateManager->FindCrateByName(u"All Audio..."), nullptr);

    CSongInfo* later = Song(u"later", u"House", 120);
    BroadcastMessage(kChangedSongInfo, reinterpret_cast<intptr_t>(later));
    RunPasses();
    EXPECT_TRUE(Holds(audio, later));
    // A song that leaves the library leaves them too.
    CLinkedContainerList leaving;
    leaving.PushBack(later);
    gCrateManager->RemoveSongsEverywhere(leaving, false);
    EXPECT_FALSE(Holds(audio, later));

    gCrateManager->StopBuiltInSmartCrates();
    EXPECT_EQ(audio->GetRuleCount(), 0);
    EXPECT_EQ(videos->GetRuleCount(), 0);
    CSongInfo* last = Song(u"last", u"House", 120);
    BroadcastMessage(kChangedSongInfo, reinterpret_cast<intptr_t>(last));
    RunPasses();
    EXPECT_FALSE(Holds(audio, last));
}

}  // namespace
