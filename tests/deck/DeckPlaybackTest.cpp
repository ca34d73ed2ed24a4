// Real songs on a deck: a WAV made by sox and an MP3 made by lame, loaded through the song's own
// buffer reader into the deck buffer, then rendered by the playback engine at speed 1.0 in the
// audio thread's block size under the real-time guard. The result is compared with the file as a
// reference tool decodes it (the WAV's samples as sox reads them; libmpg123's PCM for the MP3).
#include "deck/TurntableDecoder.h"

#include "../media/MediaFixtures.h"
#include "../support/DeckTestSupport.h"
#include "core/MessageBus.h"
#include "media/SongFactory.h"
#include "platform/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace media_test;

namespace {

constexpr double kRate = 44100.0;
constexpr int32_t kBlock = 32;

// 2 s of stereo: a sweep each way and quiet noise, at 16 bits.
const std::string& Wav() {
    static const std::string path = [] {
        const std::string sweep = Scratch::Path("deck-sweep.wav");
        const std::string noise = Scratch::Path("deck-noise.wav");
        const std::string out = Scratch::Path("deck-song.wav");
        const bool made =
            Run("sox -n -r 44100 -c 2 -b 16 " + Quote(sweep) + " synth 2 sine 40-12000 sine 12000-40 gain -8") &&
            Run("sox -n -r 44100 -c 2 -b 16 " + Quote(noise) + " synth 2 whitenoise gain -24") &&
            Run("sox -m " + Quote(sweep) + " " + Quote(noise) + " -b 16 " + Quote(out));
        return made ? out : std::string();
    }();
    return path;
}

const std::string& Mp3() {
    static const std::string path = [] {
        const std::string out = Scratch::Path("deck-song.mp3");
        return !Wav().empty() && Run("lame --quiet -b 192 " + Quote(Wav()) + " " + Quote(out)) ? out : std::string();
    }();
    return path;
}

// The WAV's samples as sox reads them, interleaved.
std::vector<float> WavReference(const std::string& path) {
    const std::string raw = Scratch::Path("deck-song.f32");
    if (!Run("sox " + Quote(path) + " -t f32 " + Quote(raw))) return {};
    const Bytes bytes = ReadFile(raw);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// A deck holding a song file: the song as the library makes it, scanned until its stream is ready,
// its own reader bound to the buffer and every block decoded in order, as the reader thread would.
struct FileDeck {
    explicit FileDeck(const std::string& path) {
        song = CreateSongForPath(0, Utf16(path), false, false, false);
        if (!song) return;
        song->AddRef();
        song->ReadInfo();
        const bool held = song->AcquireDecodeState();
        for (int step = 0; step < 100000 && !song->mStreamReady; ++step) song->Run();
        if (held) song->ReleaseDecodeState();
        if (!song->mStreamReady) return;
        buffer.SetSong(song);
        reader.reset(song->CreateBufferReader(&buffer, false));
        reader->OnThreadStart();
        decktest::FillBlocks(buffer, *reader, 0, buffer.GetLastBlock() + 1);
        decoder.SetSong(song, &buffer, reader.get());
    }
    ~FileDeck() {
        decoder.SetSong(nullptr, nullptr, nullptr);
        reader.reset();
        buffer.SetSong(nullptr);
        if (song) song->Release();
        DiscardPostedMessages();
    }
    FileDeck(const FileDeck&) = delete;
    FileDeck& operator=(const FileDeck&) = delete;

    // Renders `frames` frames from the start, block by block on a real-time thread.
    std::vector<float> Render(int32_t frames) {
        std::vector<float> out(2 * static_cast<size_t>(frames));
        decoder.Play();
        platform::RealtimeThreadScope realtime;
        for (int32_t done = 0; done < frames; done += kBlock)
            decoder.Render(out.data() + 2 * done, std::min(kBlock, frames - done));
        return out;
    }

    CDeckTurntableDecoder decoder{0};
    CScratchDynBuffer buffer;
    CSongInfo* song = nullptr;
    std::unique_ptr<CBufferReader> reader;
};

// What the deck must play for the reference samples: the pre-emphasis the buffer applies to every
// decoded block, the resampler of the deck's mode at the frame positions of unit speed (frames
// before the song repeat its first sample, frames past it are silence), and the conditioning that
// follows resampling, block by block from a restart.
std::vector<float> ThroughTheDeck(const std::vector<float>& reference, int32_t frames, int32_t mode, float gain) {
    constexpr int32_t kMargin = 64;
    const int32_t length = static_cast<int32_t>(reference.size() / 2);
    std::vector<float> left(static_cast<size_t>(length)), right(static_cast<size_t>(length));
    for (int32_t i = 0; i < length; ++i) {
        left[size_t(i)] = reference[2 * size_t(i)];
        right[size_t(i)] = reference[2 * size_t(i) + 1];
    }
    CScratchDynBuffer emphasis;
    float low = 0.0f, high = 0.0f;
    emphasis.FilterOverviewChannel(left.data(), length, low, high, kRate);
    low = high = 0.0f;
    emphasis.FilterOverviewChannel(right.data(), length, low, high, kRate);
    // Source frame f at index f + kMargin.
    std::vector<float> sourceLeft(size_t(length + 2 * kMargin), 0.0f), sourceRight(sourceLeft.size(), 0.0f);
    for (int32_t i = -kMargin; i < length; ++i) {
        sourceLeft[size_t(i + kMargin)] = left[size_t(std::max(0, i))];
        sourceRight[size_t(i + kMargin)] = right[size_t(std::max(0, i))];
    }
    CResampler resampler;
    resampler.mMode.store(mode);
    std::vector<float> out(2 * static_cast<size_t>(frames));
    double positions[kBlock];
    const float c1 = static_cast<float>(std::atan(987.9474005490447 / kRate) / M_PI);
    const float c3 = static_cast<float>(std::atan(39517.89602196179 / kRate) / M_PI);
    CTurntableDecoder::FilterState state;
    for (int32_t done = 0; done < frames; done += kBlock) {
        const int32_t n = std::min(kBlock, frames - done);
        for (int32_t k = 0; k < n; ++k) positions[k] = done + k;
        const int32_t first = done - CTurntableDecoder::kSourceMargin;
        resampler.Resample(sourceLeft.data() + first + kMargin, sourceRight.data() + first + kMargin, first, n,
                           positions, out.data() + 2 * done, 0.0);
        CTurntableDecoder::ConditionOutput(out.data() + 2 * done, n, state, done == 0, c1, c3, gain);
    }
    return out;
}

struct Difference {
    double peak = 0.0;
    double rmsDb = 0.0;  // the difference's level against the signal's
};

Difference Compare(const std::vector<float>& played, const std::vector<float>& expected, size_t from) {
    Difference d;
    double error = 0.0, signal = 0.0;
    for (size_t i = from; i < played.size(); ++i) {
        const double e = double(played[i]) - double(expected[i]);
        d.peak = std::max(d.peak, std::fabs(e));
        error += e * e;
        signal += double(expected[i]) * double(expected[i]);
    }
    d.rmsDb = 10.0 * std::log10(std::max(error, 1e-30) / std::max(signal, 1e-30));
    return d;
}

// The reference lagged by the resampler's frame, without any filter: what the filters change.
std::vector<float> Lagged(const std::vector<float>& reference, int32_t frames) {
    std::vector<float> out(2 * static_cast<size_t>(frames), 0.0f);
    for (int32_t i = 1; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch) {
            const size_t from = 2 * size_t(i - 1) + size_t(ch);
            if (from < reference.size()) out[2 * size_t(i) + size_t(ch)] = reference[from];
        }
    return out;
}

void PlaysAsTheReference(const std::string& path, const std::vector<float>& reference) {
    FileDeck deck(path);
    ASSERT_NE(deck.song, nullptr);
    ASSERT_TRUE(deck.song->mStreamReady);
    ASSERT_EQ(deck.song->mSampleRate, kRate);
    const int32_t frames = static_cast<int32_t>(deck.song->mLengthFrames) - 64;
    ASSERT_GE(2 * static_cast<size_t>(frames), reference.size() - 128);
    const std::vector<float> played = deck.Render(frames);
    const float gain = static_cast<float>(deck.song->mGain[0] * deck.song->mGain[1]) * deck.decoder.mDeckGain;

    // The whole path (decoding, blocks, reads, frame positions) against the reference taken through
    // the same filters and resampler: only rounding differs (the engine keeps its position in
    // seconds, so its frame positions may miss a whole frame by a rounding error, which can pick
    // the neighbouring entry of the resampler's table). A frame out of place, a wrong block or a
    // lost piece would be as loud as the signal.
    const Difference exact = Compare(played, ThroughTheDeck(reference, frames, deck.decoder.mResampler.mMode.load(), gain), 0);
    EXPECT_LT(exact.peak, 1e-4);
    EXPECT_LT(exact.rmsDb, -80.0);
    // What the filters and the resampler's cut-off change, against the plain reference one frame
    // behind (the resampler's lag): after the first 50 ms, in which the conditioning settles.
    const Difference filters = Compare(played, Lagged(reference, frames), 2 * 2205);
    EXPECT_LT(filters.rmsDb, -20.0);
    std::printf("  %s: through the filters %.1f dB (peak %.2g), plain reference %.1f dB\n", path.c_str(),
                exact.rmsDb, exact.peak, filters.rmsDb);
}

}  // namespace

TEST(DeckPlayback, AWavPlaysItsSamplesAtUnitSpeed) {
    ASSERT_FALSE(Wav().empty());
    const std::vector<float> reference = WavReference(Wav());
    ASSERT_EQ(reference.size(), 2u * 88200u);
    PlaysAsTheReference(Wav(), reference);
}

TEST(DeckPlayback, AnMp3PlaysTheReferenceDecodersPcmAtUnitSpeed) {
    ASSERT_FALSE(Mp3().empty());
    Pcm reference = ReferenceDecode(Mp3());
    ASSERT_EQ(reference.channels, 2);
    // The song keeps lame's information frame as one frame of silence; the reference skips it.
    reference.samples.insert(reference.samples.begin(), 2 * 1152, 0.0f);
    PlaysAsTheReference(Mp3(), reference.samples);
}
