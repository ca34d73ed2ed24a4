#include "control/UserIOSyncControl.h"

#include "MessageIds.h"
#include "controllers/ControllerTable.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "deck/SyncManager.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/ColorManager.h"
#include "online/Analytics.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <array>

namespace {

constexpr int32_t kSyncInputIds[] = {kBeatSync, kSyncOff, kCuePointMode};
constexpr int32_t kSyncOutputIds[] = {kBeatSync, kSyncOff, kHardwareBeatSync};
constexpr int32_t kSyncAllInputIds[] = {kBeatSyncAll, kBeatSyncAllOff};
constexpr int32_t kSyncAllOutputIds[] = {kBeatSyncAll};

// The sample player's slots, which the sync-all buttons drive together.
constexpr int32_t kSlotCount = 4;

// Whether any sync press engaged sync during the run, and whether that has been reported.
std::atomic<bool> gSyncUsed{false};
std::atomic<bool> gSyncReported{false};

// Once per run, at the first sync control's end: whether sync was used. Only a running usage client
// takes the report.
void ReportSyncUsage() {
    if (gSyncReported.load()) return;
    GAI::Analytics* analytics = GAI::Analytics::GetInstance(nullptr, nullptr, nullptr);
    GAI::Tracker* tracker = analytics ? analytics->GetDefaultTracker() : nullptr;
    if (!tracker || gSyncReported.exchange(true)) return;
    tracker->SendEvent("Sync", "Sync used in session", gSyncUsed.load() ? "true" : "false", -1);
}

// Candidate ranks: a lower one wins; kUnusable never does.
constexpr int32_t kRunningSynced = 0;
constexpr int32_t kUnusable = 4;

CSyncableObject* SyncObjectOf(CVirtualPlayerManager* players, int32_t index) {
    return players ? static_cast<CSyncableObject*>(players->GetDecoder(index)) : nullptr;
}

CSyncableObject* DeckSyncObject(int32_t deck) { return deck < 0 ? nullptr : SyncObjectOf(gDeckManager, deck); }

// The rank of a candidate partner: a running synced deck, a stopped synced one, a running one with a
// tempo, a stopped one with a tempo; anything else (none at all among them) is of no use.
int32_t SyncPriority(CSyncableObject* candidate) {
    if (!candidate) return kUnusable;
    const bool running = candidate->IsRunning();
    if (candidate->GetSyncMode() > CSyncableObject::kSyncOff) return running ? kRunningSynced : 1;
    if (candidate->GetTempo() > 0.0) return running ? 2 : 3;
    return kUnusable;
}

// A short list of candidate partners in the order they are preferred at equal rank.
struct Candidates {
    std::array<CSyncableObject*, 4> items{};
    int32_t count = 0;
    void Add(CSyncableObject* object) {
        if (count < static_cast<int32_t>(items.size())) items[static_cast<size_t>(count++)] = object;
    }
};

CSyncableObject* SelectSyncCandidate(const Candidates& candidates, CSyncableObject* fallback) {
    return SelectSyncPartner(std::span<CSyncableObject* const>(candidates.items.data(), static_cast<size_t>(candidates.count)),
                             fallback);
}

}  // namespace

void ResetSyncUsage() {
    gSyncUsed.store(false);
    gSyncReported.store(false);
}

CSyncableObject* SelectSyncPartner(std::span<CSyncableObject* const> candidates, CSyncableObject* fallback) {
    for (int32_t rank = kRunningSynced; rank < kUnusable; ++rank)
        for (CSyncableObject* candidate : candidates)
            if (SyncPriority(candidate) == rank) return candidate;
    return fallback;
}

// --- CUserIOSyncControl ------------------------------------------------------------------------------

CUserIOSyncControl::CUserIOSyncControl(int32_t deckSet, int32_t index, CVirtualPlayerManager* players)
    : mIndex(index), mPlayers(players) {
    AttachUserIOControl(*this, *this, gDeckManager, index, deckSet, kSyncInputIds, kSyncOutputIds);
}

CUserIOSyncControl::~CUserIOSyncControl() {
    DetachUserIOControl(*this, *this, kSyncInputIds, kSyncOutputIds);
    ReportSyncUsage();
}

CSyncableObject* CUserIOSyncControl::GetOwnSyncObject() const { return SyncObjectOf(mPlayers, mIndex); }

CSyncableObject* CUserIOSyncControl::FindSyncPartner() const {
    CSyncableObject* self = GetOwnSyncObject();
    if (!gDeckManager) return self;
    const bool external = gDeckManager->GetExternalDeckControlShared() != nullptr;
    // Without a controller the decks a DJ syncs are the window's two, A and B: counting one deck
    // there would refuse every press of the window's sync buttons.
    constexpr int32_t kWindowDecks = 2;
    const int32_t controllerDecks = gConnectedDeviceRow.load() ? GetConnectedDeviceDeckCount() : kWindowDecks;
    const int32_t decks = controllerDecks + (external ? 1 : 0);
    if (decks == 2) return DeckSyncObject(mIndex == 0 ? 1 : 0);

    const int32_t otherSide = mIndex % 2 == 0 ? 1 : 0;
    Candidates candidates;
    if (decks >= 3 && decks <= 5) candidates.Add(DeckSyncObject(gDeckManager->GetActiveDeckOfSide(otherSide)));
    if (decks == 4 || decks == 5) {
        candidates.Add(DeckSyncObject(gDeckManager->GetInactiveDeckOfSide(otherSide)));
        // The other deck of the own side: only four-deck controllers layer two decks on a side.
        candidates.Add(mIndex >= 0 && mIndex < CDeckManager::kMaxDecks ? DeckSyncObject(mIndex ^ 2) : nullptr);
    }
    // The external deck has no sync object of its own yet: it takes its place in the list unused.
    if (decks == 3 || decks == 5) candidates.Add(nullptr);
    return SelectSyncCandidate(candidates, self);
}

bool CUserIOSyncControl::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    if (!message) return false;
    switch (id) {
        case kBeatSync:
            if (message->GetBool()) PressSync();
            return false;
        case kSyncOff:
            PressSyncOff(message->GetBool());
            return false;
        case kCuePointMode:
            if (message->set_absolute) return false;
            if (message->GetBool()) {
                mModeButtonHeld = true;
                return false;
            }
            mModeButtonHeld = false;
            if (mSyncPressedWhileHeld.exchange(false)) EndCueMode();
            return true;
        default:
            return false;
    }
}

void CUserIOSyncControl::PressSync() {
    if (gSyncManager && gDeckManager) {
        gSyncManager->EngageSync(FindSyncPartner(), GetOwnSyncObject());
        gSyncUsed.store(true);
    }
    HandOffCueMode();
}

void CUserIOSyncControl::PressSyncOff(bool pressed) {
    mSyncOffHeld = pressed;
    if (!pressed) return;
    CSyncableObject* self = GetOwnSyncObject();
    if (self) self->SetSyncMode(CSyncableObject::kSyncOff, false);
    // Out of sync the deck's speed is its own again: a nudge moves its rate, not the master clock's.
    if (auto* engine = dynamic_cast<CTurntableDecoder*>(self)) engine->mVelocity.SetLeader(nullptr);
    // The deck set goes along: slot n's reset is not deck n's.
    BroadcastMessage(kResetPitch, mIndex, mOutputDeckSet);
    if (self && gSyncManager) gSyncManager->ClearEngagedMaster(self);
    HandOffCueMode();
}

void CUserIOSyncControl::HandOffCueMode() {
    if (mModeButtonHeld) {
        mSyncPressedWhileHeld = true;
        return;
    }
    mSyncPressedWhileHeld = false;
    EndCueMode();
}

void CUserIOSyncControl::EndCueMode() {
    UserIO_IntMessageData* message = NewUserIOIntMessage(kCuePointMode, mDeckSet, mIndex, 0, 0);
    message->set_absolute = 1;
    SendUserIOMessage(kCuePointMode, message, false);
}

UserIO_MessageData* CUserIOSyncControl::GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                                       int32_t) {
    CSyncableObject* self = GetOwnSyncObject();
    const int32_t mode = self ? self->GetSyncMode() : CSyncableObject::kSyncNoTempo;
    switch (id) {
        case kBeatSync:
            return MakeBoolOutput(scratch, id, mode > CSyncableObject::kSyncOff, deck);
        case kSyncOff:
            return MakeBoolOutput(scratch, id, mSyncOffHeld, deck);
        case kHardwareBeatSync: {
            bool lit = mode == CSyncableObject::kTempoSyncStopped || mode == CSyncableObject::kTempoSync;
            if (mode == CSyncableObject::kBeatSyncStopped || mode == CSyncableObject::kBeatSync)
                lit = platform::MillisecondClock() % kBeatSyncBlinkMs < kBeatSyncBlinkMs / 2;
            return MakeBoolOutput(scratch, id, lit, deck);
        }
        default:
            return nullptr;
    }
}

// --- CUserIOSyncAllControl ---------------------------------------------------------------------------

CUserIOSyncAllControl::CUserIOSyncAllControl(CVirtualPlayerManager* slots) : mSlots(slots) {
    AttachUserIOControl(*this, *this, gDeckManager, 0, kSamplePlayerDecks, kSyncAllInputIds, kSyncAllOutputIds);
}

CUserIOSyncAllControl::~CUserIOSyncAllControl() {
    DetachUserIOControl(*this, *this, kSyncAllInputIds, kSyncAllOutputIds);
}

bool CUserIOSyncAllControl::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    if (!message || !message->GetBool() || (id != kBeatSyncAll && id != kBeatSyncAllOff)) return false;
    for (int32_t slot = 0; slot < kSlotCount; ++slot) {
        CSyncableObject* object = SyncObjectOf(mSlots, slot);
        // A slot whose sync press found no tempo stays out.
        if (!object || object->GetSyncMode() == CSyncableObject::kSyncNoTempo) continue;
        if (id == kBeatSyncAllOff) {
            object->SetSyncMode(CSyncableObject::kSyncOff, false);
            continue;
        }
        object->SetPositionJumped(true);
        object->SetSyncMode(object->IsStopped() ? CSyncableObject::kBeatSyncStopped : CSyncableObject::kBeatSync, false);
    }
    return false;
}

UserIO_MessageData* CUserIOSyncAllControl::GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                                          int32_t) {
    if (id != kBeatSyncAll) return nullptr;
    bool allInSync = true, anyJoined = false, anyBeat = false;
    for (int32_t slot = 0; slot < kSlotCount; ++slot) {
        CSyncableObject* object = SyncObjectOf(mSlots, slot);
        if (!object) continue;
        switch (object->GetSyncMode()) {
            case CSyncableObject::kSyncOff:
                allInSync = false;
                anyJoined = true;
                break;
            case CSyncableObject::kTempoSync:
            case CSyncableObject::kBeatSyncStopped: anyJoined = true; break;
            case CSyncableObject::kBeatSync:
                anyJoined = true;
                anyBeat = true;
                break;
            default: break;
        }
    }
    const int32_t state = !allInSync ? 0 : anyBeat ? 2 : 1;
    if (state != mLastState) {
        static constexpr int32_t kColours[] = {kRGBInfoDisplay, kRGBArmedSyncButton, kRGBFullSyncButton};
        SendUserIOMessage(kBeatSyncAllBackground,
                          NewUserIOFloatMessage(kBeatSyncAllBackground, kSamplePlayerDecks, 0,
                                                static_cast<float>(GetThemeColor(kColours[state]))),
                          false);
        BroadcastMessage(kShowTQ7AllOffButton, state != 0 ? 1 : 0, 0);
        mLastState = state;
    }
    return MakeBoolOutput(scratch, id, allInSync && anyJoined, deck);
}
