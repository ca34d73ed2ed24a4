// The cue rows of the main window as the built-in layout places them: deck A's list shown by its
// list button, the rows following the cue bank offset, a song of silence on deck A with its cue
// records set by the test, and presses given through the window's mouse routing at the places the
// registry's elements have. The central controller exists, so the picker opens modally as it does
// in the program.
#include "../control/ControllerTeardown.h"
#include "../support/BusSpy.h"
#include "../support/DeckTestSupport.h"
#include "ColorManagerState.h"
#include "MessageIds.h"
#include "control/MouseRouting.h"
#include "control/Scratch.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "deck/DeckManager.h"
#include "gui/Canvas.h"
#include "gui/ColorManager.h"
#include "gui/GUIButton.h"
#include "gui/LayoutManager.h"
#include "gui/deck/GUIDisplayDigits.h"
#include "gui/deck/GUIDisplayTime.h"
#include "gui/deck/GUIMarker.h"
#include "gui/panels/GUIColorPicker.h"
#include "media/SongInfo.h"
#include "media/SongMarker.h"
#include "metadata/SongWriterManager.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t kRows = 10;

class CueRowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        DestroyUserIOHub();
        DiscardPostedMessages();
        InitCanvas(mRect);
        gSongWriterManager = new CSongWriterManager;
        gDeckManager = new CDeckManager(CDeckManager::kMaxDecks);
        gLayoutManager = new CGUILayoutManager(mRect);
        gScratch = new CScratch(mRect);
        Settle();
        gLayoutManager->GetRoot()->SetBounds(0, 0, mRect.right, mRect.bottom);
        Settle();
        for (int32_t n = 0; n < kRows; ++n) {
            std::u16string name = u"Cue Row ";
            name += WideFromLatin1(std::to_string(n + 1));
            name += u" A";
            auto* row = dynamic_cast<CGUIMarker*>(gLayoutManager->FindElement(name));
            ASSERT_NE(row, nullptr) << "no cue row " << n + 1 << " A";
            mRows.push_back(row);
        }
        Click(u"Cue List Button A");
        Settle();
    }
    void TearDown() override {
        controltest::DeleteController();
        delete gDeckManager;
        gDeckManager = nullptr;
        delete gSongWriterManager;
        gSongWriterManager = nullptr;
        if (mSong) mSong->Release();
        DiscardPostedMessages();
        DestroyUserIOHub();
        FreeCanvas();
    }

    // The posted relayouts and the outputs' poll, until nothing more is posted.
    static void Settle() {
        for (int i = 0; i < 4; ++i) {
            DispatchPostedMessages();
            PollUserOutputBindings();
        }
        DispatchPostedMessages();
    }
    static CBigRect RectOf(std::u16string_view name) {
        CGUIElement* element = gLayoutManager->FindElement(name);
        EXPECT_NE(element, nullptr);
        return element ? element->GetRect() : CBigRect();
    }
    static void ClickAt(int32_t x, int32_t y) {
        HandleMouseDown(x, y, 0);
        HandleMouseUp(x, y);
    }
    static void ClickIn(const CBigRect& r) { ClickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2); }
    static void Click(std::u16string_view name) {
        const CBigRect r = RectOf(name);
        ASSERT_GT(r.right - r.left, 0);
        ClickIn(r);
        DispatchPostedMessages();
    }
    static void DrawNow(CGUIElement& element) {
        BeginDrawToTarget();
        element.Draw();
        EndDrawToTarget();
    }

    void LoadSong() {
        mSong = new decktest::CLoadableMemorySong(std::vector<float>(2 * 44100, 0.0f), 44100.0);
        mSong->AddRef();
        gDeckManager->LoadSong(0, mSong, nullptr, true, nullptr);
        ASSERT_EQ(gDeckManager->GetSong(0), mSong);
        Settle();
    }
    // A cue as a tag read leaves it: no write queued.
    void SetCue(int32_t slot, int32_t start, int32_t colour) {
        CSongMarkerGuard guard(mSong);
        CSongMarker* cue = mSong->GetCueRecord(slot);
        cue->mStart = start;
        cue->mColour = colour;
        cue->mKind = CSongMarker::kCue;
    }
    CSongMarker Cue(int32_t slot) {
        CSongMarkerGuard guard(mSong);
        CSongMarker copy;
        copy.Assign(*mSong->GetCueRecord(slot));
        return copy;
    }
    static uint32_t SwatchPixel(CGUIMarker& row) {
        const CBigRect inner = row.SwatchColorRect();
        return CanvasPixel((inner.left + inner.right) / 2, (inner.top + inner.bottom) / 2) & 0xFFFFFF;
    }
    // The numbers of the rows shown, and whether each shown row (with its children) takes room and
    // each hidden one none.
    std::vector<int32_t> ShownRows() {
        std::vector<int32_t> shown;
        for (CGUIMarker* row : mRows) {
            EXPECT_EQ(row->IsVisible(), row->TakesUpSpace()) << "row " << row->GetNumber();
            // The children draw themselves as tasks: they hide with their row.
            EXPECT_EQ(row->GetPlayButton()->IsVisible(), row->IsVisible()) << "row " << row->GetNumber();
            if (row->IsVisible()) shown.push_back(row->GetNumber());
        }
        return shown;
    }

    const CBigRect mRect{0, 700, 0, 1024};
    ColorManagerState mColours;
    std::vector<CGUIMarker*> mRows;
    decktest::CLoadableMemorySong* mSong = nullptr;
};

// The list button swaps the pads for five rows from the bank offset: with the control's offset
// rows 1 to 5 show, stacked top to bottom, and the list's down button moves the offset to its end
// (3); offset 5 from the output shows rows 6 to 10. Hidden rows take no room: the list keeps the
// height of five rows whatever the offset.
TEST_F(CueRowsTest, TheRowsFromTheOffsetOnAreShownAndTheOthersTakeNoRoom) {
    EXPECT_EQ(gLayoutManager->FindElement(u"Hot Cue 1 A")->IsAttached(), false) << "the pads still show";
    EXPECT_EQ(ShownRows(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    const CBigRect list = RectOf(u"Cue Rows A");
    for (int32_t n = 0; n < 5; ++n) {
        const CBigRect r = mRows[size_t(n)]->GetRect();
        EXPECT_GT(r.bottom - r.top, 0);
        EXPECT_TRUE(r.left >= list.left && r.right <= list.right && r.top >= list.top && r.bottom <= list.bottom);
        if (n > 0) {
            EXPECT_GE(r.top, mRows[size_t(n - 1)]->GetRect().bottom) << "row " << n + 1 << " overlaps";
        }
    }

    for (int i = 0; i < 5; ++i) {
        Click(u"Cue List Down A");
        Settle();
    }
    EXPECT_EQ(ShownRows(), (std::vector<int32_t>{3, 4, 5, 6, 7}));
    EXPECT_EQ(mRows[3]->GetRect().top, list.top) << "the first shown row leads the list";

    // An offset beyond the control's bank range, as the output delivers it.
    const std::unique_ptr<UserIO_MessageData> five(NewUserIOIntMessage(kCuePointOffset, kDefaultDecks, 0, 5, 0));
    for (CGUIMarker* row : mRows) row->OnOutputValue(five.get());
    Settle();
    EXPECT_EQ(ShownRows(), (std::vector<int32_t>{5, 6, 7, 8, 9}));
    EXPECT_EQ(mRows[5]->GetRect().top, list.top);
    for (int32_t n = 6; n < kRows; ++n)
        EXPECT_EQ(mRows[size_t(n)]->GetRect().top, mRows[size_t(n - 1)]->GetRect().bottom + 2) << "row " << n + 1;
    EXPECT_EQ(RectOf(u"Cue Rows A").bottom - RectOf(u"Cue Rows A").top, list.bottom - list.top);
}

// A row without its cue shows its number, the empty colour in its swatch and no time; its add button
// waits for a song. A press on that swatch opens nothing and stores nothing.
TEST_F(CueRowsTest, AnUnsetCueShowsItsNumberAndAnEmptySwatchAndItsSwatchOpensNothing) {
    CGUIMarker& row = *mRows[2];
    DrawNow(row);
    EXPECT_TRUE(row.GetAddDeleteButton()->IsDisabled()) << "no song yet";
    // The button's own output (no cue: 0) does not enable it either.
    const std::unique_ptr<UserIO_MessageData> unset(
        NewUserIOIntMessage(kCuePointDeleteOffline, kDefaultDecks, 0, 0, row.GetNumber()));
    row.GetAddDeleteButton()->OnOutputValue(unset.get());
    EXPECT_TRUE(row.GetAddDeleteButton()->IsDisabled()) << "no song yet";

    LoadSong();
    DrawNow(row);
    EXPECT_EQ(row.GetNumberBox()->GetText(), u"3");
    EXPECT_EQ(row.GetEmptyColor(), GetThemeColor(kRGBButton));
    EXPECT_EQ(SwatchPixel(row), GetThemeColor(kRGBButton));
    EXPECT_FALSE(row.GetTimeDisplay()->mShown);
    EXPECT_FALSE(row.GetAddDeleteButton()->IsDisabled());

    ClickIn(row.GetSwatch()->GetRect());
    EXPECT_FALSE(row.GetPicker()->IsOpen());
    EXPECT_EQ(gScratch->mModalElement, nullptr);
    EXPECT_EQ(Cue(2).mStart, -1);
}

// A set cue shows its position in tenths and its colour. A press on its swatch opens the row's
// picker; a pick there recolours that cue of the deck's song, queues the song for the tag writer,
// announces the change as the row's and has every row draw again.
TEST_F(CueRowsTest, APickInARowsPickerRecoloursItsCueAndQueuesATagWrite) {
    LoadSong();
    SetCue(2, 83456, 0xCC0000);
    CGUIMarker& row = *mRows[2];
    DrawNow(row);
    EXPECT_TRUE(row.GetTimeDisplay()->mShown);
    EXPECT_EQ(CGUIDisplayTime::TimeText(row.GetTimeDisplay()->mTime, row.GetTimeDisplay()->mFormat), u"01:23.5");
    EXPECT_EQ(SwatchPixel(row), 0xCC0000u);
    ASSERT_FALSE(IsSongQueuedForWriting(mSong));

    ClickIn(row.GetSwatch()->GetRect());
    CGUIColorPicker& picker = *row.GetPicker();
    ASSERT_TRUE(picker.IsOpen());
    for (CGUIMarker* other : mRows) other->SetRedrawFlag(false);

    // The swatch of the fourth row, second column: #0088CC.
    BusSpy spy({kSongMarkerChanged});
    const CBigRect grid = picker.GetGridRect();
    ClickAt(grid.left + CGUIColorPicker::kCellWidth * 1 + 8, grid.top + CGUIColorPicker::kCellHeight * 3 + 7);
    EXPECT_FALSE(picker.IsOpen());
    EXPECT_EQ(Cue(2).mColour, 0x0088CC);
    EXPECT_EQ(Cue(2).mStart, 83456);
    EXPECT_TRUE(IsSongQueuedForWriting(mSong));
    bool announced = false;
    for (const BusSpy::Entry& e : spy.Entries())
        announced |= e.p == reinterpret_cast<intptr_t>(mSong) && e.q == reinterpret_cast<intptr_t>(&row);
    EXPECT_TRUE(announced);
    for (CGUIMarker* other : mRows) EXPECT_TRUE(other->RedrawFlag()) << "row " << other->GetNumber() + 1;
    DrawNow(row);
    EXPECT_EQ(SwatchPixel(row), 0x0088CCu);
    // Another row's cue is untouched.
    EXPECT_EQ(Cue(1).mStart, -1);
}

}  // namespace
