// The whole program on the in-memory window and the in-memory wave output, as a user meets it: a
// song file dropped on deck A's area, deck A's play button clicked at its place, the song heard on
// the master (against a reference decoder's output) and seen moving in the waveform and the overview.
#include "AppRig.h"
#include "ControllerAudio.h"
#include "../support/AppTeardown.h"
#include "../support/ReverbModel.h"
#include "../support/TestFiles.h"
#include "MessageIds.h"
#include "app/GlobalManagers.h"
#include "app/MainFrame.h"
#include "app/PlovastrindApp.h"
#include "audio/AudioStream.h"
#include "audio/BandSplitter.h"
#include "audio/EQComponent.h"
#include "audio/NativeMixer.h"
#include "audio/RecordingManager.h"
#include "audio/StandalonePlayer.h"
#include "control/Scratch.h"
#include "controllers/ControllerTable.h"
#include "controllers/HardwareIO.h"
#include "core/Folders.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "core/TextUtils.h"
#include "deck/BeatGridHolder.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerManager.h"
#include "deck/ScratchDynBuffer.h"
#include "deck/TurntableDecoder.h"
#include "effects/Delay.h"
#include "effects/FXProcessorOutputController.h"
#include "effects/NuvelEffectMap.h"
#include "gui/Canvas.h"
#include "gui/GUIEditBox.h"
#include "gui/GUIElement.h"
#include "gui/GUISlider.h"
#include "gui/InputState.h"
#include "gui/LayoutManager.h"
#include "gui/deck/GUIEffectsInfoDisplay.h"
#include "gui/deck/GUIHoldIndicator.h"
#include "gui/deck/GUIInfoDisplay.h"
#include "gui/panels/GUIAdvancedPopupMenu.h"
#include "gui/panels/GUIKnob.h"
#include "gui/panels/GUIPopupMenu.h"
#include "gui/panels/MessageBox.h"
#include "library/DatabaseManager.h"
#include "media/Mp3Info.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"
#include "platform/AudioDevice.h"
#include "platform/FileNames.h"
#include "platform/MemoryWindow.h"
#include "platform/WaveOut.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::WindowEvent;
using platform::WindowEventType;

// 16-bit stereo frames at 44.1 kHz as the reference decoders write them.
std::vector<int16_t> ReadRaw(const std::string& path) {
    const testfiles::Bytes bytes = testfiles::ReadBytes(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return samples;
}

// The normalised correlation of `length` frames of the left channel: `played` from `from` against
// the reference from `start` (0 where either is silent).
double Correlation(const std::vector<int16_t>& played, size_t from, const std::vector<int16_t>& reference,
                   size_t start, size_t length) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < length; ++i) {
        const double x = played[2 * (from + i)];
        const double y = reference[2 * (start + i)];
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
}

// The best normalised correlation of the left channel of `played` (from `from`, `length` frames)
// with the reference's, over every lag up to `maxLag` frames either way around `expectedLag`.
double BestCorrelation(const std::vector<int16_t>& played, size_t from, size_t length,
                       const std::vector<int16_t>& reference, long expectedLag, long maxLag) {
    double best = 0.0;
    for (long lag = expectedLag - maxLag; lag <= expectedLag + maxLag; ++lag) {
        const long start = static_cast<long>(from) + lag;
        if (start < 0 || static_cast<size_t>(start) + length > reference.size() / 2) continue;
        best = std::max(best, Correlation(played, from, reference, static_cast<size_t>(start), length));
    }
    return best;
}

// Where the last `length` frames of `played` sit in the reference: the start frame, between `low`
// and `high`, of the best match of the left channel, and its normalised correlation.
std::pair<long, double> FindInReference(const std::vector<int16_t>& played, size_t length,
                                        const std::vector<int16_t>& reference, long low, long high) {
    const size_t from = played.size() / 2 - length;
    std::pair<long, double> best{-1, 0.0};
    for (long start = std::max(low, 0L); start <= high; ++start) {
        if (static_cast<size_t>(start) + length > reference.size() / 2) break;
        const double c = Correlation(played, from, reference, static_cast<size_t>(start), length);
        if (c > best.second) best = {start, c};
    }
    return best;
}


}  // namespace

namespace {

class EndToEnd : public AppRig {
protected:
    // REC pressed in the record panel after the status line lay idle, where no recording can start:
    // nothing records, the button goes dark, and the status line's word on it stays long enough to
    // read. That word.
    std::u16string RefusedRecordText() {
        LetTheStatusLineIdle();
        const auto pressed = std::chrono::steady_clock::now();
        ClickOn(u"Audio Record Button");
        EXPECT_FALSE(gRecordingManager->IsRecording());
        EXPECT_FALSE(gLayoutManager->IsButtonOn(u"Audio Record Button"));
        const std::u16string why = StatusText();
        EXPECT_GE(ShownFor(why, pressed, 3000), 3000) << "the text went before it could be read: " << Utf8FromWide(why);
        return why;
    }
    // Waits, without playing, until the stand-alone player has queued every output buffer: it then
    // renders nothing until one plays, so that what it rendered so far is what was played and what
    // is queued. The samples of both.
    size_t FillOutput() {
        EXPECT_TRUE(testfiles::WaitUntil([] { return sOut->QueuedCount() == CNativeWin::kBufferCount; }))
            << "the player did not fill the output";
        return sOut->PlayedSamples().size() +
               static_cast<size_t>(sOut->QueuedCount() * CNativeWin::kFramesPerBuffer * CNativeWin::kChannels);
    }

    // Drops the song on deck A, plays it by its button, and checks what is heard and seen.
    void PlayDroppedSong(const std::string& song, const std::string& referenceRaw) {
        DropOnDeckA(song);
        ASSERT_TRUE(TickUntil([] {
            CSongInfo* loaded = gDeckManager->GetSong(0);
            return loaded && loaded->mStreamReady;
        })) << "the dropped song did not load on deck A";
        EXPECT_EQ(platform::FileNameToUtf8(gDeckManager->GetSong(0)->GetPath()), song);

        const size_t before = sOut->PlayedSamples().size();
        const uint64_t overviewBefore = PixelsOf(u"Buffer Overview A");
        ASSERT_TRUE(gDeckManager->GetDecoder(0)->IsPaused()) << "a loaded song waits for play";
        ClickOn(u"Play A");
        EXPECT_FALSE(gDeckManager->GetDecoder(0)->IsPaused()) << "the click did not start the deck";
        // Two seconds of the song reach the output.
        ASSERT_TRUE(TickUntil([&] { return sOut->PlayedSamples().size() >= before + 2 * 2 * 44100; }));

        // The waveform moves from one frame to the next while the deck plays.
        const uint64_t wave1 = PixelsOf(u"Buffer A");
        ASSERT_TRUE(TickUntil([&] { return PixelsOf(u"Buffer A") != wave1; }, 2000)) << "the waveform stands still";
        EXPECT_NE(PixelsOf(u"Buffer Overview A"), overviewBefore) << "the overview shows nothing of the song";

        // What was heard is the song: the played frames after the first sound against the reference
        // decoding, at the lag the deck's position gives (the frames still queued in the output
        // leave it a few thousand frames ahead of what was played).
        const std::vector<int16_t> played = sOut->PlayedSamples();
        size_t onset = before / 2;
        while (onset < played.size() / 2 && std::abs(played[2 * onset]) < 64) ++onset;
        ASSERT_LT(onset + 44100, played.size() / 2) << "nothing was heard";
        const std::vector<int16_t> reference = ReadRaw(referenceRaw);
        const size_t from = onset + 22050;  // past the start ramp
        const long positionFrame = std::lround(gDeckManager->GetDecoder(0)->GetPositionSeconds() * 44100.0);
        const long expectedLag = positionFrame - static_cast<long>(played.size() / 2);
        // Three windows a fifth of a second apart: on a busy machine one block may come late and
        // leave a gap in one window, but a song played wrongly matches in none of them.
        double correlation = 0.0;
        for (size_t window = 0; window < 3; ++window)
            correlation = std::max(correlation, BestCorrelation(played, from + window * 8192, 4096, reference,
                                                                expectedLag, 12000));
        EXPECT_GT(correlation, 0.95) << "reference " << reference.size() / 2 << " frames, lag " << expectedLag
                                     << ", from " << from << ", played " << played.size() / 2;

        // The beat strip's bars move past its marker while the deck plays.
        const uint64_t beats = PixelsOf(u"Beat Strip A");
        ASSERT_TRUE(TickUntil([&] { return PixelsOf(u"Beat Strip A") != beats; }, 2000)) << "the beat strip stands still";

        // Paused, the waveform comes to rest once the brake has stopped the deck.
        ClickOn(u"Play A");
        EXPECT_TRUE(gDeckManager->GetDecoder(0)->IsPaused());
        ASSERT_TRUE(TickUntil([] { return gDeckManager->GetDecoder(0)->GetSpeed() == 0.0; }, 3000)) << "the brake did not stop the deck";
        for (int i = 0; i < 10; ++i) Tick();
        const uint64_t rest = PixelsOf(u"Buffer A"), beatsAtRest = PixelsOf(u"Beat Strip A");
        for (int i = 0; i < 10; ++i) Tick();
        EXPECT_EQ(PixelsOf(u"Buffer A"), rest) << "the waveform moves while the deck is paused";
        EXPECT_EQ(PixelsOf(u"Beat Strip A"), beatsAtRest) << "the beat strip moves while the deck is paused";
    }

};

}  // namespace

TEST_F(EndToEnd, AWavAndAnMp3DroppedOnDeckAPlayThroughTheClickedPlayButton) {
    const std::string wav = dir + "/noise.wav", mp3 = dir + "/noise.mp3";
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + wav + "' synth 6 pinknoise lowpass 3000 gain -6"));
    ASSERT_TRUE(testfiles::Run("sox '" + wav + "' -t raw -e signed-integer -b 16 '" + dir + "/wav.raw'"));
    ASSERT_TRUE(testfiles::Run("lame --quiet -b 256 '" + wav + "' '" + mp3 + "'"));
    ASSERT_TRUE(testfiles::Run("mpg123 -q -w '" + dir + "/mp3.wav' '" + mp3 + "'"));
    ASSERT_TRUE(testfiles::Run("sox '" + dir + "/mp3.wav' -t raw -e signed-integer -b 16 '" + dir + "/mp3.raw'"));
    {
        SCOPED_TRACE("wav");
        PlayDroppedSong(wav, dir + "/wav.raw");
    }
    {
        SCOPED_TRACE("mp3");
        PlayDroppedSong(mp3, dir + "/mp3.raw");
    }
}

// Files that are not audio, dropped on deck A while it plays: a picture named .mp3, noise, no bytes
// at all, text, and an MP3 cut inside its third frame (fewer frames in a row than make a stream).
// Each shows deck A's error text and leaves the song on the deck playing: the same song, still
// moving, still heard. An MP3 cut inside a later frame loads as long as its whole frames and plays
// what libmpg123 decodes of it.
TEST_F(EndToEnd, FilesThatAreNotAudioShowTheDecksErrorAndLeaveItsSongPlaying) {
    const std::string good = dir + "/good.wav", noise = dir + "/noise-audio.wav", mp3 = dir + "/song.mp3";
    ASSERT_TRUE(testfiles::Run("sox -n -r 44100 -c 2 -b 16 '" + good + "' synth 60 sine 440 gain -12"));
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + noise + "' synth 6 pinknoise lowpass 3000 gain -6"));
    ASSERT_TRUE(testfiles::Run("lame --quiet -b 128 '" + noise + "' '" + mp3 + "'"));
    ASSERT_TRUE(testfiles::Run("sox '" + noise + "' -n spectrogram -o '" + dir + "/picture.mp3'"));
    testfiles::Bytes random(300000);
    uint32_t state = 99;
    for (uint8_t& b : random) b = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
    testfiles::WriteBytes(dir + "/noise.mp3", random);
    testfiles::WriteBytes(dir + "/empty.mp3", {});
    std::string text;
    while (text.size() < 50000) text += "A text file is no song, whatever its name says.\n";
    testfiles::WriteBytes(dir + "/text.mp3", testfiles::Bytes(text.begin(), text.end()));
    // Frames of 417 or 418 bytes: 1200 bytes end inside the third.
    const testfiles::Bytes song = testfiles::ReadBytes(mp3);
    ASSERT_GT(song.size(), 90000u);
    testfiles::WriteBytes(dir + "/three-frames.mp3", testfiles::Bytes(song.begin(), song.begin() + 1200));

    LoadByDrop(u"Deck A", 0, good);
    CSongInfo* playing = gDeckManager->GetSong(0);
    CTurntableDecoder* deck = gDeckManager->GetDecoder(0);
    ClickOn(u"Play A");
    ASSERT_FALSE(deck->IsPaused());
    PlayFor(0.5);
    auto* title = dynamic_cast<CGUIInfoDisplay*>(gLayoutManager->FindElement(u"Title A"));
    auto* artist = dynamic_cast<CGUIInfoDisplay*>(gLayoutManager->FindElement(u"Artist A"));
    ASSERT_TRUE(title && artist);
    EXPECT_EQ(artist->GetErrorText(), u"");

    for (const char* name : {"picture.mp3", "noise.mp3", "empty.mp3", "text.mp3", "three-frames.mp3"}) {
        SCOPED_TRACE(name);
        const double before = deck->GetPositionSeconds();
        DropOnDeckA(dir + "/" + name);
        Tick();
        EXPECT_EQ(gDeckManager->GetSong(0), playing);
        EXPECT_EQ(title->GetErrorText(), u"File Requires");
        EXPECT_EQ(artist->GetErrorText(), CMp3Info::kNoValidFramesText);
        // Still playing, and heard: the deck moves on and the master carries its tone.
        EXPECT_FALSE(deck->IsPaused());
        const size_t from = sOut->PlayedSamples().size();
        PlayFor(0.3);
        EXPECT_GT(deck->GetPositionSeconds(), before + 0.2);
        const std::vector<int16_t> played = sOut->PlayedSamples();
        int16_t peak = 0;
        for (size_t i = from; i < played.size(); ++i) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(played[i])));
        EXPECT_GT(peak, 1000) << "the song went quiet";
    }

    // The MP3 cut inside its last whole second: it loads, as long as the frames before the cut.
    ClickOn(u"Play A");
    ASSERT_TRUE(deck->IsPaused());
    const std::string cut = dir + "/cut.mp3";
    testfiles::WriteBytes(cut, testfiles::Bytes(song.begin(), song.end() - 1000));
    // Decoded whole, the encoder's delay and padding kept, as the deck keeps them.
    ASSERT_TRUE(testfiles::Run("mpg123 -q --no-gapless -w '" + dir + "/cut.wav' '" + cut + "'"));
    ASSERT_TRUE(testfiles::Run("sox '" + dir + "/cut.wav' -t raw -e signed-integer -b 16 '" + dir + "/cut.raw'"));
    PlayDroppedSong(cut, dir + "/cut.raw");
    CSongInfo* loaded = gDeckManager->GetSong(0);
    ASSERT_NE(loaded, nullptr);
    // Its whole frames (the reference skips the encoder's information frame, the song keeps it).
    const double referenceFrames = static_cast<double>(testfiles::ReadBytes(dir + "/cut.raw").size() / 4);
    EXPECT_EQ(loaded->mLengthFrames, referenceFrames + 1152);
}

TEST_F(EndToEnd, AHotCuePadStoresThePlayPositionAndJumpsBackToItWhilePlaying) {
    // Noise: every stretch of it sits in one place of the song only. Band-limited: above, since a cue
    // in milliseconds falls between frames and the deck interpolates there; below, since the deck's
    // output conditioning blocks what lies under 20 Hz (and turns its phase), which pink noise is
    // full of: a stretch of 1024 frames where that part dominates matches the reference at only
    // 0.6, wherever the machine's load puts the stretch that is compared.
    const std::string wav = dir + "/noise.wav";
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + wav +
                               "' synth 12 pinknoise highpass 100 lowpass 1500 gain -6"));
    ASSERT_TRUE(testfiles::Run("sox '" + wav + "' -t raw -e signed-integer -b 16 '" + dir + "/noise.raw'"));
    const std::vector<int16_t> reference = ReadRaw(dir + "/noise.raw");
    LoadByDrop(u"Deck A", 0, wav);
    ClickOn(u"Play A");
    PlayFor(1.5);

    // The empty pad stores the play position in its slot's colour: the position of the deck's last
    // block, carried on by the time since that block (the displays' position between blocks).
    while (sOut->PlayNext()) {
    }
    const auto emptied = std::chrono::steady_clock::now();
    FillOutput();
    const double storedAt = gDeckManager->GetDecoder(0)->GetPositionSeconds();
    ClickOn(u"Hot Cue 1 A");
    // Every block of the full output was rendered after it was emptied (the clock counts whole
    // milliseconds: one either way).
    const double sinceBlock = std::chrono::duration<double>(std::chrono::steady_clock::now() - emptied).count();
    const CSongMarker* cue = gDeckManager->GetSong(0)->GetCueRecord(0);
    ASSERT_NE(cue, nullptr);
    ASSERT_NE(cue->mStart, -1) << "the pad stored no cue";
    EXPECT_GE(cue->mStart / 1000.0, storedAt - 0.002);
    EXPECT_LE(cue->mStart / 1000.0, storedAt + sinceBlock + 0.002);
    EXPECT_EQ(cue->mColour, 0xCC0000);
    const long cueFrame = std::lround(cue->mStart * 44.1);

    // Two seconds on, the pad takes the deck back there, and the deck plays on from the cue. What
    // the output holds when the pad is clicked was rendered before the jump and plays first.
    PlayFor(2.0);
    const size_t atJump = FillOutput();
    ClickOn(u"Hot Cue 1 A");
    PlayFor(1.0);
    EXPECT_FALSE(gDeckManager->GetDecoder(0)->IsPaused());
    const std::vector<int16_t> played = sOut->PlayedSamples();
    const long since = static_cast<long>((played.size() - atJump) / 2);
    // What the master played last is the song from the cue on, not from 3.5 s on.
    const auto [found, correlation] = FindInReference(played, 1024, reference, cueFrame, cueFrame + since + 4410);
    // (Without the jump the best match in that range stays far lower; with it, near 1, less what a
    // late block of a loaded machine cuts out of the window.)
    EXPECT_GT(correlation, 0.8) << "the master did not play the song from the cue";
    EXPECT_GE(found, cueFrame + since - 1024 - 4410) << "found at " << found << ", cue " << cueFrame;

    // Before the jump the master played the song itself, every output buffer of it: no stretch is
    // other audio while the deck moves on as if it played the song. Nothing renders while the pad
    // stores the cue (the output is full), so the song keeps one place in the output throughout.
    size_t head = 0;
    while (head < atJump / 2 && played[2 * head] == 0) ++head;
    head += 1024;  // past the first buffer, which the song starts inside
    ASSERT_LT(head + 4096, atJump / 2) << "the deck did not sound before the jump";
    // The song's first frames stand near its start in the reference (the deck starts at the song's
    // first audible frame).
    const auto [lagged, atHead] = [&] {
        std::pair<long, double> best{0, 0.0};
        for (size_t start = 0; start <= 4096; ++start) {
            const double c = Correlation(played, head, reference, start, 1024);
            if (c > best.second) best = {static_cast<long>(start) - static_cast<long>(head), c};
        }
        return best;
    }();
    ASSERT_GT(atHead, 0.95) << "the song's start is not in the output";
    int32_t wrong = 0;
    for (size_t from = head; from + 1024 <= atJump / 2; from += 1024) {
        const double c = BestCorrelation(played, from, 1024, reference, lagged, 2);
        if (c < 0.95 && wrong++ == 0)
            ADD_FAILURE() << "the output buffer at frame " << from << " matches the song at only " << c;
    }
    EXPECT_EQ(wrong, 0) << "output buffers before the jump that are not the song";
}

namespace {

// The frequency of the tone in the last `seconds` of the master's left channel, from its upward zero
// crossings.
double ToneFrequency(const std::vector<int16_t>& played, double seconds) {
    const size_t frames = static_cast<size_t>(seconds * 44100.0);
    const size_t from = played.size() / 2 - frames;
    int32_t first = -1, last = -1, crossings = 0;
    for (size_t i = from + 1; i < played.size() / 2; ++i) {
        if (played[2 * (i - 1)] < 0 && played[2 * i] >= 0) {
            if (first < 0) first = static_cast<int32_t>(i);
            last = static_cast<int32_t>(i);
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * 44100.0 / (last - first) : 0.0;
}

}  // namespace

TEST_F(EndToEnd, ClickingSyncOnDeckBGivesItDeckAsTempo) {
    // Two tones whose tags give 120 and 126 BPM.
    const std::string a = dir + "/a.mp3", b = dir + "/b.mp3";
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + dir + "/a.wav' synth 20 sine 330 gain -6"));
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + dir + "/b.wav' synth 20 sine 550 gain -6"));
    ASSERT_TRUE(testfiles::Run("lame --quiet -b 192 --tv TBPM=120 '" + dir + "/a.wav' '" + a + "'"));
    ASSERT_TRUE(testfiles::Run("lame --quiet -b 192 --tv TBPM=126 '" + dir + "/b.wav' '" + b + "'"));
    LoadByDrop(u"Deck A", 0, a);
    LoadByDrop(u"Deck B", 1, b);
    ASSERT_NEAR(gDeckManager->GetSong(0)->mTempo, 120.0, 1e-9);
    ASSERT_NEAR(gDeckManager->GetSong(1)->mTempo, 126.0, 1e-9);
    ClickOn(u"Play A");
    ClickOn(u"Play B");
    PlayFor(0.5);

    ClickOn(u"Sync B");
    PlayFor(0.5);
    CTurntableDecoder* deckB = gDeckManager->GetDecoder(1);
    EXPECT_NEAR(deckB->GetCurrentTempo(), 120.0, 0.01);
    EXPECT_NEAR(gDeckManager->GetDecoder(0)->GetCurrentTempo(), 120.0, 0.01);

    // Without a controller's audio device only deck A is heard (the stand-alone player): deck A's
    // tone on the master is untouched by the sync of deck B.
    EXPECT_NEAR(ToneFrequency(sOut->PlayedSamples(), 0.3), 330.0, 1.0);
}

TEST_F(EndToEnd, ThePitchSliderDraggedToTheTopPlaysTheSongEightPercentFaster) {
    const std::string wav = dir + "/tone.wav";
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + wav + "' synth 20 sine 1000 gain -6"));
    LoadByDrop(u"Deck A", 0, wav);
    ClickOn(u"Play A");
    PlayFor(1.0);
    EXPECT_NEAR(ToneFrequency(sOut->PlayedSamples(), 0.5), 1000.0, 1.0);

    // The slider's thumb stands at its middle; dragged to the top it gives +8 %, the first range.
    auto* slider = dynamic_cast<CGUISlider*>(gLayoutManager->FindElement(u"Velocity Slider A"));
    ASSERT_NE(slider, nullptr);
    const CBigRect r = slider->GetRect();
    const int32_t travel = slider->GetYTravel();
    ASSERT_GT(travel, 0);
    const int32_t x = (r.left + r.right) / 2;
    const int32_t thumbHalf = ((r.bottom - r.top) - travel) / 2;
    const int32_t from = r.top + static_cast<int32_t>((1.0f - slider->GetYPosition()) * travel) + thumbHalf;
    const int32_t top = r.top + thumbHalf;
    EXPECT_FLOAT_EQ(slider->GetYPosition(), 0.5f) << "the thumb stands where the pitch is: at the middle";
    Mouse(WindowEventType::MouseDown, x, from);
    for (int32_t y = from; y > top; y -= 8) Mouse(WindowEventType::MouseMove, x, y);
    Mouse(WindowEventType::MouseMove, x, top);
    Mouse(WindowEventType::MouseUp, x, top);
    PlayFor(1.0);
    EXPECT_NEAR(gDeckManager->GetDecoder(0)->GetPitch(), 1.08, 1e-6);
    // Measured on what the master played: the tone is 8 % higher.
    EXPECT_NEAR(ToneFrequency(sOut->PlayedSamples(), 0.5), 1080.0, 1.5);
}

// A hot cue set on the window's pad is kept in the song file: the program closes with the song still
// on the deck, and the file read afresh has the cue where it was set.
TEST_F(EndToEnd, AHotCueSetInTheWindowIsInTheSongFileAfterTheProgramCloses) {
    const std::string mp3 = dir + "/kept.mp3";
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + dir + "/kept.wav' synth 8 sine 440 gain -6"));
    ASSERT_TRUE(testfiles::Run("lame --quiet -b 192 '" + dir + "/kept.wav' '" + mp3 + "'"));
    LoadByDrop(u"Deck A", 0, mp3);
    ClickOn(u"Play A");
    PlayFor(1.0);
    ClickOn(u"Hot Cue 2 A");
    const CSongMarker* cue = gDeckManager->GetSong(0)->GetCueRecord(1);
    ASSERT_NE(cue, nullptr);
    ASSERT_NE(cue->mStart, -1);
    const int32_t setAt = cue->mStart;

    // The program closes (its whole exit runs); what a start would read from the file has the cue.
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
    CSongInfo* fresh = ReadAfresh(mp3);
    ASSERT_NE(fresh, nullptr);
    {
        CSongMarkerGuard guard(fresh);
        const CSongMarker* kept = fresh->GetCueRecord(1);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->mStart, setAt);
        EXPECT_EQ(kept->mColour, 0xCC8800);
    }
    fresh->Release();
}

// A tagged song loaded on deck A shows its title, artist, BPM and remaining time in deck A's info
// displays, drawn in the window; the remaining time runs down while the deck plays.
TEST_F(EndToEnd, DeckAsInfoDisplaysShowTheLoadedSongsTitleArtistBpmAndRemainingTime) {
    const std::string mp3 = dir + "/tagged.mp3";
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + dir + "/tagged.wav' synth 8 sine 220 gain -6"));
    ASSERT_TRUE(testfiles::Run("lame --quiet -b 192 --tt 'Harbour Lights' --ta 'Mira Quell' --tv TBPM=126 '" + dir +
                               "/tagged.wav' '" + mp3 + "'"));
    const auto display = [](std::u16string_view name) {
        return dynamic_cast<CGUIInfoDisplay*>(gLayoutManager->FindElement(name));
    };
    const std::u16string_view names[] = {u"Title A", u"Artist A", u"BPM A", u"Remaining Time A"};
    std::vector<uint64_t> before;
    for (std::u16string_view name : names) {
        ASSERT_NE(display(name), nullptr);
        EXPECT_EQ(display(name)->GetText(), u"");
        before.push_back(PixelsOf(name));
    }

    LoadByDrop(u"Deck A", 0, mp3);
    for (int i = 0; i < 5; ++i) Tick();
    EXPECT_EQ(display(u"Title A")->GetText(), u"Harbour Lights");
    EXPECT_EQ(display(u"Artist A")->GetText(), u"Mira Quell");
    EXPECT_EQ(display(u"BPM A")->GetText(), u"126");
    // MM:SS.t of the time shown (the time played at first; a click shows what is left of the song,
    // about 8 s, the encoder padding a little).
    const auto remaining = [&] {
        const std::u16string text = display(u"Remaining Time A")->GetText();
        EXPECT_EQ(text.size(), 7u) << std::string(text.begin(), text.end());
        if (text.size() != 7u) return -1.0;
        return (text[0] - u'0') * 600.0 + (text[1] - u'0') * 60.0 + (text[3] - u'0') * 10.0 + (text[4] - u'0') +
               (text[6] - u'0') * 0.1;
    };
    const double length = gDeckManager->GetSong(0)->GetLengthMs() / 1000.0;
    EXPECT_NEAR(length, 8.0, 0.2);
    // A loaded song waits at its first audible frame (the decks load at the start), past the
    // encoder's lead-in.
    const double loadedAt = gDeckManager->GetDecoder(0)->GetPositionSeconds();
    EXPECT_LT(loadedAt, 0.1);
    EXPECT_NEAR(remaining(), loadedAt, 0.06);
    ClickOn(u"Remaining Time A");
    Tick();
    EXPECT_NEAR(remaining(), length - loadedAt, 0.06);
    for (size_t i = 0; i < std::size(names); ++i)
        EXPECT_NE(PixelsOf(names[i]), before[i]) << "nothing drawn in " << std::string(names[i].begin(), names[i].end());

    ClickOn(u"Play A");
    PlayFor(1.5);
    const double left = length - gDeckManager->GetDecoder(0)->GetPositionSeconds();
    EXPECT_LT(remaining(), length - 1.0);
    EXPECT_NEAR(remaining(), left, 0.3);

    // The BPM follows the deck's speed, and the window shows it.
    const uint64_t bpmBefore = PixelsOf(u"BPM A");
    gDeckManager->GetDecoder(0)->SetPitch(1.08);
    EXPECT_TRUE(TickUntil([&] { return display(u"BPM A")->GetText() == u"136"; }, 3000));
    Tick();
    EXPECT_NE(PixelsOf(u"BPM A"), bpmBefore);
}


// The low EQ knob through a controller's mixer.

namespace {

// What the equaliser's band splitter leaves of a 60 Hz tone with its low band at 0, in dB: its kill
// depth at that frequency, from the splitter the channel strips use (default crossovers).
double LowKillDepthAt60Hz() {
    std::vector<float> open(2 * 44100), killed;
    for (size_t i = 0; i < open.size() / 2; ++i)
        open[2 * i] = open[2 * i + 1] = 0.5f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 60.0 * double(i) / 44100.0));
    killed = open;
    band_splitter unity(CEQComponent::kDefaultLowCrossover, CEQComponent::kDefaultHighCrossover);
    band_splitter cut(CEQComponent::kDefaultLowCrossover, CEQComponent::kDefaultHighCrossover);
    cut.SetTargets(0.0, 1.0, 1.0);
    unity.ProcessStereo(open.data(), 44100);
    cut.ProcessStereo(killed.data(), 44100);
    return LevelDb(killed, 22050) - LevelDb(open, 22050);
}

}  // namespace

// With a controller's audio device connected (the in-memory one, a two-deck row that mixes in
// software), deck A plays through the mixer's channel strip: the window's low EQ knob of deck A,
// dragged to its left end stop, takes a 60 Hz tone down by the equaliser's kill depth.
TEST_F(EndToEnd, DeckALowKnobDraggedToItsMinimumKillsA60HzToneOnTheMaster) {
    const std::string wav = dir + "/low.wav";
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + wav + "' synth 30 sine 60 gain -6"));

    platform::MemoryAudioDevices devices;
    ControllerAudio connection(devices, kTwoDeckTestRow);
    ASSERT_NE(gNativeMixer, nullptr);
    BroadcastMessage(kNumarkMixtrackPro3Mode, 0, 0);
    ASSERT_EQ(devices.OutputChannels(), 2) << "the row's device did not open";

    const auto play = [&](double seconds) { PlayDevice(devices, seconds); };
    DropOnDeckA(wav);
    const bool loaded = testfiles::WaitUntil(
        [&] {
            if (gDeckManager->GetSong(0) && gDeckManager->GetSong(0)->mStreamReady) return true;
            play(0.05);
            return false;
        },
        std::chrono::seconds(20), std::chrono::microseconds(0));
    ASSERT_TRUE(loaded) << "the tone did not load";
    ClickOn(u"Play A");
    play(1.0);
    devices.ClearCaptured();
    play(1.0);
    const double open = LevelDb(devices.Captured(), 22050);
    ASSERT_GT(open, -40.0) << "the tone is not on the master";

    // The knob stands at its middle (unity); dragged far down it stops at its left end stop.
    auto* knob = dynamic_cast<CGUIKnob*>(gLayoutManager->FindElement(u"Low Knob A"));
    ASSERT_NE(knob, nullptr);
    EXPECT_FLOAT_EQ(knob->GetScaledValue(), 0.5f);
    const CBigRect r = knob->GetRect();
    ASSERT_GT(r.right - r.left, 0);
    const int32_t x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    const uint64_t middle = PixelsOf(u"Low Knob A");
    Mouse(WindowEventType::MouseDown, x, y);
    for (int32_t dx = 10; dx <= 300; dx += 10) Mouse(WindowEventType::MouseMove, x, y + dx);
    Mouse(WindowEventType::MouseUp, x, y + 300);
    EXPECT_FLOAT_EQ(knob->GetValue(), -1.0f);
    EXPECT_FLOAT_EQ(knob->GetScaledValue(), 0.0f);

    play(1.0);
    EXPECT_NE(PixelsOf(u"Low Knob A"), middle) << "the knob shows no turn";
    devices.ClearCaptured();
    play(1.0);
    const double killed = LevelDb(devices.Captured(), 22050);
    const double depth = LowKillDepthAt60Hz();
    EXPECT_LT(depth, -20.0) << "the splitter's kill is not deep at 60 Hz";
    EXPECT_NEAR(killed - open, depth, 1.5) << "open " << open << " dB, killed " << killed << " dB";
}

namespace {

// The bright pixels inside an element's rectangle: lit LED segments stand out of the panel, unlit
// ones are faint.
int32_t BrightPixelsOf(const CBigRect& r) {
    int32_t bright = 0;
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x) {
            const uint32_t p = CanvasPixel(x, y);
            bright += std::max({(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF}) >= 0x90 ? 1 : 0;
        }
    return bright;
}

}  // namespace

TEST_F(EndToEnd, DeckAsChannelMeterAndTheMasterMeterLightWhileItPlaysAndFallBackWhenItPauses) {
    const std::string wav = dir + "/tone.wav";
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + wav + "' synth 8 sine 440 gain -3"));
    LoadByDrop(u"Deck A", 0, wav);
    // Without a controller the computer's output is the master: its meter is the offline one.
    const std::u16string_view meters[] = {u"Channel Meter A", u"Level Meter SA"};
    for (std::u16string_view name : meters) {
        CGUIElement* meter = gLayoutManager->FindElement(name);
        ASSERT_NE(meter, nullptr);
        ASSERT_TRUE(meter->IsVisible());
        ASSERT_GT(meter->GetRect().right - meter->GetRect().left, 0);
        EXPECT_EQ(BrightPixelsOf(meter->GetRect()), 0) << "a meter is lit before anything plays";
    }
    const auto allLit = [&] {
        for (std::u16string_view name : meters)
            if (BrightPixelsOf(RectOf(name)) == 0) return false;
        return true;
    };
    const auto allDark = [&] {
        for (std::u16string_view name : meters)
            if (BrightPixelsOf(RectOf(name)) != 0) return false;
        return true;
    };

    ClickOn(u"Play A");
    EXPECT_TRUE(TickUntil(allLit, 5000)) << "channel " << BrightPixelsOf(RectOf(meters[0])) << ", master "
                                         << BrightPixelsOf(RectOf(meters[1]));
    // Deck B's meter has nothing to show.
    EXPECT_EQ(BrightPixelsOf(RectOf(u"Channel Meter B")), 0);

    ClickOn(u"Play A");
    EXPECT_TRUE(TickUntil(allDark, 5000)) << "channel " << BrightPixelsOf(RectOf(meters[0])) << ", master "
                                          << BrightPixelsOf(RectOf(meters[1]));
}

// Audio dropouts in the window.

namespace {

// The mixer's process function, made slow: it renders as usual, then holds the callback for a whole
// block's time, so the callback takes more than half of its block.
std::atomic<StreamProcessFunction> sMixerProcess{nullptr};
void SlowProcess(int32_t frames, AudioChannelBlock* input, AudioChannelBlock* output, int32_t a, int32_t b) {
    const auto start = std::chrono::steady_clock::now();
    if (StreamProcessFunction process = sMixerProcess.load()) process(frames, input, output, a, b);
    const auto block = std::chrono::microseconds(int64_t(frames) * 1000000 / 44100);
    while (std::chrono::steady_clock::now() - start < block) {
    }
}

}  // namespace

// With a controller's audio device connected, a callback that runs too long lights "Callback
// Dropout Indicator" red, and a block the device reports as lost lights "USB Dropout Indicator": the
// user sees the dropout in the header when it happens.
TEST_F(EndToEnd, AudioDropoutsLightTheHeadersIndicators) {
    platform::MemoryAudioDevices devices;
    ControllerAudio connection(devices, kTwoDeckTestRow);
    BroadcastMessage(kNumarkMixtrackPro3Mode, 0, 0);
    ASSERT_EQ(devices.OutputChannels(), 2) << "the row's device did not open";
    auto* callback = dynamic_cast<CGUIHoldIndicator*>(gLayoutManager->FindElement(u"Callback Dropout Indicator"));
    auto* usb = dynamic_cast<CGUIHoldIndicator*>(gLayoutManager->FindElement(u"USB Dropout Indicator"));
    ASSERT_NE(callback, nullptr);
    ASSERT_NE(usb, nullptr);
    // The middle of an indicator's dot, which shows the surroundings while it is idle.
    const auto dot = [&](std::u16string_view name) {
        const CBigRect r = RectOf(name);
        const int32_t half = (r.bottom - r.top) / 2;
        return CanvasPixel(r.left + half, r.top + half);
    };
    constexpr uint32_t kRed = 0xFF0000;
    devices.Pump(1);  // the first callback only starts the timing
    Tick();
    EXPECT_NE(dot(u"USB Dropout Indicator"), kRed);

    const int32_t slowBefore = callback->GetUnmaskedCount();
    sMixerProcess = gStreamProcessFunction.exchange(&SlowProcess);
    devices.Pump(1);
    gStreamProcessFunction = sMixerProcess.load();
    EXPECT_TRUE(TickUntil([&] { return dot(u"Callback Dropout Indicator") == kRed; }, 3000))
        << "the slow callback did not light its indicator";
    EXPECT_GE(callback->GetUnmaskedCount(), slowBefore + 1);

    const int32_t lostBefore = usb->GetUnmaskedCount();
    devices.Pump(2, 0, platform::kAudioStatusDropout);
    EXPECT_TRUE(TickUntil([&] { return dot(u"USB Dropout Indicator") == kRed; }, 3000))
        << "the device's lost blocks did not light its indicator";
    EXPECT_EQ(usb->GetUnmaskedCount(), lostBefore + 2);
}

// The settings screen's options.

namespace {

// The settings a test writes, deleted again when it ends, so that the next test starts as a first
// start does.
struct SettingsWritten {
    std::vector<std::u16string_view> names;
    ~SettingsWritten() {
        for (std::u16string_view name : names) DeleteSettingValue(name);
    }
};

}  // namespace

// The audio buffer size chosen on the settings screen is the block size the controller's stream
// opens with at once, and again after the program is closed and started again.
TEST_F(EndToEnd, TheBufferSizeAppliedOnTheSettingsScreenOpensTheStreamNowAndAfterARestart) {
    platform::MemoryAudioDevices devices;
    ControllerAudio connection(devices, kTwoDeckTestRow);  // 256 frames stored
    BroadcastMessage(kNumarkMixtrackPro3Mode, 0, 0);
    ASSERT_FALSE(devices.mOpens.empty()) << "the row's device did not open";
    EXPECT_EQ(devices.mOpens.back().framesPerBuffer, 256u);

    OpenSetupTab(u"Hardware Setup Button");
    auto* slider = dynamic_cast<CGUISlider*>(gLayoutManager->FindElement(u"USB Buffer Slider"));
    ASSERT_NE(slider, nullptr);
    ASSERT_TRUE(slider->IsVisible());

    // The slider's cap dragged to the right end stop: 1024 frames, not yet applied.
    const size_t opens = devices.mOpens.size();
    const CBigRect track = slider->GetRect();
    const int32_t y = (track.top + track.bottom) / 2;
    const int32_t travel = slider->GetXTravel();
    ASSERT_GT(travel, 0);
    const int32_t from = track.left + static_cast<int32_t>(travel * slider->GetValuePosition()) +
                         (track.right - track.left - travel) / 2;
    Mouse(WindowEventType::MouseDown, from, y);
    for (int32_t x = from + 10; x <= track.right + 200; x += 10) Mouse(WindowEventType::MouseMove, x, y);
    Mouse(WindowEventType::MouseUp, track.right + 200, y);
    EXPECT_FLOAT_EQ(slider->GetScaledValue(), 1024.0f);
    auto* shown = dynamic_cast<CGUIMessageBox*>(gLayoutManager->FindElement(u"USB Buffer Size Display"));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->GetText(), u"1024 samples");
    EXPECT_EQ(devices.mOpens.size(), opens) << "the stream changed before the apply button was clicked";
    ASSERT_TRUE(gLayoutManager->FindElement(u"Apply Latency Button")->IsVisible());

    ClickOn(u"Apply Latency Button");
    ASSERT_GT(devices.mOpens.size(), opens) << "the stream was not opened again";
    EXPECT_EQ(devices.mOpens.back().framesPerBuffer, 1024u);
    EXPECT_TRUE(devices.mOpens.back().succeeded);
    EXPECT_FALSE(gLayoutManager->FindElement(u"Apply Latency Button")->IsVisible());

    Restart();
    BroadcastMessage(kNumarkMixtrackPro3Mode, 0, 0);
    EXPECT_EQ(devices.mOpens.back().framesPerBuffer, 1024u);
    slider = dynamic_cast<CGUISlider*>(gLayoutManager->FindElement(u"USB Buffer Slider"));
    ASSERT_NE(slider, nullptr);
    EXPECT_FLOAT_EQ(slider->GetScaledValue(), 1024.0f);
    shown = dynamic_cast<CGUIMessageBox*>(gLayoutManager->FindElement(u"USB Buffer Size Display"));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->GetText(), u"1024 samples");
}

// Each option of the settings screen acts when it is clicked; after the program is closed and
// started again, the kept ones are still set and in force, and the others are back at the values
// every start gives them.
TEST_F(EndToEnd, SettingsScreenOptionsActWhenClickedAndTheKeptOnesSurviveARestart) {
    SettingsWritten written{{kSettingPlaybackKeysUseShift, kSettingPlaybackInstantDouble, kSettingAudioAutogainOn}};
    struct Case {
        std::u16string_view tab, button;
        bool (*inForce)();  // the option's effect, on or off; null where the button is the whole state
        bool kept;
    };
    static const Case cases[] = {
        // The deck keys read the button itself.
        {u"Playback Setup Button", u"Cue Keys Use Shift Button", nullptr, true},
        {u"Playback Setup Button", u"Instant Doubles Button", [] { return gDeckManager->mInstantDouble != 0; }, true},
        {u"Playback Setup Button", u"Use Auto Gain Button",
         [] { return dynamic_cast<CGUIKnob*>(gLayoutManager->FindElement(u"Song Gain Knob A"))->GetAutoGain(); }, true},
        {u"Playback Setup Button", u"Lock Playing Deck Button", [] { return gDeckManager->mLockPlayingDeck != 0; },
         false},
        {u"Playback Setup Button", u"Play from First Marker Button",
         [] { return gDeckManager->GetDeck(1)->mStartAtFirstCue != 0; }, false},
        {u"Playback Setup Button", u"Sort Cues Chronologically Button",
         [] { return gScratch->mSortCuesChronologically; }, false},
        {u"Playback Setup Button", u"Autoplay Button", [] { return gDeckManager->IsDeckEngaged(1); }, false},
        {u"Playback Setup Button", u"Beat Grids Button", [] { return gBeatGridsEnabled.load(); }, false},
        {u"Playback Setup Button", u"Hi-Quality Resampler Button",
         [] { return gDeckManager->GetDecoder(1)->mHighQualityResampler.load() != 0; }, false},
        {u"Display Setup Button", u"Horizontal Waveforms Button",
         [] { return gLayoutManager->IsHorizontalWaveforms(); }, false},
    };
    const auto buttonOn = [](std::u16string_view name) { return gLayoutManager->IsButtonOn(name); };
    std::vector<bool> atStart;
    for (const Case& c : cases) {
        const std::string name(c.button.begin(), c.button.end());
        OpenSetupTab(c.tab);
        const bool before = buttonOn(c.button);
        atStart.push_back(before);
        if (c.inForce) {
            EXPECT_EQ(c.inForce(), before) << name << " is not in force at the start";
        }
        ClickOn(c.button);
        EXPECT_EQ(buttonOn(c.button), !before) << name;
        if (c.inForce) {
            EXPECT_EQ(c.inForce(), !before) << name << " did not act when clicked";
        }
    }

    // The done button leaves the settings screen.
    ClickOn(u"Rirurez Button");
    Tick();
    EXPECT_EQ(gLayoutManager->GetCurrentScreen(), kMainScreen - kAllScreens);

    Restart();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string name(c.button.begin(), c.button.end());
        const bool expected = c.kept ? !atStart[i] : atStart[i];
        EXPECT_EQ(buttonOn(c.button), expected) << name << " after the restart";
        if (c.inForce) {
            EXPECT_EQ(c.inForce(), expected) << name << " is not in force after the restart";
        }
    }
}

// The automatic gain's target level chosen in its menu on the settings screen moves every song gain
// knob's target, and the menu and the knobs have it again after a restart.
TEST_F(EndToEnd, TheGainTargetChosenOnTheSettingsScreenMovesTheSongGainKnobsAndIsKeptAfterARestart) {
    SettingsWritten written{{kSettingAudioAutogainValue}};
    const auto menu = [] { return dynamic_cast<CGUIPopupMenu*>(gLayoutManager->FindElement(u"Auto Gain Target")); };
    const auto knobOffset = [](std::u16string_view name) {
        return dynamic_cast<CGUIKnob*>(gLayoutManager->FindElement(name))->GetAutoGainTargetOffset();
    };
    OpenSetupTab(u"Playback Setup Button");
    ASSERT_NE(menu(), nullptr);
    EXPECT_EQ(menu()->GetCheckedIndex(), 3) << "92 dB at the first start";
    EXPECT_EQ(knobOffset(u"Song Gain Knob A"), -2);

    ClickOn(u"Auto Gain Target");
    const CBigRect list = menu()->GetListRect();
    ASSERT_GT(list.bottom - list.top, 0) << "the menu did not open";
    const int32_t x = (list.left + list.right) / 2, y = list.top + CGUIPopupMenu::kRowHeight * 7 + 8;
    Mouse(WindowEventType::MouseDown, x, y);
    Mouse(WindowEventType::MouseUp, x, y);
    Tick();
    EXPECT_EQ(menu()->GetCheckedIndex(), 7) << "96 dB";
    for (std::u16string_view knob : {u"Song Gain Knob A", u"Song Gain Knob D"}) EXPECT_EQ(knobOffset(knob), 2);

    Restart();
    ASSERT_NE(menu(), nullptr);
    EXPECT_EQ(menu()->GetCheckedIndex(), 7);
    for (std::u16string_view knob : {u"Song Gain Knob A", u"Song Gain Knob D"}) EXPECT_EQ(knobOffset(knob), 2);
}

namespace {

// The RMS of the left channel of an interleaved capture over [from, from + frames).
double WindowRms(const std::vector<float>& captured, size_t from, size_t frames) {
    double sum = 0.0;
    for (size_t i = from; i < from + frames; ++i) sum += double(captured[2 * i]) * captured[2 * i];
    return std::sqrt(sum / double(frames));
}

}  // namespace

// Deck A's first effect slot, from the window: the header's effects button opens the panel, whose
// first menu lists the program's six effects; ECHO clicked, its knob turned up and switched on, a tone burst at the echo's band-pass centre repeats
// every 3/2 beats of the slot's tempo, each repeat 1.625 x 0.97 x 0.5 of the one before; switched
// off, the repeats ring on while a later burst gets none; after a restart the slot has ECHO again.
TEST_F(EndToEnd, DeckAsEchoRepeatsABurstRingsOnWhenSwitchedOffAndIsKeptAfterARestart) {
    SettingsWritten written{{u"DJFX_Selected_Effect_1_1", u"DJFX_Selected_Effect_1_2", u"DJFX_Selected_Effect_1_3",
                             u"DJFX_Selected_Effect_2_1", u"DJFX_Selected_Effect_2_2", u"DJFX_Selected_Effect_2_3",
                             u"DJFX_Beats_1", u"DJFX_Beats_2"}};
    // The band-pass centre at the knob's top: the echo's third parameter there, in whole hertz.
    const int centre = static_cast<int>(EchoFilterFreqFromParam(CNuvelEffectMap::CurveValue(kEffectTypeEcho, 3, 1.0f)));
    const std::string burst = dir + "/burst.wav", first = dir + "/first.wav", later = dir + "/later.wav",
                      song = dir + "/bursts.wav";
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + burst + "' synth 0.05 sine " + std::to_string(centre) +
                               " gain -12"));
    ASSERT_TRUE(testfiles::Run("sox '" + burst + "' '" + first + "' pad 1 6.95"));
    ASSERT_TRUE(testfiles::Run("sox '" + burst + "' '" + later + "' pad 0 3"));
    ASSERT_TRUE(testfiles::Run("sox '" + first + "' '" + later + "' '" + song + "'"));

    platform::MemoryAudioDevices devices;
    ControllerAudio connection(devices, kTwoDeckTestRow);
    BroadcastMessage(kNumarkMixtrackPro3Mode, 0, 0);
    ASSERT_EQ(devices.OutputChannels(), 2) << "the row's device did not open";
    const auto play = [&](double seconds) { PlayDevice(devices, seconds); };
    play(0.1);

    ClickOn(u"Effects Panel Button");
    play(0.1);
    CGUIElement* knobElement = gLayoutManager->FindElement(u"Effect 1 Slot 1 Knob");
    ASSERT_NE(knobElement, nullptr);
    ASSERT_TRUE(knobElement->IsVisible()) << "the effects panel did not open";
    ASSERT_GE(gNativeMixer->mEffectSlots.size(), 1u);
    CFXProcessorOutputController& slot = *gNativeMixer->mEffectSlots[0];

    // Slot 1's menu lists the six effects of the program's list; a click on ECHO chooses it.
    auto* menu = dynamic_cast<CGUIAdvancedPopupMenu*>(gLayoutManager->FindElement(u"Effect 1 Slot 1 Menu"));
    ASSERT_NE(menu, nullptr);
    ClickOn(u"Effect 1 Slot 1 Menu");
    play(0.05);
    ASSERT_TRUE(menu->IsOpen()) << "the menu did not open";
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < menu->GetRowCount(); ++i) names.push_back(menu->GetRow(i)->mText);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"HPF", u"LPF", u"FLANGER", u"PHASER", u"ECHO", u"REVERB"}));
    const CBigRect list = menu->GetListRect();
    const int32_t echoY = list.top + CGUIAdvancedPopupMenuStyle::kRowHeight * 4 + CGUIAdvancedPopupMenuStyle::kRowHeight / 2;
    Mouse(WindowEventType::MouseDown, (list.left + list.right) / 2, echoY);
    Mouse(WindowEventType::MouseUp, (list.left + list.right) / 2, echoY);
    play(0.1);
    EXPECT_FALSE(menu->IsOpen());
    ASSERT_EQ(slot.GetEntryName(slot.GetSelected()), u"ECHO");
    intptr_t shownId = 0;
    std::u16string shown;
    EXPECT_TRUE(menu->GetSelected(shownId, shown));
    EXPECT_EQ(shown, u"ECHO");
    // The panel's read-outs: slot 1's effect, dark while the slot is off; unit 1's beat time; each
    // unit's tempo source, its own deck.
    const auto readOut = [](std::u16string_view id) { return dynamic_cast<CGUIEffectsInfoDisplay*>(gLayoutManager->FindElement(id)); };
    CGUIEffectsInfoDisplay* current = readOut(u"Effect 1 Slot 1 Name");
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->GetValueText(), u"ECHO");
    EXPECT_FALSE(current->IsLit());
    ASSERT_NE(readOut(u"Effect 1 Beat Time"), nullptr);
    const BeatFraction beats = slot.GetBeatFraction();
    EXPECT_EQ(readOut(u"Effect 1 Beat Time")->GetValueText(),
              WideFromUtf8(std::to_string(beats.numerator) + "/" + std::to_string(beats.denominator)));
    ASSERT_NE(readOut(u"Effect 2 Tempo Source"), nullptr);
    EXPECT_EQ(readOut(u"Effect 1 Tempo Source")->GetValueText(), u"DECK 1");
    EXPECT_EQ(readOut(u"Effect 2 Tempo Source")->GetValueText(), u"DECK 2");

    // The knob dragged up to its top end stop, then the slot's On button.
    auto* knob = dynamic_cast<CGUIKnob*>(knobElement);
    ASSERT_NE(knob, nullptr);
    const CBigRect r = knob->GetRect();
    const int32_t x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    Mouse(WindowEventType::MouseDown, x, y);
    for (int32_t dy = 10; dy <= 300; dy += 10) Mouse(WindowEventType::MouseMove, x, y - dy);
    Mouse(WindowEventType::MouseUp, x, y - 300);
    EXPECT_FLOAT_EQ(knob->GetScaledValue(), 1.0f);
    ClickOn(u"Effect 1 Slot 1 On");
    play(0.2);
    EXPECT_TRUE(slot.IsOn());
    EXPECT_FLOAT_EQ(slot.main_value, 1.0f);
    EXPECT_TRUE(current->IsLit());
    EXPECT_EQ(current->GetValueText(), u"ECHO");

    DropOnDeckA(song);
    ASSERT_TRUE(PlayDeviceUntil(devices, [] { return gDeckManager->GetSong(0) && gDeckManager->GetSong(0)->mStreamReady; }))
        << "the bursts did not load";
    ASSERT_TRUE(PlayDeviceUntil(devices, [] { return Decoded(0, 13.0); })) << "the bursts were not decoded";
    devices.ClearCaptured();
    ClickOn(u"Play A");
    play(4.2);

    // The repeats of the first burst: 3/2 beats apart at the slot's tempo.
    std::unique_ptr<UserIO_MessageData> tempo(slot.GetOutputValue(nullptr, kEffectBPM, 0, 0));
    ASSERT_NE(tempo, nullptr);
    const size_t spacing = static_cast<size_t>(1.5 * 60.0 / tempo->GetValue() * 1000.0 * 0.001 * 44100.0);
    const std::vector<float> on = devices.Captured();
    size_t onset = 0;
    while (onset < on.size() / 2 && std::fabs(on[2 * onset]) < 0.02f) ++onset;
    ASSERT_LT(onset + 4 * spacing + 2205, on.size() / 2) << "the burst was not heard in time";
    double previous = WindowRms(on, onset + spacing + 400, 1400);
    ASSERT_GT(previous, 0.01) << "no first repeat";
    for (int k = 2; k <= 4; ++k) {
        const double level = WindowRms(on, onset + k * spacing + 400, 1400);
        EXPECT_NEAR(level / previous, 1.625 * 0.97 * 0.5, 0.005) << "repeat " << k;
        // Between the repeats, silence but for the band-pass's ringing.
        EXPECT_LT(WindowRms(on, onset + k * spacing - spacing / 2, 2000), 0.05 * level) << "before repeat " << k;
        previous = level;
    }

    // Off while the repeats go on: they ring on; the later burst (at 8 s) is not echoed.
    ClickOn(u"Effect 1 Slot 1 On");
    play(0.1);
    EXPECT_FALSE(slot.IsOn());
    play(8.0);
    const std::vector<float> all = devices.Captured();
    const double fifth = WindowRms(all, onset + 5 * spacing + 400, 1400);
    EXPECT_NEAR(fifth / previous, 1.625 * 0.97 * 0.5, 0.005) << "the repeats ring on after the switch-off";
    size_t second = onset + 44100 * 6;
    while (second < all.size() / 2 && std::fabs(all[2 * second]) < 0.02f) ++second;
    ASSERT_LT(second + spacing + 2205, all.size() / 2) << "the later burst was not heard";
    const double dry = WindowRms(all, second + 400, 1400);
    const double wouldRepeat = WindowRms(all, second + spacing + 400, 1400);
    EXPECT_LT(wouldRepeat, 0.25 * 0.5 * dry) << "the later burst is echoed";

    Restart();
    BroadcastMessage(kNumarkMixtrackPro3Mode, 0, 0);
    ASSERT_GE(gNativeMixer->mEffectSlots.size(), 1u);
    CFXProcessorOutputController& again = *gNativeMixer->mEffectSlots[0];
    EXPECT_EQ(again.GetEntryName(again.GetSelected()), u"ECHO");
}

// Deck A's first effect slot starts on HPF: its knob turned up and switched on, it takes a 60 Hz
// tone in the master the device plays down by more than 40 dB.
TEST_F(EndToEnd, DeckAsHighPassTakesALowToneOutOfTheMaster) {
    SettingsWritten written{{u"DJFX_Selected_Effect_1_1", u"DJFX_Beats_1"}};
    DeleteSettingValue(u"DJFX_Selected_Effect_1_1");
    const std::string song = dir + "/hum.wav";
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + song + "' synth 6 sine 60 gain -12"));

    platform::MemoryAudioDevices devices;
    ControllerAudio connection(devices, kTwoDeckTestRow);
    BroadcastMessage(kNumarkMixtrackPro3Mode, 0, 0);
    ASSERT_EQ(devices.OutputChannels(), 2) << "the row's device did not open";
    const auto play = [&](double seconds) { PlayDevice(devices, seconds); };
    play(0.1);
    ClickOn(u"Effects Panel Button");
    play(0.1);
    ASSERT_GE(gNativeMixer->mEffectSlots.size(), 1u);
    CFXProcessorOutputController& slot = *gNativeMixer->mEffectSlots[0];
    ASSERT_EQ(slot.GetEntryName(slot.GetSelected()), u"HPF");
    // The low band at unity, wherever an earlier run left its knob.
    SendUserIOFloatMessage(kDeckEQLo, 0, 0.5f, kDefaultDecks);

    DropOnDeckA(song);
    // Deck A may still hold a song of an earlier run: the wait is for this one.
    const auto loaded = [&] {
        CSongInfo* on = gDeckManager->GetSong(0);
        return on && on->mStreamReady && platform::FileNameToUtf8(on->GetPath()) == song;
    };
    ASSERT_TRUE(PlayDeviceUntil(devices, loaded)) << "the tone did not load";
    devices.ClearCaptured();
    ClickOn(u"Play A");
    play(1.5);
    const double open = LevelDb(devices.Captured(), 22050);
    ASSERT_GT(open, -40.0) << "the tone is not heard";

    auto* knob = dynamic_cast<CGUIKnob*>(gLayoutManager->FindElement(u"Effect 1 Slot 1 Knob"));
    ASSERT_NE(knob, nullptr);
    const CBigRect r = knob->GetRect();
    const int32_t x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    Mouse(WindowEventType::MouseDown, x, y);
    for (int32_t dy = 10; dy <= 300; dy += 10) Mouse(WindowEventType::MouseMove, x, y - dy);
    Mouse(WindowEventType::MouseUp, x, y - 300);
    ClickOn(u"Effect 1 Slot 1 On");
    play(1.5);
    ASSERT_TRUE(slot.IsOn());
    EXPECT_FLOAT_EQ(slot.main_value, 1.0f);
    const double filtered = LevelDb(devices.Captured(), 22050);
    EXPECT_LT(filtered, open - 40.0) << "open " << open << " dB, filtered " << filtered << " dB";
}

// The sample player and the recorder through a controller's audio device.

namespace {

// The left channel of interleaved float frames as 16-bit samples, both channels kept.
std::vector<int16_t> AsShorts(const std::vector<float>& frames) {
    std::vector<int16_t> samples(frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
        samples[i] = static_cast<int16_t>(std::clamp(frames[i], -1.0f, 1.0f) * 32767.0f);
    return samples;
}

class SamplerAndRecorderEndToEnd : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        connection = std::make_unique<ControllerAudio>(devices, kTwoDeckTestRow);
        BroadcastMessage(kNumarkMixtrackPro3Mode, 0, 0);
        ASSERT_EQ(devices.OutputChannels(), 2) << "the row's device did not open";
    }
    void TearDown() override {
        connection.reset();
        EndToEnd::TearDown();
    }

    // The device's audio thread, with the window's frame ticks between its blocks.
    void Play(double seconds) {
        const int32_t blocks = static_cast<int32_t>(seconds * 44100.0 / 256.0);
        for (int32_t b = 0; b < blocks; b += 8) {
            devices.Pump(8);
            WindowEvent e;
            e.type = WindowEventType::Timer;
            Frame().Dispatch(e);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    bool PlayUntil(const std::function<bool()>& done, double seconds = 20.0) {
        for (double played = 0; played < seconds; played += 0.05) {
            if (done()) return true;
            Play(0.05);
        }
        return done();
    }
    // Noise and its decoding by sox, as 16-bit stereo frames.
    std::vector<int16_t> MakeNoise(const std::string& wav, int32_t seconds) {
        EXPECT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + wav + "' synth " + std::to_string(seconds) +
                                   " pinknoise lowpass 3000 gain -8"));
        EXPECT_TRUE(testfiles::Run("sox '" + wav + "' -t raw -e signed-integer -b 16 '" + wav + ".raw'"));
        return ReadRaw(wav + ".raw");
    }
    // The mouse as the window delivers it, the pointer where the event is.
    void MouseAt(WindowEventType type, int32_t x, int32_t y) {
        window.cursorX = x;
        window.cursorY = y;
        Mouse(type, x, y);
    }

    // The data folder, where the recordings go.
    static std::string RecordingFolder() {
        std::u16string data;
        EXPECT_TRUE(GetAppDataFolder(data));
        return platform::FileNameToUtf8(data);
    }

    platform::MemoryAudioDevices devices;
    std::unique_ptr<ControllerAudio> connection;
};

}  // namespace

// A song on deck A and the sampler open: its title dragged from "Title A" onto the first slot's
// strip loads it there, and a click on the slot's play button puts it on the master, as its
// decoding sounds.
TEST_F(SamplerAndRecorderEndToEnd, ATitleDraggedOntoSlotOneLoadsItAndItsPlayButtonPutsItOnTheMaster) {
    const std::string wav = dir + "/clip.wav";
    const std::vector<int16_t> reference = MakeNoise(wav, 6);
    DropOnDeckA(wav);
    ASSERT_TRUE(PlayUntil([] { return gDeckManager->GetSong(0) && gDeckManager->GetSong(0)->mStreamReady; }));

    ClickOn(u"Sample Player Panel Button");
    Play(0.1);
    ASSERT_EQ(gLayoutManager->GetOpenPanel(), CGUILayoutManager::kSamplePlayerPanel) << "the plug-in is on at the start";
    const CBigRect title = RectOf(u"Title A"), slot = RectOf(u"Sample Player Slot 1");
    ASSERT_GT(slot.right - slot.left, 0);
    const int32_t x0 = title.left + 10, y0 = (title.top + title.bottom) / 2;
    const int32_t x1 = (slot.left + slot.right) / 2, y1 = slot.bottom - 4;
    MouseAt(WindowEventType::MouseDown, x0, y0);
    MouseAt(WindowEventType::MouseMove, x0 + 6, y0);
    MouseAt(WindowEventType::MouseMove, (x0 + x1) / 2, (y0 + y1) / 2);
    MouseAt(WindowEventType::MouseMove, x1, y1);
    MouseAt(WindowEventType::MouseUp, x1, y1);
    CSongInfo* song = gSamplePlayerManager->GetSong(0);
    ASSERT_EQ(song, gDeckManager->GetSong(0)) << "the dragged title did not load slot 1";
    EXPECT_EQ(gScratch->mModalElement, nullptr) << "the drag is over";
    CScratchDynBuffer* buffer = gSamplePlayerManager->GetBuffer(0);
    ASSERT_TRUE(PlayUntil([&] {
        int32_t first = 0, end = 0;
        buffer->GetFilledRange(first, end);
        return buffer->IsLengthTaken() && first == 0 && end >= 4;
    })) << "the slot did not read its song";

    Play(0.2);
    devices.ClearCaptured();
    ClickOn(u"Sample Player Play 1");
    EXPECT_TRUE(gSamplePlayerManager->IsSlotPlaying(0));
    Play(2.0);
    EXPECT_TRUE(gLayoutManager->IsButtonOn(u"Sample Player Play 1"));

    // Deck A stands still: what the master plays is the slot, from the song's start.
    const std::vector<int16_t> played = AsShorts(devices.Captured());
    size_t onset = 0;
    while (onset < played.size() / 2 && std::abs(played[2 * onset]) < 64) ++onset;
    ASSERT_LT(onset + 30000, played.size() / 2) << "the slot is not on the master";
    double correlation = 0.0;
    for (size_t window = 0; window < 3; ++window)
        correlation = std::max(correlation, BestCorrelation(played, onset + 8192 + window * 8192, 4096, reference,
                                                            -static_cast<long>(onset), 4096));
    EXPECT_GT(correlation, 0.9);
}

// In the record panel: record clicked, five seconds of deck A, record clicked again, a name typed in
// the name box and Return: the file is in the data folder's "Recording" folder under that name and
// in the library, and it holds what the master played.
TEST_F(SamplerAndRecorderEndToEnd, FiveSecondsOfDeckARecordedAndSavedUnderATypedName) {
    // The data folder outlives a test: what an earlier run recorded goes first.
    std::filesystem::remove_all(RecordingFolder() + "/Recording");
    std::filesystem::remove_all(RecordingFolder() + "/Recording temp");
    const std::string wav = dir + "/set.wav";
    MakeNoise(wav, 12);
    DropOnDeckA(wav);
    ASSERT_TRUE(PlayUntil([] { return gDeckManager->GetSong(0) && gDeckManager->GetSong(0)->mStreamReady; }));
    ClickOn(u"Record Panel Button");
    Play(0.1);
    ClickOn(u"Play A");
    Play(0.5);

    devices.ClearCaptured();
    ClickOn(u"Audio Record Button");
    ASSERT_TRUE(gRecordingManager->IsRecording());
    Play(5.0);
    const std::vector<int16_t> master = AsShorts(devices.Captured());
    ClickOn(u"Audio Record Button");
    EXPECT_FALSE(gRecordingManager->IsRecording());

    ClickOn(u"Mic Save Box");
    WindowEvent text;
    text.type = WindowEventType::TextInput;
    text.text = u"Closing Set";
    Frame().Dispatch(text);
    WindowEvent enter;
    enter.type = WindowEventType::KeyDown;
    enter.key.scanCode = 0x1C;
    Frame().Dispatch(enter);
    enter.type = WindowEventType::KeyUp;
    Frame().Dispatch(enter);
    Tick();

    // Saved in the format the settings screen chose, under the typed name; the box is empty again.
    const std::string folder = RecordingFolder() + "/Recording/";
    const std::string saved = folder + (std::filesystem::exists(folder + "Closing Set.aif") ? "Closing Set.aif"
                                                                                          : "Closing Set.wav");
    ASSERT_TRUE(std::filesystem::exists(saved)) << saved;
    EXPECT_EQ(dynamic_cast<CGUIEditBox*>(gLayoutManager->FindElement(u"Mic Save Box"))->Text(), u"");
    EXPECT_NE(gDatabaseManager->FindSong(platform::FileNameFromUtf8(saved).c_str()), nullptr);
    ASSERT_TRUE(testfiles::Run("sox '" + saved + "' -t raw -e signed-integer -b 16 '" + dir + "/saved.raw'"));
    const std::vector<int16_t> recorded = ReadRaw(dir + "/saved.raw");
    ASSERT_GT(recorded.size() / 2, 4u * 44100u) << "less than four seconds recorded";
    ASSERT_LT(recorded.size() / 2, 6u * 44100u);
    // The recording is the master from the click on: a stretch of it lies in the captured master.
    const std::pair<long, double> found = FindInReference(
        std::vector<int16_t>(recorded.begin(), recorded.begin() + 2 * (2 * 44100 + 4096)), 4096, master,
        2 * 44100 - 8192, 2 * 44100 + 8192);
    EXPECT_GT(found.second, 0.95) << "at " << found.first;
}

// With a controller's audio the panel's note is gone; a recording whose file cannot be made (a file
// stands where the data folder's "Recording temp" folder goes) says so for long enough to read, and
// the record button goes dark again.
TEST_F(SamplerAndRecorderEndToEnd, ARecordingThatCannotStartSaysWhy) {
    std::filesystem::remove_all(RecordingFolder() + "/Recording temp");
    ASSERT_TRUE(testfiles::Run("touch '" + RecordingFolder() + "/Recording temp'"));
    ClickOn(u"Record Panel Button");
    Play(0.2);
    EXPECT_FALSE(ShownInWindow(u"Recording Needs Device Note")) << "the note stays with a controller's audio";
    ExpectDrawn(u"Audio Record Button", "with a controller's audio");

    const std::u16string why = RefusedRecordText();
    EXPECT_EQ(why, u"Warning: The recording did not start: its file cannot be made in the data folder's \"Recording "
                   u"temp\" folder.");
    std::filesystem::remove(RecordingFolder() + "/Recording temp");
}

// Without a controller only the stand-alone player plays deck A, and nothing of it reaches the
// recorder: the record panel says so beside its controls, and REC says why in the status line for
// long enough to read, even after the status line lay idle; the timer stays at zero, nothing is
// recorded and no empty file is saved.
TEST_F(EndToEnd, WithoutAControllerTheRecordButtonSaysWhyAndNoEmptyFileIsSaved) {
    std::u16string data;
    ASSERT_TRUE(GetAppDataFolder(data));
    const std::string folder = platform::FileNameToUtf8(data);
    std::filesystem::remove_all(folder + "/Recording");
    std::filesystem::remove_all(folder + "/Recording temp");
    ClickOn(u"Record Panel Button");
    Settle();
    ExpectDrawn(u"Recording Needs Device Note", "without a controller");
    auto* note = dynamic_cast<CGUIMessageBox*>(gLayoutManager->FindElement(u"Recording Needs Device Note"));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->GetText(), u"Recording needs a controller's audio device");

    const std::u16string why = RefusedRecordText();
    EXPECT_EQ(why.rfind(u"Warning: Recording needs a controller's audio device", 0), 0u) << Utf8FromWide(why);
    EXPECT_EQ(gRecordingManager->GetRecordedMs(), 0.0);
    ClickOn(u"Audio Save Button");
    Tick();
    EXPECT_FALSE(std::filesystem::exists(folder + "/Recording"));
    EXPECT_TRUE(!std::filesystem::exists(folder + "/Recording temp") || std::filesystem::is_empty(folder + "/Recording temp"))
        << "an empty recording was started";
}

// Deck A's third effect slot, from the window: REVERB chosen, its knob up and switched on, gives a
// noise burst a tail that falls steadily with the -60 dB time of the network's model; switched
// off while it rings, the tail rings on, and a later burst gets none.
TEST_F(EndToEnd, DeckAsReverbGivesABurstTheModelsTailAndRingsOnWhenSwitchedOff) {
    SettingsWritten written{{u"DJFX_Selected_Effect_1_1", u"DJFX_Selected_Effect_1_2", u"DJFX_Selected_Effect_1_3",
                             u"DJFX_Selected_Effect_2_1", u"DJFX_Selected_Effect_2_2", u"DJFX_Selected_Effect_2_3",
                             u"DJFX_Beats_1", u"DJFX_Beats_2"}};
    const std::string burst = dir + "/noise.wav", first = dir + "/first.wav", later = dir + "/later.wav",
                      song = dir + "/noise-bursts.wav";
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + burst + "' synth 0.05 whitenoise gain -12"));
    ASSERT_TRUE(testfiles::Run("sox '" + burst + "' '" + first + "' pad 1 6.95"));
    ASSERT_TRUE(testfiles::Run("sox '" + burst + "' '" + later + "' pad 0 2"));
    ASSERT_TRUE(testfiles::Run("sox '" + first + "' '" + later + "' '" + song + "'"));

    platform::MemoryAudioDevices devices;
    ControllerAudio connection(devices, kTwoDeckTestRow);
    BroadcastMessage(kNumarkMixtrackPro3Mode, 0, 0);
    ASSERT_EQ(devices.OutputChannels(), 2) << "the row's device did not open";
    const auto play = [&](double seconds) { PlayDevice(devices, seconds); };
    play(0.1);

    ClickOn(u"Effects Panel Button");
    play(0.1);
    CGUIElement* knobElement = gLayoutManager->FindElement(u"Effect 1 Slot 3 Knob");
    ASSERT_NE(knobElement, nullptr);
    ASSERT_TRUE(knobElement->IsVisible()) << "the effects panel did not open";
    ASSERT_GE(gNativeMixer->mEffectSlots.size(), 3u);
    CFXProcessorOutputController& slot = *gNativeMixer->mEffectSlots[2];

    auto* menu = dynamic_cast<CGUIAdvancedPopupMenu*>(gLayoutManager->FindElement(u"Effect 1 Slot 3 Menu"));
    ASSERT_NE(menu, nullptr);
    ClickOn(u"Effect 1 Slot 3 Menu");
    play(0.05);
    ASSERT_TRUE(menu->IsOpen()) << "the menu did not open";
    const CBigRect list = menu->GetListRect();
    const int32_t reverbY = list.top + CGUIAdvancedPopupMenuStyle::kRowHeight * 5 + CGUIAdvancedPopupMenuStyle::kRowHeight / 2;
    Mouse(WindowEventType::MouseDown, (list.left + list.right) / 2, reverbY);
    Mouse(WindowEventType::MouseUp, (list.left + list.right) / 2, reverbY);
    play(0.1);
    ASSERT_EQ(slot.GetEntryName(slot.GetSelected()), u"REVERB");

    auto* knob = dynamic_cast<CGUIKnob*>(knobElement);
    ASSERT_NE(knob, nullptr);
    const CBigRect r = knob->GetRect();
    const int32_t x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    Mouse(WindowEventType::MouseDown, x, y);
    for (int32_t dy = 10; dy <= 300; dy += 10) Mouse(WindowEventType::MouseMove, x, y - dy);
    Mouse(WindowEventType::MouseUp, x, y - 300);
    EXPECT_FLOAT_EQ(knob->GetScaledValue(), 1.0f);
    ClickOn(u"Effect 1 Slot 3 On");
    play(0.2);
    EXPECT_TRUE(slot.IsOn());

    DropOnDeckA(song);
    ASSERT_TRUE(PlayDeviceUntil(devices, [] { return gDeckManager->GetSong(0) && gDeckManager->GetSong(0)->mStreamReady; }))
        << "the bursts did not load";
    ASSERT_TRUE(PlayDeviceUntil(devices, [] { return Decoded(0, 13.0); })) << "the bursts were not decoded";
    devices.ClearCaptured();
    ClickOn(u"Play A");
    play(3.0);

    // The tail from 50 ms after the burst: its level falls window by window, at the model's rate.
    const std::vector<float> on = devices.Captured();
    size_t onset = 0;
    while (onset < on.size() / 2 && std::fabs(on[2 * onset]) < 0.02f) ++onset;
    const size_t tailFrom = onset + 2 * 2205;
    ASSERT_LT(tailFrom + 44100, on.size() / 2) << "the burst was not heard in time";
    double rise = 0.0;
    const double heard = reverbmodel::DecayTime(std::vector<double>(on.begin(), on.end()), 2, tailFrom, rise);
    EXPECT_LT(rise, 1.0) << "the tail does not fall steadily";

    new_fdn_reverb_spec settings;
    settings.room_size = CNuvelEffectMap::CurveValue(kEffectTypeReverb, 2, 1.0f);
    settings.dry_level = 0.0f;
    settings.wet_level = 1.0f;
    const new_fdn_reverb colours(settings);
    std::vector<float> noise(66150, 0.0f);
    uint32_t seed = 5;
    for (size_t i = 0; i < 2205; ++i) {
        seed = seed * 1664525u + 1013904223u;
        noise[i] = 0.25f * (static_cast<float>(seed >> 8) / static_cast<float>(1u << 23) - 1.0f);
    }
    double modelRise = 0.0;
    const double modelled = reverbmodel::DecayTime(reverbmodel::ReverbModel(noise, settings, colours), 1, 2 * 2205, modelRise);
    ASSERT_GT(modelled, 0.5) << "the model does not decay as a room";
    EXPECT_NEAR(heard, modelled, 0.2 * modelled) << "the -60 dB time differs from the model's";

    // Off while the tail rings: it rings on at its rate; a burst long after gets no tail.
    const size_t offAt = devices.Captured().size() / 2;
    const double before = WindowRms(devices.Captured(), offAt - 2205, 2205);
    ClickOn(u"Effect 1 Slot 3 On");
    play(0.3);
    EXPECT_FALSE(slot.IsOn());
    const std::vector<float> after = devices.Captured();
    ASSERT_GT(after.size() / 2, offAt + 6615);
    // 100 ms on from the switch-off, the tail has fallen only by its own decay (60 dB in `heard`).
    const double expectedFall = std::pow(10.0, -3.0 * 0.1 / (heard > 0.0 ? heard : 1.0));
    EXPECT_GT(WindowRms(after, offAt + 2205 * 2 - 1102, 2205), 0.3 * before * expectedFall) << "the tail stopped at the switch-off";
    play(5.5);
    const std::vector<float> all = devices.Captured();
    size_t second = onset + 44100 * 6;
    while (second < all.size() / 2 && std::fabs(all[2 * second]) < 0.02f) ++second;
    ASSERT_LT(second + 6 * 2205, all.size() / 2) << "the later burst was not heard";
    const double dry = WindowRms(all, second, 2205);
    // 200 ms after the burst a tail would still be near its start; what is left is the deck's own
    // short ringing, long gone by then.
    EXPECT_LT(WindowRms(all, second + 4 * 2205, 2 * 2205), 1e-4 * dry) << "the later burst has a tail";
}

namespace {

// A click track: a 5 ms tone every `beatFrames` frames after `leadFrames` of silence, in one channel
// of a stereo Ogg Vorbis file, its tempo and a one-marker grid (at 0 s) in its comments.
std::string MakeClickTrack(const std::string& dir, const std::string& name, int32_t beatFrames, int32_t leadFrames,
                           int32_t channel, double bpm) {
    const std::string wav = dir + "/" + name + ".wav";
    const std::string ogg = dir + "/" + name + ".ogg";
    const std::string remix = channel == 0 ? "remix 1 0" : "remix 0 1";
    if (!testfiles::Run("sox -R -r 44100 -c 1 -b 16 -n '" + wav + "' synth 220s sine 1000 gain -3 pad 0 " +
                        std::to_string(beatFrames - 220) + "s repeat 119 pad " + std::to_string(leadFrames) + "s " + remix))
        return {};
    char grid[96];
    std::snprintf(grid, sizeof grid, "VELMAR_BEATGRID=000000010000000000000001(0.000000,%f)", bpm);
    char tempo[32];
    std::snprintf(tempo, sizeof tempo, "BPM=%.2f", bpm);
    if (!testfiles::Run("oggenc -Q -b 192 -c '" + std::string(grid) + "' -c '" + tempo + "' -o '" + ogg + "' '" + wav + "'"))
        return {};
    return ogg;
}

// Where a channel's clicks begin, in frames: the first frame above half the channel's peak after at
// least 0.2 s below it.
std::vector<double> ClickOnsets(const std::vector<float>& captured, int32_t channel) {
    float peak = 0.0f;
    for (size_t i = 0; i < captured.size() / 2; ++i) peak = std::max(peak, std::fabs(captured[2 * i + channel]));
    std::vector<double> onsets;
    double last = -1e9;
    for (size_t i = 0; i < captured.size() / 2; ++i) {
        if (std::fabs(captured[2 * i + channel]) <= 0.5f * peak) continue;
        if (double(i) - last > 0.2 * 44100.0) onsets.push_back(double(i));
        last = double(i);
    }
    return onsets;
}

// For each click of the right channel, in ms, how far it lies after the nearest click of the left.
std::vector<double> RightAfterLeftMs(const std::vector<float>& captured) {
    const std::vector<double> left = ClickOnsets(captured, 0);
    std::vector<double> gaps;
    if (left.empty()) return gaps;
    for (double r : ClickOnsets(captured, 1)) {
        double best = 1e9;
        for (double l : left)
            if (std::fabs(r - l) < std::fabs(best)) best = r - l;
        gaps.push_back(best / 44.1);
    }
    return gaps;
}

double Median(std::vector<double> values) {
    if (values.empty()) return std::nan("");
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

// Two click tracks with grids in their tags, 120 BPM on deck A's left channel and 126 BPM on deck B's
// right, B's clicks 80 ms after its grid's beats. With "Beat grids" on, Sync B lines B's grid up with
// A's, which leaves the clicks 80 ms of B's song apart; B's grid slipped by 80 ms in its edit mode
// (the slip sent through the hub as a controller's jog sends it, from its own thread) and synced
// again puts the clicks together for 30 s, and B's file holds the moved grid after the program
// closes.
TEST_F(EndToEnd, AGridSlippedOntoItsClicksInEditModeKeepsTwoSyncedClickTracksTogether) {
    const std::string a = MakeClickTrack(dir, "clicks120", 22050, 0, 0, 120.0);
    const std::string b = MakeClickTrack(dir, "clicks126", 21000, 3528, 1, 126.0);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());

    platform::MemoryAudioDevices devices;
    ControllerAudio connection(devices, kTwoDeckTestRow);
    BroadcastMessage(kNumarkMixtrackPro3Mode, 0, 0);
    ASSERT_EQ(devices.OutputChannels(), 2) << "the row's device did not open";
    const auto play = [&](double seconds) { PlayDevice(devices, seconds); };

    OpenSetupTab(u"Playback Setup Button");
    ClickOn(u"Beat Grids Button");
    ASSERT_TRUE(gBeatGridsEnabled);
    ClickOn(u"Rirurez Button");
    Tick();
    // The analysis of a dropped song makes a grid on its clicks, which would replace the ones the
    // tags hold and leave nothing to slip: this test plays the tags' grids, so grids are not made.
    BroadcastMessage(kSetBeatGridButton, 0, 0);

    DropOnDeck(u"Deck A", a);
    DropOnDeck(u"Deck B", b);
    const bool loaded = PlayDeviceUntil(devices, [] {
        for (int32_t deck : {0, 1})
            if (!gDeckManager->GetSong(deck) || !gDeckManager->GetSong(deck)->mStreamReady) return false;
        return true;
    });
    ASSERT_TRUE(loaded) << "the click tracks did not load";
    // The grid is built from the tag once the deck's buffer is set up for the song.
    const bool grids = PlayDeviceUntil(
        devices, [] { return gDeckManager->GetDecoder(0)->HasGrid() && gDeckManager->GetDecoder(1)->HasGrid(); }, 10000);
    CBeatGridHolder& holderB = gDeckManager->GetSong(1)->GetBeatGridHolder();
    ASSERT_TRUE(grids) << "the grids were not read from the tags: B has " << holderB.GetRawRecords().size()
                       << " records waiting, pages " << holderB.HasPages() << ", empty " << holderB.IsEmpty();

    ClickOn(u"Play A");
    ClickOn(u"Play B");
    play(1.0);
    ClickOn(u"Sync B");
    play(4.0);
    devices.ClearCaptured();
    play(6.0);
    const double apart = Median(RightAfterLeftMs(devices.Captured()));
    // 80 ms of B's song, played at 120/126 of its speed.
    EXPECT_NEAR(apart, 80.0 * 126.0 / 120.0, 10.0) << "B's clicks lie " << apart << " ms after A's";

    ClickOn(u"Grid Button B");
    ASSERT_EQ(gGridEditDeck, 1);
    std::thread([] {
        SendUserIOMessage(kGridSlipRelative, NewUserIOFloatMessage(kGridSlipRelative, kDefaultDecks, 1, 80.0f), false);
    }).join();
    const auto firstMarker = [] {
        CBeatGridHolder& holder = gDeckManager->GetSong(1)->GetBeatGridHolder();
        CBeatGrid* page = holder.LockGrid();
        const double seconds = page && page->GetCount() > 0 ? page->GetMarker(0)->mSeconds : -1.0;
        if (page) holder.Unlock();
        return seconds;
    };
    ASSERT_TRUE(TickUntil([&] { return std::fabs(firstMarker() - 0.08) < 1e-4; }))
        << "B's grid starts at " << firstMarker();
    ClickOn(u"Grid Button B");
    EXPECT_EQ(gGridEditDeck, -1);
    ClickOn(u"Sync B");
    play(4.0);
    devices.ClearCaptured();
    play(30.0);
    const std::vector<double> gaps = RightAfterLeftMs(devices.Captured());
    EXPECT_GE(gaps.size(), 55u);
    for (size_t i = 0; i < gaps.size(); ++i) EXPECT_LE(std::fabs(gaps[i]), 5.0) << "click " << i;

    ASSERT_NO_FATAL_FAILURE(CloseProgram());
    CSongInfo* fresh = ReadAfresh(b);
    ASSERT_NE(fresh, nullptr);
    const std::vector<CBeatGridRecord>& records = fresh->GetBeatGridHolder().GetRawRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NEAR(records[0].position, 0.08, 1e-4);
    fresh->Release();
}
