// The popup window: its registration with the canvas and the tooltips it turns off while any popup
// is open, the input it hands to its content while it is the modal element, and its drawing on the
// popup layer, which the back buffer's drawing does not paint over.
#include "PopupRig.h"

#include "../support/BusSpy.h"
#include "MessageIds.h"
#include "control/ScratchWindow.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/GUIBitmap.h"
#include "gui/GUIButton.h"
#include "gui/ToolTipManager.h"
#include "gui/panels/GUIPopupWindow.h"

#include <gtest/gtest.h>

namespace {

// A content that records its input and ticks, and answers its presses as told.
class Content : public Probe {
public:
    Content() : Probe(0, 0, 10, 10) { SetEvent(kClickedOnInfoDisplay); }
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override {
        Probe::OnMouseDown(x, y, modifiers);
        // Appended piece by piece: GCC 12's optimiser misreads a chain of string joins here.
        std::string& call = mCalls.calls.back();
        call += '(';
        call += std::to_string(x);
        call += ',';
        call += std::to_string(y);
        call += ')';
        return mAnswer;
    }
    bool OnMouseDrag(int32_t x, int32_t y) override { return Probe::OnMouseDrag(x, y) && mAnswer; }
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override { return Probe::OnMouseUp(x, y, modifiers) && mAnswer; }
    bool OnKeyDown(uint32_t key, uint16_t, const char16_t*) override {
        std::string call = "key ";
        call += std::to_string(key);
        mCalls.calls.push_back(call);
        return key == 1;
    }
    void Tick() override { ++mTicks; }

    bool mAnswer = true;
    int mTicks = 0;
};

class PopupWindowTest : public PopupRig {
protected:
    PopupWindowTest() : PopupRig(R"(<CGUIButton id="Help Button" event="kHelp"/>)") {}

    void SetUp() override {
        PopupRig::SetUp();
        first.SetContent(&firstContent);
        second.SetContent(&secondContent);
    }
    void TearDown() override {
        first.HidePopup();
        second.HidePopup();
        PopupRig::TearDown();
    }

    Content firstContent, secondContent;
    CGUIPopupWindow first, second;
};

TEST_F(PopupWindowTest, TooltipsStayOffWhileAnyPopupIsShown) {
    CToolTipManager tips(u"/nonexistent/help/de/help.xml");
    gToolTipManager = &tips;
    Button(u"Help Button")->SetOn(true);
    SetWindowFocusState(true);
    ASSERT_TRUE(tips.AreToolTipsEnabled());

    const CBigRect rect(100, 200, 300, 400);
    first.ShowPopup(rect);
    EXPECT_EQ(firstContent.mTicks, 1);  // a menu clears its hover this way
    EXPECT_TRUE(first.IsShown());
    EXPECT_FALSE(first.mRect.Differs(rect));
    EXPECT_EQ(OpenPopupCount(), 1);
    EXPECT_FALSE(tips.AreToolTipsEnabled());
    second.ShowPopup(CBigRect(150, 250, 350, 450));
    EXPECT_EQ(OpenPopupCount(), 2);

    first.HidePopup();
    EXPECT_EQ(firstContent.mTicks, 2);
    EXPECT_FALSE(first.IsShown());
    EXPECT_EQ(OpenPopupCount(), 1);
    EXPECT_FALSE(tips.AreToolTipsEnabled()) << "the second popup is still shown";
    second.HidePopup();
    EXPECT_EQ(OpenPopupCount(), 0);
    EXPECT_TRUE(tips.AreToolTipsEnabled());

    // Hiding a hidden popup only ticks its content: no rectangle, and the focus state is left alone.
    SetWindowFocusState(false);
    const int32_t dirty = DirtyRectCount(false);
    first.HidePopup();
    EXPECT_EQ(firstContent.mTicks, 3);
    EXPECT_EQ(DirtyRectCount(false), dirty);
    EXPECT_FALSE(gScratch->mWindowHasFocus);
    EXPECT_FALSE(tips.AreToolTipsEnabled());
    gToolTipManager = nullptr;
}

TEST_F(PopupWindowTest, TheModalPopupHandsTheWindowsInputToItsContentAndBroadcastsItsEventOnce) {
    for (bool answer : {true, false}) {
        SCOPED_TRACE(answer ? "the content handles its input" : "the content handles nothing");
        firstContent.mAnswer = answer;
        firstContent.mCalls.calls.clear();
        BusSpy spy({kClickedOnInfoDisplay, kUnknown});
        first.ShowPopup(CBigRect(100, 200, 300, 400));
        gScratch->mModalElement = &first;
        gScratch->mPressedElement = &first;

        // Anywhere in the window, inside the popup or not.
        HandleMouseDown(20, 600, kModifierShift);
        HandleMouseDrag(25, 610);
        HandleMouseUp(30, 620);
        EXPECT_EQ(firstContent.mCalls.calls, (std::vector<std::string>{"down(20,600)", "drag", "up"}));
        EXPECT_EQ(firstContent.mCalls.lastModifiers, 0) << "the release's modifiers are not passed on";
        if (answer) {
            const uint16_t pressed = kModifierShift | kModifierButtonDown;
            ASSERT_EQ(spy.Ids(), (std::vector<int32_t>{kClickedOnInfoDisplay, kClickedOnInfoDisplay, kClickedOnInfoDisplay}));
            const auto entries = spy.Entries();
            EXPECT_EQ(entries[0].p, pressed);
            EXPECT_EQ(entries[1].p, 0);
            EXPECT_EQ(entries[2].p, 0);
            for (const auto& entry : entries) EXPECT_EQ(entry.q, reinterpret_cast<intptr_t>(&firstContent));
        } else {
            EXPECT_TRUE(spy.Ids().empty());
        }
        gScratch->mModalElement = nullptr;
        first.HidePopup();
    }
}

TEST_F(PopupWindowTest, AKeyFirstPressesOutsideEverythingThenReachesTheContent) {
    firstContent.mAnswer = false;  // a press outside closes and is not handled
    EXPECT_TRUE(first.OnKeyDown(1, 0, nullptr));
    EXPECT_FALSE(first.OnChar(0x41, 0, nullptr));
    EXPECT_EQ(firstContent.mCalls.calls, (std::vector<std::string>{"down(-1,-1)", "key 1", "down(-1,-1)", "key 65"}));
    CGUIPopupWindow empty;
    EXPECT_FALSE(empty.OnKeyDown(1, 0, nullptr));
}

TEST_F(PopupWindowTest, APopupDrawsOnThePopupLayerAndTheBackBufferDoesNotPaintOverIt) {
    const CBigRect whole(0, 700, 0, 1024);
    FillRectWithColour(whole, 0x0000FF);
    EXPECT_EQ(Shown(250, 150), 0x0000FFu);

    const CBigRect rect(100, 200, 200, 300);
    first.ShowPopup(rect);
    first.BeginPopupDraw();
    EXPECT_EQ(gDrawTarget, gPopupLayerBuffer);
    EXPECT_EQ(gCurrentDC, gPopupLayerBuffer->mDC);
    SetDrawColor(0xFF, 0, 0);
    FillRectForeground(&rect);
    EXPECT_EQ(first.EndPopupDraw(), nullptr);  // the context current before
    EXPECT_EQ(gDrawTarget, gBackBuffer);
    EXPECT_EQ(gCurrentDC, nullptr);
    EXPECT_EQ(DirtyRectCount(true), 1);
    EXPECT_EQ(Shown(250, 150), 0xFF0000u);

    // The back buffer drawn over the whole window reaches the window everywhere but the popup.
    FillRectWithColour(whole, 0x00FF00);
    EXPECT_EQ(Shown(250, 150), 0xFF0000u);
    EXPECT_EQ(Shown(199, 150), 0x00FF00u);
    EXPECT_EQ(Shown(300, 150), 0x00FF00u);
    first.HidePopup();
    EXPECT_EQ(Shown(250, 150), 0x00FF00u);
}

}  // namespace
