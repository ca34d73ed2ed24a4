// The HC4500's two-deck display as the controller shows it: the messages it receives are played
// onto a model of its screen (two text lines, the read-outs and the lamps of each deck), and the
// tests read the screen.
#include "MIDIDisplayRig.h"
#include "MessageIds.h"
#include "controllers/MIDIHC4500DisplayManager.h"
#include "controllers/MIDIManager.h"
#include "deck/TurntableDecoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

using displayrig::Bytes;

namespace {

struct Screen {
    // Per deck: the two lines' character codes, the value controls and the lamps' commands.
    uint8_t text[2][2][12] = {};
    std::map<int32_t, uint8_t> values[2];
    std::map<int32_t, uint8_t> lamps[2];

    void Apply(const Bytes& sent) {
        for (const auto& m : sent) {
            ASSERT_EQ(m.size(), 3u);
            const int32_t deck = m[0] & 0x0F;
            ASSERT_LT(deck, 2);
            const int32_t cc = m[1];
            if (cc >= 0x4D && cc <= 0x4F) {
                lamps[deck][m[2]] = static_cast<uint8_t>(cc);
            } else if (cc >= 0x40) {
                values[deck][cc] = m[2];
            } else {
                // Line 1 numbers 1-5 and 7-13, low nibbles 32 above; line 2 14-25, low nibbles 46-57.
                int32_t line = 0, at = 0;
                bool high = true;
                if (cc >= 46) line = 1, at = cc - 46, high = false;
                else if (cc >= 33) at = cc - 32 <= 5 ? cc - 33 : cc - 34, high = false;
                else if (cc >= 14) line = 1, at = cc - 14;
                else at = cc <= 5 ? cc - 1 : cc - 2;
                uint8_t& c = text[deck][line][at];
                c = high ? static_cast<uint8_t>((c & 0x0F) | (m[2] << 4)) : static_cast<uint8_t>((c & 0xF0) | m[2]);
            }
        }
    }
    std::string Line(int32_t deck, int32_t line) const {
        return std::string(reinterpret_cast<const char*>(text[deck][line]), 12);
    }
    std::vector<int32_t> Values(int32_t deck, std::initializer_list<int32_t> controls) {
        std::vector<int32_t> out;
        for (int32_t cc : controls) out.push_back(values[deck].count(cc) ? values[deck][cc] : -1);
        return out;
    }
};

class HC4500DisplayTest : public displayrig::DisplayFixture {
protected:
    void SetUp() override {
        DisplayFixture::SetUp();
        mDisplay = &Attach<CMIDIHC4500DisplayManager>(0);
    }
    void Show() {
        mDisplay->Refresh();
        mDisplay->SendPending(10000, false);
        mScreen.Apply(mOutput->Take());
    }
    CSongInfo* LoadAt(double lengthMs, double positionMs, double bpm, const char16_t* title = u"Title") {
        CSongInfo* song = Load(0, lengthMs, title, u"Artist");
        song->mTempo = bpm;
        StandAt(0, positionMs);
        return song;
    }

    CMIDIHC4500DisplayManager* mDisplay = nullptr;
    Screen mScreen;
};

TEST_F(HC4500DisplayTest, ReadOutsShowTempoPitchAndTime) {
    LoadAt(120000.0, 30500.0, 128.0);
    CTurntableDecoder* decoder = gDeckManager->GetDecoder(0);
    ASSERT_NE(decoder, nullptr);
    decoder->SetPitch(1.0);
    mDisplay->OnMessage(k4500BPMButtonA, 0, 0);
    Show();
    // 128.00 shows with one decimal: 12, 80 and the point of lamp 10.
    EXPECT_EQ(mScreen.Values(0, {0x45, 0x46, 0x47}), (std::vector<int32_t>{0, 12, 80}));
    EXPECT_EQ(mScreen.lamps[0][10], 0x4D);
    EXPECT_EQ(mScreen.lamps[0][11], 0x4E);
    EXPECT_EQ(mScreen.lamps[0][6], 0x4D);
    gDeckManager->GetSong(0)->mTempo = 99.5;
    Show();
    EXPECT_EQ(mScreen.Values(0, {0x46, 0x47}), (std::vector<int32_t>{99, 50}));
    EXPECT_EQ(mScreen.lamps[0][11], 0x4D);
    EXPECT_EQ(mScreen.lamps[0][10], 0x4E);

    // Pitch: sign, whole percent, hundredths.
    mDisplay->OnMessage(k4500BPMButtonA, 0, 0);
    for (const auto& [speed, sign, whole] : {std::tuple{1.0, 0, 0}, {0.92, 2, 8}, {1.05, 1, 5}}) {
        decoder->SetPitch(speed);
        Show();
        EXPECT_EQ(mScreen.Values(0, {0x45, 0x46, 0x47}), (std::vector<int32_t>{sign, whole, 0})) << speed;
    }

    // Elapsed 0:30.50 of a 2:00 song, then 1:29.50 remaining, and the percent played.
    EXPECT_EQ(mScreen.Values(0, {0x42, 0x43, 0x44, 0x48}), (std::vector<int32_t>{0, 30, 50, 25}));
    std::unique_ptr<UserIO_IntMessageData> remaining(NewUserIOIntMessage(kTimeDisplayFormat, kDefaultDecks, 0, 1, 0));
    mDisplay->OnOutputValue(remaining.get());
    Show();
    EXPECT_EQ(mScreen.Values(0, {0x42, 0x43, 0x44}), (std::vector<int32_t>{1, 29, 50}));
    EXPECT_EQ(mScreen.lamps[0][2], 0x4D);
    // Deck B has no song: blank time.
    EXPECT_EQ(mScreen.Values(1, {0x42, 0x43, 0x44}), (std::vector<int32_t>{0x6F, 0x6F, 0x6F}));
    // An unchanged display sends nothing.
    mDisplay->Refresh();
    mDisplay->SendPending(10000, false);
    EXPECT_TRUE(mOutput->Take().empty());
}

TEST_F(HC4500DisplayTest, ALongTitleRunsAcrossWithinThreeSecondsAndRestsAtItsStart) {
    LoadAt(120000.0, 0.0, 120.0, u"ABCDEFGHIJKLMNOPQRS$");
    Show();
    EXPECT_EQ(mScreen.Line(0, 0), "ABCDEFGHIJKL");
    EXPECT_EQ(mScreen.Line(0, 1), "Artist      ");
    mDisplay->OnMessage(kChangedSongDeck, 0, 0);
    std::vector<std::pair<uint32_t, int32_t>> offsets;  // when each offset first showed
    for (uint32_t t = 0; t <= 4000; t += 10) {
        Show();
        const int32_t offset = mScreen.text[0][0][0] - 'A';
        if (offsets.empty() || offsets.back().second != offset) offsets.emplace_back(t, offset);
        mClock.Advance(10);
    }
    ASSERT_GE(offsets.size(), 3u);
    int32_t highest = 0;
    for (size_t i = 1; i < offsets.size(); ++i) {
        highest = std::max(highest, offsets[i].second);
        if (offsets[i].second > offsets[i - 1].second) {
            EXPECT_GE(offsets[i].first - offsets[i - 1].first, 222u);
        }
    }
    EXPECT_EQ(highest, 8);
    EXPECT_EQ(offsets.back().second, 0);
    EXPECT_GE(offsets.back().first, 3000u);
    EXPECT_LE(offsets.back().first, 3020u);
    // At its tail the dollar sign went out as the nibbles 0A and 0B.
    mClock.Advance(10);
    mDisplay->OnMessage(kChangedSongDeck, 0, 0);
    for (int32_t i = 0; i < 250; ++i) {
        mClock.Advance(10);
        mDisplay->Refresh();
        mDisplay->SendPending(10000, false);
        for (const auto& m : mOutput->Take())
            if (m[1] == 13 && m[2] == 0x0A) return;
    }
    ADD_FAILURE() << "the dollar sign's high nibble never went out";
}

TEST_F(HC4500DisplayTest, SwitchingOnAndOffShowsTheConnection) {
    mDisplay->OnActivate();
    mDisplay->SendPending(10000, false);
    mScreen.Apply(mOutput->Take());
    for (int32_t d = 0; d < 2; ++d) {
        EXPECT_EQ(mScreen.Line(d, 0), "VOSK        ");
        EXPECT_EQ(mScreen.Line(d, 1), "Connected   ");
    }
    LoadAt(120000.0, 1000.0, 120.0);
    Show();
    EXPECT_EQ(mScreen.Line(0, 0), "Title       ");
    EXPECT_EQ(mScreen.lamps[0][7], 0x4D);
    mDisplay->OnDeactivate();
    mDisplay->SendPending(512, false);
    mScreen.Apply(mOutput->Take());
    for (int32_t d = 0; d < 2; ++d) {
        EXPECT_EQ(mScreen.lamps[d].size(), 66u);
        for (const auto& [lamp, command] : mScreen.lamps[d]) EXPECT_EQ(command, 0x4E) << d << " lamp " << lamp;
        EXPECT_EQ(mScreen.Line(d, 0), "VOSK        ");
        EXPECT_EQ(mScreen.Line(d, 1), "Disconnected");
    }
}

// The controller's refresh buttons resend both decks at once, but never beside a flush: while
// another thread holds the MIDI manager's output lock they leave the resend to the next flush.
TEST_F(HC4500DisplayTest, TheRefreshButtonsResendOnlyUnderTheOutputLock) {
    CMIDIManager manager;
    gMIDIManager = &manager;
    LoadAt(120000.0, 1000.0, 120.0);
    Show();
    mDisplay->OnMessage(k4500RefreshDeckA, 0, 0);
    const size_t everything = mOutput->Take().size();
    EXPECT_GT(everything, 150u);

    std::atomic<bool> held{false}, release{false};
    std::thread flush([&] {
        CLockGuard guard(manager.mOutputLock);
        held.store(true);
        while (!release.load()) std::this_thread::yield();
    });
    while (!held.load()) std::this_thread::yield();
    mDisplay->OnMessage(k4500RefreshDeckB, 0, 0);
    EXPECT_TRUE(mOutput->Take().empty());
    release.store(true);
    flush.join();
    mDisplay->SendPending(256, false);
    EXPECT_EQ(mOutput->Take().size(), everything);
    gMIDIManager = nullptr;
}

}  // namespace
