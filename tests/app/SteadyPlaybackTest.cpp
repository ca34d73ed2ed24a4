// Playback that never stalls: the stand-alone player's output, played by an in-memory device at the
// pace of a real one, runs without gaps while the program loads, analyses and draws; and a deck that
// runs out of decoded audio says so in the header.
#include "AppRig.h"

#include "audio/AudioStream.h"
#include "gui/deck/GUIHoldIndicator.h"
#include "media/BufferReader.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

namespace {

constexpr int32_t kBlockFrames = 1024;  // one wave-output buffer
constexpr double kRate = 44100.0;

// The time, in microseconds, that the kernel kept a thread of this process ready to run without
// running it (its run-queue wait so far); 0 when it cannot be read.
uint64_t RunQueueWaitMicroseconds(const std::string& tid) {
    std::ifstream stat("/proc/self/task/" + tid + "/schedstat");
    uint64_t running = 0, waiting = 0;
    return stat >> running >> waiting ? waiting / 1000 : 0;
}

// The thread id of the stand-alone player's output worker, found by its name; empty when none runs.
std::string OutputWorkerThread() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name == "velmar-wave-out") return task.path().filename().string();
    }
    return {};
}

// Plays one queued buffer every 1024 frames' time on its own thread, as a sound card takes them; a
// turn with nothing queued plays a block of silence. At each turn it notes deck A's position less
// what is still queued: the position of what is heard. A card's clock never stops, but this thread
// is one of many on a busy machine: each turn notes how late it came (a late thread takes the turns
// it missed back to back, faster than a card would), and how long the machine had kept the
// program's output worker waiting for a core, so that a turn the machine took away is told from
// one the program left empty.
class PacedDevice {
public:
    struct Turn {
        bool played = false;
        double heardSeconds = 0.0;
        int64_t lateMicroseconds = 0;
        uint64_t workerWaitMicroseconds = 0;
    };

    explicit PacedDevice(platform::MemoryWaveOut* out) : mOut(out), mWorker(OutputWorkerThread()) {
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
    // Whether the output worker's run-queue wait could be read.
    bool WatchesWorker() const { return !mWorker.empty(); }

private:
    void Run() {
        const auto start = std::chrono::steady_clock::now();
        for (int64_t turn = 0; !mStop; ++turn) {
            const auto due = start + std::chrono::microseconds(turn * kBlockFrames * 1000000 / 44100);
            std::this_thread::sleep_until(due);
            Turn t;
            t.lateMicroseconds =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - due).count();
            t.workerWaitMicroseconds = mWorker.empty() ? 0 : RunQueueWaitMicroseconds(mWorker);
            t.played = mOut->PlayNext();
            const double position = gDeckManager->GetDecoder(0)->GetPositionSeconds();
            t.heardSeconds = position - mOut->QueuedCount() * kBlockFrames / kRate;
            std::lock_guard<std::mutex> lock(mMutex);
            mTurns.push_back(t);
        }
    }

    platform::MemoryWaveOut* mOut;
    const std::string mWorker;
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
    // MP3s, decoded as they play. The sanitizer builds are unoptimised and decode MP3 at only a few
    // times real time on a free core, which a machine busy with other work brings under real time:
    // there the deck would starve for the build's speed, not for anything the program does, so they
    // play WAVs, which cost nothing to decode, through the same load, analysis and drawing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const bool mp3 = false;
#else
    const bool mp3 = true;
#endif
    const std::string extension = mp3 ? ".mp3" : ".wav";
    const std::string first = dir + "/first" + extension, second = dir + "/second" + extension;
    for (const auto& [song, hz] : {std::pair{first, 330}, std::pair{second, 550}}) {
        const std::string wav = mp3 ? dir + "/tone.wav" : song;
        ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + wav + "' synth 60 sine " + std::to_string(hz) +
                                   " gain -6"));
        if (mp3) {
            ASSERT_TRUE(testfiles::Run("lame --quiet -b 192 '" + wav + "' '" + song + "'"));
        }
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
    // The new song is told from the old by its pitch: a block of it crosses zero about 25 times, one
    // of the old about 15. It may follow the old song at once or after a short silence while its
    // first blocks are read; the 30 s are counted from the turn after its first block.
    const auto loud = [&](size_t frame) { return std::abs(heard[frame]) >= 64; };
    const auto crossings = [&](size_t turn) {
        int32_t count = 0;
        for (size_t frame = turn * kBlockFrames + 1; frame < (turn + 1) * kBlockFrames; ++frame)
            count += (heard[frame - 1] < 0) != (heard[frame] < 0);
        return count;
    };
    size_t newSong = dropTurn;
    while (newSong < turns.size() && crossings(newSong) < 22) ++newSong;
    const size_t firstTurn = newSong + 1;
    const size_t lastTurn = firstTurn + static_cast<size_t>(30.0 * kRate / kBlockFrames);
    ASSERT_LT(lastTurn, turns.size()) << "the new song did not sound: dropped at turn " << dropTurn
                                      << ", heard from turn " << firstTurn;
    // What the program rendered runs without a gap: the turns that found a buffer carry the song
    // from one to the next (the tone at this level is never quiet for more than a frame at a time).
    // A turn that found none is the program's when the output worker could have filled the queue
    // (8 buffers) before it and did not: a stall of the program's own (the output waiting on the
    // load, the analysis or the window) leaves the device without audio for many turns in a row,
    // which fails the optimised build. It is the machine's when, within the queue's length before
    // it, the device came a turn late or the machine kept the worker waiting for a core for a turn's
    // time: those turns are reported. A sanitizer build's unoptimised render takes much of a core,
    // so there a busy machine makes long runs too: they are reported.
    ASSERT_TRUE(device.WatchesWorker()) << "the output worker was not found";
    constexpr int64_t kTurnMicroseconds = int64_t{kBlockFrames} * 1000000 / 44100;
    constexpr size_t kQueued = 8;
    const auto machineTook = [&](size_t turn) {
        const size_t from = turn > kQueued ? turn - kQueued - 1 : 0;
        for (size_t t = from + 1; t <= turn; ++t)
            if (turns[t].lateMicroseconds > kTurnMicroseconds) return true;
        return turns[turn].workerWaitMicroseconds - turns[from].workerWaitMicroseconds >
               static_cast<uint64_t>(kTurnMicroseconds);
    };
    size_t longest = 0, run = 0, underruns = 0, taken = 0, playedTurns = 0, silentRun = 0, longestSilentRun = 0;
    for (size_t turn = firstTurn; turn < lastTurn; ++turn) {
        if (!turns[turn].played) {
            ++underruns;
            if (machineTook(turn)) {
                ++taken;
                silentRun = 0;
            } else {
                longestSilentRun = std::max(longestSilentRun, ++silentRun);
            }
            continue;
        }
        silentRun = 0;
        ++playedTurns;
        for (size_t frame = turn * kBlockFrames; frame < (turn + 1) * kBlockFrames; ++frame) {
            run = loud(frame) ? 0 : run + 1;
            longest = std::max(longest, run);
        }
    }
    EXPECT_LE(longest, 16u) << "a gap of " << longest << " frames";
    if (underruns > 0)
        std::printf("the device found nothing to play at %zu of %zu turns, %zu of them where the machine kept the "
                    "device or the output worker waiting; of the others at most %zu in a row\n",
                    underruns, lastTurn - firstTurn, taken, longestSilentRun);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LE(longestSilentRun, 4u) << "the output stalled";
#endif
    // The deck's time moves on with what was played.
    const double advanced = turns[lastTurn].heardSeconds - turns[firstTurn].heardSeconds;
    const double elapsed = static_cast<double>(playedTurns) * kBlockFrames / kRate;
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
