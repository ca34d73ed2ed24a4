#include "online/UserIOWebControl.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/Settings.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {
constexpr std::u16string_view kAnnouncedSetting = u"info_show_tesmind_released";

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

std::string QueryNewReleaseUrl() { return std::string(); }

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
            shared->running = false;
        }
        shared->ended.notify_all();
        // Carries no pointer: whichever control is alive on the GUI thread takes the reply.
        PostBusMessage(kPhonehomeTask, kReplyArrived, 0);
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
