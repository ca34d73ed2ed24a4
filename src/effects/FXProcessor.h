// CFXProcessor: one effect slot of an effect unit. Decks A and B each have a unit of three slots in
// series in their chain. A slot is an insert node that holds one ready-made stereo effect per entry
// of its current effect list (CEffectMap), runs the selected one on the deck's block, crossfades
// over 2205 frames between effects and between on and off, lets REVERB and ECHO ring out after
// being switched off, follows the tempo of its deck, and taps its output for the cue mix.
//
// It owns its effects, its list, its cue send, the silent effect of the thru mode and its work
// blocks (made at construction; longer blocks are processed in pieces).
//
// Threads. Process runs on the audio thread. Everything else runs on control threads: bus messages
// on the sender's thread (or posted, on the GUI thread), UserIO input on the GUI or MIDI thread, the
// output values and the timers on the GUI thread. One slot's control calls take the slot's control
// lock, which the audio thread never takes; the slot never waits for an unsubscription while
// holding it. The effect table is guarded by two sequentially consistent flags instead of a lock: a
// control thread sets `switching` and waits while `processing` is set before it changes the table;
// the audio thread sets `processing`, and passes the block unchanged while `switching` is set.
// On/off changes are requests that the audio thread takes at the start of a block, once a running
// fade has ended: the fades are only ever started and mixed on the audio thread.
#pragma once

#include "audio/CrossfadeRamp.h"
#include "audio/Insert.h"
#include "audio/Send.h"
#include "core/Lock.h"
#include "core/MessageReceiver.h"
#include "core/Task.h"
#include "deck/UserOutputMessageReceiver.h"
#include "effects/Effect.h"
#include "effects/EffectMap.h"
#include "effects/EffectTypes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class stereo_null_effect;

class CFXProcessor : public CInsert, public CUserOutputMessageReceiver, public CMessageReceiver {
public:
    static constexpr uint32_t kFadeFrames = 2205;  // 50 ms at 44.1 kHz, counted in frames at any rate
    static constexpr int32_t kWorkFrames = kMaxBlockFrames;
    static constexpr int32_t kWarmUpBlocks = 50;
    static constexpr int32_t kEntries = CEffectMap::kMaxEntries;

    enum SurfaceMode : int32_t {
        kNoSurface = 0,
        kVFXSurface = 1,
        kNSFXSurface = 2,
        kAHFXSurface = 3,
        kPNFXSurface = 4,
        kTwitchSurface = 5,
        kFaderSurface = 6,
        kNuvelSurface = 7,
    };

    // Unit = deck index (0 or 1); slot index 0, 1 or 2. Subscribes its bus messages and the tempo
    // outputs of the decks and reads the user presets file.
    CFXProcessor(int32_t unit, int32_t slotIndex);
    // Saves the selection and the beat choice, then leaves every subscription.
    ~CFXProcessor() override;

    // --- The node (audio thread for Process) ---
    // Names the node and its cue send ("<name> Cue Send").
    void SetName(const char16_t* name) override;
    // The slot's on/off request (true: off).
    void SetBypass(bool off) override;
    // Off, except while a fade towards on runs.
    bool IsBypassed() const override;
    void SetSkip(bool skip) override;
    float* Process(float* block, int32_t frames) override;

    // --- The insert's parts ---
    // Runs the insert's tempo rule; a new tempo reaches the selected effect.
    void UpdateBPM() override;
    // The slot's tempo change: the effect's tempo and its beat-synced time.
    void BPMChanged() override;
    // Broadcasts kEffectAssignmentChanged, refreshes the thru mode, resets the effect.
    void NotifyAssignment(int32_t code) override;
    // 2 when the selected effect is DELAY, REVERB or ECHO or there is none, else 1.
    int32_t GetTailKind() const;
    // SetBypass with the negated on state.
    void RefreshOnState();

    // --- The effect table (control threads) ---
    // Puts the effect (owned from now on; null empties the position) in place with the audio
    // thread kept out, then deletes the one that was there.
    void ReplaceEffect(int32_t position, CEffect* effect);
    // Makes the entry the running effect; crossfades from the old one when the slot is on.
    void SwitchEffect(int32_t entry);
    CEffect* GetEffect(int32_t entry) const;
    CEffect* GetSelectedEffect() const { return GetEffect(mSelected.load(std::memory_order_relaxed)); }

    // --- Control (control threads; each takes the control lock) ---
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;
    // A deck's tempo (kPitchedBPM).
    void OnOutputValue(UserIO_MessageData* message) override;
    void SelectEffect(int32_t entry);
    void SelectEffectByName(std::u16string_view name);
    void StartSelectTimer(int32_t entry, uint32_t ms);
    // Installs the list of the surface the message stands for (connected), or removes it.
    void SelectEffectMap(int32_t message, bool connected);
    void SetBeatIndex(int32_t index);
    void ApplyBeatTime(int32_t numerator, int32_t denominator);
    void StoreParam(int32_t which, float value);
    void ApplyParam(int32_t which);
    void ApplyDefaults(int32_t entry);
    // Thru is active while requested and the unit takes the aux input; leaving it resets the effect.
    void UpdateThruMute();
    // The window's side of a thru request: the "Mic/Aux Button" disabled while it lasts.
    void ShowThruState();
    // The status text when the deck's side has deck C (D) active.
    void WarnDecksOnly(int32_t deck);
    // The stream's rate: effects made from now on take it, and the running one is made again.
    void SetSampleRate(uint32_t rate);
    // kEffectTime: in free mode the time in ms moves by delta (at least 1 ms a step, 10..5000 ms);
    // otherwise the beat choice.
    void MoveTime(int32_t delta);
    // kEffectFreeMode's press: free mode toggles, keeping the time.
    void ToggleFreeMode();

    // --- Settings and user presets ---
    void LoadSettings();
    void SaveSettings();
    void LoadUserPresets();
    // Writes the types of the slot's twelve effects with the preset values; nothing is replaced
    // when a position has no effect.
    void SaveUserPresets();
    // A true kDisplayEffectP3: two within 500 ms store the selected entry's parameters.
    void SavePresetPress();

    // --- State a control thread reads (under the control lock) ---
    CLock& GetControlLock() const { return mControlLock; }
    int32_t GetSlotIndex() const { return mSlotIndex; }
    int32_t GetSelected() const { return mSelected.load(std::memory_order_relaxed); }
    int32_t GetPendingSelection() const { return mPendingSelection; }
    int32_t GetSurfaceMode() const { return mSurfaceMode; }
    CEffectMap* GetMap() const { return mMap.get(); }
    const std::u16string& GetEntryName(int32_t entry) const;
    void SetEntryName(int32_t entry, std::u16string_view name);
    bool IsOn() const { return mOn.load(std::memory_order_acquire); }
    bool IsEnabled() const { return mEnabled.load(std::memory_order_acquire); }
    bool IsThruActive() const { return mThruActive.load(std::memory_order_acquire); }
    uint32_t GetSampleRate() const { return mSampleRate; }
    int32_t GetBeatIndex() const { return mBeatIndex; }
    BeatFraction GetBeatFraction() const { return mBeatFraction; }
    BeatFraction GetFreeTime() const { return mFreeTime; }
    bool IsFreeMode() const { return mFreeMode; }
    CSend& GetCueSend() { return mCueSend; }

    // The stored normalised parameters and the one-knob value (the effect lists read and write
    // them under the control lock).
    float main_value = 1.0f;
    float param1 = 1.0f;
    float param2 = 1.0f;
    float param3 = 0.5f;
    bool show_p3 = false;
    bool select_mode = false;
    bool menu_dirty = false;
    bool presets_loaded = false;
    // While set, a Twitch-style connection installs the fader list, and the deck side's channel
    // fader drives the second parameter of the effects it suits (with a takeover when it hands the
    // fader back to the mixer). No control of the program sets it.
    bool fader_mode = false;

protected:
    // The slot's value of the hub's last input of the id for its deck (any property when asked).
    bool LastInputIsOn(int32_t id, int32_t property) const;
    mutable CLock mControlLock;
    // The effect table's guard (see the opening comment).
    std::atomic<bool> mSwitching{false};
    std::atomic<bool> mProcessing{false};

private:
    class SlotTimer;
    enum RampRequest : int32_t {
        kNoRequest = 0,
        kFadeOn,
        kFadeOff,
        kTailOn,
        kTailOff,
        kSwitchOnAtOnce,
        kSwitchOffAtOnce,
    };

    // The request behind every on/off change (true: off).
    void SetOn(bool off);
    void SubscribeUserIOInputs();
    void UnsubscribeUserIOInputs();
    bool IsForSlot(int32_t id, const UserIO_MessageData& message) const;
    bool HandleUserIO(int32_t id, const UserIO_MessageData& message);
    bool HandleInternal(int32_t id, intptr_t p);
    void ToggleFromSurface(bool on);
    void StepParam(int32_t which, int32_t delta);
    void MovePending(const UserIO_MessageData& message);
    void NextEffectType(bool forward);
    // The surface mode a surface's connection message stands for (1..5), kNoSurface for the others.
    static int32_t SurfaceModeFor(int32_t message);
    // The mode's list built into the slot: the NSFX list for modes 2 and 4, else the VFX list with
    // the user presets.
    void InstallSurfaceMap(int32_t mode);
    // The user presets file written with the entry's type changed.
    void SaveUserPresetsAs(int32_t entry, int32_t type);
    bool ShiftHeld() const;
    void OnSelectTimer();
    void OnSaveTimer();
    void UpdateCueSendForMode();
    // The fader list built into the slot (mode 6), unless it is there already.
    void InstallFaderMap();
    // After a change of the selection or of the on state: whether the channel fader drives the
    // effect now, the mixer's fader held or handed back, and the second parameter from the fader.
    void UpdateFaderDrive();
    // A channel fader value (kUpfader) of the slot's deck side.
    bool OnUpfader(float value);
    bool DrivenByFader() const;
    void SendDisconnectFader(bool disconnect);
    // The NSFX-style surfaces pick the unit's source with a selector: the slot follows the id's
    // messages of every deck (0: none), replaying the stored ones when it starts.
    void FollowSourceSelector(int32_t id);

    // Audio thread.
    void TakeRampRequest();
    void ProcessPiece(float* block, int32_t frames);
    void RunEffect(CEffect* effect, float* block, int32_t frames, bool wetOnly);

    const int32_t mSlotIndex;
    std::unique_ptr<CEffect> mNullEffect;
    CSend mCueSend;
    std::atomic<CEffect*> mEffects[kEntries] = {};
    std::atomic<int32_t> mSelected;
    std::atomic<int32_t> mPrevious{11};
    std::u16string mNames[kEntries];
    std::unique_ptr<CEffectMap> mMap;
    std::vector<int32_t> mTypeUpdates;  // user entries whose type changed, broadcast outside the lock

    // Control state (under the control lock).
    int32_t mPendingSelection;
    int32_t mSurfaceMode = kNoSurface;
    BeatFraction mFreeTime;
    bool mFreeMode = false;
    int32_t mBeatIndex = 5;
    BeatFraction mBeatFraction;
    int32_t mTimerEntry = 0;
    bool mWantOff = true;
    bool mSaveArmed = false;
    int32_t mSavePresses = 0;
    uint32_t mSampleRate = 44100;
    bool mThruRequested = false;
    bool mFirstHighPass = false;
    bool mFirstLowPass = false;
    bool mSubscribed = false;
    bool mMapSettled = false;
    bool mUpfaderSubscribed = false;
    int32_t mSourceSelectorId = 0;
    // Fader mode: a takeover waits for the fader to come back to where it was when the effect took
    // it; the effect the fader last drove; that position and on which side of it the fader was left.
    bool mTakeoverPending = false;
    bool mNotFaderDriven = true;
    float mStoredFaderValue = 1.0f;
    bool mFaderBelow = false;
    std::unique_ptr<SlotTimer> mSelectTimer;
    std::unique_ptr<SlotTimer> mSaveTimer;

    // Shared with the audio thread.
    std::atomic<bool> mEnabled{false};
    std::atomic<bool> mTailMode{false};
    std::atomic<bool> mTailReady{true};
    std::atomic<bool> mThruActive{false};
    std::atomic<bool> mChangeDone{true};
    std::atomic<bool> mOn{false};
    std::atomic<bool> mOff{true};  // the slot's own off state (the node's bypass flag stays clear)
    std::atomic<bool> mFadeRunning{false};
    std::atomic<int32_t> mRampRequest{kNoRequest};
    std::atomic<bool> mRestartWarmUp{false};

    // Audio thread.
    int32_t mBlocks = 0;
    int32_t mOnState = 2;     // 0 fading to dry, 1 fading to the effect, 2 steady
    int32_t mInputState = 2;  // tail mode: 0 fading the input out, 1 in, 2 steady
    uint32_t mTailFadeFrames = 0;
    crossfade_ramp mOnRamp, mChangeRamp, mInputRamp, mDryRamp;
    std::unique_ptr<float[]> mScratch;  // what the effect runs on
    std::unique_ptr<float[]> mDry;      // the block as it came
    std::unique_ptr<float[]> mOld;      // what the old effect runs on
    std::unique_ptr<float[]> mSilence;  // always zero
};
