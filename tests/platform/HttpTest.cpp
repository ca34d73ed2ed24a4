// HTTPS requests against the local test server: the posted body and reply whole, the statuses and
// transport faults that fail, the certificate check, and the one-shot GET.
#include "../support/HttpsTestServer.h"
#include "platform/Http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using testhttps::CHttpsTestServer;
using testhttps::Reply;
using testhttps::Request;

// Copies by the string's length rather than up to a terminator, so a zero byte inside the text
// stays in the body.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// One exchange: target, body, send, then receive until something other than "not ready".
struct Exchange {
    int32_t sent = 0;
    int32_t received = 0;
    std::string reply;
};
// Receive is called once, even when Send has failed, so a failing case can also check that no
// reply is left to read. The Close at the end lets the caller use the same request for another
// exchange.
Exchange Post(CHTTPRequest& request, const std::string& port, const std::string& body) {
    Exchange exchange;
    request.SetTarget("127.0.0.1", port.c_str(), "/data");
    request.SetBody(Bytes(body));
    exchange.sent = request.Send();
    exchange.received = request.Receive(exchange.reply);
    request.Close();
    return exchange;
}

}  // namespace

TEST(HttpRequestTest, PostsTheBodyAndReadsALargeReplyWhole) {
    testhttps::ScopedHttpsTrust trust;
    // 300 * 1024 is 307200 bytes, large but still under the reply cap. The string is declared
    // before the server because the handler captures it by reference and must not outlive it.
    std::string large(300 * 1024, 'r');
    CHttpsTestServer server([&](const Request&) { return Reply{200, large}; });
    CHTTPRequest request(CHTTPRequest::UserAgent("Velmar DJ nuvel", 1));
    // The explicit length keeps the zero byte: 10 characters, the zero and 5 more make 16. Without
    // it the string would end after "compressed".
    std::string body("compressed\0bytes", 16);
    request.SetTarget("127.0.0.1", server.PortText().c_str(), "/data");
    request.SetBody(Bytes(body));
    ASSERT_EQ(CHTTPRequest::kSent, request.Send());
    EXPECT_EQ(CHTTPRequest::kNotReady, request.Send()) << "a second send before the close sends nothing";
    std::string reply;
    EXPECT_EQ(CHTTPRequest::kDataRead, request.Receive(reply));
    EXPECT_EQ(large, reply);
    EXPECT_EQ(CHTTPRequest::kNotReady, request.Receive(reply)) << "the one read is the whole reply";
    request.Close();
    // A second Close in a row must do no harm, and the request must still serve the exchange
    // further down.
    request.Close();

    const std::vector<Request> requests = server.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("POST", requests[0].method);
    // The target was set as "/data"; the request line carries it with a slash added at the end.
    EXPECT_EQ("/data/", requests[0].uri);
    EXPECT_EQ(body, requests[0].body);
    EXPECT_EQ("Velmar DJ Web Agent/Velmar DJ nuvel/1 (Linux)", requests[0].Header("User-Agent"));

    // The same object serves the next exchange after its close.
    EXPECT_EQ(CHTTPRequest::kSent, Post(request, server.PortText(), "second").sent);
    // The server's list keeps growing, so index 1 is the second exchange. With at(), a missing
    // request throws and fails the test instead of reading past the end.
    EXPECT_EQ("second", server.Requests().at(1).body);
}

TEST(HttpRequestTest, AnEmptyReplyGivesNothingToRead) {
    testhttps::ScopedHttpsTrust trust;
    CHttpsTestServer server([](const Request&) { return Reply{200, ""}; });
    CHTTPRequest request("agent");
    const Exchange exchange = Post(request, server.PortText(), "x");
    EXPECT_EQ(CHTTPRequest::kSent, exchange.sent);
    // Receive gives the same code here as after a failed Send, so only Send's result tells an
    // empty reply from a failure.
    EXPECT_EQ(CHTTPRequest::kNotReady, exchange.received);
}

TEST(HttpRequestTest, FailuresOfTheServiceOrTheConnectionFailTheSend) {
    testhttps::ScopedHttpsTrust trust;
    struct Case {
        const char* name;
        Reply reply;
    };
    // The 500 carries a body to show that the text of an error reply is not handed to the caller.
    // The last reply is a single byte over the cap, the smallest size that must fail.
    const Case cases[] = {
        {"server error", Reply{500, "<reply url=\"https://x/\"/>"}},
        {"not found", Reply{404, ""}},
        {"reply over 1 MiB", Reply{200, std::string(platform::kMaxReplyBytes + 1, 'x')}},
    };
    for (const Case& c : cases) {
        CHttpsTestServer server([&](const Request&) { return c.reply; });
        CHTTPRequest request("agent");
        const Exchange exchange = Post(request, server.PortText(), "body");
        EXPECT_EQ(CHTTPRequest::kFailed, exchange.sent) << c.name;
        EXPECT_EQ(CHTTPRequest::kNotReady, exchange.received) << c.name;
        EXPECT_TRUE(exchange.reply.empty()) << c.name;
    }
    CHTTPRequest request("agent");
    EXPECT_EQ(CHTTPRequest::kFailed, Post(request, std::to_string(testhttps::ClosedPort()), "body").sent)
        << "refused connection";
    request.SetTarget("", "443", "/data");
    EXPECT_EQ(CHTTPRequest::kFailed, request.Send()) << "no host";
}

TEST(HttpRequestTest, AServerWithAnUntrustedCertificateNeverGetsTheBody) {
    testhttps::ScopedHttpsTrust trust;
    CHttpsTestServer server([](const Request&) { return Reply{200, "ok"}; }, CHttpsTestServer::Trust::kUntrusted);
    CHTTPRequest request("agent");
    EXPECT_EQ(CHTTPRequest::kFailed, Post(request, server.PortText(), "secret").sent);
    // The failed Send alone would not show when the exchange stopped; the empty list shows that
    // the server recorded no request, and so no body.
    EXPECT_TRUE(server.Requests().empty());

    // Without the test authority, the trusted server's certificate proves nothing either.
    CHttpsTestServer local([](const Request&) { return Reply{200, "ok"}; });
    platform::SetHttpsTrustForTesting(std::string());
    EXPECT_EQ(CHTTPRequest::kFailed, Post(request, local.PortText(), "secret").sent);
    EXPECT_TRUE(local.Requests().empty());
}

TEST(HttpRequestTest, AnAbortEndsATransferThatWaitsForItsReply) {
    testhttps::ScopedHttpsTrust trust;
    CHttpsTestServer server([](const Request&) { return Reply{200, "", true}; });
    CHTTPRequest request("agent");
    request.SetTarget("127.0.0.1", server.PortText().c_str(), "/data");
    request.SetBody(Bytes("x"));
    // Send blocks this thread, so the abort has to come from another one. Waiting until the server
    // has recorded the request makes the abort land in the middle of the transfer and not before
    // it starts.
    std::thread aborter([&] {
        while (server.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        request.Abort();
    });
    // This must stay an EXPECT: a failing ASSERT would return before the join, and destroying a
    // thread that is still joinable ends the whole program.
    EXPECT_EQ(CHTTPRequest::kFailed, request.Send());
    aborter.join();
}

TEST(HttpsGetTest, SendsItsHeadersAndKeepsOnlyA200Reply) {
    testhttps::ScopedHttpsTrust trust;
    // Atomic because the handler can read it on a server thread while the test changes it between
    // requests.
    std::atomic<int> status{200};
    CHttpsTestServer server([&](const Request&) { return Reply{status.load(), "{\"a\":1}"}; });
    const std::string url = "https://" + server.HostAndPort() + "/apps/1.0/features?x=1";
    std::string reply;
    ASSERT_TRUE(platform::HttpsGet(url, {"X-One: 1", "Date: 2"}, reply, 5000));
    EXPECT_EQ("{\"a\":1}", reply);
    const Request request = server.Requests().at(0);
    EXPECT_EQ("GET", request.method);
    // The path and query arrive exactly as written in the URL, with no slash added, unlike the
    // target of a CHTTPRequest.
    EXPECT_EQ("/apps/1.0/features?x=1", request.uri);
    EXPECT_EQ("1", request.Header("X-One"));
    EXPECT_EQ("2", request.Header("Date"));

    status = 503;
    EXPECT_FALSE(platform::HttpsGet(url, {}, reply, 5000));
    // The reply still held the body of the first GET, so this shows that a failed GET clears what
    // was there.
    EXPECT_TRUE(reply.empty());
    EXPECT_FALSE(platform::HttpsGet("http://" + server.HostAndPort() + "/", {}, reply, 5000)) << "plain HTTP is refused";
}

TEST(HttpsGetTest, AHugeOrTrickledReplyFailsAtItsCapOrDeadline) {
    testhttps::ScopedHttpsTrust trust;
    // Only the cap ends the huge one within the time given, only the time the trickled one.
    const std::pair<Reply, uint32_t> cases[] = {{testhttps::HugeReply(false), 600000},
                                                {testhttps::TrickledReply(), 300}};
    for (const auto& [served, timeoutMs] : cases) {
        CHttpsTestServer server([&](const Request&) { return served; });
        std::string reply;
        EXPECT_FALSE(platform::HttpsGet("https://" + server.HostAndPort() + "/", {}, reply, timeoutMs)) << timeoutMs;
        EXPECT_TRUE(reply.empty()) << timeoutMs;
        // Less than a quarter of the huge reply having been streamed shows that the client stopped
        // the transfer early instead of reading it all and then rejecting it.
        EXPECT_LT(server.StreamedBytes(), testhttps::kHugeReplyBytes / 4) << timeoutMs;
    }
}
