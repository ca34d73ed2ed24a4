// The MixDeck family's displays as the controller receives them: the pitch and tempo read-outs, the
// time in minutes, seconds and frames with the position bar, the deck's text line and its scrolling,
// and what a refresh request and a flush's budget send.
#include "MIDIDisplayRig.h"
#include "MessageIds.h"
#include "controllers/MIDIMixDeckDisplayManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using displayrig::Bytes;
using displayrig::Contains;

namespace {

class MixDeckDisplayTest : public displayrig::DisplayFixture {
protected:
    // The text of the last MixDeck line of deck A among the records, or "" when none went out.
    static std::string LineOf(const Bytes& sent, uint8_t model = 0x40, size_t header = 9, size_t length = 12,
                              uint8_t deckA = 0x02) {
        std::string line;
        for (const auto& m : sent)
            if (m.size() == header + length + 1 && m[0] == 0xF0 && m[header - 4] == model && m[header - 3] == deckA)
                line.assign(m.begin() + static_cast<long>(header), m.begin() + static_cast<long>(header + length));
        return line;
    }
    static void Press(CUserIOMessageReceiver& display, int32_t id, int32_t deck) {
        std::unique_ptr<UserIO_IntMessageData> message(NewUserIOIntMessage(id, kDefaultDecks, deck, 1, 0));
        display.OnUserIOMessage(id, message.get());
    }
};

TEST_F(MixDeckDisplayTest, PitchAndTempoGoOutAsFourteenBitPairs) {
    auto& mixdeck = Attach<CMIDIMixDeckDisplayManager>(851);
    Value(mixdeck, kPitch, 0, 1.0f);
    Value(mixdeck, kPitchedBPM, 1, 128.4f);
    Value(mixdeck, kSongLoaded, 1, 1.0f);
    Bytes sent = Flush(mixdeck);
    EXPECT_TRUE(Contains(sent, {0xB0, 0x2D, 0x07, 0xB0, 0x4D, 0x68}));
    // Deck B's tempo lamp and 128 as 01 00 on channel 2.
    EXPECT_TRUE(Contains(sent, {0xB1, 0x32, 0x7F}));
    EXPECT_TRUE(Contains(sent, {0xB1, 0x2C, 0x01, 0xB1, 0x4C, 0x00}));

    // The Express puts the high bits on the higher control, first.
    auto& express = Attach<CMIDIMixDeckExpressDisplayManager>();
    Value(express, kPitch, 0, 1.0f);
    sent = Flush(express);
    EXPECT_TRUE(Contains(sent, {0xB0, 0x4D, 0x4E, 0xB0, 0x2D, 0x10}));
}

TEST_F(MixDeckDisplayTest, TimeShowsMinutesSecondsFramesAndTheBar) {
    Load(0, 200000.0);
    StandAt(0, 61234.5);
    auto& mixdeck = Attach<CMIDIMixDeckDisplayManager>(851);
    Value(mixdeck, kTimeDisplayFormat, 0, 0.0f);
    Bytes sent = Flush(mixdeck);
    for (const std::vector<uint8_t>& m : std::vector<std::vector<uint8_t>>{
             {0xB0, 0x29, 1}, {0xB0, 0x2A, 1}, {0xB0, 0x2B, 17}, {0xB0, 0x25, 19}, {0xB0, 0x31, 0x7F}, {0xB0, 0x24, 0x03}})
        EXPECT_TRUE(Contains(sent, m)) << int(m[1]);
    // Remaining: 138765.5 ms left, the bar on its own record, sent although it did not change.
    Value(mixdeck, kTimeDisplayFormat, 0, 1.0f);
    sent = Flush(mixdeck);
    EXPECT_TRUE(Contains(sent, {0xB0, 0x29, 2}));
    EXPECT_TRUE(Contains(sent, {0xB0, 0x2A, 18}));
    EXPECT_TRUE(Contains(sent, {0xB0, 0x26, 19}));

    // The Express counts its bar 0 to 20 elapsed and 21 to 41 remaining.
    auto& express = Attach<CMIDIMixDeckExpressDisplayManager>();
    Value(express, kTimeDisplayFormat, 0, 0.0f);
    sent = Flush(express);
    for (const std::vector<uint8_t>& m :
         std::vector<std::vector<uint8_t>>{{0xB0, 0x29, 1}, {0xB0, 0x2A, 1}, {0xB0, 0x2B, 17}, {0xB0, 0x25, 6}, {0xB0, 0x26, 20}})
        EXPECT_TRUE(Contains(sent, m)) << int(m[1]);
    Value(express, kTimeDisplayFormat, 0, 1.0f);
    EXPECT_TRUE(Contains(Flush(express), {0xB0, 0x25, 27}));
}

TEST_F(MixDeckDisplayTest, AnEmptyDeckKeepsItsTimeUntilTheNextSongForcesItOut) {
    auto& mixdeck = Attach<CMIDIMixDeckDisplayManager>(851);
    Value(mixdeck, kTimeDisplayFormat, 0, 0.0f);
    const auto timeSent = [](const Bytes& sent) {
        for (const auto& m : sent)
            if (m.size() == 3 && m[0] == 0xB0 && m[1] >= 0x29 && m[1] <= 0x2B) return true;
        return false;
    };
    Bytes sent = Flush(mixdeck);
    EXPECT_TRUE(Contains(sent, {0xB0, 0x31, 0x00}));
    EXPECT_FALSE(timeSent(sent));
    // A song at its start: the values equal the old ones, yet they go out.
    Load(0, 200000.0);
    StandAt(0, 0.0);
    sent = Flush(mixdeck);
    EXPECT_TRUE(Contains(sent, {0xB0, 0x29, 0}));
    EXPECT_TRUE(Contains(sent, {0xB0, 0x2A, 0}));
    EXPECT_TRUE(Contains(sent, {0xB0, 0x2B, 0}));
    EXPECT_TRUE(Flush(mixdeck).empty() || !timeSent(Flush(mixdeck)));
    Eject(0);
    sent = Flush(mixdeck);
    EXPECT_TRUE(Contains(sent, {0xB0, 0x31, 0x00}));
    EXPECT_TRUE(Contains(sent, {0xB0, 0x24, 0x00}));
    EXPECT_FALSE(timeSent(sent));
}

TEST_F(MixDeckDisplayTest, ALongTextHoldsStepsAndHoldsAtItsEnd) {
    Load(0, 200000.0, u"Title", u"Artist", u"/music/Night Drive Extended.wav");
    auto& mixdeck = Attach<CMIDIMixDeckDisplayManager>(851);
    Bytes sent = Flush(mixdeck);
    const std::vector<uint8_t> head = {0xF0, 0x00, 0x01, 0x3F, 0x00, 0x40, 0x02, 0x00, 0x0C};
    bool found = false;
    for (const auto& m : sent)
        if (m.size() == 22 && std::equal(head.begin(), head.end(), m.begin()) && m[21] == 0xF7) found = true;
    EXPECT_TRUE(found);
    EXPECT_EQ(LineOf(sent), "Night Drive ");
    // Every 10 ms for 8 s: when each new offset first shows.
    const std::string name = "Night Drive Extended.wav";
    std::vector<std::pair<uint32_t, size_t>> steps;
    std::string last = "Night Drive ";
    for (uint32_t t = 10; t <= 8000; t += 10) {
        mClock.Advance(10);
        const std::string line = LineOf(Flush(mixdeck));
        if (line.empty() || line == last) continue;
        last = line;
        steps.emplace_back(t, name.find(line.substr(0, line.find_last_not_of(' ') + 1)));
    }
    // 2 s at the start, 12 steps of 250 ms to the end, 0.8 s there, back to the start.
    ASSERT_GE(steps.size(), 13u);
    EXPECT_EQ(steps[0], std::make_pair(2010u, size_t{1}));
    for (size_t i = 1; i < 12; ++i) EXPECT_EQ(steps[i], std::make_pair(2010u + 260u * static_cast<uint32_t>(i), i + 1));
    EXPECT_EQ(steps[12], std::make_pair(steps[11].first + 810u, size_t{0}));
}

TEST_F(MixDeckDisplayTest, TheQuadCutsItsLineAndNeverScrolls) {
    Load(0, 200000.0, u"Title", u"Artist", u"/music/Night Drive Extended.wav");
    auto& quad = Attach<CMIDIMixDeckDisplayManager>(852);
    EXPECT_EQ(LineOf(Flush(quad), 0x42), "Night Drive ");
    for (int32_t i = 0; i < 100; ++i) {
        mClock.Advance(100);
        const std::string line = LineOf(Flush(quad), 0x42);
        if (!line.empty()) {
            EXPECT_EQ(line, "Night Drive ");
        }
    }
}

TEST_F(MixDeckDisplayTest, TheTextModeButtonNamesTheModeThenShowsItsText) {
    Load(0, 200000.0, u"Caf\u00e9 \u20acuro", u"Artist");
    auto& mixdeck = Attach<CMIDIMixDeckDisplayManager>(851);
    Flush(mixdeck);
    Press(mixdeck, kNumarkLCDTextMode, 0);
    EXPECT_EQ(LineOf(Flush(mixdeck)), "   Title    ");
    mClock.Advance(1990);
    EXPECT_EQ(LineOf(Flush(mixdeck)), "");
    mClock.Advance(20);
    // Outside ISO 8859-1 a character shows as "?".
    EXPECT_EQ(LineOf(Flush(mixdeck)), "Caf\xE9 ?uro   ");
    // The Express's title lamp follows its mode.
    auto& express = Attach<CMIDIMixDeckExpressDisplayManager>();
    Value(express, kSongLoaded, 0, 1.0f);
    Press(express, kNumarkLCDTextMode, 0);
    Bytes sent = Flush(express);
    EXPECT_TRUE(Contains(sent, {0x90, 0x53, 0x7F}));
    EXPECT_EQ(LineOf(sent, 0x42, 8, 9, 0x01), "Caf\xE9 ?uro");
}

TEST_F(MixDeckDisplayTest, ARefreshResendsWhatTheBudgetAllowsAndKeepsTheRest) {
    auto& mixdeck = Attach<CMIDIMixDeckDisplayManager>(851);
    Flush(mixdeck);
    EXPECT_TRUE(Flush(mixdeck).empty());
    Press(mixdeck, kNumarkLCDRefresh, 0);
    mixdeck.SendPending(0, false);
    EXPECT_TRUE(mOutput->Take().empty());
    mixdeck.SendPending(50, false);
    EXPECT_EQ(mOutput->Take().size(), 50u);
    mixdeck.SendPending(1000, false);
    EXPECT_EQ(mOutput->Take().size(), 2u * CMIDIMixDeckDisplayManager::kRecordCount - 50u);
}

}  // namespace
