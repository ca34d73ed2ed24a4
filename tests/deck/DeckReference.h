// Songs and references for the tests that play a real file on a deck: a WAV made by sox (a sweep
// each way and quiet noise) and an MP3 made from it by lame; the WAV's samples as sox reads them;
// what the deck must play for reference samples (pre-emphasis, resampler, conditioning, as the
// deck's own path runs them); the measure of a difference against a reference; and where in a song
// a window of output came from.
#pragma once

#include "../media/MediaFixtures.h"
#include "deck/Resampler.h"
#include "deck/ScratchDynBuffer.h"
#include "deck/TurntableDecoder.h"
#include "platform/RealtimeGuard.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace decktest {

using media_test::Bytes;
using media_test::Quote;
using media_test::ReadBytes;
using media_test::Run;
using media_test::ScratchPath;

inline constexpr double kReferenceRate = 44100.0;
inline constexpr int32_t kReferenceBlock = 32;

// 2 s of stereo: a sweep each way and quiet noise, at 16 bits.
inline const std::string& Wav() {
    static const std::string path = [] {
        const std::string sweep = ScratchPath("deck-sweep.wav");
        const std::string noise = ScratchPath("deck-noise.wav");
        const std::string out = ScratchPath("deck-song.wav");
        const bool made =
            Run("sox -n -r 44100 -c 2 -b 16 " + Quote(sweep) + " synth 2 sine 40-12000 sine 12000-40 gain -8") &&
            Run("sox -n -r 44100 -c 2 -b 16 " + Quote(noise) + " synth 2 whitenoise gain -24") &&
            Run("sox -m " + Quote(sweep) + " " + Quote(noise) + " -b 16 " + Quote(out));
        return made ? out : std::string();
    }();
    return path;
}

inline const std::string& Mp3() {
    static const std::string path = [] {
        const std::string out = ScratchPath("deck-song.mp3");
        return !Wav().empty() && Run("lame --quiet -b 192 " + Quote(Wav()) + " " + Quote(out)) ? out : std::string();
    }();
    return path;
}

// The WAV's samples as sox reads them, interleaved.
inline std::vector<float> WavReference(const std::string& path) {
    const std::string raw = ScratchPath("deck-song.f32");
    if (!Run("sox " + Quote(path) + " -t f32 " + Quote(raw))) return {};
    const Bytes bytes = ReadBytes(raw);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// libmpg123's decoding of the MP3, interleaved, with lame's information frame kept as one frame of
// silence at the head, as the song keeps it.
inline std::vector<float> Mp3Reference(const std::string& path) {
    media_test::Pcm reference = media_test::ReferenceDecode(path);
    if (reference.channels != 2) return {};
    reference.samples.insert(reference.samples.begin(), 2 * 1152, 0.0f);
    return reference.samples;
}

// What the deck must play for the reference samples: the pre-emphasis the buffer applies to every
// decoded block, the resampler of the deck's mode at the frame positions of unit speed (frames
// before the song repeat its first sample, frames past it are silence), and the conditioning that
// follows resampling, block by block from a restart.
inline std::vector<float> ThroughTheDeck(const std::vector<float>& reference, int32_t frames, int32_t mode, float gain) {
    constexpr int32_t kMargin = 64;
    const int32_t length = static_cast<int32_t>(reference.size() / 2);
    std::vector<float> left(static_cast<size_t>(length)), right(static_cast<size_t>(length));
    for (int32_t i = 0; i < length; ++i) {
        left[size_t(i)] = reference[2 * size_t(i)];
        right[size_t(i)] = reference[2 * size_t(i) + 1];
    }
    CScratchDynBuffer emphasis;
    float low = 0.0f, high = 0.0f;
    emphasis.FilterOverviewChannel(left.data(), length, low, high, kReferenceRate);
    low = high = 0.0f;
    emphasis.FilterOverviewChannel(right.data(), length, low, high, kReferenceRate);
    // Source frame f at index f + kMargin.
    std::vector<float> sourceLeft(size_t(length + 2 * kMargin), 0.0f), sourceRight(sourceLeft.size(), 0.0f);
    for (int32_t i = -kMargin; i < length; ++i) {
        sourceLeft[size_t(i + kMargin)] = left[size_t(std::max(0, i))];
        sourceRight[size_t(i + kMargin)] = right[size_t(std::max(0, i))];
    }
    CResampler resampler;
    resampler.mMode.store(mode);
    std::vector<float> out(2 * static_cast<size_t>(frames));
    double positions[kReferenceBlock];
    const float c1 = static_cast<float>(std::atan(987.9474005490447 / kReferenceRate) / M_PI);
    const float c3 = static_cast<float>(std::atan(39517.89602196179 / kReferenceRate) / M_PI);
    CTurntableDecoder::FilterState state;
    platform::RealtimeThreadScope realtime;  // the resampler and the conditioning are the audio thread's
    for (int32_t done = 0; done < frames; done += kReferenceBlock) {
        const int32_t n = std::min(kReferenceBlock, frames - done);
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
    size_t peakFrame = 0;  // where the peak is
    double rmsDb = 0.0;    // the difference's level against the signal's
};

inline Difference Compare(const std::vector<float>& played, const std::vector<float>& expected, size_t from) {
    Difference d;
    double error = 0.0, signal = 0.0;
    for (size_t i = from; i < played.size(); ++i) {
        const double e = double(played[i]) - double(expected[i]);
        if (std::fabs(e) > d.peak) {
            d.peak = std::fabs(e);
            d.peakFrame = i / 2;
        }
        error += e * e;
        signal += double(expected[i]) * double(expected[i]);
    }
    d.rmsDb = 10.0 * std::log10(std::max(error, 1e-30) / std::max(signal, 1e-30));
    return d;
}

// The reference lagged by the resampler's frame, without any filter: what the filters change.
inline std::vector<float> Lagged(const std::vector<float>& reference, int32_t frames) {
    std::vector<float> out(2 * static_cast<size_t>(frames), 0.0f);
    for (int32_t i = 1; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch) {
            const size_t from = 2 * size_t(i - 1) + size_t(ch);
            if (from < reference.size()) out[2 * size_t(i) + size_t(ch)] = reference[from];
        }
    return out;
}

// Where a window of rendered output came from in a song: the song frame, searched within `range`
// frames of `expected`, whose window of the reference correlates best with the output's window
// starting at frame `at` (left channels, normalised, so gains and an equaliser's phase leave the
// answer alone). White noise matches at one offset only.
struct Located {
    int64_t frame = -1;
    double correlation = 0.0;
};
inline Located LocateInSong(const std::vector<float>& output, int64_t at, const std::vector<float>& reference, int64_t expected,
                     int64_t range) {
    constexpr int64_t kWindow = 1024;
    Located best;
    // A window past the captured output matches nothing.
    if (at < 0 || 2 * (at + kWindow) > static_cast<int64_t>(output.size())) return best;
    double outputEnergy = 0.0;
    for (int64_t i = 0; i < kWindow; ++i) outputEnergy += double(output[2 * (at + i)]) * output[2 * (at + i)];
    for (int64_t s = std::max<int64_t>(0, expected - range); s <= expected + range; ++s) {
        if (2 * (s + kWindow) > static_cast<int64_t>(reference.size())) break;
        double product = 0.0, energy = 0.0;
        for (int64_t i = 0; i < kWindow; ++i) {
            product += double(output[2 * (at + i)]) * reference[2 * (s + i)];
            energy += double(reference[2 * (s + i)]) * reference[2 * (s + i)];
        }
        const double correlation = energy > 0.0 && outputEnergy > 0.0 ? product / std::sqrt(energy * outputEnergy) : 0.0;
        if (correlation > best.correlation) best = {s, correlation};
    }
    return best;
}

}  // namespace decktest
