// Playback that never stalls: the stand-alone player's output, played by an in-memory device at the
// pace of a real one, runs without gaps while the program loads, analyses and draws; and a deck that
// runs out of decoded audio says so in the header.
#include "AppRig.h"

#include "audio/AudioStream.h"
#include "gui/deck/GUIHoldIndicator.h"
#include "media/BufferReader.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace {

constexpr int32_t kBlockFrames = 1024;  // one wave-output buffer
constexpr double kRate = 44100.0;

// Plays one queued buffer every 1024 frames' time on its own thread, as a sound card takes them; a
// turn with nothing queued plays a block of silence. At each turn it notes deck A's position less
// what is still queued: the position of what is heard.
class PacedDevice {
public:
    struct Turn {
        bool played = false;
        double heardSeconds = 0.0;
    };

    explicit PacedDevice(platform::MemoryWaveOut* out) : mOut(out) {
        mThread = std::thread([this] { Run(); });
    }
    ~PacedDevice() { Stop(); }

    void Stop() {
        mStop = true;
        if (mThread.joinable()) mThread.join();
    }
    size_t TurnCount() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mTurns.size();
    }
    std::vector<Turn> Turns() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mTurns;
    }

private:
    void Run() {
        const auto start = std::chrono::steady_clock::now();
        for (int64_t turn = 0; !mStop; ++turn) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(turn * kBlockFrames * 1000000 / 44100));
            Turn t;
            t.played = mOut->PlayNext();
            const double position = gDeckManager->GetDecoder(0)->GetPositionSeconds();
            t.heardSeconds = position - mOut->QueuedCount() * kBlockFrames / kRate;
            std::lock_guard<std::mutex> lock(mMutex);
            mTurns.push_back(t);
        }
    }

    platform::MemoryWaveOut* mOut;
    std::atomic<bool> mStop{false};
    std::mutex mMutex;
    std::vector<Turn> mTurns;
    std::thread mThread;
};

class SteadyPlayback : public AppRig {
protected:
    // One frame of the window at its 60 Hz, the device playing on its own.
    void Frame60() {
        WindowEvent e;
        e.type = WindowEventType::Timer;
        Frame().Dispatch(e);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
};

}  // namespace

TEST_F(SteadyPlayback, ThirtySecondsAfterALoadOntoAPlayingDeckPlayWithoutAGapAndTheTimeKeepsPace) {
    const std::string first = dir + "/first.mp3", second = dir + "/second.mp3";
    for (const auto& [mp3, hz] : {std::pair{first, 330}, std::pair{second, 550}}) {
        ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + dir + "/tone.wav' synth 60 sine " +
                                   std::to_string(hz) + " gain -6"));
        ASSERT_TRUE(testfiles::Run("lame --quiet -b 192 '" + dir + "/tone.wav' '" + mp3 + "'"));
    }
    LoadByDrop(u"Deck A", 0, first);
    ClickOn(u"Play A");
    PlayFor(1.0);
    const int32_t dropoutsBefore = gStreamTiming.callbackDropouts.load() + gStreamTiming.deviceDropouts.load();

    PacedDevice device(sOut);
    const size_t playedBefore = sOut->PlayedSamples().size() / 2;
    for (int i = 0; i < 30; ++i) Frame60();
    // The second song dropped on the playing deck: it is read, analysed and drawn while it plays.
    const size_t dropTurn = device.TurnCount();
    DropOnDeckA(second);
    const size_t turnsWanted = dropTurn + static_cast<size_t>(36.0 * kRate / kBlockFrames);
    while (device.TurnCount() < turnsWanted) Frame60();
    device.Stop();

    // What the device played, turn by turn: the buffers it took, and silence where it found none.
    const std::vector<PacedDevice::Turn> turns = device.Turns();
    const std::vector<int16_t> played = sOut->PlayedSamples();
    std::vector<int16_t> heard;
    size_t next = playedBefore;
    for (const PacedDevice::Turn& turn : turns) {
        for (int32_t i = 0; i < kBlockFrames; ++i) {
            heard.push_back(turn.played && next < played.size() / 2 ? played[2 * next] : int16_t{0});
            if (turn.played) ++next;
        }
    }
    // The new song sounds after the load's own short silence (its first blocks are being read); the
    // 30 s are counted from the turn after that silence.
    const auto loud = [&](size_t frame) { return std::abs(heard[frame]) >= 64; };
    size_t from = dropTurn * kBlockFrames, quiet = 0;
    for (; from < heard.size() && quiet < 64; ++from) quiet = loud(from) ? 0 : quiet + 1;
    while (from < heard.size() && !loud(from)) ++from;
    const size_t firstTurn = from / kBlockFrames + 1;
    const size_t lastTurn = firstTurn + static_cast<size_t>(30.0 * kRate / kBlockFrames);
    ASSERT_LT(lastTurn, turns.size()) << "the new song did not sound: dropped at turn " << dropTurn
                                      << ", heard from turn " << firstTurn;
    size_t longest = 0, run = 0;
    for (size_t frame = firstTurn * kBlockFrames; frame < lastTurn * kBlockFrames; ++frame) {
        run = loud(frame) ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    EXPECT_LE(longest, static_cast<size_t>(kBlockFrames)) << "a gap of " << longest << " frames";
    const double advanced = turns[lastTurn].heardSeconds - turns[firstTurn].heardSeconds;
    const double elapsed = (lastTurn - firstTurn) * kBlockFrames / kRate;
    EXPECT_NEAR(advanced, elapsed, 0.1) << "the deck's time did not keep pace with what was heard";
    EXPECT_EQ(gStreamTiming.callbackDropouts.load() + gStreamTiming.deviceDropouts.load(), dropoutsBefore);
}

TEST_F(SteadyPlayback, ADeckThatRunsOutOfDecodedAudioCountsADropoutAndLightsTheHeader) {
    const std::string wav = dir + "/long.wav";
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + wav + "' synth 120 sine 440 gain -6"));
    LoadByDrop(u"Deck A", 0, wav);
    ClickOn(u"Play A");
    PlayFor(1.0);
    auto* indicator = dynamic_cast<CGUIHoldIndicator*>(gLayoutManager->FindElement(u"Callback Dropout Indicator"));
    ASSERT_NE(indicator, nullptr);
    const int32_t before = indicator->GetUnmaskedCount();

    // The reader stops decoding (a disk that no longer answers): the deck plays what it has, then starves.
    CBufferReader* reader = gDeckManager->GetDeck(0)->GetReader();
    ASSERT_NE(reader, nullptr);
    reader->StopThread();
    ASSERT_TRUE(TickUntil([&] { return indicator->GetUnmaskedCount() > before; }, 60000))
        << "the starved deck counted no dropout";
    EXPECT_EQ(indicator->GetUnmaskedCount(), before + 1) << "one dropout for one starvation";
    const CBigRect r = RectOf(u"Callback Dropout Indicator");
    const int32_t half = (r.bottom - r.top) / 2;
    EXPECT_TRUE(TickUntil([&] { return CanvasPixel(r.left + half, r.top + half) == 0xFF0000; }, 3000))
        << "the indicator did not light";
}
