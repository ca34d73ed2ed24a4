// The header's clock shows the time of day for as long as the program runs, not its start time.
#include "AppRig.h"

#include "core/TextUtils.h"
#include "gui/panels/MessageBox.h"

namespace {

class HeaderClock : public AppRig {};

}  // namespace

TEST_F(HeaderClock, FollowsTheTimeOfDay) {
    auto* clock = dynamic_cast<CGUIMessageBox*>(gLayoutManager->FindElement(u"Clock"));
    ASSERT_NE(clock, nullptr);
    // A clock left showing an earlier minute (the start's, as after a minute's run) catches up.
    clock->SetText(u"00:00");
    ASSERT_TRUE(TickUntil([&] { return clock->GetText() == FormatNowTime(); }, 3000))
        << "the clock stands at " << Utf8FromWide(clock->GetText());
}
