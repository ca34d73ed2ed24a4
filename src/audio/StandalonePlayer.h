// The stand-alone player: while no controller's audio device is connected, deck A still plays. Its
// own small chain (deck A's input and the "Gain Standalone Player" fader) is rendered by one of two
// drivers and never at the same time as the controller's stream:
// - CNativeWin: the system's default wave output, 44100 Hz 16-bit stereo, 8 queued buffers of 1024
//   frames, fed by a time-critical worker;
// - CFakeAudioDevice: when the wave output cannot be opened, a worker that calls the same render
//   routine at real-time pace and throws the result away, so that deck A keeps moving without sound.
//
// Start, stop, construction and destruction run on the GUI thread. The render routine runs on the
// driver's worker under the real-time guard: it never allocates, blocks or logs.
#pragma once

#include "audio/AudioChannelBlock.h"
#include "core/MessageReceiver.h"
#include "core/ThreadedTask.h"
#include "platform/WaveOut.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CTurntableDecoder;

// Paces the render routine in real time from a thread of its own; the output is discarded.
class CFakeAudioDevice : public CThreadedTask {
public:
    static constexpr int32_t kSampleRate = 44100;
    static constexpr int32_t kPeriodFrames = 1024;
    static constexpr int32_t kStepFrames = 32;
    static constexpr int32_t kChannelFloats = 4096;

    explicit CFakeAudioDevice(AudioRenderRoutine render);
    ~CFakeAudioDevice() override;

    void DoWork() override {}
    uint32_t GetWaitTimeout() override { return 0; }

    // The period in whole milliseconds: 1024 x 1000 / 44100 = 23.
    uint32_t GetPeriodMs() const { return static_cast<uint32_t>(mPeriod) * 1000u / static_cast<uint32_t>(mSampleRate); }
    // One pass of the worker for the time since its last pass: more than half a period counts as
    // exactly one period; renders the frames of that time in calls of at most 32 frames. Returns
    // the frames rendered.
    int64_t RenderElapsed(uint64_t elapsedMs);

    // The worker procedure.
    static uint32_t FakeAudioDeviceThread(CThreadedTask* task);

    AudioRenderRoutine mRender;
    int32_t mSampleRate = kSampleRate;
    int32_t mPeriod = kPeriodFrames;
    AudioChannelBlock mInput;
    AudioChannelBlock mOutput;
};

// The wave output driver.
class CNativeWin : public CThreadedTask {
public:
    static constexpr int32_t kSampleRate = 44100;
    static constexpr int32_t kChannels = 2;
    static constexpr int32_t kFramesPerBuffer = 1024;
    static constexpr int32_t kBufferCount = 8;
    static constexpr int32_t kBufferBytes = kFramesPerBuffer * kChannels * 2;
    static constexpr uint32_t kPollMs = 15;

    explicit CNativeWin(AudioRenderRoutine render);
    ~CNativeWin() override;

    // Allocates the buffers, opens the device, then starts the worker whatever the open gave.
    void Start();
    // False when the buffer memory could not be had; the output then stays closed.
    bool AllocateBuffers();
    // The wave output's result code; success sets the open flag.
    int32_t OpenDevice();

    // On the worker at stop: waits for the queued buffers to play, then frees and closes all.
    void OnThreadEnd() override;
    // Renders one buffer and queues it; waits while all buffers are queued.
    void DoWork() override;
    uint32_t GetWaitTimeout() override { return kPollMs; }

    bool IsOpen() const { return mOpen.load(std::memory_order_acquire); }
    int32_t GetFreeBufferCount() const { return mFreeBuffers.load(std::memory_order_acquire); }
    platform::WaveOut* GetWaveOut() const { return mWaveOut.get(); }

    // 32-bit float to 16-bit: x 32768, truncated toward zero, clamped to -32768..32767 (not a
    // number gives 0). Interleaves left and right.
    static void ConvertToPcm16(const float* left, const float* right, int16_t* out, int32_t frames);

    // The worker procedure (time-critical priority).
    static uint32_t NativeWinThread(CThreadedTask* task);
    // The output's done notification: one more buffer is free.
    static void WaveOutDoneCallback(void* instance, platform::WaveBuffer* buffer);

    int32_t mSampleRate = kSampleRate;
    int32_t mChannels = kChannels;
    int32_t mFramesPerBuffer = kFramesPerBuffer;
    int32_t mBufferCount = kBufferCount;
    int32_t mBufferBytes = kBufferBytes;
    AudioChannelBlock mInput;
    AudioChannelBlock mOutput;
    AudioRenderRoutine mRender;

private:
    struct HeaderBlock;
    void FreeBuffers();

    std::atomic<bool> mOpen{false};
    std::unique_ptr<int16_t[]> mStaging;  // one buffer of interleaved frames
    std::unique_ptr<platform::WaveOut> mWaveOut;
    HeaderBlock* mHeaders = nullptr;
    // Raised by the done notification on the output's thread, lowered by the worker.
    std::atomic<int32_t> mFreeBuffers{0};
    int32_t mCurrent = 0;
    // The output's underrun count already reported (worker).
    uint32_t mUnderrunsSeen = 0;
};

class CStandalonePlayer : public CMessageReceiver {
public:
    // deckA: deck A's decoder (not owned).
    explicit CStandalonePlayer(CTurntableDecoder* deckA);
    ~CStandalonePlayer() override;
    CStandalonePlayer(const CStandalonePlayer&) = delete;
    CStandalonePlayer& operator=(const CStandalonePlayer&) = delete;

    // The start as StartStandalonePlayer does it for this player: the player runs at once; its output
    // opens at once too, or when the hold ends (HoldStandaloneOutput).
    void Start();
    // Opens the computer's output, or starts the fake device when it cannot be opened.
    void OpenOutput();
    // Started while the output was held, and neither opened nor stopped since.
    bool IsOutputDue() const { return mOutputDue; }
    void StopStandalonePlayer();
    // kDisconnectedMode and the controller-mode messages; always false so that others see them too.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    // The render routine of both drivers: deck A through the stand-alone chain into the first two
    // output channels. An output block with fewer than 2 channels is left alone.
    static void AudioCallback(int32_t frames, AudioChannelBlock* input, AudioChannelBlock* output);

    bool IsRunning() const { return mRunning.load(std::memory_order_acquire); }
    CNativeWin* GetNativeWin() const { return mNativeWin; }
    CFakeAudioDevice& GetFakeDevice() { return mFakeDevice; }

    // Tells deck A whether it is heard: while the player runs with its gain fader open.
    void ReportDeckAFaders() const;

private:
    // The gain above which the fader counts as open (the mixer's upfader threshold).
    static constexpr double kOpenFaderGain = 0.05;
    // Binds the window's "Level Meter SA" to the output, or unbinds it.
    static void BindOutputMeter(bool bind);

    [[maybe_unused]] CTurntableDecoder* mDeckA;
    std::atomic<bool> mRunning{false};
    bool mAnnounced = false;
    bool mOutputDue = false;
    CFakeAudioDevice mFakeDevice;
    CNativeWin* mNativeWin = nullptr;
};

// Starts gStandalonePlayer (nothing when there is none). GUI thread.
void StartStandalonePlayer();
// Stops gStandalonePlayer when there is one. GUI thread.
void StopStandalonePlayer();
// Opening a sound device takes tens of milliseconds that the program's first frame would wait for,
// and nothing is heard before the window shows: the program's start holds the output from before it
// builds the application until its first frame is shown. A start of the player meanwhile runs the
// player (deck A, the faders, the mode messages as always) and leaves its output to the release,
// which opens it unless the player was stopped meanwhile (a controller took over). GUI thread.
void HoldStandaloneOutput();
void ReleaseStandaloneOutput();
// The position of the "Gain Standalone Player" fader (linear: the gain); nothing before it exists.
void SetStandalonePlayerGain(float gain);

// Not null while the player exists.
extern CStandalonePlayer* gStandalonePlayer;
