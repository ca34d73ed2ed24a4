/*
 * Filters the grid inputs of one deck and turns them into changes of its song's lock, its engine's
 * position or its beat grid. OnUserIOMessage first applies the lock, then handles the anchor, live
 * adjust and lock toggle itself and passes the rest to OnEditInput while beat grids are on. An
 * edit session is shared state: gGridEditDeck names the editing deck, or is -1 when none edits. A
 * session starts with a kept copy of the grid and ends in EndEdit, which gives up gGridEditDeck
 * before it saves or restores.
 */
#include "control/UserIOGridEditControl.h"

#include "MessageIds.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "control/Scratch.h"
#include "deck/BeatGridEditing.h"
#include "deck/BeatGridHolder.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "media/SongInfo.h"

#include <memory>

namespace {

constexpr int32_t kGridInputIds[] = {kGridEditMode, kGridEditFreezeMode, kGridAdjustAnchor,   kGridAdjustLive,
                                     kGridLockToggle, kGridSet,           kHardwareGridSet,    kGridClear,
                                     kHardwareGridClear, kGridClearAll,   kGridTap,            kGridEditAccept,
                                     kGridEditReject, kGridAdjust,        kGridSlip,           kGridSlipRelative};
constexpr int32_t kGridOutputIds[] = {kGridSet, kGridClear, kGridEditMode, kGridLockToggle};
constexpr uint32_t kStatusMs = 3000;

}  // namespace

CUserIOGridEditControl::CUserIOGridEditControl(int32_t deck, CDeckManager* manager) : mDeck(deck), mManager(manager) {
    AttachUserIOControl(*this, *this, manager, deck, kDefaultDecks, kGridInputIds, kGridOutputIds);
}

// Takes the same two id lists as the constructor, so an id added to either list is attached and
// detached alike.
CUserIOGridEditControl::~CUserIOGridEditControl() {
    DetachUserIOControl(*this, *this, kGridInputIds, kGridOutputIds);
}

// A missing manager, deck or song counts as unlocked. The reference from AcquireSong is given back
// on the way out, after the lock has been read.
bool CUserIOGridEditControl::SongGridLocked() const {
    CDeck* deck = mManager ? mManager->GetDeck(mDeck) : nullptr;
    CSongInfo* song = deck ? deck->AcquireSong() : nullptr;
    const bool locked = song && song->IsGridLocked();
    if (song) song->Release();
    return locked;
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
    // The message carries the song as a bare pointer, so the reference taken above is held until
    // the broadcast has returned.
    BroadcastMessage(kChangedSongInfo, reinterpret_cast<intptr_t>(song), 0);
    song->Release();
}

bool CUserIOGridEditControl::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    if (!message) return false;
    // The toggle skips the lock check, or a locked grid could never be unlocked again. The anchor
    // input is refused like the others but without the status text.
    if (id != kGridLockToggle) {
        if (SongGridLocked()) {
            if (id != kGridAdjustAnchor) PostStatusTextForMs(true, kLockedText, kStatusMs);
            return true;
        }
    }
    switch (id) {
        case kGridAdjustAnchor:
            mAnchorHeld = false;
            return false;
        case kGridAdjustLive:
            // Needs neither an edit session nor the beat grid option. The value counts turns: 0.5
            // asks for a nudge of 0.5 * 1.8 = 0.9 seconds.
            if (CTurntableDecoder* engine = mManager ? mManager->GetDecoder(mDeck) : nullptr)
                engine->JogNudge(message->GetValue() * kRevolutionSeconds);
            return false;
        case kGridLockToggle:
            if (message->GetBool()) ToggleLock();
            return false;
        default:
            if (gBeatGridsEnabled) OnEditInput(id, *message);
            return false;
    }
}

void CUserIOGridEditControl::EndEdit(bool save) {
    CTurntableDecoder* engine = mManager ? mManager->GetDecoder(mDeck) : nullptr;
    int32_t editing = mDeck;
    // Goes on only if this deck is the editing one, and clears it in the same atomic step. A
    // second accept, or a reject without a session, therefore returns here and leaves the grid
    // alone. The session ends even when the deck has no engine.
    if (!gGridEditDeck.compare_exchange_strong(editing, -1)) return;
    if (engine) {
        if (save) {
            SaveDeckBeatGrid(engine);
            // The copy serves only to undo the edit, so it goes once the grid is saved, and also
            // when restoring it fails.
            DropDeckBeatGridCopy(engine);
        } else if (!RestoreDeckBeatGridCopy(engine)) {
            DropDeckBeatGridCopy(engine);
        }
    }
}

void CUserIOGridEditControl::OnEditInput(int32_t id, const UserIO_MessageData& message) {
    CTurntableDecoder* engine = mManager ? mManager->GetDecoder(mDeck) : nullptr;
    if (!engine) return;
    const bool editing = gGridEditDeck == mDeck;
    switch (id) {
        case kGridEditMode: {
            if (!message.GetBool()) return;
            if (editing) {
                EndEdit(true);
                return;
            }
            // One deck edits at a time: another deck's edit is saved first.
            if (const int32_t other = gGridEditDeck; other >= 0)
                SendUserIOIntMessage(kGridEditAccept, other, 1, kDefaultDecks);
            // The copy comes before the claim: without one a reject would have nothing to restore,
            // so no session starts.
            if (!KeepDeckBeatGridCopy(engine)) return;
            gGridEditDeck = mDeck;
            return;
        }
        case kGridEditAccept:
        case kGridEditReject:
            if (message.GetBool()) EndEdit(id == kGridEditAccept);
            return;
        default:
            break;
    }
    // The edits belong to an edit session, which accept saves and reject undoes.
    if (!editing) return;
    switch (id) {
        case kGridSet:
        case kHardwareGridSet:
            if (message.GetBool()) AddBeatGridMarker(engine, engine->GetPositionSeconds());
            return;
        case kGridClear:
        case kHardwareGridClear:
            if (message.GetBool()) RemoveBeatGridMarker(engine, engine->GetPositionSeconds());
            return;
        case kGridClearAll:
            if (message.GetBool()) ClearBeatGrid(engine);
            return;
        case kGridSlipRelative:
            // The input is in milliseconds and the shift in seconds: 250 moves the grid by 0.25,
            // and a negative value passes through with its sign. Zero is dropped before it reaches
            // the grid.
            if (const double ms = message.GetValue(); ms != 0.0) ShiftDeckBeatGrid(engine, ms / 1000.0);
            return;
        default:
            return;
    }
}

const std::atomic<uint32_t>* CUserIOGridEditControl::OutputChangeCount(int32_t id, int32_t) const {
    return id == kGridSet || id == kGridClear ? UserIOLastValueChangeCount(id, mDeck, kDefaultDecks) : nullptr;
}

UserIO_MessageData* CUserIOGridEditControl::GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                                           int32_t) {
    switch (id) {
        case kGridSet:
        case kGridClear: {
            // The lamp follows the button's last value in the hub, not the outcome of the edit, so
            // it lights even when no session is open. No value yet means off.
            const std::shared_ptr<UserIO_MessageData> held = GetUserIOLastValue(id, mDeck, kDefaultDecks, 0);
            return MakeBoolOutput(scratch, id, held && held->GetBool(), deck);
        }
        case kGridEditMode:
            return MakeBoolOutput(scratch, id, gBeatGridsEnabled && gGridEditDeck == mDeck, deck);
        case kGridLockToggle:
            return MakeBoolOutput(scratch, id, SongGridLocked(), deck);
        default:
            return nullptr;
    }
}
