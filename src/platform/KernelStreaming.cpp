/*
 * Runs an audio callback over packet-based capture and render pins, offers that as a host API with
 * one stream at a time, and supplies an in-memory device that plays scripted events. OpenStream
 * lets a KsStream search for pins and size its buffers; Start launches the processing thread,
 * which waits for device events, passes captured packets through a ring, runs the callback when a
 * render packet is due and submits packets again. Stop lets the thread count packets back, Abort
 * cuts its wait, and both join it. The two sides talk through atomic flags, and a gate orders the
 * start.
 */
#include "platform/KernelStreaming.h"

#include "platform/RealtimeGuard.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <sched.h>

namespace platform {

namespace {

// Counts the processing cycles of every stream of the process; at the 600th the capture ring of the
// stream that reaches it starts over once.
std::atomic<int32_t> gKsCycles{0};
constexpr int32_t kRingResetCycle = 600;

// FindPin tries these front to back whatever the filter says it offers. The two 8-bit entries have
// no layout of their own in KsFillWaveFormat, so they ask again with the 16-bit one before them.
constexpr uint32_t kFormatOrder[] = {kKsFloat32, kKsInt32, kKsInt24, kKsInt16, kKsInt8, kKsUInt8};

// The closest format the filter offers: the requested one, else the next lower in quality, else
// the next higher.
uint32_t ClosestFormat(uint32_t available, uint32_t requested) {
    if (available & requested) return requested;
    // Each format is one bit and a higher bit counts as lower quality, so the left shift walks
    // down in quality and the right shift below walks up.
    for (uint32_t f = requested << 1; f <= kKsUInt8; f <<= 1)
        if (available & f) return f;
    for (uint32_t f = requested >> 1; f != 0; f >>= 1)
        if (available & f) return f;
    return requested;
}

// Integer samples are divided by their full scale, so the lowest value gives exactly -1.0. memcpy
// reads them at whatever alignment the device's frame leaves them.
float ReadSample(const uint8_t* at, uint32_t format) {
    switch (format) {
        case kKsFloat32: {
            float v;
            std::memcpy(&v, at, 4);
            return v;
        }
        case kKsInt32: {
            int32_t v;
            std::memcpy(&v, at, 4);
            return static_cast<float>(v / 2147483648.0);
        }
        case kKsInt24: {
            int32_t v = at[0] | at[1] << 8 | at[2] << 16;
            // The bytes come lowest first and bit 23 is the sign: 00 00 80 is 0x800000, less
            // 0x1000000 is -8388608, which becomes -1.0.
            if (v & 0x800000) v -= 0x1000000;
            return static_cast<float>(v / 8388608.0);
        }
        default: {
            int16_t v;
            std::memcpy(&v, at, 2);
            return static_cast<float>(v / 32768.0);
        }
    }
}

// The value is held to -1.0 to 1.0 and, once scaled, to the integer's range, since 1.0 scales one
// step too far: 32768 for 16 bits, held to 32767. The cast cuts toward zero.
void WriteSample(uint8_t* at, float value, uint32_t format) {
    const double v = std::clamp(static_cast<double>(value), -1.0, 1.0);
    switch (format) {
        case kKsFloat32: {
            const float f = static_cast<float>(v);
            std::memcpy(at, &f, 4);
            return;
        }
        case kKsInt32: {
            // This has to stay in double: 2147483647 has no float of its own and would round up to
            // 2147483648, which an int32_t cannot hold.
            const auto s = static_cast<int32_t>(std::clamp(v * 2147483648.0, -2147483648.0, 2147483647.0));
            std::memcpy(at, &s, 4);
            return;
        }
        case kKsInt24: {
            const auto s = static_cast<int32_t>(std::clamp(v * 8388608.0, -8388608.0, 8388607.0));
            at[0] = static_cast<uint8_t>(s), at[1] = static_cast<uint8_t>(s >> 8), at[2] = static_cast<uint8_t>(s >> 16);
            return;
        }
        default: {
            const auto s = static_cast<int16_t>(std::clamp(v * 32768.0, -32768.0, 32767.0));
            std::memcpy(at, &s, 2);
        }
    }
}

// SCHED_FIFO where the user may have it; otherwise one line says the thread runs without it.
void RaiseAudioThreadPriority() {
    SetCurrentThreadPriority(ThreadPriority::TimeCritical);
    if (sched_getscheduler(0) != SCHED_FIFO)
        std::printf("Kernel streaming: real-time scheduling (SCHED_FIFO) is not permitted; the audio thread runs at its "
                    "ordinary priority\n");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Formats, USB ids and descriptors

void KsFillWaveFormat(KsWaveFormat& format, uint32_t sampleFormat, double sampleRate, int32_t channels, uint32_t mask) {
    format.tag = kKsWaveTagExtensible;
    format.channels = static_cast<uint16_t>(channels);
    format.sampleRate = static_cast<uint32_t>(sampleRate);
    format.channelMask = mask;
    int32_t bytes = 0;
    switch (sampleFormat) {
        case kKsFloat32: bytes = 4, format.subFormat = KsWaveFormat::SubFormat::Float; break;
        case kKsInt32: bytes = 4, format.subFormat = KsWaveFormat::SubFormat::Pcm; break;
        case kKsInt24: bytes = 3, format.subFormat = KsWaveFormat::SubFormat::Pcm; break;
        case kKsInt16: bytes = 2, format.subFormat = KsWaveFormat::SubFormat::Pcm; break;
        default: break;  // the previous sample layout stays
    }
    // Stereo 24-bit at 48000 Hz gives a block of 6 bytes and 288000 bytes a second. For the 8-bit
    // formats bytes is 0, and the block is worked out from the bits already there, so a format
    // last filled as 16-bit stays 16-bit.
    if (bytes) {
        format.blockAlign = static_cast<uint16_t>(bytes * channels);
        format.bitsPerSample = format.validBits = static_cast<uint16_t>(8 * bytes);
        format.extensionSize = 22;
    } else if (format.bitsPerSample) {
        format.blockAlign = static_cast<uint16_t>(format.bitsPerSample / 8 * channels);
    }
    format.bytesPerSecond = format.blockAlign * format.sampleRate;
}

// Strips what only the extensible form carries. The bits, channels, block and rate stay from the
// last KsFillWaveFormat, which must therefore come first.
void KsMakePlainPcm(KsWaveFormat& format) {
    format.tag = kKsWaveTagPcm;
    format.extensionSize = 0;
    format.validBits = 0;
    format.channelMask = 0;
    format.subFormat = KsWaveFormat::SubFormat::None;
}

// Only 32 bits need the sub-format to tell float from integer; after KsMakePlainPcm there is none,
// so a plain 32-bit format counts as integer even if it was filled as float.
uint32_t KsFormatOfWave(const KsWaveFormat& format) {
    switch (format.bitsPerSample) {
        case 16: return kKsInt16;
        case 24: return kKsInt24;
        case 32: return format.subFormat == KsWaveFormat::SubFormat::Float ? kKsFloat32 : kKsInt32;
        default: return 0;
    }
}

int32_t KsSampleBytes(uint32_t sampleFormat) {
    switch (sampleFormat) {
        case kKsFloat32:
        case kKsInt32: return 4;
        case kKsInt24: return 3;
        case kKsInt16: return 2;
        default: return 1;
    }
}

// Reads up to four hex digits after the first occurrence of each four-character marker, in either
// letter case: "VID_12AB" gives 0x12ab. The digits end at the first other character, and a marker
// without digits gives 0. The outputs are written only when both markers are found, so a failed
// parse leaves the caller's values alone.
bool KsParseUsbIds(const std::string& path, uint32_t& vendorId, uint32_t& productId) {
    std::string lower(path);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto after = [&](const char* marker, uint32_t& id) {
        const size_t at = lower.find(marker);
        if (at == std::string::npos) return false;
        id = 0;
        for (size_t i = at + 4; i < at + 8 && i < lower.size() && std::isxdigit(static_cast<unsigned char>(lower[i])); ++i)
            id = id * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(lower[i])) ? lower[i] - '0' : lower[i] - 'a' + 10);
        return true;
    };
    uint32_t vendor = 0, product = 0;
    if (!after("vid_", vendor) || !after("pid_", product)) return false;
    vendorId = vendor;
    productId = product;
    return true;
}

// Walks the descriptors by their own length bytes and adds masks to those already in the query, up
// to kMaxMasks. A terminal counts only under an audio control interface, because the same subtype
// number means something else elsewhere; each interface descriptor sets that flag anew. The mask
// is the little-endian word at bytes 8 and 9, so 03 00 gives 3.
uint32_t KsCollectInputTerminalMasks(const uint8_t* config, size_t length, UsbChannelConfigQuery& query) {
    constexpr uint8_t kInterface = 4, kClassSpecificInterface = 0x24, kInputTerminal = 2;
    uint32_t added = 0;
    bool audioControl = false;
    for (size_t at = 0; at + 2 <= length && query.count < UsbChannelConfigQuery::kMaxMasks;) {
        const uint8_t size = config[at];
        // A zero length would never move the walk forward.
        if (size == 0) break;
        const uint8_t type = config[at + 1];
        // Each branch checks its own reach against the length, as the data may end in the middle
        // of a descriptor.
        if (type == kInterface && at + 7 <= length) {
            audioControl = config[at + 5] == 1 && config[at + 6] == 1;  // class audio, subclass control
        } else if (type == kClassSpecificInterface && audioControl && at + 10 <= length && size >= 10 &&
                   config[at + 2] == kInputTerminal) {
            query.masks[query.count++] = static_cast<uint32_t>(config[at + 8] | config[at + 9] << 8);
            ++added;
        }
        at += size;
    }
    return added;
}

// Twice the duration of the longer packet in whole milliseconds: 512 frames at 48000 Hz give 2000
// * 512 / 48000 = 21. The product is taken in 64 bits so that large frame counts do not overflow,
// and the floor of 1 avoids a wait of no length.
uint32_t KsWaitTimeoutMs(uint32_t inputFrames, uint32_t outputFrames, double sampleRate) {
    const auto rate = static_cast<uint32_t>(sampleRate);
    if (rate == 0) return 1;
    const auto out = static_cast<uint32_t>(2000ull * outputFrames / rate);
    const auto in = static_cast<uint32_t>(2000ull * inputFrames / rate);
    return std::max<uint32_t>(1, std::max(out, in));
}

// ---------------------------------------------------------------------------------------------
// The stream

KsStream::KsStream(KsDevice& device, AudioStreamCallbackFunction callback, void* user)
    : mDevice(device), mCallback(callback), mUser(user) {}

// The thread uses the pins, so it is joined before they go. One that ended by itself still exists
// and needs Stop for the join.
KsStream::~KsStream() {
    if (mStarted.load() || mThread.Exists()) Stop();
    mCapture.reset();
    mRender.reset();
}

// Asks the device for one format after another until it makes a pin: float if offered, the fixed
// order, plain PCM, and last the filter's full channel count if that is more than asked. `used` is
// written only on success and can name another sample type or more channels than wanted, so Open
// takes its conversion settings from there.
std::unique_ptr<KsPin> KsStream::FindPin(int32_t filterIndex, const KsFilterInfo& filter, bool capture, int32_t channels,
                                         double sampleRate, KsWaveFormat& used) {
    KsWaveFormat format;
    auto attempt = [&]() {
        std::unique_ptr<KsPin> pin = mDevice.CreatePin(filterIndex, capture, format, mFrames);
        if (pin) used = format;
        return pin;
    };
    // The masks from the last one found to the first.
    auto eachMask = [&](uint32_t sampleFormat, int32_t count) -> std::unique_ptr<KsPin> {
        for (int32_t m = static_cast<int32_t>(mQuery.count) - 1; m >= 0; --m) {
            KsFillWaveFormat(format, sampleFormat, sampleRate, count, mQuery.masks[m]);
            if (std::unique_ptr<KsPin> pin = attempt()) return pin;
        }
        return nullptr;
    };
    // The callback's own format first, when the filter offers it.
    constexpr uint32_t kRequested = kKsFloat32;
    if (filter.formats & kRequested)
        if (std::unique_ptr<KsPin> pin = eachMask(kRequested, channels)) return pin;
    for (uint32_t sampleFormat : kFormatOrder)
        if (std::unique_ptr<KsPin> pin = eachMask(sampleFormat, channels)) return pin;
    const uint32_t closest = ClosestFormat(filter.formats, kRequested);
    // The format still holds the last fill, which is the 16-bit layout because the 8-bit entries
    // left it in place, so this asks for plain 16-bit PCM.
    KsMakePlainPcm(format);
    if (std::unique_ptr<KsPin> pin = attempt()) return pin;
    // A device that takes only its full width still serves a narrower stream: RunCallback steps by
    // the device's frame and leaves the extra channels unused.
    const int32_t most = capture ? filter.maxInputChannels : filter.maxOutputChannels;
    if (channels < most) {
        if (std::unique_ptr<KsPin> pin = eachMask(closest, most)) return pin;
        KsMakePlainPcm(format);
        if (std::unique_ptr<KsPin> pin = attempt()) return pin;
    }
    return nullptr;
}

// Finds the capture pin, then the render pin, and sizes the buffers once for the thread's whole
// run. Answers -1 when a wanted direction gets no pin; a capture pin already made is then
// released.
int32_t KsStream::Open(int32_t inputFilterIndex, const KsFilterInfo* inputFilter, int32_t inputChannels,
                       int32_t outputFilterIndex, const KsFilterInfo* outputFilter, int32_t outputChannels,
                       double sampleRate, uint32_t framesPerBuffer) {
    mFrames = framesPerBuffer;
    mInputChannels = inputFilter ? inputChannels : 0;
    mOutputChannels = outputFilter ? outputChannels : 0;
    // The masks to try: two of 0, then those of the output device's input terminals.
    mQuery = UsbChannelConfigQuery{};
    if (outputFilter && KsParseUsbIds(outputFilter->path, mQuery.vendorId, mQuery.productId)) {
        for (const std::vector<uint8_t>& config : mDevice.UsbConfigurationDescriptors(mQuery.vendorId, mQuery.productId))
            KsCollectInputTerminalMasks(config.data(), config.size(), mQuery);
    }
    if (mInputChannels > 0) {
        mCapture = FindPin(inputFilterIndex, *inputFilter, true, mInputChannels, sampleRate, mCaptureFormat);
        if (!mCapture) return -1;
        mCaptureSampleFormat = KsFormatOfWave(mCaptureFormat);
        mInputSampleBytes = KsSampleBytes(mCaptureSampleFormat);
        mDeviceInputChannels = mCaptureFormat.channels;
    }
    if (mOutputChannels > 0) {
        mRender = FindPin(outputFilterIndex, *outputFilter, false, mOutputChannels, sampleRate, mRenderFormat);
        if (!mRender) {
            mCapture.reset();
            return -1;
        }
        mRenderSampleFormat = KsFormatOfWave(mRenderFormat);
        mOutputSampleBytes = KsSampleBytes(mRenderSampleFormat);
        mDeviceOutputChannels = mRenderFormat.channels;
    }
    // The block is that of the accepted format, not the requested one: 512 frames of 4-channel
    // 16-bit audio make 4096 bytes.
    mInputPacketBytes = mCapture ? mCaptureFormat.blockAlign * mFrames : 0;
    mOutputPacketBytes = mRender ? mRenderFormat.blockAlign * mFrames : 0;
    // Capture packets lie in front and render packets behind them, a split ProcessingThread
    // repeats. The pins are handed pointers into this memory, so it must not be resized while the
    // thread runs.
    mHostBuffer.assign(kPackets * (mInputPacketBytes + mOutputPacketBytes), 0);
    // A whole number of packets, so that no packet straddles the ring's end.
    mRing.assign(kRingPackets * mInputPacketBytes, 0);
    mInputFloats.assign(static_cast<size_t>(mFrames) * static_cast<size_t>(std::max(mInputChannels, 1)), 0.0f);
    mOutputFloats.assign(static_cast<size_t>(mFrames) * static_cast<size_t>(std::max(mOutputChannels, 1)), 0.0f);
    mTimeoutMs = KsWaitTimeoutMs(mCapture ? mFrames : 0, mRender ? mFrames : 0, sampleRate);
    return 0;
}

// A stream whose thread ended by itself still counts as started and is refused here until Stop or
// Abort. Old requests and the device's abort signal are cleared first, since either could end the
// new thread at once.
int32_t KsStream::Start() {
    if (mStarted.load()) return -1;
    mStopRequested.store(false);
    mAbortRequested.store(false);
    mDevice.ResetAbort();
    // The thread waits at the gate until the stream counts as active.
    std::unique_lock<std::mutex> gate(mStartGate);
    mStarted.store(true);
    if (!mThread.Create([this] { ProcessingThread(); }, true)) {
        mStarted.store(false);
        return -1;
    }
    mThread.Resume();
    // Raised while the gate is still held: a thread that ended at once could otherwise clear the
    // flag before this line sets it, and EndThread would wait forever.
    mActive.store(true);
    return 0;
}

// Polls until the thread clears mActive, then joins, because the thread may still be inside its
// finish callback after that. Must not be reached from the audio callback, where the caller would
// be waiting for its own thread.
void KsStream::EndThread() {
    const uint32_t start = MillisecondClock();
    bool logged = false;
    while (mActive.load()) {
        if (!logged && MillisecondClock() - start > kStopBoundMs) {
            // A device that stopped answering never completes the packets in flight: the wait is
            // cut short, and the thread is waited for still, never left running on the stream.
            std::printf("Kernel streaming: the processing thread did not stop within %u ms; aborting its wait\n",
                        kStopBoundMs);
            mAbortRequested.store(true);
            mDevice.SignalAbort();
            logged = true;
        }
        SleepMs(10);
    }
    if (mThread.Exists()) mThread.Join();
}

// The request makes the thread stop submitting and count packets back before it leaves. For a
// stream found already ended only the join and the started flag remain, and the finish callback is
// not called from here.
int32_t KsStream::Stop() {
    const bool wasActive = mActive.load();
    if (wasActive) mStopRequested.store(true);
    EndThread();
    mStarted.store(false);
    if (wasActive && mFinished) mFinished(mUser);
    return 0;
}

// The signal ends a wait in progress; the flag alone would be seen only after the next event or
// time-out. Packets in flight are not waited for.
int32_t KsStream::Abort() {
    const bool wasActive = mActive.load();
    if (wasActive) {
        mAbortRequested.store(true);
        mDevice.SignalAbort();
    }
    EndThread();
    mActive.store(false);
    mStarted.store(false);
    if (wasActive && mFinished) mFinished(mUser);
    return 0;
}

// Converts one captured packet to float, runs the callback and converts its output into the render
// packet. Offsets follow the device's frame: with 4 channels of 3 bytes, channel 1 of frame 1 lies
// at 12 + 3 = 15. The callback's result becomes the thread's state.
int32_t KsStream::RunCallback(uint8_t* captured, uint8_t* renderPacket) {
    RealtimeThreadScope realtime;
    const uint32_t frames = mFrames;
    if (captured) {
        const size_t deviceFrame = static_cast<size_t>(mDeviceInputChannels * mInputSampleBytes);
        for (uint32_t f = 0; f < frames; ++f)
            for (int32_t c = 0; c < mInputChannels; ++c)
                mInputFloats[f * mInputChannels + c] =
                    ReadSample(captured + f * deviceFrame + static_cast<size_t>(c * mInputSampleBytes), mCaptureSampleFormat);
    }
    // Cleared each time, so a callback that writes nothing gives silence and not the last packet
    // again.
    std::fill(mOutputFloats.begin(), mOutputFloats.end(), 0.0f);
    const int32_t result = mCallback(captured ? mInputFloats.data() : nullptr, mOutputFloats.data(), frames, 0, mUser);
    if (renderPacket) {
        const size_t deviceFrame = static_cast<size_t>(mDeviceOutputChannels * mOutputSampleBytes);
        // Keeps device channels beyond the callback's own silent.
        std::memset(renderPacket, 0, mOutputPacketBytes);
        for (uint32_t f = 0; f < frames; ++f)
            for (int32_t c = 0; c < mOutputChannels; ++c)
                WriteSample(renderPacket + f * deviceFrame + static_cast<size_t>(c * mOutputSampleBytes),
                            mOutputFloats[f * mOutputChannels + c], mRenderSampleFormat);
    }
    return result;
}

// Each turn handles one event: 0 to 3 are returned capture packets, 4 to 7 render packets. It
// adjusts the count, checks for a stall, then stores captured data or runs the callback, and
// submits again. The loop ends on an abort, a failed wait, a lost cadence, a stall or when the
// count reaches 0.
void KsStream::ProcessingThread() {
    uint8_t* const capturePackets = mHostBuffer.data();
    uint8_t* const renderPackets = mHostBuffer.data() + kPackets * mInputPacketBytes;
    const uint32_t ringBytes = static_cast<uint32_t>(mRing.size());
    std::fill(mRing.begin(), mRing.end(), 0);
    uint32_t writeOffset = 0, readOffset = 0;
    uint64_t writtenTotal = 0, readTotal = 0;
    int32_t run = 0, pending = 0;
    int32_t state = kAudioContinue;
    int32_t previousRender = -1;
    bool renderDue = false;
    int32_t renderIndex = 0, captureIndex = 0;
    // The first four cycles each fill and send one render packet.
    int32_t initialRender[kPackets];
    int32_t initialCount = 0;

    RaiseAudioThreadPriority();
    if (mRender) {
        mRender->Run();
        for (int32_t i = 0; i < kPackets; ++i) initialRender[initialCount++] = 4 + i;
        // Four packets go out but only two are counted for each direction, so once a running
        // render-only stream is asked to stop, the second event after that brings the count to 0
        // and ends the loop.
        pending = 2;
    }
    if (mCapture) {
        mCapture->Run();
        // Capture buffers are queued before data can arrive, while render packets wait for the
        // first cycles, where the callback fills them.
        for (int32_t i = 0; i < kPackets; ++i) mCapture->Submit(i, capturePackets + i * mInputPacketBytes, mInputPacketBytes);
        pending += 2;
    }
    { std::lock_guard<std::mutex> gate(mStartGate); }

    int32_t initialAt = 0;
    while (!mAbortRequested.load()) {
        int32_t event;
        if (initialAt < initialCount)
            event = initialRender[initialAt++];
        else
            event = mDevice.WaitForEvent(mCapture.get(), mRender.get(), mTimeoutMs);
        if (event == kKsWaitFailed || event == kKsEventAbort) break;
        // Goes back to the loop's test so that an abort request is noticed; no packet came back,
        // so the count stays.
        if (event == kKsWaitTimeout) continue;
        const bool captureEvent = event < kPackets;
        if (captureEvent) {
            // Positive for capture events in a row, negative for render events: capture, capture,
            // render gives 1, 2, -1.
            run = run >= 0 ? run + 1 : 1;
        } else {
            // The render packets come back in turn; the same one twice means the cadence is lost.
            if (event == previousRender) break;
            previousRender = event;
            renderDue = true;
            run = run <= 0 ? run - 1 : -1;
        }
        --pending;
        if (mCapture && mRender && std::abs(run) > kStallLimit) break;  // one direction stalled
        // Once the state is no longer kAudioContinue nothing is submitted, and further events only
        // lower the count.
        if (mStopRequested.load()) state = kAudioComplete;
        if (state == kAudioContinue) {
            if (captureEvent && mCapture) {
                // The event tells only the direction; the slot comes from the running index, as
                // packets are taken in the order submitted. The data is copied out before Submit
                // gives the memory back to the device.
                uint8_t* packet = capturePackets + captureIndex * mInputPacketBytes;
                std::memcpy(mRing.data() + writeOffset, packet, mInputPacketBytes);
                writeOffset = (writeOffset + mInputPacketBytes) % ringBytes;
                writtenTotal += mInputPacketBytes;
                mCapture->Submit(captureIndex, packet, mInputPacketBytes);
                captureIndex = (captureIndex + 1) % kPackets;
                ++pending;
            }
            if (renderDue) {
                renderDue = false;
                uint8_t* captured = nullptr;
                if (mCapture) {
                    captured = mRing.data() + readOffset;
                    // The reader takes as much as one packet of capture holds.
                    readTotal += mInputPacketBytes;
                    readOffset = (readOffset + mInputPacketBytes) % ringBytes;
                    // Before the first capture, a cycle takes readTotal to one packet against 0
                    // written; the two are set equal again, so the callback gets the cleared ring
                    // and the reader waits at the writer. A reader a whole ring behind drops its
                    // backlog the same way. `captured` was taken earlier, so the move counts from
                    // the next cycle.
                    if (readTotal > writtenTotal || writtenTotal - readTotal >= ringBytes) {
                        readTotal = writtenTotal;
                        readOffset = writeOffset;
                    }
                    // fetch_add answers the count before the addition, so 599 + 1 meets the limit
                    // and the following cycles are past it. `captured` already points at this
                    // cycle's data, which the restart does not touch.
                    if (gKsCycles.fetch_add(1) + 1 == kRingResetCycle) {
                        writeOffset = readOffset = 0;
                        writtenTotal = readTotal = 0;
                    }
                }
                uint8_t* packet = mRender ? renderPackets + renderIndex * mOutputPacketBytes : nullptr;
                state = RunCallback(captured, packet);
                if (mRender) {
                    // The packet is submitted and counted even when the callback has just ended
                    // the stream.
                    mRender->Submit(renderIndex, packet, mOutputPacketBytes);
                    renderIndex = (renderIndex + 1) % kPackets;
                    ++pending;
                }
            }
        }
        // Without render there is no output to wait for, so a capture stream leaves as soon as its
        // state changes.
        if (pending == 0 || (!mRender && state != kAudioContinue)) break;
    }

    // The pins stop while the buffers they were given still exist, and before mActive tells the
    // owner that the thread is done.
    if (mRender) mRender->Pause(), mRender->Stop();
    if (mCapture) mCapture->Pause(), mCapture->Stop();
    const bool requested = mStopRequested.load() || mAbortRequested.load();
    mActive.store(false);
    // An end of the thread's own, such as a completed callback or a failed wait, is reported here;
    // Stop and Abort report a requested one after the join.
    if (!requested && mFinished) mFinished(mUser);
}

// ---------------------------------------------------------------------------------------------
// The host API

KernelStreamingLibrary::KernelStreamingLibrary(KsDevice& device) : mDevice(device) {}

KernelStreamingLibrary::~KernelStreamingLibrary() { CloseStream(); }

int32_t KernelStreamingLibrary::Initialize() {
    // Device indices are positions in this list, so those handed out earlier may name other
    // devices after a new Initialize.
    mFilters.clear();
    for (KsFilterInfo& filter : mDevice.ListFilters())
        if (filter.maxInputChannels > 0 || filter.maxOutputChannels > 0) mFilters.push_back(std::move(filter));
    return 0;
}

void KernelStreamingLibrary::Terminate() {
    CloseStream();
    mFilters.clear();
}

int32_t KernelStreamingLibrary::GetDeviceCount() { return static_cast<int32_t>(mFilters.size()); }

bool KernelStreamingLibrary::GetDeviceInfo(int32_t index, AudioDeviceInfo& info) {
    if (index < 0 || index >= GetDeviceCount()) return false;
    const KsFilterInfo& filter = mFilters[static_cast<size_t>(index)];
    info.name = filter.path;
    info.hostApi = 0;
    info.maxInputChannels = filter.maxInputChannels;
    info.maxOutputChannels = filter.maxOutputChannels;
    info.defaultSampleRate = filter.bestSampleRate;
    // 512 frames at 48000 Hz, about 10.7 ms, whatever the filter's own rate.
    info.defaultLowInputLatency = 512.0 / 48000.0;
    info.usbPath.clear();
    uint32_t vendor = 0, product = 0;
    if (KsParseUsbIds(filter.path, vendor, product)) {
        char path[40];
        // Writing the parsed ids anew gives one lower-case spelling, however the path spells them.
        // They have at most four digits each, so the text is 17 characters long.
        std::snprintf(path, sizeof path, "vid_%04x&pid_%04x", vendor, product);
        info.usbPath = path;
    }
    return true;
}

bool KernelStreamingLibrary::GetHostApiInfo(int32_t index, AudioHostApiInfo& info) {
    if (index != 0) return false;
    info.type = kHostApiKernelStreaming;
    info.name = "Kernel streaming";
    info.deviceCount = GetDeviceCount();
    info.defaultInputDevice = info.defaultOutputDevice = -1;
    // The first filter with channels in a direction becomes its default; -1 stays when there is
    // none.
    for (int32_t i = 0; i < info.deviceCount; ++i) {
        if (info.defaultInputDevice < 0 && mFilters[static_cast<size_t>(i)].maxInputChannels > 0) info.defaultInputDevice = i;
        if (info.defaultOutputDevice < 0 && mFilters[static_cast<size_t>(i)].maxOutputChannels > 0) info.defaultOutputDevice = i;
    }
    return true;
}

int32_t KernelStreamingLibrary::OpenStream(const AudioStreamParameters* input, const AudioStreamParameters* output,
                                           double sampleRate, uint32_t framesPerBuffer, AudioStreamCallbackFunction callback,
                                           void* user) {
    if (mStream || (!input && !output)) return -1;
    // A channel count of 0 or less means the direction is not wanted. A wanted one must name a
    // listed device with enough channels, and the member pointer picks which maximum applies.
    auto filterOf = [&](const AudioStreamParameters* p, int32_t KsFilterInfo::*most) -> const KsFilterInfo* {
        if (!p || p->channelCount <= 0) return nullptr;
        if (p->device < 0 || p->device >= GetDeviceCount()) return nullptr;
        const KsFilterInfo& filter = mFilters[static_cast<size_t>(p->device)];
        return p->channelCount <= filter.*most ? &filter : nullptr;
    };
    const KsFilterInfo* in = filterOf(input, &KsFilterInfo::maxInputChannels);
    const KsFilterInfo* out = filterOf(output, &KsFilterInfo::maxOutputChannels);
    // A wanted direction that cannot be served fails the whole open, rather than giving a stream
    // with one side missing.
    if ((input && input->channelCount > 0 && !in) || (output && output->channelCount > 0 && !out)) return -1;
    auto stream = std::make_unique<KsStream>(mDevice, callback, user);
    if (stream->Open(in ? input->device : -1, in, in ? input->channelCount : 0, out ? output->device : -1, out,
                     out ? output->channelCount : 0, sampleRate, framesPerBuffer) != 0)
        return -1;
    // Kept only once it is open, so a failed attempt leaves the library free for another.
    mStream = std::move(stream);
    return 0;
}

int32_t KernelStreamingLibrary::SetStreamFinishedCallback(AudioStreamFinishedFunction finished) {
    if (!mStream) return -1;
    // The callback belongs to the stream object, so it has to be set again after each OpenStream.
    mStream->SetFinishedCallback(finished);
    return 0;
}

int32_t KernelStreamingLibrary::StartStream() { return mStream ? mStream->Start() : -1; }
// 1 or 0 for an open stream, -1 without one.
int32_t KernelStreamingLibrary::IsStreamActive() { return mStream ? (mStream->IsActive() ? 1 : 0) : -1; }
int32_t KernelStreamingLibrary::AbortStream() { return mStream ? mStream->Abort() : -1; }
int32_t KernelStreamingLibrary::StopStream() { return mStream ? mStream->Stop() : -1; }

int32_t KernelStreamingLibrary::CloseStream() {
    if (!mStream) return -1;
    // Asks whether it was started, not whether it is active: a thread that ended by itself has
    // still to be joined.
    if (mStream->IsStarted()) mStream->Stop();
    mStream.reset();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The in-memory device

class MemoryKsDevice::Pin : public KsPin {
public:
    // The pin keeps a reference to the device and guards its queue with the device's mutex, so it
    // must not outlive the device.
    Pin(MemoryKsDevice& device, bool capture) : mDevice(device), mCapture(capture) {}
    bool Run() override { return true; }
    void Pause() override {}
    void Stop() override {
        std::lock_guard<std::mutex> guard(mDevice.mMutex);
        // With the queue empty no later completion can touch the stream's buffers.
        mQueued.clear();
    }
    bool Submit(int32_t index, uint8_t* data, uint32_t bytes) override {
        std::lock_guard<std::mutex> guard(mDevice.mMutex);
        // Only the pointer is kept, and a completion fills or reads the caller's memory later, so
        // that memory must last until then or until Stop.
        mQueued.push_back({index, data, bytes});
        return true;
    }

    struct Packet {
        int32_t index;
        uint8_t* data;
        uint32_t bytes;
    };
    // Under the device's mutex: completes the queued packet of that index (or the oldest) and
    // answers its event; -1 when none is queued.
    int32_t Complete(int32_t index) {
        auto it = std::find_if(mQueued.begin(), mQueued.end(), [&](const Packet& p) { return index < 0 || p.index == index; });
        if (it == mQueued.end()) return -1;
        const Packet packet = *it;
        mQueued.erase(it);
        if (mCapture) {
            const std::vector<uint8_t>& fill = mDevice.captureBytes;
            // The pattern starts over with each packet and repeats to its end: 1 2 3 in a packet
            // of 5 bytes gives 1 2 3 1 2.
            for (uint32_t i = 0; i < packet.bytes; ++i) packet.data[i] = fill.empty() ? 0 : fill[i % fill.size()];
            return packet.index;
        }
        // Copied, because the stream fills the same packet memory again.
        mDevice.mRendered.emplace_back(packet.data, packet.data + packet.bytes);
        return 4 + packet.index;
    }

    MemoryKsDevice& mDevice;
    bool mCapture;
    std::vector<Packet> mQueued;
};

std::vector<std::vector<uint8_t>> MemoryKsDevice::UsbConfigurationDescriptors(uint32_t vendorId, uint32_t productId) {
    std::vector<std::vector<uint8_t>> configs;
    for (const UsbDevice& device : usbDevices)
        if (device.vendorId == vendorId && device.productId == productId) configs.push_back(device.config);
    return configs;
}

std::unique_ptr<KsPin> MemoryKsDevice::CreatePin(int32_t filter, bool capture, const KsWaveFormat& format, uint32_t) {
    const PinRequest request{filter, capture, format};
    // Recorded before `accept` is asked, so refused formats stay in the list too, in the order
    // they were tried.
    requests.push_back(request);
    if (!accept(request)) return nullptr;
    return std::make_unique<Pin>(*this, capture);
}

// Answers a raised abort first, then the next scripted event, then, with autoComplete, a queued
// packet; failing these it blocks until the abort or the time-out. The pins must come from this
// device's CreatePin, as they are cast unchecked.
int32_t MemoryKsDevice::WaitForEvent(KsPin* capture, KsPin* render, uint32_t timeoutMs) {
    {
        std::lock_guard<std::mutex> guard(mMutex);
        if (mAbort.IsSet()) return kKsEventAbort;
        mTimeouts.push_back(timeoutMs);
        auto* capturePin = static_cast<Pin*>(capture);
        auto* renderPin = static_cast<Pin*>(render);
        if (mScriptAt < mScript.size()) {
            const int32_t event = mScript[mScriptAt++];
            // The scripted event is returned even when no such packet is queued, so a script can
            // play repeated or missing packets.
            if (event >= 0 && event < 4 && capturePin) capturePin->Complete(event);
            if (event >= 4 && event < 8 && renderPin) renderPin->Complete(event - 4);
            return event;
        }
        mWaitingAfterScript = true;
        if (autoComplete.load()) {
            // Capture and render take turns, as a device's two directions do.
            mCaptureTurn = !mCaptureTurn;
            Pin* first = mCaptureTurn ? capturePin : renderPin;
            Pin* second = mCaptureTurn ? renderPin : capturePin;
            // The other direction steps in when the one whose turn it is has nothing queued.
            for (Pin* pin : {first, second}) {
                const int32_t event = pin ? pin->Complete(-1) : -1;
                if (event >= 0) return event;
            }
        }
    }
    // Waits without the mutex, so that a test can add events or read results meanwhile. Events
    // added during the wait are taken at the next call.
    return mAbort.Wait(timeoutMs) ? kKsEventAbort : kKsWaitTimeout;
}

void MemoryKsDevice::Script(std::initializer_list<int32_t> events) {
    std::lock_guard<std::mutex> guard(mMutex);
    mScript.insert(mScript.end(), events.begin(), events.end());
    mWaitingAfterScript = false;
}

bool MemoryKsDevice::ScriptTaken() {
    std::lock_guard<std::mutex> guard(mMutex);
    // Both parts are needed: the last event is handed out before the thread has dealt with it, and
    // only its next wait raises the flag, which Script lowers again.
    return mScriptAt >= mScript.size() && mWaitingAfterScript;
}

std::vector<uint32_t> MemoryKsDevice::WaitTimeouts() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mTimeouts;
}

std::vector<std::vector<uint8_t>> MemoryKsDevice::RenderedPackets() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mRendered;
}

}  // namespace platform
