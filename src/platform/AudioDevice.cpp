/*
 * Gives the program one list of audio devices and one stream at a time, whichever library a device
 * belongs to. PortAudioLibrary numbers PortAudio's devices and host APIs first and the
 * kernel-streaming ones behind them, translates indices at that border, and after an open sends
 * each stream call to the side that owns the stream. MemoryAudioDevices offers the same interface
 * from lists filled by its caller and runs the callback when Pump is called. GetAudioDeviceLibrary
 * picks the library, where one set for testing takes precedence.
 */
#include "platform/AudioDevice.h"

#include "platform/KernelStreaming.h"
#include "platform/RealtimeGuard.h"
#include "platform/SoundCards.h"
#include "platform/Threads.h"
#include "platform/WaveOut.h"

#include <portaudio.h>

#include <algorithm>
#include <map>

namespace platform {

namespace {

// The four underflow and overflow bits; Trampoline adds kAudioStatusDropout when at least one is
// set.
constexpr uint32_t kDropoutFlags =
    kAudioStatusInputUnderflow | kAudioStatusInputOverflow | kAudioStatusOutputUnderflow | kAudioStatusOutputOverflow;

// PortAudio's host APIs, and after them the program's own kernel-streaming host API over the
// machine's cards: its devices follow PortAudio's in the device list.
class PortAudioLibrary : public AudioDeviceLibrary {
public:
    int32_t Initialize() override {
        SilenceAudioLibraryChatter();
        // PortAudio's result alone decides; nothing the kernel-streaming side reports makes the
        // initialisation fail.
        if (Pa_Initialize() != paNoError) return -1;
        mKernelStreaming.Initialize();
        // Clients may have changed since the last initialisation, so the next JACK device looked
        // at asks for them again.
        mJackIdsRead = false;
        return 0;
    }
    void Terminate() override {
        mKernelStreaming.Terminate();
        Pa_Terminate();
        mJackIds.clear();
        mJackIdsRead = false;
    }
    int32_t GetDeviceCount() override {
        const int32_t count = Pa_GetDeviceCount();
        // A negative count is PortAudio's error code and is passed on without adding to it. With 6
        // PortAudio devices and 2 others the result is 8, and indices 6 and 7 belong to the
        // kernel-streaming side.
        return count < 0 ? count : count + mKernelStreaming.GetDeviceCount();
    }

    bool GetDeviceInfo(int32_t index, AudioDeviceInfo& info) override {
        // The index within the kernel-streaming devices; negative for a device of PortAudio. With
        // 6 PortAudio devices, 7 becomes 1 and 2 becomes -4.
        const int32_t own = index - Pa_GetDeviceCount();
        if (own >= 0) {
            if (!mKernelStreaming.GetDeviceInfo(own, info)) return false;
            // Replaces what the kernel-streaming side filled in by the place its host API has in
            // the combined list, right after PortAudio's.
            info.hostApi = Pa_GetHostApiCount();
            return true;
        }
        const PaDeviceInfo* device = Pa_GetDeviceInfo(index);
        if (!device) return false;
        info.name = device->name ? device->name : "";
        info.hostApi = device->hostApi;
        info.maxInputChannels = device->maxInputChannels;
        info.maxOutputChannels = device->maxOutputChannels;
        info.defaultSampleRate = device->defaultSampleRate;
        info.defaultLowInputLatency = device->defaultLowInputLatency;
        // Cleared because info may come in used; the ids are then filled for ALSA devices from the
        // device name and for JACK devices from the client table, and stay empty for other host
        // APIs.
        info.usbPath.clear();
        const PaHostApiInfo* api = Pa_GetHostApiInfo(device->hostApi);
        if (api && api->type == paALSA) info.usbPath = UsbIdsOfName(info.name);
        if (api && api->type == paJACK) info.usbPath = JackClientUsbIds(info.name);
        return true;
    }

    int32_t GetHostApiCount() override {
        const int32_t count = Pa_GetHostApiCount();
        // The + 1 is the kernel-streaming host API, which is counted whether or not it has
        // devices.
        return count < 0 ? count : count + 1;
    }

    bool GetHostApiInfo(int32_t index, AudioHostApiInfo& info) override {
        const int32_t ownIndex = Pa_GetHostApiCount();
        if (index == ownIndex) {
            if (!mKernelStreaming.GetHostApiInfo(0, info)) return false;
            const int32_t first = Pa_GetDeviceCount();
            // Its default devices are numbered from 0 and have to move behind PortAudio's: with 6
            // of those, 1 becomes 7. A negative value means no default and stays as it is.
            if (info.defaultInputDevice >= 0) info.defaultInputDevice += first;
            if (info.defaultOutputDevice >= 0) info.defaultOutputDevice += first;
            return true;
        }
        const PaHostApiInfo* api = Pa_GetHostApiInfo(index);
        if (!api) return false;
        info.type = api->type;
        info.name = api->name ? api->name : "";
        info.deviceCount = api->deviceCount;
        info.defaultInputDevice = api->defaultInputDevice;
        info.defaultOutputDevice = api->defaultOutputDevice;
        return true;
    }

    int32_t HostApiTypeToIndex(int32_t type) override {
        // Answered here, so that the type leads to the kernel-streaming entry at the end of the
        // list. For other types PortAudio returns a negative code when it lacks the host API.
        if (type == kHostApiKernelStreaming) return Pa_GetHostApiCount();
        return Pa_HostApiTypeIdToHostApiIndex(static_cast<PaHostApiTypeId>(type));
    }

    int32_t OpenStream(const AudioStreamParameters* input, const AudioStreamParameters* output, double sampleRate,
                       uint32_t framesPerBuffer, AudioStreamCallbackFunction callback, void* user) override {
        // One stream at a time, of either kind: the later calls take no handle and could not tell
        // two streams apart.
        if (mStream || mOwnStream) return -1;
        // A stream of the kernel-streaming devices opens through that host API.
        const int32_t first = Pa_GetDeviceCount();
        const bool ownIn = input && input->device >= first, ownOut = output && output->device >= first;
        if (ownIn || ownOut) {
            // Input and output must lie on the same side, as a single stream cannot span the two
            // libraries.
            if ((input && !ownIn) || (output && !ownOut)) return -1;
            // Copies, because the device numbers are shifted below and the caller's parameters are
            // const. A direction that was not asked for is shifted too, but is passed as null.
            AudioStreamParameters in = input ? *input : AudioStreamParameters{}, out = output ? *output : AudioStreamParameters{};
            in.device -= first;
            out.device -= first;
            if (mKernelStreaming.OpenStream(input ? &in : nullptr, output ? &out : nullptr, sampleRate, framesPerBuffer,
                                            callback, user) != 0)
                return -1;
            // Set after a successful open only; from here on the stream calls go to
            // mKernelStreaming until CloseStream.
            mOwnStream = true;
            return 0;
        }
        PaStreamParameters in{}, out{};
        auto fill = [](PaStreamParameters& p, const AudioStreamParameters& from) {
            p.device = from.device;
            p.channelCount = from.channelCount;
            // Without the non-interleaved flag PortAudio hands over one interleaved float buffer
            // for each direction, which Trampoline's casts rely on.
            p.sampleFormat = paFloat32;
            // Asks for the lowest latency; PortAudio raises it to what the device can do.
            p.suggestedLatency = 0;
            p.hostApiSpecificStreamInfo = nullptr;
        };
        if (input) fill(in, *input);
        if (output) fill(out, *output);
        // Stored before the open, because Trampoline reads both through the library pointer once
        // the stream runs.
        mCallback = callback;
        mUser = user;
        const PaError error = Pa_OpenStream(&mStream, input ? &in : nullptr, output ? &out : nullptr, sampleRate,
                                            framesPerBuffer, paNoFlag, &PortAudioLibrary::Trampoline, this);
        if (error != paNoError) {
            // mStream must be null after a failed open, as the other calls take a non-null value
            // for an open stream.
            mStream = nullptr;
            return -1;
        }
        return 0;
    }

    int32_t SetStreamFinishedCallback(AudioStreamFinishedFunction finished) override {
        if (mOwnStream) return mKernelStreaming.SetStreamFinishedCallback(finished);
        if (!mStream) return -1;
        // Stored before the registration, so that FinishedTrampoline finds it from the first call
        // on.
        mFinished = finished;
        return Pa_SetStreamFinishedCallback(mStream, &PortAudioLibrary::FinishedTrampoline) == paNoError ? 0 : -1;
    }
    int32_t StartStream() override {
        if (mOwnStream) return mKernelStreaming.StartStream();
        return mStream && Pa_StartStream(mStream) == paNoError ? 0 : -1;
    }
    int32_t IsStreamActive() override {
        if (mOwnStream) return mKernelStreaming.IsStreamActive();
        // PortAudio's own answer is passed on: 1 while active, 0 when not, negative for an error.
        // Without a stream the answer is -1.
        return mStream ? Pa_IsStreamActive(mStream) : -1;
    }
    int32_t AbortStream() override {
        if (mOwnStream) return mKernelStreaming.AbortStream();
        return mStream && Pa_AbortStream(mStream) == paNoError ? 0 : -1;
    }
    int32_t CloseStream() override {
        if (mOwnStream) {
            // Cleared whatever the close returns, so a failed close does not block the next
            // OpenStream. The PortAudio branch drops its handle in the same way.
            mOwnStream = false;
            return mKernelStreaming.CloseStream();
        }
        if (!mStream) return -1;
        const PaError error = Pa_CloseStream(mStream);
        mStream = nullptr;
        return error == paNoError ? 0 : -1;
    }

private:
    // A JACK device's ids: PortAudio's JACK devices are the server's clients, asked once after
    // each initialisation (and only when a JACK device is looked at).
    std::string JackClientUsbIds(const std::string& client) {
        // A flag and not a test for an empty map, so a server without matching clients is not
        // asked again for each device.
        if (!mJackIdsRead) {
            mJackIds = UsbIdsOfJackClients();
            mJackIdsRead = true;
        }
        const auto found = mJackIds.find(client);
        return found == mJackIds.end() ? std::string() : found->second;
    }

    // PortAudio takes a plain function pointer, so the library object travels as the user argument
    // and is cast back here. Runs on PortAudio's audio thread, where waiting or allocating can
    // cause a dropout.
    static int Trampoline(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                          PaStreamCallbackFlags flags, void* self) {
        auto* library = static_cast<PortAudioLibrary*>(self);
        // The bits pass through unchanged, so the kAudioStatus constants in kDropoutFlags have to
        // equal PortAudio's flag values.
        uint32_t status = static_cast<uint32_t>(flags);
        if (status & kDropoutFlags) status |= kAudioStatusDropout;
        // Lives until the callback has returned, so the whole callback runs inside the scope.
        RealtimeThreadScope realtime;
        return library->mCallback(static_cast<const float*>(input), static_cast<float*>(output),
                                  static_cast<uint32_t>(frames), status, library->mUser);
    }
    static void FinishedTrampoline(void* self) {
        auto* library = static_cast<PortAudioLibrary*>(self);
        if (library->mFinished) library->mFinished(library->mUser);
    }

    PaStream* mStream = nullptr;
    AudioStreamCallbackFunction mCallback = nullptr;
    AudioStreamFinishedFunction mFinished = nullptr;
    void* mUser = nullptr;
    // Initialised and terminated along with PortAudio, and asked for the devices and streams
    // behind PortAudio's range.
    KernelStreamingLibrary mKernelStreaming{AlsaKernelStreamingDevice()};
    bool mOwnStream = false;
    std::map<std::string, std::string> mJackIds;
    bool mJackIdsRead = false;
};

// Built at the first use, so a program that sets a test library beforehand and keeps it does not
// construct this one.
PortAudioLibrary& ThePortAudioLibrary() {
    static PortAudioLibrary library;
    return library;
}

// Null means the real library. The pointer is not owned, so the test library must outlive its use.
std::atomic<AudioDeviceLibrary*> gTestLibrary{nullptr};

}  // namespace

AudioDeviceLibrary& GetAudioDeviceLibrary() {
    // Read at each call: a switch takes effect for later calls, while references handed out before
    // still point to the former library.
    if (AudioDeviceLibrary* test = gTestLibrary.load()) return *test;
    return ThePortAudioLibrary();
}

void SetAudioDeviceLibraryForTesting(AudioDeviceLibrary* library) { gTestLibrary.store(library); }

std::vector<int32_t> RowHostApiSearchOrder(AudioDeviceLibrary& library, int32_t rowType) {
    std::vector<int32_t> order;
    // JACK is tried first, then the row's own type, then ALSA. Missing host APIs (negative index)
    // and repeats are skipped: with JACK at 2 and ALSA at 0, a row of type ALSA gives {2, 0}, and
    // a row whose type is at 3 gives {2, 3, 0}.
    for (int32_t type : {static_cast<int32_t>(kHostApiJack), rowType, static_cast<int32_t>(kHostApiAlsa)}) {
        const int32_t index = library.HostApiTypeToIndex(type);
        if (index >= 0 && std::find(order.begin(), order.end(), index) == order.end()) order.push_back(index);
    }
    return order;
}

// ---------------------------------------------------------------------------------------------
// MemoryAudioDevices

int32_t MemoryAudioDevices::Initialize() {
    // Counted on failure too, so a test can see each attempt. A failing result leaves mInitialised
    // as it was.
    ++mInitializeCount;
    if (mInitializeResult == 0) mInitialised = true;
    return mInitializeResult;
}

void MemoryAudioDevices::Terminate() {
    ++mTerminateCount;
    mInitialised = false;
}

// Before Initialize the count is -1, which a caller sees as an error, as with PortAudio's negative
// codes.
int32_t MemoryAudioDevices::GetDeviceCount() { return mInitialised ? static_cast<int32_t>(mDevices.size()) : -1; }

bool MemoryAudioDevices::GetDeviceInfo(int32_t index, AudioDeviceInfo& info) {
    if (index < 0 || index >= static_cast<int32_t>(mDevices.size())) return false;
    info = mDevices[static_cast<size_t>(index)];
    return true;
}

int32_t MemoryAudioDevices::GetHostApiCount() { return static_cast<int32_t>(mHostApis.size()); }

bool MemoryAudioDevices::GetHostApiInfo(int32_t index, AudioHostApiInfo& info) {
    if (index < 0 || index >= static_cast<int32_t>(mHostApis.size())) return false;
    info = mHostApis[static_cast<size_t>(index)];
    return true;
}

int32_t MemoryAudioDevices::HostApiTypeToIndex(int32_t type) {
    // The first entry of a type wins if a type was added twice.
    for (size_t i = 0; i < mHostApis.size(); ++i)
        if (mHostApis[i].type == type) return static_cast<int32_t>(i);
    return -1;
}

int32_t MemoryAudioDevices::AddHostApi(int32_t type, const std::string& name) {
    AudioHostApiInfo api;
    api.type = type;
    api.name = name;
    mHostApis.push_back(api);
    return static_cast<int32_t>(mHostApis.size() - 1);
}

int32_t MemoryAudioDevices::AddDevice(const AudioDeviceInfo& info) {
    mDevices.push_back(info);
    const auto index = static_cast<int32_t>(mDevices.size() - 1);
    // A device whose host API is unknown is still listed, but no host API counts it or takes it as
    // default.
    if (info.hostApi >= 0 && info.hostApi < static_cast<int32_t>(mHostApis.size())) {
        AudioHostApiInfo& api = mHostApis[static_cast<size_t>(info.hostApi)];
        ++api.deviceCount;
        // The first device with inputs becomes the default input and keeps that place; the output
        // default below is chosen separately, so the two may be different devices.
        if (api.defaultInputDevice < 0 && info.maxInputChannels > 0) api.defaultInputDevice = index;
        if (api.defaultOutputDevice < 0 && info.maxOutputChannels > 0) api.defaultOutputDevice = index;
    }
    return index;
}

int32_t MemoryAudioDevices::AddCardDevice(int32_t apiType, const char* apiName, const std::string& name,
                                          const std::string& usbIds, int32_t inputs, int32_t outputs, double rate) {
    AudioDeviceInfo info;
    info.name = name;
    info.hostApi = HostApiTypeToIndex(apiType);
    // The host API is added with the first card of its type; later cards join it, and apiName is
    // then not used.
    if (info.hostApi < 0) info.hostApi = AddHostApi(apiType, apiName);
    info.maxInputChannels = inputs;
    info.maxOutputChannels = outputs;
    info.defaultSampleRate = rate;
    info.usbPath = usbIds;
    return AddDevice(info);
}

int32_t MemoryAudioDevices::AddAlsaCard(const std::string& cardName, int32_t card, const std::string& usbIds,
                                        int32_t inputs, int32_t outputs, double rate) {
    // Builds the name in ALSA's style: cardName "Deck" and card 1 give "Deck: USB Audio (hw:1,0)".
    return AddCardDevice(kHostApiAlsa, "ALSA", cardName + ": USB Audio (hw:" + std::to_string(card) + ",0)", usbIds, inputs,
                         outputs, rate);
}

int32_t MemoryAudioDevices::AddJackServer(const std::string& usbIds, int32_t inputs, int32_t outputs, double rate) {
    return AddCardDevice(kHostApiJack, "JACK Audio Connection Kit", "system", usbIds, inputs, outputs, rate);
}

int32_t MemoryAudioDevices::OpenStream(const AudioStreamParameters* input, const AudioStreamParameters* output,
                                       double sampleRate, uint32_t framesPerBuffer,
                                       AudioStreamCallbackFunction callback, void* user) {
    OpenRecord record;
    record.timeMs = MillisecondClock();
    record.sampleRate = sampleRate;
    record.framesPerBuffer = framesPerBuffer;
    if (input) record.input = *input, record.hasInput = true;
    if (output) record.output = *output, record.hasOutput = true;
    // An open is refused before initialisation, while a stream is open, while mFailOpens is above
    // zero, at exactly mRefusedRate (0 refuses no rate), or without any direction.
    const bool refused = !mInitialised || mStreamOpen || mFailOpens > 0 || (mRefusedRate != 0 && sampleRate == mRefusedRate) ||
                         (!input && !output);
    // Counted down after the decision and by every attempt: with mFailOpens at 2 the next two
    // opens fail and the third may succeed.
    if (mFailOpens > 0) --mFailOpens;
    record.succeeded = !refused;
    // Refused attempts are recorded as well, with succeeded false, so a test can follow the order
    // of retries.
    mOpens.push_back(record);
    if (refused) return -1;
    mStreamOpen = true;
    mCallback = callback;
    mUser = user;
    mFramesPerBuffer = framesPerBuffer;
    mInputChannels = input ? input->channelCount : 0;
    mOutputChannels = output ? output->channelCount : 0;
    // The finished callback belongs to one stream, so it has to be set again after each open.
    mFinished = nullptr;
    return 0;
}

int32_t MemoryAudioDevices::SetStreamFinishedCallback(AudioStreamFinishedFunction finished) {
    if (!mStreamOpen) return -1;
    mFinished = finished;
    return 0;
}

int32_t MemoryAudioDevices::StartStream() {
    // With mFailStart set the stream stays open but does not run, and the caller still has to
    // close it.
    if (!mStreamOpen || mFailStart) return -1;
    mStreamRunning.store(true);
    return 0;
}

int32_t MemoryAudioDevices::IsStreamActive() {
    if (!mStreamOpen) return -1;
    // mReportInactive makes a started stream answer 0 although Pump would still run it.
    return mStreamRunning.load() && !mReportInactive ? 1 : 0;
}

int32_t MemoryAudioDevices::AbortStream() {
    ++mAbortCount;
    if (!mStreamOpen) return -1;
    // The exchange lets a single abort see the running state, so the finished callback runs once
    // for it; aborting an open stream that is already stopped returns 0 without a call.
    if (mStreamRunning.exchange(false) && mFinished) mFinished(mUser);
    return 0;
}

int32_t MemoryAudioDevices::CloseStream() {
    ++mCloseCount;
    if (!mStreamOpen) return -1;
    // Unlike AbortStream, closing a running stream does not call mFinished.
    mStreamRunning.store(false);
    mStreamOpen = false;
    mCallback = nullptr;
    return 0;
}

int32_t MemoryAudioDevices::Pump(int32_t blocks, uint32_t frames, uint32_t statusFlags) {
    // Zero means the block size given to OpenStream.
    if (frames == 0) frames = mFramesPerBuffer;
    // Interleaved samples: 256 frames of 2 channels make 512 floats, and a direction with no
    // channels gets an empty buffer.
    std::vector<float> in(static_cast<size_t>(frames) * static_cast<size_t>(std::max(mInputChannels, 0)));
    std::vector<float> out(static_cast<size_t>(frames) * static_cast<size_t>(std::max(mOutputChannels, 0)));
    int32_t run = 0;
    for (; run < blocks; ++run) {
        // Tested before each block, since a callback may have changed the stream's state during
        // the block before.
        if (!mStreamOpen || !mStreamRunning.load() || !mCallback) break;
        for (float& v : in) {
            // The signal is laid over the interleaved samples and repeats; mInputAt keeps its
            // place across blocks and calls. A signal of 3 values fills 4 samples with values 0,
            // 1, 2, 0, and the next block starts at value 1.
            v = mInputSignal.empty() ? 0.0f : mInputSignal[mInputAt];
            if (!mInputSignal.empty()) mInputAt = (mInputAt + 1) % mInputSignal.size();
        }
        // Old memory in the output buffer shows up when the callback leaves samples unwritten.
        std::fill(out.begin(), out.end(), 12345.0f);
        int32_t result;
        {
            // The scope ends before the capture below, which may allocate memory.
            RealtimeThreadScope realtime;
            result = mCallback(mInputChannels > 0 ? in.data() : nullptr, out.data(), frames, statusFlags, mUser);
        }
        // Captured before the result is looked at, so the block in which the callback ends the
        // stream is kept too.
        mCaptured.insert(mCaptured.end(), out.begin(), out.end());
        if (result != kAudioContinue) {
            mStreamRunning.store(false);
            if (mFinished) mFinished(mUser);
            // The break skips the loop's own increment, so the final block is counted here: if the
            // second of 4 blocks ends the stream, 2 is returned.
            ++run;
            break;
        }
    }
    return run;
}

}  // namespace platform
