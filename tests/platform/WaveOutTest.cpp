// The system's wave output played through a private PulseAudio server into its null sink, which takes
// the sound at a sound card's pace: written buffers come back in order and only once they have
// played, and a buffer written after the output has played silence for a while is heard at once.
#include "platform/WaveOut.h"
#include "../support/NullSink.h"
#include "../support/TestFiles.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kRate = 44100;
constexpr uint32_t kFrames = 1024;  // one buffer
constexpr uint32_t kQueued = 8;     // what the stand-alone player keeps queued
constexpr double kBufferSeconds = static_cast<double>(kFrames) / kRate;

// What the output hands back, in the order it does, with the time of each.
struct Returned {
    std::array<std::atomic<platform::WaveBuffer*>, 64> buffers{};
    std::array<std::atomic<int64_t>, 64> nanoseconds{};
    std::atomic<int> count{0};
};

void OnDone(void* instance, platform::WaveBuffer* buffer) {
    auto& returned = *static_cast<Returned*>(instance);
    const int at = returned.count.load();
    if (at >= static_cast<int>(returned.buffers.size())) return;
    returned.buffers[at].store(buffer);
    returned.nanoseconds[at].store(Clock::now().time_since_epoch().count());
    returned.count.store(at + 1);
}

double SecondsSince(Clock::time_point from, int64_t nanoseconds) {
    return std::chrono::duration<double>(Clock::time_point(Clock::duration(nanoseconds)) - from).count();
}

class SoundOutput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mSink.Ok()) << mSink.Log();
        ::setenv("PULSE_SERVER", mSink.Server().c_str(), 1);
        mOut = platform::CreateWaveOut();
        platform::WaveFormat format;
        format.sampleRate = kRate;
        format.framesPerBuffer = kFrames;
        format.queuedBuffers = kQueued;
        ASSERT_EQ(mOut->Open(format, &OnDone, &mReturned), platform::kWaveOk);
        for (auto& buffer : mBuffers) {
            buffer.data = mData[&buffer - mBuffers.data()].data();
            buffer.length = kFrames * 4;
        }
    }
    void TearDown() override {
        if (mOut) mOut->Close();
        ::unsetenv("PULSE_SERVER");
    }

    void Write(platform::WaveBuffer& buffer) {
        ASSERT_EQ(mOut->Prepare(&buffer), platform::kWaveOk);
        ASSERT_EQ(mOut->Write(&buffer), platform::kWaveOk);
    }
    bool AllBack(int count) {
        return testfiles::WaitUntil([&] { return mReturned.count.load() >= count; }, std::chrono::seconds(5));
    }

    // Waits until the sound server plays the stream (it may take a while to start a sink), with the
    // last buffer written twice: the second goes into the device only once the stream plays. Returns
    // how many buffers came back meanwhile.
    int WaitUntilPlaying() {
        for (int count = 1; count <= 2; ++count) {
            Write(mBuffers[kQueued]);
            EXPECT_TRUE(AllBack(count));
            EXPECT_EQ(mOut->Unprepare(&mBuffers[kQueued]), platform::kWaveOk);
        }
        return 2;
    }

    virtualscreen::NullSink mSink;
    std::unique_ptr<platform::WaveOut> mOut;
    Returned mReturned;
    // The queue, and one more to wait with for the sound server to play the stream.
    std::array<std::array<uint8_t, kFrames * 4>, kQueued + 1> mData{};
    std::array<platform::WaveBuffer, kQueued + 1> mBuffers{};
};

TEST_F(SoundOutput, WrittenBuffersComeBackInOrderOnlyOnceTheyHavePlayed) {
    const int before = WaitUntilPlaying();
    const auto written = Clock::now();
    for (uint32_t k = 0; k < kQueued; ++k) Write(mBuffers[k]);
    ASSERT_TRUE(AllBack(before + kQueued));
    // No buffer can have played before the time of its own and every earlier buffer's frames since
    // they were written: an output that hands back what it merely took into its own buffer returns
    // each one a buffer's time or more too early.
    for (uint32_t k = 0; k < kQueued; ++k) {
        EXPECT_EQ(mReturned.buffers[before + k].load(), &mBuffers[k]) << "returned " << k;
        EXPECT_GE(SecondsSince(written, mReturned.nanoseconds[before + k].load()), (k + 1) * kBufferSeconds - 0.002)
            << "buffer " << k;
        EXPECT_TRUE(mBuffers[k].flags.load() & platform::kWaveBufferDone);
        EXPECT_EQ(mOut->Unprepare(&mBuffers[k]), platform::kWaveOk);
    }
}

TEST_F(SoundOutput, ABufferWrittenAfterSilenceIsHeardAtOnce) {
    // The output plays silence while nothing is written, as the player's does at rest, then a buffer.
    const int before = WaitUntilPlaying();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto written = Clock::now();
    Write(mBuffers[0]);
    EXPECT_EQ(mOut->Unprepare(&mBuffers[0]), platform::kWaveStillPlaying);
    ASSERT_TRUE(AllBack(before + 1));
    // Played behind no more than what the device holds (half the queue, some 93 ms): an output that
    // piled up silence while nothing was written, or had to start again, would make it wait.
    const double heard = SecondsSince(written, mReturned.nanoseconds[before].load());
    EXPECT_GE(heard, kBufferSeconds - 0.002);
    EXPECT_LT(heard, 1.0);
}

}  // namespace
