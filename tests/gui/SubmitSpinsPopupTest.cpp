// The warning before the play history is sent: opened by the history manager's question, centred in
// the window and modal, answered with whether to warn again.
#include "PopupRig.h"

#include "../support/BusSpy.h"
#include "MessageIds.h"
#include "control/KeyboardShortcuts.h"
#include "gui/GUIButton.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/panels/GUISubmitSpinsPopup.h"
#include "library/SongReviewManager.h"
#include "online/ServiceHosts.h"
#include "online/SubmitSpins.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

// Each question runs through the message bus: Ask broadcasts the submit message, the history
// manager opens the layout manager's popup, and the answer goes back as a yes or no message that
// the manager acts on. The fixture therefore needs both ends alive, the popup from the layout and
// a history manager of its own.
class SubmitSpinsPopupTest : public PopupRig {
protected:
    SubmitSpinsPopupTest() : PopupRig("") {}

    void SetUp() override {
        // Created before the rig's set-up and deleted only after its tear-down, so the global is
        // valid for as long as the layout exists.
        gKeyboardFocusManager = new CKeyboardFocusManager;
        PopupRig::SetUp();
        gLayoutManager->SetBounds(mRect);
        popup = gLayoutManager->GetSubmitSpinsPopup();
        ASSERT_NE(popup, nullptr);
        history = std::make_unique<CSongReviewManager>();
    }
    void TearDown() override {
        // The manager goes first, while the rig it was created under is still up.
        history.reset();
        // An empty address drops the override one of the tests sets, so it does not leak into
        // later tests.
        SetServiceAddressForTesting(EWebService::kPlaylists, {});
        PopupRig::TearDown();
        delete gKeyboardFocusManager;
        gKeyboardFocusManager = nullptr;
    }
    // The history manager asks before a one-shot submission.
    void Ask() {
        // Set again each time because a yes with the box ticked clears it, and the next question
        // has to open the popup.
        history->mWarnBeforeSubmission = true;
        BroadcastMessage(kSubmitMySpins);
        ASSERT_TRUE(popup->IsOpen());
    }
public:
    static std::pair<int32_t, int32_t> Centre(const CGUIButton* button) {
        return {(button->mRect.left + button->mRect.right) / 2, (button->mRect.top + button->mRect.bottom) / 2};
    }

    // Borrowed from the layout manager, so never deleted here. Public because the case table's
    // lambdas reach it through a fixture reference, which protected access would refuse.
    CGUISubmitSpinsPopup* popup = nullptr;
    std::unique_ptr<CSongReviewManager> history;
};

}  // namespace

TEST_F(SubmitSpinsPopupTest, OpensCentredAndModalWithTheCheckBoxClear) {
    Ask();
    const CBigRect& box = popup->mRect;
    // The box is 400 wide, and 312 + 712 = 1024 puts its middle at 512.
    EXPECT_EQ(312, box.left);
    EXPECT_EQ(712, box.right);
    EXPECT_EQ(175, box.bottom - box.top);
    EXPECT_EQ(gScratch->mModalElement, popup);
    EXPECT_TRUE(IsKeyboardFocusElement(popup));
    EXPECT_EQ(popup->GetYesButton()->mRect.top, popup->GetNoButton()->mRect.top);
    EXPECT_LT(popup->GetCheckBox()->mRect.bottom, popup->GetYesButton()->mRect.top);
    EXPECT_LE(box.top, popup->GetCheckBox()->mRect.top);
    EXPECT_EQ(0xFFFFFFu, Shown(box.left, box.top)) << "the white frame";

    // Ticked, then answered; the next question starts clear again.
    auto [cx, cy] = Centre(popup->GetCheckBox());
    Click(cx, cy);
    EXPECT_TRUE(popup->GetCheckBox()->IsOn());
    HandleKeyDown(1, 0, false);
    EXPECT_FALSE(popup->IsOpen());
    Ask();
    EXPECT_FALSE(popup->GetCheckBox()->IsOn());
    HandleKeyDown(1, 0, false);
}

TEST_F(SubmitSpinsPopupTest, TheAnswerCarriesWhetherToWarnAgain) {
    // A loopback address keeps the submissions that the yes rows start on this machine.
    SetServiceAddressForTesting(EWebService::kPlaylists, {"127.0.0.1", "9"});
    // The expected warnAgain is the inverse of the tick: 0 when ticked, otherwise 1. The press at
    // 10,10 lies left of the box's edge at 312 and answers without a release.
    struct Case {
        const char* what;
        bool tick;
        std::function<void(SubmitSpinsPopupTest&)> act;
        int32_t message;
        intptr_t warnAgain;
    } cases[] = {
        {"Yes with the box ticked", true, [](SubmitSpinsPopupTest& t) {
             auto [x, y] = Centre(t.popup->GetYesButton());
             Click(x, y);
         }, kSubmitMySpinsPopupYes, 0},
        {"Yes", false, [](SubmitSpinsPopupTest& t) {
             auto [x, y] = Centre(t.popup->GetYesButton());
             Click(x, y);
         }, kSubmitMySpinsPopupYes, 1},
        {"No with the box ticked", true, [](SubmitSpinsPopupTest& t) {
             auto [x, y] = Centre(t.popup->GetNoButton());
             Click(x, y);
         }, kSubmitMySpinsPopupNo, 0},
        {"a press outside the box", false, [](SubmitSpinsPopupTest&) { HandleMouseDown(10, 10, 0); },
         kSubmitMySpinsPopupNo, 1},
        {"Enter", false, [](SubmitSpinsPopupTest&) { HandleKeyDown(28, 0, false); }, kSubmitMySpinsPopupYes, 1},
        {"n", false, [](SubmitSpinsPopupTest&) { HandleCharacter(u'n'); }, kSubmitMySpinsPopupNo, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ask();
        if (c.tick) {
            auto [x, y] = Centre(popup->GetCheckBox());
            Click(x, y);
        }
        // A new spy for each row starts empty, so one entry means the popup answered exactly once.
        BusSpy spy({kSubmitMySpinsPopupYes, kSubmitMySpinsPopupNo});
        c.act(*this);
        EXPECT_FALSE(popup->IsOpen());
        EXPECT_EQ(nullptr, gScratch->mModalElement);
        ASSERT_EQ(1u, spy.Entries().size());
        EXPECT_EQ(c.message, spy.Entries()[0].id);
        // A ticked no also carries 0, but the manager takes the value over only on yes, so its
        // flag stays true in that row.
        EXPECT_EQ(c.warnAgain, spy.Entries()[0].p);
        // The history manager keeps the choice and starts the submission on yes.
        EXPECT_EQ(c.message == kSubmitMySpinsPopupYes ? c.warnAgain != 0 : true, history->mWarnBeforeSubmission);
        EXPECT_EQ(c.message == kSubmitMySpinsPopupYes, history->GetSubmission() != nullptr);
        // Ends what a yes started; otherwise a following no row would still find a submission.
        history->EndSubmission();
    }
}
