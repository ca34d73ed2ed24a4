// Usage figures: the hits a tracker builds, the hit store, the dispatcher against the local HTTPS
// service, and the client's consent switch.
#include "../support/ChildProcess.h"
#include "../support/HttpsTestServer.h"
#include "../support/TestFiles.h"
#include "online/Analytics.h"
#include "online/AnalyticsDispatcher.h"
#include "online/AnalyticsStore.h"
#include "online/AnalyticsTracker.h"
#include "online/ServiceHosts.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using testfiles::WaitUntil;
using testhttps::CHttpsTestServer;
using testhttps::Reply;
using testhttps::Request;

// A hit store that keeps what it is given.
class RecordingHitStore : public GAI::HitStore {
public:
    bool StoreHit(const GAI::Hit& hit) override {
        hits.push_back(hit);
        return true;
    }
    void Dispatch() override {}
    std::string ClientId() override { return clientId; }

    std::string clientId = "35009a79-1a05-49d7-b876-2b884d0f825b";
    std::vector<GAI::Hit> hits;
};

// A fresh folder for one test's store file.
std::string FreshFolder(const std::string& name) {
    const std::string folder = testfiles::ScratchPath(name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

GAI::Hit MakeHit(int number, double timestamp = GAI::NowMillis32()) {
    GAI::Hit hit;
    hit.parameters = "n=" + std::to_string(number) + "&v=1";
    hit.timestamp = timestamp;
    return hit;
}

// The value of a form field in a body ("" when absent).
std::string Field(const std::string& body, const std::string& name) {
    const std::string key = name + "=";
    size_t at = body.rfind("&" + key);
    at = at == std::string::npos ? (body.compare(0, key.size(), key) == 0 ? 0 : std::string::npos) : at + 1;
    if (at == std::string::npos) return {};
    const size_t start = at + key.size();
    return body.substr(start, body.find('&', start) - start);
}

class TrackerTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("LC_ALL", "en_US.UTF-8", 1); }
    void TearDown() override { ::unsetenv("LC_ALL"); }

    std::unique_ptr<GAI::TrackerImpl> MakeTracker() {
        return std::make_unique<GAI::TrackerImpl>(store, store.clientId, "UA-1234-1", "Velmar DJ nuvel", "1.2.3",
                                                  GAI::ScreenResolutionText(1920, 1080));
    }
    RecordingHitStore store;
};

// A store whose batches a test can count.
class CountingStore : public GAI::DataStoreSqlite {
public:
    using DataStoreSqlite::DataStoreSqlite;
    std::vector<GAI::StoredHit> FetchHits(size_t limit, int64_t afterId) override {
        std::vector<GAI::StoredHit> batch = DataStoreSqlite::FetchHits(limit, afterId);
        std::lock_guard<std::mutex> guard(lock);
        batches.push_back(batch.size());
        return batch;
    }
    std::vector<size_t> Batches() {
        std::lock_guard<std::mutex> guard(lock);
        return batches;
    }
    std::mutex lock;
    std::vector<size_t> batches;
};

// The descriptors the process holds now, leaving out the server's side of its connections: the
// TCP sockets whose own port is `serverPort`. Listed before the sockets are looked up, so that one
// the server accepts meanwhile is not counted.
size_t ClientDescriptors(uint16_t serverPort) {
    std::vector<std::string> targets;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code gone;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), gone);
        if (!gone) targets.push_back(target.string());
    }
    std::set<std::string> serverSockets;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream lines(table);
        std::string line;
        std::getline(lines, line);  // the column names
        while (std::getline(lines, line)) {
            // "sl local_address rem_address st tx_queue:rx_queue tr:when retrnsmt uid timeout inode"
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const size_t colon = local.rfind(':');
            if (colon != std::string::npos && std::stoul(local.substr(colon + 1), nullptr, 16) == serverPort)
                serverSockets.insert("socket:[" + inode + "]");
        }
    }
    return static_cast<size_t>(std::count_if(targets.begin(), targets.end(),
                                              [&](const std::string& target) { return !serverSockets.count(target); }));
}

class DispatcherTest : public ::testing::Test {
protected:
    void TearDown() override { SetServiceAddressForTesting(EWebService::kAnalytics, {}); }
    void UseServer(uint16_t port) {
        SetServiceAddressForTesting(EWebService::kAnalytics, {"127.0.0.1", std::to_string(port)});
    }
    testhttps::ScopedHttpsTrust mTrust;
};

}  // namespace

TEST_F(TrackerTest, TheFirstEventOfARunGivesTheGoldenHit) {
    auto tracker = MakeTracker();
    ASSERT_TRUE(tracker->SendEvent("Sync", "Sync used in session", "true", -1));
    ASSERT_EQ(store.hits.size(), 1u);
    EXPECT_EQ(store.hits[0].version, "1");
    EXPECT_EQ(store.hits[0].parameters,
              "an=Velmar%20DJ%20nuvel&av=1.2.3&cid=35009a79-1a05-49d7-b876-2b884d0f825b&ea=Sync%20used%20in%20session"
              "&ec=Sync&el=true&sc=start&sr=1920x1080&t=event&tid=UA-1234-1&ul=en-US&v=1");
    // "start" went with the first hit only; a value of 0 is sent, -1 is none.
    ASSERT_TRUE(tracker->SendEvent("Library", "On Exit", "Total Number Of Crates", 0));
    EXPECT_EQ(Field(store.hits[1].parameters, "sc"), "");
    EXPECT_EQ(Field(store.hits[1].parameters, "ev"), "0");
    EXPECT_EQ(Field(store.hits[0].parameters, "ev"), "");
    // Bytes outside the unreserved set are escaped, each on its own.
    ASSERT_TRUE(tracker->SendView("Deck A/B & Mixer \xC3\xA9"));
    EXPECT_EQ(Field(store.hits[2].parameters, "cd"), "Deck%20A%2FB%20%26%20Mixer%20%C3%A9");
    EXPECT_EQ(Field(store.hits[2].parameters, "t"), "appview");
}

TEST_F(TrackerTest, IdentityHoldsAfterTheFirstHitWhileOtherSettingsFollow) {
    auto tracker = MakeTracker();
    // An empty view is no hit and leaves "start" for the next one.
    EXPECT_FALSE(tracker->SendView(""));
    EXPECT_TRUE(store.hits.empty());
    tracker->SetTrackingId("UA-1-1");
    ASSERT_TRUE(tracker->SendView("Main"));
    EXPECT_EQ(Field(store.hits[0].parameters, "sc"), "start");
    EXPECT_EQ(Field(store.hits[0].parameters, "tid"), "UA-1-1");

    tracker->SetTrackingId("UA-2-2");
    tracker->SetApplicationVersion("9.9");
    tracker->SetReferrer("ref");
    tracker->SetAnonymizeIp(true);
    ASSERT_TRUE(tracker->SendView("Library"));
    EXPECT_EQ(Field(store.hits[1].parameters, "tid"), "UA-1-1");
    EXPECT_EQ(Field(store.hits[1].parameters, "av"), "1.2.3");
    EXPECT_EQ(Field(store.hits[1].parameters, "dr"), "ref");
    EXPECT_EQ(Field(store.hits[1].parameters, "aip"), "1");
    tracker->SetAnonymizeIp(false);
    EXPECT_FALSE(tracker->GetAnonymizeIp());
    ASSERT_TRUE(tracker->SendView("Library"));
    EXPECT_EQ(Field(store.hits[2].parameters, "aip"), "");
}

TEST_F(TrackerTest, AHitMissingARequiredParameterIsDroppedAndTheEndHitCarriesEnd) {
    // No client id yet (nothing is kept): no hit can be built, and its one-shot values go all the same.
    store.clientId.clear();
    auto tracker = std::make_unique<GAI::TrackerImpl>(store, "", "UA-1234-1", "Velmar DJ nuvel", "1.2.3", "");
    EXPECT_FALSE(tracker->SendEvent("Sync", "Sync used in session", "false", -1));
    EXPECT_FALSE(tracker->SendSocial("net", "", "target"));
    EXPECT_TRUE(store.hits.empty());
    // Once hits are kept, the client id is taken with the first one.
    store.clientId = "id-1";
    ASSERT_TRUE(tracker->SendException(true, "boom"));
    EXPECT_EQ(Field(store.hits[0].parameters, "cid"), "id-1");
    EXPECT_EQ(Field(store.hits[0].parameters, "exf"), "1");
    EXPECT_EQ(Field(store.hits[0].parameters, "sc"), "");

    tracker.reset();
    ASSERT_EQ(store.hits.size(), 2u);
    EXPECT_EQ(Field(store.hits[1].parameters, "cd"), "exit");
    EXPECT_EQ(Field(store.hits[1].parameters, "sc"), "end");

    // A disabled tracker sends nothing, not even at its end.
    auto disabled = MakeTracker();
    disabled->Disable();
    EXPECT_FALSE(disabled->SendView("Main"));
    disabled.reset();
    EXPECT_EQ(store.hits.size(), 2u);
}

TEST(AnalyticsStoreTest, HitsAndTheClientIdSurviveReopeningAndTheQueueIsBounded) {
    const std::string path = FreshFolder("store") + "/DJ.gai";
    std::string clientId;
    {
        GAI::DataStoreSqlite store(path);
        clientId = GAI::GetClientId(store);
        EXPECT_EQ(clientId.size(), 36u);
        EXPECT_EQ(GAI::GetClientId(store), clientId);
        ASSERT_TRUE(store.PutHits({MakeHit(1, 100.0), MakeHit(2, 200.0), MakeHit(3, 300.0)}));
    }
    GAI::DataStoreSqlite store(path);
    ASSERT_TRUE(store.Open());
    EXPECT_EQ(GAI::GetClientId(store), clientId);
    std::vector<GAI::StoredHit> hits = store.FetchHits(2, 0);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].hit.parameters, "n=1&v=1");
    EXPECT_EQ(hits[1].hit.timestamp, 200.0);
    // Fetching removes nothing; a delete removes that hit alone.
    EXPECT_EQ(store.CountHits(), 3u);
    ASSERT_TRUE(store.DeleteHit(hits[0].id));
    hits = store.FetchHits(10, 0);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].hit.parameters, "n=2&v=1");
    EXPECT_EQ(store.FetchHits(10, hits[0].id).size(), 1u);

    // Without its properties the next start makes a new client id.
    ASSERT_TRUE(store.DeleteAllProperties());
    const std::string fresh = GAI::GetClientId(store);
    EXPECT_EQ(fresh.size(), 36u);
    EXPECT_NE(fresh, clientId);

    // At most kMaxHits are kept: the oldest go.
    ASSERT_TRUE(store.DeleteAllHits());
    std::vector<GAI::Hit> many;
    for (int i = 0; i < static_cast<int>(GAI::DataStoreSqlite::kMaxHits); ++i) many.push_back(MakeHit(i));
    ASSERT_TRUE(store.PutHits(many));
    ASSERT_TRUE(store.PutHit(MakeHit(-1)));
    ASSERT_TRUE(store.PutHit(MakeHit(-2)));
    EXPECT_EQ(store.CountHits(), GAI::DataStoreSqlite::kMaxHits);
    EXPECT_EQ(store.FetchHits(1, 0)[0].hit.parameters, "n=2&v=1");
}

TEST(AnalyticsStoreTest, AFileThatIsNoDatabaseDoesNotOpenAndKeepsNothing) {
    const std::string path = FreshFolder("not-a-store") + "/DJ.gai";
    std::ofstream(path) << std::string(4096, 'x');
    GAI::DataStoreSqlite store(path);
    EXPECT_FALSE(store.Open());
    EXPECT_FALSE(store.PutHit(MakeHit(1)));
    EXPECT_TRUE(GAI::GetClientId(store).empty());
}

TEST_F(DispatcherTest, StoredHitsGoInBatchesOfTenAndLeaveTheStoreOnlyAfterTheirReply) {
    CHttpsTestServer server([](const Request&) { return Reply{200, ""}; });
    UseServer(server.Port());
    CountingStore store(FreshFolder("batches") + "/DJ.gai");
    {
        GAI::Dispatcher dispatcher(store, false, 120.0);
        std::vector<GAI::Hit> hits;
        for (int i = 0; i < 25; ++i) hits.push_back(MakeHit(i, GAI::NowMillis32() - 1000.0));
        ASSERT_TRUE(store.Open());
        ASSERT_TRUE(store.PutHits(hits));
        // Nothing goes before the network work is enabled.
        dispatcher.DispatchNow();
        EXPECT_TRUE(store.Batches().empty());
        dispatcher.EnableEventPumping();
        ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() == 25 && store.CountHits() == 0; }));
        EXPECT_EQ(store.Batches(), (std::vector<size_t>{10, 10, 5, 0}));

        // Each hit has its own connection, so the server may take them in any order: by their hit.
        std::vector<Request> requests = server.Requests();
        std::sort(requests.begin(), requests.end(), [](const Request& a, const Request& b) {
            return std::stoi(Field(a.body, "n")) < std::stoi(Field(b.body, "n"));
        });
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].uri, "/collect");
        EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
        EXPECT_EQ(requests[0].Header("User-Agent").rfind("GAI++/1.0 (U; Linux ", 0), 0u);
        EXPECT_EQ(requests[0].Header("Host"), "127.0.0.1:" + server.PortText());
        EXPECT_EQ(requests[0].body.rfind("n=0&v=1&qt=", 0), 0u);
        EXPECT_GE(std::stol(Field(requests[0].body, "qt")), 1000);
        EXPECT_FALSE(Field(requests[0].body, "z").empty());
        EXPECT_EQ(requests[24].body.rfind("n=24&v=1&qt=", 0), 0u);
    }
}

TEST_F(DispatcherTest, AHitAnswered500StaysAndGoesAgainWithALargerQueueTime) {
    std::atomic<int> status{500};
    CHttpsTestServer server([&](const Request&) { return Reply{status.load(), ""}; });
    UseServer(server.Port());
    GAI::DataStoreSqlite store(FreshFolder("retry") + "/DJ.gai");
    GAI::Dispatcher dispatcher(store, false, 120.0);
    dispatcher.EnableEventPumping();
    ASSERT_TRUE(dispatcher.StoreHit(MakeHit(7)));
    dispatcher.DispatchNow();
    ASSERT_TRUE(WaitUntil([&] { return dispatcher.FinishedRequests() == 1; }));
    EXPECT_EQ(store.CountHits(), 1u);
    // Some time in the queue later, the next dispatch sends it again.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    status = 200;
    dispatcher.DispatchNow();
    ASSERT_TRUE(WaitUntil([&] { return dispatcher.FinishedRequests() == 2; }));
    EXPECT_EQ(store.CountHits(), 0u);
    const std::vector<Request> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body.rfind("n=7&v=1&qt=", 0), 0u);
    EXPECT_EQ(requests[1].body.rfind("n=7&v=1&qt=", 0), 0u);
    EXPECT_GT(std::stol(Field(requests[1].body, "qt")), std::stol(Field(requests[0].body, "qt")));
}

TEST_F(DispatcherTest, AServiceWithoutAProvenNameOrConnectionGetsNothingAndKeepsTheHits) {
    struct Case {
        const char* what;
        bool untrusted;
    };
    for (const Case& c : {Case{"untrusted certificate", true}, Case{"refused connection", false}}) {
        SCOPED_TRACE(c.what);
        CHttpsTestServer server([](const Request&) { return Reply{200, ""}; }, CHttpsTestServer::Trust::kUntrusted);
        UseServer(c.untrusted ? server.Port() : testhttps::ClosedPort());
        GAI::DataStoreSqlite store(FreshFolder("refused") + "/DJ.gai");
        GAI::Dispatcher dispatcher(store, false, 120.0);
        dispatcher.EnableEventPumping();
        ASSERT_TRUE(dispatcher.StoreHit(MakeHit(1)));
        dispatcher.DispatchNow();
        ASSERT_TRUE(WaitUntil([&] { return dispatcher.FinishedRequests() == 1; }));
        // The hit stays for the next dispatch.
        EXPECT_EQ(store.CountHits(), 1u);
        EXPECT_TRUE(server.Requests().empty());
    }
}

TEST_F(DispatcherTest, ADeadServiceNeverHoldsTheEndAndTheHitsInFlightStay) {
    CHttpsTestServer server([](const Request&) { return Reply{200, "", true}; });
    UseServer(server.Port());
    GAI::DataStoreSqlite store(FreshFolder("dead") + "/DJ.gai");
    auto dispatcher = std::make_unique<GAI::Dispatcher>(store, false, 120.0);
    dispatcher->EnableEventPumping();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(dispatcher->StoreHit(MakeHit(i)));
    dispatcher->DispatchNow();
    ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() == 3; }));
    // The requests wait for a reply that never comes (their own time-out is 20 s): the end cancels
    // them instead of waiting. The bound only catches a hang.
    auto ended = std::async(std::launch::async, [&] { dispatcher.reset(); });
    ASSERT_EQ(ended.wait_for(testfiles::TimeBound(std::chrono::seconds(10))), std::future_status::ready);
    ASSERT_TRUE(store.Open());
    EXPECT_EQ(store.CountHits(), 3u);
}

TEST_F(DispatcherTest, AServiceThatNeverAnswersGetsAFewRequestsAtATimeAndEveryHitStays) {
    CHttpsTestServer server([](const Request&) { return Reply{200, "", true}; });
    UseServer(server.Port());
    CountingStore store(FreshFolder("never") + "/DJ.gai");
    constexpr size_t kHits = 40;
    std::vector<GAI::Hit> hits;
    for (size_t i = 0; i < kHits; ++i) hits.push_back(MakeHit(static_cast<int>(i)));
    ASSERT_TRUE(store.Open());
    ASSERT_TRUE(store.PutHits(hits));
    // A short deadline lets each turn of requests end soon; nothing else depends on it.
    GAI::Dispatcher dispatcher(store, false, 120.0, 250);
    const size_t before = ClientDescriptors(server.Port());
    size_t most = before;
    dispatcher.EnableEventPumping();
    dispatcher.DispatchNow();
    // The last read, which finds nothing and ends the dispatch, follows a request's end on the next
    // pump: it may come after the last request's end is counted.
    ASSERT_TRUE(WaitUntil([&] {
        most = std::max(most, ClientDescriptors(server.Port()));
        return dispatcher.FinishedRequests() == kHits && store.Batches().size() >= 5;
    }));
    // Four connections at a time, not one per hit (room left for a descriptor the process may open
    // meanwhile).
    EXPECT_LE(most - before, 8u);
    // Read a batch at a time as places came free, every hit once, and every one is still stored.
    EXPECT_EQ(store.Batches(), (std::vector<size_t>{10, 10, 10, 10, 0}));
    EXPECT_EQ(store.CountHits(), kHits);
}

TEST_F(DispatcherTest, AHugeOrEndlessReplyFailsItsRequestAndTheHitStays) {
    struct Case {
        const char* what;
        Reply reply;
        uint32_t deadlineMs;
    };
    const Case cases[] = {
        // The size cap alone ends these (the deadline is the standard one).
        {"huge reply of declared length", testhttps::HugeReply(true), GAI::Dispatcher::kRequestDeadlineMs},
        {"huge chunked reply", testhttps::HugeReply(false), GAI::Dispatcher::kRequestDeadlineMs},
        // Only a deadline for the whole request ends this one.
        {"trickled reply", testhttps::TrickledReply(), 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CHttpsTestServer server([&](const Request&) { return c.reply; });
        UseServer(server.Port());
        GAI::DataStoreSqlite store(FreshFolder("endless") + "/DJ.gai");
        GAI::Dispatcher dispatcher(store, false, 120.0, c.deadlineMs);
        dispatcher.EnableEventPumping();
        ASSERT_TRUE(dispatcher.StoreHit(MakeHit(1)));
        dispatcher.DispatchNow();
        ASSERT_TRUE(WaitUntil([&] { return dispatcher.FinishedRequests() == 1; }));
        EXPECT_EQ(store.CountHits(), 1u);
        // The client stopped reading long before the end: what the server got out is the cap and
        // what the sockets between hold.
        EXPECT_LT(server.StreamedBytes(), testhttps::kHugeReplyBytes / 4);
    }
}

TEST(DispatcherKillTest, AKillDuringADispatchLosesNoHit) {
    const std::string folder = FreshFolder("killed");
    const std::string path = folder + "/DJ.gai";
    const std::string ready = folder + "/ready";
    // The child owns every thread: the service that never answers, the dispatcher.
    const pid_t child = testprocess::Fork([&] {
        testhttps::ScopedHttpsTrust trust;
        CHttpsTestServer server([](const Request&) { return Reply{200, "", true}; });
        SetServiceAddressForTesting(EWebService::kAnalytics, {"127.0.0.1", server.PortText()});
        GAI::DataStoreSqlite store(path);
        GAI::Dispatcher dispatcher(store, false, 120.0);
        std::vector<GAI::Hit> hits;
        for (int i = 0; i < 25; ++i) hits.push_back(MakeHit(i));
        store.Open();
        store.PutHits(hits);
        dispatcher.EnableEventPumping();
        dispatcher.DispatchNow();
        if (WaitUntil([&] { return server.Requests().size() >= GAI::Dispatcher::kMaxRequestsInFlight; }))
            std::ofstream(ready) << "1";
        for (;;) ::pause();
    });
    ASSERT_GT(child, 0);
    const bool dispatching = WaitUntil([&] { return std::filesystem::exists(ready); });
    ::kill(child, SIGKILL);
    EXPECT_EQ(testprocess::Wait(child), 128 + SIGKILL);
    ASSERT_TRUE(dispatching);
    GAI::DataStoreSqlite store(path);
    ASSERT_TRUE(store.Open());
    EXPECT_EQ(store.CountHits(), 25u);
}

TEST(AnalyticsClientTest, WithoutConsentNothingIsKeptAndTheClientIdPersistsOnceAgreed) {
    const std::string folder = FreshFolder("consent");
    const std::string base = folder + "/DJ";
    SetServiceAddressForTesting(EWebService::kAnalytics, {"127.0.0.1", std::to_string(testhttps::ClosedPort())});
    // Before the start, sends do nothing.
    SendAnalyticsView("Main");
    EXPECT_EQ(GAI::Analytics::GetInstance(nullptr, nullptr, nullptr), nullptr);

    StartAnalyticsSession("Velmar DJ nuvel", "1.2.3", base.c_str(), "UA-1234-1", true, "1920x1080");
    GAI::Analytics* root = GAI::Analytics::GetInstance(nullptr, nullptr, nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(GAI::Analytics::GetInstance("Other", "0", base.c_str()), root);
    SendAnalyticsEvent("Sync", "Sync used in session", "true");
    SendAnalyticsView("Main");
    root->DispatchNow();
    // No store file, no client id.
    EXPECT_FALSE(std::filesystem::exists(base + ".gai"));
    EXPECT_EQ(root->GetDefaultTracker()->GetClientId(), "");

    // Agreed during the run: the following hits are kept, with a client id made now.
    root->SetDryRun(false);
    SendAnalyticsEvent("Library", "On Exit", "Total Number Of Crates", 3);
    ASSERT_TRUE(std::filesystem::exists(base + ".gai"));
    const std::string clientId = root->GetDefaultTracker()->GetClientId();
    EXPECT_EQ(clientId.size(), 36u);
    EXPECT_EQ(root->GetStore().CountHits(), 1u);
    GAI::Analytics::DestroyInstanceForTesting();

    // The end view was kept; the next run has the same client id.
    StartAnalyticsSession("Velmar DJ nuvel", "1.2.3", base.c_str(), "UA-1234-1", false, "");
    root = GAI::Analytics::GetInstance(nullptr, nullptr, nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetDefaultTracker()->GetClientId(), clientId);
    std::vector<GAI::StoredHit> hits = root->GetStore().FetchHits(10, 0);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(Field(hits[1].hit.parameters, "cd"), "exit");

    // Turned off again: the store is left as it is.
    root->SetDryRun(true);
    const auto before = std::filesystem::last_write_time(base + ".gai");
    SendAnalyticsView("Library");
    EXPECT_EQ(root->GetStore().CountHits(), 2u);
    GAI::Analytics::DestroyInstanceForTesting();
    EXPECT_EQ(std::filesystem::last_write_time(base + ".gai"), before);
    SetServiceAddressForTesting(EWebService::kAnalytics, {});
}
