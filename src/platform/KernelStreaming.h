// The direct hardware back end: a host API of the audio device layer that talks to a controller's
// sound card itself instead of through PortAudio. A filter is a card (ALSA "hw:" PCM devices), its
// pins are the playback and capture PCMs, and audio moves in packets of one callback block: four
// per direction in flight, written and read without blocking, with poll telling which packet is
// done. On opening, the USB descriptors of the card (from sysfs) give the channel configurations of
// its audio input terminals, which are tried as the channel mask of the wave format before the
// format, plain-PCM and channel-count fallbacks. A processing thread, started behind a handshake and
// raised to SCHED_FIFO where that is permitted, runs the stream callback once per render packet;
// capture goes through a ring of 16 packets. The stream ends itself when one direction stalls, when
// the render packets lose their cadence or when the callback completes.
//
// KsDevice is the hardware: AlsaKsDevice is the machine's, MemoryKsDevice stands in for tests (it
// accepts the pins the test allows, records every pin it was asked for and delivers scripted or
// automatic packet events). KernelStreamingLibrary is the host API over a device.
//
// Threads: discovery, open, start, stop, abort and close run on one thread at a time (the GUI
// thread); the processing thread runs the callback. Stop asks the thread to end and joins it; a
// thread that does not end within the bound is logged and waited for still. Abort signals the wait
// first. Nothing is written anywhere outside the stream.
#pragma once

#include "platform/AudioDevice.h"
#include "platform/Threads.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// Sample format flags, as the device library numbers them.
enum KsSampleFormat : uint32_t {
    kKsFloat32 = 0x1,
    kKsInt32 = 0x2,
    kKsInt24 = 0x4,
    kKsInt16 = 0x8,
    kKsInt8 = 0x10,
    kKsUInt8 = 0x20,
};

inline constexpr uint16_t kKsWaveTagExtensible = 0xFFFE;
inline constexpr uint16_t kKsWaveTagPcm = 1;

// A wave format as a pin is asked for it.
struct KsWaveFormat {
    enum class SubFormat { None, Pcm, Float };
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t bytesPerSecond = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t extensionSize = 0;
    uint16_t validBits = 0;
    uint32_t channelMask = 0;
    SubFormat subFormat = SubFormat::None;
};

// The extensible format for the flag (1, 2, 4, 8 fill the sample layout; other flags keep the
// previous one), the rate cut to a whole number, the channels and the mask.
void KsFillWaveFormat(KsWaveFormat& format, uint32_t sampleFormat, double sampleRate, int32_t channels, uint32_t mask);
// The plain-PCM variant: tag 1, no extension, no valid bits, mask 0, no sub-format.
void KsMakePlainPcm(KsWaveFormat& format);
// The sample layout of a filled format as a format flag (16, 24 and 32 bits; 32 float or integer);
// 0 for any other.
uint32_t KsFormatOfWave(const KsWaveFormat& format);
// The bytes of one sample on the host side for the format that opened a pin: float and 32-bit 4,
// 24-bit 3, 16-bit 2.
int32_t KsSampleBytes(uint32_t sampleFormat);

// The USB ids of a device path: the hexadecimal numbers in the four characters after "vid_" and
// after "pid_", found in any case. False when either marker is missing.
bool KsParseUsbIds(const std::string& path, uint32_t& vendorId, uint32_t& productId);

// The channel masks to try: two of 0, then those of the USB device's input terminals.
struct UsbChannelConfigQuery {
    static constexpr uint32_t kMaxMasks = 32;
    uint32_t vendorId = 0;
    uint32_t productId = 0;
    uint32_t masks[kMaxMasks] = {};
    uint32_t count = 2;
};

// Appends the channel configuration of every input terminal of an audio-control interface in the
// USB configuration descriptor, while there is room; returns how many were added. The walk follows
// each descriptor's own length and ends at a length of 0 or at the end of the bytes.
uint32_t KsCollectInputTerminalMasks(const uint8_t* config, size_t length, UsbChannelConfigQuery& query);

// The processing thread's wait time-out: 2000 x the larger direction's frames / the whole rate in
// milliseconds, at least 1. 512 frames at 44100 Hz give 23 ms.
uint32_t KsWaitTimeoutMs(uint32_t inputFrames, uint32_t outputFrames, double sampleRate);

// What discovery tells of a filter.
struct KsFilterInfo {
    std::string path;  // the device path: the card, its name and its USB ids ("vid_XXXX&pid_YYYY")
    int32_t maxInputChannels = 0;
    int32_t maxOutputChannels = 0;
    uint32_t formats = 0;  // KsSampleFormat flags its pins offer
    double bestSampleRate = 44100.0;
};

// The wait's answers besides an event number (capture packet i, render packet 4 + i, abort 8).
inline constexpr int32_t kKsEventAbort = 8;
inline constexpr int32_t kKsWaitTimeout = -1;
inline constexpr int32_t kKsWaitFailed = -2;

// An opened pin: one direction of a filter in one wave format.
class KsPin {
public:
    virtual ~KsPin() = default;
    virtual bool Run() = 0;
    virtual void Pause() = 0;
    virtual void Stop() = 0;
    // Queues packet `index` (0 to 3): a render packet's bytes are played in turn; a capture packet
    // is filled in turn. Its event comes when the device is done with it.
    virtual bool Submit(int32_t index, uint8_t* data, uint32_t bytes) = 0;
};

class KsDevice {
public:
    virtual ~KsDevice() = default;
    virtual std::vector<KsFilterInfo> ListFilters() = 0;
    // The configuration descriptors of the connected USB devices with these ids.
    virtual std::vector<std::vector<uint8_t>> UsbConfigurationDescriptors(uint32_t vendorId, uint32_t productId) = 0;
    // A pin of the filter for the format, packets of `frames` frames; null when it is refused.
    virtual std::unique_ptr<KsPin> CreatePin(int32_t filter, bool capture, const KsWaveFormat& format, uint32_t frames) = 0;
    // Waits until a queued packet of either pin is done or the abort is signalled: the event, or
    // kKsWaitTimeout / kKsWaitFailed. Processing thread.
    virtual int32_t WaitForEvent(KsPin* capture, KsPin* render, uint32_t timeoutMs) = 0;
    // Any thread: the next wait answers kKsEventAbort. ResetAbort before a start.
    virtual void SignalAbort() = 0;
    virtual void ResetAbort() = 0;
};

class KsStream;

// The host API "Kernel streaming" over a device: its filters are the devices (named by their
// paths), and one callback stream at a time.
class KernelStreamingLibrary : public AudioDeviceLibrary {
public:
    explicit KernelStreamingLibrary(KsDevice& device);
    ~KernelStreamingLibrary() override;

    int32_t Initialize() override;
    void Terminate() override;
    int32_t GetDeviceCount() override;
    bool GetDeviceInfo(int32_t index, AudioDeviceInfo& info) override;
    int32_t GetHostApiCount() override { return 1; }
    bool GetHostApiInfo(int32_t index, AudioHostApiInfo& info) override;
    int32_t HostApiTypeToIndex(int32_t type) override { return type == kHostApiKernelStreaming ? 0 : -1; }
    int32_t OpenStream(const AudioStreamParameters* input, const AudioStreamParameters* output, double sampleRate,
                       uint32_t framesPerBuffer, AudioStreamCallbackFunction callback, void* user) override;
    int32_t SetStreamFinishedCallback(AudioStreamFinishedFunction finished) override;
    int32_t StartStream() override;
    int32_t IsStreamActive() override;
    int32_t AbortStream() override;
    int32_t CloseStream() override;
    // Stops after the packets in flight (the thread is asked and joined).
    int32_t StopStream();

    // The open stream, for tests; null when none.
    KsStream* GetStream() { return mStream.get(); }

private:
    KsDevice& mDevice;
    std::vector<KsFilterInfo> mFilters;
    std::unique_ptr<KsStream> mStream;
};

// One stream: its pins, packets, capture ring and processing thread.
class KsStream {
public:
    // How long a stop waits for the thread before it logs that it still waits.
    static constexpr uint32_t kStopBoundMs = 2000;
    static constexpr int32_t kPackets = 4;
    static constexpr int32_t kRingPackets = 16;
    static constexpr int32_t kStallLimit = 32;

    KsStream(KsDevice& device, AudioStreamCallbackFunction callback, void* user);
    ~KsStream();
    KsStream(const KsStream&) = delete;
    KsStream& operator=(const KsStream&) = delete;

    // Finds the pins (masks, formats and channel counts in their order) and makes the buffers; 0,
    // or -1 when no pin was found for a direction asked for.
    // A filter of null leaves its direction out.
    int32_t Open(int32_t inputFilterIndex, const KsFilterInfo* inputFilter, int32_t inputChannels, int32_t outputFilterIndex,
                 const KsFilterInfo* outputFilter, int32_t outputChannels, double sampleRate, uint32_t framesPerBuffer);
    int32_t Start();
    int32_t Stop();
    int32_t Abort();
    bool IsActive() const { return mActive.load(); }
    bool IsStarted() const { return mStarted.load(); }
    void SetFinishedCallback(AudioStreamFinishedFunction finished) { mFinished = finished; }

    int32_t DeviceInputChannels() const { return mDeviceInputChannels; }
    int32_t DeviceOutputChannels() const { return mDeviceOutputChannels; }
    uint32_t WaitTimeoutMs() const { return mTimeoutMs; }
    const UsbChannelConfigQuery& Query() const { return mQuery; }

private:
    std::unique_ptr<KsPin> FindPin(int32_t filterIndex, const KsFilterInfo& filter, bool capture, int32_t channels,
                                   double sampleRate, KsWaveFormat& used);
    void ProcessingThread();
    // Hands the callback one block (input from the captured device frames, output into the render
    // packet) under the real-time guard; its answer.
    int32_t RunCallback(uint8_t* captured, uint8_t* renderPacket);
    // Waits for the thread to end (after the bound it logs and asks harder with the abort), then
    // joins it.
    void EndThread();

    KsDevice& mDevice;
    AudioStreamCallbackFunction mCallback;
    void* mUser;
    AudioStreamFinishedFunction mFinished = nullptr;
    UsbChannelConfigQuery mQuery;

    std::unique_ptr<KsPin> mCapture, mRender;
    KsWaveFormat mCaptureFormat, mRenderFormat;
    uint32_t mCaptureSampleFormat = 0, mRenderSampleFormat = 0;
    int32_t mInputChannels = 0, mOutputChannels = 0;
    int32_t mDeviceInputChannels = 0, mDeviceOutputChannels = 0;
    int32_t mInputSampleBytes = 0, mOutputSampleBytes = 0;
    uint32_t mFrames = 0;
    uint32_t mInputPacketBytes = 0, mOutputPacketBytes = 0;
    uint32_t mTimeoutMs = 1;

    std::vector<uint8_t> mHostBuffer;  // the four capture packets, then the four render packets
    std::vector<uint8_t> mRing;        // 16 capture packets
    std::vector<float> mInputFloats, mOutputFloats;

    std::atomic<bool> mStarted{false}, mActive{false}, mStopRequested{false}, mAbortRequested{false};
    std::mutex mStartGate;  // held by the starter until the thread may process
    Thread mThread;
};

// The machine's cards, for the device layer's kernel-streaming host API.
KsDevice& AlsaKernelStreamingDevice();

// In-memory hardware for tests.
class MemoryKsDevice : public KsDevice {
public:
    struct PinRequest {
        int32_t filter;
        bool capture;
        KsWaveFormat format;
    };

    std::vector<KsFilterInfo> ListFilters() override { return filters; }
    std::vector<std::vector<uint8_t>> UsbConfigurationDescriptors(uint32_t vendorId, uint32_t productId) override;
    std::unique_ptr<KsPin> CreatePin(int32_t filter, bool capture, const KsWaveFormat& format, uint32_t frames) override;
    int32_t WaitForEvent(KsPin* capture, KsPin* render, uint32_t timeoutMs) override;
    void SignalAbort() override { mAbort.Set(); }
    void ResetAbort() override { mAbort.Reset(); }

    // Adds events for the processing thread's waits; until they are all taken the waits answer only
    // these (kKsWaitTimeout entries pass as time-outs).
    void Script(std::initializer_list<int32_t> events);
    // True once the thread has taken every scripted event and waits again.
    bool ScriptTaken();
    // The time-outs the waits were given, and the render bytes each render packet carried.
    std::vector<uint32_t> WaitTimeouts();
    std::vector<std::vector<uint8_t>> RenderedPackets();

    std::vector<KsFilterInfo> filters;
    // USB devices: ids and their configuration descriptor.
    struct UsbDevice {
        uint32_t vendorId, productId;
        std::vector<uint8_t> config;
    };
    std::vector<UsbDevice> usbDevices;
    // Whether a pin is accepted; every request is recorded.
    std::function<bool(const PinRequest&)> accept = [](const PinRequest&) { return true; };
    std::vector<PinRequest> requests;
    // Bytes a capture packet is filled with (repeated), device frames of the pin's format.
    std::vector<uint8_t> captureBytes;
    // After the script: complete the queued packets one by one (capture and render in turn) instead
    // of waiting for the time-out.
    std::atomic<bool> autoComplete{false};

private:
    class Pin;
    std::mutex mMutex;
    std::vector<int32_t> mScript;
    size_t mScriptAt = 0;
    bool mWaitingAfterScript = false;
    bool mCaptureTurn = false;
    std::vector<uint32_t> mTimeouts;
    std::vector<std::vector<uint8_t>> mRendered;
    Event mAbort{true};
};

}  // namespace platform
