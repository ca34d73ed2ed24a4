// A table of songs in a layout made at test time, worked through the program's mouse and key routing
// on the in-memory window: a header click sorts by the next frame, an edge dragged out widens the
// column on screen, a double click on a title, typing and Return rename the song, and Alt with a
// deck key names the selected song to the active deck of that side without loading it.
#include "../PopupRig.h"

#include "control/KeyboardShortcuts.h"
#include "gui/CanvasText.h"
#include "gui/GUIEditBox.h"
#include "gui/GUILayoutContainer.h"
#include "gui/InputState.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/LibraryMetrics.h"
#include "gui/library/GUIColumnHeader.h"
#include "gui/library/GUIEntryDataTable.h"
#include "deck/DeckManager.h"
#include "gui/library/GUISongEntryData.h"
#include "library/DatabaseManager.h"
#include "library/SongEntryDataTable.h"

#include <memory>
#include <string>
#include <vector>

namespace {

class WindowSong : public CSongInfo {
public:
    explicit WindowSong(std::u16string path) : CSongInfo(0, std::move(path), false) {}
    void ReadOverview() override {}
};

int32_t TextWidthOnCanvas(const char16_t* text) { return GetTextWidth(text); }

class TableWindowTest : public PopupRig {
protected:
    TableWindowTest() : PopupRig("") {}

    void SetUp() override {
        PopupRig::SetUp();
        gKeyboardFocusManager = focus.get();
        SetEntryTextMeasure(&TextWidthOnCanvas);
        SetThemeColor(u"kRGBSongUnselectedBG", u"0x202020");
        SetThemeColor(u"kRGBSongUnselectedBGOdd", u"0x282828");
        SetThemeColor(u"kRGBTextDividingLine", u"0x404040");
        SetThemeColor(u"kRGBSongUnselectedText", u"0xE0E0E0");
        model = std::make_unique<CSongEntryDataTable>(false);
        model->RemoveAllColumns();
        model->AddColumn(kFieldTitle, 150, true);
        model->AddColumn(kFieldArtist, 150, true);
        model->SetModified(false);
        table = new CGUIEntryDataTable(model.get());
        table->SetBounds(0, 0, mRect.right, 0);
        table->mViewport = CBigRect(0, mRect.bottom, 0, mRect.right);
        static_cast<CGUIContainer*>(gLayoutManager->GetRoot())->AddChild(table);
        table->AttachToContainer(nullptr);
        focus->AddKeyboardFocusItem(table, true);
        const char16_t* titles[] = {u"Banana split with a rather long title to measure", u"Apple", u"Cherry"};
        for (const char16_t* title : titles) {
            auto* song = new WindowSong(std::u16string(u"/m/") + title + u".mp3");
            song->SetTitle(title);
            auto* entry = new CSongEntry(song);
            entry->AddRef();
            entries.push_back(entry);
            table->AppendRow(new CGUISongEntryData(entry, table));
        }
        Frame();
    }
    void TearDown() override {
        SetEntryTextMeasure(nullptr);
        gKeyboardFocusManager = nullptr;
        ScratchRig::TearDown();  // the layout deletes the table and its rows
        for (CEntry* entry : entries) entry->Release();
        model.reset();
        gWindowDC = nullptr;
        gGUIWindow = nullptr;
        platform::SetMillisecondClockForTesting(nullptr);
    }
    // One frame: the tick, then the table drawn into the canvas.
    void Frame() {
        table->Tick();
        BeginDrawToTarget();
        table->Draw();
        EndDrawToTarget();
    }
    std::vector<std::u16string> ShownTitles() {
        std::vector<std::u16string> titles;
        for (CGUIEntryData* row : table->GetDisplayedRows()) titles.push_back(row->GetEntry()->GetFieldText(kFieldTitle));
        return titles;
    }

    std::unique_ptr<CKeyboardFocusManager> focus = std::make_unique<CKeyboardFocusManager>();
    std::unique_ptr<CSongEntryDataTable> model;
    CGUIEntryDataTable* table = nullptr;
    std::vector<CEntry*> entries;
};

TEST_F(TableWindowTest, AHeaderClickShowsTheNewOrderOnTheNextFrame) {
    const int32_t h = LibraryHeaderHeight();
    Click(40, h / 2);
    Frame();
    EXPECT_EQ(ShownTitles()[0], u"Apple");
    EXPECT_EQ(ShownTitles()[2], u"Cherry");
    Click(40, h / 2);
    Frame();
    EXPECT_EQ(ShownTitles()[0], u"Cherry") << "a second click reverses";
}

TEST_F(TableWindowTest, DraggingAnEdgeWidensTheColumnOnScreen) {
    const int32_t h = LibraryHeaderHeight();
    const int32_t row = h + 5;
    const int32_t edge = table->GetHeader()->GetElements()[0]->GetRect().right;
    EXPECT_EQ(CanvasPixel(edge, row), 0x404040u) << "the divider at the edge";
    HandleMouseDown(edge - 1, h / 2, 0);
    HandleMouseDrag(edge + 60, h / 2);
    HandleMouseUp(edge + 60, h / 2);
    Frame();
    const int32_t moved = table->GetHeader()->GetElements()[0]->GetRect().right;
    EXPECT_GT(moved, edge + 40);
    EXPECT_EQ(CanvasPixel(moved, row), 0x404040u) << "the divider moved with the edge";
    EXPECT_NE(CanvasPixel(edge, row), 0x404040u);
}

TEST_F(TableWindowTest, ADoubleClickOnATitleTypingAndReturnRenameTheSong) {
    const int32_t h = LibraryHeaderHeight();
    const int32_t y = h + gLibraryText.fontSize + 5;  // the second row
    Click(40, y);
    Frame();
    HandleMouseDoubleClick(40, y, 0);
    HandleMouseUp(40, y);
    ASSERT_TRUE(table->IsEditing());
    HandleKeyDown(keycode::kEnd, 0, false);
    for (char16_t c : std::u16string(u" pie")) HandleCharacter(c);
    HandleKeyDown(keycode::kEnter, 0, false);
    Frame();
    EXPECT_FALSE(table->IsEditing());
    EXPECT_EQ(std::u16string(entries[0]->GetFieldText(kFieldTitle)), u"Banana split with a rather long title to measure");
    EXPECT_EQ(std::u16string(entries[1]->GetFieldText(kFieldTitle)), u"Apple pie");
}

TEST_F(TableWindowTest, AltWithADeckKeyNamesTheSongToTheActiveDeckWithoutLoadingIt) {
    // The rig's deck manager: the rig's threads read it, so it is never replaced under them.
    gDatabaseManager = new CDatabaseManager;
    const int32_t h = LibraryHeaderHeight();
    Click(40, h + gLibraryText.fontSize + 5);  // the second row
    Frame();
    // Through the key routing, where Shift with Alt and an arrow ejects a deck: Ctrl with Alt.
    HandleKeyDown(keycode::kLeft, kModifierCtrl | kModifierAlt, false);
    const int32_t left = gDeckManager->GetActiveDeckOfSide(0);
    CSongInfo* pending = gDeckManager->GetDeck(left)->AcquirePendingSong();
    EXPECT_EQ(pending, entries[1]->GetSongInfo());
    EXPECT_EQ(gDeckManager->GetSong(left), nullptr) << "named, not loaded";
    // A second song named to the deck lets the first go; the deck's end lets the second go.
    HandleKeyDown(keycode::kDown, 0, false);
    table->OnKeyDown(keycode::kLeft, kModifierShift | kModifierAlt, nullptr);
    CSongInfo* next = gDeckManager->GetDeck(left)->AcquirePendingSong();
    EXPECT_EQ(next, entries[2]->GetSongInfo());
    EXPECT_EQ(gDeckManager->GetDeck(gDeckManager->GetActiveDeckOfSide(1))->AcquirePendingSong(), nullptr) << "the other side";
    if (pending) pending->Release();
    if (next) next->Release();
    delete gDatabaseManager;
    gDatabaseManager = nullptr;
}

}  // namespace
