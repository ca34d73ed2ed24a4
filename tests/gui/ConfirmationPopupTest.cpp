// The library's Yes/No question as the window shows it: opened by its bus message, centred in a
// 1024 x 700 window, modal while open, answered by the window's clicks and keys through the program's
// own mouse and key routing, and drawn on the popup layer.
#include "PopupRig.h"

#include "ColorManagerState.h"

#include "../support/BusSpy.h"
#include "MessageIds.h"
#include "control/KeyboardShortcuts.h"
#include "gui/ColorManager.h"
#include "gui/GUIButton.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/panels/GUIConfirmationPopupWindow.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// The opening message's text block: two lines, the second 255 characters after the first.
struct Question {
    // The text array is zeroed before this body runs, so a line shorter than kLineLength ends in a
    // zero although none is copied. Nothing checks lengths here: a first line longer than
    // kLineLength would run into the second, and a longer second line would leave the array.
    Question(std::u16string_view first, std::u16string_view second) {
        std::copy(first.begin(), first.end(), text);
        std::copy(second.begin(), second.end(), text + CGUIConfirmationPopupWindow::kLineLength);
    }
    // The message carries only this address, so the Question must stay alive until the broadcast
    // returns.
    intptr_t Argument() const { return reinterpret_cast<intptr_t>(text); }
    char16_t text[2 * CGUIConfirmationPopupWindow::kLineLength] = {};
};

// kOpen stands for an act that gives no answer and leaves the popup up.
enum class Outcome { kYes, kNo, kOpen };

class ConfirmationPopupTest : public PopupRig {
protected:
    ConfirmationPopupTest() : PopupRig("") {}

    void SetUp() override {
        // As in the program, the focus ring exists before the layout manager makes the popup.
        gKeyboardFocusManager = new CKeyboardFocusManager;
        PopupRig::SetUp();
        gLayoutManager->SetBounds(mRect);
        // Fetched only now because the rig's SetUp has to run first; a null popup ends SetUp here
        // and the test body is not run.
        popup = gLayoutManager->GetLibraryConfirmation();
        ASSERT_NE(popup, nullptr);
        // Two different colours let a pixel check tell the frame from the panel. They are written
        // straight into the table, which notifies nobody, hence the broadcast below.
        gColorManager.mColors[kRGBBackground][gColorManager.mCurrentProfile] = 0x405060;
        gColorManager.mColors[kRGBPanelBackground][gColorManager.mCurrentProfile] = 0x102030;
        BroadcastMessage(kUpdateColors);
    }
    // The reverse of SetUp: the rig is taken down while the focus manager still exists, and the
    // global is cleared so that it does not dangle.
    void TearDown() override {
        PopupRig::TearDown();
        delete gKeyboardFocusManager;
        gKeyboardFocusManager = nullptr;
    }

    // A failed ASSERT leaves only this helper, so the calling test would carry on with a closed
    // popup.
    void Open() {
        const Question question(u"Remove 3 tracks from the crate?", u"The files stay on the disk.");
        EXPECT_TRUE(BroadcastMessage(kPopupLibraryEditConfirmation, question.Argument()));
        ASSERT_TRUE(popup->IsOpen());
    }
public:
    // The centre of a button.
    static std::pair<int32_t, int32_t> Centre(const CGUIButton* button) {
        return {(button->mRect.left + button->mRect.right) / 2, (button->mRect.top + button->mRect.bottom) / 2};
    }

public:
    // Public because the case lambdas reach it through a ConfirmationPopupTest reference, which
    // protected access from the derived test class would not allow.
    CGUIConfirmationPopupWindow* popup = nullptr;  // the layout manager's
    // Built before SetUp and destroyed after TearDown, so the colours SetUp writes are undone
    // after each test.
    ColorManagerState colours;
};

TEST_F(ConfirmationPopupTest, OpensCentredInTheWindowWithItsTwoLinesAndIsModal) {
    // Starts as the opposite of the expected answer, so the check passes only if the receiver
    // writes through the pointer.
    bool open = true;
    EXPECT_TRUE(BroadcastMessage(kPopupLibraryEditConfirmationIsPoppedUp, reinterpret_cast<intptr_t>(&open)));
    EXPECT_FALSE(open);

    Open();
    const CBigRect& box = popup->mRect;
    // A box of 300 by 100 centred in the window: (1024 - 300) / 2 = 362 and (700 - 100) / 2 = 300.
    EXPECT_EQ(box.left, 362);
    EXPECT_EQ(box.top, 300);
    EXPECT_EQ(box.right, 662);
    EXPECT_EQ(box.bottom, 400);
    // The buttons keep 8 pixels each side of the centre line at 512, a gap of 16.
    EXPECT_EQ(popup->GetYesButton()->mRect.right, 504);
    EXPECT_EQ(popup->GetNoButton()->mRect.left, 520);
    EXPECT_EQ(popup->GetYesButton()->mRect.top, popup->GetNoButton()->mRect.top);
    EXPECT_EQ(popup->GetLine(0), u"Remove 3 tracks from the crate?");
    EXPECT_EQ(popup->GetLine(1), u"The files stay on the disk.");
    EXPECT_EQ(gScratch->mModalElement, popup);
    EXPECT_TRUE(popup->IsEditing());
    EXPECT_TRUE(IsKeyboardFocusElement(popup)) << "the keys are the popup's, not the decks'";
    EXPECT_TRUE(BroadcastMessage(kPopupLibraryEditConfirmationIsPoppedUp, reinterpret_cast<intptr_t>(&open)));
    EXPECT_TRUE(open);

    // A second question while one is open keeps the first.
    const Question second(u"Delete the crate?", u"");
    // The message still counts as handled even though its question is dropped.
    EXPECT_TRUE(BroadcastMessage(kPopupLibraryEditConfirmation, second.Argument()));
    EXPECT_EQ(popup->GetLine(0), u"Remove 3 tracks from the crate?");

    // Drawn on the popup layer: the frame in the window's background colour, the panel inside.
    EXPECT_EQ(Shown(box.left, box.top), 0x405060u);
    // Four pixels in from the left and bottom edges, at (366, 396), is past the frame and clear of
    // the text and buttons.
    EXPECT_EQ(Shown(box.left + 4, box.bottom - 4), 0x102030u);
    HandleKeyDown(1, 0, false);
    EXPECT_FALSE(popup->IsOpen());
    EXPECT_EQ(Shown(box.left + 4, box.bottom - 4), BackBufferPixel(box.left + 4, box.bottom - 4))
        << "the window shows the back buffer again where the box was";
}

TEST_F(ConfirmationPopupTest, ClicksAndKeysAnswerYesOrNo) {
    struct Case {
        const char* what;
        std::function<void(ConfirmationPopupTest&)> act;
        Outcome outcome;
    } cases[] = {
        {"press and release on Yes", [](ConfirmationPopupTest& t) {
             auto [x, y] = Centre(t.popup->GetYesButton());
             Click(x, y);
         }, Outcome::kYes},
        {"press and release on No", [](ConfirmationPopupTest& t) {
             auto [x, y] = Centre(t.popup->GetNoButton());
             Click(x, y);
         }, Outcome::kNo},
        {"press on Yes, release on No", [](ConfirmationPopupTest& t) {
             auto [yx, yy] = Centre(t.popup->GetYesButton());
             auto [nx, ny] = Centre(t.popup->GetNoButton());
             HandleMouseDown(yx, yy, 0);
             // Checked between press and release, since the release closes the popup.
             EXPECT_TRUE(t.popup->GetYesButton()->IsOn()) << "lit while pressed";
             HandleMouseDrag(nx, ny);
             // The button under the release decides, not the one that was pressed.
             HandleMouseUp(nx, ny);
         }, Outcome::kNo},
        {"a press outside the box", [](ConfirmationPopupTest&) { HandleMouseDown(100, 100, 0); }, Outcome::kNo},
        {"a click in the box beside the buttons", [](ConfirmationPopupTest& t) {
             // Ten pixels in from the corner, at (372, 310), is inside the box, so it does not
             // count as a press outside.
             Click(t.popup->mRect.left + 10, t.popup->mRect.top + 10);
         }, Outcome::kOpen},
        {"Enter", [](ConfirmationPopupTest&) { HandleKeyDown(28, 0, false); }, Outcome::kYes},
        {"Escape", [](ConfirmationPopupTest&) { HandleKeyDown(1, 0, false); }, Outcome::kNo},
        {"y", [](ConfirmationPopupTest&) { HandleCharacter(u'y'); }, Outcome::kYes},
        {"Y", [](ConfirmationPopupTest&) { HandleCharacter(u'Y'); }, Outcome::kYes},
        {"n", [](ConfirmationPopupTest&) { HandleCharacter(u'n'); }, Outcome::kNo},
    };
    // The cases share one popup, so each round must end with it closed; a question still open
    // would be kept by the next Open.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        // A new spy each round starts with no entries, so the count below belongs to this case
        // alone.
        BusSpy spy({kPopupLibraryEditConfirmationYes, kPopupLibraryEditConfirmationNo});
        c.act(*this);
        if (c.outcome == Outcome::kOpen) {
            EXPECT_TRUE(popup->IsOpen());
            EXPECT_TRUE(spy.Entries().empty());
            // Escape sends a No that this spy also hears, but its entries were checked above and
            // it goes at the end of the round.
            HandleKeyDown(1, 0, false);  // closes it for the next case
            continue;
        }
        EXPECT_FALSE(popup->IsOpen());
        EXPECT_EQ(gScratch->mModalElement, nullptr);
        EXPECT_FALSE(popup->IsEditing());
        EXPECT_FALSE(IsKeyboardFocusElement(popup));
        ASSERT_EQ(spy.Entries().size(), 1u);
        EXPECT_EQ(spy.Entries()[0].id,
                  c.outcome == Outcome::kYes ? kPopupLibraryEditConfirmationYes : kPopupLibraryEditConfirmationNo);
        // The answer carries the popup's address, which tells a receiver who was asked.
        EXPECT_EQ(spy.Entries()[0].q, reinterpret_cast<intptr_t>(popup));
    }
}

TEST_F(ConfirmationPopupTest, WithoutAnswerIdsItClosesAndSaysNothing) {
    popup->SetYesMessage(kUnknown);
    popup->SetNoMessage(kUnknown);
    // Listening for kUnknown too shows that the id is not broadcast as if it were a real message.
    BusSpy spy({kPopupLibraryEditConfirmationYes, kPopupLibraryEditConfirmationNo, kUnknown});
    for (bool yes : {true, false}) {
        Open();
        HandleCharacter(yes ? u'y' : u'n');
        EXPECT_FALSE(popup->IsOpen());
        EXPECT_EQ(gScratch->mModalElement, nullptr);
    }
    EXPECT_TRUE(spy.Entries().empty());
}

}  // namespace
