/*
 * Owns the sample-player slots, passes calls to them by index and does the gain, mute fade and
 * limiting on audio blocks. Init must run first; until then GetSlot gives null and the slot calls
 * do nothing. Messages about the controller drive the storage: a disconnect saves the tracks and
 * start points and empties the slots, a connect reads the settings again. Control threads reach
 * the audio side through atomics, and a mute travels as a request that TakeMuteRequest turns into
 * a fade.
 */
#include "deck/SamplePlayerManager.h"

#include "MessageIds.h"
#include "control/UserIOSamplePlayerControl.h"
#include "control/UserIOSyncControl.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "core/TextUtils.h"
#include "deck/SamplePlayerComponent.h"
#include "deck/TurntableDecoder.h"
#include "media/SongInfo.h"
#include "metadata/SongOverview.h"
#include "platform/Volumes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

CSamplePlayerManager* gSamplePlayerManager = nullptr;

namespace {

constexpr int32_t kManagerMessages[] = {kImportFinished, kConnectedMode, kDisconnectedMode, kEnableSamplePlayer};

// The slot a key addresses, -1 none. The keys after '/' would address slots 4 and 5, which do not
// exist: they address nothing.
int32_t SlotOfKey(int32_t key) {
    switch (key) {
    case ',': return 0;
    case '-': return 1;
    case '.': return 2;
    case '/': return 3;
    default: return -1;
    }
}

// "cue %d" and "loop %d" of a stored start point; the number as stored, or false.
bool ParseNumbered(const std::string& text, const char* word, int32_t& number) {
    // The format becomes "cue %d" or "loop %d", which fits the 16 bytes. A text such as "start"
    // matches neither word and gives false.
    char format[16];
    std::snprintf(format, sizeof format, "%s %%d", word);
    return std::sscanf(text.c_str(), format, &number) == 1;
}

}  // namespace

CSamplePlayerManager::CSamplePlayerManager() : CBaseManager(kManagerId) {}

CSamplePlayerManager::~CSamplePlayerManager() noexcept {
    // Messages are cut off first, so that none arrives while the slots go.
    if (mSubscribed)
        for (int32_t id : kManagerMessages) UnsubscribeInternalMessage(id, this);
    // Before Init has finished there are no settings read, and writing then would replace the
    // stored values with defaults.
    if (mReady) WriteSettings();
    DeleteSlots();
    if (gSamplePlayerManager == this) gSamplePlayerManager = nullptr;
    // A player deleted outside the teardown leaves no dangling table entry behind.
    if (gManagerTable.slots[kManagerId] == this) gManagerTable.slots[kManagerId] = nullptr;
}

// The controls go before the slots they act on. The slots hold references to this manager and to
// entries of mSlots, so they are deleted here while both still stand.
void CSamplePlayerManager::DeleteSlots() {
    mUserIOControl.reset();
    mSyncAllControl.reset();
    for (auto& slot : mSlotObjects) slot.reset();
}

void CSamplePlayerManager::Init() {
    if (mReady) return;
    for (int32_t i = 0; i < kMaxSlots; ++i) {
        mLoadedByUser[i] = false;
        mStoredPaths[i].clear();
    }
    // Set before the slots are made, because GetDecoder and the loop-panel calls check their index
    // against it.
    mSlotCount = kMaxSlots;
    for (int32_t i = 0; i < kMaxSlots; ++i) mSlotObjects[i] = std::make_unique<CSamplePlayerComponent>(i, *this, mSlots[i]);
    // The slots' sync-all control.
    mSyncAllControl = std::make_unique<CUserIOSyncAllControl>(this);
    mUserIOControl = std::make_unique<CUserIOSamplePlayerControl>(*this);
    mSyncPool = std::make_unique<CDeckSyncPool>(kMaxSlots);
    mLimiterGain = 1.0f;
    mGain[0] = 1.0f;
    mGain[1] = 1.0f;
    mFadeGain = 1.0f;
    ReadStoredTrackPaths();
    LoadStoredTracks();
    // Subscribed only when the slots and controls exist, since the handlers use them.
    for (int32_t id : kManagerMessages) SubscribeInternalMessage(id, this);
    mSubscribed = true;
    mReady = true;
    ReadSettings();
}

// Null for an index out of range and for a slot that has not been made, so callers need just the
// one null test.
CSamplePlayerComponent* CSamplePlayerManager::GetSlot(int32_t slot) const {
    if (slot < 0 || slot >= kMaxSlots) return nullptr;
    return mSlotObjects[slot].get();
}

void CSamplePlayerManager::LoadSlot(CSongInfo* song, int32_t slot) {
    CSamplePlayerComponent* component = GetSlot(slot);
    if (!component) return;
    // An unload leaves the mark as it is: a user's track that is then unloaded stays marked, which
    // lets SaveSlotTracks delete its stored path.
    if (song) mLoadedByUser[slot] = true;
    const int32_t result = component->LoadSong(song);
    const auto self = reinterpret_cast<intptr_t>(this);
    // Sent whatever the result; a refused song is followed by its own message.
    BroadcastMessage(kChangedSongOnSamplePlayer, slot, self);
    if (result == CSamplePlayerComponent::kMissing) BroadcastMessage(kMissingSongDeck, slot, self);
    if (result == CSamplePlayerComponent::kNotSupported) BroadcastMessage(kUnsupportedSongDeck, slot, self);
}

void CSamplePlayerManager::UnloadAllSamplePlayerSlots() { UnloadSlots(true); }

// Without announce the slots are emptied silently, as on a disconnect.
void CSamplePlayerManager::UnloadSlots(bool announce) {
    for (int32_t i = 0; i < kMaxSlots; ++i) {
        CSamplePlayerComponent* component = GetSlot(i);
        if (!component) continue;
        if (announce)
            LoadSlot(nullptr, i);
        else
            component->LoadSong(nullptr);
        // The unload has just raised the slot's changed flag. If that and this mark stayed set,
        // the next save would see an emptied user slot and delete its stored track.
        mLoadedByUser[i] = false;
        component->ClearChanged();
    }
}

// Must run before SaveSlotStartPoints, which clears the changed flags tested here. Slots the user
// never loaded are skipped, so their stored paths stay.
void CSamplePlayerManager::SaveSlotTracks() {
    for (int32_t i = 0; i < kMaxSlots; ++i) {
        CSamplePlayerComponent* component = GetSlot(i);
        if (!component || !mLoadedByUser[i] || !component->IsChanged()) continue;
        const std::u16string name = SamplePlayerSlotTrackSettingName(i);
        if (CSongInfo* song = component->GetSong()) {
            // The extra reference keeps the song alive while its path is read and written.
            song->AddRef();
            WriteSettingString(name, platform::GetVolumeRelativePath(song->GetPath()));
            song->Release();
        } else {
            DeleteSettingValue(name);
            mStoredPaths[i].clear();
        }
    }
}

// Numbers are stored from 1: play-from cue 2 is written as "cue 3", and RestorePlayFrom takes the
// 1 off again. Clearing the changed flag marks the slot as saved.
void CSamplePlayerManager::SaveSlotStartPoints() {
    for (int32_t i = 0; i < kMaxSlots; ++i) {
        CSamplePlayerComponent* component = GetSlot(i);
        if (!component || !component->IsChanged()) continue;
        char text[32];
        if (component->GetPlayFromCue() >= 0)
            std::snprintf(text, sizeof text, "cue %d", component->GetPlayFromCue() + 1);
        else if (component->GetPlayFromLoop() >= 0)
            std::snprintf(text, sizeof text, "loop %d", component->GetPlayFromLoop() + 1);
        else
            std::snprintf(text, sizeof text, "start");
        WriteSettingString(SamplePlayerSlotPlayFromSettingName(i), WideFromUtf8(text));
        component->ClearChanged();
    }
}

void CSamplePlayerManager::ReadStoredTrackPaths() {
    for (int32_t i = 0; i < kMaxSlots; ++i) {
        std::u16string path;
        // A missing or empty setting keeps the path already held.
        if (ReadSettingString(SamplePlayerSlotTrackSettingName(i), path) && !path.empty()) mStoredPaths[i] = path;
    }
}

void CSamplePlayerManager::LoadStoredTracks() {
    // The library's song lists, where the stored paths are looked up, are not kept yet: the stored
    // paths wait for them.
    if (mImportFinished) return;
    for (int32_t i = 0; i < kMaxSlots; ++i) {
        if (!GetSlot(i)) continue;
        RestorePlayFrom(i);
        // The setters used by the restore raise the changed flag; without this, restored values
        // would count as the user's changes.
        GetSlot(i)->ClearChanged();
    }
}

// Puts the slot back to its defaults and then applies the stored start point. A slot's first load
// calls this too, because a stored loop can be checked only against the song's records: with no
// song loaded, SetPlayFromLoop falls back to the start.
void CSamplePlayerManager::RestorePlayFrom(int32_t slot) {
    CSamplePlayerComponent* component = GetSlot(slot);
    if (!component) return;
    component->SetPlayMode(CSamplePlayerComponent::kOneShot);
    component->SetLoopMode(false);
    component->SetLevel(1.0);
    component->SetSlotPitch(1.0);
    component->SetKeyLock(false);
    component->SetMute(false);
    component->SetSlotOutputSelect(CSamplePlayerComponent::kMasterOutput);
    std::u16string stored;
    int32_t number = 0;
    // With nothing stored, the play-from point stays as it is.
    if (!ReadSettingString(SamplePlayerSlotPlayFromSettingName(slot), stored)) return;
    const std::string text = Utf8FromWide(stored);
    // "cue 3" selects cue 2, "loop 2" selects loop 1, and other text, "start" included, selects
    // the song's start.
    if (ParseNumbered(text, "cue", number))
        component->SetPlayFromCue(number - 1);
    else if (ParseNumbered(text, "loop", number))
        component->SetPlayFromLoop(number - 1);
    else
        component->SetPlayFromCue(-1);
}

void CSamplePlayerManager::ReadSettings() {
    uint32_t mute = 0;
    if (ReadSettingDword(kSettingSamplePlayerMute, mute)) {
        // A stored state applies at once, without a fade.
        mMuteRequest.store(-1, std::memory_order_relaxed);
        mMute.store(mute != 0 ? 1 : 0, std::memory_order_relaxed);
    }
    uint32_t gain = 0;
    if (ReadSettingDword(kSettingSamplePlayerGain, gain)) SetMasterGain(SamplePlayerGainFromSetting(gain));
    // The common output is not among the stored settings; each read puts it back to 5.
    SetOutputSelect(5);
}

void CSamplePlayerManager::WriteSettings() {
    WriteSettingDword(kSettingSamplePlayerGain, SettingFromSamplePlayerGain(GetMasterGain()));
    // GetMute counts a request still waiting for the audio side, so a mute switched just before
    // the save is stored as asked.
    WriteSettingDword(kSettingSamplePlayerMute, GetMute() ? 1 : 0);
}

void CSamplePlayerManager::TriggerSlot(bool pressed, int32_t slot) {
    if (CSamplePlayerComponent* component = GetSlot(slot)) component->Trigger(pressed);
}

bool CSamplePlayerManager::IsSlotPlaying(int32_t slot) {
    CSamplePlayerComponent* component = GetSlot(slot);
    return component && component->IsPlaying();
}

bool CSamplePlayerManager::SamplePlayerKeyCommand(int32_t key, bool pressed, bool repeat, int32_t modifiers,
                                                  bool query) {
    const bool ctrl = (modifiers & kCtrlKey) != 0, alt = (modifiers & kAltKey) != 0;
    const bool shifted = (modifiers & (kShiftKey | kCapsLockKey)) != 0;
    // Ctrl alone is left to other commands; Ctrl with Alt asks for a load.
    if (ctrl && !alt) return false;
    const int32_t slot = SlotOfKey(key);
    if (slot < 0) return false;
    // A query only asks whether the key belongs to the sampler and must not act on it.
    if (query) return true;
    if (!alt) {
        // Auto-repeat would trigger the clip again and again, so it is dropped unless Shift or
        // Caps Lock is on.
        if (repeat && !shifted) return false;
        TriggerSlot(pressed, slot);
    } else if (!ctrl) {
        if (repeat && !shifted) return false;
        // Alt with the key stops the slot; it does so on the press and on the release alike.
        if (CSamplePlayerComponent* component = GetSlot(slot)) component->PlayOrStop(true);
    } else if (pressed) {
        BroadcastMessage(kLoadSelectedSongToSampler, slot, reinterpret_cast<intptr_t>(this));
    }
    return true;
}

// Asks HoldsSong rather than GetSong, so a song that is still being loaded counts and other
// threads can ask.
bool CSamplePlayerManager::IsSongInSamplePlayer(const CSongInfo* song) {
    if (!song) return false;
    for (int32_t i = 0; i < kMaxSlots; ++i)
        if (GetSlot(i) && GetSlot(i)->HoldsSong(song)) return true;
    return false;
}

void CSamplePlayerManager::SetMasterGain(float factor) {
    // Infinite and NaN factors are dropped and the old gain stays, which also covers the values
    // SetMasterGainDb works out.
    if (std::isfinite(factor)) mGain[0].store(factor, std::memory_order_relaxed);
}

double CSamplePlayerManager::GetMasterGainDb() const { return 20.0 * std::log10(GetMasterGain()); }

void CSamplePlayerManager::SetMasterGainDb(double dB) { SetMasterGain(static_cast<float>(std::pow(10.0, dB / 20.0))); }

// A waiting request, 0 or 1, wins over the state in force; -1 means none waits. Callers thus see
// the state last asked for even before the fade has begun.
bool CSamplePlayerManager::GetMute() const {
    const int8_t request = mMuteRequest.load(std::memory_order_relaxed);
    return request >= 0 ? request != 0 : mMute.load(std::memory_order_relaxed) != 0;
}

void CSamplePlayerManager::SetMute(bool on) {
    if (on == GetMute()) return;
    // Only the request is written here. A second switch before it is taken just replaces it.
    mMuteRequest.store(on ? 1 : 0, std::memory_order_relaxed);
}

void CSamplePlayerManager::TakeMuteRequest() {
    // The exchange empties the request, so each one is handled once. A mute and an unmute that
    // both arrive before this call leave the state as it was and start no fade.
    const int8_t request = mMuteRequest.exchange(-1, std::memory_order_relaxed);
    if (request < 0 || (request != 0) == (mMute.load(std::memory_order_relaxed) != 0)) return;
    // A fade that is reversed midway carries on from the factor it had reached, so the level does
    // not jump.
    const float factor = mFadeRunning.load(std::memory_order_relaxed) ? mFadeGain
                         : mMute.load(std::memory_order_relaxed)    ? 0.0f
                                                                     : 1.0f;
    mFadeGain = factor;
    // The step covers the remaining distance in kMuteFadeFrames whatever the starting point: from
    // 0.25 an unmute rises by 0.75 and a mute falls by 0.25 over the same number of frames.
    mFadeStep = request ? factor / -static_cast<float>(kMuteFadeFrames) : (1.0f - factor) / kMuteFadeFrames;
    mFadeFramesLeft = kMuteFadeFrames;
    mMute.store(request ? 1 : 0, std::memory_order_relaxed);
    mFadeRunning.store(1, std::memory_order_relaxed);
}

void CSamplePlayerManager::SetOutputSelect(int32_t position) {
    if (position >= 0 && position <= 5) mCommonBus.store(position, std::memory_order_relaxed);
}

void CSamplePlayerManager::MixInto(const float* source, float* target, int32_t frames) {
    // Adds to what the target already holds, left and right interleaved, hence two samples per
    // frame.
    for (int32_t i = 0; i < 2 * frames; ++i) target[i] += source[i];
}

// The fade gain starts at startGain and moves by mFadeStep after each frame, equally for both
// channels. A negative rampFrames ramps through the whole block, 0 holds startGain, and 100 in a
// block of 256 ramps over the first 100 frames and then holds.
void CSamplePlayerManager::ApplyOutputGain(float* block, int32_t frames, int32_t rampFrames, float startGain) {
    const float factors = mGain[0].load(std::memory_order_relaxed) * mGain[1].load(std::memory_order_relaxed);
    float gain = startGain;
    for (int32_t i = 0; i < frames; ++i) {
        // The clamp keeps each sample within -1..1 even when the gains together exceed 1.
        for (int32_t c = 0; c < 2; ++c) block[2 * i + c] = std::clamp(factors * gain * block[2 * i + c], -1.0f, 1.0f);
        if (rampFrames < 0 || i < rampFrames) gain += mFadeStep;
    }
}

// One gain serves both channels. It drops at once when a sample would pass full scale and then
// creeps back towards 1, closing about 63 percent of the gap in 10000 samples, or 5000 frames.
void CSamplePlayerManager::LimitOutput(float* block, int32_t frames) {
    float g = mLimiterGain;
    for (int32_t i = 0; i < 2 * frames; ++i) {
        g = g * 0.9999f + 0.0001f;
        const float magnitude = std::fabs(block[i]);
        // With g near 1, a sample of 2.0 sets g to 0.5 and leaves at 1.0; the next sample starts
        // from 0.50005. A zero sample can never reach the division.
        if (g * magnitude > 1.0f) g = 1.0f / magnitude;
        block[i] *= g;
    }
    // Carried into the next block, so the recovery goes on without a step at the block edge.
    mLimiterGain = g;
    mLimiterGainShown.store(g, std::memory_order_relaxed);
}

CTurntableDecoder* CSamplePlayerManager::GetDecoder(int32_t index) {
    if (index < 0 || index >= mSlotCount || index >= kMaxSlots) return nullptr;
    return mSlots[index].decoder;
}

int32_t CSamplePlayerManager::GetLoopPanelSelection(int32_t i) {
    if (i < 0 || i >= mSlotCount || i >= kMaxSlots) return -1;
    return mSlots[i].playFromLoop.load(std::memory_order_relaxed);
}

// Tells whether the selection changed, comparing old and new in one atomic step. It only stores
// the number; the loop is neither checked nor applied to the engine.
bool CSamplePlayerManager::SelectLoopPanelSlot(int32_t i, int32_t slot) {
    if (i < 0 || i >= mSlotCount || i >= kMaxSlots) return false;
    return mSlots[i].playFromLoop.exchange(slot, std::memory_order_relaxed) != slot;
}

bool CSamplePlayerManager::CloseLoopPanel(int32_t i, int32_t value) {
    // With a slot present the choice goes through SetPlayFromLoop, which checks the record and
    // applies the loop; otherwise just the number is stored.
    if (CSamplePlayerComponent* component = GetSlot(i))
        component->SetPlayFromLoop(value);
    else
        SelectLoopPanelSlot(i, value);
    return false;
}

// Calls the given getter on slot i, or returns null when there is no such slot, so the lookups
// below share one null test.
template <class T>
T* CSamplePlayerManager::FromSlot(int32_t i, T* (CSamplePlayerComponent::*part)() const) const {
    const CSamplePlayerComponent* component = GetSlot(i);
    return component ? (component->*part)() : nullptr;
}

CScratchDynBuffer* CSamplePlayerManager::GetBuffer(int32_t i) { return FromSlot(i, &CSamplePlayerComponent::GetBuffer); }

CSongInfo* CSamplePlayerManager::GetSong(int32_t i) { return FromSlot(i, &CSamplePlayerComponent::GetSong); }

CBufferReader* CSamplePlayerManager::GetBufferReader(int32_t i) {
    return FromSlot(i, &CSamplePlayerComponent::GetReader);
}

COverviewFiller* CSamplePlayerManager::GetOverviewFiller(int32_t i) {
    return FromSlot(i, &CSamplePlayerComponent::GetOverviewFiller);
}

CSongOverview* CSamplePlayerManager::GetOverview(int32_t i) {
    CSongInfo* song = GetSong(i);
    // Uses GetOverviewObject and not GetOverview, whose result a slot's load pairs with a Release.
    return song ? song->GetOverviewObject() : nullptr;
}

bool CSamplePlayerManager::OnMessage(int32_t id, intptr_t p, intptr_t) {
    switch (id) {
    case kImportFinished:
        // Runs before the flag is set, because LoadStoredTracks returns at once when it finds
        // mImportFinished true.
        if (mConnected) LoadStoredTracks();
        mImportFinished = true;
        return true;
    case kConnectedMode:
        mConnected = true;
        if (mImportFinished) {
            ReadStoredTrackPaths();
            LoadStoredTracks();
        }
        ReadSettings();
        return true;
    case kDisconnectedMode:
        // The hardware thread says so again at each look for devices while no controller is
        // there (any MIDI port coming or going): only a controller going away empties the slots,
        // else a DJ without one would lose the slots, playing or not.
        if (!mConnected) return true;
        mConnected = false;
        WriteSettings();
        // The order matters: the tracks are saved while the changed flags still stand, the start
        // points next, and only then are the songs unloaded that both saves draw on.
        SaveSlotTracks();
        SaveSlotStartPoints();
        UnloadSlots(false);
        return true;
    case kEnableSamplePlayer:
        // A zero argument stops the slots but leaves their songs loaded.
        if (!p)
            for (int32_t i = 0; i < kMaxSlots; ++i)
                if (GetSlot(i)) GetSlot(i)->PlayOrStop(true);
        return false;
    default:
        return false;
    }
}
