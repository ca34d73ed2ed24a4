#include "online/UserIOWebControl.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "core/TextUtils.h"
#include "online/ServiceHosts.h"
#include "online/Sha256.h"
#include "platform/Http.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {
constexpr std::u16string_view kAnnouncedSetting = u"info_show_tesmind_released";
// The key the feature service expects.
constexpr const char* kBuiltInSigningKey = "q7Rk2VmX9dLp4TfB8nWc3HsJ6yZa1GeU";

std::mutex gQueryLock;
CUserIOWebControl::Query gQuery;  // empty: the standard query
}  // namespace

// What the control and its worker share: the worker keeps its own reference, so a control deleted
// while a query hangs leaves the worker nothing freed to touch.
struct CUserIOWebControl::Shared {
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
    const std::string signature = Sha256Hex(GetFeatureSigningKey() + parameters + time);
    FeatureRequest request;
    request.url = "https://" + GetServiceAddress(EWebService::kFeatures).HostAndPort() + "/apps/1.0/features?" + parameters;
    request.headers.push_back("X-Velmar-Authorization: velmar1.0 ApplicationId=velmar_dj_nuvel Signature=" + signature);
    request.headers.push_back("Date: " + time);
    return request;
}

std::string ScanFeatureReply(std::string_view reply) {
    if (reply.find("\"tesmind\":{\"available\":true") == std::string_view::npos) return std::string();
    const size_t start = reply.find("http");
    if (start == std::string_view::npos) return std::string();
    std::string address;
    for (size_t i = start; i < reply.size() && reply[i] != '"'; ++i) {
        if (reply[i] != '\\') address += reply[i];
    }
    // Only a page the browser reaches over TLS is kept.
    return address.rfind("https://", 0) == 0 ? address : std::string();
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
    if (p == kReplyArrived) {
        TakeReply();
        return false;
    }
    uint32_t announced = 0;
    if (ReadSettingDword(kAnnouncedSetting, announced) && announced != 0) return false;
    Query query;
    {
        std::lock_guard<std::mutex> guard(gQueryLock);
        query = gQuery ? gQuery : Query(&QueryNewReleaseUrl);
    }
    {
        std::lock_guard<std::mutex> guard(mShared->lock);
        if (mShared->running) return false;
        mShared->running = true;
        mShared->replied = false;
    }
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
        if (!mShared->replied) return;
        mShared->replied = false;
        address = std::move(mShared->reply);
    }
    mReleaseUrl = address;
    if (address.empty()) return;
    BroadcastMessage(kUpdateToLiteScreen, 1, reinterpret_cast<intptr_t>(this));
    WriteSettingDword(kAnnouncedSetting, 1);
}
