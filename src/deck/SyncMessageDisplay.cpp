/*
 * Stores the last reported sync mode of each deck and slot, and judges them together when the
 * scheduler runs the task. OnOutputValue only records and raises a flag, GetUrgency turns that
 * flag into a due task, and Run lets ShouldShow decide on the text.
 */
#include "deck/SyncMessageDisplay.h"

#include "MessageIds.h"
#include "core/StatusBar.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerManager.h"
#include "deck/SyncableObject.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>

CSyncMessageDisplay* gSyncMessageDisplay = nullptr;

namespace {

// The stopped forms 2 and 4 do not count until the deck runs and reports 3 or 5.
bool InSync(int32_t mode) { return mode == CSyncableObject::kTempoSync || mode == CSyncableObject::kBeatSync; }

}  // namespace

CSyncMessageDisplay::CSyncMessageDisplay() {
    mStates[kDefaultDecks].assign(CDeckManager::kMaxDecks, 0);
    // The slot count is read once; without a manager the set is empty and the range check drops
    // its reports.
    mStates[kSamplePlayerDecks].assign(gSamplePlayerManager ? std::max(0, gSamplePlayerManager->mSlotCount) : 0, 0);
    SubscribeUserIOOutput(kDeckSyncState, this, -1, kDefaultDecks);
    SubscribeUserIOOutput(kDeckSyncState, this, -1, kSamplePlayerDecks);
    Activate();
}

CSyncMessageDisplay::~CSyncMessageDisplay() {
    Deactivate();
    UnsubscribeUserIOOutput(kDeckSyncState, this, -1, kDefaultDecks);
    UnsubscribeUserIOOutput(kDeckSyncState, this, -1, kSamplePlayerDecks);
}

void CSyncMessageDisplay::OnOutputValue(UserIO_MessageData* message) {
    if (!message || message->userio_event != kDeckSyncState) return;
    const int32_t set = message->deck_set;
    if (set != kDefaultDecks && set != kSamplePlayerDecks) return;
    std::vector<int32_t>& states = mStates[set];
    if (message->deck_id < 0 || message->deck_id >= static_cast<int32_t>(states.size())) return;
    states[static_cast<size_t>(message->deck_id)] = message->GetInt();
    mReportsWaiting = true;
}

float CSyncMessageDisplay::GetUrgency(uint32_t) { return mReportsWaiting ? 1.0f : 0.0f; }

void CSyncMessageDisplay::Run() {
    mReportsWaiting = false;
    // ShouldShow comes first because it also updates the arming, even without a status bar.
    if (ShouldShow() && gStatusBarManager) PostStatusText(kText, false, kTextMs, 0.0f);
}

bool CSyncMessageDisplay::OnMessage(int32_t id, intptr_t, intptr_t) {
    if (id == kChangeModeRequest) mArmed = false;
    return false;
}

bool CSyncMessageDisplay::ShouldShow() {
    int32_t synced = 0;
    for (const auto& states : mStates) synced += static_cast<int32_t>(std::count_if(states.begin(), states.end(), InSync));
    // Counts of 0, 1, 2, 0, 1 over successive runs arm, show, stay silent, arm and show again.
    if (!mArmed) {
        if (synced == 0) mArmed = true;
        return false;
    }
    if (synced != 1) return false;
    mArmed = false;
    return true;
}
