// HTTPS requests to the maker's web services over libcurl.
//
// CHTTPRequest is the small polling interface of the play-history submission: it is pointed at a
// target, given a body, sent, polled for the reply and closed, and may then take the next target.
// Send makes the whole exchange (blocking, bounded by the time-outs) and keeps the reply; Receive
// hands it over. Every request is HTTPS with the peer's certificate and host name checked: nothing
// goes out in the clear and nothing goes to a peer that cannot prove its name.
//
// HttpsGet is the one-shot GET of the new-release query.
//
// One object is used by one thread at a time; Abort may come from any thread. The trust override
// for tests is process-wide.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CHTTPRequest {
public:
    // Results of the operations.
    static constexpr int32_t kSent = 1;
    static constexpr int32_t kNotReady = 3;  // already started, not sent yet, or nothing to read
    static constexpr int32_t kDataRead = 4;
    static constexpr int32_t kFinished = 5;  // nothing more to read
    static constexpr int32_t kFailed = 6;
    static constexpr int32_t kDone = 7;

    static constexpr uint32_t kConnectTimeoutMs = 20000;
    static constexpr uint32_t kSendTimeoutMs = 40000;
    static constexpr uint32_t kReceiveTimeoutMs = 20000;

    // `userAgent` names the program to the service (see UserAgent).
    explicit CHTTPRequest(std::string userAgent);
    virtual ~CHTTPRequest();
    CHTTPRequest(const CHTTPRequest&) = delete;
    CHTTPRequest& operator=(const CHTTPRequest&) = delete;

    // The host, the port (decimal text; null keeps the one set before, 443 at first) and the path,
    // which is requested with a slash appended. Answers kDone.
    virtual int32_t SetTarget(const char* host, const char* portText, const char* path);
    // Makes the transfer ready for the target; kDone, or kFailed without a host.
    virtual int32_t Open();
    // Drops the transfer, the body, the reply and the target; idle again.
    virtual void Close();
    // Posts the body: kSent once the service answered with status 200 and its whole reply (at most
    // platform::kMaxReplyBytes) is in hand; kNotReady when already sent; kFailed for a refused or broken
    // connection, a certificate that does not prove the host, a time-out, an other status, a reply
    // too large or an abort.
    virtual int32_t Send();
    // The body to post; the request keeps it until Close.
    void SetBody(std::vector<uint8_t> body);
    // After kSent: appends the whole reply (up to its first zero byte) and answers kDataRead, or
    // kNotReady for an empty reply. Before a send or after the read: kNotReady.
    virtual int32_t Receive(std::string& stream);

    // Any thread: a transfer in progress ends at once with kFailed.
    void Abort() { mAborted.store(true, std::memory_order_release); }

    // The status of the last reply; 0 when none came.
    long GetStatus() const { return mStatus; }
    // "Velmar DJ Web Agent/<product>/<major version> (Linux)".
    static std::string UserAgent(std::string_view product, uint32_t majorVersion);

    static constexpr int kIdle = 0;
    static constexpr int kOpened = 2;
    static constexpr int kSentState = 4;
    static constexpr int kReplyRead = 5;

private:
    static size_t WriteReply(char* data, size_t size, size_t count, void* self);
    static int Progress(void* self, long long, long long, long long, long long);

    std::string mUserAgent;
    void* mCurl = nullptr;
    void* mHeaders = nullptr;
    int mState = kIdle;
    long mStatus = 0;
    uint16_t mPort = 443;
    std::string mHost;
    std::string mPath;
    std::vector<uint8_t> mBody;
    std::string mReply;
    bool mReplyTooLarge = false;
    std::atomic<bool> mAborted{false};
};

struct ssl_st;

namespace platform {

// The most any reply of the maker's services may hold, for every request the program makes (these
// here and the usage figures' own event loop): the largest real one, a play-history reply, is a few
// kilobytes. A larger reply fails its request as soon as it is known to be larger, so no request
// ever holds more than this much of a reply.
inline constexpr size_t kMaxReplyBytes = 1u << 20;

// One HTTPS GET with extra header lines ("Name: value"): true with the reply body when the service
// answered 200 within `timeoutMs` (connect and transfer together, however the reply trickles in)
// with at most kMaxReplyBytes; false otherwise (the reply is then empty).
bool HttpsGet(const std::string& url, const std::vector<std::string>& headers, std::string& reply,
              uint32_t timeoutMs);

// The certificate authorities every HTTPS request trusts: empty (the start) for the system's store,
// else these PEM certificates alone. Tests trust the CA of their local server this way.
void SetHttpsTrustForTesting(std::string caPem);

// Starts the TLS library now. Its own end is an exit handler; one who keeps TLS connections open until
// static destruction calls this first, so that the library ends after them.
void InitTlsLibrary();

// A client TLS session for a connection of the program's own event loop to `host` (a name or a
// numeric address): the peer's certificate must chain to the authorities above and name that host,
// else the handshake fails. The caller owns the session (an OpenSSL SSL); null when it cannot be made.
ssl_st* NewVerifiedTlsClient(const std::string& host);

}  // namespace platform
