// A table of a few hundred songs scrolled by the wheel through the program's mouse routing, and by
// its scroll bar: after each run of scrolls the view's pixels are those of the same table drawn
// afresh at that position, whatever the distance and direction, with a selected row, the keyboard
// focus and a drop marker under the pointer, and when a row's look or value changed between two
// scrolled frames. A scroll by less than the view draws only the rows it brings in. Flushed, the
// window shows what the canvas holds, whether the canvas draws in the window's own pixels or not.
#include "../PopupRig.h"

#include "gui/CanvasText.h"
#include "gui/GUIScrollBar.h"
#include "gui/LibraryMetrics.h"
#include "gui/library/GUIEntryDataTable.h"
#include "gui/library/GUISongEntryData.h"
#include "library/SongEntryDataTable.h"

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

class ScrollSong : public CSongInfo {
public:
    explicit ScrollSong(std::u16string path) : CSongInfo(0, std::move(path), false) {}
    void ReadOverview() override {}
};

int32_t TextWidthOnCanvas(const char16_t* text) { return GetTextWidth(text); }

constexpr int32_t kSongs = 300;
constexpr int32_t kBarWidth = 14;

class TableScrollTest : public PopupRig {
protected:
    TableScrollTest() : PopupRig("") {}

    void SetUp() override {
        PopupRig::SetUp();
        SetEntryTextMeasure(&TextWidthOnCanvas);
        SetThemeColor(u"kRGBSongUnselectedBG", u"0x202020");
        SetThemeColor(u"kRGBSongUnselectedBGOdd", u"0x282828");
        SetThemeColor(u"kRGBTextDividingLine", u"0x404040");
        SetThemeColor(u"kRGBSongUnselectedText", u"0xE0E0E0");
        SetThemeColor(u"kRGBSongFocusSelectedBG", u"0x3050A0");
        SetThemeColor(u"kRGBSongNonfocusSelectedBG", u"0x505050");
        model = std::make_unique<CSongEntryDataTable>(false);
        model->RemoveAllColumns();
        model->AddColumn(kFieldTitle, 260, true);
        model->AddColumn(kFieldArtist, 200, true);
        model->AddColumn(kFieldBpmRounded, 80, true);
        model->SetModified(false);
        table = new CGUIEntryDataTable(model.get());
        const CBigRect view(0, mRect.bottom, 0, mRect.right - kBarWidth);
        table->SetBounds(0, 0, view.right, 0);
        table->mViewport = view;
        static_cast<CGUIContainer*>(gLayoutManager->GetRoot())->AddChild(table);
        table->AttachToContainer(nullptr);
        bar = std::make_unique<CGUIScrollBar>(CBigRect(0, mRect.bottom, view.right, mRect.right), CGUIScrollBar::kVertical);
        bar->mTarget = table;
        table->mVerticalBar = bar.get();
        for (int32_t i = 0; i < kSongs; ++i) {
            const std::u16string n = ToU16(std::to_string(i));
            auto* song = new ScrollSong(u"/m/" + n + u".mp3");
            // Titles of many lengths, some cut at their cell's edge.
            song->SetTitle(u"Song " + n + std::u16string(size_t(i % 7) * 6, u'w'));
            song->SetArtist(u"Artist " + ToU16(std::to_string(i % 13)));
            song->SetTempo(80.0 + i % 70);
            auto* entry = new CSongEntry(song);
            entry->AddRef();
            entries.push_back(entry);
            table->AppendRow(new CGUISongEntryData(entry, table));
        }
        Frame();
        Frame();
    }
    void TearDown() override {
        table->mVerticalBar = nullptr;
        bar.reset();
        SetEntryTextMeasure(nullptr);
        ScratchRig::TearDown();  // the layout deletes the table and its rows
        for (CEntry* entry : entries) entry->Release();
        model.reset();
        gWindowDC = nullptr;
        gGUIWindow = nullptr;
        platform::SetMillisecondClockForTesting(nullptr);
    }
    static std::u16string ToU16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

    // One frame: the tick, then the table drawn into the canvas.
    void Frame() {
        table->Tick();
        BeginDrawToTarget();
        table->Draw();
        EndDrawToTarget();
    }
    // The view's pixels, row by row.
    std::vector<uint32_t> ViewPixels() {
        std::vector<uint32_t> pixels;
        const CBigRect view = table->GetViewRect();
        for (int32_t y = view.top; y < view.bottom; ++y)
            for (int32_t x = view.left; x < view.right; ++x) pixels.push_back(CanvasPixel(x, y));
        return pixels;
    }
    // The first line (from the top) where two views differ, or -1.
    int32_t FirstDifferentLine(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        const size_t width = size_t(table->GetViewRect().right - table->GetViewRect().left);
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
            if (a[i] != b[i]) return int32_t(i / width);
        return a.size() == b.size() ? -1 : 0;
    }
    // The view drawn afresh where it is: moved away by more than its height and back, a frame at each.
    // The far frame shows no drop marker: the marker may cross the header band, which the table does
    // not paint right of the last column, and would stay there.
    std::vector<uint32_t> FreshPixels(bool dropMarker = false) {
        const int32_t far = 3 * (mRect.bottom - mRect.top);
        const int32_t top = table->GetRect().top;
        bar->ScrollBy(0, top < -far ? far : -far);
        table->SetDropMarkerShown(false);
        Frame();
        bar->ScrollBy(0, top - table->GetRect().top);
        table->SetDropMarkerShown(dropMarker);
        Frame();
        EXPECT_EQ(table->GetRect().top, top);
        return ViewPixels();
    }
    int32_t ShownLines() {
        const CBigRect view = table->GetViewRect();
        return (view.bottom - view.top - LibraryHeaderHeight()) / table->GetRowHeight();
    }

    std::unique_ptr<CSongEntryDataTable> model;
    CGUIEntryDataTable* table = nullptr;
    std::unique_ptr<CGUIScrollBar> bar;
    std::vector<CEntry*> entries;
};

TEST_F(TableScrollTest, AScrolledViewShowsThePixelsOfTheSameViewDrawnAfresh) {
    const int32_t row = table->GetRowHeight();
    ASSERT_GT(row, 0);
    const int32_t band = mRect.bottom - LibraryHeaderHeight();
    struct Case {
        const char* name;
        int32_t step;   // pixels a frame, up (content down) when positive
        int32_t steps;
        bool wheel;     // through the mouse routing, else the bar's own scroll
    } cases[] = {
        {"one pixel down", -1, 5, true},
        {"one pixel up", 1, 5, true},
        {"a notch down", -32, 6, true},
        {"a notch up", 32, 6, true},
        {"one row down", -row, 4, false},
        {"less than a row up", row - 1, 4, false},
        {"most of the view down", -(band - row - 3), 2, false},
        {"most of the view up", band - 2 * row, 2, false},
    };
    // Start in the middle of the list, with a selected row in view and one the scroll brings in.
    bar->ScrollBy(0, -40 * row);
    table->SetFocused(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t firstShown = (-table->GetRect().top) / row;
        table->SelectIndex(firstShown + 3);
        table->SelectRange(firstShown + 3, firstShown + ShownLines() + 2);
        table->SetMousePosition(200, mRect.bottom / 2);
        table->SetDropMarkerShown(true);
        Frame();
        for (int32_t i = 0; i < c.steps; ++i) {
            if (c.wheel)
                HandleVerticalScroll(200, mRect.bottom / 2, c.step);
            else
                bar->ScrollBy(0, c.step);
            Frame();
            // The first scroll after a redraw in place fills the cache; each later one draws only the
            // lines it brings in.
            if (i > 0) {
                EXPECT_LE(table->GetRowsDrawnLastFrame(), std::abs(c.step) / row + 1) << "step " << i;
            }
        }
        const std::vector<uint32_t> scrolled = ViewPixels();
        const std::vector<uint32_t> fresh = FreshPixels(true);
        EXPECT_EQ(FirstDifferentLine(scrolled, fresh), -1);
        table->SetDropMarkerShown(false);
    }
}

TEST_F(TableScrollTest, AChangeBetweenTwoScrolledFramesShowsInTheRowsThatStayInView) {
    const int32_t row = table->GetRowHeight();
    bar->ScrollBy(0, -60 * row);
    Frame();
    const int32_t firstShown = (-table->GetRect().top) / row;
    struct Case {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"a title edited", [&] { entries[size_t(firstShown + 5)]->GetSongInfo()->SetTitle(u"Edited title"); }},
        {"a tempo edited", [&] { entries[size_t(firstShown + 6)]->GetSongInfo()->SetTempo(141.0); }},
        {"the selection moved", [&] { table->SelectIndex(firstShown + 8); }},
        {"the focus gained", [&] { table->SetFocused(true); }},
        {"the focus lost", [&] { table->SetFocused(false); }},
        {"a column widened",
         [&] {
             std::vector<CEntryDataColumn*> columns = model->GetColumns();
             columns[0]->mWidth += 30;
             CEntryDataTable::ReleaseColumns(columns);
         }},
        // The band right of the columns then starts where cells were drawn.
        {"a column narrowed",
         [&] {
             std::vector<CEntryDataColumn*> columns = model->GetColumns();
             columns[1]->mWidth -= 90;
             CEntryDataTable::ReleaseColumns(columns);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandleVerticalScroll(200, mRect.bottom / 2, -8);
        Frame();
        c.change();
        // The first frame after the change draws every line; the next ones draw those they bring in
        // over lines drawn since.
        for (int32_t i = 0; i < 3; ++i) {
            HandleVerticalScroll(200, mRect.bottom / 2, -8);
            Frame();
        }
        const std::vector<uint32_t> scrolled = ViewPixels();
        EXPECT_EQ(FirstDifferentLine(scrolled, FreshPixels()), -1);
    }
}

// Scrolled by wheel and by the thumb and flushed after each frame, with the window's pixels lent to
// the canvas (drawn in place) or copied into: the window shows the view as drawn afresh, also while a
// popup over the table is open and once it is closed again.
class TableScrollWindowTest : public TableScrollTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TableScrollWindowTest, TheWindowShowsTheScrolledViewAsDrawnAfresh) {
    const bool lend = GetParam();
    window.lendsPixels = lend;
    const CBigRect view = table->GetViewRect();
    const auto shownView = [&] {
        std::vector<uint32_t> pixels;
        for (int32_t y = view.top; y < view.bottom; ++y)
            for (int32_t x = view.left; x < view.right; ++x) pixels.push_back(window.ShownPixel(x, y));
        return pixels;
    };
    const auto flushedFrame = [&] {
        Frame();
        AddDirtyRect(view);
        FlushDirtyRects();
    };
    int popup = 0;
    const CBigRect popupArea(40, 90, 50, 200);
    const int32_t x = (bar->mThumb.left + bar->mThumb.right) / 2, y0 = bar->mThumb.top + 1;
    for (int32_t i = 0; i < 4; ++i) {
        HandleVerticalScroll(200, mRect.bottom / 2, -32);
        flushedFrame();
    }
    EXPECT_EQ(window.lends, lend ? 1 : 0);
    bar->OnMouseDown(x, y0, 0);
    for (int32_t offset : {3, 9, 30, 31, 12}) {
        bar->OnMouseDrag(x, y0 + offset);
        flushedFrame();
    }
    bar->OnMouseUp(x, y0 + 12, 0);
    EXPECT_EQ(FirstDifferentLine(shownView(), ViewPixels()), -1);
    // A popup opens over the table, which scrolls on under it, and closes.
    SetPopupRect(&popupArea, &popup);
    for (int32_t i = 0; i < 3; ++i) {
        HandleVerticalScroll(200, mRect.bottom / 2, 32);
        flushedFrame();
    }
    SetPopupRect(nullptr, &popup);
    AddDirtyRect(popupArea);
    HandleVerticalScroll(200, mRect.bottom / 2, 32);
    flushedFrame();
    const std::vector<uint32_t> shown = shownView();
    EXPECT_EQ(FirstDifferentLine(shown, ViewPixels()), -1);
    EXPECT_EQ(FirstDifferentLine(shown, FreshPixels()), -1);
    EXPECT_EQ(window.lends, lend ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(LentOrCopied, TableScrollWindowTest, ::testing::Bool());

}  // namespace
