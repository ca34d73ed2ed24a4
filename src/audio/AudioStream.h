// The audio device connection: opens the stream of a controller row's device through the device
// layer (platform/AudioDevice), found by the row's USB ids or device name where a device of the row's
// host API can be on this machine, at the row's sample rate, three tries 500 ms apart (when all fail,
// the last try's walk of the devices goes to "AudioDevices.log" in the data folder); runs the stream
// callback (deinterleave, the mixer callback, interleave with a 4096-frame fade-in after a start and
// a 32-frame fade-out before a stop, dropout watch and indicators); closes the stream and asks for a
// restart after a failure. Owns the mix buffers and the device channel buffers.
//
// Opening, closing and reconnecting run on the GUI thread (a revert close on the hardware I/O
// thread); AudioStreamCallback runs on the library's audio thread. The words shared with the
// callback are atomics without a lock; closing clears the process function before it aborts the
// stream, so a running callback finishes with the old process function or none.
#pragma once

#include "audio/AudioChannelBlock.h"

#include <atomic>
#include <cstdint>
#include <string>

struct ControllerTableRow;

// The process function run once per device block (the mixer callback).
using StreamProcessFunction = void (*)(int32_t frames, AudioChannelBlock* input, AudioChannelBlock* output,
                                       int32_t unused1, int32_t unused2);
using StreamErrorCallback = void (*)(intptr_t argument);

// The largest block the mix buffers hold and the mixer renders at once; longer device blocks are
// rendered in pieces of this length (the sample player's buses hold no more).
inline constexpr int32_t kMaxMixFrames = 1024;
// The largest device block the stream is opened with: what the deck inputs' buffers hold.
inline constexpr int32_t kMaxStreamFrames = 4096;
inline constexpr int32_t kDefaultBufferFrames = 512;
inline constexpr int32_t kOpenTries = 3;
inline constexpr uint32_t kOpenRetryMs = 500;
inline constexpr int32_t kFadeInFrames = 4096;
inline constexpr int32_t kFadeOutFrames = 32;
inline constexpr char kFailedToConnectAudioText[] = "Error: Failed to connect audio!!";
inline constexpr std::u16string_view kAudioDevicesLog = u"AudioDevices.log";

struct StreamTiming {
    float intervals[10] = {};
    int32_t index = 0;
    std::atomic<uint32_t> callbackTimeMs{0};  // the hardware I/O thread's watchdog reads it
    std::atomic<uint32_t> startTimeMs{0};
    int32_t hostApiType = 0;
    int64_t callbackCount = 0;
    float fadeLevel = 0.0f;
    int64_t lastCounter = 0;        // nanoseconds of the steady clock
    int64_t counterFrequency = 1000000000;
    // The two dropout indicators: device dropouts (status flag 0x20) and callbacks that took more
    // than half their block's time. Read by the GUI.
    std::atomic<int32_t> deviceDropouts{0};
    std::atomic<int32_t> callbackDropouts{0};
};

// The mix buffers: interleaved stereo of kMaxMixFrames frames at most, and silence for the
// device inputs that get no channels.
struct MixBuffers {
    float* samplePlayer = nullptr;
    float* masterTap = nullptr;
    float* cue = nullptr;
    float* master = nullptr;
    float* silence = nullptr;  // mono, never written
    int32_t frames = 0;
};

extern std::atomic<StreamProcessFunction> gStreamProcessFunction;
extern std::atomic<StreamErrorCallback> gStreamErrorCallback;
extern AudioChannelBlock gDeviceInputBlock;
extern AudioChannelBlock gDeviceOutputBlock;
extern StreamTiming gStreamTiming;
extern bool gAudioLibraryInitialised;
extern std::atomic<bool> gStreamRunning;
extern std::atomic<bool> gStreamStopping;
extern std::atomic<bool> gStreamRestartRequested;
extern std::atomic<bool> gFirstCallback;
extern int32_t gAudioBufferSizeFrames;
extern int32_t gMixBlockFrames;
extern int32_t gSampleRate;
extern int32_t gRowSampleRate;
extern MixBuffers gMixBuffers;

// The wanted block size within what the buffers hold: 32 .. kMaxStreamFrames.
int32_t BoundedBlockFrames(int32_t frames);
bool OpenRowAudioDevice(int32_t modeMessage);
// The status text after the row's audio failed to open (OpenRowAudioDevice): kFailedToConnectAudioText,
// then the controller's display name with its USB ids (or its audio device name) and whether a device
// of it was found, and that deck A plays through the computer's sound output. GUI thread.
std::string RowAudioFailureText(const ControllerTableRow& row);
bool OpenAudioStream(StreamProcessFunction process, int32_t hostApiType, const char* deviceName, uint16_t vendorId,
                     uint16_t productId);
void CloseAudioStream();
void DisconnectAudio();
int32_t AudioStreamCallback(const float* input, float* output, uint32_t frames, uint32_t statusFlags, void* user);
void StreamFinishedCallback(void* user);
void RequestStreamRestart(intptr_t ignored);
void EnsureMixBuffers();
void FreeMixBuffers();
void AllocateDeviceChannelBuffers(int32_t frames);
void FreeDeviceChannelBuffers();
void SetDeckSampleRates();
// Milliseconds from the stream start to the current callback while the stream runs, else 0.
uint32_t GetStreamCounterDelta();
// The block size the latency of a device asks for (the DJ-202 row): frames = latency x rate,
// kept when a multiple of 48 or 32 (96 or 32 at 96000 Hz), else raised to the next multiple of 32.
int32_t BlockFramesForLatency(double latencySeconds, int32_t rate);
