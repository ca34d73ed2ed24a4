#include "control/UserIOGridEditControl.h"

#include "MessageIds.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "media/SongInfo.h"

#include <memory>

namespace {

constexpr int32_t kGridInputIds[] = {kGridEditMode, kGridEditFreezeMode, kGridAdjustAnchor,   kGridAdjustLive,
                                     kGridLockToggle, kGridSet,           kHardwareGridSet,    kGridClear,
                                     kHardwareGridClear, kGridClearAll,   kGridTap,            kGridEditAccept,
                                     kGridEditReject, kGridAdjust,        kGridSlip,           kGridSlipRelative};
constexpr int32_t kGridOutputIds[] = {kGridSet, kGridClear, kGridEditMode};
constexpr uint32_t kStatusMs = 3000;

}  // namespace

CUserIOGridEditControl::CUserIOGridEditControl(int32_t deck, CDeckManager* manager) : mDeck(deck), mManager(manager) {
    AttachUserIOControl(*this, *this, manager, deck, kDefaultDecks, kGridInputIds, kGridOutputIds);
}

CUserIOGridEditControl::~CUserIOGridEditControl() {
    DetachUserIOControl(*this, *this, kGridInputIds, kGridOutputIds);
}

void CUserIOGridEditControl::ToggleLock() {
    CDeck* deck = mManager ? mManager->GetDeck(mDeck) : nullptr;
    CSongInfo* song = deck ? deck->AcquireSong() : nullptr;
    if (!song) return;
    const bool locking = !song->IsGridLocked();
    if (locking) SendUserIOMessage(kTapTempoCancel, NewUserIOIntMessage(kTapTempoCancel, kDefaultDecks, mDeck, 1, 0), false);
    // The lock is kept in the song's file.
    song->SetGridLock(locking, true);
    BroadcastMessage(kUpdateVisiblePlaylists, 0, 0);
    BroadcastMessage(kChangedSongInfo, reinterpret_cast<intptr_t>(song), 0);
    song->Release();
}

bool CUserIOGridEditControl::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    if (!message) return false;
    if (id != kGridLockToggle) {
        CDeck* deck = mManager ? mManager->GetDeck(mDeck) : nullptr;
        CSongInfo* song = deck ? deck->AcquireSong() : nullptr;
        const bool locked = song && song->IsGridLocked();
        if (song) song->Release();
        if (locked) {
            if (id != kGridAdjustAnchor) PostStatusTextForMs(true, kLockedText, kStatusMs);
            return true;
        }
    }
    switch (id) {
        case kGridAdjustAnchor:
            mAnchorHeld = false;
            return false;
        case kGridAdjustLive:
            if (CTurntableDecoder* engine = mManager ? mManager->GetDecoder(mDeck) : nullptr)
                engine->JogNudge(message->GetValue() * kRevolutionSeconds);
            return false;
        case kGridLockToggle:
            if (message->GetBool()) ToggleLock();
            return false;
        default:
            // The editing inputs wait for the beat-grid switch.
            return false;
    }
}

UserIO_MessageData* CUserIOGridEditControl::GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                                           int32_t) {
    switch (id) {
        case kGridSet:
        case kGridClear: {
            const std::shared_ptr<UserIO_MessageData> held = GetUserIOLastValue(id, mDeck, kDefaultDecks, 0);
            return MakeBoolOutput(scratch, id, held && held->GetBool(), deck);
        }
        case kGridEditMode:
            return MakeBoolOutput(scratch, id, false, deck);
        default:
            return nullptr;
    }
}
