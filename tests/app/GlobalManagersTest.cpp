#include "../support/DataFolderScope.h"
#include "../support/HttpsTestServer.h"
#include "MessageIds.h"
#include "app/GlobalManagers.h"
#include "control/Scratch.h"
#include "core/BaseManager.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "gui/Canvas.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "library/DatabaseManager.h"
#include "online/Analytics.h"
#include "online/ServiceHosts.h"
#include "platform/Shell.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace {

// The order in which the managers are made and deleted; managers that are not built yet are
// simply absent from a run, but those present must keep this order.
const std::vector<std::string> kCreationOrder = {
    "gSyncManager",       "gKeyboardFocusManager", "gToolTipManager",   "gBackgroundTaskManager",
    "gSongWriterManager", "gSmartCrateManager",    "gCrateManager",     "gDatabaseManager",
    "gDeckManager",       "gSamplePlayerManager", "gInstantDoublesManager", "gAudioCDManager",  "giTunesImporter",
    "gFileRelocator",     "gSongReviewManager",    "gMIDIManager",      "gGUIMIDIManager",
    "gMIDIPresetManager", "gLayoutManager",        "gMetadataManager",  "gStatusBarManager",
    "gAlbumArtManager",   "gScratch",              "gPluginsManager",   "gSyncMessageDisplay",
};
// The worker threads stop before anything they read is deleted.
const std::vector<std::string> kDeletionOrder = {
    "gSyncMessageDisplay", "stop workers",       "gStandalonePlayer",  "gToolTipManager",   "gSongWriterManager",
    "gAlbumArtManager",    "gInstantDoublesManager", "giTunesImporter", "gPluginsManager",
    "gSyncManager",        "gLayoutManager",     "gGUIMIDIManager",   "gMIDIPresetManager",
    "gMetadataManager",    "gStatusBarManager",  "gScratch",          "gDeckManager",
    "gAudioCDManager",     "gFileRelocator",     "gSmartCrateManager", "gDatabaseManager",
    "gCrateManager",       "gBackgroundTaskManager", "gKeyboardFocusManager", "gMIDIManager",
    "gSongReviewManager",
};

bool KeepsOrder(const std::vector<std::string>& trace, const std::vector<std::string>& order) {
    size_t at = 0;
    for (const std::string& name : trace) {
        auto it = std::find(order.begin() + static_cast<long>(at), order.end(), name);
        if (it == order.end()) return false;
        at = static_cast<size_t>(it - order.begin()) + 1;
    }
    return true;
}

class GlobalManagersTest : public ::testing::Test {
protected:
    void SetUp() override { InitCanvas(rect); }
    void TearDown() override {
        SetGlobalManagerTrace(nullptr);
        if (gScratch) DestroyGlobalManagers();
        FreeCanvas();
        for (CBaseManager*& slot : gManagerTable.slots) slot = nullptr;
    }
    CBigRect rect{0, 700, 0, 1024};
};

TEST_F(GlobalManagersTest, ManagersAreMadeAndDeletedInTheirOrder) {
    std::vector<std::string> trace;
    SetGlobalManagerTrace(&trace);
    CreateGlobalManagers(rect);
    EXPECT_TRUE(KeepsOrder(trace, kCreationOrder)) << testing::PrintToString(trace);
    EXPECT_NE(std::find(trace.begin(), trace.end(), "gScratch"), trace.end());
    ASSERT_NE(gScratch, nullptr);

    trace.clear();
    DestroyGlobalManagers();
    EXPECT_TRUE(KeepsOrder(trace, kDeletionOrder)) << testing::PrintToString(trace);
    for (const char* step : {"stop workers", "gLayoutManager", "gStatusBarManager", "gScratch"})
        EXPECT_NE(std::find(trace.begin(), trace.end(), step), trace.end()) << step;
    EXPECT_EQ(gScratch, nullptr);
}

struct SlotLog {
    std::vector<std::string> events;
};

class RecordingManager : public CBaseManager {
public:
    RecordingManager(int32_t id, SlotLog& log, bool persistent = false, bool throwOnDelete = false)
        : CBaseManager(id), mLog(log), mPersistent(persistent), mThrow(throwOnDelete) {}
    ~RecordingManager() noexcept(false) override {
        mLog.events.push_back("delete " + std::to_string(GetId()));
        if (mThrow) throw std::runtime_error("teardown failure");
    }
    void Init() override { mLog.events.push_back(std::string("init, controller ") + (gScratch ? "made" : "absent")); }
    void OnControllerCreated() override {
        mLog.events.push_back(std::string("created, controller ") + (gScratch ? "made" : "absent"));
    }
    bool IsPersistent() const override { return mPersistent; }
    void Shutdown() override { mLog.events.push_back("shutdown " + std::to_string(GetId())); }

private:
    SlotLog& mLog;
    bool mPersistent;
    bool mThrow;
};

TEST_F(GlobalManagersTest, TableManagersAreToldAroundTheControllerAndAFailingOneDoesNotStopTheRest) {
    SlotLog log;
    // Slot 3 belongs to the sample player, which the program makes itself.
    auto* failing = new RecordingManager(4, log, false, true);
    RecordingManager persistent(5, log, true);
    new RecordingManager(6, log);
    ASSERT_TRUE(gManagerTable.ready);

    CreateGlobalManagers(rect);
    std::vector<std::string> expectedStart = {
        "init, controller absent",   "init, controller absent",   "init, controller absent",
        "created, controller made", "created, controller made", "created, controller made"};
    EXPECT_EQ(log.events, expectedStart);

    log.events.clear();
    DestroyGlobalManagers();
    EXPECT_EQ(log.events, (std::vector<std::string>{"delete 4", "shutdown 5", "delete 6"}));
    EXPECT_EQ(gManagerTable.slots[4], failing);  // the failed slot keeps its pointer
    EXPECT_EQ(gManagerTable.slots[5], nullptr);
    EXPECT_EQ(gManagerTable.slots[6], nullptr);
    EXPECT_EQ(gScratch, nullptr);  // and the rest of the teardown still ran
    gManagerTable.slots[4] = nullptr;
}

}  // namespace

namespace {

// The program's usage figures with the user's choice not stored yet; the collection service is a
// port where nothing listens, so every hit kept stays in the store. Deck A's key lock starts off, as
// on a first run: a test that pressed it leaves it stored on.
class UsageFiguresTest : public DataFolderScope {
protected:
    void SetUp() override {
        DataFolderScope::SetUp();
        DeleteSettingValue(kSettingAnalyticsEnabled);
        DeleteSettingValue(KeylockSettingName(0));
        SetServiceAddressForTesting(EWebService::kAnalytics, {"127.0.0.1", std::to_string(testhttps::ClosedPort())});
        InitCanvas(rect);
    }
    void TearDown() override {
        if (gScratch) DestroyGlobalManagers();
        FreeCanvas();
        for (CBaseManager*& slot : gManagerTable.slots) slot = nullptr;
        GAI::Analytics::DestroyInstanceForTesting();
        SetServiceAddressForTesting(EWebService::kAnalytics, {});
        DeleteSettingValue(kSettingAnalyticsEnabled);
        DeleteSettingValue(KeylockSettingName(0));
        DataFolderScope::TearDown();
    }
    CBigRect rect{0, 700, 0, 1024};
};

}  // namespace

TEST_F(UsageFiguresTest, NothingIsKeptBeforeTheUserAgreesAndTheRunsEndIsReportedAfter) {
    const std::string storePath = dataFolder + "/DJ.gai";
    CreateGlobalManagers(rect);
    GAI::Analytics* analytics = GAI::Analytics::GetInstance(nullptr, nullptr, nullptr);
    ASSERT_NE(analytics, nullptr);
    SendAnalyticsView("Main");
    SendAnalyticsEvent("Keylock", "Keylock used in session", "false");
    EXPECT_FALSE(std::filesystem::exists(storePath));
    EXPECT_EQ(analytics->GetDefaultTracker()->GetClientId(), "");

    // "Enable Analytics" on: the teardown's events are kept.
    BroadcastMessage(kEnableAnalytics, 1, 0);
    DestroyGlobalManagers();
    GAI::DataStoreSqlite store(storePath);
    ASSERT_TRUE(store.Open());
    std::vector<std::string> events;
    for (const GAI::StoredHit& stored : store.FetchHits(100, 0)) {
        const std::string& text = stored.hit.parameters;
        const size_t at = text.find("&ec=");
        if (at != std::string::npos) events.push_back(text.substr(at + 4, text.find('&', at + 4) - at - 4));
        EXPECT_NE(text.find("&cid=" + analytics->GetDefaultTracker()->GetClientId() + "&"), std::string::npos) << text;
    }
    for (const char* category : {"Library", "Sync", "Exit"})
        EXPECT_NE(std::find(events.begin(), events.end(), category), events.end()) << category;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "Exit");
}

// Each usage event is sent from where it happens, during the run or at its end, as one event hit.
TEST_F(UsageFiguresTest, EachUsageEventIsSentFromWhereItHappens) {
    const std::string storePath = dataFolder + "/DJ.gai";
    std::vector<std::string> opened;
    platform::SetCommandRunner([&opened](std::vector<platform::ArgumentVector> alternatives) {
        if (!alternatives.empty() && !alternatives[0].empty()) opened.push_back(alternatives[0].back());
        return true;
    });
    CreateGlobalManagers(rect);
    BroadcastMessage(kEnableAnalytics, 1, 0);
    // Key lock switched on by a press on deck A, the two try buttons, the iTunes library turned off.
    SendUserIOIntMessage(kKeylock, 0, 1, kDefaultDecks);
    DrainUserIOQueue();
    ASSERT_TRUE(gDeckManager->GetDecoder(0)->mKeyLock.load());
    BroadcastMessage(kTryBuyVelmarDJ, 0, 0);
    BroadcastMessage(kExitTryBuyVelmarDJ, 0, 0);
    BroadcastMessage(kiTunesButton, 0, 0);
    // The exit's closing of the volumes, then the teardown.
    gDatabaseManager->CloseAllDrives();
    DestroyGlobalManagers();
    platform::SetCommandRunner({});
    EXPECT_EQ(opened.size(), 2u);

    GAI::DataStoreSqlite store(storePath);
    ASSERT_TRUE(store.Open());
    std::vector<std::string> hits;
    // The first hit of the run also says that the run started; what matters here follows it.
    for (const GAI::StoredHit& stored : store.FetchHits(100, 0)) {
        std::string hit = stored.hit.parameters;
        if (const size_t at = hit.find("&sc=start"); at != std::string::npos) hit.erase(at, 9);
        hits.push_back(hit);
    }
    // The event's fields as its hit writes them: action, category, label and value, in name order.
    const char* const kExpected[] = {
        "&ea=Keylock%20used%20in%20session&ec=Keylock&el=true&t=event",
        "&ea=Sync%20used%20in%20session&ec=Sync&el=false&t=event",
        "&ea=Deck%203%20or%204%20Used%20in%20Session&ec=4%20Decks&el=False&t=event",
        "&ea=During%20session&ec=Try%20Button&el=Try%20Button%20has%20been%20pressed%20during%20Session&t=event",
        "&ea=On%20Exit&ec=Try%20Button&el=Try%20Button%20has%20been%20pressed%20on%20Exit&t=event",
        "&ea=Library%20Uses%20iTunes&ec=Library&el=false&t=event",
        "&ea=On%20Exit&ec=Library&el=Total%20Number%20Of%20Songs&ev=0&t=event",
        "&ea=Disconnected%20Mode%20Only%3A%20&ec=Device%20never%20connected&el=true&t=event",
        "&ea=Exited%20Cleanly&ec=Exit&el=true&t=event",
    };
    for (const std::string fields : kExpected) {
        const auto count = std::count_if(hits.begin(), hits.end(),
                                         [&fields](const std::string& hit) { return hit.find(fields) != std::string::npos; });
        EXPECT_EQ(count, 1) << fields;
    }
}
