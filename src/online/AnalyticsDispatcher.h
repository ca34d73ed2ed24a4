// The analytics dispatcher: a thread of its own running a libevent loop that sends the stored hits to
// the collection service in batches of 10, every dispatch interval and when asked.
//
// Each hit goes as one HTTPS POST to "/collect" on a connection of its own, the service's certificate
// and name checked. A hit leaves the store only when its request was answered 200; any other outcome
// (a refused or broken connection, a bad certificate, a time-out, another status, a reply larger
// than platform::kMaxReplyBytes) leaves it there for the next dispatch, when it goes with a larger
// queue time.
//
// What a service that never answers, answers without end or trickles can cost is bounded: at most
// kMaxRequestsInFlight connections are open at a time (the other hits of a dispatch wait in the
// store, read a batch at a time as connections close), and each request ends by its deadline,
// counted from its start to the last byte of its reply, however slowly the bytes come.
//
// Threads: hits are stored on the callers' threads (the store locks); everything of libevent (timers,
// connections, requests and their callbacks) happens on the dispatcher thread. The destruction stops
// the loop at once, without waiting for any reply, cancels the requests still in flight (their hits
// stay stored) and only then frees the event base, once what freeing them left to run has run.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "online/AnalyticsTracker.h"

struct event;
struct event_base;
struct evdns_base;
struct evhttp_connection;
struct evhttp_request;

namespace GAI {

class Dispatcher;

// The requests to the collection host, made on the dispatcher's event base. Dispatcher thread only.
class HttpClient {
public:
    // Every request ends within `deadlineMs` of its making.
    HttpClient(event_base* base, evdns_base* dns, uint32_t deadlineMs);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // user agent = name + "/" + version + UserAgentPlatform().
    void SetUserAgent(const std::string& name, const std::string& version);
    const std::string& UserAgent() const { return mUserAgent; }
    // The host (name or address) and port that requests go to.
    void Connect(const std::string& host, uint16_t port);

    using DoneCallback = void (*)(bool success, int64_t hitId, void* context);
    // POSTs the form-encoded body to the path; `done` runs on the dispatcher thread with success for
    // a reply with status 200 only (and at most platform::kMaxReplyBytes of headers and body), with
    // failure at the deadline. False (and no call later) when the request cannot be made.
    bool MakeRequest(const std::string& path, const std::string& body, int64_t hitId, DoneCallback done,
                     void* context);
    // The hits of the requests not finished yet.
    std::vector<int64_t> PendingHits() const;
    bool IsPending(int64_t hitId) const { return mPending.count(hitId) != 0; }
    // The connections open: those of the requests in flight and of the ended ones not closed yet.
    size_t OpenConnections() const { return mPending.size() + mFinished.size(); }
    // `closed` runs on the dispatcher thread each time the connections of ended requests have been
    // closed (not at the client's end).
    void OnConnectionsClosed(void (*closed)(void* context), void* context);
    // Cancels every request in flight without calling its callback; frees every connection.
    void CancelAll();

private:
    struct Pending;
    static void OnRequestDone(evhttp_request* request, void* pending);
    static void OnDeadline(int, short, void* pending);
    static void OnReap(int, short, void* self);
    // Takes the request out of the pending ones; its connection is freed on the next turn of the loop.
    void Finish(Pending& pending);
    void Reap();

    event_base* mBase;
    evdns_base* mDns;
    uint32_t mDeadlineMs;
    event* mReapEvent = nullptr;
    std::string mHost;
    uint16_t mPort = 443;
    std::string mUserAgent;
    std::map<int64_t, std::unique_ptr<Pending>> mPending;
    std::vector<std::unique_ptr<Pending>> mFinished;  // their connections are freed outside the callback
    void (*mClosed)(void*) = nullptr;
    void* mClosedContext = nullptr;
};

// " (U; Linux 6.1)": the system's name and release.
std::string UserAgentPlatform();

// Frees an event base whose loop has ended, once what is still active on it has run. A bufferevent
// freed while one of its callbacks waits deferred (the loop stopped just after a TLS write, say)
// stays alive until that callback has run, and event_base_free drops such callbacks unrun: the
// connection's TLS session, record buffers and bufferevent would never be freed. The caller has
// freed its own events and connections first; the thread that ran the loop has ended.
void FreeEventBase(event_base* base);

class Dispatcher : public HitStore {
public:
    static constexpr size_t kBatchSize = 10;
    // Requests open at once (so also connections, and descriptors).
    static constexpr size_t kMaxRequestsInFlight = 4;
    // The whole time one request may take.
    static constexpr uint32_t kRequestDeadlineMs = 20000;

    // Starts the thread; nothing goes out until EnableEventPumping. Tests may give a shorter deadline.
    Dispatcher(DataStore& store, bool dryRun, double intervalSeconds, uint32_t requestDeadlineMs = kRequestDeadlineMs);
    // Stops the thread (at once, whatever the network does), cancels what is in flight, closes the
    // store.
    ~Dispatcher() override;
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Dry run: the hit is accepted and dropped. Else the store is opened when closed and the hit
    // appended; false when it cannot be kept.
    bool StoreHit(const Hit& hit) override;
    // Sends the stored hits, oldest first, kMaxRequestsInFlight at a time; a dispatch while one is
    // under way starts again from the oldest hit (those in flight are not sent twice). Dispatcher
    // thread only (DispatchNow asks for it from any thread).
    void Dispatch() override;
    // The store's client id (made when there is none); empty in a dry run.
    std::string ClientId() override;

    // Any thread.
    void SetDryRun(bool dryRun) { mDryRun.store(dryRun); }
    bool IsDryRun() const { return mDryRun.load(); }
    void EnableEventPumping();
    void DispatchNow();

    // The user agent the requests carry.
    std::string UserAgent() const { return mUserAgent; }
    // How many requests have ended, with a reply or without (any thread).
    uint64_t FinishedRequests() const { return mFinishedRequests.load(); }

private:
    static void OnWake(int, short, void* self);
    static void OnInterval(int, short, void* self);
    static void OnRequestFinished(bool success, int64_t hitId, void* self);
    static void OnConnectionsClosed(void* self);
    // Sends the dispatch's next hits while fewer than kMaxRequestsInFlight connections are open.
    void SendNextHits();
    void ThreadLoop();

    DataStore& mStore;
    std::atomic<bool> mRunning{true};
    std::atomic<bool> mPumpEvents{false};
    std::atomic<bool> mDispatchRequested{false};
    std::atomic<bool> mDryRun;
    std::atomic<uint64_t> mFinishedRequests{0};
    double mInterval;
    std::string mUserAgent;
    event_base* mBase = nullptr;
    evdns_base* mDns = nullptr;
    event* mWake = nullptr;
    event* mTimer = nullptr;
    std::unique_ptr<HttpClient> mHttp;
    // The dispatch under way (dispatcher thread only): the hits of the batch read last that have not
    // gone yet, and the row id after which the next batch is read.
    bool mDispatching = false;
    std::deque<StoredHit> mWaiting;
    int64_t mNextAfter = 0;
    std::thread mThread;
};

}  // namespace GAI
