// CSamplePlayerManager: the sample player, global gSamplePlayerManager (manager-table entry 3). It
// owns the four slots (CSamplePlayerComponent), remembers in the settings which track and start
// point each slot had and the player's gain and mute, answers the keyboard's slot keys, and offers
// the audio engine the player's output stages: the mix, the gain with its mute fade, the limiter.
//
// Threads: everything but the output stages runs on the GUI thread (slot operations also on input
// threads through the UserIO controls). The audio thread reads the slots' routing (CSamplePlayerSlot)
// and the gain, mute and limiter switches as atomics written by the controls; the fade and limiter
// states are its own. A mute change is a request that the audio thread turns into a fade, so that no
// fade field is written by two threads.
#pragma once

#include "core/BaseManager.h"
#include "core/MessageReceiver.h"
#include "deck/VirtualPlayerManager.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CSamplePlayerComponent;
class CUserIOSamplePlayerControl;
class CUserIOSyncAllControl;

// The audio thread's view of one slot: its engine and where it plays to.
struct CSamplePlayerSlot {
    CTurntableDecoder* decoder = nullptr;
    std::atomic<int32_t> bus{0};             // its own output bus, 0-5
    std::atomic<uint8_t> useCommonBus{0};    // play into the manager's common bus instead
    // The saved loop the slot plays from, -1 none.
    std::atomic<int32_t> playFromLoop{-1};
};

class CSamplePlayerManager : public CBaseManager, public CVirtualPlayerManager, public CMessageReceiver {
public:
    static constexpr int32_t kManagerId = 3;
    static constexpr int32_t kMaxSlots = 4;
    static constexpr int32_t kMuteFadeFrames = 88;
    // Modifier bits of a key event.
    static constexpr int32_t kShiftKey = 0x200, kCapsLockKey = 0x400, kAltKey = 0x800, kCtrlKey = 0x1000;

    // Registers in the manager table; the slots come with Init.
    CSamplePlayerManager();
    ~CSamplePlayerManager() noexcept override;

    // The slots, their UserIO control, the settings, the subscriptions. GUI thread, once the global
    // managers exist.
    void Init() override;
    // Init has run: the slots exist until the manager goes.
    bool IsReady() const { return mReady; }

    // Loads a song (null unloads) into a slot and broadcasts the result.
    void LoadSlot(CSongInfo* song, int32_t slot);
    void UnloadAllSamplePlayerSlots();
    void SaveSlotTracks();
    void SaveSlotStartPoints();
    void ReadStoredTrackPaths();
    // The stored tracks are found through the library's song lists; until the first import has
    // finished, every slot takes its stored start point.
    void LoadStoredTracks();
    // The slot's stored-start defaults and its stored play-from point.
    void RestorePlayFrom(int32_t slot);
    void ReadSettings();
    void WriteSettings();
    void TriggerSlot(bool pressed, int32_t slot);
    bool IsSlotPlaying(int32_t slot);
    // The slot keys ',' '-' '.' '/'; true when handled.
    bool SamplePlayerKeyCommand(int32_t key, bool pressed, bool repeat, int32_t modifiers, bool query);
    bool IsSongInSamplePlayer(const CSongInfo* song);

    float GetMasterGain() const { return mGain[0].load(std::memory_order_relaxed); }
    void SetMasterGain(float factor);
    double GetMasterGainDb() const;
    void SetMasterGainDb(double dB);
    void SetOutputLevel(float level) { mGain[1].store(level, std::memory_order_relaxed); }
    // Fades the output out or in over 88 frames; nothing when unchanged.
    void SetMute(bool on);
    bool GetMute() const;
    void SetAutoGain(bool on) { mLimiterOn.store(on ? 1 : 0, std::memory_order_relaxed); }
    bool GetAutoGain() const { return mLimiterOn.load(std::memory_order_relaxed) != 0; }
    // The limiter's present gain factor, as the audio thread left it.
    float GetLimiterGain() const { return mLimiterGainShown.load(std::memory_order_relaxed); }
    // The pan knob's value, kept for the knob to show; the output does not apply it.
    void SetPan(float pan) { mPan = pan; }
    float GetPan() const { return mPan; }
    // The selected bank: bank A, the only one there is.
    int32_t GetSelectedBank() const { return 0; }
    void SetOutputSelect(int32_t position);
    int32_t GetOutputSelect() const { return mCommonBus.load(std::memory_order_relaxed); }
    CSamplePlayerComponent* GetSlot(int32_t slot) const;

    // Audio thread: target[i] += source[i] over 2 x frames interleaved floats.
    static void MixInto(const float* source, float* target, int32_t frames);
    // Each sample = both gain factors x the running gain x sample, clamped to -1..1; the running
    // gain starts at startGain and grows by the fade step after each of the first rampFrames frames
    // (every frame when rampFrames is negative). Audio thread.
    void ApplyOutputGain(float* block, int32_t frames, int32_t rampFrames, float startGain);
    // Per sample: the limiter gain recovers by g = g x 0.9999 + 0.0001 and drops to 1 / |sample|
    // when g x |sample| would pass 1. Audio thread.
    void LimitOutput(float* block, int32_t frames);
    // Starts the fade a mute change asked for. Audio thread, once per step before the gain stage.
    void TakeMuteRequest();

    // The player-manager interface, per slot.
    CTurntableDecoder* GetDecoder(int32_t index) override;
    // A slot's selection is its play-from loop; closing the panel sets it to `value` (answers false).
    int32_t GetLoopPanelSelection(int32_t i) override;
    bool SelectLoopPanelSlot(int32_t i, int32_t slot) override;
    bool CloseLoopPanel(int32_t i, int32_t value) override;
    CScratchDynBuffer* GetBuffer(int32_t i) override;
    CSongInfo* GetSong(int32_t i) override;
    CBufferReader* GetBufferReader(int32_t i) override;
    CSongOverview* GetOverview(int32_t i) override;
    COverviewFiller* GetOverviewFiller(int32_t i) override;

    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    int32_t mSlotCount = kMaxSlots;
    CSamplePlayerSlot mSlots[kMaxSlots];
    std::atomic<int32_t> mCommonBus{5};
    std::atomic<float> mGain[2] = {1.0f, 1.0f};  // master gain x output level
    std::atomic<uint8_t> mMute{0};
    // -1 none, else the mute state asked for; taken by the audio thread.
    std::atomic<int8_t> mMuteRequest{-1};
    // The fade: while it runs, the audio thread advances it.
    std::atomic<uint8_t> mFadeRunning{0};
    int32_t mFadeFramesLeft = 0;
    float mFadeGain = 1.0f;
    float mFadeStep = 0.0f;  // per frame
    std::atomic<uint8_t> mLimiterOn{0};
    float mLimiterGain = 1.0f;
    // A copy of the limiter's gain for the panel, written once per block.
    std::atomic<float> mLimiterGainShown{1.0f};
    float mPan = 0.0f;
    std::atomic<uint8_t> mBusy{0};

private:
    // A part of a slot (its buffer, song or reader); null for a slot that does not exist.
    template <class T>
    T* FromSlot(int32_t i, T* (CSamplePlayerComponent::*part)() const) const;
    void DeleteSlots();
    // Every slot unloads and forgets that the user loaded it; every changed flag is cleared.
    void UnloadSlots(bool announce);

    std::unique_ptr<CSamplePlayerComponent> mSlotObjects[kMaxSlots];
    // The sync-all buttons of the slots: made with them, deleted before them.
    std::unique_ptr<CUserIOSyncAllControl> mSyncAllControl;
    // The sample player's UserIO ids: made with the slots, deleted before them.
    std::unique_ptr<CUserIOSamplePlayerControl> mUserIOControl;
    bool mLoadedByUser[kMaxSlots] = {};
    std::u16string mStoredPaths[kMaxSlots];
    // A controller is connected: set by its mode, cleared when the program returns to disconnected mode.
    bool mConnected = false;
    bool mImportFinished = false;
    bool mReady = false;
    bool mSubscribed = false;
};

// Not null while the manager exists.
extern CSamplePlayerManager* gSamplePlayerManager;
