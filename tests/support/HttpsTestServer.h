// A local HTTPS server inside the test process, standing in for the maker's web services: libevent's
// HTTP server on 127.0.0.1 at a free port, TLS through libevent's OpenSSL bufferevents, with a
// certificate authority and a server certificate (for 127.0.0.1 and localhost) made with OpenSSL
// at test time. Every request is recorded; a handler, run on the server's own thread, chooses the
// reply, which may also be a body made as it goes out: huge, or trickled. The untrusted variant
// presents a certificate of another authority, which no test trusts.
//
// ScopedHttpsTrust makes the program's HTTPS requests trust the test authority alone for its scope.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testhttps {

struct Request {
    std::string method;
    std::string uri;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // The value of the first header of that name (any case); empty when there is none.
    std::string Header(const std::string& name) const;
};

struct Reply {
    int status = 200;
    std::string body;
    // No reply at all: the request is held until the server goes.
    bool never = false;
    // A body made while it goes out, in place of `body`: `streamBytes` bytes in pieces of
    // `pieceBytes`, each piece once the one before has left (with `pieceEveryMs`, that long after it);
    // its length declared up front with `declareLength`, else sent chunked. It stops when the client
    // goes.
    uint64_t streamBytes = 0;
    size_t pieceBytes = 64 * 1024;
    uint32_t pieceEveryMs = 0;
    bool declareLength = false;
};

// Replies no real service sends: a body far beyond any reply cap, its length declared up front or
// sent chunked, and an endless one trickled a byte at a time (each byte well within any time-out
// per read). Both stop when the client goes; StreamedBytes tells how far they got.
inline constexpr uint64_t kHugeReplyBytes = uint64_t(256) << 20;
inline Reply HugeReply(bool declareLength) {
    return Reply{200, "", false, kHugeReplyBytes, 64 * 1024, 0, declareLength};
}
inline Reply TrickledReply() { return Reply{200, "", false, kHugeReplyBytes, 1, 20, false}; }

using Handler = std::function<Reply(const Request&)>;

class CHttpsTestServer {
public:
    enum class Trust { kTrusted, kUntrusted };

    explicit CHttpsTestServer(Handler handler, Trust trust = Trust::kTrusted);
    ~CHttpsTestServer();
    CHttpsTestServer(const CHttpsTestServer&) = delete;
    CHttpsTestServer& operator=(const CHttpsTestServer&) = delete;

    uint16_t Port() const;
    std::string PortText() const { return std::to_string(Port()); }
    // "127.0.0.1:<port>".
    std::string HostAndPort() const { return "127.0.0.1:" + PortText(); }
    // A copy of the requests received so far, in order.
    std::vector<Request> Requests() const;
    // The bytes of streamed bodies handed to connections so far, of every request.
    uint64_t StreamedBytes() const;
    // Replaces the handler (any thread).
    void SetHandler(Handler handler);

    struct Impl;

private:
    std::unique_ptr<Impl> mImpl;
};

// The PEM text of the test authority that signs trusted servers' certificates.
const std::string& TestAuthorityPem();

// A port of 127.0.0.1 on which nothing listens (bound and released at once).
uint16_t ClosedPort();

class ScopedHttpsTrust {
public:
    ScopedHttpsTrust();
    ~ScopedHttpsTrust();
    ScopedHttpsTrust(const ScopedHttpsTrust&) = delete;
    ScopedHttpsTrust& operator=(const ScopedHttpsTrust&) = delete;
};

}  // namespace testhttps
