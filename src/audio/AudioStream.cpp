/*
 * Turns a controller row into a running audio stream and moves each device block through the
 * mixer. OpenRowAudioDevice settles the block size first, because EnsureMixBuffers fixes
 * gMixBlockFrames and OpenAudioStream uses it both for the stream and for the channel buffers.
 * AudioStreamCallback then splits the input into gDeviceInputBlock, runs the process function and
 * joins gDeviceOutputBlock under a fade level. CloseAudioStream undoes the open in reverse, and
 * the g-prefixed globals carry the state between the opening side and the callback.
 */
#include "audio/AudioStream.h"

#include "MessageIds.h"
#include "audio/MixerCallback.h"
#include "audio/NativeMixer.h"
#include "controllers/ControllerTable.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "effects/SineTables.h"
#include "platform/AudioDevice.h"
#include "platform/Threads.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

std::atomic<StreamProcessFunction> gStreamProcessFunction{nullptr};
std::atomic<StreamErrorCallback> gStreamErrorCallback{nullptr};
AudioChannelBlock gDeviceInputBlock;
AudioChannelBlock gDeviceOutputBlock;
StreamTiming gStreamTiming;
bool gAudioLibraryInitialised = false;
std::atomic<bool> gStreamRunning{false};
std::atomic<bool> gStreamStopping{false};
std::atomic<bool> gStreamRestartRequested{false};
std::atomic<bool> gFirstCallback{false};
// The wanted block size, which gMixBlockFrames takes over once EnsureMixBuffers has clamped it and
// made the buffers. Changing this value alone does nothing to a stream that is already open.
int32_t gAudioBufferSizeFrames = kDefaultBufferFrames;
// Zero means that no mix buffers exist.
int32_t gMixBlockFrames = 0;
int32_t gSampleRate = 44100;
// Zero leaves the choice to the device's default rate; any other value overrides it in
// OpenAudioStream.
int32_t gRowSampleRate = 0;
MixBuffers gMixBuffers;

namespace {

constexpr int32_t kMinBlockFrames = 32;

// The steady clock does not jump when the wall clock is set, so the differences between two
// readings stay usable as durations.
int64_t CounterNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// With the frequency of 1000000000 a delta of 5000000 gives 5000000 * 1000 / 1000000000 = 5 ms.
double CounterMs(int64_t delta) { return static_cast<double>(delta) * 1000.0 / static_cast<double>(gStreamTiming.counterFrequency); }

std::string Lower(std::string text) {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which bytes above 127 would be in a signed char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The channel counts of the open stream, zero while a direction is closed. OpenAudioStream sets
// them before AllocateDeviceChannelBuffers, which reads them instead of taking them as arguments.
int32_t gDeviceInputChannels = 0;
int32_t gDeviceOutputChannels = 0;

}  // namespace

int32_t BoundedBlockFrames(int32_t frames) { return std::clamp(frames, kMinBlockFrames, kMaxStreamFrames); }

// The 0.5 rounds to the nearest frame. 10 ms at 48000 Hz is 480 frames, a multiple of 48, and is
// kept; 10 ms at 44100 Hz is 441, a multiple of neither, and becomes (441 + 31) / 32 * 32 = 448.
// At rates other than the three tested the rounded count is returned as it is.
int32_t BlockFramesForLatency(double latencySeconds, int32_t rate) {
    int32_t frames = static_cast<int32_t>(latencySeconds * rate + 0.5);
    int32_t multiples[2] = {0, 0};
    if (rate == 44100 || rate == 48000) multiples[0] = 48, multiples[1] = 32;
    else if (rate == 96000) multiples[0] = 96, multiples[1] = 32;
    else return frames;
    for (int32_t m : multiples)
        if (frames % m == 0) return frames;
    return (frames + 31) / 32 * 32;
}

// Resetting gMixBlockFrames along with the pointers makes the next EnsureMixBuffers allocate again
// even when the wanted size has not changed. The audio thread must no longer be rendering, which
// is why DisconnectAudio closes the stream first.
void FreeMixBuffers() {
    for (float** buffer : {&gMixBuffers.samplePlayer, &gMixBuffers.masterTap, &gMixBuffers.cue, &gMixBuffers.master,
                           &gMixBuffers.silence}) {
        delete[] *buffer;
        *buffer = nullptr;
    }
    gMixBuffers.frames = 0;
    gMixBlockFrames = 0;
}

void EnsureMixBuffers() {
    gAudioBufferSizeFrames = BoundedBlockFrames(gAudioBufferSizeFrames);
    // Compares with the device block size and not with gMixBuffers.frames, which is smaller for
    // long blocks and would force a new allocation on each call.
    if (gAudioBufferSizeFrames == gMixBlockFrames && gMixBuffers.master) return;
    FreeMixBuffers();
    // The buffers stop at kMaxMixFrames while gMixBlockFrames keeps the full device block: a
    // wanted 2048 gives buffers of 1024 frames, 2048 floats each, and a stream block of 2048.
    const int32_t frames = std::min(gAudioBufferSizeFrames, kMaxMixFrames);
    const auto stereo = 2 * static_cast<size_t>(frames);
    gMixBuffers.samplePlayer = new float[stereo]();
    gMixBuffers.masterTap = new float[stereo]();
    gMixBuffers.cue = new float[stereo]();
    gMixBuffers.master = new float[stereo]();
    gMixBuffers.silence = new float[stereo]();
    gMixBuffers.frames = frames;
    // Set last, since FreeMixBuffers above has just cleared it.
    gMixBlockFrames = gAudioBufferSizeFrames;
}

// Frees the old buffers first, so repeated calls do not leak. Channel slots past the count stay
// null, and the callback renders a null slot as silence.
void AllocateDeviceChannelBuffers(int32_t frames) {
    FreeDeviceChannelBuffers();
    auto setUp = [frames](AudioChannelBlock& block, int32_t channels) {
        block.channelCount = std::min(channels, AudioChannelBlock::kMaxChannels);
        // The callback divides this back into frames to learn its capacity: 512 frames are stored
        // as 2048 bytes.
        block.bytesPerChannel = frames * static_cast<int32_t>(sizeof(float));
        block.one = 1;
        for (int32_t k = 0; k < block.channelCount; ++k) block.channels[k] = new float[static_cast<size_t>(frames)]();
    };
    setUp(gDeviceOutputBlock, gDeviceOutputChannels);
    setUp(gDeviceInputBlock, gDeviceInputChannels);
}

void FreeDeviceChannelBuffers() {
    for (AudioChannelBlock* block : {&gDeviceInputBlock, &gDeviceOutputBlock}) {
        // Walks all the slots and not just channelCount of them; deleting a null pointer does
        // nothing, so a second call is harmless.
        for (float*& channel : block->channels) {
            delete[] channel;
            channel = nullptr;
        }
        block->channelCount = 0;
        block->bytesPerChannel = 0;
        block->one = 0;
    }
}

// Reads gSampleRate, so it belongs after the open has settled the rate, including a fallback to
// 44100 Hz.
void SetDeckSampleRates() { RebuildEffectSineTables(static_cast<uint32_t>(gSampleRate)); }

uint32_t GetStreamCounterDelta() {
    if (!gStreamRunning.load()) return 0;
    // The subtraction is unsigned, so the difference stays right when the millisecond clock wraps
    // between the two readings.
    return gStreamTiming.callbackTimeMs - gStreamTiming.startTimeMs;
}

void RequestStreamRestart(intptr_t) {
    // The exchange lets one caller through and drops further requests until an open or a close
    // clears the flag, so a burst of failures posts a single restart message.
    if (gStreamRestartRequested.exchange(true)) return;
    PostBusMessage(kRestartStream, 0, 0);
}

// Loads the callback once into a local, so that DisconnectAudio clearing it between the test and
// the call cannot lead to a call through null.
void StreamFinishedCallback(void* user) {
    if (StreamErrorCallback callback = gStreamErrorCallback.load()) callback(reinterpret_cast<intptr_t>(user));
}

void CloseAudioStream() {
    if (!gAudioLibraryInitialised) return;
    platform::AudioDeviceLibrary& library = platform::GetAudioDeviceLibrary();
    // Raised before the stream is aborted, so a callback still running takes the fade-out path
    // instead of playing at full level.
    gStreamStopping.store(true);
    gStreamRestartRequested.store(false);
    gStreamProcessFunction.store(nullptr);
    library.AbortStream();
    library.CloseStream();
    gStreamRunning.store(false);
    // The channel buffers go only after the stream is closed, because the callback reads and
    // writes them without a lock.
    FreeDeviceChannelBuffers();
    gDeviceInputChannels = 0;
    gDeviceOutputChannels = 0;
    library.Terminate();
    gAudioLibraryInitialised = false;
}

void DisconnectAudio() {
    // Cleared before the close, so that the stream finishing through this wanted disconnect is not
    // reported as an error.
    gStreamErrorCallback.store(nullptr);
    CloseAudioStream();
    FreeMixBuffers();
}

namespace {

// What a walk of the devices found for a row: the input and output device (-1 none) with their
// channels, the rate to open at when the row names none, and the type of the host API they are of.
struct RowDevices {
    bool found = false;
    int32_t in = -1, out = -1, inChannels = 0, outChannels = 0;
    // Stays at 44100 when the walk finds only an input, since the rate is taken from the output
    // device.
    int32_t rate = 44100;
    int32_t apiType = 0;
    platform::AudioDeviceInfo outInfo;
};

// The last walk's account (what was looked for, each device seen, what the open did) and whether a
// device was found: the log and the status text of a row whose audio cannot be opened. GUI thread.
std::string gWalkLog;
bool gWalkFound = false;

std::string UsbIdsText(uint16_t vendorId, uint16_t productId) {
    // The text is 13 characters and a terminator: ids 0x12 and 0xab give "USB 0012:00ab".
    char ids[24];
    std::snprintf(ids, sizeof ids, "USB %04x:%04x", vendorId, productId);
    return ids;
}

// The row's device: in the host APIs where a device of the row's type can be, in their order, the
// first that has one; in it, a device matches by the USB ids in its name or its path, else by the
// name, lower-cased, holding the row's device name, lower-cased. A matching device with input
// channels is the input; one with output channels the output (the last of each wins).
RowDevices FindRowDevices(platform::AudioDeviceLibrary& library, int32_t hostApiType, const std::string& name,
                          uint16_t vendorId, uint16_t productId) {
    RowDevices found;
    const std::string wanted = Lower(name);
    // Both ids are needed; with either of them zero the walk goes by name alone.
    const bool byIds = vendorId != 0 && productId != 0;
    gWalkLog += "Looked for \"" + name + "\"" + (byIds ? " (" + UsbIdsText(vendorId, productId) + ")" : "") + "\n";
    const int32_t count = library.GetDeviceCount();
    for (int32_t api : platform::RowHostApiSearchOrder(library, hostApiType)) {
        platform::AudioHostApiInfo apiInfo;
        if (!library.GetHostApiInfo(api, apiInfo)) continue;
        for (int32_t i = 0; i < count; ++i) {
            platform::AudioDeviceInfo info;
            if (!library.GetDeviceInfo(i, info) || info.hostApi != api) continue;
            const bool idsMatch = byIds && (DevicePathMatchesVidPid(info.name, vendorId, productId) ||
                                            DevicePathMatchesVidPid(info.usbPath, vendorId, productId));
            // The test for an empty name matters because an empty string is found in any text,
            // which would make every device match.
            const bool matched = idsMatch || (!name.empty() && Lower(info.name).find(wanted) != std::string::npos);
            gWalkLog += apiInfo.name + ": \"" + info.name + "\" " + (info.usbPath.empty() ? "without USB ids" : info.usbPath) +
                        ", " + std::to_string(info.maxInputChannels) + " in, " + std::to_string(info.maxOutputChannels) +
                        " out" + (idsMatch ? ": its USB ids match\n" : matched ? ": its name matches\n" : "\n");
            // The log line above is written before this test, so the log also lists the devices
            // that were passed over.
            if (!matched) continue;
            found.found = true;
            found.apiType = apiInfo.type;
            if (info.maxInputChannels > 0) found.in = i, found.inChannels = info.maxInputChannels;
            if (info.maxOutputChannels <= 0) continue;
            found.out = i;
            found.outChannels = info.maxOutputChannels;
            found.outInfo = info;
            // The direct back end opens at 44100 Hz unless the row says otherwise.
            found.rate = apiInfo.type == platform::kHostApiKernelStreaming ? 44100 : static_cast<int32_t>(info.defaultSampleRate);
        }
        // Stopping at the first host API with a match keeps the input and the output within one
        // API.
        if (found.found) break;
    }
    gWalkFound = found.found;
    if (!found.found) gWalkLog += "No device matches\n";
    return found;
}

}  // namespace

// The caller must have run EnsureMixBuffers. Failures before the stream starts return with the
// library still initialised, and the next open or close shuts it down; a failed start closes
// everything at once.
bool OpenAudioStream(StreamProcessFunction process, int32_t hostApiType, const char* deviceName, uint16_t vendorId,
                     uint16_t productId) {
    platform::AudioDeviceLibrary& library = platform::GetAudioDeviceLibrary();
    if (gAudioLibraryInitialised) CloseAudioStream();
    gWalkLog.clear();
    gWalkFound = false;
    if (library.Initialize() != 0) {
        gWalkLog = "The audio device library did not start\n";
        return false;
    }
    gAudioLibraryInitialised = true;

    gStreamTiming.startTimeMs = gStreamTiming.callbackTimeMs = platform::MillisecondClock();
    gStreamRestartRequested.store(false);
    const std::string name = deviceName ? deviceName : "";
    // Without a name and ids there is nothing to search for, and the default devices of the host
    // API are taken.
    const bool useDefaults = name.empty() && vendorId == 0 && productId == 0;

    const int32_t count = library.GetDeviceCount();
    if (count < 0) {
        gWalkLog = "The audio device library lists no devices\n";
        return false;
    }
    RowDevices devices;
    devices.apiType = hostApiType;
    if (useDefaults) {
        int32_t defaultIn = -1, defaultOut = -1;
        for (int32_t a = 0, apis = library.GetHostApiCount(); a < apis; ++a) {
            platform::AudioHostApiInfo api;
            // The loop runs on after a match, so the last host API of this type supplies the
            // defaults.
            if (library.GetHostApiInfo(a, api) && api.type == hostApiType) {
                defaultIn = api.defaultInputDevice;
                defaultOut = api.defaultOutputDevice;
            }
        }
        platform::AudioDeviceInfo info;
        if (defaultIn >= 0 && library.GetDeviceInfo(defaultIn, info)) devices.in = defaultIn, devices.inChannels = info.maxInputChannels;
        if (defaultOut >= 0 && library.GetDeviceInfo(defaultOut, info)) {
            devices.out = defaultOut;
            devices.outChannels = info.maxOutputChannels;
            devices.rate = static_cast<int32_t>(info.defaultSampleRate);
        }
    } else {
        devices = FindRowDevices(library, hostApiType, name, vendorId, productId);
    }
    gStreamTiming.hostApiType = devices.apiType;
    if (!useDefaults && !devices.found) {
        // Nothing to open.
        gSampleRate = 44100;
        return false;
    }
    // The channel blocks hold at most 16 channels per direction; more are not opened.
    int32_t inChannels = std::min(devices.inChannels, AudioChannelBlock::kMaxChannels);
    int32_t outChannels = std::min(devices.outChannels, AudioChannelBlock::kMaxChannels);
    int32_t inDevice = devices.in;
    if (useDefaults && hostApiType == 5) {
        // This case opens no input and asks for at least two output channels, whatever the device
        // reported.
        inDevice = -1, inChannels = 0;
        outChannels = std::max(outChannels, 2);
    }
    platform::AudioStreamParameters in{inDevice, inChannels}, out{devices.out, outChannels};
    const bool hasIn = inDevice >= 0 && inChannels >= 1;
    const bool hasOut = devices.out >= 0 && outChannels >= 1;

    gSampleRate = gRowSampleRate != 0 ? gRowSampleRate : devices.rate;
    const auto frames = static_cast<uint32_t>(gMixBlockFrames);
    // Captures by reference, so the second call sees the changed gSampleRate.
    auto open = [&] {
        const int32_t error = library.OpenStream(hasIn ? &in : nullptr, hasOut ? &out : nullptr, gSampleRate, frames,
                                                 &AudioStreamCallback, nullptr);
        gWalkLog += "Opening at " + std::to_string(gSampleRate) + " Hz " + (error == 0 ? "succeeded\n" : "failed\n");
        return error;
    };
    int32_t error = open();
    // A device that refuses 96000 Hz, for example, gets one more chance at 44100; a first failure
    // at 44100 is final.
    if (error != 0 && gSampleRate != 44100) {
        gSampleRate = 44100;
        error = open();
    }
    if (error != 0) {
        gSampleRate = 44100;
        return false;
    }
    gDeviceInputChannels = hasIn ? inChannels : 0;
    gDeviceOutputChannels = hasOut ? outChannels : 0;
    // From here to the start the order counts: the process function, buffers, flags and tables
    // must be in place before StartStream, after which the callback may run at any moment.
    gStreamProcessFunction.store(process);
    AllocateDeviceChannelBuffers(gMixBlockFrames);
    library.SetStreamFinishedCallback(&StreamFinishedCallback);
    gFirstCallback.store(true);
    gStreamStopping.store(false);
    // The effects' tables follow the rate before the first callback can read them.
    SetDeckSampleRates();
    if (library.StartStream() != 0) {
        gWalkLog += "Starting the stream failed\n";
        CloseAudioStream();
        return false;
    }
    // The first callbacks may come before this store; GetStreamCounterDelta gives them 0, which
    // keeps the interval watch off.
    gStreamRunning.store(true);
    return true;
}

bool OpenRowAudioDevice(int32_t modeMessage) {
    const ControllerTableRow* row = FindControllerRowByModelId(modeMessage);
    if (!row) return false;
    // This row takes its block size from the device's latency, so the devices are walked once
    // ahead of the open, before EnsureMixBuffers fixes the size.
    if (modeMessage == kRoland202Mode) {
        platform::AudioDeviceLibrary& library = platform::GetAudioDeviceLibrary();
        if (gAudioLibraryInitialised) CloseAudioStream();
        if (!gAudioLibraryInitialised) {
            if (library.Initialize() != 0) return false;
            gAudioLibraryInitialised = true;
        }
        const RowDevices devices =
            FindRowDevices(library, row->hostApiType, row->audioDeviceName ? row->audioDeviceName : "", row->usbVendorId, row->usbProductId);
        if (devices.out >= 0)
            gAudioBufferSizeFrames = BlockFramesForLatency(devices.outInfo.defaultLowInputLatency,
                                                           static_cast<int32_t>(devices.outInfo.defaultSampleRate));
    }
    EnsureMixBuffers();
    const StreamProcessFunction process = row->flags[kRowFlagMainCallback] ? &MixerAudioCallback : &MixerAudioCallbackAlt;
    auto tries = [&] {
        for (int32_t attempt = 0; attempt < kOpenTries; ++attempt) {
            // Waits only between tries: three failures block the calling thread for two pauses,
            // 1000 ms, besides the time of the opens.
            if (attempt > 0) platform::SleepMs(kOpenRetryMs);
            if (OpenAudioStream(process, row->hostApiType, row->audioDeviceName, row->usbVendorId, row->usbProductId)) return true;
        }
        return false;
    };
    bool opened = tries();
    if (row->reopenAfterBufferSelect) {
        // The driver-private buffer-size request needs the ASIO host interface, which this platform
        // does not have: the stream is reopened as the walk would leave it.
        CloseAudioStream();
        platform::SleepMs(kOpenRetryMs);
        // The result of this second round replaces that of the first, so a row of this kind counts
        // as opened only if the reopening worked.
        opened = tries();
    }
    if (!opened) {
        // The last try's walk, for whoever asks why the controller's audio did not open.
        TruncateDataFile(kAudioDevicesLog);
        const std::u16string log = WideFromUtf8(Utf8FromWide(row->displayName ? row->displayName : u"") + ": " + gWalkLog);
        AppendToDataFile(log.c_str(), kAudioDevicesLog, false);
    }
    return opened;
}

// Takes the outcome from gWalkFound, which each open overwrites, so it has to be called before
// another device is tried.
std::string RowAudioFailureText(const ControllerTableRow& row) {
    std::string looked = Utf8FromWide(row.displayName ? row.displayName : u"");
    if (row.usbVendorId != 0 && row.usbProductId != 0)
        looked += " (" + UsbIdsText(static_cast<uint16_t>(row.usbVendorId), static_cast<uint16_t>(row.usbProductId)) + ")";
    else if (row.audioDeviceName && *row.audioDeviceName)
        looked += " (\"" + std::string(row.audioDeviceName) + "\")";
    return std::string(kFailedToConnectAudioText) + (gWalkFound ? " The audio device of " + looked + " did not open"
                                                                : " No audio device of " + looked + " was found") +
           ": deck A plays through the computer's sound output";
}

int32_t AudioStreamCallback(const float* input, float* output, uint32_t frames, uint32_t statusFlags, void*) {
    // An empty block would make the expected time zero, and the load ratios below divide by it.
    if (frames == 0) return platform::kAudioAbort;
    const int32_t channelsOut = gDeviceOutputBlock.channelCount;
    const int32_t channelsIn = gDeviceInputBlock.channelCount;
    const auto totalOut = static_cast<size_t>(frames) * static_cast<size_t>(channelsOut);
    gStreamTiming.callbackTimeMs = platform::MillisecondClock();
    // The time the block lasts: 512 frames at 44100 Hz are about 11.6 ms.
    const double expectedMs = static_cast<double>(frames) / (static_cast<double>(gSampleRate) / 1000.0);
    platform::AudioDeviceLibrary& library = platform::GetAudioDeviceLibrary();
    const int32_t active = library.IsStreamActive();
    if (active == 0) {
        // Nothing of this block was rendered: the device gets silence, never old memory.
        if (output) std::memset(output, 0, sizeof(float) * totalOut);
        return platform::kAudioContinue;
    }
    if (active < 0) return platform::kAudioAbort;
    const int64_t startCounter = CounterNow();
    StreamTiming& t = gStreamTiming;
    // The timing and fade fields are reset here on the audio thread, not by the opener, so the
    // plain ones among them need no lock. A fade level of zero makes the new stream start from
    // silence.
    if (gFirstCallback.load()) {
        std::fill(std::begin(t.intervals), std::end(t.intervals), 0.0f);
        t.index = 0;
        t.callbackCount = 0;
        t.startTimeMs = t.callbackTimeMs.load();
        t.lastCounter = startCounter;
        t.fadeLevel = 0.0f;
        gFirstCallback.store(false);
    } else {
        const auto interval = static_cast<float>(CounterMs(startCounter - t.lastCounter));
        t.lastCounter = startCounter;
        // The interval watch waits until the stream has run for more than 4000 ms, so slow first
        // blocks do not count.
        if (t.hostApiType == platform::kHostApiKernelStreaming && GetStreamCounterDelta() > 4000) {
            t.intervals[t.index] = interval;
            float sum = 0;
            for (float v : t.intervals) sum += v;
            // Aborts when the mean of the last ten intervals exceeds 1.8 block times, about 20.9
            // ms for 512 frames at 44100 Hz. Slots not yet filled are zero and pull the mean down,
            // so a single late block rarely trips it.
            if (sum / 10.0f / expectedMs > 1.8) {
                if (StreamErrorCallback callback = gStreamErrorCallback.load()) callback(0);
                return platform::kAudioAbort;
            }
            t.index = (t.index + 1) % 10;
        }
        if (statusFlags & platform::kAudioStatusDropout) t.deviceDropouts.fetch_add(1, std::memory_order_relaxed);
    }

    // The channel buffers hold gMixBlockFrames frames; a longer block (which the fixed-size stream
    // never hands over) is silence rather than an overrun.
    const auto capacity = static_cast<uint32_t>(std::max(gDeviceOutputBlock.bytesPerChannel, gDeviceInputBlock.bytesPerChannel) /
                                                static_cast<int32_t>(sizeof(float)));
    if (frames > capacity) {
        if (output) std::memset(output, 0, sizeof(float) * totalOut);
        return platform::kAudioContinue;
    }
    for (int32_t k = 0; k < channelsIn; ++k) {
        float* channel = gDeviceInputBlock.channels[k];
        // Sample k of frame f sits at f * channels + k: with two channels, channel 1 of frame 3 is
        // input[7]. A null input fills the channels with zeros.
        for (uint32_t f = 0; f < frames; ++f) channel[f] = input ? input[f * static_cast<uint32_t>(channelsIn) + static_cast<uint32_t>(k)] : 0.0f;
    }
    // Loaded once, so a close that clears the pointer cannot slip in between test and call.
    // Without a process function the output channels keep their last block, which the fade-out
    // below then lowers.
    if (StreamProcessFunction process = gStreamProcessFunction.load())
        process(static_cast<int32_t>(frames), &gDeviceInputBlock, &gDeviceOutputBlock, 0, 0);

    if (output) {
        auto sample = [&](int32_t k, uint32_t f) { return gDeviceOutputBlock.channels[k] ? gDeviceOutputBlock.channels[k][f] : 0.0f; };
        if (gStreamStopping.load()) {
            if (t.fadeLevel <= 0.0f) {
                std::memset(output, 0, sizeof(float) * totalOut);
            } else {
                for (uint32_t f = 0; f < frames; ++f) {
                    for (int32_t k = 0; k < channelsOut; ++k) output[f * channelsOut + k] = sample(k, f) * t.fadeLevel;
                    // Lowered once per frame, after all its channels, so they share one gain. From
                    // 1.0 the steps of 1/32 reach zero in 32 frames; a stop during the fade-in at
                    // 0.5 needs 16.
                    t.fadeLevel = std::max(0.0f, t.fadeLevel - 1.0f / kFadeOutFrames);
                }
            }
        } else if (t.fadeLevel >= 1.0f) {
            for (uint32_t f = 0; f < frames; ++f)
                for (int32_t k = 0; k < channelsOut; ++k) output[f * channelsOut + k] = sample(k, f);
        } else {
            for (uint32_t f = 0; f < frames; ++f) {
                for (int32_t k = 0; k < channelsOut; ++k) output[f * channelsOut + k] = sample(k, f) * t.fadeLevel;
                // Steps of 1/4096 are exact in a float, so the level arrives at 1.0 after 4096
                // frames, eight blocks of 512, and later blocks take the plain copy above.
                t.fadeLevel = std::min(1.0f, t.fadeLevel + 1.0f / kFadeInFrames);
            }
        }
    }
    ++t.callbackCount;
    // Measures the callback's own work and not the gap between callbacks: at 512 frames and 44100
    // Hz anything over about 5.8 ms counts.
    if (CounterMs(CounterNow() - startCounter) / expectedMs > 0.5) t.callbackDropouts.fetch_add(1, std::memory_order_relaxed);
    return platform::kAudioContinue;
}
