// The new-release query's web control: the query on its own worker, the reply taken on the GUI
// thread, the announcement made once.
#include "../support/BusSpy.h"
#include "../support/TestFiles.h"
#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "online/ServiceHosts.h"
#include "online/UserIOWebControl.h"
#include "../support/HttpsTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

class WebControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        DeleteSettingValue(u"info_show_tesmind_released");
        // The standard query finds no service.
        SetServiceAddressForTesting(EWebService::kFeatures, {"127.0.0.1", std::to_string(testhttps::ClosedPort())});
        SubscribeInternalMessage(kPhonehomeTask, &mControl);
    }
    void TearDown() override {
        UnsubscribeInternalMessage(kPhonehomeTask, &mControl);
        CUserIOWebControl::SetQueryForTesting(nullptr);
        SetServiceAddressForTesting(EWebService::kFeatures, {});
        DiscardPostedMessages();
    }
    // Waits for the worker, then delivers its posted reply as a frame tick would.
    void FinishQuery() {
        ASSERT_TRUE(testfiles::WaitUntil([&] { return !mControl.IsQueryRunning(); }, std::chrono::seconds(2),
                                         std::chrono::milliseconds(5)));
        DispatchPostedMessages();
    }
    CUserIOWebControl mControl;
};

}  // namespace

TEST_F(WebControlTest, AnAddressIsKeptAnnouncedAndRecordedOnce) {
    int queries = 0;
    CUserIOWebControl::SetQueryForTesting([&queries] {
        ++queries;
        return std::string("https://example.invalid/release");
    });
    BusSpy spy({kUpdateToLiteScreen});
    EXPECT_FALSE(BroadcastMessage(kPhonehomeTask, 1, 0));
    FinishQuery();
    EXPECT_EQ(mControl.GetReleaseUrl(), "https://example.invalid/release");
    EXPECT_EQ(spy.Count(kUpdateToLiteScreen, 1), 1);
    uint32_t announced = 0;
    EXPECT_TRUE(ReadSettingDword(u"info_show_tesmind_released", announced));
    EXPECT_EQ(announced, 1u);

    // Once announced, later starts do not ask again.
    BroadcastMessage(kPhonehomeTask, 1, 0);
    FinishQuery();
    EXPECT_EQ(queries, 1);
    EXPECT_EQ(spy.Count(kUpdateToLiteScreen), 1);
}

TEST_F(WebControlTest, NoUpdateAnnouncesNothingAndRecordsNothing) {
    BusSpy spy({kUpdateToLiteScreen});
    BroadcastMessage(kPhonehomeTask, 1, 0);  // the standard query: no update
    FinishQuery();
    EXPECT_EQ(mControl.GetReleaseUrl(), "");
    EXPECT_EQ(spy.Count(kUpdateToLiteScreen), 0);
    uint32_t announced = 0;
    EXPECT_FALSE(ReadSettingDword(u"info_show_tesmind_released", announced));
}
