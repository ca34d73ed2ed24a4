// Real songs on a deck: a WAV made by sox, an MP3 made by lame and MP4 files (AAC, ALAC) made by
// ffmpeg, loaded through the song's own
// buffer reader into the deck buffer, then rendered by the playback engine at speed 1.0 in the
// audio thread's block size under the real-time guard. The result is compared with the file as a
// reference tool decodes it (the WAV's samples as sox reads them; libmpg123's PCM for the MP3;
// ffmpeg's own decoding for the MP4 files).
#include "deck/TurntableDecoder.h"

#include "../support/DeckTestSupport.h"
#include "DeckReference.h"
#include "core/MessageBus.h"
#include "media/SongFactory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace media_test;
using decktest::Compare;
using decktest::Difference;
using decktest::Lagged;
using decktest::Mp3;
using decktest::ThroughTheDeck;
using decktest::Wav;
using decktest::WavReference;

namespace {

constexpr double kRate = decktest::kReferenceRate;
// RenderFrames renders in the reference's blocks.
static_assert(decktest::kReferenceBlock == 32);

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
        decoder.Play();
        return decktest::RenderFrames(decoder, frames);
    }

    CDeckTurntableDecoder decoder{0};
    CScratchDynBuffer buffer;
    CSongInfo* song = nullptr;
    std::unique_ptr<CBufferReader> reader;
};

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
    const std::vector<float> reference = decktest::Mp3Reference(Mp3());
    ASSERT_FALSE(reference.empty());
    PlaysAsTheReference(Mp3(), reference);
}

TEST(DeckPlayback, Mp4FilesPlayFfmpegsPcmAtUnitSpeed) {
    ASSERT_FALSE(Wav().empty());
    for (const char* codec : {"aac -b:a 256k", "alac"}) {
        SCOPED_TRACE(codec);
        const std::string path = ScratchPath(std::string("deck-song-") + (codec[1] == 'a' ? "aac" : "alac") + ".m4a");
        const std::string raw = path + ".f32";
        ASSERT_TRUE(media_test::Run("ffmpeg -v error -y -i " + Quote(Wav()) + " -c:a " + codec + " " + Quote(path)));
        ASSERT_TRUE(media_test::Run("ffmpeg -v error -y -i " + Quote(path) + " -f f32le -c:a pcm_f32le " + Quote(raw)));
        const Bytes bytes = ReadBytes(raw);
        std::vector<float> reference(bytes.size() / sizeof(float));
        std::memcpy(reference.data(), bytes.data(), reference.size() * sizeof(float));
        // The song ends where the movie says; the codec's padding after it is not played.
        reference.resize(std::min<size_t>(reference.size(), 2u * 88200u));
        PlaysAsTheReference(path, reference);
    }
}
