#include "controllers/ControllerTable.h"
#include "core/MessageBus.h"
#include "MessageIds.h"

#include <gtest/gtest.h>

namespace {

class CountingReceiver : public CMessageReceiver {
public:
    bool OnMessage(int32_t id, intptr_t, intptr_t) override {
        if (id == kVCI300Mode) ++vci;
        if (id == kNS6Mode) ++ns6;
        return false;
    }
    int vci = 0;
    int ns6 = 0;
};

class ControllerSubscriptions : public ::testing::Test {
protected:
    // Two models, one of them named twice; an empty row and a row whose id is no bus message.
    const ControllerTableRow mRows[5] = {{.modelMessageId = kVCI300Mode}, {.modelMessageId = 0}, {.modelMessageId = kNS6Mode},
                                    {.modelMessageId = kVCI300Mode}, {.modelMessageId = kNumMessages + 7}};
    void SetUp() override { SetControllerTableForTesting(mRows, 5); }
    void TearDown() override { SetControllerTableForTesting(nullptr, 0); }
};

TEST_F(ControllerSubscriptions, RowIdsAreKnownByTheirFirstColumn) {
    EXPECT_TRUE(IsControllerTableId(kVCI300Mode));
    EXPECT_TRUE(IsControllerTableId(kNS6Mode));
    EXPECT_FALSE(IsControllerTableId(0));  // the empty row's
    EXPECT_FALSE(IsControllerTableId(kDisconnectedMode));
}

TEST_F(ControllerSubscriptions, ReceiverHearsEachModelOnceUntilItLeaves) {
    CountingReceiver receiver;
    SubscribeToControllerMessages(&receiver);
    BroadcastMessage(kVCI300Mode);
    BroadcastMessage(kNS6Mode);
    EXPECT_EQ(receiver.vci, 1);  // two rows of one model are one subscription
    EXPECT_EQ(receiver.ns6, 1);
    UnsubscribeFromControllerMessages(&receiver);
    BroadcastMessage(kVCI300Mode);
    BroadcastMessage(kNS6Mode);
    EXPECT_EQ(receiver.vci, 1);
    EXPECT_EQ(receiver.ns6, 1);
}

}  // namespace
