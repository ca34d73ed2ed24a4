// Wave output: plays a queue of 16-bit PCM buffers on the system's default output device and hands
// each buffer back (the done notification) once it has played. The owner keeps the buffers; the
// output only borrows them between Write and the done notification.
//
// A buffer is prepared before it is written and unprepared before its memory is reused or freed.
// Buffers play in the order they were written. The done notification comes on the output's own
// thread, which is real-time: the callback must not block, allocate or log.
//
// CreateWaveOut gives the PortAudio output over the default device; tests replace it with the
// in-memory output below. ALSA's own error printing is silenced before PortAudio looks for devices,
// since a machine without a sound card would otherwise fill standard error at every open.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// Result codes: 0 is success.
enum WaveResult : int32_t {
    kWaveOk = 0,
    kWaveError = 1,          // the device or the library refused
    kWaveNoDevice = 2,       // there is no default output device
    kWaveBadFormat = 3,
    kWaveNotOpen = 4,
    kWaveAlreadyOpen = 5,
    kWaveUnprepared = 6,     // written without being prepared
    kWaveStillPlaying = 7,   // the buffer is queued
    kWaveQueueFull = 8,
};

// Buffer flags.
inline constexpr uint32_t kWaveBufferDone = 0x01;      // played and handed back
inline constexpr uint32_t kWaveBufferPrepared = 0x02;
inline constexpr uint32_t kWaveBufferQueued = 0x10;    // written, not yet handed back

struct WaveBuffer {
    uint8_t* data = nullptr;
    uint32_t length = 0;               // bytes to play
    uint32_t user = 0;                 // the owner's word; the output never touches it
    std::atomic<uint32_t> flags{0};
    uint32_t played = 0;               // the output's: bytes of this buffer already played
};

struct WaveFormat {
    uint32_t sampleRate = 44100;
    uint16_t channels = 2;
    uint16_t bitsPerSample = 16;
    // The frames of one written buffer and how many the owner keeps queued (0: not said). The device
    // then holds half the queue at most, asked for one or two buffers' frames at a time, so that a
    // device catching up after a stall (a sound server refilling its own buffer) takes the queued
    // audio instead of seconds of silence; a buffer in it is handed back once played, so the queue's
    // latency is the whole of it.
    uint32_t framesPerBuffer = 0;
    uint32_t queuedBuffers = 0;
};

// Called once per written buffer after it has played, with the instance given to Open.
using WaveDoneCallback = void (*)(void* instance, WaveBuffer* buffer);

class WaveOut {
public:
    virtual ~WaveOut() = default;

    // Opens the default device for 16-bit interleaved PCM of the format.
    virtual int32_t Open(const WaveFormat& format, WaveDoneCallback done, void* instance) = 0;
    // Stops playback and closes the device; buffers still queued are dropped (marked done, no
    // notification).
    virtual int32_t Close() = 0;
    virtual int32_t Prepare(WaveBuffer* buffer) = 0;
    // kWaveStillPlaying while the buffer is queued.
    virtual int32_t Unprepare(WaveBuffer* buffer) = 0;
    // Queues a prepared buffer of `length` bytes (whole frames) behind the ones already written.
    virtual int32_t Write(WaveBuffer* buffer) = 0;
    virtual bool IsOpen() const = 0;
    // Times the device wanted audio while nothing was queued, or lost some (a dropout), since Open.
    virtual uint32_t UnderrunCount() const { return 0; }
};

// A new output for the default device (or what the test factory makes).
std::unique_ptr<WaveOut> CreateWaveOut();
// Replaces the output CreateWaveOut makes; null restores the PortAudio output.
void SetWaveOutFactoryForTesting(std::unique_ptr<WaveOut> (*factory)());

// Installs handlers that drop what ALSA and the JACK client library print while PortAudio probes
// them (no sound card, no JACK server); PortAudio reports the failures that matter through its own
// results. Once per process; any thread.
void SilenceAudioLibraryChatter();

// An output without hardware: written buffers wait in a queue until the test plays them, in order,
// with PlayNext (on whatever thread stands for the device). Everything played is kept as samples.
class MemoryWaveOut : public WaveOut {
public:
    int32_t Open(const WaveFormat& format, WaveDoneCallback done, void* instance) override;
    int32_t Close() override;
    int32_t Prepare(WaveBuffer* buffer) override;
    int32_t Unprepare(WaveBuffer* buffer) override;
    int32_t Write(WaveBuffer* buffer) override;
    bool IsOpen() const override { return mOpen.load(); }

    // Plays the oldest queued buffer and sends its done notification; false when none is queued.
    bool PlayNext();
    int32_t QueuedCount() const;
    // The samples played so far, in order.
    std::vector<int16_t> PlayedSamples() const;
    // Buffers prepared and not unprepared since.
    int32_t PreparedCount() const { return mPrepared.load(); }
    int32_t OpenCount() const { return mOpens.load(); }
    int32_t CloseCount() const { return mCloses.load(); }

    // What Open answers; kWaveOk opens.
    std::atomic<int32_t> mOpenResult{kWaveOk};
    // What Write answers when not kWaveOk (the buffer is then not queued).
    std::atomic<int32_t> mWriteResult{kWaveOk};

private:
    mutable std::mutex mMutex;
    std::atomic<bool> mOpen{false};
    WaveDoneCallback mDone = nullptr;
    void* mInstance = nullptr;
    std::deque<WaveBuffer*> mQueue;
    std::vector<int16_t> mPlayed;
    std::atomic<int32_t> mPrepared{0};
    std::atomic<int32_t> mOpens{0};
    std::atomic<int32_t> mCloses{0};
};

}  // namespace platform
