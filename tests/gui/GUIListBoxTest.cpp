// The list box: the selection held to the rows and reported once per change, presses hitting the
// row four pixels above them, renaming in place through the edit box, the browsing keys, and rows
// drawn with their backgrounds and the read-only mark.
#include "../support/BusSpy.h"
#include "ControlFixture.h"

#include "MessageIds.h"
#include "control/KeyboardShortcuts.h"
#include "gui/Canvas.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/GUIListBox.h"
#include "gui/GUIScrollBar.h"
#include "gui/InputState.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace keycode;

// The list does not start at 0, so a mix-up of window and content coordinates would move the
// expected rows and pixels.
constexpr int32_t kTop = 10;

// Holds one list with a 60-pixel view and a distinct message id for each thing it reports, so a
// test can tell from the spy which report came and with which row.
class ListBoxTest : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        list = std::make_unique<CGUIListBox>();
        // The height starts at 0 and grows when the rows are measured in AddRows.
        list->SetBounds(0, kTop, 120, 0);
        // The rectangle takes top, bottom, left, right: the view spans 10 to 70 down and 0 to 120
        // across.
        list->mViewport = CBigRect(kTop, kTop + 60, 0, 120);
        list->mSelectionEvent = kMidi_Presets_Selection_Changed;
        list->mEditBeginEvent = kMidi_Presets_Rename;
        list->mCommitEvent = kMidi_Presets_Rename_Complete;
        list->mEditEndEvent = kMidi_Presets_Rename_Canceled;
        list->mEnterEvent = kMidi_Presets_Load;
        list->mDeleteEvent = kMidi_Presets_Delete;
    }
    // Reverse order of SetUp: the list is destroyed while the base fixture is still up.
    void TearDown() override {
        list.reset();
        ControlFixture::TearDown();
    }
    // The rows are handed over as raw pointers and the tests never delete them. Pushing does not
    // measure, so the content size is updated once after the last row.
    void AddRows(std::initializer_list<std::u16string_view> texts) {
        for (std::u16string_view text : texts)
            list->mItems.PushBack(new CGUIListBoxItem(text, kRGBFocusSelectedText, kRGBUnselectedText));
        list->UpdateContentSize();
    }
    std::u16string TextOf(int32_t index) { return list->ItemAt(index)->text; }

    std::unique_ptr<CGUIListBox> list;
    // All six ids are watched, so comparing the number of entries also catches an unexpected extra
    // message of another kind.
    BusSpy spy{kMidi_Presets_Selection_Changed, kMidi_Presets_Rename, kMidi_Presets_Rename_Complete,
               kMidi_Presets_Rename_Canceled,   kMidi_Presets_Load,   kMidi_Presets_Delete};
};

}  // namespace

TEST_F(ListBoxTest, SelectionIsHeldToTheRowsAndReportedOncePerChange) {
    // Without rows the 0 asked for becomes -1, and that is what the message carries.
    list->SetSelectedIndex(0, false);
    EXPECT_EQ(list->GetSelectedIndex(), -1) << "no rows";
    EXPECT_EQ(spy.Count(kMidi_Presets_Selection_Changed, -1), 1);

    AddRows({u"Alpha", u"Beta", u"Gamma"});
    struct Case {
        int32_t asked, selected;
        bool reported;
    };
    // The cases run in order on one list, each from the selection the last one left. 7 is held to
    // 2 and reported, 7 again changes nothing, and -5 is held to 0. The last case leaves Beta
    // selected for the checks below.
    for (const Case& c : {Case{7, 2, true}, Case{7, 2, false}, Case{2, 2, false}, Case{-5, 0, true},
                          Case{1, 1, true}}) {
        const int before = spy.Count(kMidi_Presets_Selection_Changed);
        list->SetSelectedIndex(c.asked, false);
        EXPECT_EQ(list->GetSelectedIndex(), c.selected) << c.asked;
        EXPECT_EQ(spy.Count(kMidi_Presets_Selection_Changed) - before, c.reported ? 1 : 0) << c.asked;
        if (c.reported) {
            // The message carries the row after it was held to the range, not the one asked for,
            // and the list itself as its second value.
            EXPECT_EQ(spy.Entries().back().p, c.selected);
            EXPECT_EQ(spy.Entries().back().q, reinterpret_cast<intptr_t>(list.get()));
        }
    }
    EXPECT_EQ(list->GetSelectedItem()->text, u"Beta");
    // The search matches case, and gives -1 for an unknown text as for a null one.
    EXPECT_EQ(list->FindItemIndex(u"Gamma"), 2);
    EXPECT_EQ(list->FindItemIndex(u"gamma"), -1);
    EXPECT_EQ(list->FindItemIndex(nullptr), -1);
    // Three rows of 17 pixels below 10 end at 61.
    EXPECT_EQ(list->GetRect().bottom, kTop + 3 * CGUIListBox::kRowHeight);

    list->SetSelectedIndex(0, false);
    // The selection still moves without an id. The one report of row 2 counted below is that of
    // the first case above.
    list->mSelectionEvent = 0;
    list->SetSelectedIndex(2, false);
    EXPECT_EQ(list->GetSelectedIndex(), 2);
    EXPECT_EQ(spy.Count(kMidi_Presets_Selection_Changed, 2), 1) << "an id of 0 is never sent";
}

TEST_F(ListBoxTest, PressesHitTheRowFourPixelsAboveThem) {
    AddRows({u"Alpha", u"Beta", u"Gamma"});
    struct Case {
        int32_t dy, row;
    };
    // Row 1 starts at 17 but is hit from 21 on; beyond the last row the last one is selected.
    for (const Case& c : {Case{20, 0}, Case{3, 0}, Case{21, 1}, Case{38, 2}, Case{200, 2}, Case{0, 0}}) {
        // The row is (dy - 4) / 17, held to the rows: 20 gives 16 / 17 = 0, 21 gives 17 / 17 = 1,
        // 38 gives 34 / 17 = 2, and 200 would give 11 but ends at 2. Presses at 0 and 3 fall
        // before the first row's hit area and still select it.
        list->OnMouseDown(10, kTop + c.dy, 0);
        list->OnMouseUp(10, kTop + c.dy, 0);
        EXPECT_EQ(list->GetSelectedIndex(), c.row) << c.dy;
    }
}

TEST_F(ListBoxTest, RenamingCommitsOnEnterAndEndsWithoutChangeOtherwise) {
    struct Case {
        const char* name;
        std::u16string typed;
        uint32_t endKey;  // 0: a press on another row
        std::u16string text;
        int32_t event;
    };
    // A press on another row commits just as Enter does, while an empty text counts as a cancel
    // even with Enter, so a row cannot be renamed to nothing this way.
    const std::vector<Case> cases = {
        {"Enter", u"Omega", kEnter, u"Omega", kMidi_Presets_Rename_Complete},
        {"Esc", u"Omega", kEscape, u"Beta", kMidi_Presets_Rename_Canceled},
        {"empty text", u"", kEnter, u"Beta", kMidi_Presets_Rename_Canceled},
        {"press elsewhere", u"Omega", 0, u"Omega", kMidi_Presets_Rename_Complete},
    };
    for (const Case& c : cases) {
        // The rows are built anew because a case before may have renamed Beta.
        list->Clear();
        AddRows({u"Alpha", u"Beta", u"Gamma"});
        list->SetSelectedIndex(1, false);
        list->EditSelectedItem();
        ASSERT_TRUE(list->IsEditing()) << c.name;
        EXPECT_TRUE(list->GetEditBox().IsVisible());
        EXPECT_EQ(list->GetEditBox().Text(), u"Beta");
        // The box lies over the row it edits: row 1 starts at 10 + 17 = 27.
        EXPECT_EQ(list->GetEditBox().GetRect().top, kTop + CGUIListBox::kRowHeight);

        // The whole text is selected: typing replaces it; Backspace empties it.
        EXPECT_TRUE(list->OnKeyDown(kBackspace, 0, nullptr));
        for (char16_t ch : c.typed) EXPECT_TRUE(list->OnChar(ch, 0, nullptr));
        EXPECT_TRUE(list->OnKeyDown(kUp, 0, nullptr)) << "keys go to the edit box";
        EXPECT_EQ(list->GetSelectedIndex(), 1);
        EXPECT_FALSE(list->OnVerticalScroll(10, kTop + 5, -20)) << "no scrolling while editing";

        // Taken after the edit began, so the selection and begin messages stay out of the
        // comparison.
        const std::vector<BusSpy::Entry> before = spy.Entries();
        // The press at 45 would hit row 2, as (45 - 4) / 17 = 2.
        if (c.endKey)
            EXPECT_TRUE(list->OnKeyDown(c.endKey, 0, nullptr));
        else
            EXPECT_TRUE(list->OnMouseDown(10, kTop + 45, 0));
        EXPECT_FALSE(list->IsEditing()) << c.name;
        EXPECT_FALSE(list->GetEditBox().IsVisible());
        EXPECT_EQ(TextOf(1), c.text) << c.name;
        const std::vector<BusSpy::Entry> after = spy.Entries();
        // Exactly one message per ending: the press that commits does not also report row 2 as
        // selected, and the row sent is the edited one.
        ASSERT_EQ(after.size(), before.size() + 1) << c.name;
        EXPECT_EQ(after.back().id, c.event) << c.name;
        EXPECT_EQ(after.back().p, 1) << c.name;
    }
}

TEST_F(ListBoxTest, DoubleClickRenamesOnlyWhenTurnedOnAndOnlyEditableRows) {
    // The last argument makes the row fixed. AddRows then measures both rows, with Fixed as row 0
    // and Mine as row 1.
    list->mItems.PushBack(new CGUIListBoxItem(u"Fixed", kRGBFocusSelectedText, kRGBUnselectedText, nullptr, false));
    AddRows({u"Mine"});
    list->SetSelectedIndex(1, false);
    // The double-click counts as handled even though it starts no edit.
    EXPECT_TRUE(list->OnDoubleClick(10, kTop + 25, 0));
    EXPECT_FALSE(list->IsEditing()) << "double-click renaming is off";

    list->mDoubleClickEdits = true;
    list->SetSelectedIndex(0, false);
    list->OnDoubleClick(10, kTop + 5, 0);
    EXPECT_FALSE(list->IsEditing()) << "not editable";
    list->SetSelectedIndex(1, false);
    list->OnDoubleClick(10, kTop + 25, 0);
    EXPECT_TRUE(list->IsEditing());
    // One report for row 1 in total, so the earlier double-click with renaming off sent none.
    EXPECT_EQ(spy.Count(kMidi_Presets_Rename, 1), 1);

    // Clearing the rows during an edit ends it as a cancel and reports that, since the edited row
    // is gone.
    list->Clear();
    EXPECT_FALSE(list->IsEditing());
    EXPECT_EQ(spy.Count(kMidi_Presets_Rename_Canceled), 1);
    list->EditSelectedItem();
    EXPECT_FALSE(list->IsEditing()) << "no rows, nothing to edit";
}

TEST_F(ListBoxTest, KeysMoveTheSelectionAndReportEnterAndCtrlDelete) {
    AddRows({u"Alpha", u"Beta", u"Gamma"});
    struct Case {
        uint32_t key;
        uint16_t modifiers;
        bool handled;
        int32_t selected;
    };
    // From no selection Down and Up both land on a row; the ends hold.
    for (const Case& c : {Case{kDown, 0, true, 0}, Case{kDown, 0, true, 1}, Case{kDown, 0, true, 2},
                          Case{kDown, 0, true, 2}, Case{kUp, 0, true, 1}, Case{kEnter, 0, false, 1},
                          Case{kDelete, 0, false, 1}, Case{kDelete, kModifierCtrl, false, 1},
                          Case{kBackspace, kModifierCtrl, false, 1}, Case{kA, 0, false, 1}}) {
        // The cases build on each other, so their order matters. Enter and the delete keys return
        // false even where they send a message; the result does not tell whether something was
        // reported.
        EXPECT_EQ(list->OnKeyDown(c.key, c.modifiers, nullptr), c.handled) << c.key;
        EXPECT_EQ(list->GetSelectedIndex(), c.selected) << c.key;
    }
    EXPECT_EQ(spy.Count(kMidi_Presets_Load, 1), 1);
    // Ctrl with Delete and Ctrl with Backspace make two; plain Delete adds none.
    EXPECT_EQ(spy.Count(kMidi_Presets_Delete, 1), 2);
    EXPECT_FALSE(list->OnChar(u'a', 0, nullptr)) << "characters only while editing";
}

TEST_F(ListBoxTest, DrawsRowsWithTheirBackgroundsDividersAndReadOnlyMark) {
    // The mark comes from the preset's kind and is added to the shown text. A row without a
    // preset, such as Mine, shows its plain text.
    list->mItems.PushBack(new CGUIListBoxItem(u"Factory", kRGBFocusSelectedText, kRGBUnselectedText,
                                              std::make_unique<CMIDIPresetInfo>(CMIDIPresetInfo::kReadOnlyFile, u"F")));
    AddRows({u"Mine"});
    EXPECT_EQ(list->ItemAt(0)->ShownText(), u"Factory (read only)");
    EXPECT_EQ(list->ItemAt(1)->ShownText(), u"Mine");
    // Of these three kinds just kReadOnly brings the mark; the row started with kReadOnlyFile,
    // which brings it too.
    for (int32_t kind : {CMIDIPresetInfo::kReadOnly, CMIDIPresetInfo::kUserFile, CMIDIPresetInfo::kDevice}) {
        list->ItemAt(0)->preset->kind = kind;
        EXPECT_EQ(list->ItemAt(0)->ShownText() != u"Factory", kind == CMIDIPresetInfo::kReadOnly) << kind;
    }

    list->SetSelectedIndex(1, false);
    BeginDrawToTarget();
    list->DrawContent(list->mViewport);
    EndDrawToTarget();
    const int32_t x = 118;  // right of any text
    EXPECT_EQ(BackBufferPixel(x, kTop + 5), GetThemeColor(kRGBUnselectedBG));
    EXPECT_EQ(BackBufferPixel(x, kTop + CGUIListBox::kRowHeight + 5), GetThemeColor(kRGBFocusSelectedBG));
    // A divider takes the first pixel line after a row: 27 after row 0 and 44 after row 1.
    EXPECT_EQ(BackBufferPixel(x, kTop + CGUIListBox::kRowHeight), GetThemeColor(kRGBTextDividingLine));
    EXPECT_EQ(BackBufferPixel(x, kTop + 2 * CGUIListBox::kRowHeight), GetThemeColor(kRGBTextDividingLine));
    // The rows end at 44 and the view at 70, so 60 checks that the rest of the view is filled too.
    EXPECT_EQ(BackBufferPixel(x, kTop + 50), GetThemeColor(kRGBUnselectedBG)) << "below the rows";
    EXPECT_FALSE(list->NeedsRedraw());
}

TEST_F(ListBoxTest, KeysScrollTheSelectionIntoViewAndTheEditBoxStopsShortOfTheBar) {
    CGUIScrollBar bar(CBigRect(kTop, kTop + 60, 120, 132), CGUIScrollBar::kVertical);
    // Bar and list point at each other, so both links are set by hand here.
    bar.mTarget = list.get();
    list->mVerticalBar = &bar;
    // These texts are short; the minimum keeps the content as wide as the view.
    list->mMinimumWidth = 120;
    AddRows({u"A", u"B", u"C", u"D", u"E"});  // 85 pixels under a 60-pixel view
    EXPECT_EQ(list->GetRect().right, 120);

    // (55 - 4) / 17 = 3. Row 3 covers 51 to 68 of the content, so it is partly below the 60-pixel
    // view.
    list->OnMouseDown(10, kTop + 55, 0);
    EXPECT_EQ(list->GetSelectedIndex(), 3);
    EXPECT_EQ(list->GetRect().top, kTop) << "a press selects without scrolling";
    list->OnKeyDown(kDown, 0, nullptr);
    EXPECT_EQ(list->GetRect().top, kTop - (5 * CGUIListBox::kRowHeight - 60)) << "row 4 ends at the view's bottom";
    // With the content moved up by 25, rows 3 and 2 are already in full view. Row 1 starts at 17,
    // above the 25, so the third Up moves the content back to 17.
    list->OnKeyDown(kUp, 0, nullptr);
    list->OnKeyDown(kUp, 0, nullptr);
    list->OnKeyDown(kUp, 0, nullptr);
    EXPECT_EQ(list->GetSelectedIndex(), 1);
    EXPECT_EQ(list->GetRect().top, kTop - CGUIListBox::kRowHeight) << "row 1 starts at the view's top";

    list->EditSelectedItem();
    const CBigRect box = list->GetEditBox().GetRect();
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.top, kTop);
    // The bar's 12 pixels are left out as well as the text inset.
    EXPECT_EQ(box.right - box.left, 120 - CGUIListBox::kTextInset - 12);
    EXPECT_EQ(box.bottom - box.top, CGUIListBox::kRowHeight);
    list->EndEditing(false);
    // The bar is a local and is destroyed before TearDown frees the list, which would otherwise
    // keep a dangling pointer.
    list->mVerticalBar = nullptr;
}

TEST_F(ListBoxTest, TheContentFollowsTheWidestRowAfterRowsComeOrAreRenamed) {
    // Draws first and reads the width afterwards, because drawing is what measures the rows again.
    auto drawn = [&] {
        BeginDrawToTarget();
        list->DrawContent(list->mViewport);
        const int32_t width = list->GetRect().right - list->GetRect().left;
        EndDrawToTarget();
        return width;
    };
    // The expected width is measured inside a draw as well, and in font 1, which has to be the
    // font of the rows for the sums to agree.
    auto textWidth = [](const char16_t* text) {
        BeginDrawToTarget();
        SelectFont(1);
        const int32_t width = GetTextWidth(text);
        EndDrawToTarget();
        return width;
    };
    AddRows({u"Ab"});
    // No minimum width is set here, so the content takes its width from the text and not from the
    // 120 of SetUp.
    EXPECT_EQ(drawn(), textWidth(u"Ab") + CGUIListBox::kTextInset);
    // A longer row pushed without a new measure still widens the content at the next draw.
    list->mItems.PushBack(new CGUIListBoxItem(u"A much longer row", kRGBFocusSelectedText, kRGBUnselectedText));
    const int32_t longer = textWidth(u"A much longer row") + CGUIListBox::kTextInset;
    EXPECT_EQ(drawn(), longer);
    // So does a row renamed in place.
    list->SetSelectedIndex(0, false);
    list->EditSelectedItem();
    // Editing starts with the whole text selected, so one Backspace empties the box before the new
    // name is typed.
    list->OnKeyDown(kBackspace, 0, nullptr);
    for (char16_t ch : std::u16string(u"An even longer row than that")) list->OnChar(ch, 0, nullptr);
    list->OnKeyDown(kEnter, 0, nullptr);
    EXPECT_EQ(drawn(), textWidth(u"An even longer row than that") + CGUIListBox::kTextInset);
}
