/*
 * Runs HTTPS exchanges through libcurl and prepares verified TLS client sessions with OpenSSL,
 * both using the same lock-guarded trust text. A CHTTPRequest is given its target and body, then
 * Send opens the handle and blocks until the transfer ends, Receive hands the kept reply over
 * once, and Close readies the object for another target. HttpsGet does a whole exchange in one
 * call on a handle of its own. Both kinds of transfer share the common options and the reply cap,
 * and both count only status 200 as success.
 */
#include "platform/Http.h"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex gTrustLock;
std::string gTrustPem;  // empty: the system's store

// libcurl's global set-up must come before the first handle; call_once makes concurrent first
// users wait until it is finished.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The options every request shares: HTTPS only, the peer's certificate and name checked, no
// redirects, no signals (requests run on worker threads).
void SetCommonOptions(CURL* curl, const std::string& userAgent) {
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (!userAgent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
    // Held until the function returns, so the trust text cannot be replaced while libcurl copies
    // it.
    std::lock_guard<std::mutex> guard(gTrustLock);
    if (!gTrustPem.empty()) {
        // With CURL_BLOB_COPY the handle keeps its own copy, so a later change of the trust text
        // does not touch requests already prepared.
        curl_blob blob{gTrustPem.data(), gTrustPem.size(), CURL_BLOB_COPY};
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
        // Drops the default certificate directory, so that only the given authorities count.
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
}

// A piece of a reply joins what came before unless the reply would grow beyond the cap; the
// answer is what a write callback returns (less than the piece ends the transfer with an error).
size_t AppendCapped(std::string& reply, bool& tooLarge, const char* data, size_t bytes) {
    // A reply that lands exactly on the cap is still taken; one byte more sets the flag, and none
    // of that piece is kept.
    if (reply.size() + bytes > platform::kMaxReplyBytes) {
        tooLarge = true;
        return 0;
    }
    reply.append(data, bytes);
    return bytes;
}

// The write target of HttpsGet; it lives on that call's stack for as long as the transfer runs.
struct Collected {
    std::string text;
    bool tooLarge = false;
};

size_t Collect(char* data, size_t size, size_t count, void* target) {
    auto* collected = static_cast<Collected*>(target);
    return AppendCapped(collected->text, collected->tooLarge, data, size * count);
}

}  // namespace

std::string CHTTPRequest::UserAgent(std::string_view product, uint32_t majorVersion) {
    return "Velmar DJ Web Agent/" + std::string(product) + "/" + std::to_string(majorVersion) + " (Linux)";
}

CHTTPRequest::CHTTPRequest(std::string userAgent) : mUserAgent(std::move(userAgent)) { InitCurlOnce(); }

CHTTPRequest::~CHTTPRequest() { Close(); }

// A null port text keeps the earlier port, and a null host becomes the empty one that Open
// refuses. The path gains a closing slash: "/sync" becomes "/sync/", and null becomes "/".
int32_t CHTTPRequest::SetTarget(const char* host, const char* portText, const char* path) {
    if (portText) mPort = static_cast<uint16_t>(std::atoi(portText));
    mHost = host ? host : "";
    mPath = std::string(path ? path : "") + "/";
    return kDone;
}

void CHTTPRequest::SetBody(std::vector<uint8_t> body) { mBody = std::move(body); }

int32_t CHTTPRequest::Open() {
    if (mHost.empty()) return kFailed;
    CURL* curl = curl_easy_init();
    if (!curl) return kFailed;
    mCurl = curl;
    mState = kOpened;
    // The path follows the port directly, so it has to begin with a slash.
    const std::string url = "https://" + mHost + ":" + std::to_string(mPort) + mPath;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    SetCommonOptions(curl, mUserAgent);
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Accept: text/html, application/xhtml+xml, application/xml;q=0.9,*/*;q=0.8");
    headers = curl_slist_append(headers, "Content-Type:");  // the body goes as it is, untyped
    headers = curl_slist_append(headers, "Expect:");        // no wait for a "100 Continue"
    // libcurl does not copy the header list; it is kept here until Close has released the handle.
    mHeaders = headers;
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Connect within 20 s; the whole exchange within connect, send and receive time together; and a
    // reply that stalls for the receive time ends the transfer as well.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kConnectTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(kConnectTimeoutMs + kSendTimeoutMs + kReceiveTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // This option takes whole seconds, so the division drops any remainder: 2500 ms would count as
    // 2 s.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(kReceiveTimeoutMs / 1000));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CHTTPRequest::WriteReply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    // Without this libcurl would not call Progress, and an abort could not interrupt the transfer.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CHTTPRequest::Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    return kDone;
}

// Releases the handle before the header list it refers to. Host, path, body, reply and abort flag
// are all reset, so the target and body must be set again before the next Send; the port and user
// agent stay. Calling it twice does no harm, as both pointers are nulled.
void CHTTPRequest::Close() {
    if (mCurl) curl_easy_cleanup(static_cast<CURL*>(mCurl));
    if (mHeaders) curl_slist_free_all(static_cast<curl_slist*>(mHeaders));
    mCurl = nullptr;
    mHeaders = nullptr;
    mState = kIdle;
    mStatus = 0;
    mBody.clear();
    mBody.shrink_to_fit();
    mReply.clear();
    mReplyTooLarge = false;
    mHost.clear();
    mPath.clear();
    mAborted.store(false, std::memory_order_release);
}

int32_t CHTTPRequest::Send() {
    // Once the handle has been opened the state leaves kIdle, even if the transfer then fails, so
    // another Send needs a Close first.
    if (mState != kIdle) return kNotReady;
    if (Open() != kDone) return kFailed;
    CURL* curl = static_cast<CURL*>(mCurl);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl reads the body from this buffer without copying it, so mBody must stay unchanged
    // until the transfer ends.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(mBody.data()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(mBody.size()));
    mReply.clear();
    const CURLcode result = curl_easy_perform(curl);
    // The status is fetched for failed transfers too: a completed exchange with 404 has CURLE_OK
    // but still returns kFailed, and mStatus keeps the 404 until Close.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &mStatus);
    if (result != CURLE_OK || mStatus != 200 || mReplyTooLarge) {
        mReply.clear();
        return kFailed;
    }
    mState = kSentState;
    return kSent;
}

int32_t CHTTPRequest::Receive(std::string& stream) {
    if (mState != kSentState) return kNotReady;
    // Set before the reply is looked at, so a reply is offered once: a second call gives
    // kNotReady, as does an empty reply.
    mState = kReplyRead;
    // The text ends at the first zero byte, if there is one: "OK", a zero and "rest" append just
    // "OK" to what the stream already holds.
    const size_t end = mReply.find('\0');
    const std::string_view text(mReply.data(), end == std::string::npos ? mReply.size() : end);
    if (text.empty()) return kNotReady;
    stream.append(text);
    return kDataRead;
}

size_t CHTTPRequest::WriteReply(char* data, size_t size, size_t count, void* self) {
    auto* request = static_cast<CHTTPRequest*>(self);
    return AppendCapped(request->mReply, request->mReplyTooLarge, data, size * count);
}

// A result other than zero makes libcurl end the transfer with an error, which Send reports as
// kFailed. The flag is atomic, so another thread may raise it while Send blocks.
int CHTTPRequest::Progress(void* self, long long, long long, long long, long long) {
    return static_cast<CHTTPRequest*>(self)->mAborted.load(std::memory_order_acquire) ? 1 : 0;
}

namespace platform {

// Blocks until the transfer ends. The reply is emptied first and filled only on success, so a
// failure never leaves partial text; libcurl takes a timeout of 0 as no limit on the whole
// transfer.
bool HttpsGet(const std::string& url, const std::vector<std::string>& headers, std::string& reply, uint32_t timeoutMs) {
    reply.clear();
    InitCurlOnce();
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    curl_slist* list = nullptr;
    for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
    Collected collected;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    SetCommonOptions(curl, std::string());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collected);
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    // Freed only after the handle, which uses the list during the transfer; with no headers it is
    // null, which libcurl accepts.
    curl_slist_free_all(list);
    if (result != CURLE_OK || status != 200 || collected.tooLarge) return false;
    reply = std::move(collected.text);
    return true;
}

void SetHttpsTrustForTesting(std::string caPem) {
    std::lock_guard<std::mutex> guard(gTrustLock);
    gTrustPem = std::move(caPem);
}

namespace {

// The authorities of the trust above, added to a context's store: false when none could be read.
bool AddTrustedAuthorities(SSL_CTX* context, const std::string& pem) {
    // The BIO reads straight from the text without copying, so the text must not change meanwhile;
    // the caller holds gTrustLock for that.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return false;
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    int added = 0;
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, certificate) == 1) ++added;
        // The store took its own reference, so the one from reading is given back whether or not
        // adding worked.
        X509_free(certificate);
    }
    BIO_free(bio);
    return added > 0;
}

}  // namespace

void InitTlsLibrary() { OPENSSL_init_ssl(0, nullptr); }

// Returns a session the caller owns, not yet connected; the checks set here take effect in the
// handshake. Null means an empty host, no usable trust source or a failed OpenSSL call.
ssl_st* NewVerifiedTlsClient(const std::string& host) {
    if (host.empty()) return nullptr;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context) return nullptr;
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    bool trusted = false;
    {
        std::lock_guard<std::mutex> guard(gTrustLock);
        trusted = gTrustPem.empty() ? SSL_CTX_set_default_verify_paths(context) == 1
                                    : AddTrustedAuthorities(context, gTrustPem);
    }
    SSL* session = trusted ? SSL_new(context) : nullptr;
    SSL_CTX_free(context);  // the session holds its own reference
    if (!session) return nullptr;
    // The name (or address) the certificate must prove; a name is also sent as the server name.
    X509_VERIFY_PARAM* check = SSL_get0_param(session);
    X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // Parsing decides the case: a numeric address is accepted here and must appear in the
    // certificate as an address, while "example.org" fails to parse and is set as the expected
    // name and the server name.
    const bool numeric = X509_VERIFY_PARAM_set1_ip_asc(check, host.c_str()) == 1;
    if (!numeric && (SSL_set1_host(session, host.c_str()) != 1 || SSL_set_tlsext_host_name(session, host.c_str()) != 1)) {
        SSL_free(session);
        return nullptr;
    }
    return session;
}

}  // namespace platform
