#include "control/UserIODJExternalDeckControl.h"

#include "MessageIds.h"
#include "control/UserIOSyncControl.h"
#include "controllers/ControllerTable.h"
#include "controllers/MIDIClock.h"
#include "controllers/MIDIManager.h"
#include "deck/DeckManager.h"
#include "deck/ExternalClock.h"
#include "deck/ScratchDynBuffer.h"
#include "deck/SyncManager.h"
#include "deck/TurntableDecoder.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <array>
#include <cmath>

namespace {

constexpr int32_t kInputIds[] = {kPlay, kBeatSync, kSyncOff, kPitchedBPM};
constexpr int32_t kOutputIds[] = {kPitchedBPM, kSyncPhase, kBeatSync};

std::shared_ptr<CMIDIClock> ManagerMIDIClock() { return gMIDIManager ? gMIDIManager->GetSharedMIDIClock() : nullptr; }

CSyncableObject* DeckSyncObject(int32_t deck) {
    return gDeckManager && deck >= 0 ? static_cast<CSyncableObject*>(gDeckManager->GetDecoder(deck)) : nullptr;
}

}  // namespace

CUserIODJExternalDeckControl::CUserIODJExternalDeckControl(int32_t deck, CVirtualPlayerManager* manager)
    : CUserIODJExternalDeckControl(deck, manager, ManagerMIDIClock()) {}

CUserIODJExternalDeckControl::CUserIODJExternalDeckControl(int32_t deck, CVirtualPlayerManager* manager,
                                                           std::shared_ptr<CMIDIClock> midiClock)
    : mDeckId(deck), mManager(manager), mClock(std::make_shared<ExternalClock>()), mMIDIClock(std::move(midiClock)) {
    mClock->SetSyncTempo(ExternalClock::kOwnTempo);
    mClock->SetTempoCallback([this](double& position) { AlignToMaster(position); });
    mClock->SetSampleRate(kDefaultSampleRate);
    mClock->JoinSync();
    AttachUserIOControl(*this, *this, nullptr, 0, kExternalDecks, kInputIds, kOutputIds);
}

CUserIODJExternalDeckControl::~CUserIODJExternalDeckControl() { Retire(); }

void CUserIODJExternalDeckControl::Retire() {
    if (mRetired.exchange(true)) return;
    LeaveSyncMaster();
    mClock->LeaveSync();
    DetachUserIOControl(*this, *this, kInputIds, kOutputIds);
    // Out of sync the tick no longer calls back into this control.
    mClock->SetTempoCallback(nullptr);
    if (mMIDIClock) mMIDIClock->Stop();
}

void CUserIODJExternalDeckControl::LeaveSyncMaster() {
    if (gSyncManager) gSyncManager->ClearEngagedMaster(mClock.get());
}

bool CUserIODJExternalDeckControl::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    if (!message) return false;
    switch (id) {
        case kPlay:
            Play(message->GetBool());
            return true;
        case kPitchedBPM: {
            const double bpm = message->GetValue();
            if (bpm > 0.0)
                mClock->SetTempo(bpm);
            else
                DropTempo();
            return true;
        }
        case kBeatSync:
            if (!message->GetBool()) return false;
            if (gSyncManager) gSyncManager->EngageSync(FindSyncPartner(), mClock.get());
            return true;
        case kSyncOff:
            if (message->GetBool()) {
                mClock->SetSyncMode(CSyncableObject::kSyncOff, false);
                mClock->Restart();
                LeaveSyncMaster();
            }
            return true;
        default:
            return false;
    }
}

void CUserIODJExternalDeckControl::Play(bool on) {
    mClock->SetPlaying(on);
    if (!mMIDIClock) return;
    if (on)
        mMIDIClock->Start(mClock->GetSyncTempo());
    else
        mMIDIClock->Stop();
}

void CUserIODJExternalDeckControl::DropTempo() {
    // A clock without a tempo would hand 0 to the decks that follow it.
    mClock->SetSyncMode(CSyncableObject::kSyncOff, false);
    LeaveSyncMaster();
    mClock->SetSyncTempo(0.0);
}

CSyncableObject* CUserIODJExternalDeckControl::FindSyncPartner() const {
    CSyncableObject* self = mClock.get();
    if (!gSyncManager || !gDeckManager || !gConnectedDeviceRow.load()) return self;
    const int32_t decks = GetConnectedDeviceDeckCount();
    std::array<CSyncableObject*, 4> candidates{};
    size_t count = 0;
    if (decks >= 2) {
        candidates[count++] = DeckSyncObject(gDeckManager->GetActiveDeckOfSide(0));
        candidates[count++] = DeckSyncObject(gDeckManager->GetActiveDeckOfSide(1));
    }
    if (decks == 4) {
        candidates[count++] = DeckSyncObject(gDeckManager->GetInactiveDeckOfSide(0));
        candidates[count++] = DeckSyncObject(gDeckManager->GetInactiveDeckOfSide(1));
    }
    return SelectSyncPartner(std::span<CSyncableObject* const>(candidates.data(), count), self);
}

void CUserIODJExternalDeckControl::AlignToMaster(double& position) {
    auto* master = dynamic_cast<CTurntableDecoder*>(mClock->GetMaster());
    // The beats in a second of the master's song: its own tempo, however fast it plays.
    const double tempo = master ? master->GetTempo() : 0.0;
    if (!master || !(tempo > 0.0)) return;
    CScratchDynBuffer* buffer = master->GetDecodedAudio();
    const double played = master->GetPositionSeconds();
    double transient = 0.0;
    if (!buffer || !buffer->FindNextTransient(kTransientWindow, played, transient)) return;
    // Beats past the clock's nearest beat (negative before it).
    const double beats = 4.0 * mClock->GetBarPhase();
    double past = beats - std::floor(beats);
    if (past > 0.5) past -= 1.0;
    // The clock counts seconds at its own tempo: a beat is half a unit, and a second of the master's
    // song holds its tempo's share of units. (The clock's sync tempo would count the master's pitch
    // twice: its onset comes sooner and the clock runs faster by the same factor.)
    constexpr double kUnitsPerBeat = 60.0 / ExternalClock::kOwnTempo;
    const double ahead = (transient - played) * tempo / ExternalClock::kOwnTempo;
    position = position - past * kUnitsPerBeat - ahead;
}

void CUserIODJExternalDeckControl::OnAudioBlock(int32_t frames, double sampleRate) {
    if (sampleRate > 0.0) mClock->SetSampleRate(sampleRate);
    mClock->Advance(frames);
    if (!mMIDIClock) return;
    // A stopped MIDI clock ignores both; a tempo of 0 stops it.
    mMIDIClock->SetTempo(mClock->GetSyncTempo());
    // With the rate of the phase the next beat is foreseen, and its message goes out on time while
    // the blocks keep coming.
    const double rate = mClock->GetSampleRate();
    const double blockMicroseconds = rate > 0.0 ? static_cast<double>(frames) / rate * 1e6 : 0.0;
    mMIDIClock->SetBeatPhase(static_cast<float>(mClock->GetBarPhase()), mClock->GetBarPhaseRate(), CMIDIClock::NowMicroseconds(),
                             blockMicroseconds);
}

UserIO_MessageData* CUserIODJExternalDeckControl::GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                                                 int32_t) {
    switch (id) {
        case kPitchedBPM: {
            const double tempo = mClock->GetSyncTempo();
            if (!(tempo > 0.0)) return nullptr;
            return InitUserIOFloatMessage(scratch, id, kExternalDecks, deck, static_cast<float>(tempo), 0);
        }
        case kBeatSync:
            return MakeBoolOutput(scratch, id, mClock->GetSyncMode() > CSyncableObject::kSyncOff, deck);
        case kSyncPhase:
            return InitUserIOFloatMessage(scratch, id, kExternalDecks, deck, static_cast<float>(mClock->GetBarPhase()), 0);
        default:
            return nullptr;
    }
}
