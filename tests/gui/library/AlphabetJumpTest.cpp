// The touch strip as the library's alphabet with a shift held, on a clock the test sets: the range's
// ends, the sort rotation from a touch that starts at an end, its pause, the lamps, and a touch of
// deck C counted for deck A.
#include "MessageIds.h"
#include "gui/library/AlphabetJumpManager.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "userio/UserIOMessageReceiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// The manager's time in milliseconds. It moves only when a test adds to it, so pauses and lamp
// times can be hit to the millisecond.
std::atomic<uint32_t> gClock{0};
uint32_t TestClock() { return gClock; }

// Keeps the ids and values the manager sends.
class Heard : public CUserIOMessageReceiver {
public:
    Heard() {
        for (int32_t id : kIds) SubscribeUserIOInput(id, this, -1, 0);
    }
    ~Heard() override {
        // Mirrors the constructor's arguments, so the hub keeps no pointer to a destroyed
        // receiver.
        for (int32_t id : kIds) UnsubscribeUserIOInput(id, this, -1, 0);
    }
    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override {
        if (id == kAlphabetJump)
            jumps.push_back(message->GetValue());
        else if (id == kPioneerSortRotateFwd)
            ++forward;
        else if (id == kPioneerSortRotateRev)
            ++backward;
        return true;
    }
    static constexpr int32_t kIds[] = {kAlphabetJump, kPioneerSortRotateFwd, kPioneerSortRotateRev};
    std::vector<float> jumps;
    int forward = 0, backward = 0;
};

class AlphabetJumpTest : public ::testing::Test {
protected:
    // The old hub goes before the manager and the listener are built, so no subscription from an
    // earlier test is left. Shift for deck 0 comes last, because the manager has to exist to hear
    // it.
    void SetUp() override {
        gClock = 100000;
        platform::SetMillisecondClockForTesting(&TestClock);
        DestroyUserIOHub();
        jump = std::make_unique<CAlphabetJumpManager>();
        heard = std::make_unique<Heard>();
        SendUserIOIntMessage(kShift, 0, 1, 0);
    }
    void TearDown() override {
        // The listener goes before the hub, because its destructor still unsubscribes.
        heard.reset();
        jump.reset();
        DestroyUserIOHub();
        platform::SetMillisecondClockForTesting(nullptr);
    }
    void Touch(int32_t deck, bool down) { SendUserIOIntMessage(kTouchSearchStrip, deck, down ? 1 : 0, 0); }
    bool Strip(float position, int32_t deck = 0) {
        jump->SetStripPosition(position);
        return jump->OnStripValue(deck, 0);
    }
    // The caller owns the message it gets back, hence the delete. No message gives -1, which
    // cannot pass for a lamp that is off (0) or lit (1).
    int32_t Lamp(int32_t id) {
        UserIO_MessageData* value = jump->GetOutputValue(nullptr, id, 0, 0);
        const int32_t lamp = value ? value->GetInt() : -1;
        delete value;
        return lamp;
    }

    std::unique_ptr<CAlphabetJumpManager> jump;
    std::unique_ptr<Heard> heard;
};

TEST_F(AlphabetJumpTest, TheWorkingRangeSpansTheAlphabet) {
    Touch(0, true);
    EXPECT_TRUE(jump->IsShiftHeld());
    Strip(0.5f);
    Strip(0.005f);
    Strip(0.99f);
    EXPECT_FALSE(Strip(0.002f)) << "sliding out of the range sends nothing";
    ASSERT_EQ(heard->jumps.size(), 3u);
    // The range runs from 0.005 to 0.99, so 0.5 becomes 0.495 / 0.985, about 0.5025, and the two
    // ends give exactly 0 and 1.
    EXPECT_NEAR(heard->jumps[0], (0.5f - 0.005f) / (0.99f - 0.005f), 1e-6f);
    EXPECT_EQ(heard->jumps[1], 0.0f);
    EXPECT_EQ(heard->jumps[2], 1.0f);
    // 0.002 lies beyond the low end, but this touch began at 0.5, so it must not rotate the sort.
    EXPECT_EQ(heard->backward, 0);
    EXPECT_EQ(Lamp(kAlphabetJump), 1);
}

TEST_F(AlphabetJumpTest, ATouchAtAnEndRotatesOncePerPause) {
    Touch(0, true);
    Strip(0.001f);
    EXPECT_EQ(heard->backward, 1);
    gClock += 150;
    Strip(0.001f);
    EXPECT_EQ(heard->backward, 1) << "no pause: no second rotation";
    // The next value comes 201 ms after the previous one and 351 ms after the first rotation.
    gClock += 201;
    Strip(0.001f);
    EXPECT_EQ(heard->backward, 2);

    // Lifting and touching again makes a new touch, which can then start at the high end.
    Touch(0, false);
    Touch(0, true);
    gClock += 500;
    Strip(0.995f);
    EXPECT_EQ(heard->forward, 1);
    EXPECT_EQ(Lamp(kPioneerSortRotateFwd), 1);
    EXPECT_EQ(Lamp(kPioneerSortRotateRev), 0);
    // The lamp is still lit exactly 1000 ms after the rotation and goes out at 1001.
    gClock += 1000;
    EXPECT_EQ(Lamp(kPioneerSortRotateFwd), 1);
    gClock += 1;
    EXPECT_EQ(Lamp(kPioneerSortRotateFwd), 0);
}

TEST_F(AlphabetJumpTest, ATouchOfDeckCCountsForDeckAAndShiftNeedsAHeldDeck) {
    Touch(2, true);
    EXPECT_TRUE(jump->IsShiftHeld());
    Touch(2, false);
    SendUserIOIntMessage(kShift, 0, 0, 0);
    Lamp(kAlphabetJump);
    EXPECT_FALSE(jump->IsShiftHeld());
    Touch(1, true);
    EXPECT_FALSE(jump->IsShiftHeld()) << "no deck holds shift";
    // Deck 1 is still touched here, so shift counts even when it arrives after the touch.
    SendUserIOIntMessage(kShift, 1, 1, 0);
    EXPECT_TRUE(jump->IsShiftHeld());
}

}  // namespace
