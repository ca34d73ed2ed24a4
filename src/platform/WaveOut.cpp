#include "platform/WaveOut.h"

#include "platform/RealtimeGuard.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace platform {

namespace {

void DropAlsaError(const char*, int, const char*, int, const char*, ...) {}
void DropJackMessage(const char*) {}

// The default output device through PortAudio. Written buffers go into a single-producer,
// single-consumer ring that the stream callback empties; the writer is one thread at a time (the
// owner's worker), the reader is PortAudio's callback.
class PortAudioWaveOut : public WaveOut {
public:
    ~PortAudioWaveOut() override { Close(); }

    int32_t Open(const WaveFormat& format, WaveDoneCallback done, void* instance) override {
        if (mStream) return kWaveAlreadyOpen;
        if (format.bitsPerSample != 16 || format.channels == 0 || format.sampleRate == 0) return kWaveBadFormat;
        SilenceAudioLibraryChatter();
        if (Pa_Initialize() != paNoError) return kWaveError;
        const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
        const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
        if (!info) {
            Pa_Terminate();
            return kWaveNoDevice;
        }
        PaStreamParameters output{};
        output.device = device;
        output.channelCount = format.channels;
        output.sampleFormat = paInt16;
        output.suggestedLatency = info->defaultLowOutputLatency;
        unsigned long framesPerBuffer = paFramesPerBufferUnspecified;
        if (format.framesPerBuffer > 0) {
            // Half the owner's queue in the device, taken two written buffers at a time where the
            // queue holds four or more: each turn of the device wakes the sound server, the library
            // and this callback, so fewer larger turns cost less while a stream plays silence at rest.
            // Buffers go back to the owner only once they have played (below), so what the device
            // holds is part of the queue's latency rather than added to it.
            const uint32_t held = std::max<uint32_t>(1, format.queuedBuffers / 2);
            const uint32_t perTurn = held >= 2 ? 2 : 1;
            framesPerBuffer = perTurn * format.framesPerBuffer;
            output.suggestedLatency = static_cast<double>(held * format.framesPerBuffer) / format.sampleRate;
        }
        mFrameBytes = 2u * format.channels;
        mDone = done;
        mInstance = instance;
        mHead.store(0);
        mTail.store(0);
        mPlayedIndex = 0;
        mHandedFrames = 0;
        PaStream* stream = nullptr;
        mUnderruns.store(0);
        mWritten.store(false);
        if (Pa_OpenStream(&stream, nullptr, &output, format.sampleRate, framesPerBuffer, paNoFlag,
                          &PortAudioWaveOut::StreamCallback, this) != paNoError) {
            Pa_Terminate();
            return kWaveError;
        }
        auto framesOf = [&](double seconds) {
            return static_cast<uint64_t>(std::max(0.0, seconds) * format.sampleRate + 0.5);
        };
        const PaStreamInfo* opened = Pa_GetStreamInfo(stream);
        mDeviceFrames = opened ? framesOf(opened->outputLatency) : 0;
        // A device that says it holds more than it was asked to would keep buffers from the owner that
        // have played, until the queue ran dry: it is taken to hold what was asked, and hands its
        // buffers back early at worst.
        if (format.framesPerBuffer > 0) mDeviceFrames = std::min(mDeviceFrames, framesOf(output.suggestedLatency));
        if (Pa_StartStream(stream) != paNoError) {
            Pa_CloseStream(stream);
            Pa_Terminate();
            return kWaveError;
        }
        mStream = stream;
        return kWaveOk;
    }

    int32_t Close() override {
        if (!mStream) return kWaveNotOpen;
        Pa_AbortStream(mStream);
        Pa_CloseStream(mStream);
        Pa_Terminate();
        mStream = nullptr;
        // The callback has stopped: whatever is still queued or playing is dropped.
        for (uint32_t i = mPlayedIndex.load(); i != mTail.load(); ++i) {
            WaveBuffer* buffer = mRing[i % kRingSize];
            buffer->flags.store((buffer->flags.load() & ~kWaveBufferQueued) | kWaveBufferDone);
        }
        mHead.store(mTail.load());
        mPlayedIndex.store(mTail.load());
        return kWaveOk;
    }

    int32_t Prepare(WaveBuffer* buffer) override {
        if (!buffer) return kWaveError;
        buffer->flags.fetch_or(kWaveBufferPrepared);
        return kWaveOk;
    }

    int32_t Unprepare(WaveBuffer* buffer) override {
        if (!buffer) return kWaveError;
        if (buffer->flags.load() & kWaveBufferQueued) return kWaveStillPlaying;
        buffer->flags.fetch_and(~kWaveBufferPrepared);
        return kWaveOk;
    }

    int32_t Write(WaveBuffer* buffer) override {
        if (!mStream) return kWaveNotOpen;
        if (!buffer) return kWaveError;
        const uint32_t flags = buffer->flags.load();
        if (!(flags & kWaveBufferPrepared)) return kWaveUnprepared;
        if (flags & kWaveBufferQueued) return kWaveStillPlaying;
        const uint32_t tail = mTail.load(std::memory_order_relaxed);
        if (tail - mPlayedIndex.load(std::memory_order_acquire) >= kRingSize) return kWaveQueueFull;
        buffer->played = 0;
        buffer->flags.store((flags & ~kWaveBufferDone) | kWaveBufferQueued);
        mRing[tail % kRingSize] = buffer;
        mTail.store(tail + 1, std::memory_order_release);
        mWritten.store(true, std::memory_order_relaxed);
        return kWaveOk;
    }

    bool IsOpen() const override { return mStream != nullptr; }
    uint32_t UnderrunCount() const override { return mUnderruns.load(std::memory_order_relaxed); }

private:
    static constexpr uint32_t kRingSize = 32;

    static int StreamCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                              PaStreamCallbackFlags flags, void* user) {
        RealtimeThreadScope realtime;
        auto* self = static_cast<PortAudioWaveOut*>(user);
        if (flags & paOutputUnderflow) self->mUnderruns.fetch_add(1, std::memory_order_relaxed);
        self->Fill(static_cast<uint8_t*>(output), frames * 1ul);
        return paContinue;
    }

    void Fill(uint8_t* out, unsigned long frames) {
        // What the device was handed before this turn has played but for its latency's worth, which
        // it still holds: the buffers that end within what played go back to the owner now, as a sound
        // card hands a buffer back once it has played it.
        const uint64_t played = mHandedFrames > mDeviceFrames ? mHandedFrames - mDeviceFrames : 0;
        const uint32_t handedUpTo = mHead.load(std::memory_order_relaxed);
        for (uint32_t i = mPlayedIndex.load(std::memory_order_relaxed); i != handedUpTo; ++i) {
            if (mEnds[i % kRingSize] > played) break;
            WaveBuffer* buffer = mRing[i % kRingSize];
            buffer->flags.store((buffer->flags.load() & ~kWaveBufferQueued) | kWaveBufferDone);
            mPlayedIndex.store(i + 1, std::memory_order_release);
            if (mDone) mDone(mInstance, buffer);
        }
        mHandedFrames += frames;
        size_t wanted = frames * mFrameBytes;
        while (wanted > 0) {
            const uint32_t head = mHead.load(std::memory_order_relaxed);
            if (head == mTail.load(std::memory_order_acquire)) {
                // Nothing queued: silence until the writer catches up, a dropout once it has begun.
                std::memset(out, 0, wanted);
                if (mWritten.load(std::memory_order_relaxed)) mUnderruns.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            WaveBuffer* buffer = mRing[head % kRingSize];
            const size_t n = std::min<size_t>(wanted, buffer->length - std::min(buffer->played, buffer->length));
            if (n > 0) std::memcpy(out, buffer->data + buffer->played, n);
            out += n;
            wanted -= n;
            buffer->played += static_cast<uint32_t>(n);
            if (buffer->played >= buffer->length) {
                // Handed to the device; it has played once the device has played the frames up to here.
                mEnds[head % kRingSize] = mHandedFrames - wanted / mFrameBytes;
                mHead.store(head + 1, std::memory_order_release);
            }
        }
    }

    PaStream* mStream = nullptr;
    uint32_t mFrameBytes = 4;
    WaveDoneCallback mDone = nullptr;
    void* mInstance = nullptr;
    std::array<WaveBuffer*, kRingSize> mRing{};
    // Written buffers from the played index to the head are in the device, from the head to the tail
    // waiting for it. The callback's own: the frames handed to the device since Open, and where in
    // them each buffer in the device ends.
    std::array<uint64_t, kRingSize> mEnds{};
    uint64_t mHandedFrames = 0;
    uint64_t mDeviceFrames = 0;  // what the device holds at most (its output latency)
    std::atomic<uint32_t> mPlayedIndex{0};
    std::atomic<uint32_t> mHead{0};
    std::atomic<uint32_t> mTail{0};
    std::atomic<uint32_t> mUnderruns{0};
    std::atomic<bool> mWritten{false};
};

std::unique_ptr<WaveOut> CreatePortAudioWaveOut() { return std::make_unique<PortAudioWaveOut>(); }

std::atomic<std::unique_ptr<WaveOut> (*)()> gWaveOutFactory{nullptr};

}  // namespace

void SilenceAudioLibraryChatter() {
    static const bool installed = [] {
#if defined(__SANITIZE_ADDRESS__)
        // On a desktop, ALSA's device list loads the sample-rate plug-ins, which bring in libgomp;
        // its start-up keeps 8 bytes in its own data, and the plug-in's close unloads it again, so
        // leak checking finds the block with nothing pointing at it and no name to excuse it by.
        // Kept loaded, the block stays reachable. Only sanitizer builds do this.
        dlopen("libgomp.so.1", RTLD_NOW | RTLD_NODELETE);
#endif
        snd_lib_error_set_handler(&DropAlsaError);
        jack_set_error_function(&DropJackMessage);
        jack_set_info_function(&DropJackMessage);
        return true;
    }();
    (void)installed;
}

std::unique_ptr<WaveOut> CreateWaveOut() {
    if (auto factory = gWaveOutFactory.load()) return factory();
    return CreatePortAudioWaveOut();
}

void SetWaveOutFactoryForTesting(std::unique_ptr<WaveOut> (*factory)()) { gWaveOutFactory.store(factory); }

int32_t MemoryWaveOut::Open(const WaveFormat& format, WaveDoneCallback done, void* instance) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mOpen.load()) return kWaveAlreadyOpen;
    if (format.bitsPerSample != 16 || format.channels == 0 || format.sampleRate == 0) return kWaveBadFormat;
    const int32_t result = mOpenResult.load();
    if (result != kWaveOk) return result;
    mDone = done;
    mInstance = instance;
    mOpen.store(true);
    mOpens.fetch_add(1);
    return kWaveOk;
}

int32_t MemoryWaveOut::Close() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mOpen.load()) return kWaveNotOpen;
    for (WaveBuffer* buffer : mQueue) buffer->flags.store((buffer->flags.load() & ~kWaveBufferQueued) | kWaveBufferDone);
    mQueue.clear();
    mOpen.store(false);
    mCloses.fetch_add(1);
    return kWaveOk;
}

int32_t MemoryWaveOut::Prepare(WaveBuffer* buffer) {
    if (!buffer) return kWaveError;
    if (!(buffer->flags.fetch_or(kWaveBufferPrepared) & kWaveBufferPrepared)) mPrepared.fetch_add(1);
    return kWaveOk;
}

int32_t MemoryWaveOut::Unprepare(WaveBuffer* buffer) {
    if (!buffer) return kWaveError;
    if (buffer->flags.load() & kWaveBufferQueued) return kWaveStillPlaying;
    if (buffer->flags.fetch_and(~kWaveBufferPrepared) & kWaveBufferPrepared) mPrepared.fetch_sub(1);
    return kWaveOk;
}

int32_t MemoryWaveOut::Write(WaveBuffer* buffer) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mOpen.load()) return kWaveNotOpen;
    if (!buffer) return kWaveError;
    const uint32_t flags = buffer->flags.load();
    if (!(flags & kWaveBufferPrepared)) return kWaveUnprepared;
    if (flags & kWaveBufferQueued) return kWaveStillPlaying;
    const int32_t result = mWriteResult.load();
    if (result != kWaveOk) return result;
    buffer->played = 0;
    buffer->flags.store((flags & ~kWaveBufferDone) | kWaveBufferQueued);
    mQueue.push_back(buffer);
    return kWaveOk;
}

bool MemoryWaveOut::PlayNext() {
    WaveBuffer* buffer = nullptr;
    WaveDoneCallback done = nullptr;
    void* instance = nullptr;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mQueue.empty()) return false;
        buffer = mQueue.front();
        mQueue.pop_front();
        const size_t at = mPlayed.size();
        mPlayed.resize(at + buffer->length / 2);
        if (buffer->length >= 2) std::memcpy(mPlayed.data() + at, buffer->data, buffer->length / 2 * 2);
        buffer->played = buffer->length;
        buffer->flags.store((buffer->flags.load() & ~kWaveBufferQueued) | kWaveBufferDone);
        done = mDone;
        instance = mInstance;
    }
    if (done) done(instance, buffer);
    return true;
}

int32_t MemoryWaveOut::QueuedCount() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return static_cast<int32_t>(mQueue.size());
}

std::vector<int16_t> MemoryWaveOut::PlayedSamples() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPlayed;
}

}  // namespace platform
