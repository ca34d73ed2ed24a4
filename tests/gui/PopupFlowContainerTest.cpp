// The popup panel of a layout fragment: it pops up once in the middle of the window when its
// message comes with an argument and down when it comes without one; while up it takes every press,
// key and character, its children get their presses, and popping down leaves no modal element.
#include "PopupRig.h"

#include "../support/BusSpy.h"
#include "MessageIds.h"
#include "gui/GUIFlowContainer.h"

#include <gtest/gtest.h>

namespace {

class PopupFlowContainerTest : public PopupRig {
protected:
    PopupFlowContainerTest()
        : PopupRig(R"(
            <CGUIButton id="Behind" min_width="60" min_height="30" event="kArtDrop"/>
            <CGUIPopupFlowContainer id="Question" popup_message="kShowTQ7PluginTab"
                                    is_popped_up_message="kPluginsTab" hpad="10" vpad="10" vgap="4"
                                    background="kRGBSubPanelBackground">
              <CGUIButton id="Answer" min_width="80" min_height="24" event="kClickedOnInfoDisplay"/>
            </CGUIPopupFlowContainer>)") {}

    void SetUp() override {
        PopupRig::SetUp();
        panel = Find<CGUIPopupFlowContainer>(u"Question");
        ASSERT_NE(panel, nullptr);
    }
    bool Asked() {
        bool up = false;
        BroadcastMessage(kPluginsTab, reinterpret_cast<intptr_t>(&up), 0);
        return up;
    }

    CGUIPopupFlowContainer* panel = nullptr;
};

TEST_F(PopupFlowContainerTest, ItPopsUpOnceCentredTakesPressesAndKeysAndLeavesNoModalElement) {
    EXPECT_FALSE(Asked());
    // Another element was modal before: popping down does not give it back.
    CGUIElement* before = Find(u"Behind");
    const int32_t popupsBefore = OpenPopupCount();
    gScratch->mModalElement = before;
    for (int32_t i = 0; i < 2; ++i) BroadcastMessage(kShowTQ7PluginTab, 1, 0);
    EXPECT_TRUE(panel->IsPoppedUp());
    EXPECT_TRUE(Asked());
    EXPECT_EQ(OpenPopupCount(), popupsBefore + 1) << "popped up once";
    EXPECT_EQ(gScratch->mModalElement, panel);
    const CBigRect r = panel->GetRect();
    EXPECT_NEAR((r.left + r.right) / 2, mRect.right / 2, 1);
    EXPECT_NEAR((r.top + r.bottom) / 2, mRect.bottom / 2, 1);

    // A press beside the children does nothing; a press on a child is the child's.
    BusSpy spy({kArtDrop, kClickedOnInfoDisplay});
    Click(2, 2);
    Click(r.left + 1, r.top + 1);
    EXPECT_TRUE(panel->IsPoppedUp());
    EXPECT_TRUE(spy.Ids().empty());
    const CBigRect answer = Find(u"Answer")->GetRect();
    Click((answer.left + answer.right) / 2, (answer.top + answer.bottom) / 2);
    EXPECT_EQ(spy.Count(kClickedOnInfoDisplay), 1);
    EXPECT_EQ(spy.Count(kArtDrop), 0);

    // Keys and characters are swallowed.
    EXPECT_TRUE(gScratch->mModalElement->OnKeyDown(28, 0, nullptr));
    EXPECT_TRUE(gScratch->mModalElement->OnChar(u'y', 0, nullptr));

    // The query with no bool to answer into is not answered.
    EXPECT_FALSE(BroadcastMessage(kPluginsTab, 0, 0));
    for (int32_t i = 0; i < 2; ++i) BroadcastMessage(kShowTQ7PluginTab, 0, 0);
    EXPECT_FALSE(panel->IsPoppedUp());
    EXPECT_FALSE(Asked());
    EXPECT_EQ(gScratch->mModalElement, nullptr);
    EXPECT_EQ(OpenPopupCount(), popupsBefore);
}

}  // namespace
