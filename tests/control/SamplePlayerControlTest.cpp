// The sample player's UserIO control: the master gain by relative and absolute controls, the slot
// routing lamps, and the eject, which unloads a slot only on the GUI thread.
#include "MessageIds.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "control/UserIOSamplePlayerControl.h"
#include "deck/UserOutputMessageReceiver.h"
#include "core/MessageBus.h"
#include "deck/SamplePlayerComponent.h"
#include "deck/SamplePlayerManager.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

// Subscribes to one output of one slot for as long as it lives. The value starts at -1, so an
// output that delivers nothing cannot pass for a dark lamp, which reads 0.
class Lamp : public CUserOutputMessageReceiver {
public:
    Lamp(int32_t id, int32_t slot, int32_t property) : mId(id), mSlot(slot) {
        mUserIOProperty = property;
        SubscribeUserIOOutput(id, this, slot, kSamplePlayerDecks);
    }
    // The hub was given a raw pointer to this object, so the same id, slot and deck group must be
    // unsubscribed before the lamp leaves the stack.
    ~Lamp() override { UnsubscribeUserIOOutput(mId, this, mSlot, kSamplePlayerDecks); }
    void OnOutputValue(UserIO_MessageData* message) override { value = message->GetInt(); }
    int32_t value = -1;

private:
    int32_t mId, mSlot;
};

class SamplePlayerControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        DestroyUserIOHub();
        player = std::make_unique<CSamplePlayerManager>();
        gSamplePlayerManager = player.get();
        player->Init();
    }
    void TearDown() override {
        // The player goes first, so that anything it posts while it is destroyed is discarded with
        // the rest before the hub goes.
        player.reset();
        DiscardPostedMessages();
        DestroyUserIOHub();
    }

    // The range is the control's full scale, so 1 of 127 is one small step and 1 of 1 a full
    // press. The property picks the position on a selector.
    static void Send(int32_t id, int32_t slot, int32_t value, int32_t range, int32_t property = 0) {
        UserIO_IntMessageData* message = NewUserIOIntMessage(id, kSamplePlayerDecks, slot, value, property);
        message->range = range;
        SendUserIOMessage(id, message, false);
    }
    // The value a lamp of the output shows for the slot and position, as the hub's poll delivers it.
    static int32_t Output(int32_t id, int32_t slot, int32_t property) {
        Lamp lamp(id, slot, property);
        PollUserOutputBindings();
        return lamp.value;
    }

    std::unique_ptr<CSamplePlayerManager> player;
};

TEST_F(SamplePlayerControlTest, TheMasterGainMovesByRelativeStepsWithin24DbAndByAnAbsoluteControl) {
    player->SetMasterGainDb(0.0);
    // One step is 48/127, about 0.378 dB: the whole span from -24 to 24 dB spread over the range.
    Send(kSamplePlayerOutputGainRelative, 0, 1, 127);
    EXPECT_NEAR(player->GetMasterGainDb(), 48.0 / 127.0, 1e-4);
    Send(kSamplePlayerOutputGainRelative, 0, 127, 127);  // one step back
    EXPECT_NEAR(player->GetMasterGainDb(), 0.0, 1e-4);
    for (int32_t i = 0; i < 100; ++i) Send(kSamplePlayerOutputGainRelative, 0, 5, 127);
    EXPECT_NEAR(player->GetMasterGainDb(), 24.0, 1e-4);
    // Values near the top of the range count backwards. From 24 to -24 dB takes 127 single steps,
    // so 100 sends reach the bottom only because 120 counts as more than one step back.
    for (int32_t i = 0; i < 100; ++i) Send(kSamplePlayerOutputGainRelative, 0, 120, 127);
    EXPECT_NEAR(player->GetMasterGainDb(), -24.0, 1e-4);

    // The centre is 64, not half of 127: a straight line over the range would give 48 * 64 / 127 -
    // 24, about 0.19 dB, which is outside the tolerance.
    struct Case {
        int32_t value;
        double dB;
    } cases[] = {{127, 24.0}, {64, 0.0}, {0, -10000.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Send(kSamplePlayerOutputGainAbsolute, 0, c.value, 127);
        // The -10000 entry marks silence, which is checked as a linear factor of exactly 0 instead
        // of in decibels.
        if (c.dB < -1000.0)
            EXPECT_EQ(player->GetMasterGain(), 0.0f);
        else
            EXPECT_NEAR(player->GetMasterGainDb(), c.dB, 1e-3);
    }
    // A float control at its middle gives unity too.
    UserIO_FloatMessageData* middle = NewUserIOFloatMessage(kSamplePlayerOutputGainAbsolute, kSamplePlayerDecks, 0, 0.5f);
    SendUserIOMessage(kSamplePlayerOutputGainAbsolute, middle, false);
    EXPECT_NEAR(player->GetMasterGainDb(), 0.0, 1e-4);
}

TEST_F(SamplePlayerControlTest, ASlotRoutedToTheMasterShowsFourAndKeepsItsOutputChoice) {
    CSamplePlayerComponent& slot = *player->GetSlot(1);
    ASSERT_TRUE(slot.IsRoutedToMaster());
    EXPECT_EQ(Output(kSamplePlayerSlotOutputSelect, 1, 2), CUserIOSamplePlayerControl::kRoutedToMaster);
    EXPECT_EQ(Output(kSamplePlayerSlotMasterOutput, 1, 0), 1);
    // A press of position 2. While the slot is on the master it must change nothing; the same
    // message is sent again below, off the master, and takes effect.
    Send(kSamplePlayerSlotOutputSelect, 1, 1, 1, 2);
    EXPECT_EQ(slot.GetOutputSelect(), CSamplePlayerComponent::kMasterOutput) << "a slot on the master keeps its output";

    // Off the master, the selected position lights alone.
    Send(kSamplePlayerSlotMasterOutput, 1, 1, 1);
    // The slot was on the master and the value sent was 1, so a press flips the routing rather
    // than setting it to the value.
    EXPECT_FALSE(slot.IsRoutedToMaster());
    Send(kSamplePlayerSlotOutputSelect, 1, 1, 1, 2);
    EXPECT_EQ(slot.GetOutputSelect(), 2);
    EXPECT_EQ(Output(kSamplePlayerSlotOutputSelect, 1, 2), 1);
    EXPECT_EQ(Output(kSamplePlayerSlotOutputSelect, 1, 3), 0);
    EXPECT_EQ(Output(kSamplePlayerSlotMasterOutput, 1, 0), 0);

    Send(kSamplePlayerOutputSelect, 0, 1, 1, 3);
    EXPECT_EQ(player->GetOutputSelect(), 3);
    EXPECT_EQ(Output(kSamplePlayerOutputSelect, 0, 3), 1);
    EXPECT_EQ(Output(kSamplePlayerOutputSelect, 0, 5), 0);
    // An empty slot is neither playing nor loaded.
    EXPECT_EQ(Output(kPioneerSamplePlayerPlaying, 2, 0), 0);
    EXPECT_EQ(Output(kSamplePlayerSampleLoaded, 2, 0), 0);
}

TEST_F(SamplePlayerControlTest, AnEjectFromTheMidiThreadUnloadsTheSlotOnTheGuiThread) {
    // mkdtemp writes the real directory name over the X's, so this has to be a writable array; the
    // clean-up at the end uses the changed name.
    char pattern[] = "/tmp/velmar-eject-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/clip.wav";
    ASSERT_EQ(std::system(("sox -q -n -r 44100 -c 2 -b 16 '" + path + "' synth 1 sine 440 2>/dev/null").c_str()), 0);
    CSongInfo* song = CreateSongForPath(0, std::u16string(path.begin(), path.end()), false, false, false);
    ASSERT_NE(song, nullptr);
    // The test's own reference keeps the pointer valid for the comparisons after the slot has let
    // go of the song.
    song->AddRef();
    player->LoadSlot(song, 3);
    ASSERT_EQ(player->GetSlot(3)->GetSong(), song);
    EXPECT_EQ(Output(kSamplePlayerSampleLoaded, 3, 0), 1);

    // Joining before the check means the send has finished, so a song still in the slot shows that
    // the eject was held back, not that it was late.
    std::thread midi([] { Send(kEjectSlotSamplePlayer, 3, 1, 127); });
    midi.join();
    EXPECT_EQ(player->GetSlot(3)->GetSong(), song) << "unloaded off the GUI thread";
    // The test's thread acts as the GUI thread here: draining the queue carries out the waiting
    // eject.
    DrainUserIOQueue();
    EXPECT_EQ(player->GetSlot(3)->GetSong(), nullptr);
    EXPECT_EQ(Output(kSamplePlayerSampleLoaded, 3, 0), 0);
    song->Release();
    std::filesystem::remove_all(pattern);
}

}  // namespace
