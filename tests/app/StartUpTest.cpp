#include "app/StartUp.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "gui/LibraryMetrics.h"
#include "gui/deck/GUILevelMeter.h"
#include "MessageIds.h"
#include "../support/BusSpy.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// What the process start leaves before the application object runs: the calling thread is the GUI
// thread, the bus answers and holds posts for the first tick, and the derived sizes are set.
TEST(ProcessStart, LeavesTheSharedInfrastructureReadyOnTheCallingThread) {
    gLibraryText.fontSize = 30;
    gLevelMeterSegments = {};
    SetUpProcessGlobals();

    EXPECT_TRUE(gTaskScheduler.IsOwnerThread());
    bool otherThreadOwns = true;
    std::thread([&] { otherThreadOwns = gTaskScheduler.IsOwnerThread(); }).join();
    EXPECT_FALSE(otherThreadOwns);

    EXPECT_FALSE(BroadcastMessage(kLibraryFontSizeChanged));  // nobody listens yet
    BusSpy spy({kLibraryAlbumArtSizeChanged});
    PostBusMessage(kLibraryAlbumArtSizeChanged, 7);
    EXPECT_TRUE(spy.Entries().empty());  // a post waits for the tick
    DispatchPostedMessages();
    ASSERT_EQ(spy.Entries().size(), 1u);
    EXPECT_EQ(spy.Entries()[0].p, 7);

    EXPECT_EQ(gLibraryText.fontSize, 17);
    EXPECT_EQ(gLibraryText.minimumFontSize, 17);
    EXPECT_EQ(gLibraryText.rowHeight, 18);
    EXPECT_EQ(gLibraryText.textHeights[0], 15);
    EXPECT_EQ(gLevelMeterSegments.vertical, 8);
    EXPECT_EQ(gLevelMeterSegments.horizontal, 8);
}

}  // namespace
