// A table of songs in a layout made at test time, worked through the program's mouse and key routing
// on the in-memory window: a header click sorts by the next frame, an edge dragged out widens the
// column on screen, a double click on a title, typing and Return rename the song, Ctrl with Up or
// Down loads the selected song on the active deck of that side, Alt with a deck key names it to that
// deck without loading it, and a right click on the header opens the "Columns..." menu.
#include "../PopupRig.h"
#include "../../support/DeckTestSupport.h"

#include "control/KeyboardShortcuts.h"
#include "gui/CanvasText.h"
#include "gui/GUIEditBox.h"
#include "gui/GUILayoutContainer.h"
#include "gui/InputState.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/LibraryMetrics.h"
#include "gui/library/GUIColumnHeader.h"
#include "gui/library/GUIEntryDataTable.h"
#include "gui/panels/GUIPopupMenu.h"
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

TEST_F(TableWindowTest, CtrlWithUpOrDownLoadsTheLibrarysSongOnTheActiveDeckOfThatSide) {
    // The rig's deck manager, as above: the controller's overview fillers read it all along.
    gDatabaseManager = new CDatabaseManager;
    // The library's own song of the second row's path, which a deck can play.
    auto* apple = new decktest::CLoadableMemorySong(std::vector<float>(2 * 8000, 0.0f), 8000.0);
    apple->SetPath(u"/m/Apple.mp3");
    ASSERT_TRUE(gDatabaseManager->AddSong(apple));
    const int32_t h = LibraryHeaderHeight();
    Click(40, h + gLibraryText.fontSize + 5);  // the second row
    Frame();
    struct Case {
        bool leftShowsA, rightShowsB;
        uint32_t key;
        int32_t deck;
    } cases[] = {
        {true, true, keycode::kUp, 0},
        {true, true, keycode::kDown, 1},
        {false, false, keycode::kUp, 2},
        {false, false, keycode::kDown, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deck);
        gDeckManager->mSideFlags[0] = c.leftShowsA ? 1 : 0;
        gDeckManager->mSideFlags[1] = c.rightShowsB ? 1 : 0;
        HandleKeyDown(c.key, kModifierCtrl, false);
        for (int32_t deck = 0; deck < 4; ++deck)
            EXPECT_EQ(gDeckManager->GetSong(deck), deck == c.deck ? apple : nullptr) << deck;
        EXPECT_EQ(table->FirstSelectedRow()->GetEntry(), entries[1]) << "the selection stays";
        gDeckManager->LoadSong(c.deck, nullptr, nullptr, true, nullptr);
    }
    // A song the library does not know is not loaded by Ctrl with Up or Down.
    HandleKeyDown(keycode::kDown, 0, false);
    ASSERT_EQ(table->FirstSelectedRow()->GetEntry(), entries[2]);
    HandleKeyDown(keycode::kUp, kModifierCtrl, false);
    EXPECT_EQ(gDeckManager->GetSong(2), nullptr);
    delete gDatabaseManager;
    gDatabaseManager = nullptr;
}

TEST_F(TableWindowTest, ARightClickOnTheHeaderOpensTheColumnsMenuAndATickAddsTheColumn) {
    CGUIPopupMenu* menu = table->GetHeader()->CreateColumnsMenu();
    for (const char16_t* title : {u"song", u"artist", u"bpm"}) menu->AddItem(title, false);
    table->OnColumnsChanged();
    EXPECT_TRUE(menu->IsItemChecked(u"song"));
    EXPECT_FALSE(menu->IsItemChecked(u"bpm"));

    const int32_t h = LibraryHeaderHeight();
    HandleMouseDown(40, h / 2, kModifierRightButton);
    HandleMouseUp(40, h / 2);
    ASSERT_TRUE(menu->IsOpen());
    Frame();
    EXPECT_EQ(model->GetSortColumn(), 0) << "a right click does not sort";

    const CBigRect list = menu->GetListRect();
    Click((list.left + list.right) / 2, list.top + 2 * CGUIPopupMenu::kRowHeight + 8);  // "bpm"
    EXPECT_FALSE(menu->IsOpen());
    EXPECT_TRUE(menu->IsItemChecked(u"bpm"));
    Frame();
    EXPECT_TRUE(model->HasColumn(kFieldBpmRounded));
    Frame();  // the header follows the model's new column
    const auto& elements = table->GetHeader()->GetElements();
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[2]->GetColumn()->mFieldId, kFieldBpmRounded);
    EXPECT_EQ(CanvasPixel(elements[2]->GetRect().right, h + 5), 0x404040u) << "its cells' divider";
}

}  // namespace
