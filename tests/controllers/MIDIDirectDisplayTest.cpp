// The small displays' messages as the controller receives them: the MixTrack Platinum's tempo, time
// format, song length and position, the DDJ-SB2's tempo and the DJ-202's external tempo, its tempo
// wheel and its keep-alive.
#include "MIDIDisplayRig.h"
#include "MessageIds.h"
#include "controllers/MIDIDirectDisplayManagers.h"

#include <gtest/gtest.h>

using displayrig::Bytes;

namespace {

class DirectDisplayTest : public displayrig::DisplayFixture {
protected:
    // One flush of the output manager: the raw queue, then the display.
    Bytes Flush() {
        mOutput->SendQueued();
        return mOutput->Take();
    }
};

TEST_F(DirectDisplayTest, MixTrackPlatinumSendsTempoFormatLengthAndPosition) {
    Load(0, 180000.0);
    StandAt(0, 0.0);
    auto& display = Attach<CMIDIMixtrackPro4DisplayManager>();
    Value(display, kPitchedBPM, 2, 128.0f);
    Value(display, kPitchedBPM, 2, 128.0005f);
    Value(display, kTimeDisplayFormat, 1, 1.0f);
    EXPECT_EQ(Flush(), (Bytes{{0xF0, 0x00, 0x20, 0x7F, 0x03, 0x01, 0x00, 0x00, 0x03, 0x02, 0x00, 0x00, 0xF7},
                              {0x91, 0x46, 0x7F}}));
    display.Refresh();
    const Bytes sent = Flush();
    // The length of deck A, its position, and an empty deck's zeros, each once.
    ASSERT_EQ(sent.size(), 8u);
    EXPECT_EQ(sent[0], (std::vector<uint8_t>{0xF0, 0x00, 0x20, 0x7F, 0x01, 0x03, 0x08, 0x00, 0x00, 0x02, 0x0B, 0x0F,
                                             0x02, 0x00, 0xF7}));
    EXPECT_EQ(sent[1], (std::vector<uint8_t>{0xF0, 0x00, 0x20, 0x7F, 0x01, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00,
                                             0x00, 0x00, 0xF7}));
    for (uint8_t deck = 2; deck <= 4; ++deck)
        for (uint8_t selector : {0x03, 0x04})
            EXPECT_EQ(sent[2 * (deck - 1) + (selector - 3)], (std::vector<uint8_t>{0xF0, 0x00, 0x20, 0x7F, deck, selector, 0x08, 0x00,
                                                                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7}));
    display.Refresh();
    EXPECT_TRUE(Flush().empty());
    StandAt(0, 1000.0);
    display.Refresh();
    EXPECT_EQ(Flush(), (Bytes{{0xF0, 0x00, 0x20, 0x7F, 0x01, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00, 0x03, 0x0E, 0x08, 0xF7}}));
    display.OnDeactivate();
    EXPECT_EQ(mOutput->Take(), (Bytes{{0xF0, 0x00, 0x20, 0x7F, 0x02, 0xF7}}));
}

TEST_F(DirectDisplayTest, DDJSB2SendsWholeTempiAndBlanksForNone) {
    auto& display = Attach<CMIDISB2DisplayManager>();
    Value(display, kPitchedBPM, 3, 128.0f);
    Value(display, kPitchedBPM, 0, 127.6f);
    Value(display, kPitchedBPM, 0, 128.2f);
    Value(display, kPitchedBPM, 0, 0.0f);
    EXPECT_EQ(Flush(), (Bytes{{0xF0, 0x00, 0x20, 0x7F, 0x14, 0x00, 0x00, 0x03, 0x02, 0x00, 0x00, 0xF7},
                              {0xF0, 0x00, 0x20, 0x7F, 0x11, 0x00, 0x00, 0x03, 0x02, 0x00, 0x00, 0xF7},
                              {0xF0, 0x00, 0x20, 0x7F, 0x11, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0xF7}}));
}

TEST_F(DirectDisplayTest, DJ202ShowsTheExternalTempoTakesItsWheelAndKeepsAlive) {
    auto& display = Attach<CMIDI202DisplayManager>();
    Value(display, kPitchedBPM, 0, 120.0f, kExternalDecks);
    Value(display, kPitchedBPM, 0, 40.0f, kExternalDecks);
    Value(display, kPitchedBPM, 0, 120.0f, kExternalDecks);
    Value(display, kPitchedBPM, 0, 125.5f, kDefaultDecks);
    EXPECT_EQ(mOutput->Take(), (Bytes{{0xEA, 0x30, 0x09}}));

    display.SendPending(0, false);
    EXPECT_TRUE(mOutput->Take().empty());
    mClock.Advance(301);
    display.SendPending(0, false);
    display.SendPending(0, false);
    EXPECT_EQ(mOutput->Take(), (Bytes{{0xBF, 0x64, 0x00}}));

    std::unique_ptr<UserIO_IntMessageData> wheel(NewUserIOIntMessage(kPitchWheelBPM, kDefaultDecks, 0, 1255, 0));
    display.OnUserIOMessage(kPitchWheelBPM, wheel.get());
    DrainUserIOQueue();
    const auto tempo = GetUserIOLastValue(kPitchedBPM, 0, kExternalDecks, 0);
    ASSERT_NE(tempo, nullptr);
    EXPECT_FLOAT_EQ(tempo->GetValue(), 125.5f);
    // The external deck takes the wheel's tempo and gives it back: the display shows it.
    EXPECT_EQ(mOutput->Take(), (Bytes{{0xEA, 0x67, 0x09}}));

    display.OnDeactivate();
    EXPECT_EQ(mOutput->Take(), (Bytes{{0xF0, 0x00, 0x20, 0x7F, 0x12, 0xF7}}));
}

}  // namespace
