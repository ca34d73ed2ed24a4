/*
 * Builds a throwaway certificate chain and serves HTTPS on a loopback port from one background
 * thread that runs libevent's loop. The constructor does its set-up on the caller's thread and
 * starts the loop last; from then on libevent calls back for each connection and request. Each
 * request is recorded, passed to the handler, and answered at once, left unanswered, or turned
 * into a streamed body that drives itself by write and timer callbacks. The test's threads and the
 * server's share the handler and the request list under a mutex and the byte count through an
 * atomic. The destructor joins the thread before it frees anything.
 */
#include "HttpsTestServer.h"

#include "online/AnalyticsDispatcher.h"
#include "platform/Http.h"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <event2/thread.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace testhttps {

namespace {

// Ends the whole process rather than throw, so the code after a check can use the handle without
// testing it again.
void Require(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "HTTPS test server: %s failed\n", what);
        std::abort();
    }
}

EVP_PKEY* NewKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    Require(key != nullptr, "key generation");
    return key;
}

// X509_add_ext stores a copy, so the extension made here is still ours to free. The -1 appends it
// after those already there.
void AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
    Require(extension != nullptr, "certificate extension");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for `key`, signed by the issuer (itself when `issuer` is null).
X509* NewCertificate(EVP_PKEY* key, const char* commonName, bool authority, X509* issuer, EVP_PKEY* issuerKey) {
    // Counts up over the whole process, so two certificates signed by one authority get different
    // serial numbers.
    static long serial = 1;
    X509* cert = X509_new();
    // The version field counts from zero: 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    // Valid from an hour ago, so a small clock difference does no harm, until 7 * 86400 = 604800
    // seconds from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The extension texts below are worked out from these certificates: "hash" from the subject's
    // public key, "keyid:always" from the issuer's key identifier. The public key must therefore
    // be set before this, and an issuer must already carry its own identifier.
    X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    AddExtension(cert, &ctx, NID_subject_key_identifier, "hash");
    if (authority) {
        AddExtension(cert, &ctx, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert, &ctx, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert, &ctx, NID_key_usage, "critical,digitalSignature");
        AddExtension(cert, &ctx, NID_ext_key_usage, "serverAuth");
        AddExtension(cert, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        AddExtension(cert, &ctx, NID_authority_key_identifier, "keyid:always");
    }
    // Signing comes last because the signature covers all the fields and extensions above.
    // X509_sign returns the signature's size, or 0 on failure.
    Require(X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "certificate signing");
    return cert;
}

struct Authority {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    std::string pem;
    explicit Authority(const char* name) {
        key = NewKey();
        cert = NewCertificate(key, name, true, nullptr, nullptr);
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, cert);
        char* data = nullptr;
        // The pointer leads into the BIO's own memory, so the text is copied out before the BIO is
        // freed.
        const long length = BIO_get_mem_data(bio, &data);
        pem.assign(data, static_cast<size_t>(length));
        BIO_free(bio);
    }
};

// Made once per process and kept for its life.
Authority& TrustedAuthority() {
    static Authority* authority = new Authority("Velmar Test Authority");
    return *authority;
}
Authority& UntrustedAuthority() {
    static Authority* authority = new Authority("Unknown Authority");
    return *authority;
}

// Must run before a base is made, since libevent gives locks only to bases created after it. The
// destructor needs them: it breaks the loop from another thread.
void UseLibeventThreads() {
    static std::once_flag once;
    std::call_once(once, [] { evthread_use_pthreads(); });
}

}  // namespace

std::string Request::Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return std::string();
}

// A body made as it goes out; the server's thread alone touches it.
struct Stream {
    // Points to the server's total, which all its streams add to.
    std::atomic<uint64_t>* streamed = nullptr;
    evhttp_request* request = nullptr;
    evhttp_connection* connection = nullptr;
    event* timer = nullptr;
    uint64_t left = 0;
    size_t pieceBytes = 0;
    uint32_t pieceEveryMs = 0;
    bool ended = false;

    ~Stream() {
        if (timer) event_free(timer);
    }

    // Sends one piece, or the end once nothing is left. With 150 bytes in pieces of 64 the calls
    // send 64, 64 and 22, and a fourth ends the reply after the last piece has left. pieceBytes
    // must be above zero, or `left` would never fall.
    void SendPiece() {
        if (ended) return;
        if (left == 0) {
            ended = true;
            // Ending the reply hands the request back to libevent, which frees it, so a later
            // close must not reach OnClose with that pointer.
            evhttp_connection_set_closecb(connection, nullptr, nullptr);
            evhttp_send_reply_end(request);
            return;
        }
        const size_t bytes = static_cast<size_t>(std::min<uint64_t>(pieceBytes, left));
        const std::string piece(bytes, 'x');
        evbuffer* buffer = evbuffer_new();
        evbuffer_add(buffer, piece.data(), piece.size());
        left -= bytes;
        // Counts bytes as they are handed to libevent, not as the client receives them.
        streamed->fetch_add(bytes);
        evhttp_send_reply_chunk_with_cb(request, buffer, &Stream::OnSent, this);
        evbuffer_free(buffer);
    }
    // Runs when the connection's output has drained, so at most one piece waits in memory however
    // large the body is.
    static void OnSent(evhttp_connection*, void* self) {
        auto* stream = static_cast<Stream*>(self);
        if (stream->ended) return;
        if (stream->pieceEveryMs == 0) {
            stream->SendPiece();
            return;
        }
        // Splits milliseconds into whole seconds and microseconds: 1500 gives 1 and 500000, 20
        // gives 0 and 20000.
        const timeval wait{static_cast<time_t>(stream->pieceEveryMs / 1000),
                           static_cast<suseconds_t>(stream->pieceEveryMs % 1000) * 1000};
        evtimer_add(stream->timer, &wait);
    }
    static void OnTimer(int, short, void* self) { static_cast<Stream*>(self)->SendPiece(); }
    // The connection goes: the client left (the request is then ours to free) or the server ends.
    static void OnClose(evhttp_connection*, void* self) {
        auto* stream = static_cast<Stream*>(self);
        stream->ended = true;
        evtimer_del(stream->timer);
        // A null connection means libevent has let go of the request. Otherwise it is still
        // attached, and libevent frees it along with the connection.
        if (!evhttp_request_get_connection(stream->request)) evhttp_request_free(stream->request);
    }
};

struct CHttpsTestServer::Impl {
    // Guards `handler` and `requests`. The streams need no lock: the server's thread uses them,
    // and the destructor clears them only after the join.
    mutable std::mutex lock;
    Handler handler;
    std::vector<Request> requests;
    // Held by pointer because libevent's callbacks keep each stream's address, which must not move
    // when the vector grows. Finished streams stay here until the server is destroyed.
    std::vector<std::unique_ptr<Stream>> streams;
    std::atomic<uint64_t> streamed{0};
    SSL_CTX* ssl = nullptr;
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    event_base* base = nullptr;
    evhttp* http = nullptr;
    uint16_t port = 0;
    std::thread thread;

    static bufferevent* MakeBufferEvent(event_base* base, void* self) {
        SSL* ssl = SSL_new(static_cast<Impl*>(self)->ssl);
        // The socket is -1 because evhttp sets the accepted one afterwards. With the close-on-free
        // option the bufferevent takes the SSL object and the socket with it when freed.
        return bufferevent_openssl_socket_new(base, -1, ssl, BUFFEREVENT_SSL_ACCEPTING, BEV_OPT_CLOSE_ON_FREE);
    }

    static void Answer(evhttp_request* httpRequest, void* self) {
        auto* impl = static_cast<Impl*>(self);
        Request request;
        switch (evhttp_request_get_command(httpRequest)) {
            case EVHTTP_REQ_GET: request.method = "GET"; break;
            case EVHTTP_REQ_POST: request.method = "POST"; break;
            default: request.method = "OTHER"; break;
        }
        request.uri = evhttp_request_get_uri(httpRequest);
        evkeyvalq* headers = evhttp_request_get_input_headers(httpRequest);
        for (evkeyval* header = headers->tqh_first; header; header = header->next.tqe_next) {
            request.headers.emplace_back(header->key, header->value);
        }
        evbuffer* input = evhttp_request_get_input_buffer(httpRequest);
        request.body.resize(evbuffer_get_length(input));
        evbuffer_copyout(input, request.body.data(), request.body.size());
        Handler handler;
        {
            // The request is recorded before the handler runs, so a handler that calls Requests()
            // finds it there. The handler is copied and called outside the lock, so it may also
            // call SetHandler() without a deadlock.
            std::lock_guard<std::mutex> guard(impl->lock);
            impl->requests.push_back(request);
            handler = impl->handler;
        }
        // An empty handler gives the default reply: status 200 with no body.
        const Reply reply = handler ? handler(request) : Reply{};
        if (reply.never) return;
        if (reply.streamBytes > 0) {
            impl->StartStream(httpRequest, reply);
            return;
        }
        evbuffer* output = evbuffer_new();
        evbuffer_add(output, reply.body.data(), reply.body.size());
        evhttp_send_reply(httpRequest, reply.status, reply.status == 200 ? "OK" : "Failed", output);
        evbuffer_free(output);
    }

    void StartStream(evhttp_request* httpRequest, const Reply& reply) {
        auto stream = std::make_unique<Stream>();
        stream->streamed = &streamed;
        stream->request = httpRequest;
        stream->connection = evhttp_request_get_connection(httpRequest);
        stream->timer = evtimer_new(base, &Stream::OnTimer, stream.get());
        stream->left = reply.streamBytes;
        stream->pieceBytes = reply.pieceBytes;
        stream->pieceEveryMs = reply.pieceEveryMs;
        // Must come before the reply starts: libevent picks chunked encoding for an HTTP/1.1
        // client only when no Content-Length is set.
        if (reply.declareLength) {
            evhttp_add_header(evhttp_request_get_output_headers(httpRequest), "Content-Length",
                              std::to_string(reply.streamBytes).c_str());
        }
        evhttp_connection_set_closecb(stream->connection, &Stream::OnClose, stream.get());
        evhttp_send_reply_start(httpRequest, reply.status, reply.status == 200 ? "OK" : "Failed");
        streams.push_back(std::move(stream));
        // `stream` is empty after the move, so the first piece goes through the stored pointer.
        // Each later piece follows from OnSent or the timer.
        streams.back()->SendPiece();
    }
};

CHttpsTestServer::CHttpsTestServer(Handler handler, Trust trust) : mImpl(std::make_unique<Impl>()) {
    UseLibeventThreads();
    Impl& impl = *mImpl;
    impl.handler = std::move(handler);
    Authority& authority = trust == Trust::kTrusted ? TrustedAuthority() : UntrustedAuthority();
    impl.key = NewKey();
    impl.cert = NewCertificate(impl.key, "127.0.0.1", false, authority.cert, authority.key);
    impl.ssl = SSL_CTX_new(TLS_server_method());
    Require(impl.ssl && SSL_CTX_use_certificate(impl.ssl, impl.cert) == 1 && SSL_CTX_use_PrivateKey(impl.ssl, impl.key) == 1,
            "TLS context");
    impl.base = event_base_new();
    impl.http = evhttp_new(impl.base);
    Require(impl.base && impl.http, "event base");
    // Both callbacks are in place before the socket is bound, so no connection can arrive without
    // TLS or a handler.
    evhttp_set_bevcb(impl.http, &Impl::MakeBufferEvent, &impl);
    evhttp_set_gencb(impl.http, &Impl::Answer, &impl);
    // Port 0 lets the system choose a free one, which getsockname then reads back.
    evhttp_bound_socket* socket = evhttp_bind_socket_with_handle(impl.http, "127.0.0.1", 0);
    Require(socket != nullptr, "bind");
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(evhttp_bound_socket_get_fd(socket), reinterpret_cast<sockaddr*>(&address), &length);
    impl.port = ntohs(address.sin_port);
    // Started last, when the port and all handles are set, so Port() can read without a lock. A
    // client that connects before the loop runs waits in the listening socket's queue.
    impl.thread = std::thread([base = impl.base] {
        // A streamed body written after its client left fails its write instead of ending the tests.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        // Blocks the signal for this thread alone; the other threads keep their own masks.
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        event_base_loop(base, EVLOOP_NO_EXIT_ON_EMPTY);
    });
}

CHttpsTestServer::~CHttpsTestServer() {
    Impl& impl = *mImpl;
    event_base_loopbreak(impl.base);
    impl.thread.join();
    // The connections still open go with the server (a streamed reply's stream after them, its
    // timer event freed), then the base once what their freeing left to run has run.
    evhttp_free(impl.http);
    // Only after evhttp_free, whose closing connections may still call OnClose on these streams,
    // and before the base, to which their timers belong.
    impl.streams.clear();
    GAI::FreeEventBase(impl.base);
    SSL_CTX_free(impl.ssl);
    X509_free(impl.cert);
    EVP_PKEY_free(impl.key);
}

uint16_t CHttpsTestServer::Port() const { return mImpl->port; }

uint64_t CHttpsTestServer::StreamedBytes() const { return mImpl->streamed.load(); }

std::vector<Request> CHttpsTestServer::Requests() const {
    std::lock_guard<std::mutex> guard(mImpl->lock);
    return mImpl->requests;
}

// A request already being answered keeps the handler it copied; the new one serves those that come
// after.
void CHttpsTestServer::SetHandler(Handler handler) {
    std::lock_guard<std::mutex> guard(mImpl->lock);
    mImpl->handler = std::move(handler);
}

const std::string& TestAuthorityPem() { return TrustedAuthority().pem; }

// Binds without ever listening, so a connection to the port is refused.
uint16_t ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

ScopedHttpsTrust::ScopedHttpsTrust() { platform::SetHttpsTrustForTesting(TestAuthorityPem()); }
// Passes an empty text, not the setting that was there before, so an outer scope's trust is not
// restored when an inner one ends.
ScopedHttpsTrust::~ScopedHttpsTrust() { platform::SetHttpsTrustForTesting(std::string()); }

}  // namespace testhttps
