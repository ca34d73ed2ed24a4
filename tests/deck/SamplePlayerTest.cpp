// The sample player with real songs: WAV files made by sox, loaded into the slots through the
// manager, read by the songs' own reader threads and rendered through the sample-player input as the
// audio thread does, on a thread marked real-time. The settings live in a fresh registry folder.
#include "DeckEndToEnd.h"
#include "audio/SamplePlayerDecoderInput.h"
#include "core/Settings.h"
#include "deck/SamplePlayerComponent.h"
#include "deck/SamplePlayerManager.h"
#include "metadata/OverviewFiller.h"
#include "platform/Registry.h"
#include "platform/Volumes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

namespace {

using decktest::DeckEndToEnd;

// Gives each test its own manager, reachable through both mPlayer and the global pointer, and
// stands in for the threads around it. Load puts a song into a slot and pumps posted messages
// until its first blocks are decoded. The test then triggers slots, and Render pulls the audio.
// Nothing plays on between calls: a play position moves on only as far as the test renders, so
// exact positions can be checked.
class SamplePlayerTest : public DeckEndToEnd {
protected:
    // The base class goes first because mDir is used right after it. The registry folder is
    // switched before the manager exists, so its settings are read from and written to this test's
    // folder from the start.
    void SetUp() override {
        DeckEndToEnd::SetUp();
        platform::Registry::Default().SetRootFolder(mDir + "/registry");
        mPlayer = new CSamplePlayerManager;
        gSamplePlayerManager = mPlayer;
        mPlayer->Init();
        // Declared before the real-time scope, so its memory is taken before the scope opens and
        // freed after it closes.
        Block unused(2);
        platform::RealtimeThreadScope realtime;
        gSamplePlayerInput.Run(unused.data(), 0);
    }
    void TearDown() override {
        // The manager goes while the registry folder and the base fixture still stand. Its
        // destructor has to clear the global pointer, which the next line checks.
        delete mPlayer;
        EXPECT_EQ(gSamplePlayerManager, nullptr);
        platform::Registry::Default().SetRootFolder(mDir + "/gone");
        DeckEndToEnd::TearDown();
    }
    using Block = std::vector<float>;

    // The result is dereferenced unchecked, so i must be a valid slot, 0 to 3.
    CSamplePlayerComponent& Slot(int32_t i) { return *mPlayer->GetSlot(i); }
    // Loads the file into the slot and waits until the reader has decoded the head of the song.
    void Load(int32_t slot, CSongInfo* song) {
        mPlayer->LoadSlot(song, slot);
        CScratchDynBuffer* buffer = Slot(slot).GetBuffer();
        const bool filled = testfiles::WaitUntil(
            [&] {
                // Messages posted to this thread are handled only when it pumps them, so every
                // poll does so before looking at the buffer.
                DispatchPostedMessages();
                int32_t first = 0, last = 0;
                buffer->GetFilledRange(first, last);
                // The end of the range is exclusive. Four blocks are enough for a long song, while
                // a shorter one must be filled completely: with last block 1 the condition is last
                // >= min(4, 2) = 2. The length is tested first because the last block means
                // nothing before it is known.
                return buffer->IsLengthTaken() && first == 0 && last >= std::min(4, buffer->GetLastBlock() + 1);
            },
            std::chrono::seconds(20), std::chrono::milliseconds(5));
        // This marks the test as failed but does not end it, so the caller still runs on with the
        // unfilled slot.
        EXPECT_TRUE(filled) << "the slot's buffer was not filled";
    }
    // Renders the player's buses as the mixer does and returns bus `bus` of those frames.
    Block Render(int32_t frames, int32_t bus = CSamplePlayerDecoderInput::kBusCount - 1) {
        Block out;
        // Room for two floats per frame is reserved before the thread is marked real-time, so the
        // inserts in the loop never reallocate.
        out.reserve(2 * static_cast<size_t>(frames));
        Block unused(2);
        platform::RealtimeThreadScope realtime;
        for (int32_t done = 0; done < frames;) {
            // Blocks hold at most 256 frames and are processed in steps of at most 32. For 300
            // frames that gives blocks of 256 and 44, the second processed as 32 and 12.
            const int32_t n = std::min(frames - done, 256);
            gSamplePlayerInput.Run(unused.data(), n);
            for (int32_t step = 0; step < n; step += 32) gSamplePlayerInput.Process(unused.data(), std::min(32, n - step));
            // The bus is fetched and copied after all steps of this block and before the next Run.
            const float* from = gSamplePlayerInput.GetBus(bus);
            out.insert(out.end(), from, from + 2 * n);
            done += n;
        }
        return out;
    }
    // The bounds count floats, not frames, so callers pass 2 * frame. An end past the block is
    // clamped, and an empty range gives 0.
    static float Peak(const Block& block, size_t from = 0, size_t to = SIZE_MAX) {
        float peak = 0.0f;
        for (size_t i = from; i < std::min(to, block.size()); ++i) peak = std::max(peak, std::fabs(block[i]));
        return peak;
    }

    // Owned by the fixture; gSamplePlayerManager points to the same object. A test that replaces
    // the manager must delete the old one and set both pointers.
    CSamplePlayerManager* mPlayer = nullptr;
};

TEST_F(SamplePlayerTest, GainAndMuteAreStoredAsWholeNumbers) {
    mPlayer->SetMasterGain(1.0f);
    mPlayer->WriteSettings();
    uint32_t stored = 0;
    ASSERT_TRUE(ReadSettingDword(kSettingSamplePlayerGain, stored));
    // Full gain is stored as 2^24 - 1. The 8388608 written below is 2^23, which reads back as 0.5
    // within the tolerance, or 20 * log10(0.5) = -6.0206 dB.
    EXPECT_EQ(stored, 16777215u);

    ASSERT_EQ(WriteSettingDword(kSettingSamplePlayerGain, 8388608), 0);
    ASSERT_EQ(WriteSettingDword(kSettingSamplePlayerMute, 7), 0);  // any non-zero value mutes
    mPlayer->ReadSettings();
    EXPECT_NEAR(mPlayer->GetMasterGain(), 0.5f, 1e-6);
    EXPECT_NEAR(mPlayer->GetMasterGainDb(), -6.0206, 1e-3);
    EXPECT_TRUE(mPlayer->GetMute());
    // Writing back turns the 7 into a plain 1.
    mPlayer->WriteSettings();
    ASSERT_TRUE(ReadSettingDword(kSettingSamplePlayerMute, stored));
    EXPECT_EQ(stored, 1u);
}

TEST_F(SamplePlayerTest, TheStoredStartPointIsRestoredAtTheFirstLoad) {
    const std::string path = MakeWave("clip.wav", 3.0, "sine 440 vol 0.5");
    struct Case {
        const char16_t* stored;  // null: no value
        // The stored text counts from one and these indexes from zero: "cue 3" is index 2 and
        // "loop 2" is index 1. -1 means that no cue or loop is chosen, which is also the result
        // for "cue 0".
        int32_t cue, loop;
    } cases[] = {
        {nullptr, -1, -1},  {u"start", -1, -1}, {u"loop 2", -1, 1},
        {u"cue 0", -1, -1}, {u"cue 3", 2, -1},  {u"loop 4", -1, -1},  // loop 4 has no record: refused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? Utf8FromWide(c.stored) : "none");
        CSongInfo* song = Song(path);
        song->ReadInfo();
        {
            // The records are filled under the marker lock, which the enclosing braces release
            // before the slot loads the song. They must be set by then, as a stored start point is
            // accepted only if its record exists.
            CLockGuard records(song->GetMarkerLock());
            song->GetLoopRecord(1)->mStart = 500;
            song->GetLoopRecord(1)->mEnd = 1500;
            song->GetCueRecord(2)->mStart = 2000;
        }
        const std::u16string name = SamplePlayerSlotPlayFromSettingName(0);
        // The row without a value deletes the setting, so it does not depend on which row ran
        // before it.
        if (c.stored)
            ASSERT_EQ(WriteSettingString(name, c.stored), 0);
        else
            DeleteSettingValue(name);
        // The start point is restored at a manager's first load only, so each row needs a new
        // manager, created after the setting was written.
        delete mPlayer;
        mPlayer = new CSamplePlayerManager;
        gSamplePlayerManager = mPlayer;
        mPlayer->Init();
        Load(0, song);
        EXPECT_EQ(Slot(0).GetPlayFromCue(), c.cue);
        EXPECT_EQ(Slot(0).GetPlayFromLoop(), c.loop);
        // The flag is set even when nothing was stored or the value was refused: it says that
        // restoring was done, not that a cue or loop was found.
        EXPECT_TRUE(Slot(0).IsPlayFromRestored());
    }
}

TEST_F(SamplePlayerTest, SavedSlotsWriteTheirTrackAndStartAndAnEmptiedSlotDeletesItsTrack) {
    CSongInfo* song = Song(MakeWave("clip.wav", 1.0, "sine 440"));
    Load(1, song);
    // Cue -1 selects the start of the song, which is saved as "start".
    Slot(1).SetPlayFromCue(-1);
    mPlayer->SaveSlotTracks();
    mPlayer->SaveSlotStartPoints();
    std::u16string text;
    ASSERT_TRUE(ReadSettingString(SamplePlayerSlotTrackSettingName(1), text));
    EXPECT_EQ(text, platform::GetVolumeRelativePath(song->GetPath()));
    ASSERT_TRUE(ReadSettingString(SamplePlayerSlotPlayFromSettingName(1), text));
    EXPECT_EQ(text, u"start");
    // Slots the user never loaded write no track.
    EXPECT_FALSE(ReadSettingString(SamplePlayerSlotTrackSettingName(0), text));

    // A null song empties the slot. The next save then deletes the track value written above
    // instead of leaving it behind.
    mPlayer->LoadSlot(nullptr, 1);
    mPlayer->SaveSlotTracks();
    EXPECT_FALSE(ReadSettingString(SamplePlayerSlotTrackSettingName(1), text));
}

TEST_F(SamplePlayerTest, PlayModesAnswerPressesAndReleases) {
    CSongInfo* song = Song(MakeWave("clip.wav", 3.0, "sine 440 vol 0.5"));
    struct Event {
        // The state of the button, and whether the slot must be playing right after that event.
        bool pressed, playing;
    };
    // OneShot ignores releases, Momentary plays only while held, and Toggle changes at presses
    // alone. Toggle has a fifth event to show that a third press starts the slot again.
    struct Case {
        int32_t mode;
        std::vector<Event> events;
    } cases[] = {
        {CSamplePlayerComponent::kOneShot, {{true, true}, {false, true}, {true, true}, {false, true}}},
        {CSamplePlayerComponent::kMomentary, {{true, true}, {false, false}, {true, true}, {false, false}}},
        {CSamplePlayerComponent::kToggle, {{true, true}, {false, true}, {true, false}, {false, false}, {true, true}}},
    };
    Load(2, song);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The slot is stopped first because the OneShot row leaves it playing, which would turn
        // the first events of a later row around.
        Slot(2).PlayOrStop(true);
        Slot(2).SetPlayMode(c.mode);
        for (const Event& e : c.events) {
            mPlayer->TriggerSlot(e.pressed, 2);
            EXPECT_EQ(mPlayer->IsSlotPlaying(2), e.playing) << e.pressed;
            // Read between the trigger and the rendering, so a 0.0 here proves that the press
            // itself moved the position, not the next block.
            const double before = Slot(2).GetDecoder()->mPlayPosition;
            Render(4096);
            // A press of OneShot always starts again from the start point.
            if (c.mode == CSamplePlayerComponent::kOneShot && e.pressed) {
                EXPECT_EQ(before, 0.0);
            }
            if (e.playing) {
                EXPECT_GT(Slot(2).GetDecoder()->mPlayPosition, before);
            }
        }
    }
}

TEST_F(SamplePlayerTest, AStoppedClipFadesOutOver450FramesThenFallsSilent) {
    CSongInfo* song = Song(MakeWave("clip.wav", 3.0, "sine 440 vol 0.5"));
    Load(0, song);
    mPlayer->TriggerSlot(true, 0);
    const Block playing = Render(2048);
    // Only the second half is measured, which leaves out the start of the clip.
    ASSERT_GT(Peak(playing, 2 * 1024), 0.3f);

    Slot(0).PlayOrStop(true);
    CTurntableDecoder& decoder = *Slot(0).GetDecoder();
    // The stop arms the tail at once, before any frame is rendered; rendering then uses it up and
    // clears the flag.
    EXPECT_EQ(decoder.mTailFrames, 450);
    EXPECT_TRUE(decoder.mTailFlag);
    const Block tail = Render(1024);
    EXPECT_FALSE(decoder.mTailFlag);
    EXPECT_GT(Peak(tail, 0, 2 * 32), 0.05f);            // the audio fades out...
    // Rendering goes in steps of 32 frames, so a tail of 450 ends within the 15th step, at frame
    // 480. From there on the output must be exactly zero.
    EXPECT_EQ(Peak(tail, 2 * 480), 0.0f);               // ...and the slot is not rendered past its tail
    EXPECT_EQ(decoder.mPlayPosition, 0.0);              // back at its start point
}

TEST_F(SamplePlayerTest, TheSlotsGainIsItsOwnAndLeavesTheSongsGainAlone) {
    CSongInfo* song = Song(MakeWave("clip.wav", 3.0, "sine 440 vol 0.25"));
    Load(3, song);
    const auto gains = song->mGain;
    mPlayer->TriggerSlot(true, 3);
    const float plain = Peak(Render(4096), 2 * 2048);
    // The setter takes decibels and the getter returns a factor: 20 * log10(2) is about 6.02 dB
    // and reads back as 2.0. The clip's volume of 0.25 leaves room for the doubling.
    Slot(3).SetIndividualGain(20.0 * std::log10(2.0));
    mPlayer->TriggerSlot(true, 3);
    const float doubled = Peak(Render(4096), 2 * 2048);
    EXPECT_NEAR(doubled / plain, 2.0f, 0.02f);
    EXPECT_EQ(song->mGain, gains);
    EXPECT_NEAR(Slot(3).GetIndividualGain(), 2.0f, 1e-5);
}

TEST_F(SamplePlayerTest, SlotKeysAddressTheFourSlotsOnly) {
    constexpr int32_t kAlt = CSamplePlayerManager::kAltKey, kCtrl = CSamplePlayerManager::kCtrlKey;
    constexpr int32_t kShift = CSamplePlayerManager::kShiftKey;
    const std::string path = MakeWave("clip.wav", 3.0, "sine 440 vol 0.5");
    for (int32_t i = 0; i < 4; ++i) {
        Load(i, Song(path));
        // In toggle mode a press starts a stopped slot, so each row below begins by stopping all
        // four.
        Slot(i).SetPlayMode(CSamplePlayerComponent::kToggle);
    }
    struct Case {
        int32_t key, modifiers;
        // Handled is separate from starting a slot: a query and an Alt press are both handled
        // though nothing starts.
        bool repeat, query, handled;
        int32_t startedSlot;  // -1: no slot starts
    } cases[] = {
        {',', 0, false, false, true, 0},     {'-', 0, false, false, true, 1},
        {'.', kShift, true, false, true, 2}, {'/', 0, false, false, true, 3},
        {'/', 0, true, false, false, -1},    // a repeat without Shift or Caps Lock
        {'/', 0, false, true, true, -1},     // a query changes nothing
        {',', kCtrl, false, false, false, -1},
        {',', kAlt, false, false, true, -1},  // Alt stops
        {'0', 0, false, false, false, -1},   {'1', 0, false, false, false, -1},
        {'0', kAlt, false, false, false, -1}, {'a', 0, false, false, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<char>(c.key) << " " << c.modifiers);
        for (int32_t i = 0; i < 4; ++i) Slot(i).PlayOrStop(true);
        EXPECT_EQ(mPlayer->SamplePlayerKeyCommand(c.key, true, c.repeat, c.modifiers, c.query), c.handled);
        // All four slots are checked, so a key that also starts a neighbour fails.
        for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(mPlayer->IsSlotPlaying(i), i == c.startedSlot) << i;
    }
    // The Alt row above ran with every slot already stopped, so the stopping itself is shown here
    // on a playing slot.
    mPlayer->TriggerSlot(true, 1);
    EXPECT_TRUE(mPlayer->SamplePlayerKeyCommand('-', true, false, kAlt, false));
    EXPECT_FALSE(mPlayer->IsSlotPlaying(1));
}

TEST_F(SamplePlayerTest, AClipThatDoesNotLoopStopsAtItsEndAndOneThatLoopsGoesOn) {
    CSongInfo* song = Song(MakeWave("short.wav", 0.3, "sine 440 vol 0.5"));
    Load(1, song);
    for (bool loop : {false, true}) {
        SCOPED_TRACE(loop);
        Slot(1).SetLoopMode(loop);
        mPlayer->TriggerSlot(true, 1);
        // Eight rounds make 32768 frames, about 0.74 seconds at 44.1 kHz and so well past the 0.3
        // second clip. Messages are pumped after each round so that anything posted at the clip's
        // end is handled.
        for (int32_t i = 0; i < 8; ++i) {
            Render(4096);
            DispatchPostedMessages();
        }
        EXPECT_EQ(mPlayer->IsSlotPlaying(1), loop);
    }
}

TEST_F(SamplePlayerTest, SyncNeedsATempoAndBeatGridsOffTurnSyncSlotsIntoToggleSlots) {
    CSongInfo* song = Song(MakeWave("clip.wav", 1.0, "sine 440"));
    Load(0, song);
    ASSERT_EQ(song->mTempo, 0.0);
    Slot(0).SetPlayMode(CSamplePlayerComponent::kMomentary);
    // The fallback is the mode set just before, which is why Momentary is chosen first.
    Slot(0).SetPlayMode(CSamplePlayerComponent::kSync);  // no BPM: back at once
    EXPECT_EQ(Slot(0).GetPlayMode(), CSamplePlayerComponent::kMomentary);
    EXPECT_LT(Slot(0).GetDecoder()->GetSyncMode(), 2);

    for (int32_t i : {1, 2}) Slot(i).SetPlayMode(CSamplePlayerComponent::kSync);  // empty slots keep it
    Slot(3).SetPlayMode(CSamplePlayerComponent::kMomentary);
    // The results are checked without pumping messages, so the slots must have reacted by the time
    // the broadcast returns. Only the two sync slots change; the Momentary ones keep their mode.
    BroadcastMessage(kBeatGridModeToggled, 0, 0);
    const int32_t expected[] = {CSamplePlayerComponent::kMomentary, CSamplePlayerComponent::kToggle,
                                CSamplePlayerComponent::kToggle, CSamplePlayerComponent::kMomentary};
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Slot(i).GetPlayMode(), expected[i]) << i;
        EXPECT_EQ(Slot(i).GetDecoder()->GetSyncMode(), 0) << i;
    }
}

TEST_F(SamplePlayerTest, AClipWithoutACompleteOverviewIsAnalysedByTheSlotsFiller) {
    CSongInfo* song = Song(MakeWave("clip.wav", 2.0, "sine 440 vol 0.5"));
    ASSERT_FALSE(song->mOverviewComplete);
    Load(2, song);
    COverviewFiller* filler = mPlayer->GetOverviewFiller(2);
    ASSERT_NE(filler, nullptr);
    // The result is not used, because the assertion after the wait tests the same state and ends
    // the test if time ran out.
    testfiles::WaitUntil(
        [&] {
            DispatchPostedMessages();
            return filler->GetState() == COverviewFiller::kDone;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(5));
    ASSERT_EQ(filler->GetState(), COverviewFiller::kDone);  // what it stored on the song is seen from here on
    EXPECT_TRUE(song->mOverviewComplete);
    EXPECT_NE(song->mAutoGain, 0.0);
    // Unloading lets the filler go with the song.
    mPlayer->LoadSlot(nullptr, 2);
    // The manager is asked again because the pointer fetched earlier must not be used once the
    // slot is unloaded.
    EXPECT_EQ(mPlayer->GetOverviewFiller(2), nullptr);
}

TEST_F(SamplePlayerTest, APreviewedCuePlaysWhileHeldAndReturnsToTheCueStopped) {
    CSongInfo* song = Song(MakeWave("clip.wav", 3.0, "sine 440 vol 0.5"));
    Load(1, song);
    {
        CLockGuard records(song->GetMarkerLock());
        // Marker records count milliseconds while the play position counts seconds, so this cue
        // lies at position 1.0.
        song->GetCueRecord(1)->mStart = 1000;
    }
    Slot(1).PreviewCue(0, true);  // an unset cue does nothing
    EXPECT_FALSE(mPlayer->IsSlotPlaying(1));

    Slot(1).PreviewCue(1, true);
    EXPECT_TRUE(mPlayer->IsSlotPlaying(1));
    Render(4096);
    const double held = Slot(1).GetDecoder()->mPlayPosition;
    // 4096 frames are about 0.09 seconds at 44.1 kHz, which puts the position near 1.09.
    EXPECT_GT(held, 1.05);
    Slot(1).PreviewCue(1, true);  // a second press while held does not jump back
    Render(256);
    // A jump back to the cue would leave the position just above 1.0 after these 256 frames, below
    // the held value.
    EXPECT_GT(Slot(1).GetDecoder()->mPlayPosition, held);
    Slot(1).PreviewCue(1, false);
    EXPECT_FALSE(mPlayer->IsSlotPlaying(1));
    EXPECT_NEAR(Slot(1).GetDecoder()->mPlayPosition, 1.0, 1e-9);
}

TEST_F(SamplePlayerTest, AControllerGoingAwaySavesAndEmptiesTheSlots) {
    CSongInfo* song = Song(MakeWave("clip.wav", 1.0, "sine 440"));
    Load(0, song);
    mPlayer->SetMasterGain(0.25f);
    // The connection has to be announced first, since disconnected mode empties the slots only
    // after a controller was there.
    BroadcastMessage(kConnectedMode, 1, 0);
    BroadcastMessage(kDisconnectedMode, 1, 0);
    EXPECT_EQ(mPlayer->GetSong(0), nullptr);
    EXPECT_FALSE(mPlayer->IsSongInSamplePlayer(song));
    uint32_t gain = 0;
    ASSERT_TRUE(ReadSettingDword(kSettingSamplePlayerGain, gain));
    EXPECT_EQ(gain, SettingFromSamplePlayerGain(0.25f));
    std::u16string text;
    // The track is still stored although the slot is now empty, so saving must come before
    // emptying; the other way round, the save would delete the value.
    EXPECT_TRUE(ReadSettingString(SamplePlayerSlotTrackSettingName(0), text));
}

// Without a controller the hardware thread announces disconnected mode at every look for devices
// (a MIDI keyboard plugged in, a port of another program): the slots play on through it.
TEST_F(SamplePlayerTest, DisconnectedModeAnnouncedWithoutAControllerLeavesThePlayingSlotsAlone) {
    CSongInfo* song = Song(MakeWave("clip.wav", 2.0, "sine 440 vol 0.5"));
    Load(1, song);
    mPlayer->TriggerSlot(true, 1);
    Render(1024);
    // No connected mode came before, so even a repeated announcement must neither empty the slot
    // nor save its track.
    BroadcastMessage(kDisconnectedMode, 1, 0);
    BroadcastMessage(kDisconnectedMode, 1, 0);
    EXPECT_EQ(mPlayer->GetSong(1), song);
    EXPECT_TRUE(mPlayer->IsSlotPlaying(1));
    EXPECT_GT(Peak(Render(1024)), 0.3f);
    std::u16string text;
    EXPECT_FALSE(ReadSettingString(SamplePlayerSlotTrackSettingName(1), text));
}

}  // namespace
