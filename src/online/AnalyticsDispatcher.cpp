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
#include <mutex>

#include "online/ServiceHosts.h"
#include "platform/Http.h"

namespace GAI {

namespace {

// A reply (or a failure) must come within this time; the hit stays stored when none does.
constexpr int kRequestTimeoutSeconds = 20;

void UseThreadedEventBases() {
    static std::once_flag once;
    std::call_once(once, [] { evthread_use_pthreads(); });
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
    DoneCallback done = nullptr;
    void* context = nullptr;
};

HttpClient::HttpClient(event_base* base, evdns_base* dns) : mBase(base), mDns(dns) {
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
    evhttp_connection_set_timeout(connection, kRequestTimeoutSeconds);
    evhttp_connection_set_retries(connection, 0);

    auto pending = std::make_unique<Pending>();
    pending->client = this;
    pending->hitId = hitId;
    pending->connection = connection;
    pending->done = done;
    pending->context = context;
    evhttp_request* request = evhttp_request_new(&HttpClient::OnRequestDone, pending.get());
    if (!request) {
        evhttp_connection_free(connection);
        return false;
    }
    evkeyvalq* headers = evhttp_request_get_output_headers(request);
    const std::string hostHeader = mPort == 443 ? mHost : mHost + ":" + std::to_string(mPort);
    evhttp_add_header(headers, "Host", hostHeader.c_str());
    evhttp_add_header(headers, "User-Agent", mUserAgent.c_str());
    evhttp_add_header(headers, "Connection", "keep-alive");
    evhttp_add_header(headers, "Content-Type", "application/x-www-form-urlencoded; charset=UTF-8");
    evbuffer_add(evhttp_request_get_output_buffer(request), body.data(), body.size());
    pending->request = request;
    // A request that cannot be made is freed by libevent.
    if (evhttp_make_request(connection, request, EVHTTP_REQ_POST, path.c_str()) != 0) {
        evhttp_connection_free(connection);
        return false;
    }
    mPending.emplace(hitId, std::move(pending));
    return true;
}

std::vector<int64_t> HttpClient::PendingHits() const {
    std::vector<int64_t> hits;
    for (const auto& entry : mPending) hits.push_back(entry.first);
    return hits;
}

void HttpClient::OnRequestDone(evhttp_request* request, void* raw) {
    auto* pending = static_cast<Pending*>(raw);
    HttpClient& client = *pending->client;
    // No reply at all (a refused connection, a certificate that proves nothing, a time-out) is 0.
    const int status = request ? evhttp_request_get_response_code(request) : 0;
    pending->request = nullptr;  // libevent frees it when this returns
    auto found = client.mPending.find(pending->hitId);
    if (found == client.mPending.end()) return;
    std::unique_ptr<Pending> finished = std::move(found->second);
    client.mPending.erase(found);
    // The connection is inside this call: it is freed on the next turn of the loop.
    client.mFinished.push_back(std::move(finished));
    if (client.mReapEvent) event_active(client.mReapEvent, 0, 0);
    if (pending->done) pending->done(status == 200, pending->hitId, pending->context);
}

void HttpClient::OnReap(int, short, void* self) { static_cast<HttpClient*>(self)->Reap(); }

void HttpClient::Reap() {
    for (auto& finished : mFinished)
        if (finished->connection) evhttp_connection_free(finished->connection);
    mFinished.clear();
}

void HttpClient::CancelAll() {
    for (auto& [hitId, pending] : mPending) {
        if (pending->request) evhttp_cancel_request(pending->request);
        pending->request = nullptr;
        if (pending->connection) evhttp_connection_free(pending->connection);
        pending->connection = nullptr;
    }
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

// --- Dispatcher --------------------------------------------------------------------------------------

Dispatcher::Dispatcher(DataStore& store, bool dryRun, double intervalSeconds)
    : mStore(store), mDryRun(dryRun), mInterval(intervalSeconds) {
    UseThreadedEventBases();
    mBase = event_base_new();
    if (mBase) {
        // Host names are looked up without blocking the loop; numeric addresses need no server.
        mDns = evdns_base_new(mBase, EVDNS_BASE_INITIALIZE_NAMESERVERS);
        if (!mDns) mDns = evdns_base_new(mBase, 0);
        mHttp = std::make_unique<HttpClient>(mBase, mDns);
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
    if (mBase) event_base_free(mBase);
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
    int64_t after = 0;
    for (;;) {
        const std::vector<StoredHit> batch = mStore.FetchHits(kBatchSize, after);
        if (batch.empty() || !mRunning.load()) return;
        for (const StoredHit& stored : batch) {
            after = stored.id;
            // A hit whose request of an earlier dispatch is still waiting is not sent twice.
            if (mHttp->IsPending(stored.id)) continue;
            const uint32_t queued = NowMillis32() - static_cast<uint32_t>(stored.hit.timestamp);
            const std::string payload =
                stored.hit.parameters + "&qt=" + std::to_string(queued) + "&z=" + std::to_string(std::rand());
            mHttp->MakeRequest("/collect", payload, stored.id, &Dispatcher::OnRequestFinished, this);
        }
    }
}

void Dispatcher::OnRequestFinished(bool success, int64_t hitId, void* self) {
    // A hit leaves the store only once the service has it; otherwise it goes again next time.
    auto& dispatcher = *static_cast<Dispatcher*>(self);
    if (success) dispatcher.mStore.DeleteHit(hitId);
    dispatcher.mFinishedRequests.fetch_add(1);
}

}  // namespace GAI
