/*
 * Asks the feature service once in the background whether a new release is out, and tells the GUI
 * when it is. OnMessage starts a detached worker that runs the query, stores the answer in the
 * shared state and posts the same message id back; TakeReply then picks the answer up and
 * broadcasts it. The standard query signs a request, fetches the reply and lets ScanFeatureReply
 * pull the page address out of it. An empty string stands for both a failed query and no release.
 * The lock in Shared guards what the two threads exchange, while mReleaseUrl is never touched by
 * the worker.
 */
#include "online/UserIOWebControl.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "core/TextUtils.h"
#include "online/ServiceHosts.h"
#include "online/Sha256.h"
#include "platform/Http.h"
#include "platform/Shell.h"

#include <chrono>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {
constexpr std::u16string_view kAnnouncedSetting = u"info_show_tesmind_released";
// The key the feature service expects.
constexpr const char* kBuiltInSigningKey = "q7Rk2VmX9dLp4TfB8nWc3HsJ6yZa1GeU";

// Guards gQuery, which SetQueryForTesting replaces and OnMessage copies.
std::mutex gQueryLock;
CUserIOWebControl::Query gQuery;  // empty: the standard query

// Deeper nesting than any reply of the service needs counts as malformed (and bounds the recursion).
constexpr int kMaxJsonDepth = 32;

// Reads one JSON value (RFC 8259) from a position on, without building anything.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : mText(text) {}

    // The whole text is one value, with white space around it at most.
    bool IsOneValue() {
        // Value stops right behind the value it read, so text left over, as in "{} x", is caught
        // by the comparison with the end.
        if (!Value(0)) return false;
        SkipSpace();
        return mAt == mText.size();
    }

private:
    bool AtEnd() const { return mAt >= mText.size(); }
    void SkipSpace() {
        while (!AtEnd() && (mText[mAt] == ' ' || mText[mAt] == '\t' || mText[mAt] == '\n' || mText[mAt] == '\r')) ++mAt;
    }
    bool Take(char c) {
        if (AtEnd() || mText[mAt] != c) return false;
        ++mAt;
        return true;
    }
    bool Word(std::string_view word) {
        // mAt never passes the end, so substr cannot throw; near the end it returns a shorter
        // piece, which does not equal the word.
        if (mText.substr(mAt, word.size()) != word) return false;
        mAt += word.size();
        return true;
    }
    bool Digits() {
        const size_t start = mAt;
        while (!AtEnd() && mText[mAt] >= '0' && mText[mAt] <= '9') ++mAt;
        return mAt > start;
    }
    bool Number() {
        Take('-');
        // A leading zero ends the integer part. For "01" the 0 is taken, the 1 stays unread, and
        // IsOneValue refuses the text because it is not at the end.
        if (!Take('0') && !Digits()) return false;
        if (Take('.') && !Digits()) return false;
        if (Take('e') || Take('E')) {
            // At most one sign is taken: "1e+5" passes, "1e+-5" fails at Digits.
            if (!Take('+')) Take('-');
            if (!Digits()) return false;
        }
        return true;
    }
    bool String() {
        if (!Take('"')) return false;
        while (!AtEnd()) {
            // Unsigned, so that the bytes of multi-byte UTF-8 characters (0x80 and up) are not
            // mistaken for control characters below.
            const unsigned char c = static_cast<unsigned char>(mText[mAt++]);
            if (c == '"') return true;
            if (c < 0x20) return false;  // control characters only escaped
            if (c != '\\') continue;
            if (AtEnd()) return false;
            const char escaped = mText[mAt++];
            if (escaped == 'u') {
                for (int i = 0; i < 4; ++i)
                    if (AtEnd() || !std::isxdigit(static_cast<unsigned char>(mText[mAt++]))) return false;
            } else if (std::string_view("\"\\/bfnrt").find(escaped) == std::string_view::npos) {
                return false;
            }
        }
        return false;
    }
    // Members or elements up to the closing bracket, after the opening one.
    bool Items(char close, bool members, int depth) {
        SkipSpace();
        if (Take(close)) return true;
        // A comma must be followed by another item: in "[1,]" the next Value meets the bracket,
        // falls through to Number and fails. The empty container was already accepted above.
        do {
            SkipSpace();
            if (members) {
                if (!String()) return false;
                SkipSpace();
                if (!Take(':')) return false;
            }
            if (!Value(depth + 1)) return false;
            SkipSpace();
        } while (Take(','));
        return Take(close);
    }
    bool Value(int depth) {
        // The outermost value has depth 0 and each container adds one, so a value at depth 32 is
        // still read and one at 33 is refused.
        if (depth > kMaxJsonDepth) return false;
        SkipSpace();
        if (AtEnd()) return false;
        switch (mText[mAt]) {
            case '{': ++mAt; return Items('}', true, depth);
            case '[': ++mAt; return Items(']', false, depth);
            case '"': return String();
            case 't': return Word("true");
            case 'f': return Word("false");
            case 'n': return Word("null");
            default: return Number();
        }
    }

    std::string_view mText;
    size_t mAt = 0;
};

// A reply of the service is one JSON document in UTF-8.
bool IsJsonReply(std::string_view reply) {
    // Text that does not come back unchanged from the round trip through wide characters is
    // refused, since JsonReader itself does not check the bytes above 0x7F.
    if (Utf8FromWide(WideFromUtf8(reply)) != reply) return false;
    return JsonReader(reply).IsOneValue();
}
}  // namespace

// What the control and its worker share: the worker keeps its own reference, so a control deleted
// while a query hangs leaves the worker nothing freed to touch.
struct CUserIOWebControl::Shared {
    // Guards running, replied and reply; ended is signalled after running has turned false.
    std::mutex lock;
    std::condition_variable ended;
    bool running = false;
    bool replied = false;
    std::string reply;
};

std::string GetFeatureSigningKey() {
    std::u16string stored;
    if (ReadSettingString(kFeatureKeySetting, stored)) {
        std::string key = Utf8FromWide(stored);
        if (!key.empty()) return key;
    }
    return kBuiltInSigningKey;
}

FeatureRequest BuildFeatureRequest(int64_t unixSeconds) {
    const std::string parameters = "app_name=velmar_dj_nuvel&app_version=9.9.9.9999";
    const std::string time = std::to_string(unixSeconds);
    // The signature covers the same parameter and time texts that are sent below, so a change to
    // either has to reach both places.
    const std::string signature = Sha256Hex(GetFeatureSigningKey() + parameters + time);
    FeatureRequest request;
    request.url = "https://" + GetServiceAddress(EWebService::kFeatures).HostAndPort() + "/apps/1.0/features?" + parameters;
    request.headers.push_back("X-Velmar-Authorization: velmar1.0 ApplicationId=velmar_dj_nuvel Signature=" + signature);
    request.headers.push_back("Date: " + time);
    return request;
}

std::string ScanFeatureReply(std::string_view reply) {
    // Only a reply that is what the service sends is read at all.
    if (!IsJsonReply(reply)) return std::string();
    // Matched as exact text: a reply with white space between these tokens counts as not
    // announcing the release.
    if (reply.find("\"tesmind\":{\"available\":true") == std::string_view::npos) return std::string();
    const size_t start = reply.find("http");
    if (start == std::string_view::npos) return std::string();
    std::string address;
    // The <= lets the address grow to one byte over the limit (2049), so that the check below can
    // tell an overlong address from one that just fits.
    for (size_t i = start; i < reply.size() && reply[i] != '"' && address.size() <= kMaxReleaseAddressBytes; ++i) {
        if (reply[i] != '\\') address += reply[i];
    }
    // Only a page address the browser reaches over TLS is kept.
    if (address.size() > kMaxReleaseAddressBytes || address.rfind("https://", 0) != 0 ||
        !platform::IsWebAddress(address))
        return std::string();
    return address;
}

std::string QueryNewReleaseUrl() {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const FeatureRequest request = BuildFeatureRequest(now);
    std::string reply;
    if (!platform::HttpsGet(request.url, request.headers, reply, kFeatureQueryTimeoutMs)) return std::string();
    return ScanFeatureReply(reply);
}

void CUserIOWebControl::SetQueryForTesting(Query query) {
    std::lock_guard<std::mutex> guard(gQueryLock);
    gQuery = std::move(query);
}

CUserIOWebControl::CUserIOWebControl(const char* text)
    : mShared(std::make_shared<Shared>()), mReleaseUrl(text ? text : "") {}

CUserIOWebControl::~CUserIOWebControl() {
    std::unique_lock<std::mutex> guard(mShared->lock);
    // The bound (1000 ms) is far below the query's own timeout (20000 ms), so a slow network can
    // reach it. The wait gives up the lock meanwhile, which the worker needs to report its end.
    if (!mShared->ended.wait_for(guard, std::chrono::milliseconds(kStopWaitMs), [&] { return !mShared->running; }))
        std::fprintf(stderr, "Velmar DJ: the new-release query did not end within %u ms; left behind\n", kStopWaitMs);
}

std::string CUserIOWebControl::GetReleaseUrl() const { return mReleaseUrl; }

bool CUserIOWebControl::IsQueryRunning() const {
    std::lock_guard<std::mutex> guard(mShared->lock);
    return mShared->running;
}

bool CUserIOWebControl::OnMessage(int32_t id, intptr_t p, intptr_t) {
    if (id != kPhonehomeTask) return false;
    // One message id serves two purposes: with kReplyArrived it is the worker's answer, with any
    // other first argument a request to start.
    if (p == kReplyArrived) {
        TakeReply();
        return false;
    }
    uint32_t announced = 0;
    if (ReadSettingDword(kAnnouncedSetting, announced) && announced != 0) return false;
    Query query;
    {
        std::lock_guard<std::mutex> guard(gQueryLock);
        // The worker gets a copy, so replacing gQuery later does not disturb a query under way.
        query = gQuery ? gQuery : Query(&QueryNewReleaseUrl);
    }
    {
        std::lock_guard<std::mutex> guard(mShared->lock);
        // Tested and set under one lock, so two requests cannot both start a worker.
        if (mShared->running) return false;
        mShared->running = true;
        mShared->replied = false;
    }
    // The captures are the shared state and the query, not this, as the control may be gone before
    // the thread ends.
    std::thread([shared = mShared, query = std::move(query)] {
        std::string reply = query();
        {
            std::lock_guard<std::mutex> guard(shared->lock);
            shared->reply = std::move(reply);
            shared->replied = true;
        }
        // Carries no pointer: whichever control is alive on the GUI thread takes the reply. It is
        // posted before the query counts as ended, so whoever sees the end finds the reply queued.
        PostBusMessage(kPhonehomeTask, kReplyArrived, 0);
        {
            std::lock_guard<std::mutex> guard(shared->lock);
            shared->running = false;
        }
        shared->ended.notify_all();
    }).detach();
    return false;
}

void CUserIOWebControl::TakeReply() {
    std::string address;
    {
        std::lock_guard<std::mutex> guard(mShared->lock);
        // The posted message names no control, so it can reach one whose own worker has not
        // answered; there is nothing to take then.
        if (!mShared->replied) return;
        mShared->replied = false;
        address = std::move(mShared->reply);
    }
    // Stored before the broadcast, so a receiver that calls GetReleaseUrl gets the new address. An
    // empty answer clears the address and leaves the setting unwritten, so a later request asks
    // again.
    mReleaseUrl = address;
    if (address.empty()) return;
    // The lock is already released here, so a receiver may call IsQueryRunning, which takes it.
    BroadcastMessage(kUpdateToLiteScreen, 1, reinterpret_cast<intptr_t>(this));
    WriteSettingDword(kAnnouncedSetting, 1);
}
