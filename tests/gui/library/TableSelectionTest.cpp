// Selection and editing in a library table, on a clock the test sets: clicks with and without Ctrl,
// the press on a selection that waits for a double click, the browsing keys, and the edit box with
// its confirmation for several rows, its Tab walk and the protected library.
#include "../../support/BusSpy.h"
#include "../ColorManagerState.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "gui/Canvas.h"
#include "gui/GUIEditBox.h"
#include "gui/InputState.h"
#include "gui/LibraryMetrics.h"
#include "gui/library/GUIEntryData.h"
#include "gui/library/GUIEntryDataTable.h"
#include "library/EntryDataTable.h"
#include "media/Entry.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

// Ten entries go into a table over a small column model, and the tests call the table's mouse and
// key handlers directly, with Tick playing the part of a frame. Time moves only when a test adds
// to gClock, so a selection change that waits is settled by moving the clock on and then ticking.
// Results are read back from the displayed rows, from the entries' fields and from the messages on
// the bus, where LibraryAnswers also plays the library's side of an edit.
std::atomic<uint32_t> gClock{0};
uint32_t TestClock() { return gClock; }

constexpr uint32_t kReturn = 28;
constexpr uint32_t kTab = 15;
constexpr uint32_t kUp = 72;
constexpr uint32_t kEnd = 79;
constexpr uint32_t kSelectAll = 260;
constexpr uint32_t kEditCommand = 263;

// Answers the library's protection question and keeps the confirmation texts it is shown.
class LibraryAnswers : public CMessageReceiver {
public:
    LibraryAnswers() {
        SubscribeInternalMessage(kQueryDeleteMode, this);
        SubscribeInternalMessage(kPopupLibraryEditConfirmation, this);
    }
    ~LibraryAnswers() override {
        UnsubscribeInternalMessage(kQueryDeleteMode, this);
        UnsubscribeInternalMessage(kPopupLibraryEditConfirmation, this);
    }
    // The first argument changes its meaning with the id: for the query it is the address of a
    // byte to fill in, for the confirmation it points at the text. The text is copied, so a test
    // can read it after the broadcast has returned.
    bool OnMessage(int32_t id, intptr_t p, intptr_t) override {
        if (id == kQueryDeleteMode) {
            *reinterpret_cast<uint8_t*>(p) = editable ? 1 : 0;
            return true;
        }
        question = reinterpret_cast<const char16_t*>(p);
        return true;
    }
    bool editable = true;
    std::u16string question;
};

class TableSelectionTest : public ::testing::Test {
protected:
    static constexpr int32_t kRow = 17;

    void SetUp() override {
        gClock = 100000;
        platform::SetMillisecondClockForTesting(&TestClock);
        InitCanvas(CBigRect(0, 400, 0, 800));
        InitLibraryTextMetrics();
        // The columns below are then the whole set, and their widths decide what a click hits: the
        // title ends at 216 at the latest, so x 100 is in the title and x 250 in the artist.
        model.RemoveAllColumns();
        model.AddColumn(kFieldStatus, 16, true);
        model.SetUserColumn(kFieldStatus, false);
        model.AddColumn(kFieldTitle, 200, true);
        model.AddColumn(kFieldArtist, 150, true);
        model.AddColumn(kFieldLength, 80, true);
        table = std::make_unique<CGUIEntryDataTable>(&model);
        table->SetBounds(0, 0, 600, 0);
        table->mViewport = CBigRect(0, 400, 0, 600);
        for (int32_t i = 0; i < 10; ++i) {
            auto* entry = new CEntry;
            // This reference is the test's own. It keeps the entry readable whatever the table
            // does with its row, and TearDown gives it back.
            entry->AddRef();
            entry->SetFieldText(kFieldTitle, (u"Title " + std::u16string(1, char16_t(u'0' + i))).c_str(), false);
            entries.push_back(entry);
            table->AppendRow(new CGUIEntryData(entry, table.get()));
        }
        table->Tick();
        header = LibraryHeaderHeight();
    }
    void TearDown() override {
        // The table goes first, because its rows point at the entries released on the next line.
        table.reset();
        for (CEntry* entry : entries) entry->Release();
        DiscardPostedMessages();
        FreeCanvas();
        platform::SetMillisecondClockForTesting(nullptr);
    }
    // The middle of a row's title cell.
    int32_t RowY(int32_t index) const { return header + index * kRow + kRow / 2; }
    // No tick and no time pass between press and release, so a change that waits for the
    // double-click time is still pending when this returns.
    void Click(int32_t index, uint16_t modifiers = 0) {
        table->OnMouseDown(100, RowY(index), modifiers);
        table->OnMouseUp(100, RowY(index), modifiers);
    }
    // The indices come in display order, whatever order the rows were selected in.
    std::vector<int32_t> Selected() {
        std::vector<int32_t> indices;
        const std::vector<CGUIEntryData*>& rows = table->GetDisplayedRows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i]->IsSelected()) indices.push_back(static_cast<int32_t>(i));
        return indices;
    }
    // Only for a field that is set: an artist never written reads as null, which a string cannot
    // be built from.
    std::u16string Title(int32_t index) { return entries[size_t(index)]->GetFieldText(kFieldTitle); }

    ColorManagerState colours;
    CEntryDataTable model;
    std::unique_ptr<CGUIEntryDataTable> table;
    std::vector<CEntry*> entries;
    int32_t header = 0;
};

TEST_F(TableSelectionTest, ClicksSelectAloneWithShiftAndWithCtrl) {
    EXPECT_EQ(Selected(), std::vector<int32_t>{0}) << "the first row at the start";
    Click(2);
    EXPECT_EQ(Selected(), std::vector<int32_t>{2});
    Click(2, kModifierCtrl);
    EXPECT_EQ(Selected(), std::vector<int32_t>{2}) << "ctrl never takes the last selected row away";
    Click(4, kModifierCtrl);
    EXPECT_EQ(table->GetAnchorIndex(), 2) << "ctrl does not move the anchor";
    // The range runs from the anchor, row 2, and not from row 4, which was clicked last; from
    // there it would be 4 and 5 only.
    Click(5, kModifierShift);
    EXPECT_EQ(Selected(), (std::vector<int32_t>{2, 3, 4, 5}));

    table->OnKeyDown(kEnd, kModifierShift, nullptr);
    EXPECT_EQ(Selected(), (std::vector<int32_t>{2, 3, 4, 5, 6, 7, 8, 9}));
    Click(0);
    table->OnKeyDown(kUp, 0, nullptr);
    EXPECT_EQ(Selected(), std::vector<int32_t>{0}) << "up on the first row stays there";
}

TEST_F(TableSelectionTest, OneSelectionChangeSendsOneMessage) {
    // Created after SetUp, so the selection of the first row at the start is not counted.
    BusSpy spy{kSelectionChanged};
    table->OnKeyDown(kSelectAll, 0, nullptr);
    ASSERT_EQ(Selected().size(), 10u);
    EXPECT_EQ(spy.Count(kSelectionChanged), 1) << "all rows at once";
    Click(3);
    gClock += kDoubleClickTimeMs + 1;
    table->Tick();
    ASSERT_EQ(Selected(), std::vector<int32_t>{3});
    // Ten rows let go of and one kept: one message, not one per row.
    EXPECT_EQ(spy.Count(kSelectionChanged), 2);
}

TEST_F(TableSelectionTest, APressOnASelectionWaitsForTheDoubleClickTime) {
    Click(1);
    Click(5, kModifierShift);
    ASSERT_EQ(Selected().size(), 5u);
    Click(3);
    // The clock has not moved here, which shows that it is the time and not the tick that ends the
    // wait.
    table->Tick();
    EXPECT_EQ(Selected().size(), 5u) << "not before the double-click time";
    gClock += kDoubleClickTimeMs + 1;
    table->Tick();
    EXPECT_EQ(Selected(), std::vector<int32_t>{3});

    // Row 1 lies outside the selection, which is row 3 alone, so this press acts at once and the
    // five rows can be built again without a tick.
    Click(1);
    Click(5, kModifierShift);
    Click(3);
    table->OnDoubleClick(100, RowY(3), 0);
    // The wait is run out after the double click as well, to show that the pending change was
    // dropped and not just delayed.
    gClock += kDoubleClickTimeMs + 1;
    table->Tick();
    EXPECT_EQ(Selected().size(), 5u) << "a double click keeps the selection";
    ASSERT_TRUE(table->IsEditing());
    EXPECT_EQ(table->GetEditField(), kFieldTitle);
    EXPECT_EQ(table->GetEditBox()->Text(), Title(3));
}

TEST_F(TableSelectionTest, SeveralRowsAreEditedOnlyAfterYes) {
    LibraryAnswers answers;
    // No comes first, while the artist fields are still unset; after the Yes pass they hold the
    // new text and could not show that No writes nothing.
    for (bool yes : {false, true}) {
        Click(2);
        Click(4, kModifierShift);
        table->OnDoubleClick(250, RowY(3), 0);
        ASSERT_TRUE(table->IsEditing());
        EXPECT_EQ(table->GetEditField(), kFieldArtist);
        table->GetEditBox()->SetText(u"Everyone");
        table->OnKeyDown(kReturn, 0, nullptr);
        EXPECT_EQ(answers.question, u"Are you sure you want to edit 3 tags?");
        EXPECT_TRUE(table->IsEditing()) << "open while the question is up";
        // The answer comes back as a message of its own, so the table has to keep the typed text
        // and the open box until one of the two arrives.
        BroadcastMessage(yes ? kPopupLibraryEditConfirmationYes : kPopupLibraryEditConfirmationNo);
        EXPECT_FALSE(table->IsEditing());
        for (int32_t i : {2, 3, 4}) {
            const char16_t* artist = entries[size_t(i)]->GetFieldText(kFieldArtist);
            // A field never written may read as null, which counts as empty here.
            EXPECT_EQ(artist ? std::u16string(artist) : u"", yes ? u"Everyone" : u"") << i;
        }
        EXPECT_EQ(entries[1]->GetFieldText(kFieldArtist), nullptr);
    }
}

TEST_F(TableSelectionTest, TabWalksTheEditableColumnsAndStaysInTheLast) {
    Click(6);
    // No LibraryAnswers exists in this test: a protection question that nobody answers leaves
    // editing allowed.
    table->OnDoubleClick(100, RowY(6), 0);
    ASSERT_EQ(table->GetEditField(), kFieldTitle);
    table->GetEditBox()->SetText(u"Renamed");
    // Tab writes the text before it moves on. With one row selected there is no question in
    // between.
    table->OnKeyDown(kTab, 0, nullptr);
    EXPECT_EQ(Title(6), u"Renamed");
    EXPECT_EQ(table->GetEditField(), kFieldArtist);
    table->OnKeyDown(kTab, 0, nullptr);
    EXPECT_EQ(table->GetEditField(), kFieldArtist) << "length cannot be edited: the last column opens again";
    table->OnKeyDown(kTab, kModifierShift, nullptr);
    EXPECT_EQ(table->GetEditField(), kFieldTitle);
}

TEST_F(TableSelectionTest, AProtectedLibraryIsEditedNeitherByKeyNorByDoubleClick) {
    LibraryAnswers answers;
    answers.editable = false;
    Click(1);
    table->OnKeyDown(kEditCommand, 0, nullptr);
    EXPECT_FALSE(table->IsEditing());
    table->OnDoubleClick(100, RowY(1), 0);
    EXPECT_FALSE(table->IsEditing());
    // The same table now opens the edit, so the answer is asked for at each attempt and not
    // remembered from the refusals.
    answers.editable = true;
    table->OnKeyDown(kEditCommand, 0, nullptr);
    ASSERT_TRUE(table->IsEditing());
    EXPECT_EQ(table->GetEditField(), kFieldTitle);
}

}  // namespace
