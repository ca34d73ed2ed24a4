// The audio device layer: the host APIs and devices of the machine and one callback stream of
// interleaved 32-bit float samples at a time, as the audio engine opens and closes it. The library
// is initialised before each look at the devices and terminated after each close.
//
// The PortAudio implementation reports host APIs with PortAudio's type numbers: its ALSA and JACK
// host APIs, and after them the program's own kernel streaming (11, platform/KernelStreaming) over
// the ALSA cards, whose devices follow PortAudio's. A controller row names ASIO or kernel streaming;
// RowHostApiSearchOrder says where such a device can be on this machine. A device's USB vendor and
// product ids are given as a "vid_XXXX&pid_YYYY" path where its card carries them
// (platform/SoundCards): an ALSA device's from the card its name names, kernel streaming's from its
// card, a JACK device's (a JACK client, "system" for the server's hardware ports) from the card its
// ports' aliases name, so the server's device has the ids of the card the server runs on. ALSA's and
// JACK's printing is silenced before the devices are looked at.
//
// MemoryAudioDevices stands in for the hardware in tests: its host APIs and devices are whatever
// the test lists (a card as ALSA and as JACK list it among them), opens can be made to fail, and the
// test thread drives the callback block by block (as the device's audio thread would) and keeps
// everything the callback wrote.
//
// Open, close and the device look-ups run on one thread at a time (the GUI thread); the stream
// callback runs on the library's audio thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Host API types, numbered as PortAudio numbers them.
enum AudioHostApiType : int32_t {
    kHostApiAsio = 3,
    kHostApiAlsa = 8,
    kHostApiKernelStreaming = 11,
    kHostApiJack = 12,
};

// Status flags handed to the stream callback: the library's own (under- and overflows, priming)
// and the layer's dropout flag, raised whenever the device lost or repeated samples.
inline constexpr uint32_t kAudioStatusInputUnderflow = 0x01;
inline constexpr uint32_t kAudioStatusInputOverflow = 0x02;
inline constexpr uint32_t kAudioStatusOutputUnderflow = 0x04;
inline constexpr uint32_t kAudioStatusOutputOverflow = 0x08;
inline constexpr uint32_t kAudioStatusDropout = 0x20;

// What the stream callback answers.
enum AudioCallbackResult : int32_t { kAudioContinue = 0, kAudioComplete = 1, kAudioAbort = 2 };

struct AudioHostApiInfo {
    int32_t type = 0;
    std::string name;
    int32_t deviceCount = 0;
    int32_t defaultInputDevice = -1;   // device index, -1 none
    int32_t defaultOutputDevice = -1;
};

struct AudioDeviceInfo {
    std::string name;
    int32_t hostApi = 0;  // index of its host API
    int32_t maxInputChannels = 0;
    int32_t maxOutputChannels = 0;
    double defaultSampleRate = 44100.0;
    double defaultLowInputLatency = 0.0;  // seconds
    std::string usbPath;  // "vid_XXXX&pid_YYYY" when known, else empty
};

struct AudioStreamParameters {
    int32_t device = -1;
    int32_t channelCount = 0;
};

// Interleaved float input (null without input), interleaved float output, frames, status flags.
using AudioStreamCallbackFunction = int32_t (*)(const float* input, float* output, uint32_t frames,
                                                uint32_t statusFlags, void* user);
using AudioStreamFinishedFunction = void (*)(void* user);

class AudioDeviceLibrary {
public:
    virtual ~AudioDeviceLibrary() = default;

    // 0 on success.
    virtual int32_t Initialize() = 0;
    virtual void Terminate() = 0;
    // Negative on failure.
    virtual int32_t GetDeviceCount() = 0;
    virtual bool GetDeviceInfo(int32_t index, AudioDeviceInfo& info) = 0;
    virtual int32_t GetHostApiCount() = 0;
    virtual bool GetHostApiInfo(int32_t index, AudioHostApiInfo& info) = 0;
    // The index of the host API of the type, negative when none.
    virtual int32_t HostApiTypeToIndex(int32_t type) = 0;

    // One stream at a time. Null parameters: no such direction. 0 on success.
    virtual int32_t OpenStream(const AudioStreamParameters* input, const AudioStreamParameters* output,
                               double sampleRate, uint32_t framesPerBuffer, AudioStreamCallbackFunction callback,
                               void* user) = 0;
    virtual int32_t SetStreamFinishedCallback(AudioStreamFinishedFunction finished) = 0;
    virtual int32_t StartStream() = 0;
    // 1 active, 0 not, negative on error (no stream).
    virtual int32_t IsStreamActive() = 0;
    virtual int32_t AbortStream() = 0;
    virtual int32_t CloseStream() = 0;
};

// The library the engine uses: the one set for testing, else PortAudio's.
AudioDeviceLibrary& GetAudioDeviceLibrary();
// Null restores PortAudio's.
void SetAudioDeviceLibraryForTesting(AudioDeviceLibrary* library);

// The host APIs where the device of a controller row's host API type can be, in the order to look
// in them: JACK first (its server's device carries a card's ids only while the server runs on that
// card, and then holds the card), then the type's own host API where the library has one (kernel
// streaming's hw: devices; ASIO is never on this platform), then ALSA. Each index once.
std::vector<int32_t> RowHostApiSearchOrder(AudioDeviceLibrary& library, int32_t rowType);

// In-memory devices for tests.
class MemoryAudioDevices : public AudioDeviceLibrary {
public:
    struct OpenRecord {
        uint32_t timeMs = 0;  // the millisecond clock at the open
        double sampleRate = 0;
        uint32_t framesPerBuffer = 0;
        AudioStreamParameters input, output;
        bool hasInput = false, hasOutput = false;
        bool succeeded = false;
    };

    int32_t Initialize() override;
    void Terminate() override;
    int32_t GetDeviceCount() override;
    bool GetDeviceInfo(int32_t index, AudioDeviceInfo& info) override;
    int32_t GetHostApiCount() override;
    bool GetHostApiInfo(int32_t index, AudioHostApiInfo& info) override;
    int32_t HostApiTypeToIndex(int32_t type) override;
    int32_t OpenStream(const AudioStreamParameters* input, const AudioStreamParameters* output, double sampleRate,
                       uint32_t framesPerBuffer, AudioStreamCallbackFunction callback, void* user) override;
    int32_t SetStreamFinishedCallback(AudioStreamFinishedFunction finished) override;
    int32_t StartStream() override;
    int32_t IsStreamActive() override;
    int32_t AbortStream() override;
    int32_t CloseStream() override;

    // Adds a host API (its index is the order of adding) and a device of it; returns the index.
    int32_t AddHostApi(int32_t type, const std::string& name);
    int32_t AddDevice(const AudioDeviceInfo& info);
    // A sound card as the back ends list it, each adding its host API when there is none yet; each
    // returns the device's index. ALSA's hardware device "<card name>: USB Audio (hw:N,0)" with the
    // card's USB ids ("vid_XXXX&pid_YYYY", empty for a card that is no USB device); JACK's device
    // "system" of a server running on a card with those ids (empty: on a card without them, or on
    // the dummy back end).
    int32_t AddAlsaCard(const std::string& cardName, int32_t card, const std::string& usbIds, int32_t inputs,
                        int32_t outputs, double rate = 48000);
    int32_t AddJackServer(const std::string& usbIds, int32_t inputs, int32_t outputs, double rate = 48000);

    // Runs the callback for `blocks` blocks of the open stream's size (or `frames` when not 0) as
    // the device's audio thread, under the real-time guard; the output is appended to Captured().
    // The input is `inputSignal` (interleaved, looped) or silence. Returns the blocks run: fewer
    // when the stream is not started or the callback stopped it.
    int32_t Pump(int32_t blocks, uint32_t frames = 0, uint32_t statusFlags = 0);
    // Interleaved output of every pumped block, with the open stream's output channel count.
    const std::vector<float>& Captured() const { return mCaptured; }
    void ClearCaptured() { mCaptured.clear(); }
    int32_t OutputChannels() const { return mOutputChannels; }

    // Scripted failures: opens that fail from now on (counting down), rates that every open
    // refuses (0 none), a start that fails, Initialize's answer.
    int32_t mFailOpens = 0;
    double mRefusedRate = 0;
    bool mFailStart = false;
    int32_t mInitializeResult = 0;
    // Answers IsStreamActive with 0 while set, though the stream runs.
    bool mReportInactive = false;

    std::vector<float> mInputSignal;
    std::vector<OpenRecord> mOpens;
    int32_t mInitializeCount = 0, mTerminateCount = 0, mAbortCount = 0, mCloseCount = 0;
    bool mInitialised = false;

private:
    int32_t AddCardDevice(int32_t apiType, const char* apiName, const std::string& name, const std::string& usbIds,
                          int32_t inputs, int32_t outputs, double rate);

    std::vector<AudioHostApiInfo> mHostApis;
    std::vector<AudioDeviceInfo> mDevices;
    bool mStreamOpen = false;
    std::atomic<bool> mStreamRunning{false};
    AudioStreamCallbackFunction mCallback = nullptr;
    AudioStreamFinishedFunction mFinished = nullptr;
    void* mUser = nullptr;
    uint32_t mFramesPerBuffer = 0;
    int32_t mInputChannels = 0;
    int32_t mOutputChannels = 0;
    size_t mInputAt = 0;
    std::vector<float> mCaptured;
};

}  // namespace platform
