#include "core/StatusBar.h"

#include "core/MessageBus.h"
#include "platform/Threads.h"

#include <algorithm>
#include <atomic>

CStatusBarManager* gStatusBarManager = nullptr;

namespace {

std::atomic<CStatusBarWindow*> gStatusBarWindow{nullptr};

// Whole milliseconds of a duration; negative or not a number counts as 0.
uint32_t WholeMs(float ms) {
    if (!(ms > 0.0f)) return 0;
    if (ms >= 4294967295.0f) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(ms);
}

}  // namespace

void SetStatusBarWindow(CStatusBarWindow* window) { gStatusBarWindow.store(window, std::memory_order_release); }

CStatusBarWindow* GetStatusBarWindow() { return gStatusBarWindow.load(std::memory_order_acquire); }

CStatusBarManager::CStatusBarManager() {
    if (CStatusBarWindow* window = GetStatusBarWindow()) mElement = window->FindStatusBarElement();
    if (mElement) mElement->SetText(nullptr);
    ReadColors();
    ApplyTextColor();
    SubscribeInternalMessage(kUpdateColors, this);
    Activate();
}

CStatusBarManager::~CStatusBarManager() {
    UnsubscribeInternalMessage(kUpdateColors, this);
    Deactivate();
    CLockGuard guard(mLock);
    while (auto* entry = static_cast<CStatusEntry*>(mQueue.PeekFirst())) {
        mQueue.Remove(entry);
        delete entry;
    }
    DropShown();
    DropShowNow();
}

void CStatusBarManager::ReadColors() {
    CStatusBarWindow* window = GetStatusBarWindow();
    if (!window) return;
    CLockGuard guard(mLock);
    window->GetStatusBarColors(mTextColor, mFadeToColor);
}

void CStatusBarManager::ApplyTextColor() {
    if (!mElement) return;
    CLockGuard guard(mLock);
    mElement->SetTextColor(mTextColor[0], mTextColor[1], mTextColor[2]);
}

void CStatusBarManager::DropShown() {
    delete mShownEntry;
    mShownEntry = nullptr;
}

void CStatusBarManager::DropShowNow() {
    delete mShowNowEntry;
    mShowNowEntry = nullptr;
}

void PostStatusText(const char16_t* text, bool showNow, float durationMs, float minimumDisplayMs) {
    if (gStatusBarManager) gStatusBarManager->PostStatusText(text, showNow, durationMs, minimumDisplayMs);
}

void CStatusBarManager::PostStatusText(const char16_t* text, bool showNow, float durationMs, float minimumDisplayMs) {
    // Without its element the bar shows nothing, and texts would only pile up.
    if (!mElement) return;
    if (text && !*text) text = nullptr;
    CLockGuard guard(mLock);
    if (!text) {
        if (!mQueue.IsEmpty()) {
            // The queued texts follow at the next run.
            DropShown();
            DropShowNow();
        } else if (!mFading) {
            if (CStatusEntry* running = RunningEntry()) {
                // Fade out now; an entry shorter than the fade ends at the next run.
                running->elapsed = running->duration > mFadeTime ? running->duration - mFadeTime : running->duration;
            }
        }
        return;
    }
    auto* entry = new CStatusEntry;
    entry->creationTime = platform::MillisecondClock();
    entry->minimumDisplayTime = WholeMs(minimumDisplayMs);
    entry->duration = WholeMs(durationMs);
    entry->text = text;
    if (showNow) {
        DropShowNow();
        mShowNowEntry = entry;
        mElement->SetTextColor(mTextColor[0], mTextColor[1], mTextColor[2]);
        mFading = false;
        mFadeStart = 0;
        mElement->SetText(entry->text.c_str());
    } else if (!mQueue.PushBack(entry)) {
        delete entry;
    }
}

float CStatusBarManager::GetUrgency(uint32_t) {
    if (!mElement) return 0.0f;
    CLockGuard guard(mLock);
    return mShowNowEntry || mShownEntry || !mQueue.IsEmpty() || mFading ? 1.0f : 0.0f;
}

void CStatusBarManager::Run() {
    if (!mElement) return;
    const uint32_t now = platform::MillisecondClock();
    const uint32_t delta = mHasRun ? now - mPreviousRun : 0;
    mHasRun = true;
    mPreviousRun = now;

    // The whole step holds the lock: a clear posted from another thread may drop the running entry.
    CLockGuard guard(mLock);
    if (CStatusEntry* running = RunningEntry()) {
        // An idle bar is not run: the time since its last run may reach back before this text was
        // posted, and counted whole it would take the text away the moment it shows.
        running->elapsed += std::min(delta, now - running->creationTime);
        if (running->elapsed >= running->duration) {
            mElement->SetText(nullptr);
            mElement->RedrawView();
            if (running == mShowNowEntry) {
                // The text the show-now one interrupted is gone from the element: it ends with it.
                DropShowNow();
                DropShown();
            } else {
                DropShown();
            }
        } else if (mQueue.IsEmpty() && running->duration > mFadeTime &&
                   running->duration - running->elapsed <= mFadeTime && !mFading) {
            mFading = true;
            mFadeStart = now;
        }
    }
    if (!RunningEntry()) {
        mFading = false;
        mFadeStart = 0;
        mElement->SetTextColor(mTextColor[0], mTextColor[1], mTextColor[2]);
    }

    CStatusEntry* running = RunningEntry();
    if (!mQueue.IsEmpty() && (!running || running->elapsed > running->minimumDisplayTime)) {
        // Each queued text whose minimum display time is 0 brings the next one on: with minimum
        // times of 0 everywhere the queue empties and the last text posted stays on screen.
        void* node = mQueue.First();
        while (node) {
            auto* entry = static_cast<CStatusEntry*>(node);
            if (entry->minimumDisplayTime == 0) {
                auto* head = static_cast<CStatusEntry*>(mQueue.PeekFirst());
                mQueue.Remove(head);
                DropShown();
                mShownEntry = head;
                mElement->SetTextColor(mTextColor[0], mTextColor[1], mTextColor[2]);
                mFading = false;
                mFadeStart = 0;
                if (!mShowNowEntry) mElement->SetText(head->text.c_str());
            }
            // On from the node that follows the current head.
            node = mQueue.At(1);
        }
    }

    if (mFading) FadeStep(now);
}

void CStatusBarManager::FadeStep(uint32_t now) {
    // The text colour blends into the fade-to colour as the fade runs out, without a jump at its
    // start: at the start the colour is the text colour, at the end the fade-to colour.
    float f = static_cast<float>(static_cast<int64_t>(mFadeTime) - static_cast<int64_t>(now - mFadeStart)) /
              static_cast<float>(mFadeTime);
    f = std::clamp(f, 0.0f, 1.0f);
    uint8_t channel[3];
    for (int i = 0; i < 3; ++i) {
        const int d = int(mTextColor[i]) - int(mFadeToColor[i]);
        channel[i] = static_cast<uint8_t>(int(mFadeToColor[i]) + static_cast<int>(static_cast<float>(d) * f));
    }
    mElement->SetTextColor(channel[0], channel[1], channel[2]);
    mElement->RedrawView();
}

bool CStatusBarManager::OnMessage(int32_t id, intptr_t, intptr_t) {
    if (id != kUpdateColors) return false;
    ReadColors();
    ApplyTextColor();
    if (mElement) mElement->RedrawView();
    return true;
}
