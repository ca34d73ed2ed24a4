// CSamplePlayerComponent: one slot of the sample player. It owns the slot's playback engine (a
// CSamplePlayerDecoder) and decoded-audio buffer, loads a song into them, starts and stops the clip
// by the slot's play mode, and remembers where the clip starts: its play-from point, the song's
// start, one of its cue points or one of its saved loops (which then plays as the clip).
//
// A song whose overview is not complete is analysed by the slot's own overview filler.
//
// Threads: the operations run on the GUI thread (and on input threads through the UserIO
// controls); they reach the engine only through its own thread-safe operations. The audio thread
// reads the slot's routing and play-from loop from the manager's CSamplePlayerSlot (atomics) and
// renders the engine. The engine's end-of-clip messages arrive on the GUI thread and carry the slot
// index, never a pointer.
#pragma once

#include "core/MessageReceiver.h"
#include "deck/ScratchDynBuffer.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CBufferReader;
class COverviewFiller;
class CSamplePlayerDecoder;
class CSamplePlayerManager;
class CUserIOPitchControl;
class CSongInfo;
class CSongOverview;
class CUserIOSyncControl;
struct CSamplePlayerSlot;

class CSamplePlayerComponent : public CMessageReceiver {
public:
    enum PlayMode : int32_t { kOneShot = 0, kMomentary = 1, kToggle = 2, kSync = 3 };
    enum LoadResult : int32_t { kLoaded = 0, kMissing = 1, kNotSupported = 3 };
    // How long a stopped clip goes on rendering: the engine's jump crossfade out of the audio.
    static constexpr int32_t kStopFadeFrames = 450;
    static constexpr int32_t kOutputCount = 6;
    static constexpr int32_t kMasterOutput = 5;
    // Play-from loops 0..9 are the song's saved loops, 10 and above its cue records as loops.
    static constexpr int32_t kFirstCueAsLoop = 10;

    CSamplePlayerComponent(int32_t slot, CSamplePlayerManager& manager, CSamplePlayerSlot& route);
    ~CSamplePlayerComponent() override;
    CSamplePlayerComponent(const CSamplePlayerComponent&) = delete;
    CSamplePlayerComponent& operator=(const CSamplePlayerComponent&) = delete;

    // Loads a song (null unloads): kLoaded, kMissing or kNotSupported (also for a file that gives no
    // stream), which loads nothing.
    int32_t LoadSong(CSongInfo* song);
    // Starts or stops the clip, from its play-from point.
    void PlayOrStop(bool stop);
    // The slot's play button, by its play mode.
    void Trigger(bool pressed);
    bool IsPlaying();
    // Keeps the engine's sync mode off; only the Sync play mode would turn it on.
    void UpdateSync();
    // The stored-start defaults: OneShot, loop and mute off, both gains and the level 1, no
    // play-from point, output 5, routed to the master.
    void ResetSlot();
    void SetPlayMode(int32_t mode);
    void SetLoopMode(bool on);
    void SetPlayFromCue(int32_t cue);
    void SetPlayFromLoop(int32_t loop);
    // A later load's start point: the first usable saved loop, else the first set cue, else the start.
    void SelectFirstPlayFrom();
    void PlayFromNext();
    void PlayFromPrevious();
    void SetLevel(double level);
    // The slot's own gain in dB. The song's gain values belong to every deck and tag that uses the
    // song: the slot leaves them alone and applies its gain through its engine.
    void SetIndividualGain(double dB);
    void SetMute(bool on);
    // Holding a cue plays the clip from it; the release returns to it stopped.
    void PreviewCue(int32_t cue, bool pressed);
    void SetBend(bool active, bool up);
    bool IsBending(bool up) const;
    void SetNudge(bool active, bool up);
    bool IsNudging(bool up) const;
    void SetSlotPitch(double rate);
    void SetKeyLock(bool on);
    bool GetKeyLock() const;
    void SetSlotOutputSelect(int32_t position);
    void ToggleRoutedToMaster();
    // -9999 while stopped; -10000 when no block ran since the last read; else the louder channel.
    float ReadPeak();
    // The cue's position in ms in the slot's song, or -1 when the cue is unset or there is no song.
    int32_t CuePosition(int32_t cue);

    // The engine's end of the song or of its loop: a clip that does not loop stops. A filled buffer
    // builds the song's grid; with beat grids off a slot in Sync becomes a Toggle slot.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    CSamplePlayerDecoder* GetDecoder() const { return mDecoder.get(); }
    CScratchDynBuffer* GetBuffer() const { return mBuffer.get(); }
    CBufferReader* GetReader() const { return mReader; }
    CSongInfo* GetSong() const { return mSong; }
    // Whether the slot holds the song or is loading it (any thread: the tag reader asks whether a
    // song is idle).
    bool HoldsSong(const CSongInfo* song) const { return song && mHeldSong.load(std::memory_order_acquire) == song; }
    COverviewFiller* GetOverviewFiller() const { return mFiller.get(); }
    int32_t GetPlayMode() const { return mPlayMode; }
    bool GetLoopMode() const { return mLoopMode; }
    bool GetMute() const { return mMute; }
    int32_t GetPlayFromCue() const { return mPlayFromCue; }
    int32_t GetPlayFromLoop() const;
    double GetLevel() const { return mLevel; }
    float GetIndividualGain() const { return mIndividualGain; }
    float GetSongGain() const { return mSongGain; }
    int32_t GetOutputSelect() const { return mOutputSelect; }
    bool IsRoutedToMaster() const { return mRoutedToMaster; }
    bool IsChanged() const { return mChanged; }
    void ClearChanged() { mChanged = false; }
    bool IsPlayFromRestored() const { return mPlayFromRestored; }

private:
    // Back to the start point: the play-from loop, else the play-from cue, else the song's start;
    // a held hot cue keeps its position.
    void ReturnToStart(bool held);
    void ApplyPlayFromLoop();
    // A start from stopped: the engine starts its audio afresh at the position.
    void Retrigger();
    // A stopped clip's reader reads ahead from the engine's position.
    void ReadAheadIfStopped();
    // The play-from point none: the start.
    void PlayFromStart();
    // A record of the song (saved loop 0..9, cue record as loop from 10) with start and end set.
    bool IsLoopUsable(int32_t loop);
    void SetPlayFromLoopValue(int32_t loop);
    // The engine's gain: the level (at least 0) times the slot's own gain.
    void ApplyEngineGain();
    void PublishRoute();
    void ReleaseSong();

    int32_t mSlot;
    CSamplePlayerManager& mManager;
    CSamplePlayerSlot& mRoute;
    BlockGeometry mGeometry;
    std::unique_ptr<CSamplePlayerDecoder> mDecoder;
    // The slot's sync buttons: made with the slot, deleted first when it goes.
    std::unique_ptr<CUserIOSyncControl> mSyncControl;
    std::unique_ptr<CScratchDynBuffer> mBuffer;
    // The slot's own pitch section (slider, encoders, range, key shift, bend, key lock, quartz).
    std::unique_ptr<CUserIOPitchControl> mPitchControl;
    CBufferReader* mReader = nullptr;  // owned by the buffer
    CSongInfo* mSong = nullptr;
    // The song for other threads: the loaded one, or from a load's idle decision on the one being
    // loaded, so that the tag reader does not read it again while the load uses what it read.
    std::atomic<CSongInfo*> mHeldSong{nullptr};
    // While the song's overview is not complete.
    std::unique_ptr<COverviewFiller> mFiller;
    // The references the load took besides the slot's own.
    CSongOverview* mOverview = nullptr;
    bool mLoopMode = false;
    bool mMute = false;
    float mIndividualGain = 1.0f;
    float mSongGain = 1.0f;
    int32_t mPlayFromCue = -1;
    bool mPlayFromRestored = false;
    double mLevel = 1.0;
    int32_t mOutputSelect = 0;
    bool mRoutedToMaster = true;
    bool mChanged = false;
    int32_t mPreviousPlayMode = kOneShot;
    int32_t mPlayMode = kOneShot;
};
