#include "online/AnalyticsDispatcher.h"

#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/buffer.h>
#include <event2/dns.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/thread.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/utsname.h>

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <mutex>

#include "online/ServiceHosts.h"
#include "platform/Http.h"

namespace GAI {

namespace {

void UseThreadedEventBases() {
    static std::once_flag once;
    std::call_once(once, [] { evthread_use_pthreads(); });
}

timeval MillisecondsToTimeval(uint32_t milliseconds) {
    timeval interval{};
    interval.tv_sec = static_cast<time_t>(milliseconds / 1000);
    interval.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
    return interval;
}

timeval SecondsToTimeval(double seconds) {
    timeval interval{};
    interval.tv_sec = static_cast<time_t>(seconds);
    interval.tv_usec = static_cast<suseconds_t>(std::lround((seconds - std::floor(seconds)) * 1e6));
    return interval;
}

}  // namespace

// --- HttpClient --------------------------------------------------------------------------------------

struct HttpClient::Pending {
    HttpClient* client = nullptr;
    int64_t hitId = 0;
    evhttp_connection* connection = nullptr;
    evhttp_request* request = nullptr;  // null once libevent has finished (and freed) it
    event* deadline = nullptr;
    DoneCallback done = nullptr;
    void* context = nullptr;

    // Cancels the request when it is still running (no callback follows) and frees the rest.
    ~Pending() {
        if (deadline) event_free(deadline);
        if (request) evhttp_cancel_request(request);
        if (connection) evhttp_connection_free(connection);
    }
};

HttpClient::HttpClient(event_base* base, evdns_base* dns, uint32_t deadlineMs)
    : mBase(base), mDns(dns), mDeadlineMs(deadlineMs) {
    mReapEvent = event_new(mBase, -1, 0, &HttpClient::OnReap, this);
}

HttpClient::~HttpClient() {
    CancelAll();
    if (mReapEvent) event_free(mReapEvent);
}

void HttpClient::SetUserAgent(const std::string& name, const std::string& version) {
    mUserAgent = name + "/" + version + UserAgentPlatform();
}

void HttpClient::Connect(const std::string& host, uint16_t port) {
    mHost = host;
    mPort = port;
}

bool HttpClient::MakeRequest(const std::string& path, const std::string& body, int64_t hitId, DoneCallback done,
                             void* context) {
    if (mHost.empty() || mPending.count(hitId)) return false;
    SSL* tls = platform::NewVerifiedTlsClient(mHost);
    if (!tls) return false;
    bufferevent* stream = bufferevent_openssl_socket_new(mBase, -1, tls, BUFFEREVENT_SSL_CONNECTING,
                                                         BEV_OPT_CLOSE_ON_FREE | BEV_OPT_DEFER_CALLBACKS);
    if (!stream) {
        SSL_free(tls);
        return false;
    }
    // The reply's length is known from its header: a close without the TLS goodbye after it is no
    // error.
    bufferevent_openssl_set_allow_dirty_shutdown(stream, 1);
    evhttp_connection* connection = evhttp_connection_base_bufferevent_new(mBase, mDns, stream, mHost.c_str(), mPort);
    if (!connection) {
        bufferevent_free(stream);
        return false;
    }
    evhttp_connection_set_retries(connection, 0);
    // A reply larger than any real one fails as soon as its header or its body passes the cap.
    evhttp_connection_set_max_headers_size(connection, platform::kMaxReplyBytes);
    evhttp_connection_set_max_body_size(connection, platform::kMaxReplyBytes);

    auto pending = std::make_unique<Pending>();
    pending->client = this;
    pending->hitId = hitId;
    pending->connection = connection;
    pending->done = done;
    pending->context = context;
    // The connection's own time-outs count from the last byte moved; this one from the start.
    pending->deadline = evtimer_new(mBase, &HttpClient::OnDeadline, pending.get());
    const timeval deadline = MillisecondsToTimeval(mDeadlineMs);
    if (!pending->deadline || evtimer_add(pending->deadline, &deadline) != 0) return false;
    evhttp_request* request = evhttp_request_new(&HttpClient::OnRequestDone, pending.get());
    if (!request) return false;
    evkeyvalq* headers = evhttp_request_get_output_headers(request);
    const std::string hostHeader = mPort == 443 ? mHost : mHost + ":" + std::to_string(mPort);
    evhttp_add_header(headers, "Host", hostHeader.c_str());
    evhttp_add_header(headers, "User-Agent", mUserAgent.c_str());
    evhttp_add_header(headers, "Connection", "keep-alive");
    evhttp_add_header(headers, "Content-Type", "application/x-www-form-urlencoded; charset=UTF-8");
    evbuffer_add(evhttp_request_get_output_buffer(request), body.data(), body.size());
    // Registered first: a connection that fails at once may finish the request inside the call.
    pending->request = request;
    Pending& made = *pending;
    mPending.emplace(hitId, std::move(pending));
    if (evhttp_make_request(connection, request, EVHTTP_REQ_POST, path.c_str()) == 0) return true;
    // A request that cannot be made is freed by libevent.
    made.request = nullptr;
    mPending.erase(hitId);
    return false;
}

std::vector<int64_t> HttpClient::PendingHits() const {
    std::vector<int64_t> hits;
    for (const auto& entry : mPending) hits.push_back(entry.first);
    return hits;
}

void HttpClient::OnRequestDone(evhttp_request* request, void* raw) {
    auto* pending = static_cast<Pending*>(raw);
    // No reply at all (a refused connection, a certificate that proves nothing, a broken or too large
    // reply) is 0.
    const int status = request ? evhttp_request_get_response_code(request) : 0;
    pending->request = nullptr;  // libevent frees it when this returns
    pending->client->Finish(*pending);
    if (pending->done) pending->done(status == 200, pending->hitId, pending->context);
}

void HttpClient::OnDeadline(int, short, void* raw) {
    auto* pending = static_cast<Pending*>(raw);
    // Cancelled now, so that no reply can follow; the connection goes with the rest.
    if (pending->request) evhttp_cancel_request(pending->request);
    pending->request = nullptr;
    pending->client->Finish(*pending);
    if (pending->done) pending->done(false, pending->hitId, pending->context);
}

void HttpClient::Finish(Pending& pending) {
    if (pending.deadline) event_del(pending.deadline);
    auto found = mPending.find(pending.hitId);
    if (found == mPending.end() || found->second.get() != &pending) return;
    // This may run inside the connection's own callback: it is freed on the next turn of the loop.
    mFinished.push_back(std::move(found->second));
    mPending.erase(found);
    if (mReapEvent) event_active(mReapEvent, 0, 0);
}

void HttpClient::OnConnectionsClosed(void (*closed)(void*), void* context) {
    mClosed = closed;
    mClosedContext = context;
}

void HttpClient::OnReap(int, short, void* self) {
    auto& client = *static_cast<HttpClient*>(self);
    client.Reap();
    if (client.mClosed) client.mClosed(client.mClosedContext);
}

void HttpClient::Reap() { mFinished.clear(); }

void HttpClient::CancelAll() {
    mPending.clear();
    Reap();
}

std::string UserAgentPlatform() {
    utsname system{};
    if (uname(&system) != 0) return " (U; Linux)";
    // The release's first two numbers ("6.1" of "6.1.0-13-amd64").
    std::string release = system.release;
    size_t end = release.find('.');
    if (end != std::string::npos) end = release.find_first_not_of("0123456789", end + 1);
    release = release.substr(0, end);
    return std::string(" (U; ") + system.sysname + " " + release + ")";
}

void FreeEventBase(event_base* base) {
    if (!base) return;
    // Each turn runs what is active now; a deferred callback that lets go of the last reference to
    // its bufferevent activates the bufferevent's finalizer, which the next turn runs. Bounded, for
    // a callback that would make itself active again for ever.
    for (int turn = 0; turn < 100 && event_base_get_num_events(base, EVENT_BASE_COUNT_ACTIVE) > 0; ++turn)
        event_base_loop(base, EVLOOP_NONBLOCK);
    event_base_free(base);
}

// --- Dispatcher --------------------------------------------------------------------------------------

Dispatcher::Dispatcher(DataStore& store, bool dryRun, double intervalSeconds, uint32_t requestDeadlineMs)
    : mStore(store), mDryRun(dryRun), mInterval(intervalSeconds) {
    UseThreadedEventBases();
    mBase = event_base_new();
    if (mBase) {
        // Host names are looked up without blocking the loop; numeric addresses need no server.
        mDns = evdns_base_new(mBase, EVDNS_BASE_INITIALIZE_NAMESERVERS);
        if (!mDns) mDns = evdns_base_new(mBase, 0);
        mHttp = std::make_unique<HttpClient>(mBase, mDns, requestDeadlineMs);
        // A closed connection makes room for the next hit.
        mHttp->OnConnectionsClosed(&Dispatcher::OnConnectionsClosed, this);
        mHttp->SetUserAgent("GAI++", "1.0");
        mUserAgent = mHttp->UserAgent();
        const ServiceAddress address = GetServiceAddress(EWebService::kAnalytics);
        const long port = std::strtol(address.port.c_str(), nullptr, 10);
        mHttp->Connect(address.host, static_cast<uint16_t>(port > 0 && port < 65536 ? port : 443));
        mWake = event_new(mBase, -1, 0, &Dispatcher::OnWake, this);
        mTimer = event_new(mBase, -1, EV_PERSIST, &Dispatcher::OnInterval, this);
        const timeval interval = SecondsToTimeval(mInterval);
        if (mTimer) event_add(mTimer, &interval);
    }
    mThread = std::thread([this] { ThreadLoop(); });
}

Dispatcher::~Dispatcher() {
    mRunning.store(false);
    // The loop ends at its next turn, which this wake brings at once.
    if (mWake) event_active(mWake, 0, 0);
    if (mThread.joinable()) mThread.join();
    // The thread has ended: what it owned is torn down here, the requests before the base.
    mHttp.reset();
    if (mTimer) event_free(mTimer);
    if (mWake) event_free(mWake);
    if (mDns) evdns_base_free(mDns, 0);
    FreeEventBase(mBase);
    mStore.Close();
}

void Dispatcher::ThreadLoop() {
    // A write to a connection the service has closed answers an error here instead of ending the
    // program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    if (!mBase) return;
    while (mRunning.load()) event_base_loop(mBase, EVLOOP_NO_EXIT_ON_EMPTY);
}

void Dispatcher::OnWake(int, short, void* self) {
    auto& dispatcher = *static_cast<Dispatcher*>(self);
    if (!dispatcher.mRunning.load()) {
        event_base_loopbreak(dispatcher.mBase);
        return;
    }
    if (dispatcher.mDispatchRequested.exchange(false)) dispatcher.Dispatch();
}

void Dispatcher::OnInterval(int, short, void* self) { static_cast<Dispatcher*>(self)->Dispatch(); }

void Dispatcher::EnableEventPumping() {
    mPumpEvents.store(true);
    // A dispatch asked for before is made now.
    if (mWake) event_active(mWake, 0, 0);
}

void Dispatcher::DispatchNow() {
    mDispatchRequested.store(true);
    if (mWake) event_active(mWake, 0, 0);
}

bool Dispatcher::StoreHit(const Hit& hit) {
    if (mDryRun.load()) return true;
    if (!mStore.IsOpen() && !mStore.Open()) return false;
    return mStore.PutHit(hit);
}

std::string Dispatcher::ClientId() { return mDryRun.load() ? std::string() : GetClientId(mStore); }

void Dispatcher::Dispatch() {
    // Nothing goes out before the network work is enabled, nor while the user has not agreed.
    if (!mPumpEvents.load()) {
        // Kept for the moment the network work is enabled.
        mDispatchRequested.store(true);
        return;
    }
    if (!mHttp || mDryRun.load()) return;
    if (!mStore.IsOpen() && !mStore.Open()) return;
    mDispatching = true;
    mWaiting.clear();
    mNextAfter = 0;
    SendNextHits();
}

void Dispatcher::OnConnectionsClosed(void* self) { static_cast<Dispatcher*>(self)->SendNextHits(); }

void Dispatcher::SendNextHits() {
    while (mDispatching && mHttp->OpenConnections() < kMaxRequestsInFlight) {
        if (mWaiting.empty() && mRunning.load() && !mDryRun.load()) {
            std::vector<StoredHit> batch = mStore.FetchHits(kBatchSize, mNextAfter);
            if (!batch.empty()) mNextAfter = batch.back().id;
            mWaiting.assign(std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
        }
        // The end, a dry run or the last hit ends the dispatch.
        if (mWaiting.empty() || !mRunning.load() || mDryRun.load()) {
            mDispatching = false;
            break;
        }
        const StoredHit stored = std::move(mWaiting.front());
        mWaiting.pop_front();
        // A hit whose request of an earlier dispatch is still waiting is not sent twice.
        if (mHttp->IsPending(stored.id)) continue;
        const uint32_t queued = NowMillis32() - static_cast<uint32_t>(stored.hit.timestamp);
        const std::string payload =
            stored.hit.parameters + "&qt=" + std::to_string(queued) + "&z=" + std::to_string(std::rand());
        mHttp->MakeRequest("/collect", payload, stored.id, &Dispatcher::OnRequestFinished, this);
    }
}

void Dispatcher::OnRequestFinished(bool success, int64_t hitId, void* self) {
    // A hit leaves the store only once the service has it; otherwise it goes again next time.
    auto& dispatcher = *static_cast<Dispatcher*>(self);
    if (success) dispatcher.mStore.DeleteHit(hitId);
    dispatcher.mFinishedRequests.fetch_add(1);
}

}  // namespace GAI
