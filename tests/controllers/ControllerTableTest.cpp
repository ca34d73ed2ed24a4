/*
 * Exercises the controller table in two settings. The fixture tests swap in five rows of their own
 * and check which ids the table recognises and how a receiver's bus subscriptions follow from
 * them. The plain tests then read the shipped gControllerTable, comparing the rows found by device
 * path, model id, layout mode and name with fixed row numbers, and unpacking the initialisation
 * lists byte by byte. The substitute rows have to be withdrawn after each fixture test, because
 * the installed table is shared state.
 */
#include "controllers/ControllerTable.h"
#include "core/MessageBus.h"
#include "MessageIds.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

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

// TearDown runs before the fixture is destroyed, so the table is withdrawn while mRows still
// exists.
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
    // The rows hold id 0 and an id above kNumMessages, so this call also has to get past ids that
    // are not bus messages.
    SubscribeToControllerMessages(&receiver);
    BroadcastMessage(kVCI300Mode);
    BroadcastMessage(kNS6Mode);
    EXPECT_EQ(receiver.vci, 1);  // two rows of one model are one subscription
    EXPECT_EQ(receiver.ns6, 1);
    // The receiver is a local object, so it has to leave the bus before the test returns. The
    // counts staying at 1 afterwards show that both models were dropped.
    UnsubscribeFromControllerMessages(&receiver);
    BroadcastMessage(kVCI300Mode);
    BroadcastMessage(kNS6Mode);
    EXPECT_EQ(receiver.vci, 1);
    EXPECT_EQ(receiver.ns6, 1);
}

}  // namespace

namespace {

// A list is an array of pointers closed by a null one, and each entry starts with its own length.
// An entry of 3, 0x91, 0x30, 0x00 yields the last three bytes, a length of 0 yields an empty
// vector, and a null list yields no entries.
std::vector<std::vector<uint8_t>> InitEntries(const ControllerTableRow& row) {
    std::vector<std::vector<uint8_t>> entries;
    for (const uint8_t* const* entry = row.initMessages; entry && *entry; ++entry)
        entries.emplace_back(*entry + 1, *entry + 1 + (*entry)[0]);
    return entries;
}

TEST(ControllerTable, DevicePathsFindTheRowOfBothTheirIdsInAnyCase) {
    struct Case {
        const char* path;
        int32_t row;  // -1: none
    } cases[] = {
        {R"(\\?\USB#VID_15E4&PID_0077&MI_00#7&1b6c3e9&0&0000#{6994ad04-93ef-11d0-a3cc-00a0c9223196})", 1},
        {"usb#vid_15e4&pid_8001#MC4000", 29},  // the Numark vendor id with the MC4000's product
        {"usb#vid_15e4&pid_8002#", -1},        // the vendor alone matches nothing
        {"usb#vid_26ad&pid_6df4#", 17},
        {"Generic keyboard", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ControllerTableRow* row = FindControllerRowByDevicePath(c.path);
        // Subtracting the table's start turns the found pointer into a row number; no match
        // becomes -1.
        EXPECT_EQ(row ? static_cast<int32_t>(row - gControllerTable) : -1, c.row);
    }
}

TEST(ControllerTable, LookUpsByModelIdLayoutModeAndDeviceName) {
    EXPECT_EQ(FindControllerRowByModelId(873), &gControllerTable[27]);
    EXPECT_EQ(FindControllerRowByModelId(847), nullptr);  // a model id no row carries
    EXPECT_FALSE(IsControllerTableId(847));
    EXPECT_EQ(FindControllerRowByLayoutMode(873 - 835), &gControllerTable[27]);
    EXPECT_EQ(FindControllerRowByDeviceName(u"MixTrack Platinum"), &gControllerTable[27]);
    EXPECT_EQ(FindControllerRowByDeviceName(u"mixtrack platinum"), nullptr);  // names compare exactly
    EXPECT_EQ(gPlatterType.load(), -1);
    for (const ControllerTableRow& row : gControllerTable) {
        SCOPED_TRACE(row.modelMessageId);
        // Layout modes are model ids shifted by 835, so model 873 has layout mode 38.
        EXPECT_EQ(row.layoutModeIndex, row.modelMessageId - 835);
        EXPECT_EQ(std::u16string_view(row.deviceName), row.displayName);
        EXPECT_EQ(row.usbProductIdAlt, row.usbProductId);
    }
}

TEST(ControllerTable, InitialisationListsHoldTheirEntriesInSendingOrder) {
    const std::vector<std::vector<uint8_t>> beatMix = {
        {0x91, 0x30, 0x00}, {0x91, 0x34, 0x00}, {0x91, 0x38, 0x00}, {0x91, 0x3C, 0x00}, {0x92, 0x30, 0x00},
        {0x92, 0x34, 0x00}, {0x92, 0x38, 0x00}, {0x92, 0x3C, 0x00},
        {0xF7, 0xF0, 0x0A, 0x00, 0xF7, 0xF0, 0x0B, 0x00, 0xF7, 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}};
    EXPECT_EQ(InitEntries(gControllerTable[20]), beatMix);
    EXPECT_EQ(InitEntries(gControllerTable[21]), beatMix);
    EXPECT_EQ(InitEntries(gControllerTable[29]),
              (std::vector<std::vector<uint8_t>>{{0xF0, 0x00, 0x02, 0x0B, 0x7F, 0x01, 0x62, 0x00, 0x01, 0x00, 0xF7},
                                                 {0xF0, 0x00, 0x02, 0x0B, 0x7F, 0x01, 0x60, 0x00, 0x04, 0x04, 0x01, 0x00, 0x00, 0xF7}}));
    EXPECT_EQ(InitEntries(gControllerTable[5])[0].size(), 27u);
    // The DDJ-ERGO's entry sends nothing; rows 1 to 4 and 12 have no list.
    EXPECT_EQ(InitEntries(gControllerTable[6]), (std::vector<std::vector<uint8_t>>{{}}));
    // The pointer itself is tested because InitEntries gives the same empty result for a null list
    // and for a list that ends at once.
    for (int row : {1, 2, 3, 4, 12}) EXPECT_EQ(gControllerTable[row].initMessages, nullptr) << row;
}

}  // namespace
