// The new-release query: SHA-256 against published vectors, the signed request as the local
// service receives it, the scan of its reply, and a service that never answers.
#include "../support/BusSpy.h"
#include "../support/HttpsTestServer.h"
#include "../support/TestFiles.h"
#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "online/ServiceHosts.h"
#include "online/Sha256.h"
#include "online/UserIOWebControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using testhttps::CHttpsTestServer;
using testhttps::Reply;
using testhttps::Request;

// The slashes of the address are written as \/, which JSON allows, so a scan that copied the bytes
// unchanged would not give the plain address the tests expect. The failing-service test sends the
// same text with status 500.
const char* const kAnnouncing =
    "{\"features\":{\"tesmind\":{\"available\":true,\"url\":\"https:\\/\\/www.example.com\\/tesmind\\/\"}}}";

// Each test runs against the real settings store and message bus, so the fixture clears both
// settings before and after it. UseServer points the query at a local server, and RunQuery drives
// one whole round from start message to announcement.
class FeatureQueryTest : public ::testing::Test {
protected:
    // The malformed-reply test expects the announcement setting to be absent, so a value left by
    // an earlier run would make it fail.
    void SetUp() override {
        DeleteSettingValue(u"info_show_tesmind_released");
        DeleteSettingValue(kFeatureKeySetting);
    }
    // The service address is process-wide state and must not keep pointing at a server that has
    // already gone. Messages still queued are dropped so that the next test does not dispatch
    // them.
    void TearDown() override {
        SetServiceAddressForTesting(EWebService::kFeatures, {});
        DeleteSettingValue(kFeatureKeySetting);
        DeleteSettingValue(u"info_show_tesmind_released");
        DiscardPostedMessages();
    }
    void UseServer(const CHttpsTestServer& server) {
        SetServiceAddressForTesting(EWebService::kFeatures, {"127.0.0.1", server.PortText()});
    }
    // Starts the query as the start-up does and hands its reply to the control as a frame would:
    // how many announcements followed.
    int RunQuery(CUserIOWebControl& control) {
        // The control must be subscribed before the broadcast below, which is what starts its
        // query.
        SubscribeInternalMessage(kPhonehomeTask, &control);
        BusSpy spy({kUpdateToLiteScreen});
        BroadcastMessage(kPhonehomeTask, 1, 0);
        // Dispatching before the query has ended could find nothing queued and count no
        // announcement. EXPECT is used because ASSERT cannot return from a function with a result;
        // after a timeout the steps below still run and the subscription is still removed.
        EXPECT_TRUE(testfiles::WaitUntil([&] { return !control.IsQueryRunning(); }, std::chrono::seconds(10),
                                         std::chrono::milliseconds(5)));
        DispatchPostedMessages();
        // The control is a local variable of the calling test, so its subscription is taken back
        // here, before it is destroyed.
        UnsubscribeInternalMessage(kPhonehomeTask, &control);
        return spy.Count(kUpdateToLiteScreen, 1);
    }
    // As a member it is in place before SetUp and lasts until after TearDown, so it covers the
    // whole of each test.
    testhttps::ScopedHttpsTrust mTrust;
};

}  // namespace

// The lengths exercise the padding. The 56-byte text needs 56 + 1 + 8 = 65 bytes with its padding,
// one more than a 64-byte block, so it spills into a second. A million bytes are exactly 15625
// blocks, so the padding takes a block of its own.
TEST(Sha256Test, MatchesThePublishedVectors) {
    struct Case {
        std::string text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // Cutting the text to 20 characters keeps a failure message from printing a million letters.
    for (const Case& c : cases) EXPECT_EQ(c.digest, Sha256Hex(c.text)) << c.text.substr(0, 20);
}

TEST(FeatureReplyTest, FindsOnlyAnAnnouncedHttpsAddress) {
    struct Case {
        const char* reply;
        const char* address;
    };
    // Each refused row breaks one condition: the feature is not available, the address is plain
    // http, or there is no address at all. An empty string is the answer for "nothing announced".
    const Case cases[] = {
        {kAnnouncing, "https://www.example.com/tesmind/"},
        {"{\"tesmind\":{\"available\":false,\"url\":\"https://www.example.com/\"}}", ""},
        {"{\"tesmind\":{\"available\":true,\"url\":\"http:\\/\\/www.example.com\\/\"}}", ""},
        {"{\"tesmind\":{\"available\":true}}", ""},
        // The first "http" of the whole reply is taken, wherever it stands.
        {"{\"home\":\"https://first.example.com/\",\"tesmind\":{\"available\":true,\"url\":\"https://second/\"}}",
         "https://first.example.com/"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.address, ScanFeatureReply(c.reply)) << c.reply;
}

TEST(FeatureReplyTest, AReplyThatIsNoWellFormedDocumentOrHoldsNoPageAddressGivesNothing) {
    // The prefix stops inside the address string. withAddress closes the quote and both braces, so
    // rows built with it fail for what they contain and not for being cut short.
    const std::string announced = "{\"tesmind\":{\"available\":true,\"url\":\"";
    auto withAddress = [&](const std::string& address) { return announced + address + "\"}}"; };
    struct Case {
        const char* what;
        // A std::string carries its length, so the row with a zero byte keeps the bytes that
        // follow it.
        std::string reply;
    };
    // The zero-byte row still closes its quote and braces, which sets it apart from the cut-short
    // one. The nested row has balanced brackets, so depth is its flaw: 100000 levels could exhaust
    // the stack of a parser that recurses without a limit. The overlong address is 24 bytes of
    // prefix plus the full limit, 24 bytes too many.
    const Case cases[] = {
        {"cut short", announced + "https://cut.example.com"},
        {"long run of bytes holding a zero byte",
         announced + "https://x.example/" + std::string(100 * 1024, 'a') + std::string(1, '\0') + "b\"}}"},
        {"text after the document", withAddress("https://www.example.com/") + "x"},
        {"two documents", withAddress("https://www.example.com/") + "{}"},
        {"not UTF-8", withAddress("https://www.example.com/\xff")},
        {"raw control character", withAddress("https://www.example.com/\t")},
        {"bad escape", withAddress("https://www.example.com/\\q")},
        {"missing comma", "{\"a\":1 \"tesmind\":{\"available\":true,\"url\":\"https://www.example.com/\"}}"},
        {"nested past any real reply", std::string(100000, '[') + withAddress("https://www.example.com/") +
                                           std::string(100000, ']')},
        {"address with a blank", withAddress("https://www.example.com/a b")},
        {"address without a host", withAddress("https:///path")},
        {"address longer than any page's",
         withAddress("https://www.example.com/" + std::string(kMaxReleaseAddressBytes, 'a'))},
    };
    for (const Case& c : cases) EXPECT_EQ("", ScanFeatureReply(c.reply)) << c.what;
    // Well-formed with white space, numbers, literals and escapes, and the longest address kept.
    const std::string longest = "https://www.example.com/" + std::string(kMaxReleaseAddressBytes - 24, 'a');
    // White space before and after the document is accepted here, while the "x" after the document
    // above is not.
    EXPECT_EQ(longest, ScanFeatureReply(" {\"n\":[-0.5e+3,10,true,false,null,\"\\u00e9\\n\"],"
                                        "\"tesmind\":{\"available\":true,\"url\":\"" + longest + "\"}}\r\n"));
}

TEST_F(FeatureQueryTest, TheSignedRequestReachesTheServiceAndItsAddressIsAnnounced) {
    CHttpsTestServer server([](const Request&) { return Reply{200, kAnnouncing}; });
    UseServer(server);
    // The key must be stored before the query runs, because it is the first part of the text that
    // is signed.
    WriteSettingString(kFeatureKeySetting, u"0123456789abcdef0123456789abcdef");
    CUserIOWebControl control;
    EXPECT_EQ(1, RunQuery(control));
    EXPECT_EQ("https://www.example.com/tesmind/", control.GetReleaseUrl());
    // Starting from 0 shows that the 1 was read from the setting.
    uint32_t announced = 0;
    EXPECT_TRUE(ReadSettingDword(u"info_show_tesmind_released", announced));
    EXPECT_EQ(1u, announced);

    const std::vector<Request> requests = server.Requests();
    // ASSERT stops the test here, since the lines below index the first request.
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("GET", requests[0].method);
    EXPECT_EQ("/apps/1.0/features?app_name=velmar_dj_nuvel&app_version=9.9.9.9999", requests[0].uri);
    const std::string date = requests[0].Header("Date");
    // The header has to begin with plain seconds since 1970. atoll gives 0 for a text that starts
    // with a letter, such as a weekday name, and the difference from now would then be far above
    // 60.
    const long long seconds = std::atoll(date.c_str());
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_LE(now - seconds, 60) << date;
    // The signature is the SHA-256 of key, query string and date joined without separators. The
    // query string is the one after the "?" in the address, so a change in the order of its
    // parameters changes the signature too.
    EXPECT_EQ("velmar1.0 ApplicationId=velmar_dj_nuvel Signature=" +
                  Sha256Hex("0123456789abcdef0123456789abcdefapp_name=velmar_dj_nuvel&app_version=9.9.9.9999" + date),
              requests[0].Header("X-Velmar-Authorization"));
}

TEST_F(FeatureQueryTest, AMalformedReplyIsDroppedAndNothingIsAnnounced) {
    // Announced, then a long run of bytes with a zero byte and no closing quote.
    const std::string malformed =
        std::string("{\"features\":{\"tesmind\":{\"available\":true,\"url\":\"https://www.example.com/") +
        std::string(100 * 1024, 'a') + std::string(1, '\0') + "aaaa";
    // The handler refers to the malformed text, which is declared before the server and so
    // outlives it.
    CHttpsTestServer server([&](const Request&) { return Reply{200, malformed}; });
    UseServer(server);
    // SetUp deleted the key and none is written here, yet the request is still sent, as the count
    // below shows.
    CUserIOWebControl control;
    EXPECT_EQ(0, RunQuery(control));
    // One request received proves that the empty result comes from the reply and not from a
    // connection that failed.
    EXPECT_EQ(1u, server.Requests().size());
    EXPECT_EQ("", control.GetReleaseUrl());
    uint32_t announced = 0;
    EXPECT_FALSE(ReadSettingDword(u"info_show_tesmind_released", announced));
}

TEST_F(FeatureQueryTest, AFailedOrSilentServiceGivesNothing) {
    // The body is a valid announcement, so the status alone has to make the query drop it.
    CHttpsTestServer failing([](const Request&) { return Reply{500, kAnnouncing}; });
    UseServer(failing);
    EXPECT_EQ("", QueryNewReleaseUrl());

    // A service that never answers holds neither the start nor the control's end.
    // The standard query, wrapped only to learn when the worker left behind is done with TLS, so
    // the process does not end while it still holds the library's memory.
    auto queryEnded = std::make_shared<std::atomic<bool>>(false);
    // The lambda holds its own share of the flag, so the worker can set it even if it ends after
    // everything else in this test.
    CUserIOWebControl::SetQueryForTesting([queryEnded] {
        std::string address = QueryNewReleaseUrl();
        queryEnded->store(true);
        return address;
    });
    {
        CHttpsTestServer silent([](const Request&) { return Reply{200, "", true}; });
        UseServer(silent);
        const auto start = std::chrono::steady_clock::now();
        {
            // The inner scope destroys the control while its query is still waiting for a reply.
            // That destruction is what the time limit below is about.
            CUserIOWebControl control;
            control.OnMessage(kPhonehomeTask, 1, 0);
            EXPECT_TRUE(control.IsQueryRunning());
            // Waiting for the request to arrive makes sure the control is destroyed with an
            // exchange in progress, not before the worker has connected.
            ASSERT_TRUE(testfiles::WaitUntil([&] { return !silent.Requests().empty(); }, std::chrono::seconds(10),
                                             std::chrono::milliseconds(5)));
        }
        // Ten seconds are what the wait above may take at most, which leaves two for the start and
        // the destruction of the control.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2 + 10));
    }
    CUserIOWebControl::SetQueryForTesting(nullptr);
    // The server gone, the abandoned request fails at once.
    EXPECT_TRUE(testfiles::WaitUntil([&] { return queryEnded->load(); }, std::chrono::seconds(30),
                                     std::chrono::milliseconds(5)));
}
