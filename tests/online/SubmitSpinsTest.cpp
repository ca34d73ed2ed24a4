// The play-history submission against the local HTTPS service: one-shot runs in batches of five,
// the live session's requests, the faults that end a run, and the message that follows its end.
#include "../support/BusSpy.h"
#include "../support/HttpsTestServer.h"
#include "../support/TestFiles.h"
#include "MessageIds.h"
#include "../support/BareLayout.h"
#include "core/MessageBus.h"
#include "gui/LayoutManager.h"
#include "gui/panels/ProgressBarWithText.h"
#include "library/SongReviewEntry.h"
#include "library/SongReviewManager.h"
#include "library/SongReviewSession.h"
#include "online/ServiceHosts.h"
#include "online/SubmitSpins.h"
#include "platform/Shell.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using testhttps::CHttpsTestServer;
using testhttps::Reply;
using testhttps::Request;

// The manager is given a plain function as its source of selected sessions, so the list that
// function returns has to live outside the fixture.
std::vector<CSongReviewSession*> gSelected;
std::vector<CSongReviewSession*> SelectedSessions() { return gSelected; }

// What the service read in one request.
struct Submitted {
    std::vector<int32_t> sessions;
    std::vector<int32_t> entries;  // per session, in order
    // Sessions without the attribute add nothing here, so an index into this list matches the
    // other two just when each session has a live action.
    std::vector<std::string> liveActions;
};

// Any failure gives back an empty result, which the tests then see as a request without sessions.
Submitted ReadRequest(const Request& request) {
    Submitted submitted;
    // The buffer starts filled with zeros and has room for 1048576 bytes. A longer text makes
    // uncompress fail and the result stay empty.
    std::vector<uint8_t> text(1 << 20);
    uLongf length = text.size();
    if (uncompress(text.data(), &length, reinterpret_cast<const Bytef*>(request.body.data()), request.body.size()) != Z_OK)
        return submitted;
    tinyxml2::XMLDocument document;
    // Parse is given no length and reads up to the first zero byte; the submission's own text ends
    // with two of them.
    document.Parse(reinterpret_cast<const char*>(text.data()));
    if (!document.RootElement()) return submitted;
    for (const tinyxml2::XMLElement* session = document.RootElement()->FirstChildElement("session"); session;
         session = session->NextSiblingElement("session")) {
        submitted.sessions.push_back(session->IntAttribute("history_id"));
        if (const char* action = session->Attribute("live_action")) submitted.liveActions.push_back(action);
        // The count is added even when it is 0, so entries and sessions stay in step.
        int32_t entries = 0;
        for (auto* e = session->FirstChildElement("entry"); e; e = e->NextSiblingElement("entry")) ++entries;
        submitted.entries.push_back(entries);
    }
    return submitted;
}

// Acknowledges every session of the request; the page address names the request's number.
Reply Acknowledge(const Request& request, int number) {
    std::string reply = "<reply guid=\"G\" url=\"https://example.com/page/" + std::to_string(number) + "\">";
    // Looping over a member of the returned object keeps the whole object alive until the loop
    // ends. For ids 1 and 2 the reply holds two session elements, with the session ids s1 and s2.
    for (int32_t id : ReadRequest(request).sessions) {
        reply += "<session history_id=\"" + std::to_string(id) + "\" session_id=\"s" + std::to_string(id) + "\"/>";
    }
    return Reply{200, reply + "</reply>"};
}

// The program's request over a slow connection: each exchange's reply is held back for its first
// `held` polls. Records how many polls each exchange had.
class SlowReplyRequest : public CHTTPRequest {
public:
    // The submission owns the request object, so the counts live in a shared log that the test can
    // read on its own. The lock is needed because the polls are made while the test thread is
    // running.
    struct Log {
        std::mutex lock;
        std::vector<int> polls;  // per exchange
        std::vector<int> Polls() {
            std::lock_guard<std::mutex> guard(lock);
            return polls;
        }
    };
    SlowReplyRequest(int held, std::shared_ptr<Log> log)
        : CHTTPRequest(UserAgent("test", 1)), mHeld(held), mLog(std::move(log)) {}

    // A new count starts only when the base class reports the request as sent, so other results do
    // not appear as exchanges.
    int32_t Send() override {
        const int32_t result = CHTTPRequest::Send();
        if (result == kSent) {
            std::lock_guard<std::mutex> guard(mLog->lock);
            mLog->polls.push_back(0);
        }
        return result;
    }
    // A successful Send must come first, because the count of the latest exchange is taken from
    // the back of the list. The lock is released before the base class is asked, so reading the
    // log never waits for the network.
    int32_t Receive(std::string& stream) override {
        int polls = 0;
        {
            std::lock_guard<std::mutex> guard(mLog->lock);
            polls = ++mLog->polls.back();
        }
        // With 10 held back, polls 1 to 10 report "not ready" and the 11th is the first to reach
        // the real connection.
        return polls <= mHeld ? kNotReady : CHTTPRequest::Receive(stream);
    }

private:
    const int mHeld;
    std::shared_ptr<Log> mLog;
};

// The fixture supplies a fresh history manager for each test and records the pages that would be
// opened. Each test makes its own server and its own task, and follows the task by its state,
// because the work is done on another thread.
class SubmitSpinsTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager = std::make_unique<CSongReviewManager>();
        // Replacing the command runner keeps the tests from opening a real browser and lets them
        // check which page was asked for.
        platform::SetCommandRunner([this](std::vector<platform::ArgumentVector> alternatives) {
            std::lock_guard<std::mutex> guard(mLock);
            // The address is the last argument of the command, and the first alternative is enough
            // to read it.
            opened.push_back(alternatives.front().back());
            return true;
        });
    }
    // The order matters: the task was given a bare pointer to the manager, so it has to go first.
    // The runner and the service address are reset once nothing is left that could use them, and
    // the message of a finished run that is still waiting is dropped last.
    void TearDown() override {
        task.reset();
        manager.reset();
        platform::SetCommandRunner(nullptr);
        SetServiceAddressForTesting(EWebService::kPlaylists, {});
        DiscardPostedMessages();
    }
    void UseService(uint16_t port) {
        SetServiceAddressForTesting(EWebService::kPlaylists, {"127.0.0.1", std::to_string(port)});
    }
    // The end time makes this a finished session, as one-shot runs send. Each entry is inserted
    // after the one before it, so they stand in the order they were made; the first has no
    // predecessor and passes null.
    CSongReviewSession* AddSession(int entries) {
        CSongReviewSession* session = manager->NewSession();
        SetEntryInt64(session, kFieldSessionEnd, 1768442400, false);
        CSongReviewEntry* last = nullptr;
        for (int i = 0; i < entries; ++i) last = AddEntry(session, last);
        return session;
    }
    CSongReviewEntry* AddEntry(CSongReviewSession* session, CSongReviewEntry* after) {
        auto* entry = new CSongReviewEntry;
        // Ids come from the manager's own counter, which keeps them distinct within a test.
        SetEntryInt32(entry, kFieldUniqueId, manager->TakeNumber(), false);
        entry->SetFieldText(kFieldTitle, u"Track", false);
        // As the history's own callers do: the submission's worker walks the entries under the
        // manager's table lock.
        CEntryDataTableLock table(manager.get());
        session->InsertEntry(entry, after);
        return entry;
    }
    // ASSERT leaves just this helper, so the calling test goes on after a timeout. The state is
    // polled, so wait only for one that lasts, such as the end or the live wait; a short one could
    // pass unseen between two looks.
    void WaitForState(int32_t state) {
        ASSERT_TRUE(testfiles::WaitUntil([&] { return task->GetState() == state; }, std::chrono::seconds(20)))
            << "state " << task->GetState();
    }
    // A copy is returned, because the runner may add to the list while the test is reading it.
    std::vector<std::string> Opened() {
        std::lock_guard<std::mutex> guard(mLock);
        return opened;
    }

    // Declared before the task, so that it is destroyed after it even when TearDown did not run.
    std::unique_ptr<CSongReviewManager> manager;
    std::unique_ptr<CSubmitSpins> task;
    testhttps::ScopedHttpsTrust trust;
    std::mutex mLock;
    std::vector<std::string> opened;
};

}  // namespace

TEST_F(SubmitSpinsTest, TwelveSessionsGoInRequestsOfFiveFiveAndTwoAndThePageOpensOnce) {
    // The server's handler changes the counter outside the test's own flow, hence the atomic. It
    // is raised before use, so the first reply names page 1.
    std::atomic<int> replies{0};
    CHttpsTestServer server([&](const Request& request) { return Acknowledge(request, ++replies); });
    UseService(server.Port());
    std::vector<CSongReviewSession*> sessions;
    for (int i = 0; i < 12; ++i) sessions.push_back(AddSession(2));
    BusSpy spy({kFinishedSubmission});
    const auto start = std::chrono::steady_clock::now();
    // The second argument chooses the kind of run: false for a one-shot run over given sessions,
    // true for a live one.
    task = std::make_unique<CSubmitSpins>(manager.get(), false);
    task->StartSubmission(sessions);
    WaitForState(CSubmitSpins::kEnded);

    EXPECT_EQ(u"", task->GetErrorText());
    EXPECT_EQ(u"Finished", task->GetStatusText());
    EXPECT_EQ(0, task->GetRemaining());
    EXPECT_FLOAT_EQ(1.0f, task->GetProgress());
    const std::vector<Request> requests = server.Requests();
    ASSERT_EQ(3u, requests.size());
    std::vector<size_t> counts;
    for (const Request& request : requests) {
        EXPECT_EQ("POST", request.method);
        EXPECT_EQ("/data/", request.uri);
        counts.push_back(ReadRequest(request).sessions.size());
    }
    // Twelve sessions split into 5, 5 and 2: a request is filled before the next one is begun.
    EXPECT_EQ((std::vector<size_t>{5, 5, 2}), counts);
    // Each of the three replies named a page, but the one from the last reply is opened, and it is
    // opened once.
    EXPECT_EQ((std::vector<std::string>{"https://example.com/page/3"}), Opened());
    EXPECT_EQ(u"G", manager->GetSubmissionGuid());
    // The manager is new, so the first session has id 1, and the server answered that id with
    // "s1".
    EXPECT_EQ(std::u16string(u"s1"), sessions[0]->GetFieldText(kFieldSubmissionId));

    // The owner hears of the end 3000 ms after it.
    ASSERT_TRUE(testfiles::WaitUntil([&] {
        // The message arrives only through dispatching, so the wait has to keep doing it until the
        // delay has passed.
        DispatchPostedMessages();
        return spy.Count(kFinishedSubmission) == 1;
    }, std::chrono::seconds(20)));
    // The clock was started before the run, so this is a lower bound that includes the time of the
    // three requests.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(CSubmitSpins::kFinishedDelayMs));
}

TEST_F(SubmitSpinsTest, AFaultEndsTheRunWithItsError) {
    struct Case {
        const char* name;
        Reply reply;
        CHttpsTestServer::Trust trust;
        const char16_t* error;
    };
    // A well-formed reply without an address gives the same error as one that is no XML. A reply
    // with no bytes counts as nothing received, and a refused certificate already fails the
    // sending.
    const Case cases[] = {
        {"server error", Reply{500, "<reply url=\"https://x/\"/>"}, CHttpsTestServer::Trust::kTrusted,
         u"error sending data"},
        {"not XML", Reply{200, "<html"}, CHttpsTestServer::Trust::kTrusted, u"response formatted incorrectly"},
        {"no address", Reply{200, "<reply/>"}, CHttpsTestServer::Trust::kTrusted, u"response formatted incorrectly"},
        {"empty reply", Reply{200, ""}, CHttpsTestServer::Trust::kTrusted, u"error receiving data"},
        {"untrusted certificate", Reply{200, "<reply url=\"https://x/\"/>"}, CHttpsTestServer::Trust::kUntrusted,
         u"error sending data"},
    };
    for (const Case& c : cases) {
        // The handler refers to the current case, which stays valid for as long as this server
        // exists.
        CHttpsTestServer server([&](const Request&) { return c.reply; }, c.trust);
        UseService(server.Port());
        task = std::make_unique<CSubmitSpins>(manager.get(), false);
        task->StartSubmission({AddSession(1)});
        WaitForState(CSubmitSpins::kEnded);
        EXPECT_EQ(c.error, task->GetErrorText()) << c.name;
        // The connection is given up during the handshake, so no request reaches the server and no
        // history is handed over.
        if (c.trust == CHttpsTestServer::Trust::kUntrusted) {
            EXPECT_TRUE(server.Requests().empty()) << c.name;
        }
        // The task is destroyed here, ahead of its server, which ends with the loop body.
        task.reset();
    }
    UseService(testhttps::ClosedPort());
    task = std::make_unique<CSubmitSpins>(manager.get(), false);
    task->StartSubmission({AddSession(1)});
    WaitForState(CSubmitSpins::kEnded);
    EXPECT_EQ(u"error sending data", task->GetErrorText()) << "refused connection";
    // No page was opened by any of the runs, although the body of the status 500 reply contained
    // an address.
    EXPECT_TRUE(Opened().empty());
}

// Eleven empty polls of one request in a row end the run; ten do not, in any request of it.
TEST_F(SubmitSpinsTest, TheEleventhEmptyPollOfARequestEndsTheRun) {
    struct Case {
        const char* name;
        bool emptyReply;
        int held;      // polls of each exchange that find nothing yet
        int sessions;  // five go in one request
        const char16_t* error;
        std::vector<int> polls;
    };
    // Six sessions need two requests, of 5 and 1. Together they see 20 empty polls without an
    // error, so the count begins anew with each request. A reply without content looks like an
    // empty poll each time, which is why it also ends after 11.
    const Case cases[] = {
        {"ten held back", false, 10, 1, u"", {11}},
        {"ten held back in each of two requests", false, 10, 6, u"", {11, 11}},
        {"eleven held back", false, 11, 1, u"error receiving data", {11}},
        {"empty reply", true, 0, 1, u"error receiving data", {11}},
    };
    std::atomic<int> replies{0};
    std::atomic<bool> emptyReply{false};
    CHttpsTestServer server([&](const Request& request) {
        return emptyReply ? Reply{200, ""} : Acknowledge(request, ++replies);
    });
    UseService(server.Port());
    for (const Case& c : cases) {
        // Set before the task starts, so every reply of this case is of the wanted kind.
        emptyReply = c.emptyReply;
        auto log = std::make_shared<SlowReplyRequest::Log>();
        std::vector<CSongReviewSession*> sessions;
        for (int i = 0; i < c.sessions; ++i) sessions.push_back(AddSession(1));
        // The third argument hands the task the slowed request to use for its exchanges, and the
        // ownership with it.
        task = std::make_unique<CSubmitSpins>(manager.get(), false, std::make_unique<SlowReplyRequest>(c.held, log));
        task->StartSubmission(sessions);
        WaitForState(CSubmitSpins::kEnded);
        EXPECT_EQ(c.error, task->GetErrorText()) << c.name;
        EXPECT_EQ(c.polls, log->Polls()) << c.name;
        // The rows that fail have a single session each, which stays unacknowledged and is still
        // counted as remaining.
        EXPECT_EQ(c.error[0] ? 1 : 0, task->GetRemaining()) << c.name;
        // Without this reset, the next assignment would build the new task before destroying the
        // old one, and two would exist at once.
        task.reset();
    }
}

TEST_F(SubmitSpinsTest, AnErrorShowsOnTheBarInRedAndTheRunFinishes) {
    CGUILayoutManager layout(CBigRect(0, 700, 0, 1024),
                             R"(<CGUIVerticalFlowContainer id="Base Panel">)"
                             R"(<CGUIProgressBarWithText id="Spins Progress Bar"/></CGUIVerticalFlowContainer>)");
    // The layout has to be in place before the task is made, because its constructor already shows
    // the bar.
    gLayoutManager = &layout;
    auto* bar = dynamic_cast<CGUIProgressBarWithText*>(layout.FindElement(u"Spins Progress Bar"));
    ASSERT_NE(nullptr, bar);
    // Hidden first, so that the check below proves that the constructor made it visible.
    bar->SetVisible(false);
    CHttpsTestServer server([](const Request&) { return Reply{500, ""}; });
    UseService(server.Port());
    BusSpy spy({kFinishedSubmission});
    const auto start = std::chrono::steady_clock::now();
    task = std::make_unique<CSubmitSpins>(manager.get(), false);
    EXPECT_TRUE(bar->IsVisible());
    EXPECT_EQ(0x666666u, bar->GetBackgroundColor());
    task->StartSubmission({AddSession(1)});
    WaitForState(CSubmitSpins::kEnded);
    // An urgency above zero is how the task asks for a turn; the bar's text and colours are
    // checked after that turn.
    EXPECT_GT(task->GetUrgency(0), 0.0f);
    task->Run();  // the GUI thread's turn
    EXPECT_EQ(u"error sending data", bar->GetText());
    EXPECT_EQ(0xAA1111u, bar->GetBarColor());
    EXPECT_EQ(0xAA1111u, bar->GetBackgroundColor());
    // A run that failed still sends the finished message, after the same delay as a successful
    // one.
    ASSERT_TRUE(testfiles::WaitUntil([&] {
        DispatchPostedMessages();
        return spy.Count(kFinishedSubmission) == 1;
    }, std::chrono::seconds(20)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(CSubmitSpins::kFinishedDelayMs));
    // The task must go while the layout still exists: the layout is local to this test, and
    // TearDown would come too late. Destroying the task hides the bar again.
    task.reset();
    EXPECT_FALSE(bar->IsVisible());
    // The global pointer must not outlive the local layout it points to.
    gLayoutManager = nullptr;
}

TEST_F(SubmitSpinsTest, AServiceThatAcknowledgesNothingIsAskedThreeTimes) {
    // The reply is well formed and has an address, so neither format error applies; what it does
    // not have is a session element.
    CHttpsTestServer server([](const Request&) { return Reply{200, "<reply url=\"https://x/\"/>"}; });
    UseService(server.Port());
    task = std::make_unique<CSubmitSpins>(manager.get(), false);
    task->StartSubmission({AddSession(1), AddSession(1)});
    WaitForState(CSubmitSpins::kEnded);
    EXPECT_EQ(u"no session acknowledged", task->GetErrorText());
    // Two sessions fit into one request, so the three requests are the same batch asked again.
    // Both sessions still count as remaining afterwards.
    EXPECT_EQ(3u, server.Requests().size());
    EXPECT_EQ(2, task->GetRemaining());
}

TEST_F(SubmitSpinsTest, ALiveSessionSendsEachEntryOnceAndEndsWithAStopRequest) {
    std::atomic<int> replies{0};
    CHttpsTestServer server([&](const Request& request) { return Acknowledge(request, ++replies); });
    UseService(server.Port());
    task = std::make_unique<CSubmitSpins>(manager.get(), true);
    task->StartLiveSession();
    // Starting the live run made the session in the manager, so the newest one is the one being
    // submitted.
    CSongReviewSession* live = manager->GetNewestSession();
    ASSERT_NE(nullptr, live);
    CSongReviewEntry* first = AddEntry(live, nullptr);
    AddEntry(live, first);
    // In this state the first exchange is over and the run is waiting for further entries.
    WaitForState(CSubmitSpins::kLiveWait);

    CSongReviewEntry* third = AddEntry(live, static_cast<CSongReviewEntry*>(live->GetEntries().PeekLast()));
    // The message carries the new entry's address as its first parameter, and its delivery is what
    // leads to the second request.
    EXPECT_TRUE(BroadcastMessage(kUpdateLiveSubmission, reinterpret_cast<intptr_t>(third), 0));
    // The request count is awaited first, because the state may still be the earlier live wait at
    // this moment and would satisfy the next line too soon.
    ASSERT_TRUE(testfiles::WaitUntil([&] { return server.Requests().size() == 2; }, std::chrono::seconds(20)));
    WaitForState(CSubmitSpins::kLiveWait);

    // The end of the session reaches the task as a posted message, so it has to be dispatched
    // before the stop request can go out.
    manager->EndLiveSession();
    DispatchPostedMessages();  // kSessionEnding
    WaitForState(CSubmitSpins::kEnded);
    EXPECT_EQ(u"", task->GetErrorText());

    const std::vector<Request> requests = server.Requests();
    ASSERT_EQ(3u, requests.size());
    std::vector<std::string> actions;
    std::vector<int32_t> entries;
    for (const Request& request : requests) {
        const Submitted submitted = ReadRequest(request);
        ASSERT_EQ(1u, submitted.sessions.size());
        actions.push_back(submitted.liveActions.at(0));
        entries.push_back(submitted.entries.at(0));
    }
    // A request that merely adds entries repeats "start"; the end is marked by "stop".
    EXPECT_EQ((std::vector<std::string>{"start", "start", "stop"}), actions);
    // The first request may already carry the entries added just after the start.
    EXPECT_EQ(3, entries[0] + entries[1]);
    EXPECT_EQ(0, entries[2]);
    // A live run opens the page of its first reply and no later one, while a one-shot run opens
    // that of its last.
    EXPECT_EQ((std::vector<std::string>{"https://example.com/page/1"}), Opened());
}

TEST_F(SubmitSpinsTest, RemovingTheLiveSessionEndsTheRun) {
    std::atomic<int> replies{0};
    CHttpsTestServer server([&](const Request& request) { return Acknowledge(request, ++replies); });
    UseService(server.Port());
    task = std::make_unique<CSubmitSpins>(manager.get(), true);
    task->StartLiveSession();
    WaitForState(CSubmitSpins::kLiveWait);
    // The session is removed while the run is waiting, with no request under way. The run ends
    // with an error of its own and does not go on using the removed session.
    manager->RemoveSession(manager->GetNewestSession());
    WaitForState(CSubmitSpins::kEnded);
    EXPECT_EQ(u"session deleted", task->GetErrorText());
}

TEST_F(SubmitSpinsTest, TheHistoryManagerRunsTheSubmissionAndDeletesItWhenItFinishes) {
    std::atomic<int> replies{0};
    CHttpsTestServer server([&](const Request& request) { return Acknowledge(request, ++replies); });
    UseService(server.Port());
    gSelected = {AddSession(1), AddSession(1)};
    manager->SetSelectedSessionsSource(&SelectedSessions);
    // Turned off so that the broadcast below starts the run directly.
    manager->mWarnBeforeSubmission = false;
    BusSpy spy({kDisableSpinsButton});
    BroadcastMessage(kSubmitMySpins, 0, 0);
    CSubmitSpins* running = manager->GetSubmission();
    // The submission exists as soon as the broadcast returns, so starting it needs no dispatching.
    ASSERT_NE(nullptr, running);
    BroadcastMessage(kSubmitMySpins, 0, 0);
    EXPECT_EQ(running, manager->GetSubmission()) << "one run at a time";
    ASSERT_TRUE(testfiles::WaitUntil([&] {
        // The manager lets go of the submission when the delayed finished message is delivered, so
        // this loop must dispatch for it to happen.
        DispatchPostedMessages();
        return manager->GetSubmission() == nullptr;
    }, std::chrono::seconds(20)));
    // The second broadcast was ignored completely: it neither disabled the button again nor caused
    // another request.
    EXPECT_EQ(1, spy.Count(kDisableSpinsButton));
    ASSERT_EQ(1u, server.Requests().size());
    EXPECT_EQ(2u, ReadRequest(server.Requests()[0]).sessions.size());
    // These pointers belong to sessions of the manager, which TearDown destroys, so they are not
    // left in the global list.
    gSelected.clear();
}
