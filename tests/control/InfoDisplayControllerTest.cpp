// The view switches of each deck's read-outs, pressed through the UserIO hub as the window's time
// read-out and a controller's time button send them, and read back as the outputs the read-outs and
// the controllers' displays take.
#include "MessageIds.h"
#include "OutputValues.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>

namespace {

// Drives a real deck manager with input messages and checks the outputs it answers with. Each test
// sends presses or absolute values for one deck through the hub, then reads the results from an
// OutputValues bound to a deck. The hub and the posted messages are global, so both are cleared
// around each test.
class InfoDisplayControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        DestroyUserIOHub();
        DiscardPostedMessages();
        gDeckManager = manager = new CDeckManager(CDeckManager::kMaxDecks);
    }
    // The global pointer is cleared before the manager is deleted, so it never dangles, and the
    // hub goes last, after the manager.
    void TearDown() override {
        gDeckManager = nullptr;
        delete manager;
        DiscardPostedMessages();
        DestroyUserIOHub();
    }
    static void Send(int32_t id, int32_t value, int32_t deck, bool absolute = false) {
        UserIO_IntMessageData* message = NewUserIOIntMessage(id, kDefaultDecks, deck, value, 0);
        message->set_absolute = absolute ? 1 : 0;
        SendUserIOMessage(id, message, false);
    }
    // A full button stroke, value 1 then 0; a switch that also acted on the 0 would end where it
    // began.
    static void Press(int32_t id, int32_t deck) {
        Send(id, 1, deck);
        Send(id, 0, deck);
    }
    CDeckManager* manager = nullptr;
};

TEST_F(InfoDisplayControllerTest, PressesStepTheFormatAndFlipThePanelsOfTheirDeckOnly) {
    OutputValues deckA({kTimeDisplayFormat, kExpandDeckPanel, kExpandOfflineVideoPanel}, 0);
    OutputValues deckB({kTimeDisplayFormat}, 1);
    EXPECT_EQ(deckA.Int(kTimeDisplayFormat), 0);
    Press(kTimeDisplayFormat, 0);
    EXPECT_EQ(deckA.Int(kTimeDisplayFormat), 1) << "the release changed nothing";
    EXPECT_EQ(deckB.Int(kTimeDisplayFormat), 0);
    Press(kTimeDisplayFormat, 0);
    EXPECT_EQ(deckA.Int(kTimeDisplayFormat), 0) << "two presses return to the first format";

    Press(kExpandDeckPanel, 0);
    EXPECT_EQ(deckA.Int(kExpandDeckPanel), 1);
    EXPECT_EQ(deckA.Int(kExpandOfflineVideoPanel), 0);
    // Pressed while the deck panel is open, so closing that panel next must leave this one at 1.
    Press(kExpandOfflineVideoPanel, 0);
    Press(kExpandDeckPanel, 0);
    EXPECT_EQ(deckA.Int(kExpandDeckPanel), 0);
    EXPECT_EQ(deckA.Int(kExpandOfflineVideoPanel), 1);
}

TEST_F(InfoDisplayControllerTest, AnAbsoluteValueAlwaysPicksOneOfTheTwoFormats) {
    OutputValues deckB({kTimeDisplayFormat}, 1);
    // Odd values pick format 1 and even ones 0, negatives included: -1 gives 1, where a plain
    // remainder by 2 would give -1. Neighbouring cases expect different formats, so an ignored
    // message fails.
    const struct {
        int32_t value;
        int32_t format;
    } cases[] = {{3, 1}, {2, 0}, {-1, 1}, {-4, 0}, {1, 1}};
    for (const auto& c : cases) {
        Send(kTimeDisplayFormat, c.value, 1, true);
        EXPECT_EQ(deckB.Int(kTimeDisplayFormat), c.format) << "absolute " << c.value;
    }
}

}  // namespace
